/*
 * Drives the vehicle list panel of a real main window with simulated mouse and key events, and
 * checks what it shows, where it stands and how it moves the map. A directory reply in text form
 * goes through LoadDirectory into the vehicle table, whose Names the tests put into the list box;
 * choosing an entry then fills the labels and the picture. The fixture looks controls up by their
 * text, so a changed caption breaks the lookup as well as the check. Tests of visibility, dragging
 * or the keyboard must show the window first, and those of a restart destroy it and build a second
 * one on the same settings.
 */
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest/QTest>

#include "fleet/uAvtoList.h"
#include "fleet/uSmartList.h"
#include "gui/ClickLabel.h"
#include "gui/Resources.h"
#include "platform/Cp1251.h"
#include "support/MainWindow.h"
#include "support/Mouse.h"
#include "support/Panel.h"
#include "support/Printers.h"

namespace {

// Gives the expected picture in the form the panel shows it, with the white pixels masked out. The
// mask is part of the comparison: an unmasked resource would differ from the label's pixmap even
// where the drawing is the same.
QImage Shown(const char* name) {
    QPixmap picture = QPixmap::fromImage(LoadResourcePicture(QString::fromLatin1(name)));
    picture.setMask(picture.createMaskFromColor(Qt::white));
    return picture.toImage();
}

// GoogleTest builds a new fixture object for each test, so no selection, panel place or map view
// passes from one test to the next through these members.
class SmartListTest : public ::testing::Test {
protected:
    // Good only while Fixture.Window holds a window. After Fixture.Window.reset() neither this nor
    // Panel(), which goes through it, may be called.
    TMeinKarte& W() { return *Fixture.Window; }
    TSmartList* Panel() { return W().Fleet->SmartList; }
    // Compares the whole text, not a part of it, and takes the first match. The null result lets a
    // test check that a text is absent or wrong without stopping in the lookup.
    template <class T>
    T* Child(const char* name) {
        for (T* child : Panel()->findChildren<T*>()) {
            if (child->text() == QString::fromUtf8(name))
                return child;
        }
        return nullptr;
    }
    // The picture label has no caption to look for, so it is known by holding a pixmap or, before
    // it has one, by its empty text. The first such label wins, so another label without text
    // placed before it would be taken instead.
    QLabel* StateImage() {
        for (QLabel* label : Panel()->findChildren<QLabel*>()) {
            if (!label->pixmap().isNull() || label->text().isEmpty())
                return label;
        }
        return nullptr;
    }
    // For labels whose end changes with the vehicle, such as the speed after "Движение: ". It
    // finds nothing while the label shows another wording, for example "Стоянка".
    QLabel* LabelStartingWith(const char* text) {
        for (QLabel* label : Panel()->findChildren<QLabel*>()) {
            if (label->text().startsWith(QString::fromUtf8(text)))
                return label;
        }
        return nullptr;
    }
    QGroupBox* Box(const char* title) {
        for (QGroupBox* box : Panel()->findChildren<QGroupBox*>()) {
            if (box->title() == QString::fromUtf8(title))
                return box;
        }
        return nullptr;
    }
    // The window as the program shows it, so the map area has its real size.
    void ShowWindow() {
        W().resize(TestScreen);
        W().show();
    }
    // A directory of one moving vehicle, fixed at 15.03.2008 08:30:15.
    void LoadOneVehicle() {
        // The figures the tests expect come from this record: 20.0 knots times 1.852 is 37.04,
        // shown as 37 км/ч, and course 100 lies in the third 45-degree sector, picture A2.
        TByteBuffer reply(
            QByteArray("1%7%Bus 7%$GPRMC,083015,A,4845.0,N,04435.0,E,20.0,100,150308,,\r\n"));
        W().AvtoList->LoadDirectory(reply);
        // Adds the names directly, without Fleet->ShowDirectory, and leaves no entry chosen: the
        // current row stays -1 until a test sets it.
        Panel()->GetListBox()->addItems(W().AvtoList->Names);
    }
    // Both points are in the panel's own coordinates as it stands before the drag. The panel
    // should travel by their difference: from (60, 8) to (160, 58) is 100 right and 50 down.
    void Drag(QPoint from, QPoint to) {
        QTest::mousePress(Panel(), Qt::LeftButton, {}, from);
        MoveMouse(Panel(), to, Qt::LeftButton);
        QTest::mouseRelease(Panel(), Qt::LeftButton, {}, to);
    }
    // The leading :: is needed: inside the class this member hides the helper of the same name,
    // and the call with an argument would not compile.
    QString MoveText() { return ::MoveText(Panel()); }

