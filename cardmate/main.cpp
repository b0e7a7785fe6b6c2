// cardmate: prepares SD cards for Corax loggers and starts the logger actions.
//
//   cardmate                      removable drives through UDisks2
//   cardmate --card-image FILE    a FAT32 image file as the one drive
//   ... --screenshots DIR         saves pictures of the windows and exits
//   cardmate --info-screenshots DIR   pictures of the logger information
//                                 window for the logger of mastp.ini
//   cardmate list|format|apply|show ...   the card work without a window
//                                 (cli/card_commands.hpp); also --help
//
// Start-up order: the main window, then the theme, then the message loop;
// when the window is first shown it opens the device and registers three
// host procedures that do nothing (devhub's reports are not shown here).
#include <QApplication>
#include <QCommandLineParser>
#include <QToolBar>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/paths.hpp"
#include "cli/card_commands.hpp"
#include "devhub.h"
#include "drives/image_provider.hpp"
#include "drives/udisks2_provider.hpp"
#include "logger/devhub_link.hpp"
#include "logger/form_hxu_time.hpp"
#include "logger/logger_operations.hpp"
#include "logger/qt_logger_actions.hpp"
#include "loggerinfo/man_info_link.hpp"
#include "qtui/error_report.hpp"
#include "settings/security_settings.hpp"
#include "theme/theme.hpp"
#include "ui/form_man_info.hpp"
#include "ui/form_sd.hpp"
#include "ui/icons.hpp"
#include "ui/man_info_screenshots.hpp"
#include "ui/screenshots.hpp"
#include "ui/wifi_man_info.hpp"
#include "ui/wifi_screenshots.hpp"
#include "wifi/devhub_wifi_link.hpp"
#include "wifi/nm_networks.hpp"

namespace {

void ignoreMessage(const char*, std::uint8_t, std::uint8_t) {}
void ignoreEdit(const char*, std::int32_t) {}
void ignoreKeepAlive(std::uint8_t*, std::int32_t) {}

void openDevice()
{
    OpenDevice();
    SetVantorMessageBoxProcedure(&ignoreMessage);
    SetVantorEditMessageBoxProcedure(&ignoreEdit);
    SetVantorKeepAlive(&ignoreKeepAlive);
}

// The logger information window's files, its devhub links and its WiFi
// page; the links outlive the windows made from it.
struct LoggerInfoSetup {
    corax::cardmate::loggerinfo::DevhubManInfoLink link;
    corax::cardmate::wifi::DevhubWifiLink wifiLink;
    corax::cardmate::wifi::NmNetworks pc;

