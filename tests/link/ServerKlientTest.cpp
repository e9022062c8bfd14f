#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include "Deployment.h"
#include "link/ServerKlient.h"
#include "link/Zip.h"
#include "support/Packets.h"
#include "support/Printers.h"
#include "support/Sandbox.h"

namespace {

// The client against a peer that the test scripts byte by byte.
class ServerKlientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Listener.listen(QHostAddress::LocalHost, 0));
        Klient =
            std::make_unique<TServerKlient>(QStringLiteral("127.0.0.1"), Listener.serverPort());
        Klient->SetLogin(QStringLiteral("диспетчер"));
        Klient->SetPassword(QStringLiteral("секрет"));
        Klient->OnReply = [this] { Replies.append(Klient->Reply.Bytes()); };
        Klient->SetActive(true);
        ASSERT_TRUE(Listener.waitForNewConnection(5000));
        Peer.reset(Listener.nextPendingConnection());
        Logon = Receive(55);
    }

    // The next n bytes the client sends.
    QByteArray Receive(qsizetype n) { return ::Receive(*Peer, n); }
    // Nothing more from the client for a moment.
    bool Silent() {
        QTest::qWait(60);
        return Peer->bytesAvailable() == 0;
    }
    void Send(const QByteArray& bytes) {
        Peer->write(bytes);
        Peer->flush();
    }
    void WaitForReplies(qsizetype n) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Replies.size() >= n; }, 5000));
    }
    // A reply cut into parts of `part` bytes, the next sent after each "R".
    void SendReply(uint8_t command, const QByteArray& text, int part) {
        const QByteArray zipped = Zipped(text);
        const int count = int((zipped.size() + part - 1) / part);
        for (int i = 1; i <= count; ++i) {
            Send(Packet(command, count, i, zipped.mid((i - 1) * part, part)));
            if (i < count) {
                Acks.append(HeaderOf(Receive(21)));
            }
        }
    }

    Sandbox Box;
    QTcpServer Listener;
    std::unique_ptr<TServerKlient> Klient;
    std::unique_ptr<QTcpSocket> Peer;
    QByteArray Logon;
    QList<QByteArray> Replies;
    QList<TPacketHeader> Acks;
};

}  // namespace

TEST_F(ServerKlientTest, TheLogonPacketCarriesLoginAndPasswordAsShortStrings) {
    ASSERT_EQ(Logon.size(), 55);
    const TPacketHeader header = HeaderOf(Logon);
    EXPECT_EQ(Logon.left(4), QByteArray("\xDE\xC0\x00\x00", 4));
    EXPECT_EQ(uint16_t(header.Tick - header.TickCheck), Deployment::TickDifference);
    EXPECT_EQ(int(header.PartCount), 1);
    EXPECT_EQ(int(header.PartIndex), 1);
    EXPECT_EQ(int(header.DataLength), 34);
    EXPECT_EQ(int(header.Command), 'A');
    EXPECT_EQ(Logon.mid(21, 17),
              QByteArray("\x09\xE4\xE8\xF1\xEF\xE5\xF2\xF7\xE5\xF0\0\0\0\0\0\0\0", 17));
    EXPECT_EQ(Logon.mid(38, 17),
              QByteArray("\x06\xF1\xE5\xEA\xF0\xE5\xF2\0\0\0\0\0\0\0\0\0\0", 17));
}

TEST_F(ServerKlientTest, OnlyTheExactWordLogonLogsOn) {
    SendReply('A', "LOGON", 1024);
    WaitForReplies(1);
    EXPECT_TRUE(Klient->LoggedIn);
    EXPECT_TRUE(Silent()) << "a one-part reply needs no acknowledgement";
    EXPECT_EQ(Replies, QList<QByteArray>{"LOGON"});
}

TEST_F(ServerKlientTest, ARefusedLogonClosesTheConnection) {
    for (const QByteArray& refusal : {QByteArray("LOGON "), QByteArray("logon")}) {
        Replies.clear();
        SendReply('A', refusal, 1024);
        WaitForReplies(1);
        EXPECT_FALSE(Klient->LoggedIn) << refusal.toStdString();
        EXPECT_EQ(Replies, QList<QByteArray>{refusal});
        EXPECT_FALSE(Klient->Active());
        // A new connection for the next case.
        Klient->SetActive(true);
        ASSERT_TRUE(Listener.waitForNewConnection(5000));
        Peer.reset(Listener.nextPendingConnection());
        Receive(55);
    }
}

