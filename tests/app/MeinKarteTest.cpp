/*
 * Runs the main window TMeinKarte in a sandbox folder and checks its menus, its start from
 * Config.bin, its exit and the dialogs it opens. The settings tests write a record through
 * TConfigClass, build a window, perhaps change its state, and read the record back after the
 * window is gone. Saving happens when the window is destroyed, so the scope of the window decides
 * when the file may be read. The sandbox also collects the messages shown and sets the free disk
 * space the save sees.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QTimer>
#include <QTreeView>
#include <QtTest/QTest>

#include <algorithm>

#include "MapWriter.h"
#include "app/uConfigClass.h"
#include "app/uOptionsForm.h"
#include "app/uSplash.h"
#include "protocol/Zip.h"
#include "support/MainWindow.h"
#include "support/Printers.h"
#include "support/Sandbox.h"

namespace {

// A record whose view, server, login and hours all differ from those of a window started without a
// file, so a field that is not restored is noticed. The braces zero whatever is not set here. The
// Cyrillic password also checks that text beyond ASCII survives the file.
TConfigRec SavedSettings() {
    TConfigRec rec{};
    rec.CenterX = 4800;
    rec.CenterY = 5200;
    rec.Scale = 0.08f;
    rec.ListLeft = 640;
    rec.ListTop = 90;
    rec.Server = ShortString<16>::FromText(u"127.0.0.1");
    rec.Port = 7001;
    rec.Login = ShortString<16>::FromText(u"disp");
    rec.Password = ShortString<16>::FromText(u"секрет");
    rec.Hours = 2;
    return rec;
}

// Each test gets its own sandbox as a member of the fixture. Windows built in a test body are
// destroyed before it, so their save at exit still finds the folder.
class MeinKarteTest : public ::testing::Test {
protected:
    // The map has to be in the folder before a test builds its window, which is why it is written
    // here and not in the tests.
    void SetUp() override { MapWriter().Save(Box.FilePath(QStringLiteral("mapsVolg.rn"))); }

    // Uses the program's own Save(), so it obeys the sandbox's free space as well: a test that
    // lowers FreeBytes must call this first.
    void WriteSettings(const TConfigRec& rec) {
        TConfigClass config;
        config.Rec = rec;
        ASSERT_TRUE(config.Save());
    }
    // The record the last exit wrote; Magic 0 when no file was written.
    TConfigRec WrittenSettings() {
        TConfigRec rec{};
        if (QFile::exists(Box.FilePath(QStringLiteral("Config.bin")))) {
            TConfigClass config;
            config.Load();
            rec = config.Rec;
        }
        return rec;
    }
    // Gives the unpacked record for a byte-for-byte comparison. Bytes 8 to 15 hold the time of the
    // save and are left out, since they differ between two saves of equal settings. The packed
    // file would not do, because that time changes it as well. EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    QByteArray StoredRecord() {
        QFile file(Box.FilePath(QStringLiteral("Config.bin")));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        TByteBuffer buffer(file.readAll());
        UnzipStream(buffer, 64 * 1024);
        // Everything but the time of the save.
        return buffer.Bytes().left(8) + buffer.Bytes().mid(16);
    }

    Sandbox Box;
};

// Gives "name=text" for each action, in menu order. A separator has neither and would come out as
// a bare "=", so a list taken straight from a menu also proves that it has no separators.
QStringList Captions(const QList<QAction*>& actions) {
    QStringList captions;
    for (const QAction* action : actions) {
        captions << action->objectName() + u'=' + action->text();
    }
    return captions;
}

// A menu's items without its separators.
QList<QAction*> Items(const QMenu* menu) {
    QList<QAction*> items;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            items << action;
        }
    }
    return items;
}

// Each item's key as the menu shows it, or whether it is checkable and checked.
QStringList Keys(const QList<QAction*>& actions) {
    // Examples of the result are "AvtoNames checkable on", "SaveKart Ctrl+S" and, for an item with
    // neither key nor check mark, just "N2".
    QStringList keys;
    for (const QAction* action : actions) {
        QString key = action->objectName();
        if (action->isCheckable()) {
            key += action->isChecked() ? u" checkable on" : u" checkable off";
        }
        if (!action->shortcut().isEmpty()) {
            // PortableText gives the same key names in every locale, so the expected strings do
            // not depend on the machine's language.
            key += u' ' + action->shortcut().toString(QKeySequence::PortableText);
        }
        keys << key;
    }
    return keys;
}

}  // namespace

TEST_F(MeinKarteTest, TheMenuHasTheCommandsOfTheDesign) {
    TMeinKarte window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Korvenet v0.1 Light"));
    const QMenuBar* bar = window.findChild<QMenuBar*>(QStringLiteral("MainMenu1"));
    ASSERT_NE(bar, nullptr);
    const QMenu* n1 = window.findChild<QMenu*>(QStringLiteral("N1"));
    ASSERT_NE(n1, nullptr);
    const QMenu* view = window.findChild<QMenu*>(QStringLiteral("ViewMenu"));
    ASSERT_NE(view, nullptr);
    // Compares the actions themselves and their order, so an extra, missing or moved entry in the
    // bar fails. Two entries are menus and two are plain commands.
    EXPECT_EQ(bar->actions(),
              (QList<QAction*>{
                  n1->menuAction(), window.findChild<QAction*>(QStringLiteral("OpenKart")),
                  window.findChild<QAction*>(QStringLiteral("AboutMe")), view->menuAction()}))
        << "the three menus as before, then \"Вид\" to the right";
    EXPECT_EQ(n1->title(), QStringLiteral("Действия"));
    // Passed without Items(), unlike the view menu below, so a separator in this menu would fail
    // the test.
    EXPECT_EQ(Captions(n1->actions()),
              (QStringList{QStringLiteral("N3=Обновить справочник"),
                           QStringLiteral("LoadTrace=Мастер маршрутов..."),
                           QStringLiteral("N2=Настройки..."), QStringLiteral("N5=Компас..."),
                           QStringLiteral("N4=Выход")}));
    EXPECT_EQ(Captions({bar->actions()[1], bar->actions()[2]}),
              (QStringList{QStringLiteral("OpenKart=Открыть карту..."),
                           QStringLiteral("AboutMe=О программе...")}));
    EXPECT_EQ(view->title(), QStringLiteral("Вид"));
    EXPECT_EQ(
        Captions(Items(view)),
        (QStringList{
            QStringLiteral("AutoRefresh=Автообновление"), QStringLiteral("AvtoNames=Подписи машин"),
            QStringLiteral("SmallAvtos=Мелкие значки"), QStringLiteral("WholeKart=Вся карта"),
            QStringLiteral("WholeTrace=Весь маршрут"), QStringLiteral("WholeFleet=Весь автопарк"),
            QStringLiteral("ExportTrace=Экспорт маршрута..."),
            QStringLiteral("SaveKart=Сохранить карту..."),
            QStringLiteral("CancelRequest=Прервать запрос")}));
    // No settings file has been written here, so the check marks are the defaults: names on,
    // automatic refresh and small markers off.
    EXPECT_EQ(
        Keys(Items(view)),
        (QStringList{QStringLiteral("AutoRefresh checkable off"),
                     QStringLiteral("AvtoNames checkable on"),
                     QStringLiteral("SmallAvtos checkable off"), QStringLiteral("WholeKart Home"),
                     QStringLiteral("WholeTrace Ctrl+Home"),
                     QStringLiteral("WholeFleet Shift+Home"), QStringLiteral("ExportTrace Ctrl+E"),
                     QStringLiteral("SaveKart Ctrl+S"), QStringLiteral("CancelRequest Esc")}));
    EXPECT_EQ(Keys(n1->actions()),
              (QStringList{QStringLiteral("N3 F5"), QStringLiteral("LoadTrace Ctrl+R"),
                           QStringLiteral("N2"), QStringLiteral("N5"), QStringLiteral("N4")}));
    const QScrollArea* scrollBox = window.findChild<QScrollArea*>(QStringLiteral("ScrollBox1"));
    ASSERT_NE(scrollBox, nullptr);
    EXPECT_EQ(window.centralWidget(), scrollBox);
    EXPECT_EQ(scrollBox->widget()->objectName(), QStringLiteral("Image1"));
}

TEST_F(MeinKarteTest, WithoutASettingsFileTheViewAndTheSettingsStayAtTheirStart) {
    TMeinKarte window;
    EXPECT_EQ(window.Kart->KartCenter, QPoint(0, 0));
    EXPECT_EQ(window.Kart->KartScale, 0.02f);
    EXPECT_TRUE(window.Settings.ServerAddress.isEmpty());
    EXPECT_TRUE(window.Settings.ServerPort.isEmpty());
    EXPECT_TRUE(window.Settings.UserLogin.isEmpty());
    EXPECT_TRUE(window.Settings.UserPassword.isEmpty());
    EXPECT_EQ(window.Clock.HoursOffset, 0);
    // A missing Config.bin is an ordinary first start and must not be reported.
    EXPECT_TRUE(Box.Messages.isEmpty());
}

TEST_F(MeinKarteTest, TheSettingsFileBecomesTheRunningState) {
    WriteSettings(SavedSettings());
    TMeinKarte window;
    EXPECT_EQ(window.Kart->KartCenter, QPoint(4800, 5200));
    EXPECT_EQ(window.Kart->KartScale, 0.08f);
    EXPECT_EQ(window.Settings.ServerAddress, QStringLiteral("127.0.0.1"));
    // The record holds the port as a number and the window as text, so 7001 has to come back as
    // "7001".
    EXPECT_EQ(window.Settings.ServerPort, QStringLiteral("7001"));
    EXPECT_EQ(window.Settings.UserLogin, QStringLiteral("disp"));
    EXPECT_EQ(window.Settings.UserPassword, QStringLiteral("секрет"));
    EXPECT_EQ(window.Clock.HoursOffset, 2);
}

// Loading and saving must be exact opposites. The port goes from number to text and back and the
// strings through a fixed length, and neither may change a byte of the record.
TEST_F(MeinKarteTest, ARunWithoutChangesWritesTheSettingsBackUnchanged) {
    WriteSettings(SavedSettings());
    const QByteArray before = StoredRecord();
    { TMeinKarte window; }
    EXPECT_EQ(StoredRecord(), before);
    EXPECT_TRUE(Box.Messages.isEmpty());
}

TEST_F(MeinKarteTest, ChangedSettingsAreWrittenAtExitAndTextsCutTo16) {
    WriteSettings(SavedSettings());
    {
        TMeinKarte window;
        window.Kart->KartCenter = QPoint(-10, 20);
        window.Kart->KartScale = 0.5f;
        // This text has 17 characters, so the last one is lost and the saved address ends in the
        // colon. The login below has 19 and loses three. The limit counts characters, not bytes:
        // Cyrillic text keeps 16 as well.
        window.Settings.ServerAddress = QStringLiteral("192.168.100.200:9");
        // A port only has to be an integer to be saved; its range is not checked, so -5 arrives in
        // the record as it is.
        window.Settings.ServerPort = QStringLiteral("-5");
        window.Settings.UserLogin = QStringLiteral("очень-длинный-логин");
        window.Clock.HoursOffset = -12;
    }
    const TConfigRec rec = WrittenSettings();
    EXPECT_EQ(QPoint(rec.CenterX, rec.CenterY), QPoint(-10, 20));
    EXPECT_EQ(rec.Scale, 0.5f);
    EXPECT_EQ(rec.Server.Text(), QStringLiteral("192.168.100.200:"));
    EXPECT_EQ(rec.Port, -5);
    EXPECT_EQ(rec.Login.Text(), QStringLiteral("очень-длинный-ло"));
    EXPECT_EQ(rec.Hours, -12);
}

TEST_F(MeinKarteTest, APanelPlaceBeyondTheScreenGoesBackToThatEdgesStart) {
    // The limits 1024 and 768 themselves are still allowed. Each axis is judged alone: 1025 sets
    // the left edge to 0 and leaves the top at 768. There is no lower limit, so -30 stays.
    const struct {
        QPoint Saved;
        QPoint Restored;
    } cases[] = {{{1024, 768}, {1024, 768}},
                 {{1025, 768}, {0, 768}},
                 {{1024, 769}, {1024, 0}},
                 {{-30, 5}, {-30, 5}}};
    for (const auto& c : cases) {
        TConfigRec rec = SavedSettings();
        rec.ListLeft = c.Saved.x();
        rec.ListTop = c.Saved.y();
        WriteSettings(rec);
        { TMeinKarte window; }
        // The restored place is read from the record that the window writes at exit, so the test
        // needs no access to the panel itself.
        const TConfigRec written = WrittenSettings();
        EXPECT_EQ(QPoint(written.ListLeft, written.ListTop), c.Restored)
            << c.Saved.x() << "," << c.Saved.y();
    }
}

TEST_F(MeinKarteTest, ASaveRefusedForLackOfSpaceIsReported) {
    WriteSettings(SavedSettings());
    // Lowered only after the settings are written, because that helper saves under the same limit
    // and would fail. 10240 bytes free still count as too few.
    Box.FreeBytes = 10240;
    { TMeinKarte window; }
    EXPECT_EQ(Box.Messages, QStringList{QStringLiteral("Настройки не сохранены!")});
}

// No settings are written beforehand, so a Config.bin found at the end could only come from the
// refused save. The message must quote the text that was not a number.
TEST_F(MeinKarteTest, APortThatIsNoNumberIsReportedAndNothingIsSaved) {
    {
        TMeinKarte window;
        window.Settings.ServerPort = QStringLiteral("порт");
    }
    EXPECT_EQ(
        Box.Messages,
        QStringList{QStringLiteral("Настройки не сохранены!\n«порт» не является целым числом")});
    EXPECT_FALSE(QFile::exists(Box.FilePath(QStringLiteral("Config.bin"))));
}

TEST_F(MeinKarteTest, ExitFadesTheWindowOutAndThenSavesTheSettings) {
    WriteSettings(SavedSettings());
    auto window = std::make_unique<TMeinKarte>();
    // The window has read the file by now. Removing it makes the file's return the sign that a
    // save took place.
    QFile::remove(Box.FilePath(QStringLiteral("Config.bin")));
    window->show();
    window->Kart->KartCenter = QPoint(-10, 20);
    QElapsedTimer clock;
    clock.start();
    // Exit only starts the fade and returns, so the test has to keep the event loop running until
    // the window is hidden.
    window->findChild<QAction*>(QStringLiteral("N4"))->trigger();
    QList<double> opacities;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The opacity is recorded each time the wait checks its condition, which gives a
            // series of samples over the whole fade.
            opacities << window->windowOpacity();
            return !window->isVisible();
        },
        5000));
    // Ten milliseconds less than the fade's length are accepted, to allow for timer rounding.
    EXPECT_GE(clock.elapsed(), 690) << "the fade lasts 700 ms";
    // At least one sample must lie well between the ends; a window that vanished in a single step
    // would pass the other checks on the opacity.
    EXPECT_TRUE(std::any_of(opacities.begin(), opacities.end(), [](double opacity) {
        return 0.2 < opacity && opacity < 0.8;
    })) << "seen half faded";
    // Read backwards, the samples must ascend, which means that in time the opacity never rises.
    EXPECT_TRUE(std::is_sorted(opacities.rbegin(), opacities.rend())) << "fading out, never in";
    EXPECT_LT(opacities.last(), 0.05);
    EXPECT_FALSE(QFile::exists(Box.FilePath(QStringLiteral("Config.bin"))))
        << "closing does not save yet";
    // Destroying the window is what saves. The changed centre in the new file shows that the state
    // was taken at this moment and not when the window was built.
    window.reset();
    EXPECT_EQ(QPoint(WrittenSettings().CenterX, WrittenSettings().CenterY), QPoint(-10, 20));
}

TEST_F(MeinKarteTest, SettingsAndAboutOpenTheirWindowsModally) {
    TMeinKarte window;
    TOptionsForm options(window.Settings, window.Clock);
    TSplashForm splash;
    // The window's commands reach the dialogs through these globals. They are cleared at the end
    // because the dialogs are local to the test.
    OptionsForm = &options;
    SplashForm = &splash;
    const struct {
        const char* Action;
        QWidget* Window;
    } cases[] = {{"N2", &options}, {"AboutMe", &splash}};
    for (const auto& c : cases) {
        QWidget* shown = nullptr;
        // Queued before the trigger, which returns only when the modal window has closed. The
        // active window is noted before close(), since afterwards it would no longer be the modal
        // one. Capturing by reference works because the timer fires while trigger() is still
        // running.
        QTimer::singleShot(0, [&] {
            shown = QApplication::activeModalWidget();
            c.Window->close();
        });
        window.findChild<QAction*>(QString::fromLatin1(c.Action))->trigger();
        EXPECT_EQ(shown, c.Window) << c.Action;
    }
    OptionsForm = nullptr;
    SplashForm = nullptr;
}

TEST_F(MeinKarteTest, TheOpenMapDialogShowsItsColumnsWhole) {
    TMeinKarte window;
    QFileDialog* dialog = window.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_GE(dialog->width(), 800);
    EXPECT_GE(dialog->height(), 500);
    // The long name and the six-digit size give the columns something wide to show; with short
    // entries even narrow columns would pass.
    QFile file(
        Box.FilePath(QStringLiteral("a rather long map name of the south-west district.rn")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(123456, 'x'));
    file.close();
    dialog->setDirectory(Box.Folder());
    dialog->show();
    const QTreeView* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(details, nullptr);
    // The dialog reads the folder in the background, so the rows arrive some time after show().
    // Two are expected: the map from SetUp() and the file written above.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return details->model()->rowCount(details->rootIndex()) >= 2; }));
    // Gives the view time to adjust its columns after the rows have come in.
    QTest::qWait(50);
    const QAbstractItemView* view = details;  // whose size hint of a column is public
    // The four columns of the file list are name, size, type and date.
    for (int column = 0; column < 4; ++column) {
        EXPECT_GE(details->columnWidth(column), view->sizeHintForColumn(column)) << column;
    }
    dialog->close();
}

// A name typed in part, its completion list up, Enter: the map opens and no list of
// the dialog's is left over the map.
TEST_F(MeinKarteTest, TheOpenMapDialogLeavesNoCompletionListBehind) {
    // Two names with the same start give the completion a real choice while only "district-" is
    // typed. The rest of the name then picks one of them.
    MapWriter().Save(Box.FilePath(QStringLiteral("district-north.rn")));
    MapWriter().Save(Box.FilePath(QStringLiteral("district-south.rn")));
    TMeinKarte window;
    window.show();
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(Box.Folder());
    bool popupShown = false;
    // The command below blocks while the dialog is open, so the typing is queued first and runs
    // inside it. If the name field is not found, the ASSERT leaves only this lambda and popupShown
    // stays false.
    QTimer::singleShot(0, [&] {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("district-"));
        const QCompleter* completer = name->completer();
        // The list may appear a little after the last key, hence the wait. It must have been up at
        // least once, or finding no list at the end would prove nothing.
        popupShown = completer && QTest::qWaitFor([&] { return completer->popup()->isVisible(); });
        QTest::keyClicks(name, QStringLiteral("north.rn"));
        QTest::keyClick(name, Qt::Key_Return);
        // If Enter did not close the dialog, this does after 100 ms, so that trigger() returns and
        // the test can fail instead of hanging. With the dialog as context, the timer is dropped
        // should the dialog be destroyed first.
        QTimer::singleShot(100, dialog, [dialog] { dialog->reject(); });  // should it stay
    });
    window.findChild<QAction*>(QStringLiteral("OpenKart"))->trigger();
    EXPECT_TRUE(popupShown) << "the list came up while typing";
    // A completion list is a top-level window of type Popup, so all such windows of the
    // application are searched and not just the children of the dialog.
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(widget->isVisible() && widget->windowType() == Qt::Popup)
            << widget->metaObject()->className();
    }
}
