#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include "Deployment.h"
#include "link/ServerKlient.h"
#include "protocol/Zip.h"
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
        Klient->OnReplyFailed = [this] { Failures.append(Klient->FailureReason); };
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
    void WaitForFailure() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Failures.isEmpty(); }, 5000));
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
    QStringList Failures;
    QList<TPacketHeader> Acks;
};

const QString Damaged = QString::fromUtf16(ReplyDamaged);
const QString TooLarge = QString::fromUtf16(ReplyTooLarge);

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
    EXPECT_EQ(Klient->ReplyCommand, AnswerCommand(rkDirectory));

    // The next directory request repeats the counters of the last part received.
    Klient->SendDirectoryRequest();
    const QByteArray again = Receive(21);
    ASSERT_EQ(again.size(), 21);
    EXPECT_EQ(int(HeaderOf(again).PartCount), 3);
    EXPECT_EQ(int(HeaderOf(again).PartIndex), 3);
    EXPECT_EQ(int(HeaderOf(again).DataLength), zipped.size() - 2 * part);
}

// Parts out of sequence: the transfer ends at the faulty part, which is not
// acknowledged, the owner is told once and nothing is delivered; the rest of that
// transfer changes nothing, and the next reply is read. Each case begins after a
// reply, since a stray part after a damaged transfer is taken for its rest.
TEST_F(ServerKlientTest, APartOutOfSequenceEndsTheTransferAsDamaged) {
    const QByteArray zipped = Zipped("LOGON");
    const struct {
        const char* Name;
        QList<QPair<int, int>> Parts;  // count and index, the last one the faulty part
    } cases[] = {{"repeated", {{3, 1}, {3, 2}, {3, 2}}},
                 {"first repeated", {{3, 1}, {3, 1}}},
                 {"skipped", {{3, 1}, {3, 3}}},
                 {"another count", {{3, 1}, {4, 2}}},
                 {"first is not 1", {{3, 2}}},
                 {"index beyond the count", {{1, 2}}},
                 {"count 0", {{0, 1}}}};
    for (const auto& c : cases) {
        Send(Packet('N', 1, 1, Zipped("before")));
        WaitForReplies(1);
        Replies.clear();
        Failures.clear();
        for (qsizetype i = 0; i < c.Parts.size(); ++i) {
            Send(Packet('A', c.Parts[i].first, c.Parts[i].second, zipped.mid(i, 1)));
            if (i + 1 < c.Parts.size()) {
                EXPECT_EQ(int(HeaderOf(Receive(21)).PartIndex), c.Parts[i].second) << c.Name;
            }
        }
        WaitForFailure();
        EXPECT_EQ(Failures, QStringList{Damaged}) << c.Name;
        EXPECT_TRUE(Silent()) << c.Name << ": the faulty part is not acknowledged";
        Send(Packet('A', 3, 3, zipped.mid(2)));
        EXPECT_TRUE(Silent()) << c.Name;
        EXPECT_EQ(Failures.size(), 1) << c.Name << ": told once";
        EXPECT_EQ(Klient->Reply.Size(), 0) << c.Name;
        EXPECT_TRUE(Replies.isEmpty()) << c.Name;
    }
    EXPECT_FALSE(Klient->LoggedIn);
    SendReply('A', "LOGON", 3);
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

// What comes before a packet's beginning in the collected bytes is passed over: the
// reply is read from the chunk it arrives in, also after a magic whose header fails
// the length check, and after garbage that ends like the magic's beginning.
TEST_F(ServerKlientTest, AReplyAfterGarbageIsFoundInTheCollectedBytes) {
    const QByteArray reply = Packet('A', 1, 1, Zipped("LOGON"));
    const QByteArray badLength = Packet('L', 1, 1, "", PacketMagic, 5000);
    const struct {
        const char* Name;
        QList<QByteArray> Writes;
    } cases[] = {{"garbage and reply in one write", {"\x13\x37 stray bytes\xDE\xC0" + reply}},
                 {"garbage split across writes", {"\x13\x37 stray \xDE", "\xC0 bytes" + reply}},
                 {"a magic with a wrong length", {"junk" + badLength + "junk" + reply}},
                 {"that magic split across writes",
                  {"junk" + badLength.left(18), badLength.mid(18) + reply}},
                 {"the magic's beginning at the end",
                  {QByteArray("junk\xDE\xC0\x00", 7), QByteArray("\x00", 1) + reply.mid(4)}}};
    for (const auto& c : cases) {
        Replies.clear();
        for (const QByteArray& bytes : c.Writes) {
            Send(bytes);
            QTest::qWait(50);
        }
        WaitForReplies(1);
        EXPECT_EQ(Replies, QList<QByteArray>{"LOGON"}) << c.Name;
    }
    EXPECT_TRUE(Failures.isEmpty());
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

TEST_F(ServerKlientTest, AReplyThatCannotBeDecompressedIsDamagedAndTheOwnerTold) {
    Send(Packet('L', 1, 1, "not a zlib stream"));
    WaitForFailure();
    EXPECT_EQ(Failures, QStringList{Damaged});
    EXPECT_TRUE(Replies.isEmpty());
    EXPECT_TRUE(Box.Messages.isEmpty()) << "the owner shows what it will";
}

// A server that sends parts for ever would otherwise be acknowledged for ever, the
// joined parts growing without end.
TEST_F(ServerKlientTest, PartsBeyondTheLongestReplyEndTheTransferAsTooLarge) {
    EXPECT_GT(Klient->MaxZippedReplySize, 10 << 20) << "room for a large directory";
    Klient->MaxZippedReplySize = 3000;
    const QByteArray part(1000, 'x');
    for (int i = 1; i <= 3; ++i) {
        Send(Packet('L', 1000, i, part));
        EXPECT_EQ(int(HeaderOf(Receive(21)).PartIndex), i) << "3000 bytes are taken";
    }
    Send(Packet('L', 1000, 4, part));
    WaitForFailure();
    EXPECT_TRUE(Silent()) << "no acknowledgement";
    EXPECT_EQ(Failures, QStringList{TooLarge});
    EXPECT_EQ(Klient->Reply.Size(), 0);

    // A count that cannot fit is refused at once.
    Failures.clear();
    Send(Packet('L', 3001, 1, "x"));
    WaitForFailure();
    EXPECT_TRUE(Silent());
    EXPECT_EQ(Failures, QStringList{TooLarge});
    EXPECT_TRUE(Replies.isEmpty());
}

// 100 MB of zeros, 100 KB compressed: refused once 64 MB are inflated.
TEST_F(ServerKlientTest, AReplyThatInflatesBeyondTheLimitIsTooLarge) {
    const QByteArray zipped = ZlibBomb(100 << 20);
    const int count = int((zipped.size() + MaxDataLength - 1) / MaxDataLength);
    for (int i = 1; i <= count; ++i) {
        Send(Packet('L', count, i, zipped.mid((i - 1) * MaxDataLength, MaxDataLength)));
        if (i < count) {
            Receive(21);
        }
    }
    WaitForFailure();
    EXPECT_EQ(Failures, QStringList{TooLarge});
    EXPECT_TRUE(Replies.isEmpty());
}

// Half a packet is no answer: the wait runs out as if nothing had come, once.
TEST_F(ServerKlientTest, HalfAPacketAndThenSilenceIsGivenUp) {
    using namespace std::chrono_literals;
    Klient->AnswerTimeout = 300ms;
    int silences = 0;
    Klient->OnSilence = [&] { ++silences; };
    Klient->AwaitAnswer();
    Send(Packet('A', 1, 1, Zipped("LOGON")).left(30));
    EXPECT_TRUE(QTest::qWaitFor([&] { return silences > 0; }, 5000));
    QTest::qWait(400);
    EXPECT_EQ(silences, 1);
    EXPECT_FALSE(Klient->Active());
    EXPECT_TRUE(Replies.isEmpty());
    EXPECT_TRUE(Failures.isEmpty());
}

// Parts of 10 bytes a tenth of a second apart: far below the least rate.
TEST_F(ServerKlientTest, AReplyThatTricklesIsGivenUpAsSilence) {
    using namespace std::chrono_literals;
    Klient->TrickleWindow = 300ms;
    bool silence = false;
    Klient->OnSilence = [&] { silence = true; };
    const QByteArray zipped(1000, 'x');  // never joined
    int sent = 0;
    for (; sent < 100 && !silence; ++sent) {
        Send(Packet('L', 100, sent + 1, zipped.mid(sent * 10, 10)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return silence || Peer->bytesAvailable() >= 21; }, 1000));
        Peer->read(21);
        QTest::qWait(100);
    }
    EXPECT_TRUE(silence);
    EXPECT_LT(sent, 20);
    EXPECT_FALSE(Klient->Active());
    EXPECT_TRUE(Replies.isEmpty());
    EXPECT_TRUE(Failures.isEmpty());

    // A brisk reply of many parts in the same windows gets through.
    silence = false;
    Klient->SetActive(true);
    ASSERT_TRUE(Listener.waitForNewConnection(5000));
    Peer.reset(Listener.nextPendingConnection());
    Receive(55);
    QByteArray text(30000, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(text.data()), text.size() / 4);
    SendReply('A', text, 1000);
    WaitForReplies(1);
    EXPECT_FALSE(silence);
    EXPECT_EQ(Replies.value(0), text);
}

// A reply and a second one right behind it in the same read: both are delivered.
TEST_F(ServerKlientTest, TwoPacketsInOneReadAreBothTaken) {
    SendReply('A', "LOGON", 1024);
    WaitForReplies(1);
    Send(Packet('N', 1, 1, Zipped("first")) + Packet('N', 1, 1, Zipped("second")));
    WaitForReplies(3);
    EXPECT_EQ(Replies, (QList<QByteArray>{"LOGON", "first", "second"}));
}

// A read that ends on the first byte of the magic keeps it: the packet it begins is
// whole with the next read.
TEST_F(ServerKlientTest, AReadEndingOnTheFirstByteOfTheMagicKeepsIt) {
    const QByteArray packet = Packet('A', 1, 1, Zipped("LOGON"));
    Send("\x13\x37" + packet.left(1));
    ASSERT_TRUE(Silent());
    Send(packet.mid(1));
    WaitForReplies(1);
    EXPECT_EQ(Replies, QList<QByteArray>{"LOGON"});
}

// At the rate it comes, a reply that would end after the limit is given up, whether it
// has many parts or two, and the connection closed.
TEST_F(ServerKlientTest, AReplyTooSlowToEndInTimeIsGivenUp) {
    SendReply('A', "LOGON", 1024);
    WaitForReplies(1);
    for (const int count : {8, 2}) {
        Failures.clear();
        if (!Klient->Active()) {
            Klient->SetActive(true);
            ASSERT_TRUE(Listener.waitForNewConnection(5000));
            Peer.reset(Listener.nextPendingConnection());
            Receive(55);
            SendReply('A', "LOGON", 1024);
            WaitForReplies(Replies.size() + 1);
        }
        Klient->SlowReplyLimit = std::chrono::milliseconds(2400);
        Klient->SendDirectoryRequest();
        Receive(21);
        // Each part of 1 000 bytes in 10 pieces 100 ms apart: 1 s a part, 2 s at least
        // for two parts, past the limit at the rate seen.
        const QByteArray part = Packet('L', count, 1, QByteArray(1000, 'x'));
        for (qsizetype at = 0; at < part.size() && Failures.isEmpty(); at += 100) {
            Send(part.mid(at, 100));
            QTest::qWait(100);
        }
        WaitForFailure();
        EXPECT_EQ(Failures, QStringList{QString::fromUtf16(ReplyTooSlow)}) << count << " parts";
        EXPECT_FALSE(Klient->Active()) << count << " parts";
    }
}

TEST_F(ServerKlientTest, TheServerClosingTheConnectionEndsTheLogon) {
    SendReply('A', "LOGON", 1024);
    WaitForReplies(1);
    Peer->disconnectFromHost();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Klient->LoggedIn; }, 5000));
    EXPECT_EQ(Replies.size(), 1) << "the owner is not told";
}

