// The logger's side of USB reprogramming, as the unlock program in the
// simulated FX2 controller answers it: hardware type, manufacturing flag,
// the secondary processor's firmware-start / firmware-block / sum requests,
// sector selects for the main processor with their 256-byte data blocks,
// the main sum, finish and cancel. It keeps what it was sent, so a test can
// compare the logger's memory with the firmware file, and it can be hostile
// on request (a sector asked for again, failures, wrong sums, silence).
// Not thread-safe: SimFx2 calls it under its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "logger/logger_core.hpp"

namespace corax::sim {

// A program whose image holds one of these texts is taken for that program
// when the controller restarts with it (the real programs are the maker's).
inline constexpr std::string_view kUnlockSignature = "CORAX-UNLOCK";
inline constexpr std::string_view kBootLoaderSignature = "CORAX-BOOTLOADER";

struct SectorPlan {
    std::uint32_t offset = 0;  // of the sector's data in the main section
    bool send = true;
};

inline constexpr std::size_t kSectorCount = 11;  // BOOT 1-3 (32 blocks), FLASH 4-11 (128 blocks)
std::size_t sectorBlocks(std::size_t sector);

struct ReprogramScript {
    std::uint8_t hardwareType = 0x71;  // the answer's byte 2 is this less 112
    std::uint8_t secondaryKind = 0;
    std::uint8_t settingsState = 0;
    std::uint8_t manufacturingFlag = 1;
    // Index = sector number (0 unused). Default: the sectors back to back
    // from offset 0, all sent.
    std::array<SectorPlan, kSectorCount + 1> sectors = contiguousSectors();
    int resendSector = 0;           // this sector is asked for again (0xE0) once...
    std::size_t resendAtBlock = 0;  // ...when this block of it (from 0) came
    int failSector = 0;             // this sector's block answers 1 (failure)...
    std::size_t failAtBlock = 0;
    bool wrongSecondarySum = false;
    bool wrongMainSum = false;
    long silentAfterBlocks = -1;       // answers nothing once this many main data blocks came (-1: never)
    bool silentSelects = false;        // sector selects are never answered
    bool rejectFirmwareStart = false;  // the firmware-start request answers 1
    bool silentFinish = false;         // the 0xC2 chunk and the main-finish request get no answer
    bool unlockShowsPipes = true;      // false: the unlock program comes up with one endpoint only

    static std::array<SectorPlan, kSectorCount + 1> contiguousSectors();
};

struct ReprogramRecord {
    Bytes secondaryImage;  // EEPROM bytes from address 0 up to the highest written
    std::vector<std::pair<std::uint16_t, Bytes>> secondaryBlocks;  // address and bytes, in order
    bool secondaryFinished = false;                                // the final 0xC2 came after the sum request
    Bytes mainImage;                          // main-section bytes by offset, 0xFF where nothing was written
    std::vector<std::size_t> mainBlockSizes;  // every data block, in order
    std::vector<std::uint8_t> selects;        // sector numbers asked for, in order
    int firmwareStarts = 0;
    int cancels = 0;
    bool mainFinished = false;
    std::uint32_t secondarySum = 0;  // over what was received since the firmware-start request
                                     // (what the logger answers; both sums restart with the program)
    std::uint32_t mainSum = 0;
    std::vector<Bytes> messages;  // everything received while the unlock program ran
};

class SimReprogramTarget {
public:
    explicit SimReprogramTarget(ReprogramScript script = {}) : script_(script) {}

    void setScript(const ReprogramScript& script) { script_ = script; }
    const ReprogramScript& script() const { return script_; }
    const ReprogramRecord& record() const { return record_; }
    void restarted();  // the unlock program started again: no sector is half-way

    // The answer blocks to one OUT transfer (none: the logger stays silent).
    std::vector<Bytes> handle(std::span<const std::uint8_t> message);

private:
    std::vector<Bytes> dataBlock(std::span<const std::uint8_t> block);
    std::vector<Bytes> request(std::span<const std::uint8_t> message);
    bool silent() const;

    ReprogramScript script_;
    ReprogramRecord record_;
    // The sector whose blocks are coming, and its state at its start.
    int sector_ = 0;
    std::size_t block_ = 0;
    std::uint32_t sumAtSectorStart_ = 0;
    bool resendDone_ = false;
    bool secondarySumAsked_ = false;
    long mainBlocks_ = 0;
};

}  // namespace corax::sim