    MainWindowFixture Fixture;
};

}  // namespace

TEST_F(SmartListTest, ThePanelIsLaidOutAsDesigned) {
    EXPECT_EQ(Panel()->Caption(), QStringLiteral("Автопарк"));
    // 1024 / 5 is 204 in whole numbers. The boxes take 204 - 10 = 194 of it, which with a left
    // edge of 5 leaves 5 on the right too.
    EXPECT_EQ(Panel()->geometry(), QRect(0, 0, 1024 / 5, 256));
    const auto boxes = Panel()->findChildren<QGroupBox*>();
    // Stops the test here on another count, because the lines below index the list.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0]->title(), QStringLiteral("Справочник"));
    EXPECT_EQ(boxes[0]->geometry(), QRect(5, 23, 204 - 10, 110));
    EXPECT_EQ(boxes[1]->title(), QStringLiteral("Информация"));
    EXPECT_EQ(boxes[1]->geometry(), QRect(5, 143, 204 - 10, 105));
    EXPECT_EQ(Child<ClickLabel>("Опросить")->pos(), QPoint(10, 35));
}

TEST_F(SmartListTest, ThePictureAndTheLabelsStandInTheInformationBoxAsDesigned) {
    // The labels are found by their texts, so a vehicle must be chosen before the table of cases
    // is built.
    LoadOneVehicle();
    Panel()->GetListBox()->setCurrentRow(0);
    QGroupBox* info = Box("Информация");
    // The places are written as distances from 194 and 110: the picture stands at (154, 65), the
    // labels at heights 35, 60 and 85. With its 32 pixels the picture ends before 186 across and
    // 97 down, inside the box of 194 by 105.
    const struct {
        const char* Name;
        QWidget* Control;
        QPoint Pos;
    } cases[] = {{"StateImage", StateImage(), QPoint(194 - 40, 110 - 45)},
                 {"PollLabel", Child<ClickLabel>("Опросить"), QPoint(10, 110 - 75)},
                 {"MoveLabel", LabelStartingWith("Движение: "), QPoint(10, 110 - 50)},
                 {"DateLabel", LabelStartingWith("Дата: "), QPoint(10, 110 - 25)}};
    for (const auto& c : cases) {
        ASSERT_NE(c.Control, nullptr) << c.Name;
        EXPECT_EQ(c.Control->parentWidget(), info) << c.Name;
        EXPECT_EQ(c.Control->pos(), c.Pos) << c.Name;
    }
    EXPECT_EQ(StateImage()->pixmap().size(), QSize(32, 32));
    QListWidget* list = Panel()->GetListBox();
    EXPECT_EQ(list->parentWidget(), Box("Справочник"));
    EXPECT_EQ(list->geometry(), Box("Справочник")->contentsRect()) << "the list fills its box";

    // The form font keeps the longest date clear of the heading arrow.
    EXPECT_EQ(LabelStartingWith("Дата: ")->text(), QStringLiteral("Дата: 15.03.2008 08:30:15"));
    // The picture starts at 154, so the text may reach 153 at most; right() is the last column
    // inside the label.
    EXPECT_LT(LabelStartingWith("Дата: ")->geometry().right(), StateImage()->x());
}

TEST_F(SmartListTest, TheBoxesAndTheirLabelsPaintInThePanelColour) {
    LoadOneVehicle();
    Panel()->GetListBox()->setCurrentRow(0);
    // grab() paints the panel and its children into a pixmap without the window being on the
    // screen.
    const QImage shown = Panel()->grab().toImage();
    const QGroupBox* dir = Box("Справочник");
    const QGroupBox* info = Box("Информация");
    // All points are brought into the panel's coordinates, those of the grabbed image. The boxes
    // need one step up, while the label lies inside a box and needs mapTo to climb both levels.
    const struct {
        const char* Where;
        QPoint At;
    } cases[] = {
        {"directory box below its caption",
         dir->mapToParent(QPoint(150, dir->contentsRect().top() - 2))},
        {"list", dir->mapToParent(QPoint(100, 60))},
        {"information box", info->mapToParent(QPoint(120, 25))},
        {"information box beside the labels", info->mapToParent(QPoint(100, 70))},
        {"behind the movement label's text",
         LabelStartingWith("Движение")->mapTo(Panel(), QPoint(0, 0))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown.pixelColor(c.At), QColor(255, 255, 255)) << c.Where;
    }
}

