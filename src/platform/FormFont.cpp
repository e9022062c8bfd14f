/*
 * Registers the form font's files with Qt and makes the family found the application's default, at
 * a fixed pixel size. The QApplication must exist first.
 */
#include "platform/FormFont.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

QString LoadFormFontFamily(const QString& folder) {
    const QDir fonts(folder);
    // A file that fails to load is passed over; the family check below decides.
    for (const char16_t* file : {u"tahoma.ttf", u"tahomabd.ttf"}) {
        QFontDatabase::addApplicationFont(fonts.filePath(QString::fromUtf16(file)));
    }
    // A Tahoma the system has already serves as well.
    const QString tahoma = QStringLiteral("Tahoma");
    return QFontDatabase::hasFamily(tahoma) ? tahoma : QStringLiteral("DejaVu Sans");
}

void UseFormFont() {
    QFont font(LoadFormFontFamily(QString::fromUtf16(WineFontFolder)));
    font.setPixelSize(FormFontPixels);
    QApplication::setFont(font);
}