TEST_F(ServerKlientTest, PartsAreAcknowledgedJoinedAndDecompressed) {
    SendReply('A', "LOGON", 1024);
    WaitForReplies(1);
    QByteArray directory;
    for (int i = 0; i < 300; ++i) {
        directory += "1%A" + QByteArray::number(i) + "%Автобус%$GPRMC," +
                     QByteArray::number(i * 7919) + "\r\n";
    }
    const QByteArray zipped = Zipped(directory);
    const int part = int(zipped.size() / 3 + 1);
    Klient->SendDirectoryRequest();
    const TPacketHeader request = HeaderOf(Receive(21));
    EXPECT_EQ(int(request.Command), 'L');
    SendReply('L', directory, part);
    WaitForReplies(2);
    ASSERT_EQ(Acks.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(int(Acks[i].Command), 'R');
        EXPECT_EQ(int(Acks[i].PartCount), 3);
        EXPECT_EQ(int(Acks[i].PartIndex), i + 1);
        EXPECT_EQ(int(Acks[i].DataLength), part);
    }
    EXPECT_EQ(Replies.value(1), directory);
    EXPECT_EQ(Klient->RequestKind, rkDirectory);

    // The next directory request repeats the counters of the last part received.
    Klient->SendDirectoryRequest();
    const QByteArray again = Receive(21);
    ASSERT_EQ(again.size(), 21);
    EXPECT_EQ(int(HeaderOf(again).PartCount), 3);
    EXPECT_EQ(int(HeaderOf(again).PartIndex), 3);
    EXPECT_EQ(int(HeaderOf(again).DataLength), zipped.size() - 2 * part);
}

TEST_F(ServerKlientTest, AFirstPartMidTransferStartsAnewAndAnIndexBeyondTheCountCompletes) {
    const QByteArray zipped = Zipped("LOGON");
    Send(Packet('A', 3, 1, "stale data"));
    Receive(21);
    Send(Packet('A', 2, 1, zipped.left(4)));
    Receive(21);
    Send(Packet('A', 2, 5, zipped.mid(4)));
    WaitForReplies(1);
    EXPECT_EQ(Replies, QList<QByteArray>{"LOGON"});
    EXPECT_TRUE(Klient->LoggedIn);
}

TEST_F(ServerKlientTest, PacketsWithAWrongMagicOrLengthAreIgnoredWithoutAnAnswer) {
    const QByteArray zipped = Zipped("LOGON");
    for (const QByteArray& bad :
         {Packet('A', 2, 1, "", PacketMagic, 0), Packet('A', 2, 1, QByteArray(1025, 'x')),
          Packet('A', 2, 1, zipped, 0x0001C0DE)}) {
        Send(bad);
        EXPECT_TRUE(Silent());
    }
    EXPECT_TRUE(Replies.isEmpty());
    Send(Packet('A', 1, 1, zipped));
    WaitForReplies(1);
    EXPECT_TRUE(Klient->LoggedIn) << "a good packet after the bad ones is read";
}

TEST_F(ServerKlientTest, APacketInSeveralSegmentsIsCollected) {
    const QByteArray packet = Packet('A', 1, 1, Zipped("LOGON")) + "trailing bytes, dropped";
    for (qsizetype at = 0; at < packet.size(); at += 5) {
        Send(packet.mid(at, 5));
        QTest::qWait(5);
    }
    WaitForReplies(1);
    EXPECT_EQ(Replies, QList<QByteArray>{"LOGON"});
}

// Stray bytes shorter than a header are collected as a packet's beginning; when the
// next chunk shows they were none, that chunk is read on its own.
TEST_F(ServerKlientTest, AWholePacketAfterAStrayShortChunkIsRead) {
    Send("\x13\x37xyz");
    QTest::qWait(100);
    Send(Packet('A', 1, 1, Zipped("LOGON")));
    WaitForReplies(1);
    EXPECT_EQ(Replies, QList<QByteArray>{"LOGON"});

    // Between the parts of a reply: the next part is acknowledged and the reply completes.
    const QByteArray zipped = Zipped(QByteArray("1%A100%directory line\r\n").repeated(20));
    const qsizetype half = zipped.size() / 2;
    Send(Packet('L', 2, 1, zipped.left(half)));
    ASSERT_EQ(int(HeaderOf(Receive(21)).PartIndex), 1);
    Send("\x01\x02\x03\x04\x05");
    QTest::qWait(100);
    Send(Packet('L', 2, 2, zipped.mid(half)));
    WaitForReplies(2);
    EXPECT_EQ(Replies.value(1), QByteArray("1%A100%directory line\r\n").repeated(20));
}

