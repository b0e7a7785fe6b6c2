// The clock window ("Corax Time"): the logger's time as last read, and a
// date and a time field to set it from, preset to the PC's and kept current
// (every second) until the person edits them. OK closes only with fields
// that make a clock record.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <functional>
#include <optional>

#include "logger/logger_link.hpp"
#include "ui/message_box.hpp"

class QLabel;
class QLineEdit;

namespace corax::cardmate {

class TFormHXUTime : public QDialog {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;
    TFormHXUTime(const QString& loggerTime, Clock pcClock, ui::MessageBox& messages, QWidget* parent = nullptr);

    // Sets the fields the person has not edited to the PC's time (the
    // window's timer calls it every second).
    void followPcClock();

    // The write record of the fields, once OK closed the window.
    const std::optional<ClockRecord>& record() const { return record_; }

    void accept() override;

private:
    ui::MessageBox& messages_;
    Clock pcClock_;
    QLineEdit* date_ = nullptr;
    QLineEdit* time_ = nullptr;
    std::optional<ClockRecord> record_;
};

// A picture of the clock window (sample logger time) to DIR/cardmate-clock.png.
bool saveClockWindowScreenshot(QWidget* owner, const QString& dir);

}  // namespace corax::cardmate
