/*
 * Shows the logger information window and saves a grab of each visible tab as a PNG named after
 * its caption. It then closes the window.
 */
#include "ui/man_info_screenshots.hpp"

#include <QApplication>
#include <QDir>
#include <QTabWidget>

#include "ui/form_man_info.hpp"

namespace corax::cardmate {

namespace {

// Lets pending events run, so that a page shows what it read.
void settle()
{
    // Several short passes let events that were posted while earlier passes ran also be handled
    // before the grab.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

}  // namespace

bool saveLoggerInfoScreenshots(TFormManInfo& form, const QString& dir)
{
    form.show();
    settle();
    QTabWidget* pages = form.pages();
    bool ok = true;
    int saved = 0;
    for (int i = 0; i < pages->count(); ++i) {
        if (!pages->isTabVisible(i)) {
            continue;
        }
        pages->setCurrentIndex(i);
        settle();
        // The caption "WiFi Settings" becomes the name "wifi-settings".
        const QString name = pages->tabText(i).toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        ok = form.grab().save(QDir(dir).filePath(QStringLiteral("cardmate-info-%1.png").arg(name))) && ok;
        ++saved;
    }
    form.close();
    // Success needs every save to work and at least one page saved; a window with no visible tab
    // fails.
    return ok && saved > 0;
}

}  // namespace corax::cardmate
