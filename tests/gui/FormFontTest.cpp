/*
 * Measures rendered text to check that the application font is a true Tahoma with a visibly
 * heavier bold, then that DejaVu Sans is chosen when no Tahoma can be loaded. The second test
 * strips fonts shared by the whole process, so both of its ways out call UseFormFont again.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "gui/FormFont.h"
#include "support/Printers.h"

namespace {
// How much a text blackens a white picture.
double Ink(const QFont& font, const QString& text) {
    QImage picture(200, 40, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setFont(font);
    painter.drawText(QPointF(2, 30), text);
    painter.end();
    double ink = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            ink += 255 - qGray(picture.pixel(x, y));
        }
    }
    // In units of fully black pixels: a pixel of grey 155 adds 100/255, about 0.39, so smoothed
    // edges count in part.
    return ink / 255;
}
}  // namespace

TEST(FormFont, TheFormsUseTahomaElevenPixelsHighAndBoldTextIsBold) {
    const QFont font = QApplication::font();
    EXPECT_EQ(font.family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(font.pixelSize(), FormFontPixels);
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Tahoma"))
        << "the face drawn, not a substitute";
    // The panel's caption, the author line (11 pixels), the company and product lines.
    for (int pixels : {FormFontPixels, 19, 21}) {
        QFont regular = font;
        regular.setPixelSize(pixels);
        QFont bold = regular;
        bold.setBold(true);
        const QString text = QStringLiteral("Автопарк");
        // If bold were drawn with the regular face, both inks would be equal and the 1.3 margin
        // would fail.
        EXPECT_GT(Ink(bold, text), 1.3 * Ink(regular, text)) << pixels << " pixels";
    }
}

TEST(FormFont, WithoutTahomaTheFormsFallBackToDejaVuSans) {
    QFontDatabase::removeAllApplicationFonts();
    // Only fonts added by the application were removed; one installed in the system remains and
    // would hide the fallback.
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
        UseFormFont();
        GTEST_SKIP() << "this system has a Tahoma of its own";
    }
    const QTemporaryDir empty;
    EXPECT_EQ(LoadFormFontFamily(empty.path()), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(LoadFormFontFamily(QString::fromUtf16(WineFontFolder)), QStringLiteral("Tahoma"));
    UseFormFont();
}
