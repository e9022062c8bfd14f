// The real client, off screen, against korvenetd: what a dispatcher does with it.

#include <gtest/gtest.h>

#include <QAction>
#include <QDateTime>
#include <QListWidget>
#include <QtTest/QTest>
#include <cmath>

#include "Korvenetd.h"
#include "MapWriter.h"
#include "app/Unit1.h"
#include "app/uConfigClass.h"
#include "fleet/FleetPanel.h"
#include "fleet/uAvtoList.h"
#include "fleet/uSmartList.h"
#include "link/RequestController.h"
#include "link/ServerKlient.h"
#include "platform/DateTime.h"
#include "support/Sandbox.h"
#include "trace/TraceRequest.h"
#include "trace/uKlientBase.h"

namespace {

// Drives the real client window against a running korvenetd and checks what the dispatcher would
// see. SetUp writes a map into the sandbox, registers fleets, devices and accounts, starts the
// server and posts the positions. A test then calls StartWindow, which saves the connection
// settings and opens the window, and waits in the Qt event loop for the fleet list or for a
// message. Further requests go through Window->Requests, each followed by WaitForIdle before the
// results are read from the list, AvtoList, KlientBase or Box.Messages.
class ClientTest : public testing::Test {
protected:
    void SetUp() override {
        MapWriter().Save(Box.FilePath("mapsVolg.rn"));
        ASSERT_EQ(Server.Admin({"fleet", "add", "north"}).Status, 0);
        ASSERT_EQ(Server.Admin({"fleet", "add", "south"}).Status, 0);
        A100 = Server.AddDevice("A100", "north", {"--name", "ГАЗель Иванов"});
        A101 = Server.AddDevice("A101", "north", {"--name", "ПАЗ-3205 Петров"});
        C300 = Server.AddDevice("C300", "south");
        ASSERT_TRUE(Server.AddAccount("dispatcher", "north", "demo"));
        ASSERT_TRUE(Server.AddAccount("юг", "south", "пароль"));
        // The last hour of A100, a fix a minute, and A101 a moment ago.
        const int64_t now = QDateTime::currentSecsSinceEpoch();
        QList<QByteArray> reports;
        // Sends the oldest fix first, from 3600 down to 60 seconds ago, which makes 60 reports.
        // With the single one of A101 that gives the 61 answers of 200 expected below.
        for (int minute = 60; minute >= 1; --minute) {
            reports.append("id=" + A100 + "&timestamp=" + QByteArray::number(now - minute * 60) +
                           "&lat=48.75&lon=44.58&speed=10&bearing=90");
        }
        reports.append("id=" + A101 + "&timestamp=" + QByteArray::number(now - 5) +
                       "&lat=48.74&lon=44.57&speed=0&bearing=0");
        ASSERT_TRUE(Server.Start());
        ASSERT_EQ(Server.PostAll(reports), QList<int>(61, 200));
    }
    void TearDown() override {
        // Window is still null if SetUp failed, as TearDown runs even then.
        if (Window) {
            Window->Settings.ServerPort = QStringLiteral("0");  // the exit saves quietly
        }
        Window.reset();
    }

    void StartWindow(const QString& login, const QString& password) {
        TConfigClass config;
        config.Rec.Server = ShortString<16>::FromText(u"127.0.0.1");
        config.Rec.Port = Server.Dispatch;
        config.Rec.Login = ShortString<16>::FromText(login);
        config.Rec.Password = ShortString<16>::FromText(password);
        // The settings must be on disk before the window is made, since it is given no server,
        // port or account any other way.
        ASSERT_TRUE(config.Save());
        Window = std::make_unique<TMeinKarte>();
    }
    QListWidget* List() const { return Window->Fleet->SmartList->GetListBox(); }
    // The OpenKart action is disabled while a request is under way, which serves here as the sign
    // of it.
    bool Busy() const { return !Window->findChild<QAction*>("OpenKart")->isEnabled(); }
    QStringList Names() const {
        QStringList names;
        for (int i = 0; i < List()->count(); ++i) {
            names << List()->item(i)->text();
        }
        return names;
    }
    void WaitForIdle() {
        // qWaitFor returns at once if the condition already holds, so this works only after a call
        // that has disabled the action by the time it returns. Events are handled while it waits,
        // up to 10 seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Busy(); }, 10000));
    }

