/*
 * devhub: logger records, settings and control.
 *
 * Included by devhub.h; may also be included on its own. Every export here
 * is one exchange with the logger (see devhub.h for threads, time-outs and
 * the host procedures) unless its description says otherwise. Results are
 * one-byte booleans (1 true = the logger answered with data, and passed the
 * check named) unless stated. Without an engine (before OpenDevice, after
 * HXUCloseDevice) nothing is sent and the failure value is returned. No
 * export throws.
 *
 * Buffers are owned by the host and filled in place. Where the amount copied
 * into a host buffer is decided by the logger's reply, a positive `size`
 * bounds it; the fixed-length records below must be as long as stated.
 * Failed exchanges leave host buffers unchanged unless a description says
 * an output is cleared or written first.
 */
#ifndef CORAX_DEVHUB_SERVICES_H
#define CORAX_DEVHUB_SERVICES_H

#include <stdint.h>

#ifndef CORAX_API
#define CORAX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct DiagReplyRecord; /* devhub.h */

/* Record lengths (bytes). */
#define DEVHUB_MANUFACTURING_INFO_SIZE 17
#define DEVHUB_USER_INFO_SIZE 25
#define DEVHUB_APPL_INFO_SIZE 8
#define DEVHUB_SYS_INFO_SIZE 7
#define DEVHUB_FIRMWARE_TEXT_SIZE 23
#define DEVHUB_ADC_BUFFER_SIZE 14
#define DEVHUB_DATE_TIME_SIZE 8
#define DEVHUB_VEHICLE_ID_SIZE 117
#define DEVHUB_CORAX_VEHICLE_ID_SIZE 8
#define DEVHUB_GPRS_SETTINGS_SIZE 120
#define DEVHUB_WIFI_BUFFER_SIZE 1024

/* ------------------------------------------------------------------------
 * Information records (command BC)
 *
 * Writes send the first bytes of a byte array given as address and highest
 * index (count - 1); an array shorter than the record is refused (false,
 * nothing sent). Reads send the buffer's current contents as the request
 * and, when the logger answered, overwrite them with the record; `size` is
 * not used (the buffer must hold the record).
 * ---------------------------------------------------------------------- */

/* BC 01 + 17 bytes (5 s). */
CORAX_API uint8_t GetWriteManufactoringInfo(const uint8_t* data, int32_t highIndex);
/* BC 02 + the buffer's 17 bytes (5 s); 17 bytes from R[2] into the buffer. */
CORAX_API uint8_t GetReadManufactoringInfo(uint8_t* buffer, int32_t size);
/* BC 03 + 25 bytes (5 s). */
CORAX_API uint8_t GetWriteUserInfo(const uint8_t* data, int32_t highIndex);
/* BC 04 + the buffer's 25 bytes (5 s); 25 bytes into the buffer. */
CORAX_API uint8_t GetReadUserInfo(uint8_t* buffer, int32_t size);
/* BC 05 + 8 bytes (1 s). */
CORAX_API uint8_t GetResetApplInfo(const uint8_t* data, int32_t highIndex);
/* BC 06 + the buffer's 8 bytes (1 s); 8 bytes into the buffer. */
CORAX_API uint8_t GetReadApplInfo(uint8_t* buffer, int32_t size);
/* BC 07 + 7 bytes (5 s). */
CORAX_API uint8_t GetResetSysInfo(const uint8_t* data, int32_t highIndex);
/* BC 08 + the buffer's 7 bytes (5 s); 7 bytes into the buffer. */
CORAX_API uint8_t GetReadSysInfo(uint8_t* buffer, int32_t size);

/*
 * Card options: B0 87 mode b1 b2 b3 b4 (2 s). Mode 0 reads: when the logger
 * answered, *b1..*b4 := R[2]..R[5]. Mode 1 writes the four values and
 * leaves them unchanged. None of the pointers may be null (false).
 */
CORAX_API uint8_t ReadWriteReformatEnableStatus(uint8_t mode, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4);

/* DC 00 (5 s). When the logger answered, its 23-byte version text (zero
 * padded) is copied into the buffer, at most `size` bytes when size > 0. */
CORAX_API uint8_t GetReadFirmwareVersion(uint8_t* buffer, int32_t size);

