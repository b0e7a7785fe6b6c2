/*
 * devhub: the device library of the Corax PC software.
 *
 * A host (cardmate, or any other program) calls OpenDevice once before any
 * logger operation and HXUCloseDevice when it is done. Between them every
 * logger operation goes through one synchronous exchange: the request is
 * written through the active transport (usbbridge, netbridge or gprs, all
 * linked at load time), the logger is polled with pings while it works, and
 * the export returns when the answer arrived, the link was lost, or the host
 * abandoned the wait through its keep-alive procedure.
 *
 * Threads
 * - Call every export from one thread (the host's user-interface thread).
 *   One exchange runs at a time per process; an export called while another
 *   exchange waits (for example from a handler that the host's keep-alive
 *   procedure runs) returns false without touching the link.
 * - Host procedures are called on the thread that called the export, except:
 *   the GPRS connection reports (dial progress, a logger calling in) arrive
 *   on the gprs library's threads and call the message-box and edit
 *   procedures from there; live data arrive on the transport's timer thread.
 * - Texts handed to host procedures are owned by devhub and valid during the
 *   call only. Buffers and records that the host passes are owned by the host
 *   and filled in place; neither side frees the other's memory.
 *
 * Without an engine (before OpenDevice, after HXUCloseDevice) every export
 * except OpenDevice, HXUCloseDevice, SetVantorEditMessageBoxProcedure and
 * SetVantorMessageBox returns false (0), or the failure value named below,
 * without touching any link. No export throws.
 *
 * Results are one-byte booleans (1 true, 0 false) unless stated otherwise.
 *
 * Settings: "mastp.ini" in the folder of the running program (see
 * OpenDevice). Its [Settings] Communication key picks the interface:
 * "USB" (or empty), "LiveSpool", "GPRS" or "Bluetooth".
 *
 * Links: USB through usbbridge; LiveSpool through netbridge once the relay
 * has joined the logger; GPRS through gprs on the socket of the logger that
 * called in (exchanges are refused until one has); Bluetooth can be chosen
 * but carries nothing, so its exchanges end with "No connection".
 *
 * Waiting: an exchange waits on the calling thread. It calls the host's
 * keep-alive procedure about every millisecond and never sleeps through a
 * finished answer; between a missing answer and the next ping it pauses
 * (500 ms on USB, 500 ms after each status reply on LiveSpool). Progress
 * goes to the host's procedures: "Operation in progress" and the other state
 * texts through the message-box procedure, then the same text growing by one
 * dot per further status reply through the edit procedure.
 */
#ifndef CORAX_DEVHUB_H
#define CORAX_DEVHUB_H

#include <stddef.h>
#include <stdint.h>

#include "corax_transport.h"

#ifndef CORAX_API
#define CORAX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Interface codes (SendCheckInterface). */
#define DEVHUB_INTERFACE_USB 1
#define DEVHUB_INTERFACE_BLUETOOTH 8 /* chosen in the settings; carries no traffic */
#define DEVHUB_INTERFACE_GPRS 9
#define DEVHUB_INTERFACE_LIVESPOOL 10
#define DEVHUB_INTERFACE_NONE 255

/* ------------------------------------------------------------------------
 * Diagnostic reply record
 *
 * Owned by the host, passed by address and filled in place by the
 * diagnostic, logging and vehicle-query exports. The layout is fixed
 * (packed, 40,224 bytes) because hosts built separately read it directly.
 * ---------------------------------------------------------------------- */
#define DEVHUB_RECORD_PAYLOAD_SIZE 20049
#define DEVHUB_RECORD_REQUEST_SIZE 117
#define DEVHUB_RECORD_SIZE 40224

#pragma pack(push, 1)
typedef struct DiagReplyRecord {
    int32_t length;                                  /* offset 0: meaningful payload bytes (per export);
                                                        an input for RequestFlash */
    uint8_t payload[DEVHUB_RECORD_PAYLOAD_SIZE];     /* offset 4: the answer bytes */
    uint8_t rawArea[DEVHUB_RECORD_PAYLOAD_SIZE];     /* offset 20053: downloaded frame bytes
                                                        (SendGeneralCmmd) or a second copy of the payload
                                                        (raw reply copy); others leave it unchanged */
    uint8_t requestData[DEVHUB_RECORD_REQUEST_SIZE]; /* offset 40102: host-supplied bytes for RequestFlash */
    uint8_t unused;                                  /* offset 40219 */
    int32_t replyCode;                               /* offset 40220: R[2] of the service's reply, where
                                                        the export stores it */
} DiagReplyRecord;
#pragma pack(pop)

