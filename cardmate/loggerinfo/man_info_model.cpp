/*
 * Holds the logger information window's view state and fills it from ManInfoLink and GPRS.ini.
 * show() clears the fields, then reads the manufacturing info, the user info and "UserSettings".
 * run() maps the CommandQueue command names to the update methods. Each update writes to the
 * logger, reports through tell, and on success reads back. The WiFi page is optional; calls reach
 * it only once it is set.
 */
#include "loggerinfo/man_info_model.hpp"

#include <array>

#include "logger/logger_operations.hpp"
#include "loggerinfo/command_queue.hpp"
#include "settings/security_settings.hpp"

namespace corax::cardmate::loggerinfo {

namespace {

// The location list's first entry is sent as 5, any other choice as 4.
constexpr std::uint8_t kLocationEurope = 5;
constexpr std::uint8_t kLocationAmericas = 4;

// An index outside the location list becomes 0: with two entries, 2 or -1 gives 0.
int validLocation(int index) { return index >= 0 && index < static_cast<int>(gprsLocations().size()) ? index : 0; }

// An address as typed; older files keep the blanks of an address mask
// ("192.168.  1.  5"), which say nothing.
std::string withoutBlanks(std::string text)
{
    std::erase(text, ' ');
    return text;
}

}  // namespace

const std::vector<std::string>& gprsLocations()
{
    // The order matters: entry 0 is sent as 5, every other entry as 4.
    static const std::vector<std::string> entries{"Europe, Asia, Africa, Australia", "North America, South America"};
    return entries;
}

ManInfoModel::ManInfoModel(ManInfoLink& link, ui::MessageBox& messages, Options options)
    : link_(link), messages_(messages), options_(std::move(options)), gprsIni_(options_.programDir / kGprsIniName)
{
    view_.manufacturingMode = manufacturingMode(options_.programDir);
}

// Without a firmware hook the version is 0.
int ManInfoModel::readFirmwareVersion() { return options_.firmwareVersion ? options_.firmwareVersion() : 0; }

std::uint16_t ManInfoModel::linkPort() const { return options_.linkPort ? options_.linkPort() : kDefaultLinkPort; }

void ManInfoModel::tell(const char* text, ui::MessageIcon icon)
{
    messages_.show(ui::Message{kManInfoCaption, text, icon, static_cast<std::uint32_t>(ui::MessageButton::Ok),
                               ui::MessageButton::Ok});
}

void ManInfoModel::show()
{
    // Cleared first so that a failed read shows blanks rather than the previous logger's values.
    firmwareVersion_ = readFirmwareVersion();
    view_.userName.clear();
    view_.man.serial.clear();
    view_.man.day.clear();
    view_.man.month.clear();
    view_.man.hardwareVersion.clear();
    view_.man.year.clear();
    view_.man.lan = false;
    view_.man.alternative = AltInterface::BluetoothDevice;
    readManInfo();
    readUserInfo();
    view_.gprs = gprsIni_.load(kUserSettingsSection);
    view_.gprs.location = validLocation(view_.gprs.location);
    view_.gprs.serverIp = withoutBlanks(view_.gprs.serverIp);
}

bool ManInfoModel::readManInfo()
{
    std::array<std::uint8_t, kManInfoReadSize> record{};
    // On a failed read view_.man stays as it was; the visibility flags below are still taken from
    // it.
    if (link_.readManInfo(record)) {
        showManInfo(record, view_.man);
    }
    const ManInfoFields& man = view_.man;
    view_.gprsDeviceVisible = man.gprs;
    view_.bluetoothDeviceVisible = man.bluetooth;
    view_.wifiGprsDeviceVisible = man.wifi && man.gprs;
    view_.wifiDeviceVisible = man.wifi;
    view_.wifiPanelEnabled = man.wifi;
    view_.wifiPageVisible = man.wifi;
    view_.gprsPageVisible = man.wifi || man.gprs;
    if (wifiPage_ != nullptr) {
        wifiPage_->setPanelEnabled(view_.wifiPanelEnabled);
    }
    // Always true, whether or not the read succeeded.
    return true;
}

bool ManInfoModel::readUserInfo()
{
    firmwareVersion_ = readFirmwareVersion();
    const std::uint8_t type = link_.coraxType();

    std::array<std::uint8_t, kUserRecordSize> record{};
    const bool read = link_.readUserInfo(record);
    if (read) {
        // Appends, so callers clear userName first, as show() and updateUserInfo() do.
        view_.userName += userNameOf(record);
    }

    CardOptions options;
    link_.readWriteCardOptions(false, options);
    // Only the value 1 counts as on.
    view_.remoteFormat = options.remoteFormat == 1;
    view_.deleteOldest = options.deleteOldest == 1;
    if (!keepsMinuteEntries(type, firmwareVersion_) && view_.logTimes.size() > 7) {
        removeMinuteEntries(view_.logTimes);
        view_.logTimeIndex = 0;
    }
    view_.fileSizeIndex = fileSizeIndex(fileSizeEntries(), options.maxFileSize);
    view_.logTimeIndex = logTimeIndex(view_.logTimes, options.maxLogTime);
    return read;
}

void ManInfoModel::run(const std::string& command)
{
    if (command == kUpdateManInfo) {
        updateManInfo();
    } else if (command == kUpdateUserInfo) {
        updateUserInfo();
    } else if (command == kUpdateGprsInfo) {
        updateGprsInfo();
    } else if (command == kUpdateWifiInfo) {
        if (wifiPage_ != nullptr) {
            wifiPage_->runUpdate();
        }
    }
}

void ManInfoModel::updateManInfo()
{
    const auto record = manInfoWriteRecord(view_.man);
    if (!link_.writeManInfo(record)) {
        tell(kManInfoNotWritten, ui::MessageIcon::Error);
        return;
    }
    tell(kManInfoWritten, ui::MessageIcon::Information);
    view_.man.serial.clear();
    readManInfo();
}

void ManInfoModel::updateUserInfo()
{
    CardOptions options;
    options.remoteFormat = view_.remoteFormat ? 1 : 0;
    // With no valid selection, logTimeByte gets an empty text.
    const bool selected = view_.logTimeIndex >= 0 && view_.logTimeIndex < static_cast<int>(view_.logTimes.size());
    options.maxLogTime = logTimeByte(selected ? view_.logTimes[static_cast<std::size_t>(view_.logTimeIndex)] : "");
    options.maxFileSize = fileSizeByte(view_.fileSizeIndex);
    options.deleteOldest = view_.deleteOldest ? 1 : 0;
    // The card options are written before the user record, whatever that write's outcome.
    link_.readWriteCardOptions(true, options);

    if (!link_.writeUserInfo(userRecord(view_.userName))) {
        tell(kUserInfoNotWritten, ui::MessageIcon::Error);
        return;
    }
    tell(kUserInfoWritten, ui::MessageIcon::Information);
    // Cleared because readUserInfo appends the name it reads.
    view_.userName.clear();
    readUserInfo();
}

void ManInfoModel::updateGprsInfo()
{
    const GprsIniValues& values = view_.gprs;
    // Checked in order (APN, then server address, then lengths), and only the first problem is
    // reported.
    if (values.apn.empty()) {
        tell(kFillApn, ui::MessageIcon::Information);
        return;
    }
    if (!isValidIPv4Text(values.serverIp)) {
        tell(kInvalidServerIp, ui::MessageIcon::Information);
        return;
    }
    const GprsSettings settings{values.apn, values.user, values.password, values.serverIp};
    // A value longer than its slot would be cut or left out: a logger far
    // away would then fail to log in without anyone noticing.
    if (const auto field = gprsValueTooLong(settings)) {
        const std::string text = "The " + *field + " is too long for the logger's GPRS settings.";
        tell(text.c_str(), ui::MessageIcon::Information);
        return;
    }
    try {
        // Location 0 is sent as 5, any other as 4; any exception is swallowed.
        link_.sendGprsLocation(values.location == 0 ? kLocationEurope : kLocationAmericas);
    } catch (...) {
        // The location is best effort; the settings record still goes out.
    }
    const auto record = gprsRecord(settings, linkPort());
    if (!link_.sendGprsSettings(record)) {
        tell(kGprsNotUpdated, ui::MessageIcon::Error);
        return;
    }
    // Saved only after the logger has accepted the settings.
    gprsIni_.saveUserSettings(values);
    tell(kGprsUpdated, ui::MessageIcon::Information);
}

std::vector<std::string> ManInfoModel::presetNames() const { return gprsIni_.presetNames(); }

void ManInfoModel::loadPreset(const std::string& section)
{
    // Normalized as in show(): an out-of-range location becomes 0, and the blanks are removed from
    // the address.
    view_.gprs = gprsIni_.load(section);
    view_.gprs.location = validLocation(view_.gprs.location);
    view_.gprs.serverIp = withoutBlanks(view_.gprs.serverIp);
}

void ManInfoModel::setWifiPage(WifiPage* page)
{
    // The page gets the manufacturing mode as soon as it is attached.
    wifiPage_ = page;
    if (wifiPage_ != nullptr) {
        wifiPage_->setManufacturingMode(view_.manufacturingMode);
    }
}

void ManInfoModel::wifiPageShown()
{
    if (wifiPage_ != nullptr) {
        wifiPage_->pageShown();
    }
}

}  // namespace corax::cardmate::loggerinfo
