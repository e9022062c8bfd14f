// The main window's request controller against a peer that the test scripts byte by
// byte, and against the tracking server simulator.

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "MapWriter.h"
#include "app/uConfigClass.h"
#include "app/uOptionsForm.h"
#include "fleet/uAvtoList.h"
#include "fleet/uSmartList.h"
#include "gui/Application.h"
#include "gui/ClickLabel.h"
#include "gui/Messages.h"
#include "link/ServerKlient.h"
#include "platform/Cp1251.h"
#include "support/MainWindow.h"
#include "support/Packets.h"
#include "support/Printers.h"
#include "support/Sandbox.h"
#include "support/Simulator.h"
#include "trace/TraceRequest.h"
#include "trace/uKlientBase.h"

using namespace std::chrono_literals;

namespace {

// The route of a vehicle on 20 December from `from` to `to`, server time as local.
TTraceRequest Route(QByteArrayView avtoId, QTime from, QTime to = QTime(12, 0)) {
    return LocalDayRequest(avtoId, DateTime::Encode(QDate(2026, 12, 20), from),
                           DateTime::Encode(QDate(2026, 12, 20), to), {});
}

// Replies are Windows-1251, like every text of the server.
QByteArray Text(const char* utf8) { return Cp1251::Encode(QString::fromUtf8(utf8)); }

const QByteArray Directory = Text(
    "1%A100%УАЗ-452%$GPRMC,083015,A,4845.0000,N,04435.0000,E,10.0,84.4,201226,,\r\n"
    "1%A101%МАЗ-103%$GPRMC,083020,A,4844.0000,N,04434.0000,E,0.0,0.0,201226,,\r\n");

// A window over an empty map whose settings file, when a port is given, points at
// 127.0.0.1 on that port.
class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override { MapWriter().Save(Box.FilePath(QStringLiteral("mapsVolg.rn"))); }
    void TearDown() override { Window.reset(); }

    void StartWindow(std::optional<int> port, const char16_t* password = u"demo") {
        if (port) {
            TConfigClass config;
            config.Rec.Server = ShortString<16>::FromText(u"127.0.0.1");
            config.Rec.Port = *port;
            config.Rec.Login = ShortString<16>::FromText(u"dispatcher");
            config.Rec.Password = ShortString<16>::FromText(password);
            config.Rec.Scale = 0.16f;
            ASSERT_TRUE(config.Save());
        }
        Window = std::make_unique<TMeinKarte>();
    }
    QAction* Action(const char* name) const {
        return Window->findChild<QAction*>(QString::fromLatin1(name));
    }
    QListWidget* List() const { return Window->Fleet->SmartList->GetListBox(); }
    bool Busy() const { return !Action("OpenKart")->isEnabled(); }
    bool ActionsMenuEnabled() const {
        return Window->findChild<QMenu*>(QStringLiteral("N1"))->menuAction()->isEnabled();
    }
    ClickLabel* PollLabel() const { return Window->Fleet->SmartList->findChild<ClickLabel*>(); }
    bool PanelSays(const QString& text) const {
        for (const QLabel* label : Window->Fleet->SmartList->findChildren<QLabel*>()) {
            if (label->text() == text) {
                return true;
            }
        }
        return false;
    }
    QStringList Names() const {
        QStringList names;
        for (int i = 0; i < List()->count(); ++i) {
            names << List()->item(i)->text();
        }
        return names;
    }
    void WaitForIdle() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Busy(); }, 10000));
        Window->Kart->FinishRedraw();
    }
    void WaitForMessage() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Box.Messages.isEmpty(); }, 10000));
    }

    Sandbox Box;
    std::unique_ptr<TMeinKarte> Window;
};

