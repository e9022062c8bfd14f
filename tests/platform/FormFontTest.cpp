/*
 * Checks which font the forms get: Tahoma with a bold face when it can be loaded, otherwise DejaVu
 * Sans.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>

#include "platform/FormFont.h"
#include "support/Printers.h"

TEST(FormFont, TheFormsUseTahomaElevenPixelsHighWithItsBoldFace) {
    const QFont font = QApplication::font();
    EXPECT_EQ(font.family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(font.pixelSize(), FormFontPixels);
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Tahoma"))
        << "the face drawn, not a substitute";
    EXPECT_TRUE(QFontDatabase::styles(QStringLiteral("Tahoma")).contains(QStringLiteral("Bold")));
}

TEST(FormFont, WithoutTahomaTheFormsFallBackToDejaVuSans) {
    // Fonts registered by the program are shared by the whole process, so both ways out of this
    // test call UseFormFont to put the form font back for later tests.
    QFontDatabase::removeAllApplicationFonts();
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
        UseFormFont();
        GTEST_SKIP() << "this system has a Tahoma of its own";
    }
    const QTemporaryDir empty;
    EXPECT_EQ(LoadFormFontFamily(empty.path()), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(LoadFormFontFamily(QString::fromUtf16(WineFontFolder)), QStringLiteral("Tahoma"));
    UseFormFont();
}
