/*
 * usbbridge: the USB transport of the Corax PC software (libusb-1.0).
 *
 * The logger's USB side is an EZ-USB FX2-family controller. This library
 * finds it, moves logger messages over its bulk endpoints 0x04 (OUT) and
 * 0x86 (IN) unchanged (no framing is added or removed), runs live data and
 * the recording (OVD) data stream, answers a few small queries, and loads
 * programs into the controller's RAM (Intel HEX files, vendor requests 0xA0
 * and 0xA3). The library holds one device for the whole process.
 *
 * Finding the logger: the first USB device that has a vendor-specific
 * interface (class 0xFF) with a bulk OUT endpoint 0x04 and a bulk IN
 * endpoint 0x86, or whose vendor:product id is in the id list. The id list
 * comes from the text file "usbbridge-ids.txt" in the program's folder (the
 * folder of the running executable): one "VVVV:PPPP" pair of hexadecimal ids
 * per line; "#" starts a comment; blank lines are ignored; lines that are not
 * an id pair are skipped with a warning on stderr. Without that file the list
 * holds the EZ-USB FX2 default id 04B4:8613 (a controller that runs no program
 * yet); an existing but empty file means "by interface layout only".
 * Access to the device needs the udev rule that drvsetup installs.
 *
 * Opening: GetPipes and SetInterface open the device when none is open.
 * A device found by its id whose first interface lacks bulk OUT 0x04 and
 * bulk IN 0x86 is a controller that runs no program of ours yet (a bare
 * EZ-USB FX2 shows no endpoints on the interface in use): the library loads
 * "HEX/Communication.hex" (program folder) into it and releases the device;
 * the controller then comes back with the logger's two endpoints and the
 * next GetPipes/SetInterface opens it.
 *
 * Files: the library's own controller programs ("HEX/Communication.hex",
 * the unlock and boot-loader programs) are taken from the program's folder.
 * A relative name given to LoadFile is used as given (from the current
 * directory); one given to LoadFirmware or UploadCalibrationHex is taken
 * from the directory the process was in when the library was loaded.
 * The J2534 firmware is <install prefix>/share/corax/J2534/J2534.hex.
 * Every HEX file is checked completely (record syntax and checksums, address
 * range) before anything is sent to the controller; a bad file fails the load
 * and the reason, with the file's line number, is written to stderr.
 *
 * Threads and locking: live data and the data stream run on a timer thread
 * owned by this library; their callbacks are called from that thread. One
 * lock guards the device: a host call and a tick never interleave inside an
 * exchange, so a call made while a tick waits for the logger (up to 500 ms
 * for live data, 200 ms per stream read) waits for that tick to finish.
 * Callbacks are called without the lock held and may call any function of
 * this library. Once USB_Stop_Live_Data, StopReadOVD or GetCallBack(null)
 * has returned, the callback it stopped is not running and will not be
 * called again (called from inside the callback, the stop does not wait for
 * that call itself). USBAbortPipe does not take the lock: it is the way to wake a
 * read or write that another thread is blocked in.
 *
 * Abort flag: a read that finds the device gone (unplugged) sets the abort
 * flag and releases the device; while the flag is set every read returns
 * nothing at once. The next open (GetPipes, SetInterface) clears it.
 *
 * Nothing is ever shown to a user: failures are return values.
 */
#ifndef CORAX_USBBRIDGE_H
#define CORAX_USBBRIDGE_H

#include <stdint.h>

#include "corax_transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A device handle handed out by FindConnectedLoggers. 0 is never valid. */
typedef uint32_t UsbLoggerHandle;

/* One entry filled by FindConnectedLoggers: 14 bytes, packed. */
#pragma pack(push, 1)
typedef struct LoggerListEntry {
    UsbLoggerHandle handle; /* for the J2534 calls and CloseUSBDeviceHandle */
    char name[10];          /* always "567", NUL-terminated */
} LoggerListEntry;
#pragma pack(pop)

/* At most this many entries are filled by FindConnectedLoggers. */
#define USBBRIDGE_MAX_LOGGERS 16

/* Values of the back-end mode byte (GetUSBDeviceHandle, CloseUSBDeviceHandle).
 * This library has one libusb back-end that behaves as the device-file mode
 * (1); mode 2 names the same handles for callers written for the other mode. */
