// A card read from fuzz input: sectors by number from the input's start, FAT
// entries from `fatStart` on. Reads past the input's end fail.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "fat32/bytes.hpp"
#include "fat32/walk.hpp"

namespace corax::fat32::fuzzing {

class InputCard : public CardReader {
public:
    InputCard(std::span<const std::uint8_t> card, std::uint64_t fatStart) : card_(card), fatStart_(fatStart) {}
    std::optional<Sector> readSector(std::uint32_t sector) override
    {
        ++reads;
        const std::uint64_t at = std::uint64_t{sector} * kSectorSize;
        if (at + kSectorSize > card_.size())
            return std::nullopt;
        Sector s{};
        std::memcpy(s.data(), card_.data() + at, kSectorSize);
        return s;
    }
    std::optional<std::uint32_t> nextCluster(std::uint32_t cluster, std::uint32_t) override
    {
        const std::uint64_t at = fatStart_ + std::uint64_t{cluster} * 4;
        if (at + 4 > card_.size())
            return std::nullopt;
        return bytes::le32(card_, static_cast<std::size_t>(at));
    }
    std::uint64_t reads = 0;

private:
    std::span<const std::uint8_t> card_;
    std::uint64_t fatStart_;
};

}  // namespace corax::fat32::fuzzing
