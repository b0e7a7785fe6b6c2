// Loaded by the C host test: once the settings window shows, it notes the
// time and presses OK, as a person would. Built with Qt; the host itself
// has no Qt in it and loads this only after checking that it has none yet.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace {

std::atomic<std::int64_t> shownAt{0};
std::atomic<int> presses{0};

class PressOk final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && widget != nullptr &&
            widget->objectName() == QLatin1String("FormSerialCommunication")) {
            shownAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
            QTimer::singleShot(0, widget, [widget] {
                if (auto* ok = widget->findChild<QPushButton*>(QStringLiteral("bttnOK"))) {
                    ++presses;
                    ok->click();
                }
            });
        }
        return QObject::eventFilter(watched, event);
    }
};

void install() { QCoreApplication::instance()->installEventFilter(new PressOk(QCoreApplication::instance())); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install)

// steady_clock nanoseconds of the last time the window showed (0: never).
extern "C" __attribute__((visibility("default"))) std::int64_t corax_test_window_shown_at(void) { return shownAt; }
extern "C" __attribute__((visibility("default"))) int corax_test_ok_presses(void) { return presses; }
