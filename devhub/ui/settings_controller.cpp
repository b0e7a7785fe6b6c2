/*
 * Drives the settings window. It chooses the communication interface and logger, edits the relay,
 * proxy and GSM fields, finds loggers and modems, dials, and serves the Status, Diagnostics and
 * card pages. The window's state lives in view_, which each handler rewrites and the window reads
 * back; show() fills it from the settings file and from the engine. ok() writes the fields back
 * into the engine, selects the interface and records savedName_, savedLogger_ and firstAfterOk_,
 * which the next show() reads. listCard() opens the card into volume_, which listFolder() needs.
 */
#include "ui/settings_controller.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <tuple>

#include "fat32/walk.hpp"
#include "paths/program_paths.hpp"
#include "services/card.hpp"
#include "services/card_reader.hpp"
#include "services/control.hpp"
#include "services/firmware_version.hpp"
#include "services/records.hpp"

namespace corax::devhub::ui {

namespace {

using corax::ui::MessageButton;
using corax::ui::MessageIcon;

constexpr const char* kUsb = "USB";
constexpr const char* kLiveSpool = "LiveSpool";
constexpr const char* kGprs = "GPRS";
constexpr const char* kBluetooth = "Bluetooth";

// Trims only spaces and tabs at both ends; an all-blank text gives an empty string.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

InterfaceFields fieldsOf(const CommSettings& file)
{
    // The order follows the members of InterfaceFields.
    return {file.serverIp, file.serverPort, file.proxyIp,  file.proxyPort,
            file.useProxy, file.gsmNumber,  file.gprsUser, file.gprsPass};
}

std::vector<CardItem> itemsOf(const std::vector<fat32::DirEntry>& entries)
{
    std::vector<CardItem> items;
    for (const auto& entry : entries) {
        // Entries marked as a volume label are skipped unless they are folders.
        if ((entry.attributes & fat32::attr::kVolumeLabel) != 0 && !entry.isFolder()) {
            continue;
        }
        CardItem item;
        item.caption = entry.name();
        item.folder = entry.isFolder();
        item.cluster = entry.firstCluster;
        // Folders get no size or creation text.
        if (!item.folder) {
            item.size = fat32::sizeText(entry.size);
            item.created = fat32::dateTimeText(entry.date, entry.time);
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace

SettingsController::SettingsController(TFormSerialCommunication& engine) : engine_(engine)
{
    // Both names start from the engine's current interface. interfaceChanged compares against
    // shownName_ to decide whether to clear the logger list.
    shownName_ = engine_.currentInterfaceName();
    savedName_ = shownName_;
}

SettingsController::~SettingsController()
{
    // Removes the callbacks this controller may have installed in the engine, since the memo and
    // the pump outlive it.
    engine_.hardwareSettingsMemo().setOnChange(nullptr);
    engine_.setPumpHook(nullptr);
}

void SettingsController::setPumpHook(std::function<void()> hook) { engine_.setPumpHook(std::move(hook)); }

MessageButton SettingsController::ask(const std::string& text, MessageIcon icon, std::uint32_t buttons,
                                      MessageButton defaultButton)
{
    // Without a message box, every question gets its default button, so tell() shows nothing.
    if (box_ == nullptr) {
        return defaultButton;
    }
    corax::ui::Message message;
    // Page 1 is the reflash layout, as in show().
    message.caption = engine_.settingsPage() == 1 ? kReflashCaption : kInterfaceCaption;
    message.text = text;
    message.icon = icon;
    message.buttons = buttons;
    message.defaultButton = defaultButton;
    return box_->show(message);
}

void SettingsController::tell(const std::string& text, MessageIcon icon)
{
    ask(text, icon, static_cast<std::uint32_t>(MessageButton::Ok), MessageButton::Ok);
}

WindowLayout SettingsController::show()
{
    const CommSettings file = loadCommSettings(engine_.settingsPath());
    auto& fields = view_.fields;
    fields = fieldsOf(file);
    view_.okEnabled = true;
    view_.cancelEnabled = true;
    // The hardware type is asked only for its log entries; its result is not kept.
    if (engine_.transports().getPipes() == 2) {
        services::coraxType(engine_);
    }
    view_.proxyExpanded = fields.useProxy;

    // A saved interface that is neither USB nor LiveSpool is added to the list, so it can be shown
    // as selected.
    const std::string saved = savedName_.empty() ? std::string(kUsb) : savedName_;
    view_.interfaces = {kUsb, kLiveSpool};
    if (std::find(view_.interfaces.begin(), view_.interfaces.end(), saved) == view_.interfaces.end()) {
        // GPRS and Bluetooth come only from the settings file.
        view_.interfaces.push_back(saved);
    }
    view_.interfaceName = saved;
    // Right after a successful ok(), the logger chosen there is shown, not the engine's.
    const std::string logger = firstAfterOk_ ? savedLogger_ : engine_.loggerName();
    if (!logger.empty()) {
        addLogger(logger);
        view_.logger = logger;
    }
    // This runs after the logger is added. With the saved and shown names both "LiveSpool", the
    // list keeps that logger; with an empty saved name, "USB" differs from an empty shown name and
    // the list is cleared.
    interfaceChanged(saved);

    WindowLayout layout;
    const bool reflash = engine_.settingsPage() == 1;
    layout.caption = reflash ? kReflashCaption : kInterfaceCaption;
    // The reflash layout opens on Firmware and offers Diagnostics. Otherwise only Interface,
    // Events and Status show.
    layout.tabVisible[static_cast<int>(Page::Interface)] = !reflash;
    layout.tabVisible[static_cast<int>(Page::Firmware)] = reflash;
    layout.tabVisible[static_cast<int>(Page::Diagnostics)] = reflash;
    layout.tabVisible[static_cast<int>(Page::Events)] = true;
    layout.tabVisible[static_cast<int>(Page::Status)] = true;
    layout.openPage = reflash ? Page::Firmware : Page::Interface;
    return layout;
}

void SettingsController::pageChanged(Page /*from*/, Page to)
{
    // Every page change switches debug mode off.
    engine_.DebugMode = false;
    switch (to) {
    // Opening Diagnostics asks the logger for its report each time.
    case Page::Diagnostics: hardwareReport(); break;
    case Page::Interface:
        if (view_.interfaceName == kUsb) {
            showUsbSpeed();
        }
        break;
    default: break;
    }
}

void SettingsController::showUsbSpeed()
{
    // Without a logger on the cable there is no speed to tell.
    if (engine_.transports().getPipes() != 2) {
        view_.speedText = kNoUsbLogger;
    } else {
        view_.speedText =
            engine_.usbSpeed() == 1 ? "USB1.0 Full Speed communication" : "USB2.0 High Speed communication";
    }
    view_.speedVisible = true;
}

bool SettingsController::serverPortUsable() const
{
    const std::string text = trimmed(view_.fields.serverPort);
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole trimmed text must parse: " 80 " passes, while "80a", "0" and "70000" fail.
    return error == std::errc() && end == text.data() + text.size() && value > 0 && value <= 65535;
}

void SettingsController::interfaceChanged(const std::string& name)
{
    view_.modemsVisible = false;
    view_.speedVisible = false;
    // The loggers are cleared only when the interface really changes, so re-selecting the same one
    // keeps them.
    if (name != shownName_) {
        view_.loggers.clear();
        view_.logger.clear();
    }
    shownName_ = name;
    view_.interfaceName = name;
    view_.dialUpVisible = name == kGprs;
    view_.modemsVisible = name == kGprs;
    if (name == kLiveSpool) {
        // For LiveSpool, both Find and OK follow the port check.
        view_.findEnabled = view_.okEnabled = serverPortUsable();
        view_.loggerVisible = true;
        view_.findVisible = true;
    } else if (name == kBluetooth) {
        view_.findEnabled = view_.okEnabled = true;
        view_.speedText = "Bluetooth communication 750000 Kb";
        view_.speedVisible = true;
        view_.loggerVisible = true;
        view_.findVisible = true;
    } else if (name == kUsb) {
        showUsbSpeed();
        view_.findEnabled = false;
        view_.findVisible = false;
        view_.loggerVisible = false;
        view_.okEnabled = true;
    } else {
        view_.speedText.clear();
        view_.findVisible = false;
        view_.loggerVisible = false;
        view_.okEnabled = true;
    }
}

void SettingsController::interfaceListClosed(const std::string& name)
{
    // The engine takes the closed list's choice at once, before ok().
    engine_.setCurrentInterfaceName(name);
    // A LiveSpool server port that cannot be used keeps OK disabled here too.
    view_.okEnabled = name != kLiveSpool || serverPortUsable();
    view_.loggerVisible = false;
    // "Corax" is treated the same as USB here.
    if (name == kUsb || name == "Corax") {
        view_.findVisible = false;
        showUsbSpeed();
    } else if (name == kBluetooth) {
        view_.speedText = "Bluetooth communication 750000 Kb";
        view_.speedVisible = true;
        view_.loggerVisible = true;
        view_.findVisible = true;
    } else if (name == kLiveSpool) {
        view_.findVisible = true;
        view_.loggerVisible = true;
    } else {
        view_.speedText.clear();
    }
}

void SettingsController::fieldsEdited(const InterfaceFields& fields)
{
    // Compared before the fields are overwritten, so an edit to the GSM number alone can be
    // noticed.
    const bool gsmChanged = fields.gsmNumber != view_.fields.gsmNumber;
    view_.fields = fields;
    // Each edit re-checks the LiveSpool port, so OK turns off as soon as the port becomes
    // unusable.
    if (view_.interfaceName == kLiveSpool) {
        view_.findEnabled = view_.okEnabled = serverPortUsable();
    }
    // On GPRS, the line shows the new number or asks for one when it is empty.
    if (gsmChanged && view_.interfaceName == kGprs) {
        view_.speedText =
            fields.gsmNumber.empty() ? "Please,enter valid GSM number!" : "Corax GSM number is:" + fields.gsmNumber;
        view_.speedVisible = true;
    }
}

void SettingsController::useProxyClicked(bool ticked)
{
    view_.fields.useProxy = ticked;
    view_.proxyExpanded = ticked;
}

void SettingsController::proxyCaptionClicked()
{
    // Only a message appears; the proxy box is not changed.
    if (!view_.fields.useProxy) {
        tell("To use proxy,please uncheck direct connection.", MessageIcon::Information);
    }
}

void SettingsController::addLogger(const std::string& name)
{
    // Names are kept unique, so repeated discovery answers or a name added in show() appear once.
    if (std::find(view_.loggers.begin(), view_.loggers.end(), name) == view_.loggers.end()) {
        view_.loggers.push_back(name);
    }
}

void SettingsController::findLoggers()
{
    if (view_.interfaceName != kLiveSpool) {
        ask("This process could take a few minutes !", MessageIcon::Question, MessageButton::Yes | MessageButton::No,
            MessageButton::Yes);
        return;
    }
    auto& transports = engine_.transports();
    // Any earlier relay connection is closed before the search.
    transports.tcpDisconnect();
    const auto& fields = view_.fields;
    std::string proxyIp = "0";
    std::string proxyPort = "0";
    // With a proxy, only the proxy fields are checked; without one, the server IP is required and
    // "0" is passed for both proxy values.
    if (fields.useProxy) {
        if (trimmed(fields.proxyIp).empty() || trimmed(fields.proxyPort).empty()) {
            tell("Please, enter Proxy IP address and port.");
            return;
        }
        proxyIp = trimmed(fields.proxyIp);
        proxyPort = trimmed(fields.proxyPort);
    } else if (trimmed(fields.serverIp).empty()) {
        tell("Please, enter Server IP address.");
        return;
    }
    std::int32_t port = 0;
    const std::string portText = trimmed(fields.serverPort);
    // The parse result is not checked: leading digits are taken, and text starting with none
    // leaves the port 0.
    std::from_chars(portText.data(), portText.data() + portText.size(), port);
    const std::int32_t found =
        transports.tcpDiscovery(port, trimmed(fields.serverIp), proxyIp, proxyPort, [this](std::string_view name) {
            addLogger(std::string(name.substr(0, kLoggerNameLength)));
            view_.openLoggerList = true;
        });
    // A count of zero or less gets the message.
    if (found <= 0) {
        // The relay says nothing more: unreachable and empty look the same.
        tell("No logger was found at the relay server " + trimmed(fields.serverIp) + ":" + portText +
                 ".\nPlease check the server address and port" + (fields.useProxy ? " and the proxy" : "") +
                 ", the network, and that the logger is switched on and online.",
             MessageIcon::Information);
    }
}

void SettingsController::refreshModems()
{
    view_.modems.clear();
    modemPorts_.clear();
    view_.modemIndex = -1;
    auto& transports = engine_.transports();
    // modemPorts_ runs parallel to view_.modems: the same index gives a modem's description and
    // its port.
    for (int port = kFirstModemPort; port <= kLastModemPort; ++port) {
        std::string description;
        if (!transports.gprsLookForModem(port, kModemTextSize, description)) {
            continue;
        }
        // A description seen before keeps the first port that reported it.
        if (std::find(view_.modems.begin(), view_.modems.end(), description) == view_.modems.end()) {
            view_.modems.push_back(description);
            modemPorts_.push_back(port);
        }
    }
    // The first modem found is chosen; with none, the dial port is cleared.
    modemChosen(view_.modems.empty() ? -1 : 0);
}

void SettingsController::modemChosen(int index)
{
    // A negative or too-large index leaves no modem chosen and no dial port.
    if (index < 0 || static_cast<std::size_t>(index) >= modemPorts_.size()) {
        view_.modemIndex = -1;
        engine_.dialPort.reset();
        return;
    }
    view_.modemIndex = index;
    engine_.dialPort = modemPorts_[static_cast<std::size_t>(index)];
}

CommSettings SettingsController::settingsToSave() const
{
    // Starts from the engine's settings, so fields this window does not edit are kept.
    CommSettings out = engine_.settings();
    out.communication = view_.interfaceName;
    out.serialNumber = view_.logger;
    const auto& fields = view_.fields;
    // The eight interface fields are copied from the view into the settings in one assignment.
    std::tie(out.serverIp, out.serverPort, out.proxyIp, out.proxyPort, out.useProxy, out.gsmNumber, out.gprsUser,
             out.gprsPass) = std::tie(fields.serverIp, fields.serverPort, fields.proxyIp, fields.proxyPort,
                                      fields.useProxy, fields.gsmNumber, fields.gprsUser, fields.gprsPass);
    return out;
}

bool SettingsController::dial()
{
    // The dial progress is reset even when no modem is chosen.
    engine_.resetDialProgress();
    if (!engine_.dialPort) {
        tell("Dialup modem is not selected.Please use ordinary phone to call the Corax.");
        return false;
    }
    const std::string& number = view_.fields.gsmNumber;
    view_.speedText = "Dialling " + number;
    view_.speedVisible = true;
    // Pending messages get a turn first, so the dialling text can be drawn before the dial call.
    engine_.processMessages();
    engine_.transports().gprsDialUp(number, *engine_.dialPort);
    return true;
}

bool SettingsController::ok()
{
    // The fields are saved before any check, so they are stored even when ok() returns false
    // below.
    engine_.setSettingsFields(settingsToSave());
    engine_.saveAllSettings();
    const std::string name = view_.interfaceName;
    if (name.empty()) {
        tell("Communication Interface is not selected ?!?");
        return false;
    }
    engine_.setCurrentInterfaceName(name);
    if (name == kLiveSpool) {
        // The interface code is set before the logger check, so it stays changed when no logger is
        // chosen.
        engine_.InterfaceCode = kInterfaceLiveSpool;
        if (view_.logger.empty()) {
            tell(kChooseLogger, MessageIcon::Information);
            return false;
        }
        engine_.SelectInterface(kLiveSpool);
    } else if (name == kGprs) {
        engine_.InterfaceCode = kInterfaceGprs;
        view_.loggerVisible = false;
        if (engine_.SelectInterface(kGprs)) {
            dial();
        }
        // The window stays open while the call goes on.
        savedName_ = name;
        // GPRS always returns false, whether or not dialling started.
        return false;
    } else if (name == kUsb) {
        engine_.InterfaceCode = kInterfaceUsb;
        engine_.SelectInterface(kUsb);
    } else {
        // Any name other than LiveSpool, GPRS or USB is handled as Bluetooth. Without a logger it
        // returns false with no message.
        engine_.InterfaceCode = kInterfaceBluetooth;
        if (view_.logger.empty()) {
            return false;
        }
        engine_.SelectInterface(kBluetooth);
    }
    // These three are set only on the paths that return true.
    savedName_ = name;
    savedLogger_ = view_.logger;
    firstAfterOk_ = true;
    return true;
}

void SettingsController::startLiveData() { services::sleepEnable(engine_); }

void SettingsController::stopLiveData() { engine_.stopLiveData(); }

void SettingsController::hardwareReport() { services::hardwareReport(engine_); }

void SettingsController::clearReport()
{
    auto& memo = engine_.hardwareSettingsMemo();
    memo.setText(kReportCleared);
    memo.requestFocus();
}

std::string SettingsController::reportText() const { return engine_.hardwareSettingsMemo().text(); }

bool SettingsController::takeReportFocus() { return engine_.hardwareSettingsMemo().takeFocusRequest(); }

void SettingsController::onReportChanged(std::function<void()> listener)
{
    // An empty listener removes the memo's callback. Otherwise the memo's new text is dropped and
    // the listener is just called.
    if (!listener) {
        engine_.hardwareSettingsMemo().setOnChange(nullptr);
        return;
    }
    engine_.hardwareSettingsMemo().setOnChange([listener = std::move(listener)](const std::string&) { listener(); });
}

std::vector<StatusLine> SettingsController::status()
{
    // Text up to the first zero byte, blanks at the end dropped.
    const auto text = [](std::span<const std::uint8_t> bytes) {
        std::string out(bytes.begin(), std::find(bytes.begin(), bytes.end(), std::uint8_t{0}));
        return trimmed(out);
    };
    std::vector<StatusLine> lines;
    // An empty interface name is shown as USB, as in show().
    const std::string name = engine_.currentInterfaceName().empty() ? kUsb : engine_.currentInterfaceName();
    lines.push_back({"Interface", name});
    if (name == kLiveSpool) {
        lines.push_back({"Logger", engine_.loggerName().empty() ? "none chosen" : engine_.loggerName()});
    } else if (name == kUsb) {
        lines.push_back({"Logger", engine_.transports().getPipes() == 2 ? "on the USB cable" : "none on USB"});
    }
    // One byte more than the 23 the read copies, so a zero byte always ends the text.
    std::array<std::uint8_t, services::kFirmwareTextLength + 1> firmware{};
    // A failed firmware read stops the list there: the records are not asked for.
    if (!services::readFirmwareVersionInto(engine_, firmware)) {
        lines.push_back({"Answers", "no: the logger does not answer on this link"});
        return lines;
    }
    lines.push_back({"Answers", "yes"});
    lines.push_back({"Firmware", text(firmware)});
    std::array<std::uint8_t, 17> manufacturing{};
    if (services::readInfoRecord(engine_, services::InfoRecord::Manufacturing, manufacturing)) {
        // The serial number is read from byte 7 of the manufacturing record onward.
        lines.push_back({"Serial number", text(std::span(manufacturing).subspan(7))});
    }
    std::array<std::uint8_t, 25> user{};
    // Each record adds its line only when its read succeeds.
    if (services::readInfoRecord(engine_, services::InfoRecord::User, user)) {
        lines.push_back({"User name", text(user)});
    }
    return lines;
}

CardListing SettingsController::listCard()
{
    CardListing out;
    // The card is kept in volume_ for later listFolder() calls; with no card, present stays false
    // and the list is empty.
    volume_ = card::openCard(engine_);
    if (!volume_) {
        return out;
    }
    out.present = true;
    out.rootCluster = volume_->geometry.rootCluster;
    card::EngineCardReader reader(engine_);
    const auto listing = fat32::listFolder(reader, volume_->geometry, out.rootCluster);
    // A card without a volume label gets an empty root caption.
    out.rootCaption = listing.result.volumeLabel.value_or(std::string());
    out.items = itemsOf(listing.entries);
    return out;
}

std::vector<CardItem> SettingsController::listFolder(std::uint32_t cluster)
{
    // Before a successful listCard() there is no card to read, so the list is empty.
    if (!volume_) {
        return {};
    }
    card::EngineCardReader reader(engine_);
    return itemsOf(fat32::listFolder(reader, volume_->geometry, cluster).entries);
}

bool SettingsController::deleteEntry(const std::string& caption, std::uint32_t parentCluster, std::uint32_t cluster)
{
    // No is the default, so closing the question, or having no message box, deletes nothing.
    if (ask("Are you sure you want to delete " + caption + "?", MessageIcon::Question,
            MessageButton::Yes | MessageButton::No, MessageButton::No) != MessageButton::Yes) {
        return false;
    }
    const auto status = card::deleteFile(engine_, parentCluster, cluster);
    // Success needs both an answer and a status of 0.
    return status && *status == 0;
}

std::filesystem::path SettingsController::templatesFolder() const
{
    // Portable, the pictures lie beside the program as its settings do.
    const auto paths = corax::paths::programPaths();
    // An installed program takes its templates from the data folder; otherwise they are read from
    // beside the program.
    return paths.installed ? paths.dataDir / "Templates" : programFolder() / "Templates";
}

void SettingsController::setQuestionHandler(QuestionHandler handler)
{
    reprogramming::setQuestionHandler(std::move(handler));
}

}  // namespace corax::devhub::ui
