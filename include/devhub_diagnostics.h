/*
 * devhub: diagnostic services, K-Line pass-through and dash configuration.
 *
 * The diagnostic exports pass KWP2000-style services through the connected
 * logger to a vehicle's control units. Each sends one request and reads the
 * logger's reply: R[1] the echo byte, R[2] the reply code (0 positive; other
 * values are the control unit's or the logger's negative answer codes, passed
 * on unchanged), R[3] (or R[3] R[4]) the number of stored CAN frames that
 * hold a longer answer. Announced frames are fetched at once with frame reads
 * (88 n, at most five per read) and reassembled as one ISO 15765-2 message
 * into devhub's process-wide download state; the exports that take a
 * DiagReplyRecord (devhub.h) copy it there:
 *   - "copy to the record": length := the message length of the LAST download
 *     (service byte included), payload := the message after the service
 *     byte. When no download ran in this call (refusal, failed exchange)
 *     these are the previous download's; a segmented download fills the
 *     payload beyond the message with 0xAA.
 *   - "raw reply copy": payload and raw area := the reply from R[2] on.
 * Reply bytes are read also after a failed exchange (then they are what the
 * reply buffer still holds).
 *
 * All requests go without the normal-request mark except RequestFlash's and
 * the dash's. 16-bit values are sent most significant byte first. Byte
 * arrays are passed as an address and the highest index (count - 1).
 * Null pointers and counts beyond an array give false without any request.
 * Call from the thread that calls the other exports; do not read a record
 * while an export fills it. Without an engine every export returns false.
 */
#ifndef CORAX_DEVHUB_DIAGNOSTICS_H
#define CORAX_DEVHUB_DIAGNOSTICS_H

#include <stdint.h>

#ifndef CORAX_API
#define CORAX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The reply record is declared in devhub.h. */
struct DiagReplyRecord;

/* DownloadData's data block. */
#define DEVHUB_DOWNLOAD_BLOCK_SIZE 117

/* ---- Sessions, security and control ---------------------------------- */

/* 00 M V(hi) V(lo), 2 s. *code := R[2]; announced frames R[3] are
 * downloaded (kept in the download state, see GetMessageSize). True when
 * the exchange succeeded and the download ran (code 0 and frames
 * announced). */
CORAX_API uint8_t SendStartDiagnostics(uint8_t mode, uint16_t value, int32_t* code);

/* 10, 1 s. Always true (also without a reply). */
CORAX_API uint8_t SendEndSession(void);

/* 20 K1 K2 K7 K6 K5 K4 K3, 5 s. *code := R[2]; true when the exchange
 * succeeded and the code is 0. */
CORAX_API uint8_t RequestKeySession(uint8_t k1, uint8_t k2, uint8_t k3, uint8_t k4, uint8_t k5, uint8_t k6, uint8_t k7,
                                    uint8_t* code);

/* 48 V(hi) V(lo) B1 B2 B3 B4, 60 s. The exchange result. */
CORAX_API uint8_t DiagnosticCommand(uint16_t value, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4);

/* 74 03 I (four bytes, most significant first), 100 ms; the exchange
 * result. On USB nothing is sent (the controller sets flow control itself)
 * and the result is true. */
CORAX_API uint8_t SetFlowControlIdent(uint32_t identifier);

/* ---- Trouble codes and freeze frames --------------------------------- */

/* 0C S G(hi) G(lo), 5 s. record->replyCode := R[2]; frames R[3]*256+R[4]
 * downloaded after a successful exchange; always copy to the record. True
 * when the download ran. */
CORAX_API uint8_t SendReadDTCByStatus(uint8_t status, uint16_t group, struct DiagReplyRecord* record);

/* 04 F 04 V(hi) V(lo), 1 s. A status R[2] other than 0 gives false and a
 * record length of 2; status 0 downloads the frames R[3]. record->replyCode
 * := status and copy to the record in every case. */
CORAX_API uint8_t SendReadFreezeFrameData(uint8_t frame, uint16_t value, struct DiagReplyRecord* record);

/* 08 G(hi) G(lo) 00 00 00 00, 1 s. *code := R[2]; true when the exchange
 * succeeded and the code is 0. */
CORAX_API uint8_t SendClearDiagnosticInfo(uint16_t group, int32_t* code);

/* 78 K, then V(lo) when K is 2, V(hi) V(lo) when K is 3 or 4; 1 s. Raw
 * reply copy with record->length := reply bytes from R[2] up to the last
 * one (-3 without a reply); the reply code is not written. The exchange
 * result. */
CORAX_API uint8_t SendGetDTCEvents(uint8_t kind, uint16_t value, struct DiagReplyRecord* record);

/* ---- Parameter identifiers ------------------------------------------- */

/* 50 P1 P2 P3, 1 s. record->replyCode := R[2]; frames R[3] downloaded after
 * a successful exchange; always copy to the record; true when the download
 * ran. */
CORAX_API uint8_t SendRequestPids(uint8_t p1, uint8_t p2, uint8_t p3, struct DiagReplyRecord* record);

