#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QtTest/QTest>

#include "fleet/uAvtoList.h"
#include "fleet/uSmartList.h"
#include "platform/ClickLabel.h"
#include "platform/Resources.h"
#include "support/MainWindow.h"
#include "support/Mouse.h"
#include "support/Panel.h"
#include "support/Printers.h"

namespace {

QImage Shown(const char* name) {
    QPixmap picture = QPixmap::fromImage(LoadResourcePicture(QString::fromLatin1(name)));
    picture.setMask(picture.createMaskFromColor(Qt::white));
    return picture.toImage();
}

class SmartListTest : public ::testing::Test {
protected:
    TMeinKarte& W() { return *Fixture.Window; }
    TSmartList* Panel() { return W().SmartList; }
    template <class T>
    T* Child(const char* name) {
        for (T* child : Panel()->findChildren<T*>()) {
            if (child->text() == QString::fromUtf8(name))
                return child;
        }
        return nullptr;
    }
    QLabel* StateImage() {
        for (QLabel* label : Panel()->findChildren<QLabel*>()) {
            if (!label->pixmap().isNull() || label->text().isEmpty())
                return label;
        }
        return nullptr;
    }
    QString MoveText() { return ::MoveText(Panel()); }

    MainWindowFixture Fixture;
};

}  // namespace

TEST_F(SmartListTest, ThePanelIsLaidOutAsDesigned) {
    EXPECT_EQ(Panel()->Caption(), QStringLiteral("Автопарк"));
    EXPECT_EQ(Panel()->geometry(), QRect(0, 0, 1024 / 5, 256));
    const auto boxes = Panel()->findChildren<QGroupBox*>();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0]->title(), QStringLiteral("Справочник"));
    EXPECT_EQ(boxes[0]->geometry(), QRect(5, 23, 204 - 10, 110));
    EXPECT_EQ(boxes[1]->title(), QStringLiteral("Информация"));
    EXPECT_EQ(boxes[1]->geometry(), QRect(5, 143, 204 - 10, 105));
    EXPECT_EQ(Child<ClickLabel>("Опросить")->pos(), QPoint(10, 35));
}

TEST_F(SmartListTest, SpeedAndCourseChooseTheLabelAndThePicture) {
    const struct {
        int Speed;
        int Course;
        const char* Move;
        const char* Picture;
    } cases[] = {{37, 44, "Движение: 37 км/ч", "A0"},  {37, 45, "Движение: 37 км/ч", "A1"},
                 {37, 359, "Движение: 37 км/ч", "A7"}, {37, 360, "Движение: 37 км/ч", "A0"},
                 {0, 200, "Стоянка", "STOP"},          {5, 180, "Движение: 5 км/ч", "A4"}};
    for (const auto& c : cases) {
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
    QTest::mouseClick(Panel()->GetListBox()->viewport(), Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_EQ(Panel()->height(), 256);
}

TEST_F(SmartListTest, TheLeftButtonDragsThePanelAndItsPlaceIsKeptForTheNextStart) {
    QTest::mousePress(Panel(), Qt::LeftButton, {}, QPoint(60, 8));
    MoveMouse(Panel(), QPoint(160, 58), Qt::LeftButton);
    QTest::mouseRelease(Panel(), Qt::LeftButton, {}, QPoint(160, 58));
    EXPECT_EQ(Panel()->pos(), QPoint(100, 50));

    ServerPort = QStringLiteral("0");
    Fixture.Window.reset();  // exit: the place goes into the settings
    TMeinKarte next;
    EXPECT_EQ(next.SmartList->pos(), QPoint(100, 50));
    ServerPort = QStringLiteral("0");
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
    EXPECT_NE(Child<QLabel>("Дата: 15.03.2008"), nullptr) << "midnight shows the date alone";
}

TEST_F(SmartListTest, ADoubleClickCentresTheMapOnTheVehicle) {
    TByteBuffer reply(QByteArray("1%7%a%\r\n"));
    W().AvtoList->LoadDirectory(reply);
    Panel()->GetListBox()->addItems(W().AvtoList->Names);
    TAvtoRec rec = W().AvtoList->GetAvto(0);
    rec.PixelX = W().PicCenter.x() + 100;
    rec.PixelY = W().PicCenter.y();
    W().AvtoList->SetAvto(0, rec);
    W().KartCenter = QPoint(1000, 2000);
    Panel()->GetListBox()->setCurrentRow(0);
    const qint64 shown = W().KartBitmap.cacheKey();
    W().AvtoListDblClick(Panel()->GetListBox());
    EXPECT_EQ(W().KartCenter, QPoint(6000, 2000));
    EXPECT_EQ(W().KartScale, 0.02f);
    EXPECT_NE(W().KartBitmap.cacheKey(), shown) << "redrawn";
}
