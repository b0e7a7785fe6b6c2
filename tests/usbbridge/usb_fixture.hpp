// A simulated FX2 logger plugged into usbbridge through its test hook, and a
// program folder of its own for HEX files and the id list.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/hex_text.hpp"
#include "sim_fx2.hpp"
#include "usb_backend.hpp"
#include "usbbridge.h"

namespace usbtest {

using corax::sim::Bytes;
using corax::sim::LoggerCore;
using corax::sim::SimFx2;
using corax::sim::SimUsbBackend;

using Record = corax::testing::HexRecord;
using corax::testing::hexText;

class UsbFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "usbbridge-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        corax::usb::setBackendForTesting(std::make_shared<SimUsbBackend>(std::vector<std::shared_ptr<SimFx2>>{}));
        corax::usb::setProgramFolderForTesting(folder_.string());
        corax::usb::setTimingsForTesting({std::chrono::milliseconds(20), std::chrono::milliseconds(0)});
    }

    void TearDown() override
    {
        corax::usb::setBackendForTesting(std::make_shared<SimUsbBackend>(std::vector<std::shared_ptr<SimFx2>>{}));
        corax::usb::setProgramFolderForTesting("");
        corax::usb::setTimingsForTesting({});
        std::filesystem::remove_all(folder_);
    }

    // Plugs in simulated controllers (the first one is the library's device).
    std::shared_ptr<SimFx2> plug(SimFx2::Options options = {})
    {
        auto device = std::make_shared<SimFx2>(core_, options);
        devices_.push_back(device);
        corax::usb::setBackendForTesting(std::make_shared<SimUsbBackend>(devices_));
        return device;
    }

    std::filesystem::path writeFile(const std::string& relative, const std::string& text)
    {
        const auto path = folder_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Waits (bounded, for a hung library to fail rather than block) until `done`.
    template <typename Predicate>
    static bool eventually(Predicate done)
    {
        for (int i = 0; i < 5000; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    std::shared_ptr<LoggerCore> core_ = std::make_shared<LoggerCore>("USB-SIM");
    std::vector<std::shared_ptr<SimFx2>> devices_;
    std::filesystem::path folder_;
};

inline Bytes bytesOf(const std::uint8_t* data, int count) { return count > 0 ? Bytes(data, data + count) : Bytes{}; }

}  // namespace usbtest
