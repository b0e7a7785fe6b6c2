/*
 * netbridge: the LiveSpool relay client of the Corax PC software.
 *
 * The PC never connects to a logger itself. It opens one TCP connection to a
 * LiveSpool relay server (directly, or through an HTTP/1.0 CONNECT proxy),
 * asks the server to join that connection to a logger by name, and then
 * exchanges logger messages over it. Every message the PC sends travels in a
 * network frame (A5 03 A8, the message, an 8-bit sum of everything before
 * it); what comes back is the logger's bare bytes, returned unchanged.
 *
 * The library holds exactly one connection for the whole process. Addresses
 * are IPv4 dotted-decimal strings; no name lookup is made. Nothing is ever
 * shown to a user: every failure is a return value.
 *
 * Threads and locking: live data and the recording data stream run on a
 * timer thread owned by this library (started on first use, stopped and
 * joined when the library is unloaded or the process exits). Their callbacks
 * are called from that thread. One lock guards the connection: a host call
 * and a tick never interleave inside a message, so a call made while a tick
 * is waiting for the logger's answer (up to 2 s for live data, 1 s for the
 * stream) waits for that tick to finish. Callbacks are called without the
 * lock held and may call any function of this library. A write and the read
 * of its reply are two calls: a live-data tick can come between them, so a
 * host that exchanges messages while live data run orders the two itself.
 *
 * Waits: TCPRead waits up to 4 s for each piece of a message; server and
 * proxy replies up to 5 s; TCPWrite waits at most 200 microseconds for the
 * socket to take the frame.
 */
#ifndef CORAX_NETBRIDGE_H
#define CORAX_NETBRIDGE_H

#include <stdint.h>

#include "corax_transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One logger known to the relay server, as reported by TCPDiscovery.
 * 24 bytes, handed to the discovery callback by value. */
typedef struct DiscoveryRecord {
    int32_t id;       /* the relay's decimal id of the logger ("202" line) */
    int32_t reserved; /* always 0 */
    char name[16];    /* the logger's name ("207" line), NUL-terminated, at most 15 characters */
} DiscoveryRecord;

/* Called once per logger, on the thread that called TCPDiscovery, before
 * TCPDiscovery returns. */
typedef void (*DiscoveryCallback)(DiscoveryRecord record);

/*
 * Joins the library's connection to the logger `loggerName` on the relay
 * server at serverAddress:serverPort.
 * Any existing connection is closed first. When serverAddress is not empty
 * and proxyPort is not 0, the connection goes through the HTTP proxy at
 * proxyAddress:proxyPort ("CONNECT <server>:<port> HTTP/1.0"; the proxy's
 * reply is read and not examined). Then "CONNECT <loggerName>" CR LF is sent.
 * Returns 1 when the server's reply begins with "200" (the connection stays
 * open), else 0 (the connection is closed). A loggerName holding CR, LF or
 * another control character, or (through a proxy) a serverAddress holding
 * one or a space, returns 0 without connecting anywhere.
 */
CORAX_API uint8_t TCPConnect(const char* loggerName, int32_t serverPort, const char* serverAddress,
                             const char* proxyAddress, int32_t proxyPort);

/* Closes the connection, if any. Live data and the stream keep running (they
 * then receive nothing) until stopped. */
CORAX_API void TCPDisconnect(void);

/*
 * Asks the relay server at serverAddress:serverPort for the loggers it knows
 * ("LIST") and calls the discovery callback (see TCPSendCallBackInfo) once
 * per complete entry of the reply. The proxy is used unless proxyAddress or
 * proxyPort is "0" (a null pointer counts as "0"); proxyPort is a decimal
 * port number. The connection used for the list replaces the library's
 * connection and is closed before TCPDiscovery returns.
 * Returns the number of loggers reported (0 on any failure; at most 255).
 */
CORAX_API uint8_t TCPDiscovery(int32_t serverPort, const char* serverAddress, const char* proxyAddress,
                               const char* proxyPort);

