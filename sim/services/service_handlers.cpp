/*
 * Registers the simulated logger's command handlers with a LoggerCore. Each handler is a lambda
 * that reads or changes ServiceData through ServiceState::with and builds its answer with
 * makeReply. registerServiceHandlers first loads card options and GPRS data from the core's kept
 * settings, then registers four groups of handlers. Handlers that change those values also write
 * them back with core.setSetting, outside the with call. A message carries its command byte at
 * index 1 and a trailing sum, with the payload in between. The lambdas capture state and core by
 * reference, so both must outlive the core's use of them.
 */
#include "service_handlers.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "protocol/commands.hpp"

namespace corax::sim {

namespace {

namespace cmd = protocol::cmd;

// Names under which the core keeps the card options and GPRS settings.
const std::string kKeptCardOptions = "card_options";
const std::string kKeptGprsLocation = "gprs_location";
const std::string kKeptGprsSettings = "gprs_settings";

constexpr std::uint8_t kAccepted = 0x00;
constexpr std::uint8_t kNoCard = 10;
constexpr std::uint8_t kNoVehicleAnswer = 0x31;
constexpr std::size_t kWiFiImageLength = 96;
constexpr std::size_t kAdcReplyData = 13;  // R[2] ... R[14]
constexpr std::uint8_t kHardwareTypeCommand = 0x94;
constexpr std::uint8_t kHardwareTypeSub = 0x98;
constexpr std::uint8_t kHardwareReportSub = 0x05;

// The bytes between the command byte and the sum.
std::span<const std::uint8_t> payloadOf(std::span<const std::uint8_t> message)
{
    // A message of three bytes or fewer has no payload; a 6-byte message gives bytes 2 to 4.
    return message.size() > 3 ? message.subspan(2, message.size() - 3) : std::span<const std::uint8_t>{};
}

Bytes echo(std::span<const std::uint8_t> message)
{
    // The reply is the accepted byte followed by the request's own payload, sent under the
    // request's command byte. The handlers below use it when a longer message marks a second kind
    // of request sharing a command byte.
    Bytes data{kAccepted};
    const auto payload = payloadOf(message);
    data.insert(data.end(), payload.begin(), payload.end());
    return makeReply(message[1], data);
}

Bytes accepted(std::uint8_t command) { return makeReply(command, Bytes{kAccepted}); }

void pushBigEndian32(Bytes& out, std::uint32_t value)
{
    // Most significant byte first: 0x01020304 pushes 01 02 03 04; pushLittleEndian32 pushes 04 03
    // 02 01.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void pushLittleEndian32(Bytes& out, std::uint32_t value)
{
    for (int shift = 0; shift <= 24; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes)
{
    // Reads four bytes; each caller checks the payload length before slicing.
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

Bytes padded(const Bytes& bytes, std::size_t length)
{
    // Truncates or zero-fills to exactly `length` bytes; a 3-byte vehicle id padded to 8 gets five
    // trailing zeros.
    Bytes out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), length)));
    out.resize(length, 0);
    return out;
}

void registerLoggingAndCard(LoggerCore& core, ServiceState& state)
{
    core.registerHandler(cmd::kLogging, [&state](std::span<const std::uint8_t> message) {
        const auto payload = payloadOf(message);
        // payload[0] is the mode: 0 stops logging, 1 starts it, and any other mode is only
        // recorded. The value is a big-endian pair from payload[1..2] when three or more bytes are
        // present, and a single byte when two are. For example, {1, 0x01, 0x2C} turns logging on
        // with value 300. The reply carries the resulting logging flag and echoes the mode.
        const std::uint8_t mode = payload.empty() ? 0 : payload[0];
        return state.with([&](ServiceData& d) {
            std::uint16_t value = 0;
            if (payload.size() >= 3) {
                value = static_cast<std::uint16_t>(payload[1] << 8 | payload[2]);
            } else if (payload.size() == 2) {
                value = payload[1];
            }
            if (mode == 0) {
                d.logging = false;
            } else if (mode == 1) {
                d.logging = true;
            }
            d.lastLoggingMode = mode;
            d.lastLoggingValue = value;
            return makeReply(cmd::kLogging, Bytes{kAccepted, static_cast<std::uint8_t>(d.logging ? 1 : 0), mode});
        });
    });
    core.registerSubHandler(cmd::kCard, cmd::card::kIsLogging, [&state](auto) {
        return state.with(
            [](ServiceData& d) { return makeReply(cmd::kCard, Bytes{static_cast<std::uint8_t>(d.logging ? 1 : 0)}); });
    });
    core.registerHandler(cmd::kCardEraseStatus, [&state](auto) {
        return state.with([](ServiceData& d) { return makeReply(cmd::kCardEraseStatus, Bytes{d.eraseStatus}); });
    });
    core.registerSubHandler(cmd::kCard, cmd::card::kFormatSd, [&state](auto) {
        return state.with([](ServiceData& d) {
            // Without a card the request is refused with kNoCard; otherwise a run of formatSteps
            // status polls begins, at least one so a run always has an end.
            if (!d.cardPresent) {
                return makeReply(cmd::kCard, Bytes{kNoCard});
            }
            d.formatTotal = std::max<std::uint32_t>(d.formatSteps, 1);
            d.formatDone = 0;
            return makeReply(cmd::kCard, Bytes{kAccepted});
        });
    });
    core.registerHandler(cmd::kFormatStatus, [&state](std::span<const std::uint8_t> message) {
        // A longer message is a different request sharing this command byte. Each plain status
        // poll moves formatDone one step toward formatTotal, so progress only advances as the PC
        // asks. With formatSteps 3, polls answer 3/1, 3/2, 3/3 and then 3/3 again.
        if (message.size() > 3) {
            return echo(message);  // the firmware transfer of the same command byte
        }
        return state.with([](ServiceData& d) {
            if (d.formatDone < d.formatTotal) {
                ++d.formatDone;
            }
            Bytes data;
            pushBigEndian32(data, d.formatTotal);
            pushBigEndian32(data, d.formatDone);
            return makeReply(cmd::kFormatStatus, data);
        });
    });
    core.registerSubHandler(cmd::kCard, cmd::card::kFolderExist, [&state](std::span<const std::uint8_t> message) {
        const auto payload = payloadOf(message);
        // payload[1] gives the name length, capped to the bytes actually present: {sub, 4,
        // 'L','O','G','S'} looks up "LOGS". With fewer than two payload bytes the name is empty.
        const std::size_t n = payload.size() >= 2 ? std::min<std::size_t>(payload[1], payload.size() - 2) : 0;
        const std::string name(payload.begin() + (payload.size() >= 2 ? 2 : 0),
                               payload.begin() + (payload.size() >= 2 ? 2 + static_cast<std::ptrdiff_t>(n) : 0));
        return state.with([&](ServiceData& d) {
            return makeReply(cmd::kCard, Bytes{static_cast<std::uint8_t>(d.folders.count(name) > 0 ? 1 : 0)});
        });
    });
    core.registerSubHandler(cmd::kCard, cmd::card::kReformatEnable,
                            [&state, &core](std::span<const std::uint8_t> message) {
                                const auto payload = payloadOf(message);
                                // A payload of six or more bytes with payload[1] == 1 writes
                                // payload[2..5] into the card options; anything else only reads
                                // them. The reply carries the options in either case.
                                const bool write = payload.size() >= 6 && payload[1] == 1;
                                const Bytes options = state.with([&](ServiceData& d) {
                                    if (write) {
                                        std::copy_n(payload.begin() + 2, 4, d.cardOptions.begin());
                                    }
                                    return Bytes(d.cardOptions.begin(), d.cardOptions.end());
                                });
                                // Only a write is persisted, so the kept copy matches what a later
                                // restart restores.
                                if (write) {
                                    core.setSetting(kKeptCardOptions, options);
                                }
                                return makeReply(cmd::kCard, options);
                            });
    core.registerSubHandler(cmd::kCard, cmd::card::kOvsInfo, [&state](auto) {
        return state.with([](ServiceData& d) {
            Bytes data;
            // These two values go out little-endian, unlike the big-endian format status counters.
            pushLittleEndian32(data, d.ovsA);
            pushLittleEndian32(data, d.ovsB);
            return makeReply(cmd::kCard, data);
        });
    });
}

void registerConfiguration(LoggerCore& core, ServiceState& state)
{
    // Shared by both erase commands. It counts the erase and clears only the active vehicle id;
    // the stored per-slot ids remain, unlike the clear-configuration handler below.
    const auto erase = [&state](std::span<const std::uint8_t> message) {
        if (message.size() > 3) {
            return echo(message);  // diagnostic requests of the same command byte
        }
        return state.with([&](ServiceData& d) {
            ++d.configurationErases;
            d.activeVehicleId.clear();
            return accepted(message[1]);
        });
    };
    core.registerHandler(cmd::kEraseVehicle, erase);
    core.registerHandler(cmd::kEraseVehicleDirect, erase);
    core.registerSubHandler(cmd::kCard, cmd::card::kClearCoraxCfg, [&state, &core](auto) {
        state.with([](ServiceData& d) {
            ++d.configurationClears;
            d.vehicleIds.clear();
            d.activeVehicleId.clear();
            d.gprsSettings.clear();
            d.wifiNetworks.clear();
            d.wifiExtras.clear();
        });
        // The kept GPRS settings become empty so a restart restores the cleared state; kept card
        // options and GPRS location are not touched.
        core.setSetting(kKeptGprsSettings, Bytes{});
        return accepted(cmd::kCard);
    });
    core.registerSubHandler(cmd::kCard, cmd::card::kGprsLocation,
                            [&state, &core](std::span<const std::uint8_t> message) {
                                const auto payload = payloadOf(message);
                                // payload[1] is the location, 0 when absent; it is persisted as a
                                // one-byte setting, which is the size restoreKeptSettings
                                // requires.
                                const std::uint8_t location = payload.size() >= 2 ? payload[1] : 0;
                                state.with([&](ServiceData& d) { d.gprsLocation = location; });
                                core.setSetting(kKeptGprsLocation, Bytes{location});
                                return accepted(cmd::kCard);
                            });
    core.registerSubHandler(cmd::kCard, cmd::card::kGprsSettings,
                            [&state, &core](std::span<const std::uint8_t> message) {
                                const auto payload = payloadOf(message);
                                const auto stored = state.with([&](ServiceData& d) -> std::optional<Bytes> {
                                    // refuseGprsSettings makes the handler answer 0 and keep
                                    // nothing; otherwise the payload after its first byte is
                                    // stored and persisted, and the answer is 1.
                                    if (d.refuseGprsSettings) {
                                        return std::nullopt;
                                    }
                                    d.gprsSettings.assign(payload.begin() + 1, payload.end());
                                    return d.gprsSettings;
                                });
                                if (!stored) {
                                    return makeReply(cmd::kCard, Bytes{0});
                                }
                                core.setSetting(kKeptGprsSettings, *stored);
                                return makeReply(cmd::kCard, Bytes{1});
                            });
    // WiFi: the PC sends the caller's frame without its last byte, so the
    // image runs up to the message's last byte.
    for (std::uint8_t sub : {0x11, 0x13, 0x21, 0x23}) {
        core.registerSubHandler(cmd::kRecords, sub, [&state, sub](std::span<const std::uint8_t> message) {
            // Sub-commands 0x11 and 0x13 take the image from byte 3 under index 0; 0x21 and 0x23
            // read the index at byte 3 and the image from byte 4. A low nibble of 1 selects
            // networks and 3 selects extras, so 0x21 with index 5 stores into wifiNetworks[5].
            const bool indexed = sub >= 0x21;
            const std::size_t from = indexed ? 4 : 3;
            const std::uint8_t index = indexed && message.size() > 3 ? message[3] : 0;
            const Bytes image(message.begin() + static_cast<std::ptrdiff_t>(std::min(from, message.size())),
                              message.end());
            return state.with([&](ServiceData& d) {
                auto& store = (sub & 0x0F) == 0x01 ? d.wifiNetworks : d.wifiExtras;
                store[index] = image;
                return accepted(cmd::kRecords);
            });
        });
    }
    for (std::uint8_t sub : {0x22, 0x24}) {
        core.registerSubHandler(cmd::kRecords, sub, [&state, sub](std::span<const std::uint8_t> message) {
            // 0x22 reads networks and 0x24 reads extras. The reply is the index followed by a
            // 96-byte image, all zeros when nothing is stored under that index.
            const std::uint8_t index = message.size() > 3 ? message[3] : 0;
            return state.with([&](ServiceData& d) {
                const auto& store = sub == 0x22 ? d.wifiNetworks : d.wifiExtras;
                const auto found = store.find(index);
                Bytes data{index};
                const Bytes image = padded(found != store.end() ? found->second : Bytes{}, kWiFiImageLength);
                data.insert(data.end(), image.begin(), image.end());
                return makeReply(cmd::kRecords, data);
            });
        });
    }
    // Single-network reads carry no index: the one network is index 0, and
    // the image follows the echo directly.
    for (std::uint8_t sub : {0x12, 0x14}) {
        core.registerShortHandler(cmd::kRecords, sub, [&state, sub](std::span<const std::uint8_t>) {
            return state.with([&](ServiceData& d) {
                const auto& store = sub == 0x12 ? d.wifiNetworks : d.wifiExtras;
                // Index 0 is the slot the unindexed writes 0x11 and 0x13 fill.
                const auto found = store.find(0);
                return makeReply(cmd::kRecords,
                                 padded(found != store.end() ? found->second : Bytes{}, kWiFiImageLength));
            });
        });
    }
    core.registerHandler(cmd::kStartSequence, [&state](std::span<const std::uint8_t> message) {
        const auto payload = payloadOf(message);
        return state.with([&](ServiceData& d) {
            d.uploadOpen = true;
            // payload[0] is the kind, followed by two optional big-endian 32-bit fields: {2,
            // 0,0,1,0, 0,0,0,16} gives kind 2, uploadB 256 and uploadC 16. A missing field is 0.
            d.uploadKind = payload.empty() ? 0 : payload[0];
            d.uploadB = payload.size() >= 5 ? bigEndian32(payload.subspan(1, 4)) : 0;
            d.uploadC = payload.size() >= 9 ? bigEndian32(payload.subspan(5, 4)) : 0;
            return accepted(cmd::kStartSequence);
        });
    });
    core.registerSubHandler(cmd::kEndSequence, 0x01, [&state](auto) {
        return state.with([](ServiceData& d) {
            d.uploadOpen = false;
            return accepted(cmd::kEndSequence);
        });
    });
    core.registerHandler(cmd::kSleepEnable, [&state](std::span<const std::uint8_t> message) {
        if (message.size() > 3) {
            return echo(message);  // the diagnostic end of session
        }
        return state.with([](ServiceData& d) {
            ++d.sleepRequests;
            return accepted(cmd::kSleepEnable);
        });
    });
}

void registerVehicle(LoggerCore& core, ServiceState& state)
{
    core.registerHandler(cmd::kSetVehicleId, [&state](std::span<const std::uint8_t> message) {
        const auto payload = payloadOf(message);
        return state.with([&](ServiceData& d) {
            // payload[0] picks the slot and the rest is the id, which also becomes the active id;
            // an empty payload stores an empty id in slot 0.
            const std::uint8_t slot = payload.empty() ? 0 : payload[0];
            const Bytes characters(payload.begin() + (payload.empty() ? 0 : 1), payload.end());
            d.vehicleIds[slot] = characters;
            d.activeVehicleId = characters;
            return accepted(cmd::kSetVehicleId);
        });
    });
    core.registerSubHandler(cmd::kVehicleIdOrKLineInit, 0x00, [&state](auto) {
        return state.with(
            [](ServiceData& d) { return makeReply(cmd::kVehicleIdOrKLineInit, padded(d.activeVehicleId, 8)); });
    });
    core.registerHandler(cmd::kRequestVehicleId, [&state](std::span<const std::uint8_t> message) {
        const auto payload = payloadOf(message);
        const std::uint8_t code = payload.empty() ? 0 : payload[0];
        // The VIN is copied out of the with call, so storeAnswer runs outside it.
        const std::string vin = state.with([](ServiceData& d) { return d.vehicleVin; });
        // Without a VIN, the answer is kNoVehicleAnswer. Otherwise the answer bytes are handed to
        // frames().storeAnswer, and the reply reports as one byte how many frames the PC can then
        // fetch with the frame-read sub-commands.
        if (vin.empty()) {
            return makeReply(cmd::kRequestVehicleId, Bytes{kNoVehicleAnswer, 0});
        }
        Bytes answer{0x49, code, 0x01};
        answer.insert(answer.end(), vin.begin(), vin.end());
        const std::size_t frames = state.frames().storeAnswer(answer);
        return makeReply(cmd::kRequestVehicleId, Bytes{kAccepted, static_cast<std::uint8_t>(frames)});
    });
    core.registerHandler(cmd::kSysInfo, [&state, &core](std::span<const std::uint8_t> message) {
        const auto payload = payloadOf(message);
        // An empty payload only clears the active vehicle id. Otherwise the reply holds accepted,
        // 0, the core's system record, hardwareType and the first payload byte.
        if (payload.empty()) {
            return state.with([](ServiceData& d) {
                d.activeVehicleId.clear();
                return accepted(cmd::kSysInfo);
            });
        }
        const Bytes system = core.record(Record::System);
        return state.with([&](ServiceData& d) {
            Bytes data{kAccepted, 0};
            data.insert(data.end(), system.begin(), system.end());
            data.push_back(d.hardwareType);
            data.push_back(payload[0]);
            return makeReply(cmd::kSysInfo, data);
        });
    });
    // Frame reads for sub-commands 1 to 255 are registered only when this state owns its frames;
    // otherwise none are registered here.
    if (state.ownsFrames()) {
        for (int n = 1; n <= 0xFF; ++n) {
            core.registerSubHandler(cmd::kFrameRead, static_cast<std::uint8_t>(n), [&state, n](auto) {
                return state.frames().frameRead(state.link(), static_cast<std::uint8_t>(n));
            });
        }
    }
}

void registerHardware(LoggerCore& core, ServiceState& state)
{
    core.registerSubHandler(kHardwareTypeCommand, kHardwareTypeSub, [&state](auto) {
        return state.with([](ServiceData& d) {
            return makeReply(kHardwareTypeCommand,
                             Bytes{static_cast<std::uint8_t>(d.hardwareType - 112), d.secondaryKind, d.settingsState});
        });
    });
    core.registerSubHandler(kHardwareTypeCommand, 0x00, [&state](auto) {
        return state.with([](ServiceData& d) { return makeReply(kHardwareTypeCommand, Bytes{d.hardwareType}); });
    });
    core.registerSubHandler(cmd::kDebug, kHardwareReportSub, [&state](auto) {
        return state.with([](ServiceData& d) {
            // Longer than a framed reply may be: the PC reads it as one block
            // and takes the text after the four header bytes.
            Bytes block{0x00, cmd::kDebug, kHardwareReportSub, 0x00};
            block.reserve(block.size() + d.hardwareReport.size());  // GCC 12 -O3: no false array-bounds warning
            block.insert(block.end(), d.hardwareReport.begin(), d.hardwareReport.end());
            // The first byte carries the block length, capped at 0x7F. A 20-byte report gives 24;
            // a 200-byte report still gives 0x7F although the block is 204 bytes.
            block[0] = static_cast<std::uint8_t>(std::min<std::size_t>(block.size(), 0x7F));
            return block;
        });
    });
    const auto adc = [&state](std::span<const std::uint8_t> message) {
        const auto payload = payloadOf(message);
        // payload[1] is the channel. A channel with no set value answers 0x0100 + channel, so
        // channel 3 gives 0x0103; the data is zero-filled to kAdcReplyData bytes. Sub-commands
        // 0x04 and 0x02 share this handler.
        const std::uint8_t channel = payload.size() >= 2 ? payload[1] : 0;
        return state.with([&](ServiceData& d) {
            const auto found = d.adc.find(channel);
            const std::uint16_t value =
                found != d.adc.end() ? found->second : static_cast<std::uint16_t>(0x0100 + channel);
            Bytes data{kAccepted, channel, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
            data.resize(kAdcReplyData, 0);
            return makeReply(cmd::kPing, data);
        });
    };
    core.registerSubHandler(cmd::kPing, 0x04, adc);
    core.registerSubHandler(cmd::kPing, 0x02, adc);
    core.registerSubHandler(cmd::kAccel, 0x01, [&state](auto) {
        return state.with([](ServiceData& d) {
            // Each calibration is counted and answered with the preset calibrationResult; a reset
            // is only counted.
            ++d.calibrations;
            return makeReply(cmd::kAccel, Bytes{d.calibrationResult});
        });
    });
    core.registerSubHandler(cmd::kAccel, 0x02, [&state](auto) {
        return state.with([](ServiceData& d) {
            ++d.calibrationResets;
            return accepted(cmd::kAccel);
        });
    });
    core.registerSubHandler(cmd::kUsage, 0x01, [&state](auto) {
        return state.with([](ServiceData& d) { return makeReply(cmd::kUsage, Bytes(d.usage.begin(), d.usage.end())); });
    });
    core.registerSubHandler(cmd::kBusesAndDash, 0x01, [&state](auto) {
        return state.with([](ServiceData& d) {
            // A count byte leads the list of free buses.
            Bytes data{static_cast<std::uint8_t>(d.freeBuses.size())};
            data.insert(data.end(), d.freeBuses.begin(), d.freeBuses.end());
            return makeReply(cmd::kBusesAndDash, data);
        });
    });
}

}  // namespace

ServiceState::ServiceState(Options options)
    : options_(options), ownFrames_(options.frames == nullptr ? std::make_unique<Ecu>() : nullptr)
{
}

namespace {

// The card options and GPRS settings a logger keeps over a restart: taken
// from the core's kept settings (its state file) when it has them.
void restoreKeptSettings(LoggerCore& core, ServiceState& state)
{
    const auto options = core.setting(kKeptCardOptions);
    const auto location = core.setting(kKeptGprsLocation);
    const auto gprs = core.setting(kKeptGprsSettings);
    state.with([&](ServiceData& d) {
        // Card options are taken only when their size matches exactly, the location only when it
        // is exactly one byte, and GPRS settings whenever present, even empty. Missing settings
        // leave the defaults.
        if (options && options->size() == d.cardOptions.size()) {
            std::copy(options->begin(), options->end(), d.cardOptions.begin());
        }
        if (location && location->size() == 1) {
            d.gprsLocation = location->front();
        }
        if (gprs) {
            d.gprsSettings = *gprs;
        }
    });
}

}  // namespace

void registerServiceHandlers(LoggerCore& core, ServiceState& state)
{
    // Kept values are loaded before any handler is registered, so the first answers already
    // reflect them.
    restoreKeptSettings(core, state);
    registerLoggingAndCard(core, state);
    registerConfiguration(core, state);
    registerVehicle(core, state);
    registerHardware(core, state);
}

}  // namespace corax::sim
