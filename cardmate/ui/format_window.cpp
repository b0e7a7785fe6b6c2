/*
 * Builds the modal format dialog, which shows the drive's description, a fixed FAT32 line and an
 * upper-casing label field whose validity enables the Format button. ask() runs the dialog and
 * returns the trimmed label, or nullopt.
 */
#include "ui/format_window.hpp"

#include "drives/drive_provider.hpp"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corax::cardmate {

// Labels longer than 11 characters are rejected before isValidLabel sees them.
bool isValidVolumeLabel(const QString& label) { return label.size() <= 11 && isValidLabel(label.toStdString()); }

FormatWindow::FormatWindow(const QString& driveText, const QString& label, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormatWindow"));
    setWindowTitle(QStringLiteral("Format SD Card"));
    auto* layout = new QVBoxLayout(this);
    auto* drive = new QLabel(driveText, this);
    drive->setObjectName(QStringLiteral("lblDrive"));
    layout->addWidget(drive);
    auto* form = new QFormLayout;
    auto* fileSystem = new QLabel(QStringLiteral("FAT32"), this);
    fileSystem->setObjectName(QStringLiteral("lblFileSystem"));
    form->addRow(QStringLiteral("File system:"), fileSystem);
    // The starting label is upper-cased and cut to 11 characters, the field's maximum length.
    label_ = new QLineEdit(label.toUpper().left(11), this);
    label_->setObjectName(QStringLiteral("edtLabel"));
    label_->setMaxLength(11);
    // textEdited fires only on user edits, not on setText, so upper-casing here does not loop. The
    // cursor is put back because setText moves it to the end.
    connect(label_, &QLineEdit::textEdited, label_, [this](const QString& text) {
        const int cursor = label_->cursorPosition();
        label_->setText(text.toUpper());
        label_->setCursorPosition(cursor);
    });
    form->addRow(QStringLiteral("Volume label:"), label_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Format"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The check runs once now for the starting label, then again on every change, whether typed or
    // set.
    const auto check = [this, buttons] {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(isValidVolumeLabel(label_->text()));
    };
    connect(label_, &QLineEdit::textChanged, this, check);
    check();
    layout->addWidget(buttons);
}

// Leading and trailing spaces are dropped from the returned label.
std::string FormatWindow::label() const { return label_->text().trimmed().toStdString(); }

std::optional<std::string> FormatWindow::ask(QWidget* parent, const QString& driveText, const QString& label)
{
    FormatWindow window(driveText, label, parent);
    // Any result other than Accepted, such as Cancel or closing the window, gives nullopt.
    if (window.exec() != QDialog::Accepted)
        return std::nullopt;
    return window.label();
}

}  // namespace corax::cardmate
