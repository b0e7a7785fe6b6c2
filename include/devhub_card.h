/*
 * devhub: remote access to the logger's SD card.
 *
 * The logger records to a FAT32 card that stays inside it. These exports
 * read the card's volume information, read raw 512-byte directory sectors
 * by sector number, follow cluster chains, delete files, download blocks of
 * recorded data, report the free space and start playback or a data stream
 * of a recording. The logger does the sector and FAT work on its side; the
 * host parses directory entries itself (standard 32-byte FAT entries).
 *
 * Every export is one exchange through the engine (see devhub.h: call
 * OpenDevice first, one thread, one exchange at a time) and returns false,
 * 0 or the failure value named below without an engine.
 *
 * Numbers on the wire go most significant byte first; values handed back
 * are plain host integers.
 *
 * Folder walk: read the volume information (SendGetVolumeInfo), then for a
 * folder starting at cluster N read sectors (N - 2) x sectors per cluster +
 * first data sector, one after the other, with SendFindNextFATEntry; after
 * the last sector of a cluster ask SendNextEntryCluster with the first
 * sector of that cluster; 0 ends the chain. Bound such walks: a damaged or
 * hostile card can hold a chain that loops.
 */
#ifndef CORAX_DEVHUB_CARD_H
#define CORAX_DEVHUB_CARD_H

#include <stdint.h>

#include "corax_transport.h"

#ifndef CORAX_API
#define CORAX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the volume information record (SendGetVolumeInfo). */
#define DEVHUB_VOLUME_INFO_SIZE 43
/* Offsets in the volume information record; 16- and 32-bit fields are
 * stored least significant byte first (converted from the wire). */
#define DEVHUB_VOLINFO_BYTES_PER_SECTOR 0    /* 16-bit */
#define DEVHUB_VOLINFO_SECTORS_PER_CLUSTER 2 /* 8-bit */
#define DEVHUB_VOLINFO_RESERVED_SECTORS 3    /* 16-bit */
#define DEVHUB_VOLINFO_NUMBER_OF_FATS 5      /* 8-bit */
#define DEVHUB_VOLINFO_LABEL 16              /* 11 bytes of text, blank padded */
#define DEVHUB_VOLINFO_SECTORS_PER_FAT 35    /* 32-bit */
#define DEVHUB_VOLINFO_ROOT_CLUSTER 39       /* 32-bit */

/* One directory sector. */
#define DEVHUB_SECTOR_SIZE 512
/* Download blocks: 512 bytes for counts up to 512, else 4096. */
#define DEVHUB_DOWNLOAD_SMALL_BLOCK 512
#define DEVHUB_DOWNLOAD_LARGE_BLOCK 4096

/*
 * Free space on the card: request 1C 01 (2 s). The 32-bit value from
 * R[3] ... R[6] (least significant byte first); its unit is the logger's
 * (the simulated logger reports KiB). 0 when no answer came.
 */
CORAX_API uint32_t GetSDFreeSpace(void);

/*
 * Volume information: request B0 40 (2 s). When the logger answers with the
 * record (echo 0x45) the 43 bytes go to `record` (fields converted to host
 * order, see DEVHUB_VOLINFO_*) and the result is the first data sector
 * (number of FATs x sectors per FAT + reserved sectors). Otherwise the
 * record is left unchanged and the result is 0 (no card, no answer, or a
 * first data sector that does not fit into 32 bits), or 1 when the logger
 * answered its status 2. `record` must hold 43 bytes; null gives 0 without
 * a request.
 */
CORAX_API uint32_t SendGetVolumeInfo(uint8_t* record);

/*
 * Reads one 512-byte directory sector: request B0 20 05 <sector> 00 (5 s),
 * answered with the raw sector. True when the 512 bytes came: they are then
 * copied to `buffer`. False (buffer unchanged) on no answer, on the logger's
 * refusal (the 5-byte block whose R[1] is 0xC0) and on a block shorter than
 * a sector. `buffer` must hold min(512, bufferSize) bytes: a bufferSize of
 * 1 ... 511 copies only that many, 0 or less means "512".
 */