/* The layout is checked when the header is compiled, from C or C++. */
#ifdef __cplusplus
#define DEVHUB_STATIC_ASSERT static_assert
#else
#define DEVHUB_STATIC_ASSERT _Static_assert
#endif
DEVHUB_STATIC_ASSERT(sizeof(DiagReplyRecord) == DEVHUB_RECORD_SIZE, "reply record size");
DEVHUB_STATIC_ASSERT(offsetof(DiagReplyRecord, payload) == 4, "payload offset");
DEVHUB_STATIC_ASSERT(offsetof(DiagReplyRecord, rawArea) == 20053, "raw area offset");
DEVHUB_STATIC_ASSERT(offsetof(DiagReplyRecord, requestData) == 40102, "request data offset");
DEVHUB_STATIC_ASSERT(offsetof(DiagReplyRecord, unused) == 40219, "unused byte offset");
DEVHUB_STATIC_ASSERT(offsetof(DiagReplyRecord, replyCode) == 40220, "reply code offset");

/* ------------------------------------------------------------------------
 * Host procedures
 * ---------------------------------------------------------------------- */

/* Status texts (ShowStatus): `text` holds `length` bytes (at most 255, cut at
 * the first zero byte) followed by a zero byte; `kind` is 2 for status
 * texts. */
typedef void (*VantorMessageBoxProc)(const char* text, uint8_t kind, uint8_t length);

/* Progress texts that replace the previous one (UpdateStatus): `text` holds
 * `length` bytes (at most 256; zero bytes are passed on). */
typedef void (*VantorEditMessageBoxProc)(const char* text, int32_t length);

/* Keep-alive procedure: called on every pass of every wait (about every
 * millisecond) with the address of the process-wide abort byte and 0. Store
 * 1 there to abandon the exchange (store 0 again to allow later ones). It may
 * run the host's own message loop, but must not call devhub's exports: they
 * are refused while an exchange waits. */
typedef void (*VantorKeepAliveProc)(uint8_t* abortRequest, int32_t reserved);

/* ------------------------------------------------------------------------
 * Device open, close and interface binding
 * ---------------------------------------------------------------------- */

/*
 * Creates the engine (if there is none), reads "mastp.ini" beside the
 * running program and binds the interface it names. Only USB is checked
 * here (its pipes are opened through usbbridge); LiveSpool and GPRS are
 * connected by ChangeInterface or the link check. Bluetooth opens with code
 * 8 and touches no transport. Returns false when the name is none of "USB"
 * (or empty), "LiveSpool", "GPRS", "Bluetooth" (the interface code is then
 * 255 and every exchange refuses to send), when the USB check fails, or on
 * any error.
 */
CORAX_API uint8_t OpenDevice(void);

/* Writes the settings back to "mastp.ini", disconnects (LiveSpool:
 * TCPDisconnect; GPRS: GPRSDisconnect) and destroys the engine; a later
 * OpenDevice creates a new one. Always true. */
CORAX_API uint8_t HXUCloseDevice(void);

/* Reads "mastp.ini" again and binds the interface it names, also connecting
 * LiveSpool (the relay must accept the logger name) and registering for GPRS
 * connection reports. Returns as OpenDevice, or false when binding fails.
 * Always pauses one second before returning. */
CORAX_API uint8_t ChangeInterface(void);

/*
 * Writes the interface code (low byte) to *interfaceCode, then checks the
 * link: USB true when usbbridge reports a pipe or can open the device;
 * LiveSpool true while an exchange runs, else (with a logger name set)
 * re-connects when the connection is down (this call then returns false) or
 * probes the logger with a ping (4 s) when it is up; GPRS true when a logger
 * has called in; false in debug-trace mode or without an interface.
 * interfaceCode must not be null (false).
 */
CORAX_API uint8_t SendCheckInterface(uint8_t* interfaceCode);
/* Identical to SendCheckInterface. */
CORAX_API uint8_t SendCheckConnections(uint8_t* interfaceCode);

/* *speed := usbbridge's speed code (1 full speed, otherwise high speed).
 * True (false without an engine or with a null pointer). */
CORAX_API uint8_t SendCheckUSBSpeed(int32_t* speed);

/* Does nothing. The result is not defined; hosts must not rely on it
 * (this implementation returns 1 with an engine, 0 without). */
CORAX_API uint8_t OpenComms(void);
/* Does nothing. True (false without an engine). */
CORAX_API uint8_t CloseComms(void);

/* The engine object, an opaque handle for the host's own use (for example as
 * a window owner); null before OpenDevice and after HXUCloseDevice. */
CORAX_API void* GetFormPointer(void);

/* ------------------------------------------------------------------------
 * Host registrations and housekeeping
 * ---------------------------------------------------------------------- */

/* A status memo is a host window object; such objects cannot cross this
 * library's boundary, so the argument is ignored (register a message-box
 * procedure instead). True, also without an engine. */
CORAX_API uint8_t SetVantorMessageBox(void* hostObject);