// The peer is a listener of the test's own, every byte scripted.
class RequestControllerTest : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        ASSERT_TRUE(Listener.listen(QHostAddress::LocalHost, 0));
    }
    int Port() const { return Listener.serverPort(); }

    // Accepts the client's connection and reads its logon packet. The event loop runs
    // meanwhile: the client may first look its server's name up.
    void Accept() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return Listener.hasPendingConnections(); }, 5000));
        Peer.reset(Listener.nextPendingConnection());
        ASSERT_EQ(Receive(55).at(20), 'A');
    }
    // Started with the settings, logged on, the directory loaded.
    void StartLoggedOn() {
        StartWindow(Port());
        Accept();
        Send('A', "LOGON");
        ASSERT_EQ(Receive(21).at(20), 'L');
        Send('L', Directory);
        ASSERT_TRUE(QTest::qWaitFor([&] { return List()->count() == 2; }, 5000));
    }
    QByteArray Receive(qsizetype n) { return ::Receive(*Peer, n); }
    bool Silent() {
        QTest::qWait(100);
        return Peer->bytesAvailable() == 0;
    }
    // A one-part reply.
    void Send(uint8_t command, const QByteArray& text) {
        Peer->write(Packet(command, 1, 1, Zipped(text)));
        Peer->flush();
    }
    // The peer drops the connection with a reset.
    void Reset() {
        const linger abort{1, 0};
        ::setsockopt(int(Peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        Peer->close();
    }
    // The route of A100 on 20 December from `from` to 12:00 asked for on a logged-on
    // connection, since `from`; the peer reads the request.
    void AskTrace(QTime from) {
        const TTraceRequest route = Route("A100", from);
        Window->Requests->RequestTrace(route, route.From);
        EXPECT_EQ(Receive(46).at(20), 'T');
    }
    // The first entry chosen, and the map redrawn with its ring once the choice
    // settles (a vehicle without a place on the map has none to wait for).
    void SelectFirst() {
        List()->setCurrentRow(0);
        Box.Messages.clear();
        QTest::qWaitFor(
            [this] {
                const auto& drawn = Window->Kart->DrawnAvtos();
                return std::none_of(drawn.begin(), drawn.end(),
                                    [](const TPlacedAvto& a) { return a.Entry == 0; }) ||
                       std::any_of(drawn.begin(), drawn.end(),
                                   [](const TPlacedAvto& a) { return a.Entry == 0 && a.Chosen; });
            },
            10000);  // the ring's redraw, so that it cannot land in what is checked next
    }

    QTcpServer Listener;
    std::unique_ptr<QTcpSocket> Peer;
};

TEST_F(RequestControllerTest, WithoutSettingsOrWithPortZeroNothingConnects) {
    for (const std::optional<int> port : {std::optional<int>(), std::optional<int>(0)}) {
        StartWindow(port);
        EXPECT_FALSE(Listener.waitForNewConnection(200));
        EXPECT_EQ(Window->Requests->Klient != nullptr, port.has_value())
            << "a saved port 0 still sets one up";
        EXPECT_FALSE(Busy());
        Window.reset();
        QFile::remove(Box.FilePath(QStringLiteral("Config.bin")));
    }
}

// The start-up's logon and directory are a request: the commands that would send
// another wait for its reply, whichever comes first, and then work as always.
TEST_F(RequestControllerTest, StartUpLogsOnAndLoadsTheDirectoryAsARequest) {
    StartWindow(Port());
    EXPECT_TRUE(Busy());
    Accept();
    Action("N3")->trigger();
    QTest::mouseClick(PollLabel(), Qt::LeftButton);
    EXPECT_TRUE(Silent()) << "nothing goes out before the logon's reply";
    Send('A', "LOGON");
    ASSERT_EQ(Receive(21).at(20), 'L');
    EXPECT_TRUE(Busy());
    Action("N3")->trigger();
    EXPECT_TRUE(Silent()) << "nor a second directory request before the first one's reply";
    Send('L', Directory);
    WaitForIdle();
    EXPECT_EQ(Names(),
              (QStringList{QStringLiteral("A100 УАЗ-452"), QStringLiteral("A101 МАЗ-103")}));
    Action("N3")->trigger();
    EXPECT_EQ(Receive(21).at(20), 'L');
    Send('L', Directory.left(Directory.indexOf('\n') + 1));
    WaitForIdle();
    EXPECT_EQ(Names(), QStringList{QStringLiteral("A100 УАЗ-452")});
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
}

// A reply that answers nothing outstanding, or another request than the one
// outstanding, changes neither the table, the panel nor a cache.
TEST_F(RequestControllerTest, UnaskedAndMismatchedRepliesAreDropped) {
    StartLoggedOn();
    const QByteArray position = "A101%$GPRMC,101500,A,4846.0000,N,04436.0000,E,20.0,180.0,201226,,";
    const QByteArray track = "20.12.2026,10:00:00,A,A100,48.75,44.55,0,10\r\n";
    // One at a time: what follows a whole packet in the same read is not read.
    const auto push = [&](uint8_t command, const QByteArray& text) {
        const int dropped = Window->Requests->DroppedReplies;
        Send(command, text);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return Window->Requests->DroppedReplies == dropped + 1; }, 5000))
            << command;
    };
    push('L', Directory.left(Directory.indexOf('\n') + 1));
    push('N', position);
    push('T', track);
    EXPECT_EQ(List()->count(), 2);
    EXPECT_EQ(Window->AvtoList->GetAvto(1).Speed, 0);
    EXPECT_FALSE(Busy());

    AskTrace(QTime(9, 0));
    push('L', Directory.left(Directory.indexOf('\n') + 1));
    push('N', position);
    push('A', "LOGON");
    EXPECT_TRUE(Busy()) << "the track request still waits for its own reply";
    EXPECT_EQ(List()->count(), 2);
    EXPECT_FALSE(QFile::exists(Box.FilePath(QStringLiteral("A100-Trace.txt"))));
    Send('T', track);
    WaitForIdle();
    EXPECT_EQ(Window->KlientBase->PointCount, 1);
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
}

// A server that pushes a reply while a request waits does not cut the wait short:
// the request is given up only when its own reply has not come in time.
TEST_F(RequestControllerTest, ADroppedReplyLeavesTheWaitRunning) {
    StartLoggedOn();
    Window->Requests->Klient->AnswerTimeout = 1000ms;
    Action("N3")->trigger();
    Receive(21);
    Send('N', "A101%");
    WaitForMessage();
    EXPECT_EQ(Box.Messages, QStringList{QStringLiteral("Сеть недоступна. Сервер не отвечает.")});
    EXPECT_FALSE(Busy());
    EXPECT_EQ(Window->Requests->DroppedReplies, 1);
}

TEST_F(RequestControllerTest, RefreshOnALoggedOnConnectionSendsOnlyTheDirectoryRequest) {
    StartLoggedOn();
    Action("N3")->trigger();
    EXPECT_TRUE(Busy());
    const QByteArray request = Receive(21);
    EXPECT_EQ(request.size(), 21);
    EXPECT_EQ(request.at(20), 'L');
    EXPECT_TRUE(Silent());
    Send('L', Directory.left(Directory.indexOf('\n') + 1));
    WaitForIdle();
    EXPECT_EQ(List()->count(), 1);
    EXPECT_TRUE(List()->isEnabled());
}

