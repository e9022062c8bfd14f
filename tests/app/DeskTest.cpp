/*
 * Tests the settings file Korvenet.ini and the main window's keys. The DeskSettings tests write a
 * file into a sandbox folder, load it through TDeskSettings and compare the fields, without a
 * window. The DeskTest tests first call Start(), which builds the window and waits for it to
 * become active, because key clicks reach shortcuts only in an active window. They then trigger
 * actions by name or by key and read the effect from the map, the request controller, the dialogs
 * or the files written at exit.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include "app/uDeskSettings.h"
#include "app/uOptionsForm.h"
#include "map/uToolForm.h"
#include "routes/uTraceLoader.h"
#include "support/MainWindow.h"
#include "support/Printers.h"
#include "trace/uKlientBase.h"

namespace {

// Lines of an INI file: key=value, or a "[section]" alone where the value is empty.
using IniLines = QList<std::pair<const char*, const char*>>;
// Lines are written in list order, so a section must come before its keys. Opening for writing
// empties an existing file, and an empty list leaves a file of no bytes. The ASSERT returns only
// from this helper; the calling test goes on after the failure.
void WriteIni(const QString& path, const IniLines& lines) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (const auto& [key, value] : lines) {
        file.write(*value ? QByteArray(key) + '=' + value + '\n' : QByteArray(key) + '\n');
    }
}

TEST(DeskSettings, AMissingFileOrKeyGivesTheDefaultsAndAHandEditedFileIsRead) {
    Sandbox box;
    const QString path = box.FilePath(QStringLiteral("Korvenet.ini"));
    const struct {
        const char* Name;
        IniLines Lines;
        bool Auto;
        // Expected seconds after Load(). Values out of range are clamped and not replaced by the
        // default: 1 becomes 5, and 99999999999, too big for 32 bits, becomes 86400. Only text
        // that is no number, such as "soon", gives the default of 30.
        int Seconds;
        bool Names;
        // The last case checks both ways a flag can be read: "1" counts as true, while "maybe"
        // leaves the flag at its default.
        bool Small;
    } cases[] = {
        {"no file", {}, false, 30, true, false},
        {"every key",
         {{"[Refresh]", ""},
          {"Auto", "true"},
          {"IntervalSeconds", "45"},
          {"[Map]", ""},
          {"AvtoNames", "false"},
          {"SmallAvtos", "true"}},
         true,
         45,
         false,
         true},
        {"an interval that is no number",
         {{"[Refresh]", ""}, {"IntervalSeconds", "soon"}},
         false,
         30,
         true,
         false},
        {"a tiny interval", {{"[Refresh]", ""}, {"IntervalSeconds", "1"}}, false, 5, true, false},
        {"an interval beyond a day",
         {{"[Refresh]", ""}, {"IntervalSeconds", "99999999999"}},
         false,
         24 * 3600,
         true,
         false},
        {"a flag that is no flag",
         {{"[Map]", ""}, {"AvtoNames", "maybe"}, {"SmallAvtos", "1"}},
         false,
         30,
         true,
         true},
    };
    for (const auto& c : cases) {
        // The cases share one path, so the file of the case before must go; otherwise "no file"
        // would depend on its place in the table.
        QFile::remove(path);
        if (!c.Lines.isEmpty()) {
            WriteIni(path, c.Lines);
        }
        TDeskSettings desk(box.Folder() + u'/');
        desk.Load();
        EXPECT_EQ(desk.AutoRefresh, c.Auto) << c.Name;
        EXPECT_EQ(desk.AutoRefreshInterval.count(), c.Seconds) << c.Name;
        EXPECT_EQ(desk.AvtoNames, c.Names) << c.Name;
        EXPECT_EQ(desk.SmallAvtos, c.Small) << c.Name;
    }
}

// All four values differ from the defaults (off, 30, on, off), so a key that Save() leaves out or
// Load() misses shows up as a default.
TEST(DeskSettings, WhatIsSavedIsReadBack) {
    Sandbox box;
    TDeskSettings saved(box.Folder() + u'/');
    saved.AutoRefresh = true;
    saved.AutoRefreshInterval = std::chrono::seconds(120);
    saved.AvtoNames = false;
    saved.SmallAvtos = true;
    ASSERT_TRUE(saved.Save());
    // A second object is needed: its values can come only from the file, not from the memory of
    // the one that saved.
    TDeskSettings read(box.Folder() + u'/');
    read.Load();
    EXPECT_TRUE(read.AutoRefresh);
    EXPECT_EQ(read.AutoRefreshInterval.count(), 120);
    EXPECT_FALSE(read.AvtoNames);
    EXPECT_TRUE(read.SmallAvtos);
    // A folder that is a file cannot hold it.
    WriteIni(box.FilePath(QStringLiteral("plain-file")), {});
    EXPECT_FALSE(TDeskSettings(box.FilePath(QStringLiteral("plain-file/"))).Save());
}

// TLS is off unless the file turns it on; a file it names is taken from the settings'
// folder unless its path is absolute.
TEST(DeskSettings, TheTlsKeysAreReadWithPathsFromTheSettingsFolder) {
    Sandbox box;
    const QString folder = box.Folder() + u'/';
    TDeskSettings missing(folder);
    missing.Load();
    EXPECT_FALSE(missing.Tls);
    // With no name set, PathOf() must give an empty string and not the bare folder, so that "no
    // file" can still be told from a path.
    EXPECT_EQ(missing.PathOf(missing.TlsCaFile), QString());
    WriteIni(box.FilePath(QStringLiteral("Korvenet.ini")),
             {{"[Tls]", ""},
              {"Enabled", "true"},
              {"CaFile", "/etc/ssl/our-ca.pem"},
              {"PinnedCertificate", "tls/server.pem"}});
    TDeskSettings desk(folder);
    desk.Load();
    EXPECT_TRUE(desk.Tls);
    EXPECT_EQ(desk.PathOf(desk.TlsCaFile), QStringLiteral("/etc/ssl/our-ca.pem"));
    EXPECT_EQ(desk.PathOf(desk.TlsPinnedCertificate), folder + QStringLiteral("tls/server.pem"));
    ASSERT_TRUE(desk.Save());
    TDeskSettings again(folder);
    again.Load();
    EXPECT_TRUE(again.Tls);
    // The name is saved as it was read, still relative. Writing the result of PathOf() instead
    // would tie the settings to the folder they were first used in.
    EXPECT_EQ(again.TlsPinnedCertificate, QStringLiteral("tls/server.pem"));
}

// Holds the window for the key and menu tests. Start() must run first in each test, because the
// other helpers reach the window through Fixture, which is null until then.
class DeskTest : public ::testing::Test {
protected:
    // Looks the window up on each call, so it stays right when a test replaces Fixture->Window. A
    // reference kept from before the replacement would dangle, and between reset() and the new
    // window this must not be called.
    TMeinKarte& W() { return *Fixture->Window; }
    // Finds an action by its object name, not its caption. The result is null for an unknown name,
    // and the tests use it unchecked.
    QAction* Action(const char* name) { return W().findChild<QAction*>(QString::fromLatin1(name)); }
    void Start() {
        Fixture = std::make_unique<MainWindowFixture>();
        W().resize(TestScreen);
        W().show();
        W().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&W()));
    }
    // The action of the window's own key, with its handler replaced by a spy.
    std::unique_ptr<QSignalSpy> Spy(QAction* action) {
        // Null for receiver and slot cuts every connection of the signal, so a key can be counted
        // without its command starting a request or a dialog. The spy listens through a connection
        // too, so it has to be made after this line.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        return std::make_unique<QSignalSpy>(action, &QAction::triggered);
    }
    // Finds an action by its key where the test has no object name for it. Only actions added to
    // the window itself are searched; the first match wins, and null means that none has the key.
    QAction* KeyAction(const QKeySequence& key) {
        for (QAction* action : W().actions()) {
            if (action->shortcuts().contains(key)) {
                return action;
            }
        }
        return nullptr;
    }
    // The map point in the middle of the visible area, worked out anew from the current
    // projection. Calls before and after a key press therefore give the distance the map moved.
    QPoint MiddleMapPoint() { return W().Kart->Projection().CentreOn(W().Kart->VisibleCentre()); }

    std::unique_ptr<MainWindowFixture> Fixture;
};

TEST_F(DeskTest, TheFlagsComeFromTheSettingsFileAndGoBackToItAtExit) {
    Start();
    const QString ini = Fixture->Box.FilePath(QStringLiteral("Korvenet.ini"));
    const QString config = Fixture->Box.FilePath(QStringLiteral("Config.bin"));
    // A second start in the same folder, over a file written by hand.
    W().Settings.ServerPort = QStringLiteral("0");
    // The window writes its settings when it is destroyed, so it must be gone before the file is
    // written by hand; its exit would overwrite that file otherwise.
    Fixture->Window.reset();
    // Removed so that finding Config.bin at the end proves that the second window wrote it.
    QFile::remove(config);
    WriteIni(ini, {{"[Refresh]", ""},
                   {"Auto", "true"},
                   {"IntervalSeconds", "60"},
                   {"[Map]", ""},
                   {"AvtoNames", "false"},
                   {"SmallAvtos", "true"}});
    Fixture->Window = std::make_unique<TMeinKarte>();
    EXPECT_TRUE(Action("AutoRefresh")->isChecked());
    EXPECT_TRUE(W().Requests->AutoRefreshing()) << "the controller refreshes from the start";
    EXPECT_FALSE(Action("AvtoNames")->isChecked());
    EXPECT_TRUE(Action("SmallAvtos")->isChecked());
    EXPECT_FALSE(W().Kart->AvtoLook.Names);
    EXPECT_TRUE(W().Kart->AvtoLook.SmallMarkers);

    // cacheKey() changes when a bitmap is replaced or painted on, so a new key shows a redraw
    // without comparing pixels. FinishRedraw() comes before the comparison so that the drawing is
    // complete by then.
    const qint64 shown = W().Kart->KartBitmap.cacheKey();
    Action("AvtoNames")->trigger();
    W().Kart->FinishRedraw();
    EXPECT_TRUE(W().Kart->AvtoLook.Names);
    EXPECT_NE(W().Kart->KartBitmap.cacheKey(), shown) << "redrawn";
    Action("SmallAvtos")->trigger();
    EXPECT_FALSE(W().Kart->AvtoLook.SmallMarkers);
    Action("AutoRefresh")->trigger();
    EXPECT_FALSE(W().Requests->AutoRefreshing());
    // Config.bin is not saved when the port text is no integer, so the port gets a number before
    // the window goes.
    W().Settings.ServerPort = QStringLiteral("0");
    Fixture->Window.reset();

    // Read with plain QSettings and not through TDeskSettings, which pins the key names and the
    // spelling of the flags in the file. The interval of 60 must survive although refreshing was
    // switched off.
    const QSettings written(ini, QSettings::IniFormat);
    EXPECT_EQ(written.value(QStringLiteral("Refresh/Auto")).toString(), QStringLiteral("false"));
    EXPECT_EQ(written.value(QStringLiteral("Refresh/IntervalSeconds")).toInt(), 60);
    EXPECT_EQ(written.value(QStringLiteral("Map/AvtoNames")).toString(), QStringLiteral("true"));
    EXPECT_EQ(written.value(QStringLiteral("Map/SmallAvtos")).toString(), QStringLiteral("false"));
    EXPECT_TRUE(QFile::exists(config)) << "Config.bin is written as before, beside it";
    Fixture->Window = std::make_unique<TMeinKarte>();  // for the fixture's end
}

TEST_F(DeskTest, TheCommandsKeysTriggerTheirItemsAndTheBusyStateStopsThem) {
    Start();
    auto refresh = Spy(Action("N3"));
    auto wizard = Spy(Action("LoadTrace"));
    auto poll = Spy(KeyAction(Qt::Key_Space));
    QTest::keyClick(&W(), Qt::Key_F5);
    QTest::keyClick(&W(), Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(&W(), Qt::Key_Space);
    EXPECT_EQ(refresh->count(), 1);
    EXPECT_EQ(wizard->count(), 1);
    EXPECT_EQ(poll->count(), 1);
    // The busy state is set directly, so the test needs no running request. The counts must stay
    // at 1 while it lasts, and F5 must work again once it is lifted.
    W().Requests->OnBusy(true);
    QTest::keyClick(&W(), Qt::Key_F5);
    QTest::keyClick(&W(), Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(&W(), Qt::Key_Space);
    EXPECT_EQ(refresh->count(), 1) << "busy";
    EXPECT_EQ(wizard->count(), 1) << "busy";
    EXPECT_EQ(poll->count(), 1) << "busy";
    W().Requests->OnBusy(false);
    QTest::keyClick(&W(), Qt::Key_F5);
    EXPECT_EQ(refresh->count(), 2);
}

TEST_F(DeskTest, PlusAndMinusZoomAboutTheMiddleOfTheVisibleArea) {
    Start();
    W().Kart->KartCenter = QPoint(5000, 5000);
    W().Kart->KartScale = 0.08f;
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    const QPoint middle = MiddleMapPoint();
    // Each case starts from the scale the one before it left: 0.08, 0.16, 0.32, 0.16, 0.08, 0.16.
    // Doubling and halving are exact in a float, so the scales are compared for equality. The
    // order of the rows therefore matters.
    const struct {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        float Scale;
    } cases[] = {{Qt::Key_Plus, {}, 0.16f},
                 {Qt::Key_Equal, {}, 0.32f},
                 {Qt::Key_Minus, {}, 0.16f},
                 {Qt::Key_Minus, Qt::KeypadModifier, 0.08f},
                 {Qt::Key_Plus, Qt::KeypadModifier, 0.16f}};
    for (const auto& c : cases) {
        QTest::keyClick(&W(), c.Key, c.Modifiers);
        EXPECT_EQ(W().Kart->KartScale, c.Scale) << c.Key;
        // The allowance is two screen pixels in map units, 12.5 units at scale 0.16 and 25 at
        // 0.08. The comparison is with the middle from before the first key, so drift over several
        // steps counts too.
        EXPECT_LE((MiddleMapPoint() - middle).manhattanLength(), 2.0 / c.Scale) << c.Key;
    }
    W().Kart->KartScale = MaxKartScale;
    QTest::keyClick(&W(), Qt::Key_Plus);
    EXPECT_EQ(W().Kart->KartScale, MaxKartScale) << "the zoom bounds hold";
}

TEST_F(DeskTest, TheArrowKeysPanByAQuarterOfTheVisibleArea) {
    Start();
    W().Kart->KartCenter = QPoint(5000, 5000);
    W().Kart->KartScale = 0.5f;
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    const QSize visible = W().Kart->VisibleSize();
    // Keeps the expected step well above the tolerance of 4 units below: a width of 100 pixels
    // already gives 50 units.
    ASSERT_GT(visible.width(), 100);
    // A quarter is taken in whole pixels and then divided by the scale to get map units: 800
    // pixels give 200, which at 0.5 are 400 units.
    const QPoint quarter(int(std::lround(visible.width() / 4 / 0.5)),
                         int(std::lround(visible.height() / 4 / 0.5)));
    const struct {
        Qt::Key Key;
        QPoint Moved;  // map units, y to the north
    } cases[] = {{Qt::Key_Right, {quarter.x(), 0}},
                 {Qt::Key_Left, {-quarter.x(), 0}},
                 {Qt::Key_Up, {0, quarter.y()}},
                 {Qt::Key_Down, {0, -quarter.y()}}};
    for (const auto& c : cases) {
        // Taken anew for each key, so a rounding error in one step does not carry over into the
        // next.
        const QPoint before = MiddleMapPoint();
        QTest::keyClick(&W(), c.Key);
        EXPECT_LE((MiddleMapPoint() - before - c.Moved).manhattanLength(), 4) << c.Key;
        EXPECT_EQ(W().Kart->KartScale, 0.5f);
    }
}

TEST_F(DeskTest, EscClosesTheTopmostDialogAsCancelWould) {
    Start();
    TOptionsForm options(W().Settings, W().Clock);
    TToolForm tool(*W().Kart, *W().AvtoList);
    TTraceWizard wizard;
    // The commands open the dialogs through these global pointers, so they are pointed at the
    // local dialogs here and cleared before those go out of scope.
    OptionsForm = &options;
    ToolForm = &tool;
    TraceWizard = &wizard;
    W().Settings.ServerAddress = QStringLiteral("10.0.0.1");
    options.ShowSettings();
    // Each dialog as its command shows it; Esc goes to whatever is topmost.
    const auto escape = [](const std::function<void(QWidget*)>& before) {
        // A modal dialog keeps trigger() from returning until it closes. The key press is
        // therefore queued beforehand and runs in the dialog's own event loop, so escape() must be
        // called before the trigger it belongs to.
        QTimer::singleShot(0, [before] {
            QWidget* shown = QApplication::activeModalWidget();
            ASSERT_NE(shown, nullptr);
            before(shown);
            QTest::keyClick(shown, Qt::Key_Escape);
        });
    };
    // The typed text makes a difference between cancel and accept visible: Esc must leave the
    // stored address alone and put the field back to it.
    escape([](QWidget* shown) {
        shown->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QStringLiteral("typed"));
    });
    Action("N2")->trigger();
    EXPECT_FALSE(options.isVisible());
    EXPECT_EQ(W().Settings.ServerAddress, QStringLiteral("10.0.0.1")) << "nothing taken over";
    EXPECT_EQ(options.findChild<QLineEdit*>(QStringLiteral("Edit1"))->text(),
              QStringLiteral("10.0.0.1"))
        << "the settings shown again, as \"Отмена\" does";

    W().KlientBase->PointCount = 0;
    escape([](QWidget*) {});
    Action("LoadTrace")->trigger();
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_FALSE(wizard.TraceAccepted);

    escape([](QWidget*) {});
    Action("N5")->trigger();
    EXPECT_FALSE(tool.isVisible());
    EXPECT_EQ(W().Kart->MarkPoint.X, 0.0f) << "no marker";
    OptionsForm = nullptr;
    ToolForm = nullptr;
    TraceWizard = nullptr;
}

}  // namespace