/* 54 P1 .. P6, 1 s. *code := R[2]; the frame count R[3] is kept (no
 * download). True when the exchange succeeded and the code is 0. */
CORAX_API uint8_t SendAddNewPid(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6, int32_t* code);

/* 58 P1 .. P9, 3 s. As SendRequestPids. */
CORAX_API uint8_t SendClearPids(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6, uint8_t p7,
                                uint8_t p8, uint8_t p9, struct DiagReplyRecord* record);

/* ---- Data identifiers ------------------------------------------------ */
/* The next three keep the reply time-out the previous operation stored. At
 * most 124 bytes fit into one request (false beyond). */

/* D4 D[0] .. D[n-1]. The exchange result. */
CORAX_API uint8_t ReadDataByPeriodicDataIdent(const uint8_t* data, int32_t highIndex);

/* D0 D[0] .. D[n-1]. The exchange result. */
CORAX_API uint8_t DynamicDefineDataIdent(const uint8_t* data, int32_t highIndex);

/* CC D[0] .. D[n-1]. *code := R[2]; false when the exchange failed, else
 * the result of a download of the frame count the PREVIOUS service
 * announced (nothing is copied to the host). */
CORAX_API uint8_t WriteDataByCommonID(const uint8_t* data, int32_t highIndex, uint8_t* code);

/* 1C D[0] (n-1) D[1] .. D[n-1] (n >= 1, at most 123), 1 s. As
 * SendRequestPids. */
CORAX_API uint8_t RequestMode23(const uint8_t* data, int32_t highIndex, struct DiagReplyRecord* record);

/* ---- Routines -------------------------------------------------------- */

/* 28 R O, 20 s. *code := R[2]. While the code is 0x21 (busy, repeat) or 0x78
 * (response pending), the request is sent again one second later, at most
 * 60 times. Always true: judge by *code. */
CORAX_API uint8_t SendStartRoutineByLocalID(uint8_t routine, uint8_t option, int32_t* code);

/* 30 R, 7 s. As SendRequestPids. */
CORAX_API uint8_t SendReqRoutineResultsByLocalID(uint8_t routine, struct DiagReplyRecord* record);

/* 28 01 03 01 00 0F 80 90, 1 s; *code := R[2]. With code 0 and frames
 * announced in R[3], one frame read fetches them all; the control unit's
 * answer at R[11] of that reply decides: low four bits 0 gives true,
 * otherwise *code := 0x73. Else the exchange result. */
CORAX_API uint8_t ActivateECUSoftware(int32_t* code);

/* ---- Memory transfer and flashing ------------------------------------ */

/* 34 A W3 W4 W1 W2 B, 1 s. The exchange result. */
CORAX_API uint8_t RequestDownloadAddress(uint8_t a, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4, uint8_t b);

/* 94 A n D[0] .. D[n-1], 5 s; `block` is read only and holds 117 bytes.
 * *code := R[2]; the exchange result. n above 117 would read past the block:
 * false, nothing sent, *code unchanged. */
CORAX_API uint8_t DownloadData(uint8_t unused, uint8_t a, uint8_t n, const uint8_t* block, uint8_t* code);

/* 84 01, 60 s. The exchange result. */
CORAX_API uint8_t RequestEndDownloadBlock(uint8_t unused);

/* 40 00 00 00 00 00 00, 20 s. The exchange result. */
CORAX_API uint8_t RequestTransferExit(void);

/* 80 A B C W(hi) W(lo), 1 s. The exchange result. */
CORAX_API uint8_t RequestCalcChecksum(uint8_t a, uint8_t b, uint8_t c, uint16_t w);

/* 38 W1 W2 W3 W4 A, 10 s. *code := R[2]; the exchange result. */
CORAX_API uint8_t RequestUpLoad(uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4, uint8_t a, int32_t* code);

/* The general request 5C 01 01 36 and eight zero bytes, 2 s. As
 * SendReadDTCByStatus. */
CORAX_API uint8_t SendReqUploadBuffer(struct DiagReplyRecord* record);

/* K 3 or 5: first 90 10 and eight zero bytes (if that fails, the next step
 * is skipped and the result is false); then B0 K; 5 s each.
 * record->replyCode := R[2]; raw reply copy with record->length := K. The
 * result of B0 K. */
CORAX_API uint8_t RequestUploadData(uint8_t kind, struct DiagReplyRecord* record);

/* 9C A B, then 01 00 00 01 F4 when A is 0 and C is 1, or, when A is 4, the
 * first N bytes of record->requestData with N = the low 16 bits of
 * record->length; 10 s, with the normal-request mark. Raw reply copy with
 * record->length := reply bytes from R[2] up to the last one. The exchange
 * result. N above 117 is refused (false, nothing sent, record unchanged). */
CORAX_API uint8_t RequestFlash(uint8_t a, uint8_t b, uint8_t c, struct DiagReplyRecord* record);

/* ---- General request ------------------------------------------------- */

