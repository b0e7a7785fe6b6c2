// drvsetup: gives the logged-in user access to Corax loggers on USB.
//
//   drvsetup                      detects the system and installs the rule
//   drvsetup --screenshots DIR    saves a picture of the window and exits,
//                                 installing nothing (scripts/screenshots)
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "form_main.hpp"
#include "qtui/error_report.hpp"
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

// Who is told to join plugdev, and whether they are in it already.
std::string userName()
{
    if (const passwd* entry = ::getpwuid(::getuid()))
        return entry->pw_name;
    return {};
}

bool inPlugdev()
{
    const group* plugdev = ::getgrnam("plugdev");
    if (!plugdev)
        return false;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    if (count <= 0 || ::getgroups(count, groups.data()) != count)
        return false;
    return std::find(groups.begin(), groups.end(), plugdev->gr_gid) != groups.end();
}

// Installs nothing: for pictures of the window.
class NoInstaller final : public corax::drvsetup::Installer {
public:
    void start(Done) override {}
    void cancel() override {}
};

// The window while it checks the system, as DIR/drvsetup-main.png. Nothing
// is installed, and nothing is asked of a person.
int saveScreenshot(const QString& dir)
{
    corax::ui::ScriptedMessageBox messages;
    NoInstaller installer;
    corax::drvsetup::FormMain::Setup setup;
    setup.probe = [] { return corax::drvsetup::probeSystem(); };
    setup.installer = &installer;
    setup.messages = &messages;
    corax::drvsetup::FormMain form(setup);
    form.show();
    QApplication::processEvents();
    return form.grab().save(QDir(dir).filePath(QStringLiteral("drvsetup-main.png"))) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Whatever a handler throws ends in the error report, not in a core dump.
    corax::qtui::GuardedApplication app(argc, argv);
    if (argc == 3 && std::string_view(argv[1]) == "--screenshots")
        return saveScreenshot(QString::fromLocal8Bit(argv[2]));
    corax::qtui::QtMessageBox messages;
    corax::drvsetup::FormMain::Setup setup;
    corax::drvsetup::PkexecInstaller installer(corax::drvsetup::PkexecInstaller::kPkexec,
                                               QString::fromStdString(helperPath()));
    setup.probe = [] { return corax::drvsetup::probeSystem(); };
    setup.installer = &installer;
    setup.userName = userName();
    setup.inPlugdev = inPlugdev();
    setup.messages = &messages;
    corax::drvsetup::FormMain form(setup);
    QObject::connect(&form, &corax::drvsetup::FormMain::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    form.show();
    app.exec();
    return form.installed() ? 0 : 1;
}