TEST_F(RequestControllerTest, RefreshWithoutAClientCreatesOneConnectsLogsOnThenAsks) {
    StartWindow(std::nullopt);
    Window->Settings.ServerAddress = QStringLiteral("127.0.0.1");
    Window->Settings.ServerPort = QString::number(Port());
    Window->Settings.UserLogin = QStringLiteral("dispatcher");
    Action("N3")->trigger();
    EXPECT_TRUE(Busy());
    Accept();
    EXPECT_TRUE(Silent()) << "the directory request waits for the logon";
    Send('A', "LOGON");
    EXPECT_EQ(Receive(21).at(20), 'L');
    Send('L', Directory);
    WaitForIdle();
    EXPECT_EQ(List()->count(), 2);
}

TEST_F(RequestControllerTest, PollWithNothingSelectedDoesNothing) {
    StartLoggedOn();
    List()->setCurrentRow(-1);
    QTest::mouseClick(PollLabel(), Qt::LeftButton);
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(Silent());
}

TEST_F(RequestControllerTest, PositionRepliesAcceptedRefusedAndEmpty) {
    StartLoggedOn();
    const struct {
        const char* Name;
        QByteArray Reply;
        QStringList Messages;
        int Selected;
        bool Redrawn;
    } cases[] = {
        {"accepted",
         "A101%$GPRMC,101500,A,4846.0000,N,04436.0000,E,20.0,180.0,201226,,",
         {},
         1,
         true},
        {"refused", Text("Нет такой машины"), {QStringLiteral("Нет такой машины")}, 0, false},
        {"empty", "", {}, 0, false},
        {"void", "A100%$GPRMC,083015,V,,,,,,,201226,,,N", {}, 0, false},
    };
    const TAvtoRec first = Window->AvtoList->GetAvto(0);
    for (const auto& c : cases) {
        SelectFirst();
        const qint64 shown = Window->Kart->KartBitmap.cacheKey();
        QTest::mouseClick(PollLabel(), Qt::LeftButton);
        EXPECT_TRUE(Busy()) << c.Name;
        const QByteArray request = Receive(38);
        EXPECT_EQ(request.at(20), 'N') << c.Name;
        EXPECT_EQ(request.mid(21, 5), QByteArray("\x04"
                                                 "A100"))
            << c.Name;
        Send('N', c.Reply);
        WaitForIdle();
        EXPECT_EQ(Box.Messages, c.Messages) << c.Name;
        EXPECT_EQ(List()->currentRow(), c.Selected) << c.Name;
        EXPECT_EQ(Window->Kart->KartBitmap.cacheKey() != shown, c.Redrawn) << c.Name;
    }
    EXPECT_EQ(Window->AvtoList->GetAvto(1).Speed, 37) << "20 knots";
    EXPECT_EQ(Window->AvtoList->GetAvto(1).Course, 180);
    EXPECT_EQ(Window->AvtoList->GetAvto(0).MapX, first.MapX) << "a void fix moves nothing";
    EXPECT_EQ(Window->AvtoList->GetAvto(0).FixTime, first.FixTime);
    EXPECT_TRUE(PanelSays(QString::fromUtf16(NoPositionText)));
}

TEST_F(RequestControllerTest, ARefusedLogonClosesAndTheNextCommandConnectsAnew) {
    const struct {
        QByteArray Refusal;
        QString Message;
    } cases[] = {
        {Text("Нет доступа"), QStringLiteral("Неправильные логин/пароль.")},
        {Text("ERROR 13 доступ"), QStringLiteral("Сеть недоступна. ERROR 13 доступ")},
        {Text("error 13 доступ"), QStringLiteral("Неправильные логин/пароль.")},
    };
    StartWindow(Port());
    for (const auto& c : cases) {
        if (!Peer) {
            Accept();
        }
        Send('A', c.Refusal);
        WaitForMessage();
        EXPECT_EQ(Box.Messages, QStringList{c.Message});
        EXPECT_FALSE(Window->Requests->Klient->Active());
        EXPECT_FALSE(Busy());
        Box.Messages.clear();
        Action("N3")->trigger();
        Accept();
    }
}

TEST_F(RequestControllerTest, ARefusedConnectionIsTheNetworkMessageWithTheErrorCode) {
    const int port = Port();
    Listener.close();
    StartWindow(port);
    WaitForMessage();
    EXPECT_EQ(
        Box.Messages,
        QStringList{QStringLiteral("Сеть недоступна. ERROR 111 (сервер не принимает соединения)")});
    EXPECT_FALSE(Window->Requests->Klient->Active());
    EXPECT_FALSE(Busy());
}

TEST_F(RequestControllerTest,
       ATrackRequestMadeLoggedOffGoesOutAfterTheLogonAndIsMergedUnderItsVehicle) {
    StartWindow(0);
    Window->Settings.ServerPort = QString::number(Port());
    const TDateTime since = DateTime::Encode(QDate(2026, 12, 19), QTime(21, 0));
    const TTraceRequest asked = Route("A100", QTime(10, 0));
    int built = 0;
    Window->Requests->OnRouteBuilt = [&] { ++built; };
    EXPECT_TRUE(Window->Requests->RequestTrace(asked, since));
    EXPECT_FALSE(Window->Requests->RequestTrace(Route("A101", QTime(11, 0)), since))
        << "refused while the first is outstanding";
    Accept();
    Send('A', "LOGON");
    const QByteArray request = Receive(46);
    EXPECT_EQ(request.at(20), 'T');
    EXPECT_EQ(request.mid(21, 5), QByteArray("\x04"
                                             "A100"));
    TDateTime sent = 0;
    std::memcpy(&sent, request.constData() + 38, sizeof(sent));
    EXPECT_EQ(sent, since);
    Send('T',
         "20.12.2026,10:00:00,A,A100,48.75,44.55,0,10\r\n"
         "20.12.2026,11:00:00,A,A100,48.76,44.56,0,20\r\n");
    WaitForIdle();
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
    EXPECT_TRUE(QFile::exists(Box.FilePath(QStringLiteral("A100-Trace.txt"))));
    EXPECT_FALSE(QFile::exists(Box.FilePath(QStringLiteral("A101-Trace.txt"))));
    EXPECT_EQ(Window->KlientBase->PointCount, 2);
    EXPECT_EQ(Window->KlientBase->BuiltRoute(), asked) << "built for the span asked for";
    EXPECT_EQ(built, 1) << "the route told once, at its reply";
}

