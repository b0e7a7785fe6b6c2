#pragma once
// The programs' error report and their one guard around everything Qt calls.
//
// An exception that a handler does not expect (a settings file that cannot
// be read, a fault of the program) must not end the program with a core
// dump: the person sees what went wrong in a box and the window stays. A
// window that knows the context catches at its edge and reports with
// reportErrors(); whatever still escapes a slot, an event handler or a timer
// ends in GuardedApplication::notify, which reports it the same way.
#include <QApplication>
#include <exception>
#include <functional>
#include <string>

#include "ui/message_box.hpp"

namespace corax::qtui {

// The report of one exception: its text as an error with an OK button.
ui::Message errorReport(const std::string& caption, std::exception_ptr error);

// Runs `f`; an exception that leaves it goes to `messages` as the error
// report instead of further. True when `f` ended normally.
template <typename F>
bool reportErrors(ui::MessageBox& messages, const std::string& caption, F&& f)
{
    try {
        f();
        return true;
    } catch (...) {
        const ui::Message report = errorReport(caption, std::current_exception());
        try {
            messages.show(report);
        } catch (...) {
            // A report that cannot be shown must not take the program down.
        }
        return false;
    }
}

class GuardedApplication final : public QApplication {
public:
    // Gets every exception that reaches the event loop (null: a box over
    // the active window, captioned with the application's name).
    using Report = std::function<void(std::exception_ptr)>;

    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    void setReport(Report report) { report_ = std::move(report); }

private:
    Report report_;
};

}  // namespace corax::qtui
