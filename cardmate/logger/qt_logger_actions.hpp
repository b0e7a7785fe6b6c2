// The main window's logger buttons (the LoggerActions hook of TFormSD) on
// top of LoggerOperations: the clock window, the remote format with its
// panel polled every 200 ms without blocking the window (Cancel stops the
// polling), devhub's firmware window, and the logger information window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "logger/logger_operations.hpp"
#include "ui/logger_actions.hpp"

class QPushButton;
class QWidget;

namespace corax::cardmate {

class QtLoggerActions final : public QObject, public LoggerActions {
    Q_OBJECT

public:
    struct Options {
        // Shows or hides "Formatting SD Card. Please Wait..." over the list.
        std::function<void(bool)> showFormattingPanel;
        // The progress the logger reports while formatting (done, total).
        std::function<void(std::uint32_t done, std::uint32_t total)> showFormattingProgress;
        // Where the Cancel button of the format goes (null: the window).
        QWidget* formattingPanel = nullptr;
        // The logger information window, modal; unset: not in this build.
        std::function<void(QWidget* owner)> openLoggerInfo;
        Sleep sleep = sleepFor;
        std::chrono::milliseconds pollInterval{200};
    };

    QtLoggerActions(QWidget* window, ui::MessageBox& messages, std::unique_ptr<LoggerLink> link, Options options);
    ~QtLoggerActions() override;

    void reflash() override;
    void setTime() override;
    void settings() override;
    void formatLogger() override;

    // With the hourglass showing; 0 when it cannot be learned.
    int readLoggerFirmwareVersion();
    LoggerOperations& operations() { return operations_; }
    bool formatting() const { return format_.state() == RemoteFormat::State::Polling; }
    QPushButton* cancelButton() const { return cancel_; }

signals:
    // The remote format ended (finished, failed or cancelled).
    void formatEnded();

private:
    void poll();
    void cancelFormat();
    void endFormat();

    QPointer<QWidget> window_;
    ui::MessageBox& messages_;
    std::unique_ptr<LoggerLink> link_;
    Options options_;
    LoggerOperations operations_;
    RemoteFormat format_{operations_};
    QTimer pollTimer_;
    QPushButton* cancel_ = nullptr;
    bool inPoll_ = false;
    bool cancelRequested_ = false;
};

}  // namespace corax::cardmate
