// corax-draw-templates: draws the model pictures the firmware page shows
// (Corax1.jpg, Corax2.jpg, Corax3.jpg), simple drawings of a logger box
// with its connectors and model name, into the folder given.
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

void draw(const QString& file, const QString& model, const QColor& body, int connectors)
{
    // A 240 by 180 canvas; the body below spans x 30 to 210 and y 40 to 140, leaving a 30 px
    // margin on the left and the right.
    QImage image(240, 180, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(30, 40, 180, 100), 10, 10);
    p.setBrush(QColor(60, 60, 60));
    for (int i = 0; i < connectors; ++i) {
        // Connectors start at x 45 and step 50 px: three sit at x 45, 95 and 145, the last ending
        // at 175 inside the body's right edge at 210, and each straddles the lower edge at y 140
        // (y 128 to 146).
        p.drawRect(QRectF(45 + i * 50, 128, 30, 18));
    }
    p.setBrush(QColor(40, 200, 60));
    p.drawEllipse(QPointF(190, 58), 6, 6);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(26);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(30, 50, 180, 60), Qt::AlignCenter, model);
    p.end();
    if (!image.save(file, "JPG", 90)) {
        std::fprintf(stderr, "corax-draw-templates: cannot write %s\n", file.toLocal8Bit().constData());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // The QGuiApplication has to exist before QPainter can draw text with fonts.
    QGuiApplication application(argc, argv);
    QDir folder(QString::fromLocal8Bit(argv[1]));
    folder.mkpath(QStringLiteral("."));
    draw(folder.filePath(QStringLiteral("Corax1.jpg")), QStringLiteral("CORAX 1"), QColor(30, 90, 160), 1);
    draw(folder.filePath(QStringLiteral("Corax2.jpg")), QStringLiteral("CORAX 2"), QColor(160, 60, 30), 2);
    draw(folder.filePath(QStringLiteral("Corax3.jpg")), QStringLiteral("CORAX 3"), QColor(40, 120, 60), 3);
    // The exit code checks only the last picture; a failure to write either of the first two shows
    // only as a message on stderr.
    return QFileInfo::exists(folder.filePath(QStringLiteral("Corax3.jpg"))) ? 0 : 1;
}