TEST_F(RequestControllerTest, ATrackReplyLeavingNoPointsSaysSo) {
    StartLoggedOn();
    AskTrace(QTime(10, 0));
    Send('T', "20.12.2026,13:00:00,A,A100,48.75,44.55,0,10\r\n");
    WaitForIdle();
    EXPECT_EQ(Box.Messages, QStringList{QStringLiteral("За данное время нет данных!")});
}

// With the refresh on, a lost connection is tried again by itself, each wait twice the
// one before, quietly, until the server is back; the title says since when it was lost.
TEST_F(RequestControllerTest, ALostConnectionIsTriedAgainWithGrowingWaits) {
    DateTime::SetClockForTesting(
        [] { return DateTime::Encode(QDate(2026, 12, 20), QTime(10, 42)); });
    StartLoggedOn();
    Window->Requests->RetryBase = 150ms;
    Window->Requests->SetAutoRefresh(true, 60s);
    Reset();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Window->windowTitle().endsWith(u"нет связи с 10:42"); }, 5000))
        << Window->windowTitle().toStdString();
    Box.Messages.clear();  // the loss itself is told as before; the retries are quiet
    QList<qint64> attempts;
    for (int i = 0; i < 3; ++i) {
        Accept();
        attempts.append(clock.elapsed());
        Reset();
    }
    Accept();
    Send('A', "LOGON");
    EXPECT_EQ(Receive(21).at(20), 'L');
    Send('L', Directory);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Window->windowTitle().contains(u"на связи"); }, 5000));
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
    ASSERT_EQ(attempts.size(), 3);
    // Each wait from the loss seen, measured from the connection before (less a margin
    // for when the test saw that one).
    EXPECT_GE(attempts[0], 120);
    EXPECT_GE(attempts[1] - attempts[0], 240);
    EXPECT_GE(attempts[2] - attempts[1], 480);
    DateTime::SetClockForTesting(nullptr);
}

// A directory the table refuses, come with an automatic refresh, is told in the title
// alone; the same from the user's command opens a message box.
TEST_F(RequestControllerTest, ARefusedDirectoryFromTheRefreshStaysQuiet) {
    StartLoggedOn();
    Window->Requests->SetAutoRefresh(true, 100ms);
    EXPECT_EQ(Receive(21).at(20), 'L');
    Window->Requests->SetAutoRefresh(false, 100ms);
    Send('L', QByteArray(100001, '\n'));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Window->windowTitle().contains(u"нет связи"); }, 5000))
        << Window->windowTitle().toStdString();
    QTest::qWait(100);
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
    EXPECT_EQ(List()->count(), 2) << "the list as it was";
    Action("N3")->trigger();
    EXPECT_EQ(Receive(21).at(20), 'L');
    Send('L', QByteArray(100001, '\n'));
    WaitForMessage();
    EXPECT_EQ(Box.Messages.size(), 1);
}

// Esc ("Прервать запрос" in "Вид") gives the request up: the commands are back at
// once, the connection is closed, and the next command logs on anew.
TEST_F(RequestControllerTest, EscCancelsTheRequestOutstanding) {
    StartLoggedOn();
    Action("N3")->trigger();
    EXPECT_EQ(Receive(21).at(20), 'L');
    ASSERT_TRUE(Busy());
    Window->show();
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    QTest::keyClick(Window->focusWidget() ? Window->focusWidget() : Window.get(), Qt::Key_Escape);
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Peer->state() != QAbstractSocket::ConnectedState; }, 5000));
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
    Action("N3")->trigger();
    Accept();
}

// Lines that cannot be read are told with their number, the route of the rest shown.
TEST_F(RequestControllerTest, UnreadTrackLinesAreCountedAndTold) {
    StartLoggedOn();
    AskTrace(QTime(10, 0));
    Send('T',
         "20.12.2026,10:10:00,A,A100,48.75,44.55,0,10\r\n"
         "2026-12-20,10:20:00,A,A100,48.75,44.55,0,10\r\n"
         "Dec 20 2026,10:30:00,A,A100,48.75,44.55,0,10\r\n"
         "20.12.2026,10:40:00,A,A100,north,44.55,0,10\r\n");
    WaitForIdle();
    EXPECT_EQ(Box.Messages, QStringList{QStringLiteral("Не прочитано строк маршрута: 2")});
    EXPECT_EQ(Window->KlientBase->PointCount, 2);
}

TEST_F(RequestControllerTest, AnErrorInsideTheReplysHandlingStillEndsTheBusyState) {
    StartLoggedOn();
    QFile cache(Box.FilePath(QStringLiteral("A100-Trace.txt")));
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    cache.write("kein Datum,10:00:00,A,A100,48.75,44.55,0,10\r\n");
    cache.close();
    Window->Requests->RequestTrace(Route("A100", QTime(10, 0)), 0);
    Receive(46);
    Send('T', "20.12.2026,13:00:00,A,A100,48.75,44.55,0,10\r\n");
    // The error leaves the read handler for the application's handler.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Busy(); }, 5000));
}

