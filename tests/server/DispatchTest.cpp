// korvenetd's dispatchers' port, byte for byte, as a client speaks to it over TCP,
// with reports posted to its phone port by curl.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "DayOfFixes.h"
#include "Deployment.h"
#include "DispatchClient.h"
#include "Korvenetd.h"
#include "platform/ByteBuffer.h"
#include "platform/Cp1251.h"
#include "platform/DateTime.h"
#include "protocol/MultiPart.h"
#include "protocol/Packet.h"
#include "protocol/Zip.h"

namespace {

// The port speaks Cp1251 while these sources are UTF-8, so Cyrillic text must be converted before
// it is sent or compared.
QByteArray Cp1251Of(const char* utf8) { return Cp1251::Encode(QString::fromUtf8(utf8)); }

// Each test gets its own server on a fresh database with two fleets: A100 and B200 in north, C300
// in south. Every fleet has one account, so a test can check that one fleet's dispatcher sees
// nothing of the other's.
class DispatchTest : public testing::Test {
protected:
    // Fleets come first, because devices and accounts name them. The strings AddDevice returns are
    // the tokens that phones report under, not the vehicles' names.
    void SetUp() override {
        ASSERT_EQ(Server.Admin({"fleet", "add", "north"}).Status, 0);
        ASSERT_EQ(Server.Admin({"fleet", "add", "south"}).Status, 0);
        A100 = Server.AddDevice("A100", "north", {"--name", "ГАЗель Иванов"});
        B200 = Server.AddDevice("B200", "north");
        C300 = Server.AddDevice("C300", "south");
        ASSERT_TRUE(Server.AddAccount("dispatcher", "north", "demo"));
        ASSERT_TRUE(Server.AddAccount("южный", "south", "пароль"));
        ASSERT_TRUE(Server.Start());
    }
    // Defaults to the north account with its right password; a test overrides one or both to be
    // refused or to enter the south fleet.
    DispatchClient::Reply LogOn(DispatchClient& client, const char* login = "dispatcher",
                                const char* password = "demo") {
        return client.Ask(cmdLogon, LogonData(Cp1251Of(login), Cp1251Of(password)));
    }
    // Builds the form body a phone posts. Whatever is passed in `more` must bring its own leading
    // "&". Inside the fixture this name hides the struct Report, which is then written ::Report.
    static QByteArray Report(const QByteArray& token, int64_t unixSeconds, const char* place,
                             const char* more = "") {
        return "id=" + token + "&timestamp=" + QByteArray::number(unixSeconds) + "&" + place + more;
    }

