// The reply window between the real client and korvenetd, through a relay that keeps
// what passes: a day's track at one fix a second, windowed, plain, and cut midway.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest/QTest>

#include "DayOfFixes.h"
#include "Deployment.h"
#include "Korvenetd.h"
#include "MapWriter.h"
#include "app/Unit1.h"
#include "app/uConfigClass.h"
#include "link/RequestController.h"
#include "link/ServerKlient.h"
#include "platform/DateTime.h"
#include "protocol/Packet.h"
#include "support/PacketBytes.h"
#include "support/RelayProxy.h"
#include "support/Sandbox.h"
#include "trace/TraceRequest.h"

namespace {

const QDate Day(2026, 3, 15);

// What passed on a connection, read as packets: the server's parts of each reply and
// the client's acknowledgements.
struct Exchange {
    int Parts = 0;  // of the track reply, the last one received
    int Acks = 0;   // "R" packets the client sent
    bool RequestsTookWindow = false;
};

Exchange Read(const QByteArray& fromClient, const QByteArray& fromServer) {
    Exchange exchange;
    for (qsizetype at = 0; at + PacketHeaderSize <= fromServer.size();) {
        const TPacketHeader part = HeaderOf(fromServer.mid(at, PacketHeaderSize));
        if (part.Command == cmdTrace) {
            exchange.Parts = part.PartCount;
        }
        at += PacketHeaderSize + part.DataLength;
    }
    for (qsizetype at = 0; at + PacketHeaderSize <= fromClient.size();) {
        const TPacketHeader packet = HeaderOf(fromClient.mid(at, PacketHeaderSize));
        exchange.Acks += packet.Command == cmdNextPart;
        if (packet.Command == cmdTrace) {
            exchange.RequestsTookWindow = MarkOf(packet, Deployment::TickDifference) == WindowTaken;
        }
        at += PacketHeaderSize + RequestDataSize(packet.Command);
    }
    return exchange;
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        MapWriter().Save(Box.FilePath("mapsVolg.rn"));
        ASSERT_EQ(Server.Admin({"fleet", "add", "north"}).Status, 0);
        const QByteArray token = Server.AddDevice("A100", "north");
        ASSERT_TRUE(Server.AddAccount("dispatcher", "north", "demo"));
        ASSERT_TRUE(
            StoreFixes(Server.Database.toStdString(), DayOfFixes(token.toStdString(), Day)));
    }
    void TearDown() override { CloseWindow(); }

    // The window on a fresh cache, connected through the relay.
    void StartWindow(const QStringList& serverOptions) {
        CloseWindow();
        QFile::remove(CacheFile());
        if (!Running) {
            ASSERT_TRUE(Server.Start(serverOptions));
            Running = true;
        }
        Relay = std::make_unique<RelayProxy>(Server.Dispatch);
        TConfigClass config;
        config.Rec.Server = ShortString<16>::FromText(u"127.0.0.1");
        config.Rec.Port = Relay->Port();
        config.Rec.Login = ShortString<16>::FromText(u"dispatcher");
        config.Rec.Password = ShortString<16>::FromText(u"demo");
        ASSERT_TRUE(config.Save());
        Window = std::make_unique<TMeinKarte>();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Window->Requests->Klient->LoggedIn && !Busy(); }, 10000));
    }
    void CloseWindow() {
        if (Window) {
            Window->Settings.ServerPort = QStringLiteral("0");  // the exit saves quietly
        }
        Window.reset();
    }
    void RestartServer(const QStringList& options) {
        CloseWindow();
        ASSERT_TRUE(Server.Stop());
        Running = false;
        StartWindow(options);
    }
    bool Busy() const { return !Window->findChild<QAction*>("OpenKart")->isEnabled(); }
    // The day's route, midnight to midnight, asked for since midnight.
    void AskForTheDay() {
        Box.Messages.clear();
        const TDateTime start = DateTime::Encode(Day, QTime(0, 0));
        Relay->Clear();
        Window->Requests->RequestTrace({"A100", start, start + 1, start, start + 1}, start);
        // The event loop as the program runs it: qWaitFor's pauses would cost each round
        // trip of the plain exchange 10 ms.
        QElapsedTimer clock;
        clock.start();
        while (Busy() && clock.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        EXPECT_FALSE(Busy());
    }
    QString CacheFile() const { return Box.FilePath(QStringLiteral("A100-Trace.txt")); }
    QByteArray Cache() const {
        QFile file(CacheFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    Exchange Passed() const { return Read(Relay->FromClient(), Relay->FromServer()); }

    Sandbox Box;
    QTemporaryDir Folder;
    Korvenetd Server{Folder.path()};
    bool Running = false;
    std::unique_ptr<RelayProxy> Relay;
    std::unique_ptr<TMeinKarte> Window;
};

}  // namespace

TEST_F(WindowTest, ADayComesWholeInWindowsAndCachesAsThePlainExchangeDoes) {
    StartWindow({});
    EXPECT_TRUE(Window->Requests->Klient->ReplyWindow);
    AskForTheDay();
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
    const QByteArray windowed = Cache();
    EXPECT_EQ(windowed.count('\n'), 86400);
    const Exchange taken = Passed();
    EXPECT_TRUE(taken.RequestsTookWindow);
    EXPECT_GT(taken.Parts, 500);
    EXPECT_EQ(taken.Acks, (taken.Parts - 1) / 32) << "one for each window but the last";

    // A server that offers no window gets the plain exchange, and the same cache.
    RestartServer({"--reply-window", "1"});
    EXPECT_FALSE(Window->Requests->Klient->ReplyWindow);
    AskForTheDay();
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
    const Exchange plain = Passed();
    EXPECT_FALSE(plain.RequestsTookWindow);
    EXPECT_EQ(plain.Parts, taken.Parts);
    EXPECT_EQ(plain.Acks, plain.Parts - 1);
    EXPECT_EQ(Cache(), windowed);
}

// The link lost in the middle of a window: the reply is given up whole, the cache is
// left as it was, and the next request, on a new connection, brings the day.
TEST_F(WindowTest, ATransferCutMidWindowLeavesTheCacheAndTheNextRequestBringsTheDay) {
    StartWindow({});
    AskForTheDay();
    const QByteArray whole = Cache();
    ASSERT_EQ(whole.count('\n'), 86400);
    // Half a day, as an earlier route would have left it.
    QFile file(CacheFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray half = whole.left(whole.indexOf("12:00:00"));
    file.write(half.left(half.lastIndexOf('\n') + 1));
    file.close();
    const QByteArray before = Cache();

    // Logged on anew: the relay cuts the next connection two and a half windows into the
    // track's reply.
    Window->Requests->Klient->SetActive(false);
    Relay->CutAfter(34 + qint64(2.5 * 32 * (PacketHeaderSize + MaxDataLength)));
    AskForTheDay();
    ASSERT_EQ(Box.Messages.size(), 1);
    EXPECT_TRUE(Box.Messages.front().startsWith(QStringLiteral("Сеть недоступна.")))
        << Box.Messages.front().toStdString();
    EXPECT_GT(Passed().Acks, 0) << "cut after a window was acknowledged";
    EXPECT_EQ(Cache(), before);

    AskForTheDay();
    EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
    EXPECT_EQ(Cache(), whole);
}
