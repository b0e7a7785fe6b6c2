// drvsetup: gives the logged-in user access to Corax loggers on USB.
#include <QApplication>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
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
