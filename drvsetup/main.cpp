// drvsetup: gives the logged-in user access to Corax loggers on USB.
//
//   drvsetup                      detects the system and installs the rule
//   drvsetup --screenshots DIR    saves a picture of the window and exits,
//                                 installing nothing (scripts/screenshots)
#include <QApplication>
#include <QDir>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "form_main.hpp"
#include "qtui/qt_message_box.hpp"

namespace {

std::filesystem::path programFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

// Beside the program in the build tree or a portable folder; else where the
// packages put it (the path the polkit action names).
std::string helperPath()
{
    std::error_code ec;
    const auto beside = programFolder() / "corax-rules-helper";
    if (std::filesystem::exists(beside, ec))
        return beside.string();
    return CORAX_RULES_HELPER;
}

// The window while it detects, as DIR/drvsetup-main.png. Its installer only
// refuses, and nothing is asked of a person.
int saveScreenshot(const QString& dir)
{
    corax::ui::ScriptedMessageBox messages;
    corax::drvsetup::FormMain::Setup setup;
    setup.probe = [] { return corax::drvsetup::probeSystem(); };
    setup.ids = corax::drvsetup::ruleIds(programFolder());
    setup.install = [](const std::string&) {
        return corax::drvsetup::InstallResult{corax::drvsetup::InstallStatus::Refused, "screenshots only"};
    };
    setup.messages = &messages;
    corax::drvsetup::FormMain form(setup);
    form.show();
    QApplication::processEvents();
    return form.grab().save(QDir(dir).filePath(QStringLiteral("drvsetup-main.png"))) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && std::string_view(argv[1]) == "--screenshots")
        return saveScreenshot(QString::fromLocal8Bit(argv[2]));
    corax::qtui::QtMessageBox messages;
    corax::drvsetup::FormMain::Setup setup;
    setup.probe = [] { return corax::drvsetup::probeSystem(); };
    setup.ids = corax::drvsetup::ruleIds(programFolder());
    const std::string helper = helperPath();
    setup.install = [helper](const std::string& text) { return corax::drvsetup::installWithPkexec(helper, text); };
    setup.messages = &messages;
    corax::drvsetup::FormMain form(setup);
    QObject::connect(&form, &corax::drvsetup::FormMain::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    form.show();
    app.exec();
    return form.installed() ? 0 : 1;
}