    // Declared before Server so that the folder outlives it: members are destroyed in reverse
    // order, and the server's files lie in there.
    QTemporaryDir Folder;
    Korvenetd Server{Folder.path()};
    QByteArray A100, B200, C300;
};

// 2026-03-15 08:30:15 UTC
constexpr int64_t Fix = 1773563415;

// Follows a fix from the phone port to both replies that show it. B200 has never reported, which
// gives the empty last field, and C300 belongs to the other fleet, so north must get the same
// answer for it as for Z999, which does not exist.
TEST_F(DispatchTest, DirectoryAndPositionAreTheAccountsFleetsWithTheirLastFixes) {
    ASSERT_EQ(Server.Post(Report(A100, Fix, "lat=48.75&lon=44.5833333", "&speed=10&bearing=84.4")),
              200);
    ASSERT_EQ(Server.Post(Report(C300, Fix, "lat=-33.5&lon=-70.25")), 200);
    DispatchClient client(Server.Dispatch);
    ASSERT_TRUE(client.Connected);
    const auto logon = LogOn(client);
    EXPECT_EQ(logon.Command, cmdLogon);
    EXPECT_EQ(logon.Text, "LOGON");

    // The fix as an NMEA sentence, with degrees and minutes run together: 48.75 is 48 degrees 45
    // minutes, so 4845.0000, and 44.5833333 is 44 degrees 35 minutes, so 04435.0000. Speed stays
    // in knots, as it was posted.
    const QByteArray sentence =
        "$GPRMC,083015.00,A,4845.0000,N,04435.0000,E,10.0,84.4,150326,,,A*50";
    const auto directory = client.Ask(cmdDirectory);
    EXPECT_EQ(directory.Command, cmdDirectory);
    EXPECT_EQ(directory.Text,
              "1%A100%" + Cp1251Of("ГАЗель Иванов") + "%" + sentence + "\r\n1%B200%%\r\n");

    EXPECT_EQ(client.Ask(cmdPosition, PositionData("A100")).Text.toStdString(),
              ("A100%" + sentence + "\r\n").toStdString());
    EXPECT_EQ(client.Ask(cmdPosition, PositionData("B200")).Text, "B200%\r\n");
    EXPECT_EQ(client.Ask(cmdPosition, PositionData("Z999")).Text, Cp1251Of("Нет такой машины"));
    // Another fleet's vehicle is as unknown as a missing one, in every reply.
    EXPECT_EQ(client.Ask(cmdPosition, PositionData("C300")).Text, Cp1251Of("Нет такой машины"));
    EXPECT_EQ(client.Ask(cmdTrace, TraceData("C300", 0)).Text, "");

    // The south account sees its own vehicle alone. The negative coordinates come out as positive
    // figures with S and W: -33.5 as 3330.0000,S and -70.25 as 07015.0000,W.
    DispatchClient south(Server.Dispatch);
    EXPECT_EQ(LogOn(south, "южный", "пароль").Text, "LOGON");
    const auto theirs = south.Ask(cmdDirectory);
    EXPECT_TRUE(theirs.Text.startsWith("1%C300%%$GPRMC,083015.00,A,3330.0000,S,07015.0000,W,"))
        << theirs.Text.toStdString();
}

// A track request names only its start; the reply runs from there for 26 hours. Of B200's five
// fixes the one a minute early and the one 27 hours on must be missing, while the one exactly at
// the start is included.
TEST_F(DispatchTest, TrackIsTheDaySinceTheAskedTimeInPartsOfAKilobyteAtMost) {
    const int64_t since = Fix;
    // Before the asked time, inside the 26 hours, beyond them.
    for (const int64_t at :
         {since - 60, since, since + 3600, since + 25 * 3600, since + 27 * 3600}) {
        // A speed of 19.4384 knots is 10 m/s, the figure that ends each track line below.
        ASSERT_EQ(Server.Post(Report(B200, at, "lat=-12.3456789&lon=130.5", "&speed=19.4384")),
                  200);
    }
    // Enough fixes for several parts.
    QList<QByteArray> many;
    for (int i = 1; i <= 400; ++i) {
        many.append(Report(A100, since + i * 10, "lat=48.7&lon=44.5"));
    }
    ASSERT_EQ(Server.PostAll(many), QList<int>(400, 200));
    DispatchClient client(Server.Dispatch);
    ASSERT_EQ(LogOn(client).Text, "LOGON");
    // Track times are days counted from 30 December 1899, on which scale 1970-01-01 is day 25569.
    // Here that gives about 46096.354, the fraction being 08:30:15 of the day.
    const TDateTime from = 25569 + double(since) / 86400;
    const auto track = client.Ask(cmdTrace, TraceData("B200", from));
    EXPECT_EQ(track.Command, cmdTrace);
    EXPECT_EQ(track.Text,
              "15.03.2026,08:30:15,A,B200,-12.3456789,130.5000000,0,10\r\n"
              "15.03.2026,09:30:15,A,B200,-12.3456789,130.5000000,0,10\r\n"
              "16.03.2026,09:30:15,A,B200,-12.3456789,130.5000000,0,10\r\n");

    const auto long_ = client.Ask(cmdTrace, TraceData("A100", from));
    ASSERT_TRUE(long_.Whole);
    EXPECT_EQ(long_.Text.count("\r\n"), 400);
    EXPECT_GT(long_.DataLengths.size(), 1);
    // The limit holds for the data of a part as sent, that is zipped and without its header.
    for (const int32_t length : long_.DataLengths) {
        EXPECT_GE(length, 1);
        EXPECT_LE(length, 1024);
    }
    // The last of the 400 fixes lies 4000 seconds, or 1:06:40, after 08:30:15. Finding it at the
    // end shows that the parts were joined in order and none was lost.
    EXPECT_TRUE(long_.Text.endsWith("15.03.2026,09:36:55,A,A100,48.7000000,44.5000000,0,0\r\n"));
}

// A client that does not take the reply window gets the plain exchange: the offer lies
// in the accepting logon reply's ticks alone, and each part waits for the "R" of the
// one before, stamped plainly.
TEST_F(DispatchTest, AClientThatTakesNoWindowGetsOnePartForEachAcknowledgement) {
    QList<QByteArray> many;
    for (int i = 1; i <= 400; ++i) {  // places that differ: parts enough
        // The multiplied remainders scatter the places so that they compress badly. The first is
        // 48.707919, 44.504740. Starting from 700000 and 500000 keeps six digits in every number,
        // so no leading zero is lost after the point.
        const QByteArray place = "lat=48." + QByteArray::number(700000 + i * 7919 % 99991) +
                                 "&lon=44." + QByteArray::number(500000 + i * 104729 % 99989);
        many.append(Report(A100, Fix + i * 10, place.constData()));
    }
    ASSERT_EQ(Server.PostAll(many), QList<int>(400, 200));
    DispatchClient client(Server.Dispatch);
    const auto logon = LogOn(client);
    EXPECT_EQ(logon.Text, "LOGON");
    ASSERT_EQ(logon.Headers.size(), 1);
    // The offer is read from the difference between the header's ticks and the plain stamp, so
    // both sides must use the same TickDifference.
    EXPECT_EQ(MarkOf(logon.Headers.front(), Deployment::TickDifference), WindowOffered);

    // Sent without Ask, which would acknowledge the first part at once; the test has to look at
    // the silence before that.
    client.Send(cmdTrace, TraceData("A100", 25569 + double(Fix) / 86400));
    const TPacketHeader first = HeaderAt(client.Take(PacketHeaderSize, 10000));
    const QByteArray data = client.Take(first.DataLength, 10000);
    ASSERT_EQ(data.size(), first.DataLength);
    ASSERT_GT(first.PartCount, 2);
    // Waits the full 300 ms when the server keeps quiet. A byte that did come would be taken out
    // of the stream, but the test has failed by then.
    EXPECT_TRUE(client.Take(1, 300).isEmpty()) << "nothing before the acknowledgement";
    client.Acknowledge(first);
    // The first part's data is handed over because the zipped stream begins in it. Its header is
    // not, hence one header fewer than PartCount.
    const auto rest = client.Receive(10000, data);
    ASSERT_TRUE(rest.Whole);
    EXPECT_EQ(rest.Text.count("\r\n"), 400);
    EXPECT_EQ(rest.Headers.size(), first.PartCount - 1);
    for (const TPacketHeader& part : QList<TPacketHeader>{first} + rest.Headers) {
        EXPECT_TRUE(TicksAgree(part, Deployment::TickDifference)) << part.PartIndex;
    }
}

// A request that takes the window gets its reply 32 parts at a time, all but the last
// of each window marked as not awaited; an "R" for such a part is ignored, and the
// one for the window's last sends the next window.
TEST_F(DispatchTest, ARequestThatTakesTheWindowGetsAWindowForEachAcknowledgement) {
    // The fixes go straight into the running server's database, since posting 6000 of them would
    // be slow. One a second from midnight, they cover the first 100 minutes of the day.
    std::vector<::Report> fixes = DayOfFixes(B200.toStdString(), QDate(2026, 3, 15));
    fixes.resize(6000);
    ASSERT_TRUE(StoreFixes(Server.Database.toStdString(), fixes));
    DispatchClient client(Server.Dispatch);
    ASSERT_EQ(LogOn(client).Text, "LOGON");
    // Built by hand because Send has no way to set a mark. The mark goes on after the stamp, as it
    // is carried in the stamped ticks.
    TPacketHeader request = StampedHeader(cmdTrace, Deployment::TickDifference);
    SetMark(request, WindowTaken, Deployment::TickDifference);
    request.PartCount = request.PartIndex = 1;
    request.DataLength = 25;
    client.Socket.write(PacketBytes(request, TraceData("B200", 46096)));  // 2026-03-15

    QByteArray zipped;
    QList<TPacketHeader> parts;
    // Reads one part without acknowledging it, unlike Receive, and keeps its header and data. It
    // returns a copy, so later appends to the list cannot disturb it.
    const auto take = [&] {
        parts.append(HeaderAt(client.Take(PacketHeaderSize, 10000)));
        zipped += client.Take(parts.back().DataLength, 10000);
        return parts.back();
    };
    // Part 32 is the only one of the window without the mark, which tells the client that its
    // acknowledgement is awaited.
    for (int i = 1; i <= 32; ++i) {
        const TPacketHeader part = take();
        ASSERT_EQ(part.PartIndex, i);
        EXPECT_EQ(MarkOf(part, Deployment::TickDifference), i < 32 ? PartNotAwaited : 0) << i;
    }
    const int count = parts.front().PartCount;
    // More than 64 parts means at least two full windows and the start of a third, so the loop
    // below has to acknowledge more than once.
    ASSERT_GT(count, 64);
    EXPECT_TRUE(client.Take(1, 300).isEmpty()) << "the window waits for its acknowledgement";
    // Part 5, in the middle of the window, carries the mark; its "R" must not release the next
    // window.
    client.Acknowledge(parts[4]);
    EXPECT_TRUE(client.Take(1, 300).isEmpty()) << "a part not awaited is acknowledged for nothing";
    // The "R" for part 32 starts the second window. After that each unmarked part is acknowledged,
    // except the reply's last, which ends the loop. take() must stand first in the condition, as
    // the index is then that of the part just read.
    for (client.Acknowledge(parts.back()); parts.back().PartIndex < count;) {
        if (MarkOf(take(), Deployment::TickDifference) == 0 && parts.back().PartIndex < count) {
            EXPECT_EQ(parts.back().PartIndex % 32, 0);
            client.Acknowledge(parts.back());
        }
    }
    TByteBuffer text(zipped);
    UnzipStream(text, MaxReplySize);
    // One line for each stored fix shows that no part was dropped or repeated between windows.
    EXPECT_EQ(text.Bytes().count("\r\n"), 6000);
}

// Whoever has read the ports may stop the server at once: SIGTERM then ends it cleanly.
TEST_F(DispatchTest, AServerStoppedAsSoonAsItToldItsPortsEndsCleanly) {
    // The ports are known once Start returns, so each round after the first stops a server that
    // has only just told them. Repeating it gives a rare clash between starting and stopping
    // twenty chances to show.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Server.Stop()) << "stop " << i << ": " << Server.Log().right(500).toStdString();
        ASSERT_TRUE(Server.Start());
    }
}