TEST_F(SmartListTest, SpeedAndCourseChooseTheLabelAndThePicture) {
    // A moving vehicle's picture number is the course divided by 45, rounded down and taken modulo
    // 8: 44 gives 0, 45 gives 1, 359 gives 7, and 360 gives 8, which comes round to 0. At speed 0
    // the course has no say: 200 would be A4 but STOP is shown. The last case shows that the arrow
    // comes back after a stop.
    const struct {
        int Speed;
        int Course;
        const char* Move;
        const char* Picture;
    } cases[] = {{37, 44, "Движение: 37 км/ч", "A0"},  {37, 45, "Движение: 37 км/ч", "A1"},
                 {37, 359, "Движение: 37 км/ч", "A7"}, {37, 360, "Движение: 37 км/ч", "A0"},
                 {0, 200, "Стоянка", "STOP"},          {5, 180, "Движение: 5 км/ч", "A4"}};
    for (const auto& c : cases) {
        // Both values are set before either check, since the picture depends on the pair.
        Panel()->ShowSpeed(c.Speed);
        Panel()->ShowCourse(c.Course);
        EXPECT_EQ(MoveText(), QString::fromUtf8(c.Move)) << c.Speed << " " << c.Course;
        EXPECT_EQ(StateImage()->pixmap().toImage(), Shown(c.Picture)) << c.Speed << " " << c.Course;
    }
}

TEST_F(SmartListTest, TheRightButtonFoldsAndUnfoldsOnTheTitleBandOnly) {
    QTest::mouseClick(Panel(), Qt::RightButton, {}, QPoint(60, 8));
    EXPECT_EQ(Panel()->height(), 18);
    QTest::mouseClick(Panel(), Qt::RightButton, {}, QPoint(60, 8));
    EXPECT_EQ(Panel()->height(), 256);
    // The panel is unfolded again by now, so a fold caused by a click on the list would show as a
    // height of 18.
    QTest::mouseClick(Panel()->GetListBox()->viewport(), Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_EQ(Panel()->height(), 256);
}

TEST_F(SmartListTest, TheLeftButtonDragsThePanelAndItsPlaceIsKeptForTheNextStart) {
    ShowWindow();
    Drag(QPoint(60, 8), QPoint(160, 58));
    EXPECT_EQ(Panel()->pos(), QPoint(100, 50));

    // The exit writes the settings, so the port is made a number first; the second window needs
    // the same before it goes at the end of the test.
    Fixture.Window->Settings.ServerPort = QStringLiteral("0");
    Fixture.Window.reset();  // exit: the place goes into the settings
    TMeinKarte next;
    EXPECT_EQ(next.Fleet->SmartList->pos(), QPoint(100, 50));
    next.Settings.ServerPort = QStringLiteral("0");
}

TEST_F(SmartListTest, DraggingKeepsTheGrabbedPointInsideTheMapArea) {
    ShowWindow();
    const QRect area = Panel()->parentWidget()->rect();
    const QPoint grab(60, 8);
    // What is held inside the area is the grabbed point, not the panel: pulled far left, the point
    // stops at (0, 100) and the panel itself stands at (-60, 92). Under the menu it is the same
    // upwards, with the panel at (240, -8).
    const struct {
        const char* Towards;
        QPoint Beyond;  // in the map area's coordinates
        QPoint Kept;
    } cases[] = {
        {"under the menu", QPoint(300, -40), QPoint(300, 0)},
        {"far left", QPoint(-500, 100), QPoint(0, 100)},
        {"far bottom right corner", area.bottomRight() + QPoint(300, 200), area.bottomRight()},
    };
    for (const auto& c : cases) {
        // Each case starts from the corner, so the end of one drag does not shift the next.
        Panel()->move(0, 0);
        Drag(grab, Panel()->mapFromParent(c.Beyond));
        EXPECT_EQ(Panel()->mapToParent(grab), c.Kept) << c.Towards;
    }

    // Dropped at the far corner, it comes back there at the next start, still to be taken.
    const QPoint dropped = Panel()->pos();
    Fixture.Window->Settings.ServerPort = QStringLiteral("0");
    Fixture.Window.reset();
    TMeinKarte next;
    EXPECT_EQ(next.Fleet->SmartList->pos(), dropped);
    next.Settings.ServerPort = QStringLiteral("0");
}

TEST_F(SmartListTest, WithMovableAndCollapsibleOffTheButtonsDoNothing) {
    // A second panel, apart from the window's own, to meet the two switches at their initial
    // values.
    TSmartList panel(&W());
    EXPECT_FALSE(panel.Movable);
    EXPECT_FALSE(panel.Collapsible);
    panel.resize(200, panel.height());
    panel.BuildLayout();
    // Away from the corner, so that a drag that worked would show as (130, 90).
    panel.move(30, 40);
    QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(60, 8));
    MoveMouse(&panel, QPoint(160, 58), Qt::LeftButton);
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(160, 58));
    EXPECT_EQ(panel.pos(), QPoint(30, 40));
    QTest::mouseClick(&panel, Qt::RightButton, {}, QPoint(60, 8));
    EXPECT_EQ(panel.height(), TSmartList::ExpandedHeight);
}

