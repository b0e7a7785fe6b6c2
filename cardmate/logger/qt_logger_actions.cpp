/*
 * Puts Qt around LoggerOperations and RemoteFormat for the main window's logger buttons: a wait
 * cursor, the clock window, and a single-shot timer that drives the format's status requests
 * without blocking the window. formatLogger starts the format and shows the panel and a Cancel
 * button. Each poll sends one request and then either re-arms the timer or ends the format. While
 * formatting() is true every other button does nothing. A Cancel pressed during a request is held
 * in cancelRequested_ and applied once poll has the answer.
 */
#include "logger/qt_logger_actions.hpp"

#include <QApplication>
#include <QDateTime>
#include <QPushButton>
#include <QWidget>

#include "logger/form_hxu_time.hpp"

namespace corax::cardmate {

namespace {

constexpr const char* kInfoNotAvailable = "The logger information window is not available in this build.";

// Override cursors stack, so each set is matched by exactly one restore, also when the call
// throws; copying is deleted so that no second restore can run.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// operations_ takes *link_ and options_.sleep, so link must not be null, and link_ and options_
// must stay declared before operations_.
QtLoggerActions::QtLoggerActions(QWidget* window, ui::MessageBox& messages, std::unique_ptr<LoggerLink> link,
                                 Options options)
    : window_(window),
      messages_(messages),
      link_(std::move(link)),
      options_(std::move(options)),
      operations_(*link_, messages_, options_.sleep)
{
    // Single-shot, so the next request is timed from the end of the previous one and two polls
    // never overlap.
    pollTimer_.setSingleShot(true);
    connect(&pollTimer_, &QTimer::timeout, this, &QtLoggerActions::poll);
    // The button is a child widget, so its parent deletes it.
    QWidget* host = options_.formattingPanel != nullptr ? options_.formattingPanel : window;
    cancel_ = new QPushButton(QStringLiteral("&Cancel"), host);
    cancel_->setObjectName(QStringLiteral("btnCancelFormatLogger"));
    cancel_->hide();
    connect(cancel_, &QPushButton::clicked, this, &QtLoggerActions::cancelFormat);
}

QtLoggerActions::~QtLoggerActions() = default;

void QtLoggerActions::reflash()
{
    if (!formatting()) {
        operations_.reflash();
    }
}

void QtLoggerActions::settings()
{
    if (formatting() || !operations_.connectionCheck()) {
        return;
    }
    // With no information window set, only a notice is shown.
    if (options_.openLoggerInfo) {
        options_.openLoggerInfo(window_);
        return;
    }
    messages_.show(ui::Message{"Vantor Remote 1.3", kInfoNotAvailable, ui::MessageIcon::Information,
                               static_cast<std::uint32_t>(ui::MessageButton::Ok), ui::MessageButton::Ok});
}

void QtLoggerActions::setTime()
{
    if (formatting() || !operations_.connectionCheck()) {
        return;
    }
    // The form is opened with the logger's current time, so the clock is read first.
    if (!operations_.readLoggerTime()) {
        operations_.notify(kClockNotRead, ui::MessageIcon::Error);
        return;
    }
    TFormHXUTime form(QString::fromStdString(operations_.loggerTimeText()), &QDateTime::currentDateTime, messages_,
                      window_);
    // An accepted form without a record writes nothing.
    if (form.exec() == QDialog::Accepted && form.record()) {
        operations_.writeLoggerTime(*form.record());
    }
}

void QtLoggerActions::formatLogger()
{
    if (formatting() || !format_.start()) {
        return;
    }
    // Clears a Cancel left over from an earlier format.
    cancelRequested_ = false;
    if (options_.showFormattingPanel) {
        options_.showFormattingPanel(true);
    }
    // Centred and 8 px above the bottom: a host 400 px wide with an 80 px button puts it at x =
    // 160.
    if (QWidget* host = cancel_->parentWidget()) {
        cancel_->adjustSize();
        cancel_->move((host->width() - cancel_->width()) / 2, host->height() - cancel_->height() - 8);
    }
    cancel_->show();
    cancel_->raise();
    // Painted now so that the button shows before the first request holds the window.
    cancel_->repaint();
    // The first status request at once, then one every poll interval.
    pollTimer_.start(0);
}

void QtLoggerActions::poll()
{
    if (!formatting()) {
        return;
    }
    // devhub lets the window's events run while it waits for the logger: a
    // Cancel pressed meanwhile takes effect once this request is answered.
    inPoll_ = true;
    const RemoteFormat::State state = format_.poll();
    inPoll_ = false;
    // After a failure the progress is not updated.
    if (options_.showFormattingProgress && state != RemoteFormat::State::Failed) {
        options_.showFormattingProgress(format_.done(), format_.total());
    }
    if (state == RemoteFormat::State::Polling) {
        // The deferred Cancel is applied only if the format is still polling; if the request ended
        // it, the normal finish runs instead.
        if (cancelRequested_) {
            cancelFormat();
        } else {
            pollTimer_.start(options_.pollInterval);
        }
        return;
    }
    endFormat();
    format_.finish();
    emit formatEnded();
}

void QtLoggerActions::cancelFormat()
{
    if (!formatting()) {
        return;
    }
    if (inPoll_) {
        cancelRequested_ = true;
        return;
    }
    // Stopped first so that no queued poll runs after the cancel.
    pollTimer_.stop();
    endFormat();
    format_.cancel();
    emit formatEnded();
}

void QtLoggerActions::endFormat()
{
    cancel_->hide();
    if (options_.showFormattingPanel) {
        options_.showFormattingPanel(false);
    }
}

int QtLoggerActions::readLoggerFirmwareVersion()
{
    WaitCursor hourglass;
    return operations_.readLoggerFirmwareVersion();
}

}  // namespace corax::cardmate