#define USBBRIDGE_MODE_DEVICE 1
#define USBBRIDGE_MODE_INTERFACE 2

/* ---- Discovery, opening and pipes ---------------------------------------- */

/*
 * Opens the device if needed and returns the endpoint count of its interface:
 * 2 when the controller runs the communication firmware, 255 when it reports
 * none, 0 on failure (no device; a failed query closes the device; a
 * controller that runs no program of ours yet, which the open loads the
 * communication firmware into and releases). The first successful call after an open or a failure also reads
 * the device speed again.
 */
CORAX_API int32_t GetPipes(void);

/* Opens the device if needed: 0 when it is open with 2 endpoints; otherwise
 * the device is released and -1 is returned. */
CORAX_API int32_t SetInterface(void);

/*
 * Releases the handles of the previous search, then opens every matching
 * device and fills one entry per device (handle, name "567") into `list`,
 * which must hold USBBRIDGE_MAX_LOGGERS entries. Returns the number filled.
 */
CORAX_API uint8_t FindConnectedLoggers(LoggerListEntry* list);

/* Handle of the first entry of the last FindConnectedLoggers (0 if none);
 * *mode (if not null) is set to USBBRIDGE_MODE_DEVICE. */
CORAX_API UsbLoggerHandle GetUSBDeviceHandle(uint8_t* mode);

/* Closes a handle of FindConnectedLoggers (mode 1 or 2); other modes do
 * nothing. The library's own device is not affected. */
CORAX_API void CloseUSBDeviceHandle(uint8_t mode, UsbLoggerHandle handle);

/* ---- Messages --------------------------------------------------------------- */

/*
 * Sends `length` bytes of `data` (the caller's message, unchanged) to bulk
 * OUT 0x04, waiting up to 2000 ms whatever the caller passes.
 * Returns 1 "sent" or -1 "failed". A write that does not complete within
 * 2000 ms counts as sent (a lost write shows as a missing answer). Failed:
 * no open device, null data, negative length, or a device that is gone (which
 * also sets the abort flag). notUsed and bufferSize are not read; devhub
 * passes them to every transport.
 */
CORAX_API int32_t USBWrite(int32_t notUsed, int32_t length, const uint8_t* data, int32_t bufferSize);

/*
 * One reply from bulk IN 0x86: transfers of the current read size (64 at
 * full speed, 512 at high speed after an open; live data and the stream
 * change it), the first waiting up to waitMs (at least 1 ms). A transfer
 * that comes back full is followed by further ones (each waiting up to
 * 500 ms) until one is short or `length` bytes are in, so a reply longer
 * than one packet arrives whole. A status reply (4 bytes, echo 0x40) that
 * comes right behind a reply filling its packets exactly is not added to it:
 * the next USBRead returns it. On time-out the IN pipe is aborted and
 * whatever arrived is kept. Copies min(received, length) bytes to `out` and
 * returns that number, or -1 when nothing was placed (no device, abort flag
 * set, nothing arrived, device gone). Bytes of the first transfer beyond
 * `length` are dropped. bufferSize is not read.
 */
CORAX_API int32_t USBRead(int32_t waitMs, uint16_t length, uint8_t* out, int32_t bufferSize);

/* Makes no transfer and does not touch `out`: returns length when nonzero,
 * else -1. */
CORAX_API int32_t USBRead1(int32_t notUsed, int32_t waitMs, uint16_t length, uint8_t* out);

/*
 * One transfer of up to 512 bytes from 0x86 beside a watchdog that aborts
 * both pipes when it has not completed within 2000 ms. Copies at most
 * min(512, length) bytes to `out` and returns their number, -1 when none.
 */
CORAX_API int32_t USBPing(int32_t notUsed, int32_t length, uint8_t* out);

/* Wakes any read or write waiting on the pipe and aborts its pending
 * transfers: pipe 1 = IN (0x86), 0 = OUT (0x04). Opens the device if none is
 * open. Returns nonzero on success. Does not take the device lock. */
CORAX_API uint8_t USBAbortPipe(uint8_t pipe);

/* One read beside the 2000 ms watchdog of USBPing; what it brings is
 * discarded. Returns nonzero when something was read. */
