// devhub's card requests over a logger whose replies the fuzzer chooses:
// directory sectors, cluster links, the volume record, download blocks in
// raw and normal mode (512 and 4096 bytes, on USB in parts), free space,
// delete and the active recording, then the folder walk over such replies.
// A result must never claim bytes the reply did not carry.
//
// Input: one header byte (bit 0 USB or LiveSpool, bits 1-3 how many
// operations, bits 4-7 unused), one byte per operation (bits 0-2 which one,
// bits 3-7 its argument), then the link's script (scripted_link.hpp).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/serial_communication.hpp"
#include "scripted_link.hpp"
#include "services/card.hpp"
#include "services/card_reader.hpp"

using namespace corax::devhub;
using namespace corax::devhub::fuzzing;

namespace {

void runOperation(TFormSerialCommunication& engine, std::uint8_t op)
{
    const std::uint32_t arg = op >> 3;
    switch (op & 0x07) {
    case 0: {
        std::array<std::uint8_t, card::kSmallBlock> sector{};
        if (card::readSector(engine, arg, sector) == card::SectorResult::Read)
            check(engine.ReplyLength >= static_cast<std::int32_t>(card::kSmallBlock));
        break;
    }
    case 1: card::nextCluster(engine, arg); break;
    case 2: {
        const auto answer = card::volumeInfo(engine);
        if (answer.kind == card::VolumeAnswer::Kind::Record)
            check(engine.ReplyLength >= static_cast<std::int32_t>(2 + corax::fat32::kVolumeInfoSize));
        break;
    }
    case 3:
    case 4: {
        // A from the argument (0: normal mode), counts on both sides of 512.
        constexpr std::uint32_t kCounts[] = {1, 511, 512, 513, 4096, 4097, 0, 70000};
        const std::uint32_t count = kCounts[arg & 0x07];
        const std::uint32_t a = (op & 0x07) == 3 ? 0 : 7 + (arg >> 3);
        std::vector<std::uint8_t> out(card::downloadBlockSize(count));
        std::size_t copied = 0;
        const auto result = card::download(engine, a, 0, count, out, copied);
        check(copied <= out.size());
        check(result == card::DownloadResult::Copied || copied == 0);
        // A raw block counts only whole: never part of one with stale bytes after it.
        check(a == 0 || result != card::DownloadResult::Copied || copied == card::downloadBlockSize(count));
        break;
    }
    case 5: card::freeSpace(engine); break;
    case 6: card::deleteFile(engine, arg, arg + 1); break;
    case 7: {
        card::ActiveRecording active;
        card::activeRecording(engine, active);
        break;
    }
    }
    // Reply modes hold for one request only.
    check(!engine.RawReply && !engine.LargeReads);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t header = data[0];
    const std::size_t operations = std::min<std::size_t>((header >> 1) & 0x07, size - 1);
    auto link =
        std::make_shared<ScriptedLink>(std::span<const std::uint8_t>(data + 1 + operations, size - 1 - operations));

    const auto owned = engineOver(link);
    TFormSerialCommunication& engine = *owned;
    engine.InterfaceCode = (header & 0x01) ? kInterfaceLiveSpool : kInterfaceUsb;

    for (std::size_t i = 0; i < operations; ++i) {
        KeepAlive::reset(linkFlags());
        runOperation(engine, data[1 + i]);
    }
    // The folder walk over what the logger answers next.
    KeepAlive::reset(linkFlags());
    if (const auto volume = card::openCard(engine)) {
        card::EngineCardReader reader(engine);
        corax::fat32::WalkLimits limits;
        limits.maxFolderBytes = 8 * corax::fat32::kSectorSize;
        const auto listing = corax::fat32::listRoot(reader, volume->geometry, limits);
        check(listing.entries.size() <= std::size_t{listing.result.sectorsRead} * corax::fat32::kEntriesPerSector);
    }
    engine.setKeepAlive(nullptr);
    KeepAlive::reset(linkFlags());
    return 0;
}
