// The logger's answers to the PC's card requests, served from a Card.
//
// Replies (R[0] length byte first; "refusal" is the 5-byte block
// 05 C0 sub code sum, R[1] = 0xC0):
//   B0 40 volume information: 45 + sum: R[1] = 0x45, R[2..44] the 43-byte
//         record, fields most significant byte first. No card: R[1] = 0xB0,
//         R[2] = 1.
//   B0 20 05 <sector> 00: the sector's 512 bytes as one raw block (no length
//         byte: the PC reads it in raw mode from index 1); refusal when the
//         sector cannot be read.
//   B0 50 05 <first sector of a cluster> 00: R[2..5] the cluster's FAT entry,
//         least significant byte first, 0x0FFFFFFF at the end of the chain;
//         refusal for a sector outside the data area.
//   B0 91 <folder cluster> <file cluster>: R[2] = 0 deleted, 1 not supported,
//         2 locked, 3 no such file.
//   B0 90 <A> <B> <C>: A = the first cluster of a file's chain, B = byte
//         offset, C = count: one raw block of 512 bytes (C up to 512) or 4096
//         bytes (C above), the chain's bytes from B on, zeros past its end;
//         refusal for A = 0 or an offset past the chain's end. With a
//         download cut (Card::setDownloadCut) the block breaks off early.
//   1C 01 free space: R[2] = 0x01, R[3..6] the free space in KiB, least
//         significant byte first.
//   B0 9A the recording being written: a 10-byte reply without an echo
//         byte, R[1..4] its first cluster and R[5..8] the second value,
//         least significant byte first (the PC reads them from there);
//         both 0 when nothing records.
//   B0 93 <A> <B> <C> the data stream of a recording (sent by the
//         transports themselves): one raw block of C bytes of the chain
//         starting at cluster A from byte B on (at most kStreamLimit,
//         zeros past the chain's end); nothing for A = 0 or an offset past
//         the end.
//   B0 94 stream stop: no answer.
#pragma once

#include "card.hpp"
#include "logger_core.hpp"

namespace corax::sim {

// Free space is reported in units of this many bytes (a 32-bit byte count
// would not cover cards above 4 GB).
inline constexpr std::uint64_t kFreeSpaceUnit = 1024;
// Echo byte of a refused card request.
inline constexpr std::uint8_t kCardRefusalEcho = 0xC0;
// Largest block one stream request is answered with.
inline constexpr std::size_t kStreamLimit = 1 << 20;

// Registers the card's sub handlers (B0 20, 40, 50, 90, 91, 93, 94, 9A and
// 1C 01) with
// the core. The card must outlive the core's use of them.
void registerCardHandlers(LoggerCore& core, Card& card);

}  // namespace corax::sim
