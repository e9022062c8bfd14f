/*
 * Checks the behaviour the running application gives to all its windows: an exception leaving an
 * event handler becomes a message, Qt's own settings stay beside the program, and Qt's texts
 * follow the installed locale. The tests share one process and its application object, so what one
 * installs there is still in place for the next.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <stdexcept>

#include "gui/Application.h"
#include "support/Printers.h"
#include "support/Sandbox.h"

namespace {
class ThrowingWidget : public QWidget {
protected:
    void mousePressEvent(QMouseEvent*) override {
        throw std::runtime_error("Ошибка в обработчике");
    }
};
}  // namespace

TEST(Application, AnErrorEscapingAHandlerIsShownAndTheProgramGoesOn) {
    Sandbox sandbox;
    ThrowingWidget widget;
    widget.resize(50, 50);
    widget.show();
    // The click is delivered before this call returns, so the message can be checked at once.
    QTest::mouseClick(&widget, Qt::LeftButton);
    ASSERT_EQ(sandbox.Messages, QStringList{QStringLiteral("Ошибка в обработчике")});

    // The loop still runs events after the error.
    bool ran = false;
    // A zero timer fires only from a running event loop, which qWait provides for 20 ms.
    QTimer::singleShot(0, [&] { ran = true; });
    QTest::qWait(20);
    EXPECT_TRUE(ran);
}

TEST(Application, QtsOwnStateIsKeptWithTheProgramsFilesNotInTheUsersConfiguration) {
    const QString kept = QCoreApplication::applicationDirPath() + QStringLiteral("/QtProject.conf");
    // Removed first, so that finding it below proves this dialog wrote it.
    QFile::remove(kept);
    { QFileDialog dialog; }  // writes its folders and history as it goes
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_EQ(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName(), kept);
}

// Last in this file: the translations stay installed for the rest of the process.
TEST(Application, QtsOwnTextsSpeakTheLanguageOfTheLocale) {
    EXPECT_FALSE(InstallQtTranslations(QLocale::c())) << "no translation for the C locale";
    ASSERT_TRUE(InstallQtTranslations(QLocale(QLocale::Russian, QLocale::Russia)))
        << "qt6-translations-l10n installed";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"),
              QStringLiteral("&Имя файла:"));
}
