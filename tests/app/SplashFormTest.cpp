/*
 * Checks the window that serves both as the about box and as a notice while the program loads or
 * waits for the password store. A plain show() gives the about box, while ShowLoadingMode and
 * ShowStoreWaitMode each show the window with a notice instead. The tests go from one use to
 * another on the same window, because a mode must not leak into the next showing. Modal runs are
 * ended by input queued before exec().
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>

#include "Deployment.h"
#include "app/uSplash.h"
#include "gui/ClickLabel.h"
#include "support/FormLayout.h"
#include "support/Printers.h"

namespace {

// Takes the place of the browser. Qt calls the handler's slot by its name, so this has to be a
// QObject with moc data, which is why the .moc file is included at the end.
class UrlCatcher : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void open(const QUrl& url) { Opened << url; }

public:
    QList<QUrl> Opened;
};

class SplashFormTest : public ::testing::Test {
protected:
    template <class T>
    T* Child(const char* name) {
        return Splash.findChild<T*>(QString::fromLatin1(name));
    }
    // What the window shows: the loading box, or the author line and the two commands.
    bool ShowsLoadingBox() { return Child<QGroupBox>("GroupBox2")->isVisibleTo(&Splash); }
    // isVisibleTo leaves the window's own visibility out of account, so the answer holds for a
    // hidden window too.
    bool ShowsAuthor() { return Child<QLabel>("Label5")->isVisibleTo(&Splash); }
    QString Caption() { return Child<QGroupBox>("GroupBox1")->title(); }

    TSplashForm Splash;
};

}  // namespace

TEST_F(SplashFormTest, TheAboutBoxShowsEverythingButTheLoadingBox) {
    Splash.show();
    EXPECT_FALSE(ShowsLoadingBox());
    EXPECT_TRUE(ShowsAuthor());
    EXPECT_FALSE(Caption().trimmed().isEmpty());
    EXPECT_EQ(Child<QLabel>("Label4")->text(), QStringLiteral("Korvenet v0.1 Light"));
    EXPECT_EQ(Child<QLabel>("Label1")->text(), QStringLiteral("Ok"));
    EXPECT_EQ(Child<QLabel>("Label6")->text(), QStringLiteral("Посетить сайт"));
    EXPECT_EQ(Child<QLabel>("Image1")->pixmap().size(), QSize(87, 47));
}

TEST_F(SplashFormTest, TheLoadingNoticeCoversTheCommandsForOneShowingOnly) {
    Splash.ShowLoadingMode();
    EXPECT_TRUE(Splash.isVisible());
    EXPECT_TRUE(ShowsLoadingBox());
    EXPECT_FALSE(ShowsAuthor());
    EXPECT_TRUE(Caption().isEmpty());
    EXPECT_EQ(Child<QLabel>("Label2")->text(), QStringLiteral("ИДЕТ ЗАГРУЗКА..."));
    const QRect loadingBox = Child<QGroupBox>("GroupBox2")->geometry();
    // The box covers x 3 to 376 and y 208 to 248; the commands start at (313, 224) and (51, 224),
    // so both begin under it.
    EXPECT_TRUE(loadingBox.contains(Child<QLabel>("Label1")->geometry().topLeft()));
    EXPECT_TRUE(loadingBox.contains(Child<QLabel>("Label6")->geometry().topLeft()));
    // The flag is already down while the notice still shows, so the next plain show() brings the
    // about box.
    EXPECT_FALSE(Splash.LoadingMode);

    Splash.hide();
    Splash.show();
    EXPECT_FALSE(ShowsLoadingBox());
    EXPECT_TRUE(ShowsAuthor());
}

TEST_F(SplashFormTest, TheNoticeOfAStoreWaitStandsAtTheTopOutOfTheWayOfTheStoresPrompt) {
    Splash.ShowStoreWaitMode();
    EXPECT_TRUE(ShowsLoadingBox());
    EXPECT_FALSE(ShowsAuthor());
    EXPECT_FALSE(Child<QLabel>("Label2")->isVisibleTo(&Splash));
    const QLabel* wait = Child<QLabel>("StoreWaitLabel");
    EXPECT_TRUE(wait->isVisibleTo(&Splash));
    EXPECT_EQ(wait->text(), QStringLiteral("Ожидание хранилища паролей..."));
    // The label must be at least as wide as its text, or the notice would be cut off.
    EXPECT_GE(wait->width(), wait->fontMetrics().horizontalAdvance(wait->text()));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(Splash.y(), screen.top());
    EXPECT_LE(std::abs(Splash.geometry().center().x() - screen.center().x()), 1);

    // The same window now goes to the other notice: the label and the place at the top must both
    // change back.
    Splash.hide();
    Splash.ShowLoadingMode();
    EXPECT_TRUE(Child<QLabel>("Label2")->isVisibleTo(&Splash));
    EXPECT_FALSE(wait->isVisibleTo(&Splash));
    EXPECT_LE((Splash.geometry().center() - screen.center()).manhattanLength(), 1)
        << "the loading notice in the middle again";
}

TEST_F(SplashFormTest, TheControlsStandWhereTheFormPlacesThemAndFitInIt) {
    Splash.show();
    EXPECT_EQ(Splash.size(), QSize(382, 255));
    ExpectDesignedPlaces(Splash, {
                                     {"GroupBox1", QRect(0, 0, 380, 252)},
                                     {"Image1", QRect(283, 19, 87, 47)},
                                     {"Label3", QRect(51, 93, 275, 23)},
                                     {"Label4", QRect(51, 130, 275, 25)},
                                     {"Label5", QRect(220, 176, 0, 0)},
                                     {"Label6", QRect(51, 224, 0, 0)},
                                     {"Label1", QRect(313, 224, 0, 0)},
                                     {"GroupBox2", QRect(3, 208, 374, 41)},
                                     {"Label2", QRect(136, 17, 0, 0)},
                                 });
}

TEST_F(SplashFormTest, OkEndsTheModalAboutBoxAndTheWindowStaysForTheNextUse) {
    for (int showing = 0; showing < 2; ++showing) {
        // exec() blocks until the dialog ends, so the click is queued first and delivered by the
        // dialog's own event loop. The second round shows that the window can be run again.
        QTimer::singleShot(0,
                           [&] { QTest::mouseClick(Child<ClickLabel>("Label1"), Qt::LeftButton); });
        Splash.exec();
        EXPECT_FALSE(Splash.isVisible());
    }
}

TEST_F(SplashFormTest, EnterActsAsOk) {
    QTimer::singleShot(0, [&] { QTest::keyClick(&Splash, Qt::Key_Return); });
    Splash.exec();
    EXPECT_FALSE(Splash.isVisible());
}

TEST_F(SplashFormTest, VisitSiteOpensTheSiteAddress) {
    UrlCatcher catcher;
    // From here on https addresses go to the catcher's slot, and no browser is started.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    Splash.show();
    QTest::mouseClick(Child<ClickLabel>("Label6"), Qt::LeftButton);
    // Unset before the catcher goes out of scope, since the handler registration outlives this
    // test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(catcher.Opened, QList<QUrl>{QUrl(QString::fromUtf16(Deployment::SiteAddress))});
}

#include "SplashFormTest.moc"
