// The firmware page's and the run's link over devhub's engine: the exchange,
// the transports' USB queries, the host's message path and the engine's clock.
#pragma once

#include "reprogramming/firmware_link.hpp"

namespace corax::devhub {
class TFormSerialCommunication;
}

namespace corax::devhub::reprogramming {

class EngineFirmwareLink final : public FirmwareLink {
public:
    explicit EngineFirmwareLink(TFormSerialCommunication& engine) : engine_(engine) {}

    LinkKind kind() const override;
    std::int32_t usbPipes() override;
    std::uint8_t usbHardwareType() override;
    std::uint8_t requestHardwareType() override;
    std::optional<std::string> readFirmwareVersion() override;
    bool exchangeBusy() const override;
    void abandonExchange() override;
    void prepareLogger() override;
    bool exchange(std::span<const std::uint8_t> body, bool appendSum, std::uint16_t timeoutMs,
                  bool normalRequest) override;
    std::span<const std::uint8_t> reply() const override;
    void dropLiveSpool() override;
    void setLoggerClock() override;
    void setReprogramming(bool active) override;
    void reportToHost(std::string_view text) override;
    void processMessages() override;
    Clock& clock() override;

private:
    TFormSerialCommunication& engine_;
};

// The two exports' requests.
bool sendHxuReprogramm(TFormSerialCommunication& engine);
bool sendFirmwareToDallas(TFormSerialCommunication& engine);

}  // namespace corax::devhub::reprogramming
