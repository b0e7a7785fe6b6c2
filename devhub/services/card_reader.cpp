/*
 * Adapts the card requests to the folder walk's reader: a sector counts only when the raw read
 * returns Read, and openCard yields a volume only when the record, its parse and its geometry all
 * succeed.
 */
#include "services/card_reader.hpp"

#include "services/card.hpp"

namespace corax::devhub::card {

std::optional<fat32::Sector> EngineCardReader::readSector(std::uint32_t sector)
{
    fat32::Sector out{};
    if (card::readSector(engine_, sector, out) != SectorResult::Read)
        return std::nullopt;
    return out;
}

// The cluster argument is not used; the link is asked by first sector alone.
std::optional<std::uint32_t> EngineCardReader::nextCluster(std::uint32_t, std::uint32_t firstSector)
{
    return card::nextCluster(engine_, firstSector);
}

std::optional<CardVolume> openCard(TFormSerialCommunication& engine)
{
    const auto answer = volumeInfo(engine);
    if (answer.kind != VolumeAnswer::Kind::Record)
        return std::nullopt;
    const auto info = fat32::parseVolumeInfo(answer.wire, fat32::ByteOrder::Wire);
    if (!info)
        return std::nullopt;
    const auto geometry = fat32::geometryOf(*info);
    if (!geometry)
        return std::nullopt;
    return CardVolume{*info, *geometry};
}

}  // namespace corax::devhub::card
