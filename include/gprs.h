/*
 * gprs: the GPRS transport of the Corax PC software.
 *
 * The PC runs a TCP server and the logger calls in. To make a logger call
 * in, the PC rings the logger's phone number through a modem on a serial
 * port (a voice call); once the call has ended the PC waits up to 180 s for
 * the logger to open its GPRS connection to the server. Messages go out in
 * the network frame A5 03 A8 <message> <sum> and come back bare, as on the
 * LiveSpool link (see corax_transport.h for the message length rule).
 *
 * Threads
 * - The server accepts on its own thread. It reports each logger that calls
 *   in through the status callback, on that thread.
 * - The dial monitor, the answer wait and live data run on a timer thread
 *   that the library owns; status reports 0, 1, 4 and 5 and live data arrive
 *   there.
 * - The status callback is never called from two threads at once, and the
 *   record it receives does not change during the call. It may call any
 *   function of this library.
 * - Each accepted socket and the modem port are guarded by a lock, so host
 *   calls, the accepting thread and the timers never interleave within a
 *   message. Callbacks are called with no socket or modem lock held.
 *
 * Sockets are the file descriptors of accepted connections. The library
 * moves them to descriptor 11 or above, so that a status value of 11 or more
 * always is a socket. GPRSRead, GPRSWrite and GPRSSetInterface only act on
 * sockets that this library accepted and has not closed; any other value is
 * treated as an invalid socket.
 *
 * Serial ports
 * A port number N (1..255) names a serial device through a small resolver:
 * - When the port map file exists and maps at least one port, it alone
 *   decides: an INI file with a section [ports] and lines "N=/dev/ttyXXX"
 *   (for example "3=/dev/ttyUSB0"). Ports it does not list do not exist.
 *   The file is $CORAX_GPRS_PORTS if that is set, otherwise
 *   $XDG_CONFIG_HOME/corax/gprs-ports.ini (default ~/.config/corax/...).
 * - Otherwise port N is the N-th entry of the list of /dev/ttyUSB*, then
 *   /dev/ttyACM*, then /dev/ttyS* devices, each group sorted by its number.
 * The port is opened exclusively (an advisory lock), must be a terminal and
 * is set to 9600 baud, 8 data bits, no parity, one stop bit, raw mode, no
 * flow control. Every write and read on it has a time-out.
 *
 * No function throws or shows anything; failures are return values or
 * statuses.
 */
#ifndef CORAX_GPRS_H
#define CORAX_GPRS_H

#include <stdint.h>

#include "corax_transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Default port of the server when GPRSConnect is given 0 or less. */
#define GPRS_DEFAULT_PORT 2001

/* Status codes carried in ConnectionStatusRecord.status. A value of
 * GPRS_FIRST_SOCKET or more is the socket of a logger that has connected. */
#define GPRS_STATUS_DIALLING 0   /* every 1 s while the modem reports the call active */
#define GPRS_STATUS_CALL_ENDED 1 /* the call ended; waiting for the logger (then every 1 s) */
#define GPRS_STATUS_BROKEN_OFF 4 /* the dial-up was broken off (GPRSBreakDial) */
#define GPRS_STATUS_NO_ANSWER 5  /* no logger connected within 180 s of the end of the call */
#define GPRS_FIRST_SOCKET 11

/* The one process-wide status record; its address is handed to the status
 * callback and stays valid while the library is loaded. */
typedef struct ConnectionStatusRecord {
    int32_t status; /* a status code above, or the socket of a logger that has just connected */
    char text[20];  /* logger connected: its first message as text, NUL-terminated, at most
                       19 characters; emptied when the server starts */
} ConnectionStatusRecord;

typedef void (*ConnectionStatusCallback)(ConnectionStatusRecord* record);

/*
 * Starts the server: listens on all local IPv4 addresses at `port` (0 or
 * less: GPRS_DEFAULT_PORT), with address reuse, and starts the accepting
 * thread. Empties the record's text and sets its status to 0. A server that
 * is already running is stopped first. Returns nonzero; the result does not
 * tell whether the port could be bound (a failed bind leaves the server
 * silent).
 *
 * The accepting thread takes each connection, waits for the logger's first
 * message (one receive of up to 519 bytes), hangs up the modem ("at+chup")
 * if its port is open, stops the dial monitor and the answer wait, reports
 * the socket and the first 19 characters of that message through the
 * status callback, and makes the socket the live-data socket. The library
 * holds one logger at a time: a logger that calls in replaces the previous
 * one, whose socket is closed. The server accepts any peer. A peer that
 * sends nothing within 30 s, closes before sending, or fails, is closed and
 * not reported; the server goes on. Peers wait for their first message side
 * by side, so a silent one never delays a logger that calls in after it; at
 * most 64 wait at once, 8 from one address, and a newcomer takes the place
 * of the oldest one waiting (from its own address first).
 */