/*
 * 9C code (1 s, sent without the normal-request mark). Whatever the
 * exchange's result, *status := R[2] and the announced frame count of the
 * download state := R[3], as the reply buffer then holds them (the last
 * reply's bytes when this exchange brought none). On success R[4]..R[12]
 * also become the first bytes of the download state's collected payload.
 */
CORAX_API uint8_t SendRequestSysInfo(uint8_t code, int32_t* status);

/*
 * The hardware type of the logger on USB, asked from usbbridge (GetCoraxHW):
 * 0x70 Corax 2, 0x71 Corax 1, 0x80/0x81 ARM 2, 0x82 ARM 3, 0x83 ARM 4; 0 when
 * no answer came. Logs "Get Corax HW Type" and "Connected Corax is ..." or
 * "Response timeout". Returns the type (0 without an engine).
 */
CORAX_API uint8_t HXUGetCoraxType(void);

/*
 * ADC reading. buffer[0] holds the channel on entry; the buffer must hold 14
 * bytes. Sends 40 04 channel, or 40 02 channel without the normal-request
 * mark when usbbridge reports hardware type 0x70; the reply time-out is left
 * as the previous operation set it. The 14 bytes are cleared before the
 * exchange; on success buffer[0] := the reply's byte count (low byte) and
 * buffer[1..13] := R[1]..R[13] (R[2]..R[14] for type 0x70).
 */
CORAX_API uint8_t GetADCCmmd(uint8_t* buffer, int32_t size);

/* B0 99 (5 s). *a and *b are cleared first; on success *a := R[2..5] and
 * *b := R[6..9], least significant byte first. */
CORAX_API uint8_t GetOVSInfo(uint32_t* a, uint32_t* b);

/* Asks nothing: *value := 255 (when not null) and false. */
CORAX_API uint8_t GetWeightInfo(uint8_t* value);

/*
 * 68 01 (1 s). True when the logger answered with echo 0x68: *count := R[2]
 * and the reply's byte count - 2 bytes into the buffer: R[3] ... up to the
 * reply's last byte, followed by one zero byte (at most `size` bytes when
 * size > 0, else at most 254).
 */
CORAX_API uint8_t HXUGetLoggerFreeBuses(uint8_t* count, uint8_t* buffer, int32_t size);

/* Usage counters: false without a request when the logger's firmware
 * version number is 0x1150 or below (the version is read first); else 38 01
 * (2 s), true when the echo is 0x38: *a := R[2], *b := R[3]. */
CORAX_API uint8_t VantorGetCoraxUsage(uint8_t* a, uint8_t* b);

/* ------------------------------------------------------------------------
 * Settings and control
 * ---------------------------------------------------------------------- */

/* 10 (5 s). */
CORAX_API uint8_t CoraxSleepEnable(void);
/* B0 85 (5 s): true when the logger answered and R[2] is 1. */
CORAX_API uint8_t IsCoraxLogging(void);
/* 7C (5 s): 0 when no answer came, else R[2], where 0 is returned as 1. */
CORAX_API uint8_t GetCardEraseStatus(void);

/*
 * Mode 1: shows "Erasing Corax Configuration." and exchanges 50 (2 s).
 * Any other mode: writes 03 80 80 straight through the transport, reads one
 * block of up to 64 bytes, logs both, adds "Corax Reconfiguring in progress"
 * to the event list and shows "Corax Reconfiguring.". Always true (also
 * without an engine: then nothing happens).
 */
CORAX_API uint8_t GetRequestEraseVehicle(uint8_t mode);

/*
 * D8 + the 8-byte date-and-time record (5 s). Byte 0: 1 reads the logger's
 * clock, 2 sets it from bytes 1..7 (seconds, minutes, hours, weekday
 * Monday = 1, day, month, year % 100). When the logger answered, the record
 * := R[2]..R[9]. Always true: a failed read shows as an unchanged record.
 */
CORAX_API uint8_t SendReadWriteDateTime(uint8_t* record);

/* A8 a + the first n bytes of the vehicle identifier record (5 s, without
 * the normal-request mark). n above 117 is refused (false, nothing sent). */
CORAX_API uint8_t SendSetVehicleId(uint8_t a, uint8_t n, const uint8_t* record);

