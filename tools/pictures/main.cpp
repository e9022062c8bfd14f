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

// A red arrow on a yellow disc, turned clockwise from north.
Drawing Arrow(int eighth) {
    return [eighth](QPainter& p) {
        p.setPen(QPen(QColor(0xb0, 0x80, 0x00), 1.2));
        p.setBrush(QColor(0xff, 0xd4, 0x20));
        p.drawEllipse(QPointF(16, 16), 14.5, 14.5);
        p.translate(16, 16);
        p.rotate(45.0 * eighth);
        QPainterPath arrow;
        arrow.moveTo(0, -12);
        arrow.lineTo(8, 9);
        arrow.lineTo(0, 4.5);
        arrow.lineTo(-8, 9);
        arrow.closeSubpath();
        p.setPen(QPen(QColor(0x8e, 0x10, 0x10), 1));
        p.setBrush(QColor(0xe0, 0x1e, 0x1e));
        p.drawPath(arrow);
    };
}

// A red disc with a white bar: the vehicle stands.
void DrawStop(QPainter& p) {
    p.setPen(QPen(QColor(0x8e, 0x10, 0x10), 1.2));
    p.setBrush(QColor(0xe0, 0x1e, 0x1e));
    p.drawEllipse(QPointF(16, 16), 14.5, 14.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xfa, 0xfa, 0xfa));
    p.drawRoundedRect(QRectF(6.5, 13, 19, 6), 1.5, 1.5);
}

// A green car seen from the front: what every vehicle looks like on the map.
void DrawBip(QPainter& p) {
    const QColor body(0x2e, 0x9e, 0x3c), dark(0x1b, 0x5e, 0x24), glass(0xb8, 0xdc, 0xf0);
    p.setPen(QPen(dark, 1.5));
    p.setBrush(dark);
    p.drawRoundedRect(QRectF(9, 46, 12, 13), 2.5, 2.5);  // wheels
    p.drawRoundedRect(QRectF(59, 46, 12, 13), 2.5, 2.5);
    QPainterPath cabin;
    cabin.moveTo(16, 26);
    cabin.lineTo(23, 6);
    cabin.quadTo(40, 2, 57, 6);
    cabin.lineTo(64, 26);
    cabin.closeSubpath();
    p.setBrush(body);
    p.drawPath(cabin);
    p.setBrush(glass);
    p.setPen(QPen(dark, 1));
    QPainterPath windscreen;
    windscreen.moveTo(21, 24);
    windscreen.lineTo(26, 10);
    windscreen.quadTo(40, 7, 54, 10);
    windscreen.lineTo(59, 24);
    windscreen.closeSubpath();
    p.drawPath(windscreen);
    p.setPen(QPen(dark, 1.5));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(3, 24, 74, 26), 7, 7);  // the body below the windows
    p.setBrush(QColor(0xff, 0xf2, 0xa8));
    p.drawEllipse(QPointF(14, 35), 5.5, 5.5);  // headlights
    p.drawEllipse(QPointF(66, 35), 5.5, 5.5);
    p.setBrush(QColor(0x24, 0x24, 0x24));
    p.drawRoundedRect(QRectF(25, 31, 30, 9), 2, 2);  // grille
    p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
    for (int x = 30; x < 55; x += 5) {
        p.drawLine(QPointF(x, 32), QPointF(x, 39));
    }
    p.setPen(QPen(dark, 1));
    p.setBrush(QColor(0xf4, 0xf4, 0xf4));
    p.drawRect(QRectF(30, 42.5, 20, 5));  // number plate
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: korvenet-pictures OUTPUT_FOLDER\n");
        return 2;
    }
    const QString& folder = arguments.at(1);
    bool written = Write(folder, QStringLiteral("LOGO"), QSize(87, 47), DrawLogo) &&
                   Write(folder, QStringLiteral("STOP"), QSize(32, 32), DrawStop) &&
                   Write(folder, QStringLiteral("BIP"), QSize(80, 61), DrawBip);
    for (int eighth = 0; eighth < 8 && written; ++eighth) {
        written = Write(folder, QStringLiteral("A%1").arg(eighth), QSize(32, 32), Arrow(eighth));
    }
    return written ? 0 : 1;
}