CORAX_API int32_t GPRSConnect(int32_t port);

/*
 * Stops the server: closes the listening socket and ends the accepting
 * thread. Sockets already accepted stay open. The argument is not used.
 * Returns nonzero when a server had been started since the library was
 * loaded, 0 otherwise.
 */
CORAX_API int32_t GPRSDisconnect(int32_t unused);

/* Registers the status callback. A null callback is ignored (the previous
 * one stays). */
CORAX_API void ShowConnectedCoraxes(ConnectionStatusCallback callback);

/* Stores a pointer that nothing uses. Returns 0 for null, else 1. */
CORAX_API uint8_t SendCallBackPointer_1(void* pointer);

/*
 * Reads from an accepted socket into `out`, which must have room for 512
 * bytes. Waits up to waitMs milliseconds for data: none comes -> 0. More
 * than 512 bytes pending -> -1 without reading. Message mode (bulk 0): goes
 * on until the length announced by the first byte (& 0x7F) has arrived, or
 * 512 bytes, or a wait of waitMs brings nothing. Bulk mode: the same with
 * 512 bytes as the only limit. Returns the bytes placed in out, 0 on time-out,
 * -1 on error, a closed peer or an unknown socket. A logger found to have
 * hung up (here or in GPRSWrite) is closed at once. The fourth argument and
 * the trailing bufferSize are not used; they are there because devhub passes
 * them to every transport.
 */
CORAX_API int32_t GPRSRead(int32_t socket, uint8_t bulk, int32_t waitMs, int32_t unused, uint8_t* out,
                           int32_t bufferSize);

/*
 * Sends `message` (length = first byte & 0x7F) in the network frame on an
 * accepted socket, at once. Returns the bytes sent (length + 4) or -1 (null
 * or empty message, unknown socket, send error). The second and third
 * arguments and the trailing bufferSize are not used.
 */
CORAX_API int32_t GPRSWrite(int32_t socket, int32_t unused1, int32_t unused2, const uint8_t* message,
                            int32_t bufferSize);

/*
 * Liveness probe: 1 when the connection is alive with no data pending.
 * Otherwise (data pending, peer closed, error) the socket is closed and the
 * result is 0; an unknown socket gives 0. Leaves the socket non-blocking.
 */
CORAX_API int32_t GPRSSetInterface(int32_t socket);

/*
 * Looks for a modem on serial port `comPort`: probes it with "AT" (answer
 * within 1 s), turns echo off ("ATE0") and asks for its identification
 * ("ATI4"). When the answer ends with "OK" and a line end, writes the
 * identification into `out` (room for 200 characters, NUL-terminated; line
 * ends after the first few characters become ", ") and returns 1. Returns 0
 * when the port cannot be opened, nothing answers, or the answer is not an
 * identification. The port is closed again.
 */
CORAX_API uint8_t GPRSLookForInstalledModem(char* out, uint8_t comPort);

/*
 * Rings `phoneNumber` (digits, the dial modifiers + * # , A-D P T W and the
 * spacing " -().", at most 64 characters; anything else is not dialled)
 * through the modem on `comPort` with "ATD<number>;" and starts the dial
 * monitor, which asks the modem for its activity status every second and
 * reports: 0 while the call is active; 1 once it has ended (the modem is
 * hung up and the port closed) and every second after that while waiting
 * for the logger; 5 when no logger called in within 180 s; 4 when the dial
 * was broken off. A logger calling in ends the monitor. Always returns 0;
 * progress shows only through the status callback. Port 0 does nothing.
 */
CORAX_API uint8_t GPRSDialUP(const char* phoneNumber, uint8_t comPort);

/* Breaks off the dial-up: stops the dial monitor and the answer wait and,
 * if the modem port is open, hangs up ("at+chup") and closes it. */
CORAX_API void GPRSBreakDial(void);

/*
 * Starts live data on the socket of the last logger that connected (nothing
 * happens while none has): every 100 ms the live-data request goes out and
 * the answer (up to 504 bytes, 2 s waits) is handed to `callback` on the
 * library's timer thread. No call arrives after GPRS_Stop_Live_Data has
 * returned.
 */
CORAX_API void GPRS_Start_Live_Data(LiveDataCallback callback);

/* Stops live data. Returns nonzero when a live timer was running. */
CORAX_API int32_t GPRS_Stop_Live_Data(void);

#ifdef __cplusplus
}
#endif

#endif /* CORAX_GPRS_H */
