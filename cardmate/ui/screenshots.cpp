#include "ui/screenshots.hpp"

#include <QDir>
#include <QMessageBox>
#include <QPixmap>

#include "ui/form_sd.hpp"
#include "ui/format_window.hpp"

namespace corax::cardmate {

bool saveScreenshots(TFormSD& window, const QString& dir)
{
    if (!QDir().mkpath(dir))
        return false;
    bool ok = window.grab().save(QDir(dir).filePath(QStringLiteral("cardmate-main.png")));
    // Busy: the logger formatting its card, with the progress it reports.
    window.setFormattingPanelVisible(true);
    window.setFormattingProgress(37, 120);
    ok = window.grab().save(QDir(dir).filePath(QStringLiteral("cardmate-main-formatting.png"))) && ok;
    window.setFormattingPanelVisible(false);
    // An error as the program reports it.
    QMessageBox error(QMessageBox::Critical, QStringLiteral("Vantor Remote 1.3"),
                      QStringLiteral("The structure could not be copied to the SD Card. The card may be "
                                     "write-protected or full."),
                      QMessageBox::Ok, &window);
    // A message box wraps and sizes its text when it is shown, as exec() does.
    error.show();
    ok = error.grab().save(QDir(dir).filePath(QStringLiteral("cardmate-message-error.png"))) && ok;
    error.hide();
    const auto& nodes = window.controller().nodes();
    FormatWindow format(nodes.empty() ? QString() : QString::fromStdString(nodes.front().description()),
                        nodes.empty() ? QString() : QString::fromStdString(nodes.front().label), &window);
    format.adjustSize();
    ok = format.grab().save(QDir(dir).filePath(QStringLiteral("cardmate-format.png"))) && ok;
    return ok;
}

}  // namespace corax::cardmate