/* Registers the procedure that receives status texts (replacing an earlier
 * one; null removes it). It stays registered across HXUCloseDevice and
 * OpenDevice. With GPRS chosen and no dial-up modem selected it is
 * immediately called with "Dialup modem is not selected.Refresh modems or
 * use ordinary phone to call the Corax.". True; false (nothing stored)
 * without an engine. */
CORAX_API uint8_t SetVantorMessageBoxProcedure(VantorMessageBoxProc procedure);

/* Registers the procedure that receives progress texts (replacing an earlier
 * one; null removes it); kept across close and open. True, also without an
 * engine. */
CORAX_API uint8_t SetVantorEditMessageBoxProcedure(VantorEditMessageBoxProc procedure);

/* Registers the keep-alive procedure for the current engine (register again
 * after each OpenDevice); null removes it. Without it an exchange runs as
 * if no abort were ever requested. Does nothing without an engine. */
CORAX_API void SetVantorKeepAlive(VantorKeepAliveProc procedure);

/* Shows "Live data transferred:" and starts the active transport's live data
 * with `callback` (USB_Start_Live_Data, TCP_Start_Live_Data or
 * GPRS_Start_Live_Data; nothing on Bluetooth). The callback is called on the
 * transport's timer thread with each answer. True; false without an engine
 * or with a null callback. */
CORAX_API uint8_t HxuReceivesCallBackToVantor(LiveDataCallback callback);

/* Asks the logger to stop live data (request B0 98, 2 s), then, whatever the
 * answer, stops the active transport's live data. True (false without an
 * engine). */
CORAX_API uint8_t StopLiveData(void);

/* The running exchange stops at its next check and every later exchange of
 * this engine stops at its first (until HXUCloseDevice). True. */
CORAX_API uint8_t VantorCloseRequest(void);

/* No effect on the exchange. True. */
CORAX_API uint8_t StopWaitPings(void);

/* Number of frame bytes stored by the last reply-frame download (0 before
 * any, and without an engine). */
CORAX_API int32_t GetMessageSize(void);

/* Stores the value in the engine; nothing uses it. */
CORAX_API void SendNewInterfaceMessage(int32_t value);

/* Does nothing. */
CORAX_API void ClearRxBuffer(void);

/* ------------------------------------------------------------------------
 * Debug trace (USB only; written straight to the pipe without the exchange).
 * On other interfaces they write nothing and return false; a failed write
 * returns false without a read. While the trace is on (after a successful
 * CoraxDebug_USBStop) every exchange whose request does not start with 0x49
 * returns false without writing.
 * ---------------------------------------------------------------------- */

/* Writes 04 49 01 4A and reads up to 64 bytes (1 s). True when data came
 * back; the trace is then on. */
CORAX_API uint8_t CoraxDebug_USBStop(void);

/* Writes 04 49 03 4C, turns the trace off, reads up to 64 bytes (0.5 s).
 * True when data came back. */
CORAX_API uint8_t CoraxDebug_USBStart(void);

/*
 * Writes 06 49 04 00 value sum (Hint) or 06 49 02 00 value sum (Status) and
 * reads the answer (2 s). *count := 0 first; when data came back, the bytes
 * from R[4] on are placed at the start of `buffer` (at most bufferSize
 * bytes) and *count := read count - 5 (never below 0, never above
 * bufferSize). True when data came back. count and buffer must not be null
 * and bufferSize must be positive (false otherwise).
 */
CORAX_API uint8_t CoraxDebug_Hint(uint8_t value, int32_t* count, uint8_t* buffer, int32_t bufferSize);
CORAX_API uint8_t CoraxDebug_Status(uint8_t value, int32_t* count, uint8_t* buffer, int32_t bufferSize);

/* ------------------------------------------------------------------------
 * Settings window
 * ---------------------------------------------------------------------- */

/* Shows the communication settings window on `page` (0 interface, 1
 * firmware) modally and returns true after it closes. The window lives in
 * libdevhub_window.so (Qt 6), loaded on the first call from beside
 * libdevhub.so (or from $CORAX_DEVHUB_WINDOW): a host that never calls this
 * loads no Qt. Without that library or a display the result is false and the
 * reason goes to the host's message-box procedure. Call it on the host's
 * user-interface thread; a host without a QApplication gets one for the
 * duration of the call. */
CORAX_API uint8_t OpenSettings(uint8_t page);

#ifdef __cplusplus
}
#endif

/* Logger records, settings and control. */
#include "devhub_services.h"
/* Remote access to the logger's SD card. */
#include "devhub_card.h"
/* Diagnostic services, K-Line pass-through and dash configuration. */
#include "devhub_diagnostics.h"
/* Firmware reprogramming requests. */
#include "devhub_reprogramming.h"

#endif /* CORAX_DEVHUB_H */
