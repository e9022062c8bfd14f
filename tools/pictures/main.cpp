// Draws the program's pictures as uncompressed 24-bit bitmaps on white:
//   korvenet-pictures OUTPUT_FOLDER
// The output is committed under resources/pictures.

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

using Drawing = std::function<void(QPainter&)>;

bool Write(const QString& folder, const QString& name, QSize size, const Drawing& draw) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    painter.end();
    const QString path = QDir(folder).filePath(name + QStringLiteral(".bmp"));
    if (!image.save(path, "BMP")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// A map tile with streets, a river and a route ending at a vehicle marker. Pure white
// is the transparent colour of the about box, so nothing inside is drawn pure white.
void DrawLogo(QPainter& p) {
    const QRectF tile(1.5, 1.5, 84, 44);
    QPainterPath clip;
    clip.addRoundedRect(tile, 7, 7);
    p.fillPath(clip, QColor(0xf3, 0xef, 0xe4));
    p.save();
    p.setClipPath(clip);
    p.setPen(QPen(QColor(0x9c, 0xc8, 0xec), 9, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(-5, 38), QPointF(92, 20));  // river
    p.setPen(QPen(QColor(0xc9, 0xc2, 0xb2), 2.2));
    for (int x = 10; x < 90; x += 14) {
        p.drawLine(QPointF(x, -2), QPointF(x - 6, 50));
    }
    for (int y = 8; y < 50; y += 13) {
        p.drawLine(QPointF(-2, y), QPointF(90, y - 4));
    }
    QPainterPath route(QPointF(9, 40));
    route.cubicTo(QPointF(22, 20), QPointF(38, 42), QPointF(50, 24));
    route.cubicTo(QPointF(56, 15), QPointF(62, 16), QPointF(66, 17));
    p.setPen(QPen(QColor(0xd3, 0x1f, 0x1f), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(route);
    p.restore();
    p.setPen(QPen(QColor(0x2b, 0x4c, 0x7e), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);
    // The vehicle: a red arrow on a yellow disc, heading north-east.
    p.setPen(QPen(QColor(0x8a, 0x5a, 0x00), 1.2));
    p.setBrush(QColor(0xff, 0xd2, 0x1f));
    p.drawEllipse(QPointF(68, 16), 10, 10);
    p.translate(68, 16);
    p.rotate(45);
    QPainterPath arrow;
    arrow.moveTo(0, -7.5);
    arrow.lineTo(5.5, 5.5);
    arrow.lineTo(0, 2.5);
    arrow.lineTo(-5.5, 5.5);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd3, 0x1f, 0x1f));
    p.drawPath(arrow);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: korvenet-pictures OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = arguments.at(1);
    return Write(folder, QStringLiteral("LOGO"), QSize(87, 47), DrawLogo) ? 0 : 1;
}