TEST_F(ServerKlientTest, RequestsCarryTheirIdentifierCutTo16AndTheSinceTime) {
    SendReply('A', "LOGON", 1024);
    WaitForReplies(1);
    Klient->SendPositionRequest("ABCDEFGHIJKLMNOPQRST");
    const QByteArray position = Receive(38);
    ASSERT_EQ(position.size(), 38);
    EXPECT_EQ(int(HeaderOf(position).Command), 'N');
    EXPECT_EQ(position.mid(21), "\x10" + QByteArray("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(Klient->RequestKind, rkPosition);

    Klient->SendTraceRequest("A100", 46376.5);
    const QByteArray trace = Receive(46);
    ASSERT_EQ(trace.size(), 46);
    EXPECT_EQ(int(HeaderOf(trace).Command), 'T');
    EXPECT_EQ(int(HeaderOf(trace).PartCount), 1);
    EXPECT_EQ(int(HeaderOf(trace).DataLength), 25);
    EXPECT_EQ(trace.mid(21, 5), "\x04" + QByteArray("A100"));
    double since = 0;
    std::memcpy(&since, trace.constData() + 38, 8);
    EXPECT_EQ(since, 46376.5);
    EXPECT_EQ(Klient->RequestKind, rkTrace);
}

TEST_F(ServerKlientTest, LoginAndPasswordChangeOnlyWhileClosed) {
    Klient->SetLogin(QStringLiteral("другой"));
    EXPECT_EQ(Klient->Login, QByteArray("\xE4\xE8\xF1\xEF\xE5\xF2\xF7\xE5\xF0"));
    Klient->SetActive(false);
    Klient->SetLogin(QStringLiteral("другой"));
    EXPECT_EQ(Klient->Login, QByteArray("\xE4\xF0\xF3\xE3\xEE\xE9"));
}

TEST_F(ServerKlientTest, AReplyThatCannotBeDecompressedIsReportedAndTheOwnerTold) {
    bool failed = false;
    Klient->OnReplyFailed = [&] { failed = true; };
    Send(Packet('L', 1, 1, "not a zlib stream"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return failed; }, 5000));
    EXPECT_TRUE(Replies.isEmpty());
    EXPECT_EQ(Box.Messages, QStringList{QStringLiteral("Error")});
}

// A server that sends parts for ever would otherwise be acknowledged for ever, the
// joined parts growing without end.
TEST_F(ServerKlientTest, PartsBeyondTheLongestReplyEndTheTransferAsDamaged) {
    EXPECT_GT(Klient->MaxZippedReplySize, MaxReplySize) << "room for an incompressible reply";
    Klient->MaxZippedReplySize = 3000;
    bool failed = false;
    Klient->OnReplyFailed = [&] { failed = true; };
    const QByteArray part(1000, 'x');
    for (int i = 1; i <= 3; ++i) {
        Send(Packet('L', 1 << 30, i, part));
        EXPECT_EQ(int(HeaderOf(Receive(21)).PartIndex), i) << "3000 bytes are taken";
    }
    Send(Packet('L', 1 << 30, 4, part));
    EXPECT_TRUE(QTest::qWaitFor([&] { return failed; }, 5000));
    EXPECT_TRUE(Silent()) << "no acknowledgement";
    EXPECT_EQ(Klient->Reply.Size(), 0);
    EXPECT_TRUE(Replies.isEmpty());
    EXPECT_EQ(Box.Messages, QStringList{QStringLiteral("Error")});
}

TEST_F(ServerKlientTest, TheServerClosingTheConnectionEndsTheLogon) {
    SendReply('A', "LOGON", 1024);
    WaitForReplies(1);
    Peer->disconnectFromHost();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Klient->LoggedIn; }, 5000));
    EXPECT_EQ(Replies.size(), 1) << "the owner is not told";
}

TEST(ServerKlientErrors, SocketErrorsBecomeAnErrorReport) {
    Sandbox box;
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    const struct {
        QString Address;
        QByteArray Report;
    } cases[] = {{QStringLiteral("127.0.0.1"), "ERROR " + QByteArray::number(ECONNREFUSED)},
                 {QStringLiteral("not.an.address"), "ERROR " + QByteArray::number(EADDRNOTAVAIL)}};
    for (const auto& c : cases) {
        TServerKlient klient(c.Address, port);
        QList<QByteArray> replies;
        klient.OnReply = [&] { replies.append(klient.Reply.Bytes()); };
        klient.SetActive(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !replies.isEmpty(); }, 5000));
        EXPECT_EQ(replies, QList<QByteArray>{c.Report}) << c.Address.toStdString();
        EXPECT_FALSE(klient.LoggedIn);
    }
}