CORAX_API uint8_t USBCleaRxBuffer(void);

/* *speed (if not null) = speed code: 1 full speed, 2 high speed. Returns 1. */
CORAX_API int32_t GetUSBSpeed(uint8_t* speed);

/* ---- Queries ---------------------------------------------------------------- */

/*
 * Sends the hardware-type request 04 94 98 CC and reads the answer (4000 ms).
 * The low byte of the result is the hardware type (answer byte 2 + 112),
 * 255 when no answer came.
 */
CORAX_API int32_t GetCoraxHW(void);

/* Sends 04 BC 02 C2 and reads the answer (1000 ms); an answer of 1 to 254
 * bytes is copied to `out` (which must hold 254 bytes): low byte 1, else 0. */
CORAX_API int32_t GetCoraxSerialNumber(uint8_t* out);

/*
 * Version text of a firmware file (no USB traffic): reads the 32-bit
 * little-endian values a (offset 0) and b (offset 4) and returns the up to 20
 * bytes found at offset 8 + a + b as a NUL-terminated text. The text lives in
 * a buffer of the calling thread that the next call on that thread
 * overwrites. Empty text when the file cannot be opened or read there.
 */
CORAX_API const char* GetCoraxFirmwareVersion(const char* firmwareFilePath);

/* ---- Live data and the data stream (shared timer slot) ---------------------- */

/*
 * Starts the recording (OVD) data stream: sends 10 B0 93 p1 p2 byteCount
 * (each 4 bytes, most significant first) plus the request's sum byte, then
 * ticks every 10 ms (first after 50 ms) on the library's timer thread. Each
 * tick makes up to 10 reads (200 ms each; 512-byte reads once fewer than 8192
 * bytes of byteCount remain, else 8192) and hands the whole 512-byte blocks of
 * each read to `callback` (a remainder is dropped); a read that brings
 * nothing calls it with count 0. When the callback answers 0 it is called
 * once more with 0, the stop message 07 B0 94 00 00 00 00 is sent and the IN
 * pipe is drained. Returns 1 when started, 0 when callback is null (which
 * also stops a running stream without a further call).
 * Starting the stream replaces running live data; a stream already running
 * first ends as above (last call with 0, stop message, drain).
 */
CORAX_API uint8_t GetCallBack(uint32_t p1, uint32_t p2, uint32_t byteCount, StreamCallback callback);

/* Stops the data stream at once without sending the stop message. Returns
 * nonzero when the stream timer was stopped. */
CORAX_API uint8_t StopReadOVD(void);

/*
 * Starts live data: sends the live-data request 04 B0 97 47 once, then
 * every 10 ms (first after 20 ms) reads 504 bytes (500 ms) and calls
 * `callback` with an answer of exactly 504 bytes; other counts are dropped.
 * Stops by itself when the abort flag is set. Returns a nonzero timer id.
 * Starting live data replaces a running data stream, which first ends as it
 * ends by itself (last call with 0, stop message, drain), so the logger does
 * not go on streaming into the live reads.
 */
CORAX_API uint32_t USB_Start_Live_Data(LiveDataCallback callback);

/* Stops live data; no message is sent. Returns 1 when live data were already
 * stopped, otherwise nonzero when the live timer was stopped. */
CORAX_API int32_t USB_Stop_Live_Data(void);

/* ---- Controller firmware loading -------------------------------------------- */

/* Holds the controller's 8051 in reset (action 10) or lets it run (any other
 * value, 11 is used) through CPUCS (request 0xA0, value 0xE600). Returns 1
 * when the request was accepted, -1 when it failed or no device is open. */
CORAX_API int32_t Reset8051(int32_t action);

/*
 * Loads an Intel HEX file (a relative name is taken from the directory the
 * process was in when the library was loaded) into the controller: code at
 * 0x2000 and above with
 * request 0xA3 after the library's own second-stage loader program, code
 * below 0x2000 with request 0xA0 while the 8051 is held in reset. The
 * controller then restarts with the new program (its USB identity changes).
 * Returns 1, or -1 when the file cannot be opened or is not a valid HEX file.
 */
CORAX_API int32_t LoadFirmware(const char* hexPath);

