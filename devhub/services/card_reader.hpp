// The folder walk's reader over the logger's card requests: directory
// sectors with the raw sector request, cluster links with the next-cluster
// request (asked by the first sector of the cluster just read). The walk
// itself (corax_fat32) bounds chains, stops on read errors and never reads
// past a sector.
#pragma once

#include <optional>

#include "engine/serial_communication.hpp"
#include "fat32/walk.hpp"

namespace corax::devhub::card {

class EngineCardReader final : public fat32::CardReader {
public:
    explicit EngineCardReader(TFormSerialCommunication& engine) : engine_(engine) {}
    std::optional<fat32::Sector> readSector(std::uint32_t sector) override;
    std::optional<std::uint32_t> nextCluster(std::uint32_t cluster, std::uint32_t firstSector) override;

private:
    TFormSerialCommunication& engine_;
};

struct CardVolume {
    fat32::VolumeInfo info;
    fat32::Geometry geometry;
};

// Reads the volume information; nullopt when there is no card, no answer
// or the record makes no FAT32 volume the walk can read.
std::optional<CardVolume> openCard(TFormSerialCommunication& engine);

}  // namespace corax::devhub::card
