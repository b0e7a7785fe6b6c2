/*
 * Builds the clock-setting dialog and turns its two fields into a clock write record. The
 * constructor fills both fields from the PC clock and starts a one-second timer that refreshes
 * only the fields the person has not edited, so an edit is never overwritten. accept parses the
 * displayed texts through clockWriteRecord. When they make no record, it shows a warning and keeps
 * the dialog open. The screenshot helper builds the same dialog with a fixed logger text and a
 * fixed clock, so the picture does not depend on the current time.
 */
#include "logger/form_hxu_time.hpp"

#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QPixmap>
#include <QVBoxLayout>

#include "logger/logger_operations.hpp"

namespace corax::cardmate {

TFormHXUTime::TFormHXUTime(const QString& loggerTime, Clock pcClock, ui::MessageBox& messages, QWidget* parent)
    : QDialog(parent), messages_(messages), pcClock_(std::move(pcClock))
{
    setObjectName(QStringLiteral("FormHXUTime"));
    setWindowTitle(QStringLiteral("Corax Time"));

    auto* panel = new QGroupBox(QStringLiteral("Set Corax Time"), this);
    panel->setObjectName(QStringLiteral("pnlSetTime"));
    auto* current = new QLabel(QStringLiteral("Current Corax Time:   ") + loggerTime, panel);
    current->setObjectName(QStringLiteral("lblCurrentTime"));

    // Every date digit may be left out, the hour's first digit too; what is
    // left out shows as a blank and makes no record.
    date_ = new QLineEdit(panel);
    date_->setObjectName(QStringLiteral("edtDate"));
    date_->setInputMask(QStringLiteral("00/00/0000; "));
    date_->setToolTip(QStringLiteral("dd/mm/yyyy"));
    time_ = new QLineEdit(panel);
    time_->setObjectName(QStringLiteral("edtTime"));
    time_->setInputMask(QStringLiteral("09:99:99; "));
    time_->setToolTip(QStringLiteral("hh:mm:ss"));
    // Filling the fields here shows the PC time at once, rather than blank fields until the first
    // timer tick.
    followPcClock();
    auto* follow = new QTimer(this);
    follow->setObjectName(QStringLiteral("tmrPcClock"));
    connect(follow, &QTimer::timeout, this, &TFormHXUTime::followPcClock);
    // The timer is parented to the dialog, so it stops and is deleted with it.
    follow->start(1000);

    auto* fields = new QFormLayout;
    fields->addRow(current);
    fields->addRow(QStringLiteral("Date:"), date_);
    fields->addRow(QStringLiteral("Time:"), time_);
    panel->setLayout(fields);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormHXUTime::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFormHXUTime::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    layout->addWidget(buttons);
}

void TFormHXUTime::followPcClock()
{
    const QDateTime now = pcClock_ ? pcClock_() : QDateTime::currentDateTime();
    // QLineEdit's modified flag is set by typing and not by setText, so once the person edits a
    // field it stops following the PC clock.
    if (!date_->isModified()) {
        date_->setText(now.date().toString(QStringLiteral("dd/MM/yyyy")));
    }
    if (!time_->isModified()) {
        time_->setText(now.time().toString(QStringLiteral("hh:mm:ss")));
    }
}

void TFormHXUTime::accept()
{
    // displayText keeps the mask's blanks. clockWriteRecord trims spaces around each number, so a
    // time of " 9:05:00" gives hour 9, while a number left wholly blank gives no record.
    record_ = clockWriteRecord(date_->displayText().toStdString(), time_->displayText().toStdString());
    // A failed OK also clears any earlier record, so record() is empty unless the dialog closed
    // through the line after this block.
    if (!record_) {
        messages_.show(ui::Message{windowTitle().toStdString(), kInvalidClock, ui::MessageIcon::Warning,
                                   static_cast<std::uint32_t>(ui::MessageButton::Ok), ui::MessageButton::Ok});
        return;
    }
    QDialog::accept();
}

bool saveClockWindowScreenshot(QWidget* owner, const QString& dir)
{
    // The message box is never shown, since the screenshot never presses OK.
    ui::ScriptedMessageBox unused;
    TFormHXUTime form(
        QStringLiteral("07/03/2026  14:05:09"), [] { return QDateTime(QDate(2026, 3, 7), QTime(14, 6, 0)); }, unused,
        owner);
    form.adjustSize();
    // adjustSize above lays the dialog out at its natural size before grab. False if the folder
    // cannot be made or the PNG cannot be written.
    return QDir().mkpath(dir) && form.grab().save(QDir(dir).filePath(QStringLiteral("cardmate-clock.png")));
}

}  // namespace corax::cardmate