/*
 * A4 code (1 s, without the normal-request mark). Whatever the result: the
 * record's reply code := R[2] and the announced frame count := R[3]. When
 * the logger answered, the announced frames are downloaded and decide the
 * result; else false. In every case the record's length and payload are
 * then those of the last download.
 */
CORAX_API uint8_t SendRequestVehicleId(uint8_t code, struct DiagReplyRecord* record);

/* C0 00 00 (5 s); on success the 8-byte buffer := R[2]..R[9]. `size` is not
 * used. */
CORAX_API uint8_t SendGetCoraxVehID(uint8_t* buffer, int32_t size);

/* Waits 500 ms, then 9C (5 s). */
CORAX_API uint8_t SendClearActiveVehicle(void);

/* Lets the host's messages run, then B0 80 (5 s); waits 2 s after a
 * success. */
CORAX_API uint8_t SendRequestClearCoraxCfg(void);

/* AC a (10 s, without the normal-request mark). */
CORAX_API uint8_t SendStartDataLogging(uint8_t a);

/*
 * AC mode, then the value: high and low byte for mode 5, else its low byte.
 * Time-out 30 s for mode 2, 60 s for mode 6, else 5 s; the normal-request
 * mark only for modes 3, 4, 5 and 6. Afterwards, whatever the result: the
 * record's payload := the reply's byte count of bytes from R[2] on, its raw
 * area := the download state's collected payload, its length := the
 * reply's byte count (0 when no reply came).
 */
CORAX_API uint8_t StartStopLogging(uint8_t mode, uint16_t value, struct DiagReplyRecord* record);

/* B0 86 a a (5 s). */
CORAX_API uint8_t SendCoraxGPRSLocation(uint8_t a);

/*
 * B0 96 + the 120-byte GPRS settings record (5 s). R[2] = 1: shows
 * "GPRS settings were updated succesfully!" and true; R[2] = 0: shows
 * "GPRS settings update failed !" and false; anything else false.
 */
CORAX_API uint8_t SendCoraxGPRSSettings(const uint8_t* record);

/*
 * WiFi message buffer: byte 0 holds N, bytes 1 .. N-2 are sent unchanged as
 * the request (command byte first, ending with its own sum byte). The reply
 * time-out is left as the previous operation set it. N below 4, or N - 2
 * beyond the array's highest index, is refused (false, nothing sent).
 */
CORAX_API uint8_t SendWiFiSettings(const uint8_t* buffer, int32_t highIndex);

/* As SendWiFiSettings with a 1024-byte buffer; on success byte 0 := the
 * reply's byte count (low byte) and bytes 1.. := R[1] ... (as many as the
 * count, at most `size` - 1 when size > 0, else at most 1023). */
CORAX_API uint8_t GetWiFiSettings(uint8_t* buffer, int32_t size);

/* 41 01 (1 s): true when the logger answered with echo 0x41 and R[2] = 0. */
CORAX_API uint8_t CalibrateAccel(void);
/* 41 02 (1 s); false without a request below firmware version 0x1085. */
CORAX_API uint8_t ResetAccel(void);

/* 90 a b c, b and c most significant byte first (5 s). a = 1 first shows
 * "Uploading New Configuration in progress. . .". */
CORAX_API uint8_t SendRequestStartSequence(uint8_t a, uint32_t b, uint32_t c);
/* 84 01 whatever the argument (5 s). Always true. */
CORAX_API uint8_t SendRequestEndSequence(uint8_t notSent);

/* Waits one second, then 70 (2 s). On success *total := R[2..5] and
 * *done := R[6..9], most significant byte first, and true. */
CORAX_API uint8_t SendRequestFormatStatus(uint32_t* total, uint32_t* done);

/* B0 70 (5 s): R[2] (10: no card) or 255 when no answer came. Waits 100 ms
 * before returning. */
CORAX_API uint8_t SendRequestFormatSD(void);

/* B0 60 n + n bytes of `data` (5 s): R[2], or 255 when no answer came. n
 * above 122 does not fit a request (255, nothing sent). */
CORAX_API uint8_t SendRequestFolderExist(const uint8_t* data, int32_t notUsed, uint8_t n);

#ifdef __cplusplus
}
#endif

#endif /* CORAX_DEVHUB_SERVICES_H */