/* As LoadFirmware, after SetInterface has returned 0, with hexPath used as
 * given; fx2 != 0 uses the FX2 loader, 0 the AN21xx one. Returns 0 loaded, -1 when SetInterface fails, the
 * file cannot be opened or is invalid, or a reset request fails. */
CORAX_API int32_t LoadFile(uint8_t fx2, const char* hexPath);

/* Loads "HEX/Communication.hex" (program folder), then releases the device
 * and pauses 200 ms. */
CORAX_API void LoadCommunicationFrimware(void);

/* Loads <install prefix>/share/corax/J2534/J2534.hex, then releases the
 * device and pauses 200 ms. */
CORAX_API void LoadJ2534Firmware(void);

/* ---- J2534 and calibration channels ------------------------------------------ */

/* A read as USBRead on a handle of FindConnectedLoggers, without changing the
 * read size. Returns the bytes placed in `out` (at most length), 0 when none
 * (invalid handle, abort flag set, nothing arrived). */
CORAX_API int32_t J2534_USBRead(UsbLoggerHandle handle, int32_t waitMs, uint16_t length, uint8_t* out);

/* The same as J2534_USBRead on this back-end. */
CORAX_API int32_t J2534_USBReadFR(UsbLoggerHandle handle, int32_t waitMs, uint16_t length, uint8_t* out);

/* A write as USBWrite on a handle of FindConnectedLoggers; the wait is the
 * fixed 2000 ms whatever waitMs says. Returns 1 sent, -1 failed. */
CORAX_API int32_t J2534_USBWrite(UsbLoggerHandle handle, uint16_t waitMs, uint16_t length, const uint8_t* data);

/*
 * Sends the calibration command  n+4, first, second, the n parameter bytes,
 * 8-bit sum of the bytes after the length byte  and reads the answer
 * (2000 ms). An answer of 1 to 254 bytes is copied over `parameters` (which
 * must hold 254 bytes): low byte 1; an answer of exactly 5 bytes also sets the
 * calibration version to its byte 4. No answer, a failed write or n above 251
 * (the length byte would not hold it): calibration version 255, low byte 0.
 */
CORAX_API int32_t SendCalibrationCmmd(uint8_t first, uint8_t second, uint8_t n, uint8_t* parameters);

/* *out (if not null) = calibration version (255 until an answer sets it).
 * Returns out. */
CORAX_API uint8_t* GetCalibrationVersion(uint8_t* out);

/* Loads a calibration HEX file as LoadFirmware. Returns low byte 1, or -1
 * when the file cannot be opened or is not a valid HEX file. */
CORAX_API int32_t UploadCalibrationHex(const char* hexPath);

/* ---- Reprogramming job ------------------------------------------------------ */

/* Status of a reprogramming job, passed once at its end:
 *  1 finished: something was written and the logger confirmed every
 *    section it took (its checksums matched);
 *  2 file problem: no firmware file name, the firmware or log file cannot be
 *    opened, section flags other than 1, 2, 3, 6, 7, section lengths that
 *    reach beyond the end of the file (or more bytes from the secondary
 *    section's start to the end of the file than its 64 KiB address space
 *    holds), a file that cannot be positioned, or LoadEEPROM
 *    called while a job runs (that job goes on);
 *  4 the unlock program ("HEX/unlock1.hex" / "HEX/unlock2.hex") cannot be
 *    used: nothing was sent to the logger;
 *  5 logger not ready or not accepted: fewer than 2 endpoints after the
 *    unlock program, the compatibility question not answered OK, a failed
 *    firmware-start or firmware-block request (the closing 0xC2 one too);
 *  7 secondary kind 0xFF: hardware not supported; also a logger of hardware
 *    type 130/131 whose manufacturing flag is not 1 (its main processor
 *    takes no firmware over USB) given a file without a secondary section:
 *    the job would write nothing;
 * 10 stopped or failed: StopReprogramming, a failed main block or sector
 *    select, the main section not completed (once the main checksum has
 *    matched, the main-finish request's answer is not used: status 1);
 * 11 checksum mismatch (secondary or main section; no checksum answer counts
 *    as a mismatch);
 * 12 the logger's settings state is not 0.
 * Codes 4, 7 and 12 always come before anything is written to the logger. */
