// The logger information window without a window: what every control holds
// and shows (ManInfoView), the reads done when the window is shown, the
// commands of the queue, the GPRS presets and the page rules. The Qt window
// copies its controls into the view before a command and shows the view
// afterwards; tests drive the model directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "loggerinfo/gprs_ini.hpp"
#include "loggerinfo/man_info_link.hpp"
#include "loggerinfo/records.hpp"
#include "loggerinfo/wifi_page.hpp"
#include "ui/message_box.hpp"

namespace corax::cardmate::loggerinfo {

inline constexpr const char* kManInfoCaption = "Logger Information";
inline constexpr const char* kManInfoWritten = "Writing Manufacturing Info completed !";
inline constexpr const char* kManInfoNotWritten = "Writing Manufacturing Info failed !";
inline constexpr const char* kUserInfoWritten = "Writing User Info completed !";
inline constexpr const char* kUserInfoNotWritten = "Writing User Info failed !";
inline constexpr const char* kFillApn = "Please fill the APN field.";
inline constexpr const char* kInvalidServerIp = "Invalid Server IP Address.";
inline constexpr const char* kGprsNotUpdated = "Updating GPRS Settings failed !";
inline constexpr const char* kGprsUpdated = "Updating GPRS Settings completed !";
inline constexpr const char* kManInfoLocked =
    "These values are set at manufacture: they can be changed, and Update used, only in manufacturing mode.";

// The GPRS location list; the first entry is sent as 5, the second as 4.
const std::vector<std::string>& gprsLocations();

// Every value a control of the window holds, and what is visible or enabled
// where that changes.
struct ManInfoView {
    // "Manufacturing Info"
    ManInfoFields man;
    bool manufacturingMode = false;  // Serial number editable, its "Update" enabled
    bool gprsDeviceVisible = true;
    bool bluetoothDeviceVisible = true;
    bool wifiDeviceVisible = true;
    bool wifiGprsDeviceVisible = true;
    // Pages ("App Codes", "System Codes" and "Accelerometer settings" are
    // never shown; the other two always are).
    bool gprsPageVisible = true;
    bool wifiPageVisible = true;
    bool wifiPanelEnabled = false;
    // "User Info"
    std::string userName;
    bool remoteFormat = false;
    bool deleteOldest = false;
    std::vector<std::string> logTimes = logTimeEntries();
    int logTimeIndex = kDefaultLogTimeIndex;
    int fileSizeIndex = kDefaultFileSizeIndex;
    // "GPRS Settings"
    GprsIniValues gprs;
};

class ManInfoModel {
public:
    struct Options {
        // ReadLoggerFirmwareVersion: 0 when unknown.
        std::function<int()> firmwareVersion;
        // The link port of the security settings (1433 when not enabled).
        std::function<std::uint16_t()> linkPort;
        // Folder of Vantor.ini and GPRS.ini.
        std::filesystem::path programDir;
    };

    // The window's creation: reads the manufacturing mode from Vantor.ini.
    ManInfoModel(ManInfoLink& link, ui::MessageBox& messages, Options options);

    // The window being shown: firmware version, cleared fields, both reads,
    // the GPRS fields from "UserSettings".
    void show();
    // Always true: a failed read leaves the fields as they were.
    bool readManInfo();
    // True when the user record was read.
    bool readUserInfo();

    // Runs a command of the queue by its exact name; unknown names do nothing.
    // "Update Man Info" throws ConversionError for a date field that is no
    // number.
    void run(const std::string& command);

    // "Load from presets": the menu's items; choosing one fills the fields.
    std::vector<std::string> presetNames() const;
    void loadPreset(const std::string& section);

    // The "WiFi Settings" page plugs in here (may be null).
    void setWifiPage(WifiPage* page);
    // The page became the current one.
    void wifiPageShown();

    ManInfoView& view() { return view_; }
    const ManInfoView& view() const { return view_; }
    int firmwareVersion() const { return firmwareVersion_; }
    std::uint16_t linkPort() const;
    ManInfoLink& link() { return link_; }
    ui::MessageBox& messages() { return messages_; }
    GprsIni& gprsIni() { return gprsIni_; }

private:
    void updateManInfo();
    void updateUserInfo();
    void updateGprsInfo();
    void tell(const char* text, ui::MessageIcon icon);
    int readFirmwareVersion();

    ManInfoLink& link_;
    ui::MessageBox& messages_;
    Options options_;
    GprsIni gprsIni_;
    ManInfoView view_;
    int firmwareVersion_ = 0;
    WifiPage* wifiPage_ = nullptr;
};

}  // namespace corax::cardmate::loggerinfo