TEST_F(RequestControllerTest, ADamagedDirectoryIsRefusedAndTheTableAndPanelStay) {
    StartLoggedOn();
    Box.Messages.clear();
    Action("N3")->trigger();
    Receive(21);
    Send('L', QByteArray(100001, '\n'));  // a few hundred bytes compressed
    WaitForIdle();
    EXPECT_EQ(Box.Messages,
              QStringList{QStringLiteral("Справочник повреждён: больше 100000 строк")});
    EXPECT_EQ(Window->AvtoList->Count, 2);
    EXPECT_EQ(Names(),
              (QStringList{QStringLiteral("A100 УАЗ-452"), QStringLiteral("A101 МАЗ-103")}));
}

TEST_F(RequestControllerTest, APortThatIsNoNumberLeavesTheInterfaceIdle) {
    StartWindow(std::nullopt);
    Window->Settings.ServerPort = QStringLiteral("47x");
    EXPECT_THROW(Window->Requests->N3Click(), std::exception);
    EXPECT_FALSE(Busy());
    Window->Settings.ServerPort = QStringLiteral("0");
}

TEST_F(RequestControllerTest, WhileBusyTheCommandsAreDisabledButTheCloseBoxEndsTheProgram) {
    StartLoggedOn();
    Window->show();
    Action("N3")->trigger();
    EXPECT_FALSE(ActionsMenuEnabled());
    EXPECT_FALSE(Action("OpenKart")->isEnabled());
    EXPECT_FALSE(Action("AboutMe")->isEnabled());
    EXPECT_FALSE(List()->isEnabled());
    EXPECT_FALSE(PollLabel()->isEnabled());
    Window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Window->isVisible(); }, 5000));
}

TEST_F(RequestControllerTest, TheIdleStateEnablesTheCommandsAgain) {
    StartLoggedOn();
    Action("N3")->trigger();
    Receive(21);
    Send('L', Directory);
    WaitForIdle();
    EXPECT_TRUE(ActionsMenuEnabled());
    EXPECT_TRUE(Action("AboutMe")->isEnabled());
    EXPECT_TRUE(List()->isEnabled());
    EXPECT_TRUE(PollLabel()->isEnabled());
}

// The three ways a request used to stay outstanding for ever.
TEST_F(RequestControllerTest, AServerThatClosesWhileARequestIsOutstandingEndsIt) {
    StartLoggedOn();
    Action("N3")->trigger();
    Receive(21);
    Peer->close();
    WaitForMessage();
    EXPECT_EQ(Box.Messages,
              QStringList{QStringLiteral("Сеть недоступна. Сервер закрыл соединение.")});
    EXPECT_FALSE(Busy());
    EXPECT_EQ(List()->count(), 2);
}

TEST_F(RequestControllerTest, AServerThatClosesWhileIdleChangesNothingVisible) {
    StartLoggedOn();
    Peer->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Window->Requests->Klient->LoggedIn; }, 5000));
    QTest::qWait(50);
    EXPECT_TRUE(Box.Messages.isEmpty());
    EXPECT_FALSE(Busy());
}

TEST_F(RequestControllerTest, AServerThatStopsAnsweringIsGivenUp) {
    StartLoggedOn();
    Window->Requests->Klient->AnswerTimeout = 300ms;
    Action("N3")->trigger();
    Receive(21);
    // A packet the client ignores is no answer.
    Peer->write(Packet('L', 1, 1, "x", PacketMagic + 1));
    WaitForMessage();
    EXPECT_EQ(Box.Messages, QStringList{QStringLiteral("Сеть недоступна. Сервер не отвечает.")});
    EXPECT_FALSE(Busy());
    EXPECT_FALSE(Window->Requests->Klient->Active());
}

TEST_F(RequestControllerTest, AServerThatNeverTakesTheConnectionIsGivenUp) {
    // A listening socket with a full backlog drops further connection requests unanswered.
    const int full = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    ::getsockname(full, reinterpret_cast<sockaddr*>(&address), &size);
    QList<std::shared_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers << std::make_shared<QTcpSocket>();
        fillers.back()->connectToHost(QHostAddress::LocalHost, ntohs(address.sin_port));
        fillers.back()->waitForConnected(200);
    }
    StartWindow(0);
    Window->Requests->Klient->AnswerTimeout = 300ms;
    Window->Settings.ServerPort = QString::number(ntohs(address.sin_port));
    Action("N3")->trigger();
    WaitForMessage();
    EXPECT_EQ(Box.Messages, QStringList{QStringLiteral("Сеть недоступна. Сервер не отвечает.")});
    EXPECT_FALSE(Busy());
    EXPECT_FALSE(Window->Requests->Klient->Active());
    ::close(full);
}

// Four gaps of under a third of the timeout: the reply takes longer than the timeout,
// and a loaded machine (or a sanitizer's) still has 3.5 s to spare for each part.
TEST_F(RequestControllerTest, EveryPartReceivedRestartsTheWait) {
    StartLoggedOn();
    Window->Requests->Klient->AnswerTimeout = 5000ms;
    Action("N3")->trigger();
    Receive(21);
    const QByteArray zipped = Zipped(Directory);
    const int count = 4, part = int(zipped.size() + count - 1) / count;
    for (int i = 1; i <= count; ++i) {
        QTest::qWait(1500);
        Peer->write(Packet('L', count, i, zipped.mid((i - 1) * part, part)));
        if (i < count) {
            EXPECT_EQ(Receive(21).at(20), 'R');
        }
    }
    WaitForIdle();
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
    EXPECT_EQ(List()->count(), 2);
}