typedef void (*ReprogrammingStatusProc)(int32_t code);

/* Progress of a job: kind 0 once at the start (count 0); kind 2 during the
 * secondary section (count + 1 about every hundredth of it); kind 1 during
 * the main section (count + 2 per 256-byte block); kind 6 with count 0 when
 * a section has been written and verified. */
typedef void (*ReprogrammingProgressProc)(int32_t count, int32_t kind);

/* The job's one question to a person (the logger's hardware type does not
 * match the firmware): `text` and `caption` are valid during the call only.
 * Return nonzero for OK (go on), 0 for Cancel. */
typedef uint8_t (*ReprogrammingQuestionProc)(const char* text, const char* caption);

/* Registers the status procedure (null: none). Called on the job's thread,
 * exactly once per job, as the job's last action; for a LoadEEPROM that is
 * refused, on the caller's thread before LoadEEPROM returns. Returns
 * `status`. */
CORAX_API ReprogrammingStatusProc SendEEPROMStatusCallBack(ReprogrammingStatusProc status);

/* Registers the progress procedure (null: none), called on the job's thread.
 * Returns `progress`. */
CORAX_API ReprogrammingProgressProc SendReprogrammingProgress(ReprogrammingProgressProc progress);

/* Registers the procedure that answers the job's compatibility question
 * (text "Selected firmware file is NOT compatible with the connected
 * device.\r\nReprogramming could DAMAGE your module!", caption "Hardware
 * control"; the choices are OK and Cancel). It is called on the job's thread
 * and the job waits for its answer. With none registered the answer is
 * Cancel: the job ends with status 5 and nothing is written. This library
 * never shows a window itself. Returns `question`. */
CORAX_API ReprogrammingQuestionProc SendReprogrammingQuestion(ReprogrammingQuestionProc question);

/*
 * Reprograms the logger over USB on a thread of this library: loads the
 * unlock program ("HEX/unlock1.hex" for model code 1, else
 * "HEX/unlock2.hex", program folder), checks the hardware type against the
 * model code (0x71 for model 1, 0x70 for models 2..127, the model code
 * itself from 128 on; 130 always passes), writes the secondary section to
 * the secondary processor in chunks and the main section sector by sector
 * in 256-byte blocks, compares the logger's checksums with those of the
 * bytes sent and restores the controller's program. The logger takes the
 * file's bytes as they follow each other, not cut at the header's lengths:
 * the secondary section is sent from its start to the end of the file
 * (information trailer and any bytes after it included); a BOOT block is
 * the next 256 bytes of the file, running on past the end of the main
 * section, and short only where the file ends; once the file has nothing
 * left, a BOOT block is 256 bytes of 0xFF (never an empty block); a FLASH
 * block is always 256 bytes, 0xFF where the file ends. When the logger asks
 * for a sector again (0xE0), the whole sector is sent again from its first
 * block and counted once; after 10 such requests for one sector
 * the job ends with status 10. Every step is appended
 * to the log file `logFile` (lines end with CR LF); the firmware file is
 * read only. `sectionFlags` is not used: the file's own section flags
 * decide. `modelCode` is 1 for the first-generation model, 2..127 for the
 * later 8-bit models, 128 and above for the ARM models.
 *
 * Returns 1 when the job was started; the status procedure then reports its
 * end. Returns 0 without starting anything when a job is still running: the
 * status procedure gets 2 for the refused call and the running job goes on.
 * Nothing else may use the device while the job runs (messages, live data,
 * the data stream). Waits are long by design (an acknowledgement up to
 * 10 x 10 reads of 10 s, a sector select up to 20 x 200 reads of 50 s, a
 * checksum 50 s); StopReprogramming ends any of them within a second.
 */
CORAX_API int32_t LoadEEPROM(const char* firmwareFile, const char* logFile, uint8_t sectionFlags, uint8_t modelCode);

/* Asks a running job to stop: sets the abort flag and wakes a read the job
 * waits in. The job sends the logger the cancel request where it can and
 * ends with status 10. Without a running job it only sets the abort flag
 * (cleared by the next open of the device). Any thread may call it. */
CORAX_API void StopReprogramming(void);

#ifdef __cplusplus
}
#endif

#endif /* CORAX_USBBRIDGE_H */