// The reply window is taken only from a server that offered it on this connection's
// logon: then requests carry the mark and the parts marked as not awaited go
// unacknowledged. Without the offer, marks on parts mean nothing and the exchange is
// the plain one.
TEST_F(ServerKlientTest, TheReplyWindowIsTakenOnlyWhereOffered) {
    const QByteArray zipped = Zipped(QByteArray(4000, 'x') + QByteArray::number(1234567));
    const int part = int(zipped.size() / 3 + 1);
    const auto partOf = [&](int i, uint16_t mark) {
        return Marked(Packet('L', 3, i, zipped.mid((i - 1) * part, part)), mark);
    };
    const struct {
        const char* Name;
        uint16_t LogonMark;
        bool Taken;
    } cases[] = {{"offered", WindowOffered, true},
                 {"stamped plainly", 0, false},
                 {"marked otherwise", PartNotAwaited, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!Klient->Active()) {
            Klient->SetActive(true);
            ASSERT_TRUE(Listener.waitForNewConnection(5000));
            Peer.reset(Listener.nextPendingConnection());
            EXPECT_EQ(MarkOf(HeaderOf(Receive(55)), Deployment::TickDifference), 0);
        }
        Replies.clear();
        Send(Marked(Packet('A', 1, 1, Zipped("LOGON")), c.LogonMark));
        WaitForReplies(1);
        EXPECT_EQ(Klient->ReplyWindow, c.Taken);

        Klient->SendDirectoryRequest();
        EXPECT_EQ(MarkOf(HeaderOf(Receive(21)), Deployment::TickDifference),
                  c.Taken ? WindowTaken : 0);
        // Part 1 is not awaited, part 2 closes the window, part 3 the reply.
        Send(partOf(1, PartNotAwaited));
        if (c.Taken) {
            EXPECT_TRUE(Silent());
        } else {
            EXPECT_EQ(HeaderOf(Receive(21)).PartIndex, 1);
        }
        Send(partOf(2, 0));
        const TPacketHeader ack = HeaderOf(Receive(21));
        EXPECT_EQ(int(ack.Command), 'R');
        EXPECT_EQ(ack.PartIndex, 2);
        EXPECT_EQ(MarkOf(ack, Deployment::TickDifference), 0);
        Send(partOf(3, 0));
        WaitForReplies(2);
        EXPECT_TRUE(Silent());
        EXPECT_EQ(Replies.value(1), QByteArray(4000, 'x') + QByteArray::number(1234567));
        // The next connection begins without the window.
        Peer->disconnectFromHost();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Klient->Active(); }, 5000));
        EXPECT_FALSE(Klient->ReplyWindow);
    }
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
        EXPECT_TRUE(klient.ErrorReport);
        EXPECT_EQ(klient.ReplyCommand, 0);
        EXPECT_FALSE(klient.LoggedIn);
    }
}
