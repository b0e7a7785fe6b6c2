// The clock window ("Corax Time"): the logger's time as last read, and a
// date and a time field (preset to the PC's) to set it from. OK closes only
// with fields that make a clock record.
#pragma once

#include <QDate>
#include <QDialog>
#include <QTime>
#include <optional>

#include "logger/logger_link.hpp"
#include "ui/message_box.hpp"

class QLabel;
class QLineEdit;

namespace corax::cardmate {

class TFormHXUTime : public QDialog {
    Q_OBJECT

public:
    TFormHXUTime(const QString& loggerTime, const QDate& today, const QTime& now, ui::MessageBox& messages,
                 QWidget* parent = nullptr);

    // The write record of the fields, once OK closed the window.
    const std::optional<ClockRecord>& record() const { return record_; }

    void accept() override;

private:
    ui::MessageBox& messages_;
    QLineEdit* date_ = nullptr;
    QLineEdit* time_ = nullptr;
    std::optional<ClockRecord> record_;
};

// A picture of the clock window (sample logger time) to DIR/cardmate-clock.png.
bool saveClockWindowScreenshot(QWidget* owner, const QString& dir);

}  // namespace corax::cardmate
