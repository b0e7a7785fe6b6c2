// The simulated logger's settings and control: vehicle identifiers, GPRS and
// WiFi settings, logging, card formatting and erase status, accelerometer,
// ADC, usage counters, OVS information, free buses, hardware type and
// report, configuration erase, sleep, configuration upload brackets.
//
// Replies ("length, echo, data, sum"; R[2] is the first data byte):
//   10                 sleep: R[2] = 0 (only the bare 03 10 10; longer
//                      requests get the echo)
//   38 01              usage: R[2], R[3] = the two counters
//   40 04 ch / 40 02 ch  ADC: R[2] = 0, R[3] = ch, R[4..5] the channel's
//                      value (most significant first), then zeros to R[14]
//   41 01              calibrate: R[2] = calibration result (0 = done)
//   41 02              reset calibration: R[2] = 0
//   49 05              hardware report (USB): 0, 49, 05, 00, then the text
//   50 / 80            erase the active configuration (80: "reconfigure"):
//                      R[2] = 0
//   68 01              free buses: R[2] = count, R[3..] the bus numbers
//   70 (03 70 70)      format progress: R[2..5] total, R[6..9] done, most
//                      significant first; every request advances "done"
//   7C                 card erase status: R[2] = the status (0 = erased)
//   84 01              end of a configuration upload: R[2] = 0
//   90 a b c           start of a configuration upload: R[2] = 0
//   94 98 / 94 00      hardware type: 94 98 as the USB controller answers
//                      (type - 112, secondary kind, settings state); 94 00
//                      R[2] = the type
//   9C                 clear the active vehicle: R[2] = 0
//   9C code            system information: R[2] = 0, R[3] = 0 frames,
//                      R[4..10] the system record, R[11] type, R[12] code
//   A4 code            vehicle identifier query: R[2] = 0 and R[3] = the
//                      number of stored frames holding 49 02 01 + the
//                      vehicle's identifier; R[2] = 0x31, R[3] = 0 when the
//                      vehicle told none
//   A8 a chars         set the identifier of slot a: R[2] = 0
//   AC mode [value]    logging: mode 0 stops, 1 starts, others are kept with
//                      their value; R[2] = 0, R[3] = logging, R[4] = mode
//   B0 60 n name       folder exists: R[2] = 1 when known, else 0
//   B0 70              format the card: R[2] = 0 started, 10 no card
//   B0 80              clear the configuration: R[2] = 0
//   B0 85              R[2] = 1 while logging
//   B0 86 a a          GPRS location: R[2] = 0
//   B0 87 mode b1..b4  card options: mode 1 stores, R[2..5] the options
//   B0 96 + 120 bytes  GPRS settings: R[2] = 1 stored, 0 refused
//   B0 99              OVS information: R[2..5] A, R[6..9] B, least
//                      significant first
//   BC 11/13/21/23     WiFi writes (network / extra; single / indexed):
//                      R[2] = 0
//   BC 22/24 idx       WiFi reads: R[2] = idx, R[3..98] the stored image
//   03 BC 12 / 03 BC 14  single-format reads (three-byte messages, no
//                      index): R[2..97] the image stored at index 0
//   C0 00 00           the logger's own vehicle identifier: R[2..9] the
//                      first 8 bytes of the identifier last set (zeros when
//                      cleared)
//   88 n               frame reads of the stored vehicle-identifier answer
//                      (when the state keeps its own frames)
//
// Everything is kept in memory (ServiceState). The card options, the GPRS
// location and the GPRS settings are also kept with the core's records
// (LoggerCore::setSetting, so in its state file when it has one) and taken
// from there when the handlers are registered.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ecu/ecu.hpp"
#include "logger_core.hpp"

namespace corax::sim {

struct ServiceData {
    // Hardware
    std::uint8_t hardwareType = 0x82;  // Corax ARM 3
    std::uint8_t secondaryKind = 0;
    std::uint8_t settingsState = 0;
    std::string hardwareReport = "Corax ARM 3\r\nCAN buses: 2\r\nK-Line: 1\r\nSD card: present\r\n";
    std::map<std::uint8_t, std::uint16_t> adc;  // channel -> value; missing: 0x0100 + channel
    std::uint8_t calibrationResult = 0;
    int calibrations = 0;
    int calibrationResets = 0;
    std::array<std::uint8_t, 2> usage{0x12, 0x34};
    std::uint32_t ovsA = 0x04030201;
    std::uint32_t ovsB = 0x08070605;
    std::vector<std::uint8_t> freeBuses{1, 2};

    // Vehicle
    std::map<std::uint8_t, Bytes> vehicleIds;      // A8 slot -> characters
    Bytes activeVehicleId;                         // the identifier last set; empty after a clear
    std::string vehicleVin = "WVWZZZ1JZXW000001";  // what a vehicle query finds; empty: none

    // Logging
    bool logging = false;
    std::uint8_t lastLoggingMode = 0;
    std::uint16_t lastLoggingValue = 0;
    int sleepRequests = 0;

    // Card
    bool cardPresent = true;
    std::uint8_t eraseStatus = 0;
    std::uint32_t formatTotal = 0;
    std::uint32_t formatDone = 0;
    std::uint32_t formatSteps = 4;  // format status requests until a format is done
    std::array<std::uint8_t, 4> cardOptions{1, 0, 0, 1};
    std::set<std::string> folders;

    // Configuration
    Bytes gprsSettings;  // the 120 bytes last accepted
    bool refuseGprsSettings = false;
    std::uint8_t gprsLocation = 0;
    std::map<std::uint8_t, Bytes> wifiNetworks;  // index -> network image
    std::map<std::uint8_t, Bytes> wifiExtras;    // index -> extra image
    int configurationErases = 0;                 // 50 and 80
    int configurationClears = 0;                 // B0 80
    bool uploadOpen = false;                     // between 90 and 84 01
    std::uint8_t uploadKind = 0;
    std::uint32_t uploadB = 0;
    std::uint32_t uploadC = 0;
};

class ServiceState {
public:
    struct Options {
        // Frame-read layout of the stored vehicle-identifier answer.
        LinkKind link = LinkKind::Network;
        // Where that answer is stored; null: a control unit of the state's
        // own, whose frame reads registerServiceHandlers also answers.
        Ecu* frames = nullptr;
    };
    ServiceState() : ServiceState(Options{}) {}
    explicit ServiceState(Options options);

    // Runs `action` on the data under the state's lock.
    template <typename Action>
    auto with(Action&& action)
    {
        std::lock_guard lock(mutex_);
        return action(data_);
    }
    ServiceData snapshot() const
    {
        std::lock_guard lock(mutex_);
        return data_;
    }

    LinkKind link() const { return options_.link; }
    Ecu& frames() { return options_.frames != nullptr ? *options_.frames : *ownFrames_; }
    bool ownsFrames() const { return options_.frames == nullptr; }

private:
    Options options_;
    std::unique_ptr<Ecu> ownFrames_;
    mutable std::mutex mutex_;
    ServiceData data_;
};

// Registers the handlers above with the core. Register after the USB
// controller (its hardware-type answer is replaced) and the K-Line (C0), and
// before the control unit (which keeps 84 01 and 90 10 for itself). `state`
// must outlive the core's use of them.
void registerServiceHandlers(LoggerCore& core, ServiceState& state);

}  // namespace corax::sim
