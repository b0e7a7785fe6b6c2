// The process-wide engine: created by OpenDevice, destroyed by
// HXUCloseDevice. All of it runs on the host's calling thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "engine/clock.hpp"
#include "engine/serial_communication.hpp"
#include "engine/transport.hpp"

namespace corax::devhub {

// The engine, or null before OpenDevice and after HXUCloseDevice.
TFormSerialCommunication* currentEngine();

bool openDevice();
bool closeDevice();
bool changeInterface();

// In-process tests: what the next engine is built with. Null / nullopt
// restores the default (the linked transports, real time, "mastp.ini" beside
// the executable).
void setTransportsForTesting(std::shared_ptr<Transports> transports);
void setClockForTesting(std::shared_ptr<Clock> clock);
void setSettingsPathForTesting(std::optional<std::filesystem::path> path);

}  // namespace corax::devhub
