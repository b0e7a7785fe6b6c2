// An engine over the in-process logger core, with time that skips pauses and
// host procedures that record what they are shown.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "core_transports.hpp"
#include "engine/host_procs.hpp"
#include "engine/serial_communication.hpp"
#include "host_capture.hpp"
#include "common/test_folder.hpp"

namespace corax::devhub::testing {

// A data reply R[0] R[1] ... with its length byte and a trailing sum.
inline sim::Bytes dataReply(std::uint8_t echo, std::vector<std::uint8_t> data)
{
    // Sized once: GCC 12 at -O2 takes an insert into a two-byte vector for
    // an overlapping copy in some files that include this one.
    sim::Bytes reply(data.size() + 3);
    reply[1] = echo;
    std::copy(data.begin(), data.end(), reply.begin() + 2);
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i + 1 < reply.size(); ++i) {
        sum = static_cast<std::uint8_t>(sum + reply[i]);
    }
    reply.back() = sum;
    reply[0] = static_cast<std::uint8_t>(reply.size());
    return reply;
}

inline bool isPing(const sim::Bytes& message) { return message.size() == 3 && message[1] == 0x40; }

class EngineFixture : public ::testing::Test {
protected:
    // The command the tests send; the logger answers 06 74 00 11 22 sum.
    static constexpr std::uint8_t kCommand = 0x74;

    sim::LoggerCore core{"CORAX-T"};
    std::shared_ptr<CoreTransports> transports = std::make_shared<CoreTransports>(core);
    std::shared_ptr<SkippingClock> clock = std::make_shared<SkippingClock>();
    std::unique_ptr<TFormSerialCommunication> engine;
    std::filesystem::path dir;

    void SetUp() override
    {
        transports->useClock(clock);
        HostCapture::reset();
        hostProcs().setMessageBox(&HostCapture::show);
        hostProcs().setEditBox(&HostCapture::update);
        core.registerHandler(kCommand, [](std::span<const std::uint8_t>) {
            return dataReply(kCommand, {0x00, 0x11, 0x22});
        });
        dir = corax::testing::testFolderPath("devhub-engine");
        std::filesystem::create_directories(dir);
    }

    void TearDown() override
    {
        engine.reset();
        hostProcs().setMessageBox(nullptr);
        hostProcs().setEditBox(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    TFormSerialCommunication& make(std::int32_t code)
    {
        EngineOptions options;
        options.transports = transports;
        options.clock = clock;
        options.settingsPath = dir / "mastp.ini";
        engine = std::make_unique<TFormSerialCommunication>(std::move(options));
        engine->InterfaceCode = code;
        engine->setKeepAlive(&HostCapture::keepAlive);
        if (code == kInterfaceGprs) {
            engine->SelectInterface("GPRS");
            transports->gprsHandler()(12, "CORAX-T");
        }
        return *engine;
    }

    bool exchange(std::vector<std::uint8_t> body = {kCommand, 0x01}, std::uint16_t timeoutMs = 1000)
    {
        return engine->sendAndWait(body, timeoutMs, true);
    }

    std::vector<sim::Bytes> requestsSeen() const
    {
        std::vector<sim::Bytes> out;
        for (const auto& message : core.received()) {
            if (!isPing(message.bytes)) {
                out.push_back(message.bytes);
            }
        }
        return out;
    }
    int pingsSeen() const
    {
        int count = 0;
        for (const auto& message : core.received()) {
            count += isPing(message.bytes) ? 1 : 0;
        }
        return count;
    }
    std::vector<std::string> events() const { return engine->events().lines(); }
};

}  // namespace corax::devhub::testing