TEST_F(RequestControllerTest, AConnectionErrorAfterTheLogonIsReportedNotLoadedAsTheDirectory) {
    StartLoggedOn();
    Action("N3")->trigger();
    Receive(21);
    Reset();
    WaitForMessage();
    EXPECT_EQ(
        Box.Messages,
        QStringList{QStringLiteral("Сеть недоступна. ERROR 104 (сервер сбросил соединение)")});
    EXPECT_EQ(List()->count(), 2) << "the fleet stays";
    EXPECT_EQ(Window->AvtoList->Count, 2);
    EXPECT_FALSE(Window->Requests->Klient->Active());
    EXPECT_FALSE(Busy());
}

TEST_F(RequestControllerTest, AConnectionErrorAfterATrackRequestDrawsTheCachedRoute) {
    StartLoggedOn();
    QFile cache(Box.FilePath(QStringLiteral("A100-Trace.txt")));
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    cache.write("20.12.2026,10:00:00,A,A100,48.75,44.55,0,10\r\n");
    cache.close();
    AskTrace(QTime(9, 0));
    Reset();
    WaitForMessage();
    EXPECT_EQ(
        Box.Messages,
        QStringList{QStringLiteral("Сеть недоступна. ERROR 104 (сервер сбросил соединение)")});
    EXPECT_EQ(Window->KlientBase->PointCount, 1);
    EXPECT_FALSE(Busy());
}

// A message box of a reply runs the event loop while it waits for the user; a close
// by the server then has no request left to report.
TEST_F(RequestControllerTest, AServerThatClosesWhileAReplysMessageIsOpenLosesNoRequest) {
    StartLoggedOn();
    SetMessageSink([&](const QString& text) {
        Box.Messages.append(text);
        if (Box.Messages.size() == 1) {
            Peer->close();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !Window->Requests->Klient->LoggedIn; }, 5000));
        }
    });
    AskTrace(QTime(10, 0));
    Send('T', "20.12.2026,13:00:00,A,A100,48.75,44.55,0,10\r\n");
    WaitForIdle();
    EXPECT_EQ(Box.Messages, QStringList{QStringLiteral("За данное время нет данных!")});
}

// Once its reply has come, the route on the map is the user's: an error later on the
// idle connection does not bring back a route that a cancelled wizard took away.
TEST_F(RequestControllerTest, AConnectionErrorWhileIdleLeavesTheRouteAlone) {
    StartLoggedOn();
    AskTrace(QTime(9, 0));
    Send('T', "20.12.2026,10:00:00,A,A100,48.75,44.55,0,10\r\n");
    WaitForIdle();
    ASSERT_EQ(Window->KlientBase->PointCount, 1);
    Window->KlientBase->PointBuf.Clear();  // as "Отмена" in the wizard does
    Window->KlientBase->PointCount = 0;
    Reset();
    WaitForMessage();
    EXPECT_EQ(
        Box.Messages,
        QStringList{QStringLiteral("Сеть недоступна. ERROR 104 (сервер сбросил соединение)")});
    EXPECT_EQ(Window->KlientBase->PointCount, 0);
    EXPECT_EQ(Window->KlientBase->PointBuf.Size(), 0);
    EXPECT_FALSE(Busy());
}

// A void fix first, a line whose course is no number: every line is read, the list
// is the table's, no message appears, and the vehicles without a position say so.
TEST_F(RequestControllerTest, VehiclesWithoutAFixCostOnlyTheirOwnPosition) {
    StartLoggedOn();
    Box.Messages.clear();
    Action("N3")->trigger();
    Receive(21);
    Send('L', Text("1%B199%УАЗ-452%$GPRMC,083015,V,,,,,,,201226,,,N\r\n"
                   "1%B200%ЗИЛ-130%$GPRMC,083015,A,4845.0000,N,04435.0000,E,10.0,84.4,201226,,\r\n"
                   "1%B201%Без координат%$GPRMC,083015,A,,,,,,,201226,,\r\n"));
    WaitForIdle();
    EXPECT_EQ(Box.Messages, QStringList());
    EXPECT_EQ(Names(), (QStringList{QStringLiteral("B199 УАЗ-452"), QStringLiteral("B200 ЗИЛ-130"),
                                    QStringLiteral("B201 Без координат")}));
    EXPECT_EQ(Window->AvtoList->Count, 3);
    EXPECT_FALSE(Window->AvtoList->GetAvto(0).HasPosition);
    EXPECT_TRUE(Window->AvtoList->GetAvto(1).HasPosition);
    List()->setCurrentRow(0);
    EXPECT_TRUE(PanelSays(QString::fromUtf16(NoPositionText)));
}

// A transfer out of sequence ends the request with one message in plain words and
// merges nothing.
TEST_F(RequestControllerTest, ARepeatedPartIsOneMessageAndNothingMerged) {
    StartLoggedOn();
    AskTrace(QTime(9, 0));
    const QByteArray zipped = Zipped("20.12.2026,10:00:00,A,A100,48.75,44.55,0,10\r\n");
    const qsizetype half = zipped.size() / 2;
    Peer->write(Packet('T', 2, 1, zipped.left(half)));
    EXPECT_EQ(Receive(21).at(20), 'R');
    Peer->write(Packet('T', 2, 1, zipped.left(half)));
    WaitForIdle();
    EXPECT_EQ(Box.Messages, QStringList{QString::fromUtf16(ReplyDamaged)});
    EXPECT_FALSE(QFile::exists(Box.FilePath(QStringLiteral("A100-Trace.txt"))));
    EXPECT_EQ(Window->KlientBase->PointCount, 0);
}

