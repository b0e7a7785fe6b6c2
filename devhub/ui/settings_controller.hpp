// The settings window's logic over the engine: the interface list's rules,
// discovery, the modem list, OK and Cancel, the page changes, the hardware
// report, the event list and the card tree. No toolkit: the window library
// draws view() and forwards clicks; tests drive it directly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/serial_communication.hpp"
#include "reprogramming/engine_link.hpp"
#include "reprogramming/usb_loader.hpp"
#include "services/card_reader.hpp"
#include "ui/message_box.hpp"
#include "ui/settings_panel.hpp"

namespace corax::devhub::ui {

// The window's caption on page 0 and on page 1.
inline constexpr const char* kInterfaceCaption = " Logger Communication";
inline constexpr const char* kReflashCaption = " Reflash";
// The words name F5 because the settings window's report memo requests a new report when F5 is
// released on it.
inline constexpr const char* kReportCleared = "Press F5 to request info again.";
inline constexpr const char* kNoUsbLogger = "No logger on USB: plug the logger in with its USB cable.";
// Names the list and the button by the captions the Interface page gives them ("Corax SN:" and
// "Find Coraxes"), so the texts have to change together.
inline constexpr const char* kChooseLogger =
    "Please choose a logger in the \"Corax SN:\" list; \"Find Coraxes\" lists the loggers at the relay server.";
// Modem ports asked by "Refresh", and the size of each answer's buffer.
inline constexpr int kFirstModemPort = 1;
inline constexpr int kLastModemPort = 30;
inline constexpr std::size_t kModemTextSize = 300;
// Discovery keeps this many characters of each logger name.
inline constexpr std::size_t kLoggerNameLength = 11;

// Implements the window library's SettingsPanel over the engine and also the engine's WindowState;
// it keeps only a reference to the engine, so the engine has to outlive it.
class SettingsController final : public SettingsPanel, public TFormSerialCommunication::WindowState {
public:
    // The engine is borrowed, not owned.
    explicit SettingsController(TFormSerialCommunication& engine);
    ~SettingsController() override;

    // The window passes null here from its destructor, so box_ can be null once the window is
    // gone.
    void setMessageBox(corax::ui::MessageBox* box) override { box_ = box; }
    void setPumpHook(std::function<void()> hook) override;
    WindowLayout show() override;
    const InterfaceView& view() const override { return view_; }
    void pageChanged(Page from, Page to) override;

    void interfaceChanged(const std::string& name) override;
    void interfaceListClosed(const std::string& name) override;
    void fieldsEdited(const InterfaceFields& fields) override;
    void useProxyClicked(bool ticked) override;
    void proxyCaptionClicked() override;
    // Takes the typed or picked name as it is; the window's editable logger list calls this on
    // every change of its text.
    void loggerChosen(const std::string& name) override { view_.logger = name; }
    void findLoggers() override;
    void refreshModems() override;
    void modemChosen(int index) override;
    bool ok() override;
    // Leaves the edited fields and the view as they are; only firstAfterOk_ is cleared.
    void cancel() override { firstAfterOk_ = false; }
    void startLiveData() override;
    void stopLiveData() override;

    void hardwareReport() override;
    void clearReport() override;
    std::string reportText() const override;
    bool takeReportFocus() override;
    void onReportChanged(std::function<void()> listener) override;

    // A fresh copy of the engine's lines on each call; the window polls this every 300 ms while
    // its Events page is current.
    std::vector<std::string> events() const override { return engine_.events().lines(); }
    void clearEvents() override { engine_.events().clear(); }
    bool logEnabled() const override { return engine_.LogEnabled; }
    void setLogEnabled(bool enabled) override { engine_.LogEnabled = enabled; }

    std::vector<StatusLine> status() override;

    CardListing listCard() override;
    std::vector<CardItem> listFolder(std::uint32_t cluster) override;
    bool deleteEntry(const std::string& caption, std::uint32_t parentCluster, std::uint32_t cluster) override;

    reprogramming::FirmwareLink& firmwareLink() override { return firmwareLink_; }
    // The settings file's folder stands for the program folder; reprogrammingLog() below builds
    // its path on it.
    std::filesystem::path programFolder() const override { return engine_.settingsPath().parent_path(); }
    std::filesystem::path reprogrammingLog() const override { return programFolder() / "reprogramming.log"; }
    std::filesystem::path templatesFolder() const override;
    reprogramming::UsbLoader* usbLoader() override { return &usbLoader_; }
    void setQuestionHandler(QuestionHandler handler) override;

private:
    corax::ui::MessageButton ask(const std::string& text, corax::ui::MessageIcon icon, std::uint32_t buttons,
                                 corax::ui::MessageButton defaultButton);
    void tell(const std::string& text, corax::ui::MessageIcon icon = corax::ui::MessageIcon::Warning);
    void showUsbSpeed();
    bool serverPortUsable() const;
    void addLogger(const std::string& name);
    CommSettings settingsToSave() const;
    bool dial();

    TFormSerialCommunication& engine_;
    corax::ui::MessageBox* box_ = nullptr;
    InterfaceView view_;
    std::string shownName_;
    std::string savedName_;
    std::string savedLogger_;
    bool firstAfterOk_ = false;
    std::vector<int> modemPorts_;
    std::optional<card::CardVolume> volume_;
    // Built from engine_ in the member list, which works only because engine_ is declared above;
    // declared before engine_, it would be handed an unbound reference.
    reprogramming::EngineFirmwareLink firmwareLink_{engine_};
    reprogramming::BridgeUsbLoader usbLoader_;
};

}  // namespace corax::devhub::ui
