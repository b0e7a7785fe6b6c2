// Our format window in place of the desktop's: the new volume label, the
// file system fixed to FAT32 (what the logger reads).
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>

class QLineEdit;

namespace corax::cardmate {

// A FAT volume label: at most 11 characters, upper case, no characters that
// FAT forbids in labels. Lower case is turned to upper case.
bool isValidVolumeLabel(const QString& label);

class FormatWindow : public QDialog {
    Q_OBJECT

public:
    // `drive`: the drive's label, device, size, vendor and model, a line each.
    FormatWindow(const QString& drive, const QString& label, QWidget* parent = nullptr);
    std::string label() const;
    // Asks; nullopt when cancelled.
    static std::optional<std::string> ask(QWidget* parent, const QString& driveText, const QString& label);

private:
    QLineEdit* label_ = nullptr;
};

}  // namespace corax::cardmate