// An automatic refresh asks the directory while logged on and idle, without the
// busy state; it never stacks on a request, gives way to the user's command, and
// reports its failure in the title alone.
TEST_F(RequestControllerTest, AutomaticRefreshesKeepThePositionsLive) {
    StartLoggedOn();
    // Short enough for the unanswered refresh below, long enough for a loaded machine.
    Window->Requests->Klient->AnswerTimeout = 1500ms;
    Window->Requests->SetAutoRefresh(true, 100ms);
    EXPECT_EQ(Receive(21).at(20), 'L');
    EXPECT_FALSE(Busy());
    Send('L', Directory.left(Directory.indexOf('\n') + 1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return List()->count() == 1; }, 5000));

    // The user's poll while a refresh is out waits for the refresh's reply, then goes.
    EXPECT_EQ(Receive(21).at(20), 'L');
    SelectFirst();
    QTest::mouseClick(PollLabel(), Qt::LeftButton);
    EXPECT_TRUE(Busy());
    EXPECT_TRUE(Silent()) << "one request at a time on the wire";
    Send('L', Directory);
    EXPECT_EQ(Receive(38).at(20), 'N');
    EXPECT_TRUE(QTest::qWaitFor([&] { return List()->count() == 2; }, 5000))
        << "the refresh was answered";
    Send('N', "A100%$GPRMC,101500,A,4846.0000,N,04436.0000,E,20.0,180.0,201226,,");
    WaitForIdle();
    EXPECT_EQ(Window->Requests->DroppedReplies, 0);
    EXPECT_EQ(Window->AvtoList->GetAvto(0).Speed, 37);

    // A refresh that the server leaves unanswered ends without a message box.
    EXPECT_EQ(Receive(21).at(20), 'L');
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Window->Requests->Klient->Active(); }, 10000));
    EXPECT_TRUE(Window->windowTitle().contains(QStringLiteral(" — нет связи с ")))
        << Window->windowTitle().toStdString();
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
    QTest::qWait(300);
    EXPECT_TRUE(Peer->state() != QAbstractSocket::ConnectedState || Silent())
        << "no refresh while logged off";
    Window->Requests->SetAutoRefresh(false, 100ms);
}

// A refresh of the same fleet keeps the vehicle chosen in the list and shows its new
// figures; the user's own refresh shows the list anew, as it always has.
TEST_F(RequestControllerTest, AnAutomaticRefreshKeepsTheChosenVehicle) {
    StartLoggedOn();
    List()->setCurrentRow(1);
    Window->Requests->SetAutoRefresh(true, 100ms);
    EXPECT_EQ(Receive(21).at(20), 'L');
    Window->Requests->SetAutoRefresh(false, 100ms);
    Send('L',
         Text("1%A100%УАЗ-452%$GPRMC,083015,A,4845.0000,N,04435.0000,E,10.0,84.4,201226,,\r\n"
              "1%A101%МАЗ-103%$GPRMC,093020,A,4844.0000,N,04434.0000,E,20.0,90.0,201226,,\r\n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Window->AvtoList->GetAvto(1).Speed == 37; }, 5000));
    EXPECT_EQ(List()->currentRow(), 1);
    const QList<QLabel*> labels = Window->Fleet->SmartList->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
        return label->text() == QStringLiteral("Движение: 37 км/ч");
    })) << "the chosen vehicle's new speed";
    Action("N3")->trigger();
    Receive(21);
    Send('L', Directory);
    WaitForIdle();
    EXPECT_EQ(List()->count(), 2);
    EXPECT_EQ(List()->currentRow(), -1) << "the user's refresh fills the list anew";
}

TEST_F(RequestControllerTest, TheTitleShowsTheConnectionAfterTheProgramsTitle) {
    DateTime::SetClockForTesting(
        [] { return DateTime::Encode(QDate(2026, 12, 20), QTime(12, 3, 15)); });
    StartWindow(Port());
    EXPECT_EQ(Window->windowTitle(), TApplication::Title()) << "nothing before the first reply";
    Accept();
    Send('A', "LOGON");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return Window->windowTitle() ==
                   TApplication::Title() + QStringLiteral(" — на связи, 12:03:15");
        },
        5000))
        << Window->windowTitle().toStdString();
    Receive(21);
    Send('L', Directory);
    WaitForIdle();
    Reset();
    WaitForMessage();
    EXPECT_EQ(Window->windowTitle(), TApplication::Title() + QStringLiteral(" — нет связи с 12:03"))
        << "since the last good reply";
    DateTime::SetClockForTesting(nullptr);
}

TEST_F(RequestControllerTest, AHostNameIsLookedUpBeforeConnecting) {
    StartWindow(0);
    Window->Settings.ServerAddress = QStringLiteral("localhost");
    Window->Settings.ServerPort = QString::number(Port());
    Action("N3")->trigger();
    Accept();
    Send('A', "LOGON");
    EXPECT_EQ(Receive(21).at(20), 'L');
    Send('L', Directory);
    WaitForIdle();
    EXPECT_EQ(List()->count(), 2);
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
}

// The simulator as the server: what a new user's start shows.
class SimulatorControllerTest : public ControllerFixture {
protected:
    void StartServer(const QStringList& options = {}) {
        ServerPortNumber = StartSimulator(
            Server, QStringList{QStringLiteral("--login"), QStringLiteral("dispatcher"),
                                QStringLiteral("--vehicles"), QStringLiteral("7")} +
                        options);
        ASSERT_NE(ServerPortNumber, 0);
    }
    void TearDown() override {
        ControllerFixture::TearDown();
        Server.terminate();
        Server.waitForFinished();
    }