    corax::cardmate::TFormManInfo::Options options(std::function<int()> firmwareVersion)
    {
        namespace cm = corax::cardmate;
        const cm::ProgramPaths paths = cm::programPaths();
        // Installed, GPRS.ini's folder is made on first use.
        corax::paths::settingsFile(paths, cm::loggerinfo::kGprsIniName);
        cm::TFormManInfo::Options options;
        options.model.firmwareVersion = std::move(firmwareVersion);
        options.model.linkPort = [dir = paths.parentDir] { return cm::SecuritySettings(dir).linkPort(); };
        options.model.programDir = paths.programDir;
        options.wifiPage = cm::wifiPageFactory(wifiLink, pc);
        return options;
    }
};

// The "Settings" button's window, modal over the main window.
void openLoggerInfo(QWidget* owner, corax::ui::MessageBox& messages, corax::cardmate::QtLoggerActions& actions)
{
    LoggerInfoSetup setup;
    corax::cardmate::TFormManInfo form(
        setup.link, messages, setup.options([&actions] { return actions.readLoggerFirmwareVersion(); }), owner);
    form.exec();
}

// --info-screenshots: the window over the logger devhub is set up for, its
// notices kept from the screen so that nothing waits for a person.
int saveLoggerInfoPictures(const QString& dir)
{
    namespace cm = corax::cardmate;
    openDevice();
    corax::ui::ScriptedMessageBox messages;
    cm::DevhubLoggerLink loggerLink;
    cm::LoggerOperations operations(loggerLink, messages);
    LoggerInfoSetup setup;
    cm::TFormManInfo form(setup.link, messages,
                          setup.options([&operations] { return operations.readLoggerFirmwareVersion(); }));
    const bool saved = cm::saveLoggerInfoScreenshots(form, dir);
    HXUCloseDevice();
    return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Commands and --help run before any window exists: no display needed.
    if (corax::cardmate::isCommandLine(argc, argv))
        return corax::cardmate::runCommandLine(argc, argv);
    // Whatever a handler throws ends in the error report, not in a core dump.
    corax::qtui::GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cardmate"));
    QApplication::setDesktopFileName(QStringLiteral("cardmate"));
    QApplication::setWindowIcon(corax::cardmate::programIcon());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prepares SD cards for Corax loggers."));
    parser.addHelpOption();
    const QCommandLineOption image(QStringLiteral("card-image"),
                                   QStringLiteral("Use the FAT32 image FILE as the one card drive."),
                                   QStringLiteral("FILE"));
    parser.addOption(image);
    const QCommandLineOption screenshots(QStringLiteral("screenshots"),
                                         QStringLiteral("Save pictures of the windows to DIR and exit."),
                                         QStringLiteral("DIR"));
    parser.addOption(screenshots);
    const QCommandLineOption infoScreenshots(
        QStringLiteral("info-screenshots"),
        QStringLiteral("Save pictures of the logger information window for the configured logger to DIR and exit."),
        QStringLiteral("DIR"));
    parser.addOption(infoScreenshots);
    parser.process(app);
    if (parser.isSet(infoScreenshots)) {
        return saveLoggerInfoPictures(parser.value(infoScreenshots));
    }

    std::unique_ptr<corax::cardmate::DriveProvider> drives;
    if (parser.isSet(image)) {
        drives = std::make_unique<corax::cardmate::ImageDriveProvider>(parser.value(image).toStdString());
    } else {
        drives = std::make_unique<corax::cardmate::Udisks2DriveProvider>();
    }

    corax::cardmate::TFormSD::Options options;
    if (!parser.isSet(screenshots))
        options.firstShow = &openDevice;
    corax::cardmate::TFormSD window(*drives, std::move(options));
    corax::cardmate::theme::applyToolbarStyle(window.findChild<QToolBar*>(QStringLiteral("AdvToolBar1")));
    corax::cardmate::QtLoggerActions::Options loggerOptions;
    loggerOptions.showFormattingPanel = [&window](bool visible) { window.setFormattingPanelVisible(visible); };
    loggerOptions.showFormattingProgress = [&window](std::uint32_t done, std::uint32_t total) {
        window.setFormattingProgress(done, total);
    };
    loggerOptions.formattingPanel = window.findChild<QWidget*>(QStringLiteral("pnlFormatLogger"));
    corax::cardmate::QtLoggerActions* actions = nullptr;
    loggerOptions.openLoggerInfo = [&window, &actions](QWidget* owner) {
        openLoggerInfo(owner, window.messageBox(), *actions);
    };
    auto loggerActions = std::make_unique<corax::cardmate::QtLoggerActions>(
        &window, window.messageBox(), std::make_unique<corax::cardmate::DevhubLoggerLink>(), std::move(loggerOptions));
    actions = loggerActions.get();
    window.setLoggerActions(std::move(loggerActions));
    window.show();
    if (parser.isSet(screenshots)) {
        const bool main = corax::cardmate::saveScreenshots(window, parser.value(screenshots));
        const bool clock = corax::cardmate::saveClockWindowScreenshot(&window, parser.value(screenshots));
        const bool wifi = corax::cardmate::saveWifiScreenshots(&window, parser.value(screenshots));
        return main && clock && wifi ? 0 : 1;
    }
    return QApplication::exec();
}
