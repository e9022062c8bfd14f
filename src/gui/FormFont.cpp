#include "gui/FormFont.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

QString LoadFormFontFamily(const QString& folder) {
    // Only the regular face: Wine's tahomabd.ttf has the regular outlines and holds its
    // bold as bitmaps for a few small sizes, which smoothed text never draws. Without
    // it Qt thickens the regular outlines for bold text.
    QFontDatabase::addApplicationFont(QDir(folder).filePath(QStringLiteral("tahoma.ttf")));
    // A Tahoma the system has already serves as well.
    const QString tahoma = QStringLiteral("Tahoma");
    return QFontDatabase::hasFamily(tahoma) ? tahoma : QStringLiteral("DejaVu Sans");
}

void UseFormFont() {
    QFont font(LoadFormFontFamily(QString::fromUtf16(WineFontFolder)));
    font.setPixelSize(FormFontPixels);
    QApplication::setFont(font);
}