    QProcess Server;
    int ServerPortNumber = 0;
};

TEST_F(SimulatorControllerTest, StartUpFillsThePanelAndPollShowsTheVehicle) {
    StartServer();
    StartWindow(ServerPortNumber);
    ASSERT_TRUE(QTest::qWaitFor([&] { return List()->count() == 7; }, 10000));
    EXPECT_TRUE(Names().front().startsWith(QStringLiteral("A100 ")));
    List()->setCurrentRow(3);
    QTest::mouseClick(PollLabel(), Qt::LeftButton);
    WaitForIdle();
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
    EXPECT_EQ(List()->currentRow(), 3);
}

TEST_F(SimulatorControllerTest, AWrongPasswordIsRefused) {
    StartServer();
    StartWindow(ServerPortNumber, u"falsch");
    WaitForMessage();
    EXPECT_EQ(Box.Messages, QStringList{QStringLiteral("Неправильные логин/пароль.")});
    EXPECT_FALSE(Window->Requests->Klient->Active());
    EXPECT_EQ(List()->count(), 0);
}

TEST_F(SimulatorControllerTest, ATrackRequestFillsTheCacheAndTheRoute) {
    StartServer();
    StartWindow(ServerPortNumber);
    ASSERT_TRUE(QTest::qWaitFor([&] { return List()->count() == 7; }, 10000));
    // The simulator's clock: its track lines are in UTC, and the offset is 0.
    const TDateTime now = DateTime::FromQDateTime(QDateTime::currentDateTimeUtc());
    Window->Requests->RequestTrace(
        {"A100", DateTime::IncHours(now, -3), now, std::trunc(now) - 1, std::trunc(now) + 1},
        DateTime::IncHours(now, -4));
    WaitForIdle();
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
    EXPECT_GT(Window->KlientBase->PointCount, 10);
}

// A poll asked while the automatic refresh's directory is still coming part by part
// waits for it and is then answered: no damage, no dropped reply, no message.
TEST_F(SimulatorControllerTest, APollDuringASlowRefreshWaitsForTheDirectoryAndIsAnswered) {
    StartServer({QStringLiteral("--part-size"), QStringLiteral("16"), QStringLiteral("--part-delay"),
                 QStringLiteral("40")});
    StartWindow(ServerPortNumber);
    ASSERT_TRUE(QTest::qWaitFor([&] { return List()->count() == 7; }, 20000));
    WaitForIdle();
    const TServerKlient& klient = *Window->Requests->Klient;
    Window->Requests->SetAutoRefresh(true, 100ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return klient.TransferOpen(); }, 10000));
    List()->setCurrentRow(3);
    QTest::mouseClick(PollLabel(), Qt::LeftButton);
    Window->Requests->SetAutoRefresh(false, 100ms);
    EXPECT_TRUE(klient.TransferOpen()) << "the poll was asked while the directory came";
    EXPECT_TRUE(Busy());
    WaitForIdle();
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
    EXPECT_EQ(Window->Requests->DroppedReplies, 0);
    EXPECT_EQ(klient.ReplyCommand, 'N') << "the poll was answered last";
    EXPECT_EQ(List()->count(), 7);
    EXPECT_EQ(List()->currentRow(), 3);
}

}  // namespace

// Without a usable secret store no password comes with the settings: before any logon
// the options dialog asks for it and says why, and "Сохранить" logs on with it.
TEST_F(RequestControllerTest, APasswordThatWasNotKeptIsAskedForAndSaveLogsOnWithIt) {
    Box.Secrets.Available = false;
    StartWindow(Port());
    TOptionsForm options(Window->Settings, Window->Clock);
    OptionsForm = &options;
    options.OnServerChanged = [this] { Window->ServerSettingsChanged(); };
    bool asked = false, connectedBefore = true;
    QString note;
    QTimer::singleShot(300, &options, [&] {
        asked = options.isVisible();
        note = options.StoreNote();
        connectedBefore = Listener.hasPendingConnections();
        auto* password = options.findChild<QLineEdit*>(QStringLiteral("Edit4"));
        EXPECT_TRUE(password->text().isEmpty());
        password->setText(QStringLiteral("demo"));
        QTest::keyClick(password, Qt::Key_Return);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return Listener.hasPendingConnections(); }, 5000));
    OptionsForm = nullptr;
    EXPECT_TRUE(asked);
    EXPECT_FALSE(connectedBefore);
    EXPECT_EQ(note, QStringLiteral("Хранилище паролей недоступно: пароль будет храниться только "
                                   "до выхода из программы."));
    Peer.reset(Listener.nextPendingConnection());
    const QByteArray logon = Receive(55);
    EXPECT_EQ(logon.at(20), 'A');
    EXPECT_EQ(logon.mid(21 + 17, 5), QByteArray("\x04"
                                                "demo"));
}

// "Сохранить" with another port ends the connection to the old server and logs on to
// the new one.
TEST_F(RequestControllerTest, SaveWithAnotherServerLogsOnThereAtOnce) {
    StartLoggedOn();
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    Window->Settings.ServerPort = QString::number(other.serverPort());
    Window->ServerSettingsChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.hasPendingConnections(); }, 5000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Peer->state() != QAbstractSocket::ConnectedState; }, 5000))
        << "the old connection ends";
    std::unique_ptr<QTcpSocket> peer(other.nextPendingConnection());
    EXPECT_EQ(::Receive(*peer, 55).at(20), 'A');
}