TEST_F(SmartListTest, TheBusyStateDisablesTheListAndThePollCommand) {
    Panel()->DisableCommands();
    EXPECT_FALSE(Panel()->GetListBox()->isEnabled());
    EXPECT_FALSE(Child<ClickLabel>("Опросить")->isEnabled());
    Panel()->EnableCommands();
    EXPECT_TRUE(Panel()->GetListBox()->isEnabled());
    EXPECT_TRUE(Child<ClickLabel>("Опросить")->isEnabled());
}

TEST_F(SmartListTest, ADirectoryFillsTheListAndAChoiceShowsTheVehiclesState) {
    // The two records differ in what the labels turn on: the first moves and has a time of day,
    // the second has speed 0 and the time 000000.
    TByteBuffer reply(
        QByteArray("1%7%ПАЗ%$GPRMC,083015,A,4845.0,N,04435.0,E,20.0,100,150308,,\r\n"
                   "1%8%ЗИЛ%$GPRMC,000000,A,4845.0,N,04435.0,E,0,10,150308,,\r\n"));
    W().AvtoList->LoadDirectory(reply);
    Panel()->GetListBox()->addItems(W().AvtoList->Names);
    Panel()->GetListBox()->setCurrentRow(0);
    EXPECT_EQ(MoveText(), QStringLiteral("Движение: 37 км/ч"));
    EXPECT_EQ(StateImage()->pixmap().toImage(), Shown("A2"));
    EXPECT_NE(Child<QLabel>("Дата: 15.03.2008 08:30:15"), nullptr);

    Panel()->GetListBox()->setCurrentRow(1);
    EXPECT_EQ(MoveText(), QStringLiteral("Стоянка"));
    EXPECT_EQ(StateImage()->pixmap().toImage(), Shown("STOP"));
    // Child compares whole texts, so a label ending in 00:00:00 would not be found.
    EXPECT_NE(Child<QLabel>("Дата: 15.03.2008"), nullptr) << "midnight shows the date alone";
}

// A refresh keeps the list and its choice while every entry stays the same, and
// fills it anew as soon as one changes.
TEST_F(SmartListTest, ARefreshKeepsTheListOnlyWhileEveryEntryIsTheSame) {
    // Takes the path of a refresh, through ShowDirectory, instead of adding the names by hand as
    // other tests do.
    const auto refresh = [&](const char* text) {
        TByteBuffer reply{QByteArray(text)};
        W().AvtoList->LoadDirectory(reply);
        W().Fleet->ShowDirectory(true);
    };
    QListWidget* list = Panel()->GetListBox();
    refresh("1%1%a%\r\n1%2%b%\r\n1%3%c%\r\n");
    list->setCurrentRow(2);
    refresh("1%1%a%\r\n1%2%b%\r\n1%3%c%\r\n");
    EXPECT_EQ(list->currentRow(), 2);
    // The changed entry is the second while the third is chosen. The choice is lost all the same,
    // because the whole list is filled anew.
    refresh("1%1%a%\r\n1%2%x%\r\n1%3%c%\r\n");
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("2 x"));
    EXPECT_EQ(list->currentRow(), -1);
}

