#include "ui/screenshots.hpp"

#include <QDir>
#include <QPixmap>

#include "ui/form_sd.hpp"
#include "ui/format_window.hpp"

namespace corax::cardmate {

bool saveScreenshots(TFormSD& window, const QString& dir)
{
    if (!QDir().mkpath(dir))
        return false;
    bool ok = window.grab().save(QDir(dir).filePath(QStringLiteral("cardmate-main.png")));
    const auto& nodes = window.controller().nodes();
    FormatWindow format(nodes.empty() ? QString() : QString::fromStdString(nodes.front().description()),
                        nodes.empty() ? QString() : QString::fromStdString(nodes.front().label), &window);
    format.adjustSize();
    ok = format.grab().save(QDir(dir).filePath(QStringLiteral("cardmate-format.png"))) && ok;
    return ok;
}

}  // namespace corax::cardmate