/* Registers the discovery callback. A null callback is ignored (the previous
 * one stays). */
CORAX_API void TCPSendCallBackInfo(DiscoveryCallback callback);

/*
 * Sends one logger message inside a network frame. `message` must hold at
 * least (message[0] & 0x7F) bytes; that many are sent.
 * Pending input is drained (discarded) first; the frame is sent only if the
 * socket becomes writable within 200 microseconds.
 * Returns the bytes sent (message length + 4) or -1 (no connection, empty or
 * null message, socket not writable, send error).
 * The two leading arguments and the trailing bufferSize are not used; they
 * are there because devhub passes them to every transport.
 */
CORAX_API int32_t TCPWrite(int32_t notUsed1, int32_t notUsed2, const uint8_t* message, int32_t bufferSize);

/*
 * Reads one message (bulk == 0) or one raw block (bulk != 0) into `out`.
 * The block limit is 512 bytes, or 4096 when expectedLength is over 512;
 * `out` must hold that many bytes, and TCPRead never places more there.
 * Message mode: waits up to 4 s for the first bytes, then goes on receiving
 * (4 s per wait) until the number of bytes announced by the first byte
 * (& 0x7F), or 512 bytes, are held or no more data come. When the first
 * receive already holds 512 bytes or more, returns 4 and leaves `out`
 * untouched.
 * Bulk mode: receives until the block limit is reached or no more data come
 * within 4 s; the content is not looked at.
 * Returns the number of bytes placed in `out`, 4 (see above) or -1 (no
 * connection, nothing within 4 s, receive error, peer closed).
 * notUsed and the trailing bufferSize are not used.
 */
CORAX_API int32_t TCPRead(uint8_t bulk, int32_t notUsed, uint16_t expectedLength, uint8_t* out, int32_t bufferSize);

/*
 * Starts the recording (OVD) data stream: stores `callback`, drains pending
 * input, sends the stream request 10 B0 93 p1 p2 byteCount (each 4 bytes,
 * most significant first) followed by the request's sum byte, and ticks every
 * 20 ms on the library's timer thread. Each tick waits up to 1 s for data and
 * calls `callback` with what arrived (count 0 when nothing did). When the
 * callback answers 0 it is called once more with count 0, the stop message
 * 07 B0 94 00 00 00 00 is sent and pending input is drained.
 * Returns 1 when the stream started, 0 when callback is null (a stream that
 * is running then ends at its next tick, without further calls; a callback
 * running on the timer thread is waited for, so none runs once this returns).
 */
CORAX_API uint8_t TCPGetCallBack(uint32_t p1, uint32_t p2, uint32_t byteCount, StreamCallback callback);

/*
 * Starts live data: without a connection nothing happens. Otherwise every
 * 100 ms (after the previous tick ends) the library sends the live-data
 * request 04 B0 97 47, collects the answer (up to 2 s per wait, until 504
 * bytes or a wait brings nothing; never more than 504) and calls `callback`
 * with it when anything came. Called on the library's timer thread.
 */
CORAX_API void TCP_Start_Live_Data(LiveDataCallback callback);

/* Stops live data. Returns nonzero when live data were running. When it
 * returns, the live-data callback is not running and will not be called
 * again (a callback running on the timer thread is waited for), so the host
 * may free what the callback uses. Called from inside the callback it does
 * not wait for that call. So that this wait can end, do not hold a lock that
 * the callback takes while calling it from another thread. */
CORAX_API int32_t TCP_Stop_Live_Data(void);

/*
 * Liveness probe: returns 1 when the connection is alive with no data
 * pending. In every other case (no connection, data pending, peer closed,
 * error) the connection is closed and 0 is returned. Leaves the socket in
 * non-blocking mode.
 */
CORAX_API int32_t TCPSetInterface(void);

#ifdef __cplusplus
}
#endif

#endif /* CORAX_NETBRIDGE_H */
