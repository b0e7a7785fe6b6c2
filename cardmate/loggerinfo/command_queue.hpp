// The logger information window's command queue: an "Update" click returns at
// once and its command runs a moment later from a timer tick, one at a time.
// Two window timers drive it: the queue timer (15 ms) drops a click that
// follows another within its interval and then re-enables the "Update"
// buttons; the command timer (100 ms) runs the pending command once.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace corax::cardmate::loggerinfo {

inline constexpr const char* kUpdateManInfo = "Update Man Info";
inline constexpr const char* kUpdateUserInfo = "Update User Info";
inline constexpr const char* kUpdateGprsInfo = "Update GPRS Info";
inline constexpr const char* kUpdateWifiInfo = "Update WiFi Info";

inline constexpr std::chrono::milliseconds kQueueInterval{15};
inline constexpr std::chrono::milliseconds kCommandInterval{100};

// A stoppable periodic timer whose ticks the owner delivers to the queue
// (a QTimer in the window, a hand-driven one in tests).
class WindowTimer {
public:
    virtual ~WindowTimer() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool active() const = 0;
    virtual void setInterval(std::chrono::milliseconds interval) = 0;
};

// The two "Update" buttons a click disables: the one of "Manufacturing Info",
// and the one of "User Info" (also for the GPRS and WiFi "Update" buttons).
enum class UpdateButton { ManInfo, UserInfo };

class CommandQueue {
public:
    struct Hooks {
        std::function<void(UpdateButton, bool enabled)> setButtonEnabled;
        // Runs the named command (every name; unknown names run nothing).
        std::function<void(const std::string&)> run;
        // Around a command: the hourglass on (true) and off (false).
        std::function<void(bool)> busy;
    };

    // Both timers are expected stopped.
    CommandQueue(WindowTimer& queueTimer, WindowTimer& commandTimer, Hooks hooks);

    void click(UpdateButton button, const std::string& command);
    void queueTimerTick();
    // Runs the pending command; an exception from it passes on after the
    // hourglass is restored.
    void commandTimerTick();

    const std::string& pending() const { return pending_; }

private:
    WindowTimer& queueTimer_;
    WindowTimer& commandTimer_;
    Hooks hooks_;
    std::string pending_;
};

}  // namespace corax::cardmate::loggerinfo
