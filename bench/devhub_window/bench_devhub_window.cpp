// How long OpenSettings takes to show devhub's window, the first time (the
// window library, the application and the window are made) and a later time,
// in a host without a Qt application of its own, as a C host calls it.
// Baseline, measured in the same run: a bare dialog with as many tabs, made
// and shown the same way. Offscreen; "mastp.ini" beside this program.
#include <QApplication>
#include <QDialog>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "devhub.h"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point shownAt;

// Notes when a dialog shows and closes it at once.
class CloseOnShow final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<QDialog*>(watched)) {
                shownAt = Clock::now();
                QTimer::singleShot(0, dialog, &QDialog::reject);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

void install() { QCoreApplication::instance()->installEventFilter(new CloseOnShow(QCoreApplication::instance())); }
Q_COREAPP_STARTUP_FUNCTION(install)

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double openSettings()
{
    const auto start = Clock::now();
    if (OpenSettings(0) == 0) {
        std::fprintf(stderr, "OpenSettings failed\n");
        std::exit(1);
    }
    return ms(shownAt - start);
}

double bareDialog()
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    const auto start = Clock::now();
    QApplication application(argc, argv);
    QDialog dialog;
    auto* tabs = new QTabWidget(&dialog);
    for (int i = 0; i < 7; ++i) {
        tabs->addTab(new QWidget, QStringLiteral("page"));
    }
    (new QVBoxLayout(&dialog))->addWidget(tabs);
    dialog.exec();
    return ms(shownAt - start);
}

std::string selfFolder()
{
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string text(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    return text.substr(0, text.rfind('/'));
}

}  // namespace

int main()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string settings = selfFolder() + "/mastp.ini";
    std::ofstream(settings) << "[Settings]\nCommunication=USB\n";
    OpenDevice();
    const double first = openSettings();
    const double later = openSettings();
    HXUCloseDevice();
    const double bareFirst = bareDialog();
    const double bareLater = bareDialog();
    std::printf("OpenSettings first show: %.1f ms (bare 7-tab dialog: %.1f ms, ratio %.2f)\n", first, bareFirst,
                first / bareFirst);
    std::printf("OpenSettings later show: %.1f ms (bare 7-tab dialog: %.1f ms, ratio %.2f)\n", later, bareLater,
                later / bareLater);
    std::remove(settings.c_str());
    return 0;
}
