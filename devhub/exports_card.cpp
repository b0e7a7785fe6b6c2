// C exports of the SD-card family. Argument conversion and exception
// catching only; services/card.cpp does the work.
#include <span>

#include "devhub.h"
#include "devhub_card.h"
#include "services/export_frame.hpp"
#include "fat32/volume.hpp"
#include "services/card.hpp"

namespace {

using corax::devhub::TFormSerialCommunication;
using corax::devhub::services::onEngine;
namespace card = corax::devhub::card;

}  // namespace

extern "C" {

CORAX_API uint32_t GetSDFreeSpace(void)
{
    // An empty free-space answer also gives 0, the same value that onEngine is given.
    return onEngine<uint32_t>(0, [](TFormSerialCommunication& engine) { return card::freeSpace(engine).value_or(0); });
}

CORAX_API uint32_t SendGetVolumeInfo(uint8_t* record)
{
    // A null record returns 0 before the engine is touched.
    if (record == nullptr)
        return 0;
    return onEngine<uint32_t>(0, [&](TFormSerialCommunication& engine) -> uint32_t {
        const auto answer = card::volumeInfo(engine);
        switch (answer.kind) {
        case card::VolumeAnswer::Kind::Record: {
            const auto info = corax::fat32::parseVolumeInfo(answer.wire, corax::fat32::ByteOrder::Wire);
            const auto firstDataSector = info ? info->firstDataSector() : std::nullopt;
            // If the wire record does not parse or yields no first data sector, 0 is returned and
            // the caller's record is left unwritten.
            if (!firstDataSector)
                return 0;
            const auto host = corax::fat32::hostRecordFromWire(answer.wire);
            // The caller's buffer must hold the whole host-order record, since no size is passed
            // in.
            std::copy(host.begin(), host.end(), record);
            return *firstDataSector;
        }
        // A status answer gives 1 only for status 2.
        case card::VolumeAnswer::Kind::Status: return answer.status == 2 ? 1 : 0;
        case card::VolumeAnswer::Kind::NoAnswer: return 0;
        }
        return 0;
    });
}

CORAX_API uint8_t SendFindNextFATEntry(const uint32_t* sector, uint8_t* buffer, int32_t bufferSize)
{
    if (sector == nullptr || buffer == nullptr)
        return 0;
    return onEngine<uint8_t>(0, [&](TFormSerialCommunication& engine) {
        std::array<uint8_t, card::kSmallBlock> block{};
        if (card::readSector(engine, *sector, block) != card::SectorResult::Read)
            return 0;
        // A positive bufferSize smaller than the block limits the copy. Zero, a negative value or
        // anything at least the block size copies the whole block, so the buffer must then hold
        // it.
        const std::size_t n = bufferSize > 0 && static_cast<std::size_t>(bufferSize) < block.size()
                                  ? static_cast<std::size_t>(bufferSize)
                                  : block.size();
        std::copy_n(block.begin(), n, buffer);
        return 1;
    });
}

CORAX_API uint32_t SendNextEntryCluster(uint32_t number)
{
    return onEngine<uint32_t>(0, [&](TFormSerialCommunication& engine) -> uint32_t {
        const auto next = card::nextCluster(engine, number);
        // A missing answer and the end-of-chain marker both give 0, so callers cannot tell them
        // apart.
        return !next || *next == card::kEndOfChain ? 0 : *next;
    });
}

CORAX_API uint8_t DeleteFileOnSD(uint32_t folderCluster, uint32_t fileCluster)
{
    return onEngine<uint8_t>(0, [&](TFormSerialCommunication& engine) {
        const auto code = card::deleteFile(engine, folderCluster, fileCluster);
        // Only a returned code of 0 counts as success. A missing code gives 0.
        return code && *code == 0 ? 1 : 0;
    });
}

CORAX_API uint8_t SendGetDownloadLogData(uint32_t a, uint32_t b, uint32_t count, uint8_t* destination,
                                         int32_t destinationSize)
{
    if (destination == nullptr)
        return 0;
    return onEngine<uint8_t>(0, [&](TFormSerialCommunication& engine) {
        // With a size of 0 or less, the capacity is taken from downloadBlockSize(count), so the
        // destination must be at least that large.
        const std::size_t capacity =
            destinationSize > 0 ? static_cast<std::size_t>(destinationSize) : card::downloadBlockSize(count);
        std::size_t copied = 0;
        return card::download(engine, a, b, count, std::span(destination, capacity), copied) ==
                       card::DownloadResult::Copied
                   ? 1
                   : 0;
    });
}

CORAX_API uint8_t SendPlayOVD(uint32_t a, uint32_t b, uint32_t c)
{
    return onEngine<uint8_t>(
        0, [&](TFormSerialCommunication& engine) { return card::playRecording(engine, a, b, c) ? 1 : 0; });
}

CORAX_API uint8_t GetActiveOVDStartCluster(int32_t* cluster, int32_t* second)
{
    if (cluster == nullptr || second == nullptr)
        return 0;
    *cluster = -1;
    return onEngine<uint8_t>(0, [&](TFormSerialCommunication& engine) {
        card::ActiveRecording found;
        if (card::activeRecording(engine, found) != card::ActiveResult::Found)
            return 0;
        *cluster = found.cluster;
        *second = found.second;
        return 1;
    });
}

CORAX_API uint8_t SendGetOVDData(uint32_t a, uint32_t b, uint32_t c, StreamCallback callback)
{
    // startRecordingStream's result is returned as the uint8_t result, and `callback` is passed
    // through unchanged.
    return onEngine<uint8_t>(
        0, [&](TFormSerialCommunication& engine) { return card::startRecordingStream(engine, a, b, c, callback); });
}

}  // extern "C"