TEST_F(SmartListTest, WithoutSettingsTheEmptyListSaysWhereToGiveTheServerUntilItsFirstEntry) {
    ShowWindow();
    const QLabel* hint = LabelStartingWith("Укажите сервер");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), QStringLiteral("Укажите сервер в Действия → Настройки..."));
    EXPECT_TRUE(hint->isVisible());
    // The viewport's rectangle, not the list's, since the frame is no room for the hint.
    const QRect list = Panel()->GetListBox()->viewport()->rect();
    EXPECT_TRUE(list.contains(hint->geometry()));
    EXPECT_GE(hint->width(), list.width() - 8) << "the list's whole width";
    // The text wraps, so the height it needs depends on the width it got.
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "the whole text shows";

    LoadOneVehicle();
    EXPECT_FALSE(hint->isVisible());
    QListWidget* entries = Panel()->GetListBox();
    // visualItemRect answers in the viewport's coordinates, so the click has to go to the
    // viewport, not to the list.
    QTest::mouseClick(entries->viewport(), Qt::LeftButton, {},
                      entries->visualItemRect(entries->item(0)).center());
    EXPECT_EQ(entries->currentRow(), 0) << "the entry under the hint's place is clicked";
}

TEST_F(SmartListTest, ADoubleClickOnAnEntryCentresTheMapOnTheVehicle) {
    ShowWindow();
    LoadOneVehicle();
    // Drawn 100 pixels right of the picture's centre, then the view moved elsewhere.
    const TAvtoRec rec = W().AvtoList->GetAvto(0);
    // At the scale of 0.02 pixels per map unit, 5000 units are 100 pixels, which is the offset
    // asserted below.
    W().Kart->KartCenter = QPoint(int(rec.MapX) - 5000, int(rec.MapY));
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    ASSERT_EQ(W().Kart->DrawnAvtos().at(0).At, W().Kart->PicCenter + QPoint(100, 0));
    // Moves the centre without redrawing, so the picture still shows the vehicle 100 pixels to the
    // right. The double click turns that offset back into 100 / 0.02 = 5000 units and adds it to
    // this centre, hence the expected (6000, 2000). A jump to the vehicle's own coordinates would
    // give another point.
    W().Kart->KartCenter = QPoint(1000, 2000);
    // A pixmap's cache key changes when its contents do, so comparing keys tells a redraw without
    // comparing pixels.
    const qint64 shown = W().Kart->KartBitmap.cacheKey();
    QListWidget* list = Panel()->GetListBox();
    // A double click as the window system delivers it: a click, then the second press.
    const QPoint entry = list->visualItemRect(list->item(0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, entry);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, entry);
    W().Kart->FinishRedraw();
    EXPECT_EQ(W().Kart->KartCenter, QPoint(6000, 2000));
    EXPECT_EQ(W().Kart->KartScale, 0.02f);
    EXPECT_NE(W().Kart->KartBitmap.cacheKey(), shown) << "redrawn";
    EXPECT_EQ(MoveText(), QStringLiteral("Движение: 37 км/ч"));
}

TEST_F(SmartListTest, WithNothingSelectedTheListHandlersDoNothing) {
    LoadOneVehicle();
    W().Kart->KartCenter = QPoint(1000, 2000);
    const qint64 shown = W().Kart->KartBitmap.cacheKey();
    // The handlers are called through member pointers, because a real click on an entry would
    // choose it and so end the state under test.
    const struct {
        const char* Name;
        void (TFleetPanel::*Handler)(QWidget*);
    } cases[] = {{"AvtoListClick", &TFleetPanel::AvtoListClick},
                 {"AvtoListDblClick", &TFleetPanel::AvtoListDblClick}};
    for (const auto& c : cases) {
        ASSERT_EQ(Panel()->GetListBox()->currentRow(), -1);
        (*W().Fleet.*c.Handler)(Panel()->GetListBox());
        EXPECT_EQ(W().Kart->KartCenter, QPoint(1000, 2000)) << c.Name;
        EXPECT_EQ(W().Kart->KartBitmap.cacheKey(), shown) << c.Name << ": not redrawn";
        EXPECT_EQ(MoveText(), QString()) << c.Name;
    }
}

