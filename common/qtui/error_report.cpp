/*
 * Turns an exception into an error message with an OK button, and guards Qt's event dispatch so an
 * exception escaping a handler is reported instead of leaving the event loop.
 */
#include "qtui/error_report.hpp"

#include <QWidget>
#include <cctype>
#include <cstdio>

#include "qtui/qt_message_box.hpp"

namespace corax::qtui {

ui::Message errorReport(const std::string& caption, std::exception_ptr error)
{
    std::string text = "An unexpected error occurred.";
    // Rethrowing is the only way to reach the text inside an exception_ptr; a null pointer or a
    // non-standard exception keeps the generic text.
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        text = e.what();
        if (!text.empty()) {
            // Capitalises the first letter and ends the text with a full stop: "file not found"
            // becomes "File not found.".
            text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
            if (text.back() != '.' && text.back() != '!') {
                text += '.';
            }
        }
    } catch (...) {
    }
    return ui::Message{caption, text, ui::MessageIcon::Error, static_cast<std::uint32_t>(ui::MessageButton::Ok),
                       ui::MessageButton::Ok};
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Reporting can throw as well, so it runs in its own try and a failing report only prints
        // a line to stderr.
        try {
            if (report_) {
                report_(error);
            } else {
                const ui::Message report = errorReport(applicationName().toStdString(), error);
                std::fprintf(stderr, "%s: %s\n", report.caption.c_str(), report.text.c_str());
                QtMessageBox(activeWindow()).show(report);
            }
        } catch (...) {
            std::fprintf(stderr, "an error could not be reported\n");
        }
        return false;
    }
}

}  // namespace corax::qtui