/* 5C G1 .. G9 00 00, 2 s. record->replyCode := R[2]; frames R[3]*256+R[4]
 * downloaded after a successful exchange; then record->rawArea := the
 * fetched frame bytes (GetMessageSize tells how many), length and payload
 * as the copy to the record. When no frames were announced: false, reply
 * code 0 and length 0, whatever R[2] said. */
CORAX_API uint8_t SendGeneralCmmd(uint8_t g1, uint8_t g2, uint8_t g3, uint8_t g4, uint8_t g5, uint8_t g6, uint8_t g7,
                                  uint8_t g8, uint8_t g9, int32_t unused, struct DiagReplyRecord* record);

/* ---- K-Line pass-through (1 s each) ---------------------------------- */

/* C0. The exchange result. */
CORAX_API uint8_t SendInitKLine(uint8_t unused);

/* C4 D[0] .. D[n-1] (the first n bytes of the array; n must not exceed
 * highIndex + 1, else false without sending). On success *answer := R[3]
 * and true; otherwise false and *answer unchanged. */
CORAX_API uint8_t SendWriteKLine(uint8_t n, uint8_t* answer, const uint8_t* data, int32_t highIndex);

/* C8 B. Raw reply copy with record->length := reply bytes from R[2] up to
 * the last one (-3 without a reply); the reply code is not written. The
 * exchange result. */
CORAX_API uint8_t SendReadKLine(uint8_t b, struct DiagReplyRecord* record);

/* ---- CAN signal exports ---------------------------------------------- */
/* These have no effect: nothing is sent and nothing changes. Their result
 * is not defined; hosts must not rely on it (this build returns 0). */
CORAX_API uint8_t SetCANSignalRate(int32_t a, int32_t b);
CORAX_API uint8_t SendStopCANSignal(int32_t a, int32_t b);
CORAX_API uint8_t SendCanTraceCallBack(int32_t a);

/* ---- Dash display configuration -------------------------------------- */
/*
 * The logger passes 8-byte frames to a dash display on one of its CAN buses
 * (68 05) and hands back the dash's last answer (68 06): byte 0 the step's
 * letter, byte 1 a status (0 accepted), byte 2 the node byte (identity bytes
 * 2-4 for the handshake and node steps). Every 68 request goes with the
 * normal-request mark and a 1 s time-out. A step sends its frame once and
 * polls for the answer for up to 1000 ms; outputs are written on every
 * answer fetched, so after a failed step they hold the last answer seen.
 *
 * Calling order for an upload: DashOpen; Handshake; SetNodeID with the
 * chosen node and the identity; BeginConfiguration with the total size; for
 * each package, numbered from 0: StartNewPackage with its length,
 * SendConfigurationMsg for every 7 bytes (the last one padded), EndPackage
 * with the 16-bit sum of the package's bytes; EndConfiguration; DashClose.
 * devhub does not enforce the order: the dash judges.
 */

/* 68 02 bus I1 mode; on R[2] = 0: 68 03 bus 05 I2, true when R[1] = 0x68 and
 * R[3] = 5. A set-up answer with R[3] = 1 gives the next Handshake 10 s
 * instead of 1 s. */
CORAX_API uint8_t DashOpen(uint8_t bus, uint8_t mode, uint32_t i1, uint32_t i2);

/* Sends the handshake frame 60 00 .. 00 and polls, again and again until the
 * dash accepts or the handshake limit passes. *status := the answer's
 * status, identity[0..2] := the dash's identity (zeros until found). Turns
 * the event log off until DashClose (its setting is saved). */
CORAX_API uint8_t Handshake(uint8_t* status, uint8_t* identity, int32_t unused);

/* Frame 61 node identity[0..2]; on acceptance identity := the answer's. */
CORAX_API uint8_t SetNodeID(uint8_t node, uint8_t* identity, int32_t unused, uint8_t* status);

/* Frame 70 node size (three bytes, least significant first). */
CORAX_API uint8_t BeginConfiguration(uint8_t* node, uint32_t size, uint8_t* status);

/* Frame 71 node package length (least significant byte first). */
CORAX_API uint8_t StartNewPackage(uint8_t* node, uint8_t package, uint16_t length, uint8_t* status);

/* Frame 72 D[0] .. D[6]: exactly seven bytes, so highIndex must be 6 or
 * more (false without sending otherwise). */
CORAX_API uint8_t SendConfigurationMsg(const uint8_t* data, int32_t highIndex, uint8_t* status, uint8_t* node);

/* Frame 73 node package sum (least significant byte first). The dash's
 * status is not handed back (`status` is taken by value). */
CORAX_API uint8_t EndPackage(uint8_t* node, uint8_t package, uint16_t sum, uint8_t status);

/* Frame 74 node. */
CORAX_API uint8_t EndConfiguration(uint8_t* node, uint8_t* status);

/* Sets the event log back to its setting before the last Handshake (off when
 * no handshake ran), then 68 04 bus; the exchange result. */
CORAX_API uint8_t DashClose(uint8_t bus);

#ifdef __cplusplus
}
#endif

#endif /* CORAX_DEVHUB_DIAGNOSTICS_H */