    Sandbox Box;
    QTemporaryDir Folder;
    Korvenetd Server{Folder.path()};
    // These hold the tokens that AddDevice returned, not the numbers; reports carry them as id.
    QByteArray A100, A101, C300;
    // Declared last so that the window is destroyed before the server and the sandbox it uses.
    std::unique_ptr<TMeinKarte> Window;
};

TEST_F(ClientTest, LogonDirectoryPollAndRouteOfTheAccountsFleet) {
    StartWindow("dispatcher", "demo");
    ASSERT_TRUE(QTest::qWaitFor([&] { return List()->count() == 2; }, 10000));
    EXPECT_EQ(Names(), (QStringList{"A100 ГАЗель Иванов", "A101 ПАЗ-3205 Петров"}));
    const TAvtoRec a100 = Window->AvtoList->GetAvto(0);
    // 10 knots are 18.52 km/h, and the nearest whole number is 19.
    EXPECT_EQ(a100.Speed, 19);  // 10 knots as the client counts them
    EXPECT_EQ(a100.Course, 90);

    // The second row is selected before the poll to show that updating the list keeps the
    // dispatcher's selection.
    List()->setCurrentRow(1);
    Window->Requests->PollAvto(1);
    WaitForIdle();
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
    EXPECT_EQ(List()->currentRow(), 1);

    // Server time is UTC, and the hours offset is 0.
    const TDateTime now = DateTime::FromQDateTime(QDateTime::currentDateTimeUtc());
    // The whole part of a TDateTime is the day, so the two trunc values run from yesterday's
    // midnight to tomorrow's. At 00:30 the hour of fixes begins at 23:30 the day before and still
    // falls inside.
    Window->Requests->RequestTrace(
        {"A100", DateTime::IncHours(now, -2), now, std::trunc(now) - 1, std::trunc(now) + 1},
        DateTime::IncHours(now, -3));
    WaitForIdle();
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
    EXPECT_EQ(Window->KlientBase->PointCount, 60);

    // A phone's report shows at the next refresh.
    ASSERT_EQ(Server.Post("id=" + A101 +
                          "&timestamp=" + QByteArray::number(QDateTime::currentSecsSinceEpoch()) +
                          "&lat=48.76&lon=44.59&speed=20&bearing=180"),
              200);
    Window->Requests->N3Click();
    WaitForIdle();
    // The first report of A101 had bearing 0, so 180 can only come from the new one.
    EXPECT_EQ(Window->AvtoList->GetAvto(1).Course, 180);
}

TEST_F(ClientTest, ARefusedLogonIsAWrongPassword) {
    StartWindow("dispatcher", "wrong");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Box.Messages.isEmpty(); }, 10000));
    EXPECT_EQ(Box.Messages, QStringList{"Неправильные логин/пароль."});
    EXPECT_EQ(List()->count(), 0);
}

TEST_F(ClientTest, AnotherAccountSeesItsOwnFleetAlone) {
    StartWindow("юг", "пароль");
    ASSERT_TRUE(QTest::qWaitFor([&] { return List()->count() == 1; }, 10000));
    // The text is the number, a space and the name; C300 has no name, so the space ends it.
    EXPECT_EQ(Names(), QStringList{"C300 "});
    // Asking for another fleet's vehicle by its number gets nothing of it.
    const TDateTime now = DateTime::FromQDateTime(QDateTime::currentDateTimeUtc());
    Window->Requests->RequestTrace(
        {"A100", DateTime::IncHours(now, -2), now, std::trunc(now) - 1, std::trunc(now) + 1},
        DateTime::IncHours(now, -3));
    WaitForIdle();
    // The server does hold 60 fixes of A100 for this span, as the first test shows, so zero points
    // means the account was kept from them. The dispatcher gets the message for an empty period.
    EXPECT_EQ(Window->KlientBase->PointCount, 0);
    EXPECT_EQ(Box.Messages, QStringList{"За данное время нет данных!"});
}

}  // namespace