// A plain server: "--reply-window 1" offers nothing.
TEST_F(DispatchTest, AWindowOfOnePartOffersNone) {
    // The fixture's server was started with the default window, so it is replaced. The accounts
    // are in the database and survive the restart.
    ASSERT_TRUE(Server.Stop());
    ASSERT_TRUE(Server.Start({"--reply-window", "1"}));
    DispatchClient client(Server.Dispatch);
    const auto logon = LogOn(client);
    EXPECT_EQ(logon.Text, "LOGON");
    ASSERT_EQ(logon.Headers.size(), 1);
    EXPECT_TRUE(TicksAgree(logon.Headers.front(), Deployment::TickDifference));
}

// Three refusals on one connection: a wrong password, an unknown login and a password with one
// character too many. All get the same text, so the reply does not tell which of the two was
// wrong.
TEST_F(DispatchTest, AWrongLogonIsRefusedAfterASecondAndTheThirdCloses) {
    DispatchClient client(Server.Dispatch);
    QElapsedTimer clock;
    clock.start();
    const auto refused = LogOn(client, "dispatcher", "wrong");
    // Slightly under the second, to leave room for the timers' coarseness.
    EXPECT_GE(clock.elapsed(), 950);
    EXPECT_EQ(refused.Command, cmdLogon);
    EXPECT_EQ(refused.Text, Cp1251Of("Доступ запрещён"));
    EXPECT_FALSE(refused.Text.contains("ERROR"));
    // Nothing is served before a logon.
    EXPECT_EQ(LogOn(client, "no\r\nforged line", "demo").Text, Cp1251Of("Доступ запрещён"));
    EXPECT_EQ(LogOn(client, "dispatcher", "demo!").Text, Cp1251Of("Доступ запрещён"));
    EXPECT_TRUE(client.Closed(3000));

    const QByteArray log = Server.Log();
    EXPECT_TRUE(log.contains("failed logon for \"dispatcher\" from 127.0.0.1"));
    // The line break inside the login is logged as escapes; written raw, it would let a client add
    // a log line of its own.
    EXPECT_TRUE(log.contains("failed logon for \"no\\x{0d}\\x{0a}forged line\" from 127.0.0.1"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("demo!"));  // no password is ever logged

    // Send rather than Ask, because no reply is expected: a request before the logon just ends the
    // connection.
    DispatchClient early(Server.Dispatch);
    early.Send(cmdDirectory);
    EXPECT_TRUE(early.Closed(3000));
}

// Successful logons count too, and each comes over a new connection, so the count belongs to the
// address and not to the connection. The eleventh has the right password and is still refused.
TEST_F(DispatchTest, TheEleventhLogonOfAMinuteFromOneAddressIsRefusedUnhashed) {
    for (int i = 0; i < 10; ++i) {
        DispatchClient client(Server.Dispatch);
        ASSERT_EQ(LogOn(client).Text, "LOGON") << i;
    }
    DispatchClient client(Server.Dispatch);
    EXPECT_EQ(LogOn(client).Text, Cp1251Of("Доступ запрещён"));
    EXPECT_TRUE(Server.Log().contains("too many logons from this address"));
}

// The client logs on before the changes and stays connected, so its directory has to follow them
// without a new logon. The new device's token is accepted by the phone port straight away; only
// the directory is given its second.
TEST_F(DispatchTest, WhatAdminChangesIsServedWithinASecond) {
    DispatchClient client(Server.Dispatch);
    ASSERT_EQ(LogOn(client).Text, "LOGON");
    const QByteArray token = Server.AddDevice("A050", "north");
    ASSERT_EQ(Server.Post(Report(token, Fix, "lat=1&lon=2")), 200);  // at once
    ASSERT_EQ(Server.Admin({"device", "remove", "B200"}).Status, 0);
    QTest::qWait(1000);
    const auto directory = client.Ask(cmdDirectory);
    // A050 sorts ahead of A100, so it opens the directory.
    EXPECT_TRUE(directory.Text.startsWith("1%A050%%$GPRMC,083015.00,A,0100.0000,N,00200.0000,E,"))
        << directory.Text.toStdString();
    EXPECT_FALSE(directory.Text.contains("B200"));
    EXPECT_EQ(Server.Post(Report(B200, Fix, "lat=1&lon=2")), 404);
}

// Bytes that form no valid packet close the connection. With a limit of one, the second connection
// is closed while the first goes on being served.
TEST_F(DispatchTest, ABadPacketOrAConnectionBeyondTheLimitIsClosed) {
    DispatchClient client(Server.Dispatch);
    client.Socket.write(QByteArray(21, 'x'));
    EXPECT_TRUE(client.Closed(3000));
    ASSERT_TRUE(Server.Stop());  // SIGTERM ends it cleanly

    ASSERT_TRUE(Server.Start({"--max-connections", "1"}));
    DispatchClient first(Server.Dispatch);
    // Logging on first makes sure that this connection holds the only place before the second one
    // is tried.
    ASSERT_EQ(LogOn(first).Text, "LOGON");
    DispatchClient second(Server.Dispatch);
    EXPECT_TRUE(second.Closed(3000));
    EXPECT_TRUE(first.Ask(cmdDirectory).Whole);
}

// Runs the real simulator against the phone port. It drives three vehicles but has tokens for two,
// so B200 must stay without a position.
TEST_F(DispatchTest, TheSimulatorsFleetReportsThroughThePhonePort) {
    const QByteArray A101 = Server.AddDevice("A101", "north");
    QFile tokens(Folder.filePath("tokens"));
    ASSERT_TRUE(tokens.open(QIODevice::WriteOnly));
    tokens.write("A100 " + A100 + "\nA101 " + A101 + "\n");
    // Closing writes the buffered lines out before the simulator opens the file.
    tokens.close();
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(KORVENET_SIMULATOR, {"--vehicles", "3", "--report-to",
                                         QStringLiteral("http://127.0.0.1:%1/").arg(Server.Http),
                                         "--tokens", tokens.fileName()});
    DispatchClient client(Server.Dispatch);
    ASSERT_EQ(LogOn(client).Text, "LOGON");
    // The half hour before its start first, a fix every 30 seconds, then the present.
    QByteArray track;
    // Polls with a fresh request each time, as the simulator posts while the test waits. Half an
    // hour at one fix in 30 seconds is 60 steps, so 61 fixes with both ends.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const TDateTime hourAgo =
                DateTime::FromQDateTime(QDateTime::currentDateTimeUtc().addSecs(-3600));
            track = client.Ask(cmdTrace, TraceData("A101", hourAgo)).Text;
            return track.count("\r\n") >= 61;
        },
        20000))
        << track.count("\r\n");
    // Splitting at "\n" leaves the "\r" on each line and an empty piece after the last, so three
    // vehicles give four pieces.
    const QList<QByteArray> lines = client.Ask(cmdDirectory).Text.split('\n');
    ASSERT_EQ(lines.size(), 4);  // A100, A101, B200 and the end
    EXPECT_TRUE(lines[0].startsWith("1%A100%" + Cp1251Of("ГАЗель Иванов") + "%$GPRMC,"));
    EXPECT_TRUE(lines[1].startsWith("1%A101%%$GPRMC,"));
    EXPECT_EQ(lines[2], "1%B200%%\r");  // the simulator's third vehicle has no token
    simulator.terminate();
    EXPECT_TRUE(simulator.waitForFinished());
}

}  // namespace
