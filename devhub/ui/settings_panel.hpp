// What the communication settings window shows and does, without a toolkit.
//
// libdevhub implements this over its engine (settings_controller.hpp); the
// window library, loaded only when a host opens the window, draws it and
// forwards the person's clicks. The window library links neither devhub nor
// its engine: it reaches devhub only through these virtual functions, so
// every member here is pure virtual or inline. Every call is made on the
// window's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corax::ui {
class MessageBox;
}

namespace corax::devhub::reprogramming {
class FirmwareLink;
class UsbLoader;
}

namespace corax::devhub::ui {

// The page numbers of the window, in tab order.
enum class Page : int { Interface = 0, Firmware, Diagnostics, Events, Status, Card, Gprs };
inline constexpr int kPageCount = 7;

// The fields of the Interface page as the person edits them.
struct InterfaceFields {
    std::string serverIp;
    std::string serverPort;
    std::string proxyIp;
    std::string proxyPort;
    bool useProxy = false;
    std::string gsmNumber;
    std::string gprsUser;
    std::string gprsPass;
};

// The state of the Interface page's controls.
struct InterfaceView {
    std::vector<std::string> interfaces;  // cbComms entries
    std::string interfaceName;            // cbComms text
    std::vector<std::string> loggers;     // ComportComboBox entries
    std::string logger;                   // ComportComboBox text
    bool loggerVisible = false;           // "Corax SN:" and the list
    bool openLoggerList = false;          // discovery asks the list to drop down (taken once)
    bool findVisible = false;             // "Find Coraxes"
    bool findEnabled = false;
    bool okEnabled = true;
    bool cancelEnabled = true;
    bool dialUpVisible = false;  // "DialUp settings"
    bool modemsVisible = false;  // ComboBoxModems
    std::string speedText;       // lblSpeed
    bool speedVisible = false;
    bool proxyExpanded = false;  // the "   Proxy" panel
    std::vector<std::string> modems;
    int modemIndex = -1;
    InterfaceFields fields;
};

// The window's tabs for the page it was opened with.
struct WindowLayout {
    std::string caption;
    bool tabVisible[kPageCount] = {};
    Page openPage = Page::Interface;
};

// One line of the Status page.
struct StatusLine {
    std::string caption;
    std::string value;
};

struct CardItem {
    std::string caption;
    std::string size;     // "N bytes" for files, empty for folders
    std::string created;  // "DD.MM.YYYY HH:MM" for files
    bool folder = false;
    std::uint32_t cluster = 0;  // first cluster (high word x 65536 + low word)
};

struct CardListing {
    bool present = false;     // false: " No MMC card"
    std::string rootCaption;  // the volume label, or empty
    std::uint32_t rootCluster = 0;
    std::vector<CardItem> items;
};

class SettingsPanel {
public:
    virtual ~SettingsPanel() = default;

    // ---- The window around the pages ----
    // Questions and notices go here (the window's own Qt message box).
    virtual void setMessageBox(corax::ui::MessageBox* box) = 0;
    // Run while an exchange waits, so the window keeps drawing (empty: none).
    virtual void setPumpHook(std::function<void()> hook) = 0;
    // Loads the fields and applies the saved interface (showing the window).
    virtual WindowLayout show() = 0;
    virtual const InterfaceView& view() const = 0;
    // Leaving `from` and selecting `to` (the page-change rules).
    virtual void pageChanged(Page from, Page to) = 0;

    // ---- Interface page ----
    virtual void interfaceChanged(const std::string& name) = 0;
    virtual void interfaceListClosed(const std::string& name) = 0;
    virtual void fieldsEdited(const InterfaceFields& fields) = 0;
    virtual void useProxyClicked(bool ticked) = 0;
    virtual void proxyCaptionClicked() = 0;
    virtual void loggerChosen(const std::string& name) = 0;
    virtual void findLoggers() = 0;
    virtual void refreshModems() = 0;
    virtual void modemChosen(int index) = 0;
    // True when the window closes (hides); false keeps it open.
    virtual bool ok() = 0;
    virtual void cancel() = 0;
    virtual void startLiveData() = 0;
    virtual void stopLiveData() = 0;

    // ---- Diagnostics page (ListBoxHWSettings) ----
    virtual void hardwareReport() = 0;
    virtual void clearReport() = 0;
    virtual std::string reportText() const = 0;
    // The memo asks for the keyboard focus (taken once).
    virtual bool takeReportFocus() = 0;
    // Called, on any thread, when the report's text changes (empty: stop).
    virtual void onReportChanged(std::function<void()> listener) = 0;

    // ---- Events page (ListBoxMsg, cbLog) ----
    virtual std::vector<std::string> events() const = 0;
    virtual void clearEvents() = 0;
    virtual bool logEnabled() const = 0;
    virtual void setLogEnabled(bool enabled) = 0;

    // ---- Status page (CoraxDash) ----
    // The link and the connected logger as they are now: interface, logger,
    // whether it answers, its firmware, serial number and user name (asks
    // the logger).
    virtual std::vector<StatusLine> status() = 0;

    // ---- SD Card page ----
    virtual CardListing listCard() = 0;
    virtual std::vector<CardItem> listFolder(std::uint32_t cluster) = 0;
    // Asks first; true when the logger deleted the entry.
    virtual bool deleteEntry(const std::string& caption, std::uint32_t parentCluster, std::uint32_t cluster) = 0;

    // ---- Firmware page ----
    // The window draws the firmware page and runs the reprogramming over
    // this link (the page's and the run's logic need nothing else).
    virtual reprogramming::FirmwareLink& firmwareLink() = 0;
    // The host program's folder (Firmware/ and Templates/ below it).
    virtual std::filesystem::path programFolder() const = 0;
    // "reprogramming.log" there.
    virtual std::filesystem::path reprogrammingLog() const = 0;
    // The model pictures: Templates beside the program, or the installed
    // share folder's.
    virtual std::filesystem::path templatesFolder() const = 0;
    // usbbridge's reprogramming job for a run on a USB link (null: none; the
    // run then cannot reprogram over USB).
    virtual reprogramming::UsbLoader* usbLoader() = 0;
    // Who answers the USB job's compatibility question (true: OK). The
    // handler is called on usbbridge's job thread, which waits for the
    // answer, so it must hand the question to the window's thread. Empty:
    // none, the job hears Cancel. This one is the exception to "every call
    // on the window's thread" above only in where the handler runs.
    using QuestionHandler = std::function<bool(std::string_view text, std::string_view caption)>;
    virtual void setQuestionHandler(QuestionHandler handler) = 0;
};

}  // namespace corax::devhub::ui
