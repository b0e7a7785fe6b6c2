/*
 * Keeps one engine for the whole process in a function-local static. The first openDevice builds
 * it from the test overrides when they are set, or else from the linked transports, a SteadyClock
 * and the default settings path. Later calls reuse it until closeDevice. closeDevice tries to save
 * the settings and then destroys the engine, so the next openDevice builds a new one. Each
 * override is read only when an engine is built, so it must be set before openDevice.
 */
#include "engine/device.hpp"

namespace corax::devhub {

namespace {

struct DeviceState {
    std::unique_ptr<TFormSerialCommunication> engine;
    std::shared_ptr<Transports> transports;
    std::shared_ptr<Clock> clock;
    std::optional<std::filesystem::path> settingsPath;
};

DeviceState& device()
{
    // A function-local static, so the state is built on first use.
    static DeviceState state;
    return state;
}

}  // namespace

TFormSerialCommunication* currentEngine() { return device().engine.get(); }

bool openDevice()
{
    auto& state = device();
    // An existing engine is reused: a later call only reads the settings again and binds, and any
    // new override is ignored until closeDevice.
    if (!state.engine) {
        EngineOptions options;
        options.transports = state.transports ? state.transports : importedTransports();
        options.clock = state.clock ? state.clock : std::make_shared<SteadyClock>();
        options.settingsPath = state.settingsPath.value_or(defaultSettingsPath());
        state.engine = std::make_unique<TFormSerialCommunication>(std::move(options));
    }
    return state.engine->openDevice();
}

// Returns true even when saving fails or no engine exists; the save exception is swallowed so that
// the reset still happens.
bool closeDevice()
{
    auto& state = device();
    if (state.engine) {
        try {
            state.engine->saveSettings();
        } catch (...) {
            // The engine goes whether or not the file could be written.
        }
        state.engine.reset();
    }
    return true;
}

bool changeInterface()
{
    auto* engine = currentEngine();
    // Without an open engine this returns false and nothing happens.
    return engine != nullptr && engine->changeInterface();
}

void setTransportsForTesting(std::shared_ptr<Transports> transports) { device().transports = std::move(transports); }

void setClockForTesting(std::shared_ptr<Clock> clock) { device().clock = std::move(clock); }

void setSettingsPathForTesting(std::optional<std::filesystem::path> path) { device().settingsPath = std::move(path); }

}  // namespace corax::devhub