TEST(FindAvto, FindsTheNextEntryHoldingTheTextAnywhereWithCaseIgnored) {
    const QStringList entries{QStringLiteral("A101 ПАЗ Иванов"), QStringLiteral("B202 ЗИЛ Петров"),
                              QStringLiteral("C303 Ford Transit Smith-Wolfeschlegelsteinhausen"),
                              QStringLiteral("D404 ГАЗель Иванова")};
    // From is the first entry looked at, itself included, and the search goes round the end:
    // "иванов" from 3 stays at 3, and from 4, one past the last entry, finds 0. A start of -1 is
    // accepted too. Latin "IVANOV" does not match the Cyrillic name, and an empty text finds
    // nothing, though every string contains it.
    const struct {
        const char* Text;
        int From;
        int Found;
    } cases[] = {{"A101", 0, 0},    {"a101", 1, 0},          {"зил", 0, 1},
                 {"иванов", 1, 3},  {"иванов", 3, 3},        {"иванов", 4, 0},
                 {"IVANOV", 0, -1}, {"wolfeschlegel", 0, 2}, {"transit smith", 3, 2},
                 {"", 0, -1},       {"газель", -1, 3},       {"303", 2, 2},
                 {"x", 0, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(FindAvto(entries, QString::fromUtf8(c.Text), c.From), c.Found)
            << c.Text << " from " << c.From;
    }
    // With no entries there is nothing to go round, and the answer is again -1.
    EXPECT_EQ(FindAvto({}, QStringLiteral("a"), 0), -1);
}

// Adds what the find tests need: three vehicles at different places, already drawn on the map, and
// an active window, without which the list cannot take the keyboard.
class SmartListFindTest : public SmartListTest {
protected:
    void SetUp() override {
        ShowWindow();
        // The names are matched and compared here, so the reply carries its Cyrillic letters in
        // code page 1251.
        TByteBuffer reply(Cp1251::Encode(
            u"1%7%ПАЗ Иванов%$GPRMC,083015,A,4845.0,N,04435.0,E,20.0,100,150308,,\r\n"
            u"1%8%ЗИЛ Петров%$GPRMC,083015,A,4844.0,N,04434.0,E,0,10,150308,,\r\n"
            u"1%9%ГАЗель Иванова%$GPRMC,083015,A,4843.0,N,04433.0,E,0,10,150308,,\r\n"));
        W().AvtoList->LoadDirectory(reply);
        Panel()->GetListBox()->addItems(W().AvtoList->Names);
        W().Kart->RedrawKart();
        W().Kart->FinishRedraw();
        W().activateWindow();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to type
        // into an inactive window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&W()));
    }
    QListWidget* List() { return Panel()->GetListBox(); }
    void Type(const QString& text) {
        List()->setFocus();
        // The letter is carried by the event's text; Key_A is the same for all of them, so this
        // serves only a search that reads the text and not the key code.
        for (const QChar c : text) {  // Cyrillic has no key code of QTest's own
            QTest::sendKeyEvent(QTest::Click, List(), Qt::Key_A, QString(c), {});
        }
    }
};

TEST_F(SmartListFindTest, TypingInTheListChoosesTheNextEntryHoldingTheTextAndShowsItsState) {
    List()->setCurrentRow(1);
    Type(QStringLiteral("иван"));
    EXPECT_EQ(List()->currentRow(), 2) << "the next entry with the text";
    EXPECT_EQ(Panel()->ShownName(), QStringLiteral("9 ГАЗель Иванова"));
    // Waits past the keyboard input interval so that the next letter begins a new text. Without
    // the pause the second word would be added to the first, making "иваниван".
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    Type(QStringLiteral("иван"));
    EXPECT_EQ(List()->currentRow(), 0) << "a new text looks beyond the current entry, round";
    EXPECT_EQ(Panel()->ShownName(), QStringLiteral("7 ПАЗ Иванов"));
    EXPECT_EQ(MoveText(), QStringLiteral("Движение: 37 км/ч"));
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    Type(QStringLiteral("петров"));
    EXPECT_EQ(List()->currentRow(), 1);
    EXPECT_EQ(MoveText(), QStringLiteral("Стоянка"));
}

TEST_F(SmartListFindTest, CtrlFFindsTheNextEntryWithTheSameTextAndEnterCentresOnIt) {
    List()->setCurrentRow(1);
    Type(QStringLiteral("иван"));
    ASSERT_EQ(List()->currentRow(), 2);
    // Takes the keyboard away from the list, so that the focus check below shows Ctrl+F bringing
    // it back.
    W().setFocus();
    QTest::keyClick(&W(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(List()->currentRow(), 0);
    EXPECT_TRUE(List()->hasFocus());
    ASSERT_EQ(W().Kart->DrawnAvtos().at(0).Entry, 0);
    // Taken before Enter is pressed, because centring changes the projection and a drawn position
    // belongs to the view it was drawn in. Kept as a map point, it can be turned into a pixel of
    // the new view.
    const QPoint place = W().Kart->Projection().CentreOn(W().Kart->DrawnAvtos()[0].At);
    QTest::keyClick(List(), Qt::Key_Return);
    // In the middle of the part of the window the unfolded panel leaves free.
    const QScrollArea* box = W().findChild<QScrollArea*>(QStringLiteral("ScrollBox1"));
    // The free and covered areas are relative to the visible corner of the scroll box, while
    // ToPixel counts from the picture's own, so the scroll offsets are added.
    const QPoint corner(box->horizontalScrollBar()->value(), box->verticalScrollBar()->value());
    const QPoint at = W().Kart->Projection().ToPixel(double(place.x()), double(place.y()));
    // One pixel is allowed for rounding on the way from pixel to map point and back.
    EXPECT_LE((at - (corner + W().Kart->FreeArea().center())).manhattanLength(), 1);
    EXPECT_FALSE(W().Kart->CoveredArea().translated(corner).contains(at));
}

// The find field shows the text looked for, and says so when no entry holds it; the
// list leaves the entry it was on.
TEST_F(SmartListFindTest, TheFindFieldShowsTheTextAndWhenNothingHoldsIt) {
    EXPECT_EQ(Panel()->FindText(), QString());
    List()->setCurrentRow(1);
    Type(QStringLiteral("иван"));
    EXPECT_EQ(Panel()->FindText(), QStringLiteral("Поиск: иван"));
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    // No entry holds even the first letter, so the choice stays on row 2, where "иван" had put it.
    Type(QStringLiteral("сидор"));
    EXPECT_EQ(Panel()->FindText(), QStringLiteral("Не найдено: «сидор»"));
    EXPECT_EQ(List()->currentRow(), 2);
    W().setFocus();
    QTest::keyClick(&W(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(Panel()->FindText(), QStringLiteral("Не найдено: «сидор»")) << "Ctrl+F again";
    const QLabel* field = List()->findChild<QLabel*>(QStringLiteral("FindField"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(List()->viewport()->rect().contains(field->geometry()));
    W().setFocus();
    EXPECT_EQ(Panel()->FindText(), QString()) << "hidden once the list loses the keyboard";
}

TEST_F(SmartListTest, TheInformationBoxNamesTheVehicleWhoseFiguresItHolds) {
    // The longest identifier and name the table keeps.
    TByteBuffer reply(
        Cp1251::Encode(u"1%7%ПАЗ%$GPRMC,083015,A,4845.0,N,04435.0,E,20.0,100,150308,,\r\n"
                       u"1%Z-1234567890ABCD%Wolfeschlegelsteinhausenbergerdo%"
                       u"$GPRMC,083015,A,4845.0,N,04435.0,E,0,10,150308,,\r\n"));
    W().AvtoList->LoadDirectory(reply);
    Panel()->GetListBox()->addItems(W().AvtoList->Names);
    Panel()->GetListBox()->setCurrentRow(0);
    EXPECT_EQ(Panel()->ShownName(), QStringLiteral("7 ПАЗ"));
    // Shows the second vehicle by its index in the table, without a click in the list.
    W().Fleet->SelectAvto(1);  // as the hover selection does
    EXPECT_EQ(Panel()->ShownName(),
              QStringLiteral("Z-1234567890ABCD Wolfeschlegelsteinhausenbergerdo"));
    const QGroupBox* info = Box("Информация");
    // The name's label is known by its tooltip, which keeps the full name where the visible text
    // is shortened. The identifier of 16 characters and the name of 32 make the widest case.
    for (const QLabel* label : info->findChildren<QLabel*>()) {
        if (label->toolTip() == Panel()->ShownName()) {
            EXPECT_TRUE(info->rect().contains(label->geometry()))
                << "a long name is cut to the box";
            EXPECT_FALSE(label->geometry().intersects(Child<ClickLabel>("Опросить")->geometry()));
        }
    }
    // A directory emptied the list: the figures still say whose they are.
    Panel()->GetListBox()->clear();
    EXPECT_EQ(Panel()->ShownName(),
              QStringLiteral("Z-1234567890ABCD Wolfeschlegelsteinhausenbergerdo"));
    EXPECT_EQ(MoveText(), QStringLiteral("Стоянка"));
}
