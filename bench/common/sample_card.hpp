// The card the card benchmarks serve: made by scripts/make-sample-card, and
// where its recording and its big folder are, found through devhub.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/serial_communication.hpp"
#include "fat32/walk.hpp"
#include "services/card_reader.hpp"

namespace bench {

// Exits with `what` when the card cannot be made.
inline void makeSampleCard(const std::filesystem::path& image, std::uint32_t recordingSize, int folderEntries)
{
    std::string command = std::string("'") + CORAX_SOURCE_DIR + "/scripts/make-sample-card' '" + image.string() +
                          "' --recording-size " + std::to_string(recordingSize);
    if (folderEntries > 0)
        command += " --folder-entries " + std::to_string(folderEntries);
    if (std::system((command + " >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "scripts/make-sample-card failed\n");
        std::exit(1);
    }
}

struct CardPlaces {
    corax::fat32::Geometry geometry;
    std::uint32_t recording = 0;  // first cluster of the recording of the size asked for
    std::uint32_t many = 0;       // first cluster of the folder MANY (0: none)
};

// Reads the volume, the root folder and LOGS through devhub; exits when the
// recording is not there.
inline CardPlaces findCardPlaces(corax::devhub::TFormSerialCommunication& engine, std::uint32_t recordingSize)
{
    const auto volume = corax::devhub::card::openCard(engine);
    if (!volume) {
        std::fprintf(stderr, "no volume information\n");
        std::exit(1);
    }
    corax::devhub::card::EngineCardReader reader(engine);
    CardPlaces places{volume->geometry};
    std::uint32_t logs = 0;
    for (const auto& e : corax::fat32::listFolder(reader, places.geometry, places.geometry.rootCluster).entries) {
        if (e.name() == "MANY")
            places.many = e.firstCluster;
        if (e.name() == "LOGS")
            logs = e.firstCluster;
    }
    for (const auto& e : corax::fat32::listFolder(reader, places.geometry, logs).entries)
        if (e.size == recordingSize)
            places.recording = e.firstCluster;
    if (places.recording == 0) {
        std::fprintf(stderr, "the sample card lacks the recording\n");
        std::exit(1);
    }
    return places;
}

}  // namespace bench
