// devhub-window-shots: renders each page of devhub's settings window to PNG
// files, through the C API as any host would (OpenDevice, ChangeInterface,
// OpenSettings on page 0 and on page 1). Run it offscreen
// (QT_QPA_PLATFORM=offscreen) with "mastp.ini" beside it naming a logger;
// scripts/screenshots does all that.
//
//   devhub-window-shots --out DIR [--suffix TEXT]
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devhub.h"

namespace {

QString outDir;
QString suffix;
// The tabs shot for the opening in progress (object names) and its name.
std::vector<QString> wanted;
QString opening;
int shots = 0;

void shoot(QWidget* window)
{
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    if (tabs == nullptr) {
        return;
    }
    for (int i = 0; i < tabs->count(); ++i) {
        const QString name = tabs->widget(i)->objectName();
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) {
            continue;
        }
        // The SD Card tab is hidden in the window; shown here for the picture.
        tabs->setTabVisible(i, true);
        tabs->setCurrentIndex(i);
        for (int n = 0; n < 5; ++n) {
            QCoreApplication::processEvents();
        }
        const QString file = QDir(outDir).filePath("devhub-" + opening + "-" + name + suffix + ".png");
        if (window->grab().save(file)) {
            std::printf("%s\n", file.toLocal8Bit().constData());
            ++shots;
        }
    }
    QMetaObject::invokeMethod(window, "reject", Qt::QueuedConnection);
}

class ShootOnShow final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && widget != nullptr &&
            widget->objectName() == QLatin1String("FormSerialCommunication")) {
            QTimer::singleShot(100, widget, [widget] { shoot(widget); });
        }
        return QObject::eventFilter(watched, event);
    }
};

// The window library creates the application; hook in when it does.
void install() { QCoreApplication::instance()->installEventFilter(new ShootOnShow(QCoreApplication::instance())); }
Q_COREAPP_STARTUP_FUNCTION(install)

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--out") == 0) {
            outDir = QString::fromLocal8Bit(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--suffix") == 0) {
            suffix = QString::fromLocal8Bit(argv[i + 1]);
        }
    }
    if (outDir.isEmpty()) {
        std::fprintf(stderr, "usage: %s --out DIR [--suffix TEXT]\n", argv[0]);
        return 2;
    }
    QDir().mkpath(outDir);
    OpenDevice();
    ChangeInterface();
    wanted = {"TabSheetCommSettings", "TabSheetEvent", "CoraxDash", "TabSheetSD"};
    opening = "interface";
    const bool first = OpenSettings(0) != 0;
    wanted = {"Reprog", "TabSheetEventLog"};
    opening = "reflash";
    const bool second = OpenSettings(1) != 0;
    HXUCloseDevice();
    if (!first || !second || shots == 0) {
        std::fprintf(stderr, "devhub-window-shots: the window could not be shown\n");
        return 1;
    }
    return 0;
}