CORAX_API uint8_t SendFindNextFATEntry(const uint32_t* sector, uint8_t* buffer, int32_t bufferSize);

/*
 * The next cluster of a chain: request B0 50 05 <number> 00 (2 s), where
 * `number` is the first sector of the cluster just read (see the folder
 * walk above). The result is the next cluster (R[2] ... R[5], least
 * significant byte first), or 0 at the end of the chain (0x0FFFFFFF), on the
 * logger's 5-byte refusal, or when no answer came.
 */
CORAX_API uint32_t SendNextEntryCluster(uint32_t number);

/*
 * Deletes the file whose first cluster is `fileCluster` from the folder
 * whose first cluster is `folderCluster` (0 for the root folder): request
 * B0 91 <folder> <file> (2 s). True when the logger answers 0. Its refusals
 * show a status text and give false: 1 "Connected device does not support
 * this operation!", 2 "Current file is locked!". Other answers and no answer
 * give false.
 */
CORAX_API uint8_t DeleteFileOnSD(uint32_t folderCluster, uint32_t fileCluster);

/*
 * Downloads one block of recorded data: request B0 90 <a> <b> <count> (2 s).
 * The meaning of a, b and count is the logger's; the simulated logger takes
 * a = the first cluster of a file, b = a byte offset into it, count = the
 * bytes wanted, and answers one raw block of 512 bytes (count up to 512) or
 * 4096 bytes (count above 512), zero-filled past the end of the file.
 * With a != 0 the answer is read raw (whole block), with count > 512 in
 * 4096-byte reads. On an answer, exactly the bytes of the reply (the
 * engine's ReplyLength: the whole block in raw mode, the reply without its
 * length byte otherwise) are copied to `destination` and the result is
 * true. False (destination unchanged): no answer, the logger's 5-byte
 * refusal (R[1] = 0xC0), a raw block shorter than the block asked for (512
 * or 4096 bytes: a reply that broke off, or a 4-byte answer that is no
 * status reply), or a reply larger than the destination. A true result
 * with a != 0 therefore always brought the whole block.
 * The destination holds `destinationSize` bytes; 0 or less means "as large
 * as the block asked for" (512 or 4096 bytes).
 */
CORAX_API uint8_t SendGetDownloadLogData(uint32_t a, uint32_t b, uint32_t count, uint8_t* destination,
                                         int32_t destinationSize);

/*
 * Starts playback of a recording: request B0 9B <a> <b> <c> (2 s), read raw
 * when a != 0. True when the logger answered.
 */
CORAX_API uint8_t SendPlayOVD(uint32_t a, uint32_t b, uint32_t c);

/*
 * The first cluster of the recording being written: request B0 9A (1 s).
 * *cluster := -1 first. Needs logger firmware 0x1052 or later (the version
 * is read first with DC 00): below, false without the request. True when
 * the logger answered with a data reply of at least 9 bytes: *cluster :=
 * reply bytes 1-4 and *second := bytes 5-8 (least significant byte first;
 * the second value's meaning is the logger's). cluster and second must not
 * be null (false).
 */
CORAX_API uint8_t GetActiveOVDStartCluster(int32_t* cluster, int32_t* second);

/*
 * Starts the data stream of a recording through the active transport:
 * USB GetCallBack(a, b, c, callback), LiveSpool TCPGetCallBack(a, b, c,
 * callback); nothing on other interfaces. The transport sends its own
 * stream request and calls `callback` from its timer thread until the
 * callback returns 0. The result is the transport's (1 started, 0 not);
 * hosts should not rely on it. 0 on other interfaces.
 */
CORAX_API uint8_t SendGetOVDData(uint32_t a, uint32_t b, uint32_t c, StreamCallback callback);

#ifdef __cplusplus
}
#endif

#endif /* CORAX_DEVHUB_CARD_H */
