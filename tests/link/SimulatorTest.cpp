// The real client against the tracking server simulator.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>
#include <QtTest/QTest>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Deployment.h"
#include "link/ServerKlient.h"
#include "platform/Cp1251.h"
#include "platform/RegionalFormat.h"
#include "platform/ShortString.h"
#include "platform/TextLines.h"
#include "protocol/Zip.h"
#include "support/Packets.h"
#include "support/Printers.h"
#include "support/RelayProxy.h"
#include "support/Sandbox.h"
#include "support/Simulator.h"

namespace {

// A connection that the test drives byte by byte, without an event loop.
class RawConnection {
public:
    // From another loopback address than 127.0.0.1 where `source` gives one.
    explicit RawConnection(quint16 port, in_addr_t source = INADDR_LOOPBACK)
        : Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        // The zeroed sin_port leaves the local port to the system, so the bind fixes just the
        // source address. That address is what the server sees as the peer's.
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_addr.s_addr = htonl(source);
        ::bind(Fd, reinterpret_cast<const sockaddr*>(&own), sizeof(own));
        // The socket is non-blocking, so connect returns before the connection stands. Send's wait
        // for POLLOUT covers the rest of it.
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(Fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
    }
    ~RawConnection() { ::close(Fd); }
    // A copy would share the descriptor and close it a second time, by then perhaps another
    // connection's.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Waits up to 5 s for room, which includes the wait for the connection itself, then makes a
    // single send call. A partial send counts as failure, so true means that the system took all
    // of `bytes`. MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
    // SIGPIPE that would end the test process.
    bool Send(const QByteArray& bytes) {
        pollfd writable{Fd, POLLOUT, 0};
        return ::poll(&writable, 1, 5000) == 1 &&
               ::send(Fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // What the peer sends until it closes the connection or `ms` pass; closed says which.
    QByteArray ReadUntilClosed(int ms, bool& closed) {
        QByteArray bytes;
        QElapsedTimer timer;
        timer.start();
        closed = false;
        // The time left is worked out anew in the loop's step, so a poll that times out or is
        // interrupted can simply `continue`: the loop ends once nothing is left of `ms`.
        for (qint64 left = ms; left > 0; left = ms - timer.elapsed()) {
            pollfd readable{Fd, POLLIN, 0};
            if (::poll(&readable, 1, int(left)) != 1) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = ::recv(Fd, chunk, sizeof(chunk), 0);
            // 0 is an orderly close, and an error other than "nothing there yet" is a reset; both
            // count as closed. EAGAIN after a successful poll just goes round again.
            if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
                closed = true;
                break;
            }
            bytes.append(chunk, qsizetype(std::max<ssize_t>(got, 0)));
        }
        return bytes;
    }
    // Sends `bytes` over and over, never reading, until the peer closes the connection
    // or `ms` pass; gives the bytes it took, and closed says whether it was closed.
    qint64 Flood(const QByteArray& bytes, int ms, bool& closed) {
        qint64 taken = 0;
        QElapsedTimer timer;
        timer.start();
        closed = false;
        while (!closed && timer.elapsed() < ms) {
            pollfd writable{Fd, POLLOUT, 0};
            // With a peer that has stopped reading, the buffers fill and poll times out. Short
            // waits of 50 ms keep the check of `ms` going, and a close by the peer wakes poll at
            // once, so that the send below fails and sets `closed`.
            if (::poll(&writable, 1, 50) != 1) {
                continue;
            }
            const ssize_t sent = ::send(Fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
            closed = sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
            // Counts what the local system accepted, which includes bytes still waiting in socket
            // buffers that the peer has not read.
            taken += std::max<ssize_t>(sent, 0);
        }
        return taken;
    }
    // The peer has closed or reset the connection (what it sent before is skipped).
    bool Closed() {
        char bytes[4096];
        // Data may still be queued in front of the close, so this reads until the queue is empty.
        // EAGAIN then means still open, while 0 or another error means closed. It does not block,
        // so it can be polled over many connections.
        for (;;) {
            const ssize_t got = ::recv(Fd, bytes, sizeof(bytes), 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                return true;
            }
            if (got < 0) {
                return false;
            }
        }
    }

private:
    int Fd;
};

// A request as a client stamps it.
QByteArray RequestPacket(uint8_t command, const QByteArray& data = {}) {
    // The second tick is the first less TickDifference, the relation that TicksAgree checks in the
    // client's own packets. The cast keeps it modulo 65536, so a difference above 1000 wraps
    // instead of going negative. The counters say part 1 of 1.
    TPacketHeader header{PacketMagic, 1000, uint16_t(1000 - Deployment::TickDifference),
                         1,           1,    int32_t(data.size()),
                         command};
    return QByteArray(reinterpret_cast<const char*>(&header), sizeof(header)) + data;
}

// Each ShortString<16> takes 17 bytes, a length byte and 16 characters, so the data is 34 bytes
// and the whole packet 21 + 34 = 55. Tests that cut a logon short rely on this layout.
QByteArray LogonPacket(const QString& login, const QString& password) {
    const auto user = ShortString<16>::FromText(login);
    const auto secret = ShortString<16>::FromText(password);
    return RequestPacket(cmdLogon,
                         QByteArray(reinterpret_cast<const char*>(&user), sizeof(user)) +
                             QByteArray(reinterpret_cast<const char*>(&secret), sizeof(secret)));
}

// The data is 17 bytes of vehicle and 8 of time, the 25 that the client's own track request also
// declares.
QByteArray TrackRequestPacket(const QByteArray& vehicle, TDateTime since) {
    const auto id = ShortString<16>::FromBytes(vehicle);
    return RequestPacket(cmdTrace,
                         QByteArray(reinterpret_cast<const char*>(&id), sizeof(id)) +
                             QByteArray(reinterpret_cast<const char*>(&since), sizeof(since)));
}

// The packets at the front of `bytes`, as many as are whole.
int WholePackets(const QByteArray& bytes) {
    int packets = 0;
    // The break skips the loop's ++packets, so a packet whose data is still under way is not
    // counted. With 51 bytes holding a packet of 21 + 5 and a header announcing 10 more, `at` goes
    // to 26, then to 57, beyond the end, and the result is 1.
    for (qsizetype at = 0; at + 21 <= bytes.size(); ++packets) {
        at += 21 + HeaderOf(bytes.mid(at)).DataLength;
        if (at > bytes.size()) {
            break;
        }
    }
    return packets;
}

// CPU time the process has used, in clock ticks.
long CpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The process name stands in parentheses and may hold spaces, so fields are counted after the
    // ")". The rest starts with a space, which makes index 0 empty and index 1 the third field of
    // the line; 12 and 13 are therefore fields 14 and 15.
    const QList<QByteArray> fields = stat.readAll().split(')').value(1).split(' ');
    return fields.value(12).toLong() + fields.value(13).toLong();  // utime, stime
}

// As many descriptors as the hard limit allows, up to `wanted`.
rlim_t RaiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is raised, which needs no privilege up to the hard one. A limit already
    // above `wanted` is left alone and returned as it is.
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

class SimulatorTest : public ::testing::Test {
protected:
    // Starts the simulator with the given options beside the account's, and a client for it.
    void Start(const QStringList& options = {}, const QString& password = QStringLiteral("demo")) {
        // StartSimulator gives the port the server listens on, or 0 when it did not come up. The
        // options are added after the account's, for a fleet of 40 vehicles.
        Port = StartSimulator(Server,
                              QStringList{QStringLiteral("--login"), QStringLiteral("диспетчер"),
                                          QStringLiteral("--vehicles"), QStringLiteral("40")} +
                                  options);
        ASSERT_NE(Port, 0);
        Klient = std::make_unique<TServerKlient>(QStringLiteral("127.0.0.1"), Port);
        Klient->SetLogin(QStringLiteral("диспетчер"));
        Klient->SetPassword(password);
        Klient->OnReply = [this] { Replies.append(Klient->Reply.Bytes()); };
        // Start can run more than once in a test, so replies from the previous server are dropped
        // before the new client connects.
        Replies.clear();
        Klient->SetActive(true);
        // Any first reply ends the wait, a refusal as well as "LOGON". Tests that need a logon
        // check LoggedIn themselves.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Replies.isEmpty(); }, 5000));
    }
    // Waits for a reply that arrives after this call, since `seen` is taken here. Call it right
    // after the request, with no event loop run in between: a reply that had already come in would
    // be passed over. On a timeout the test is marked failed and the result is an empty array.
    QByteArray Next() {
        const qsizetype seen = Replies.size();
        EXPECT_TRUE(QTest::qWaitFor([&] { return Replies.size() > seen; }, 10000));
        return Replies.value(seen);
    }
    // Tests that start several servers call this by hand between them, and the framework calls it
    // once more at the end, when there is no client and no running server left. The client goes
    // first, so it does not see the server vanish.
    void TearDown() override {
        Klient.reset();
        Server.terminate();
        Server.waitForFinished();
    }

    Sandbox Box;
    QProcess Server;
    quint16 Port = 0;
    std::unique_ptr<TServerKlient> Klient;
    // Filled by OnReply in order of arrival while an event loop runs; after Start the first entry
    // is the answer to the logon.
    QList<QByteArray> Replies;
};

}  // namespace

TEST_F(SimulatorTest, LogonDirectoryPositionAndTrackRoundTrips) {
    // Parts of 256 bytes force the directory of 40 vehicles into several parts, so the round trip
    // also covers their reassembly.
    Start({QStringLiteral("--part-size"), QStringLiteral("256")});
    ASSERT_EQ(Replies, QList<QByteArray>{"LOGON"});
    ASSERT_TRUE(Klient->LoggedIn);

    Klient->SendDirectoryRequest();
    TTextLines directory;
    directory.Assign(Next());
    ASSERT_EQ(directory.Count(), 40);
    EXPECT_EQ(FieldOf(directory.Line(0), 2, '%'), QByteArrayView("A100"));
    EXPECT_TRUE(FieldOf(directory.Line(0), 4, '%').startsWith("$GPRMC,"));
    // After a reply the client's Header is still that of the last part received, so its count
    // shows how the reply was cut.
    EXPECT_GT(Klient->Header.PartCount, 1) << "parts of 256 bytes: several of them";

    Klient->SendPositionRequest("A105");
    const QByteArray position = Next();
    EXPECT_TRUE(position.startsWith("A105%$GPRMC,")) << position.toStdString();

    const TDateTime hourAgo =
        DateTime::IncHours(DateTime::FromQDateTime(QDateTime::currentDateTimeUtc()), -1);
    Klient->SendTraceRequest("A101", hourAgo);
    TTextLines track;
    track.Assign(Next());
    // One point every 10 s makes 3600 / 10 = 360 for the hour; the slack of 2 is for points at
    // either end.
    EXPECT_NEAR(track.Count(), 360, 2);
    const RegionalFormat dayFirst;
    const QByteArray first = FieldOf(track.Line(0), 1, ',').toByteArray() + ' ' +
                             FieldOf(track.Line(0), 2, ',').toByteArray();
    // Times are in days, so 11.0 / 86400 is 11 s: one step of 10 s between points and a second for
    // rounding. This holds only if the date is read in the day-first order that the server uses by
    // default.
    EXPECT_NEAR(dayFirst.Read(first), hourAgo, 11.0 / 86400) << first.toStdString();
    EXPECT_GT(FieldOf(track.Line(0), 5, ',').toDouble(), 48.7);
}

namespace {

QByteArray PlainHeader(uint8_t command, int32_t count, int32_t index, int32_t length) {
    // The ticks stay zero, to match what WithoutTicks leaves of the client's packets.
    TPacketHeader header{};
    header.Magic = PacketMagic;
    header.PartCount = count;
    header.PartIndex = index;
    header.DataLength = length;
    header.Command = command;
    return PacketBytes(header);
}

// The client's packets with their ticks zeroed, each checked to agree plainly first.
QByteArray WithoutTicks(QByteArray sent) {
    // The step cannot use the packet's DataLength: a request may carry the counters of the last
    // reply part instead of its own size. The size comes from the command, and a negative answer
    // from RequestDataSize counts as no data.
    for (qsizetype at = 0; at + PacketHeaderSize <= sent.size();) {
        const TPacketHeader header = HeaderAt(sent.mid(at));
        EXPECT_TRUE(TicksAgree(header, Deployment::TickDifference)) << "at byte " << at;
        // The ticks are bytes 4 to 7, right after the magic. Replacing them in place keeps the
        // offsets of what follows.
        sent.replace(at + 4, 4, QByteArray(4, '\0'));
        at += PacketHeaderSize + std::max<qsizetype>(RequestDataSize(header.Command), 0);
    }
    return sent;
}

}  // namespace

// To a server that offers no window the client sends the plain exchange, byte for byte
// but the clock's ticks: the logon, each request with the counters it carries, and an
// "R" echoing each part of a reply but its last.
TEST_F(SimulatorTest, ToAServerThatOffersNoWindowTheClientSpeaksThePlainExchange) {
    Start({QStringLiteral("--part-size"), QStringLiteral("256")});
    // The fixture's client talks to the server directly. A second client goes through the relay,
    // so what the relay records is this client's traffic alone.
    RelayProxy relay(Port);
    TServerKlient klient(QStringLiteral("127.0.0.1"), relay.Port());
    klient.SetLogin(QStringLiteral("диспетчер"));
    klient.SetPassword(QStringLiteral("demo"));
    int replies = 0;
    klient.OnReply = [&] { ++replies; };
    const auto next = [&] {
        // The counterpart of Next for this client: it too must be called right after the request
        // it waits for.
        const int seen = replies;
        EXPECT_TRUE(QTest::qWaitFor([&] { return replies > seen; }, 10000));
    };
    klient.SetActive(true);
    next();
    ASSERT_TRUE(klient.LoggedIn);
    // The premise of the test: had a window been agreed on, the parts would not be acknowledged
    // one by one and the expected bytes below would not apply.
    EXPECT_FALSE(klient.ReplyWindow);
    const TDateTime hourAgo =
        DateTime::IncHours(DateTime::FromQDateTime(QDateTime::currentDateTimeUtc()), -1);
    klient.SendDirectoryRequest();
    next();
    klient.SendPositionRequest("A105");
    next();
    klient.SendTraceRequest("A101", hourAgo);
    next();

    // What the client owes the parts the server sent, request by request.
    const QByteArray fromServer = relay.FromServer();
    // A new client has no reply to take counters from, so its logon carries 1, 1 and its own data
    // size, 34.
    QByteArray expected = PlainHeader(cmdLogon, 1, 1, 34) +
                          LogonData(Cp1251::Encode(u"диспетчер"), QByteArray("demo"));
    // Each entry builds the request that follows a finished reply, given the header of that
    // reply's last part. The directory and position requests repeat its counters, even though
    // their data has another size; the track request sets its own.
    const QList<std::function<QByteArray(const TPacketHeader&)>> requests = {
        [](const TPacketHeader& held) {
            return PlainHeader(cmdDirectory, held.PartCount, held.PartIndex, held.DataLength);
        },
        [](const TPacketHeader& held) {
            return PlainHeader(cmdPosition, held.PartCount, held.PartIndex, held.DataLength) +
                   PositionData("A105");
        },
        [&](const TPacketHeader&) {
            return PlainHeader(cmdTrace, 1, 1, 25) + TraceData("A101", hourAgo);
        }};
    int replyCount = 0, trackParts = 0;
    // Replays the server's side to work out the client's. A part that is not the last is owed an
    // "R" with the same counters, and a last part is followed by the next request. A directory in
    // 3 parts thus adds echoes of 1/3 and 2/3, then the position request with the counters of 3/3.
    // After the track's last part no request remains, so nothing is added.
    for (qsizetype at = 0; at + PacketHeaderSize <= fromServer.size();) {
        const TPacketHeader part = HeaderAt(fromServer.mid(at));
        at += PacketHeaderSize + part.DataLength;
        if (part.PartIndex < part.PartCount) {
            expected += PlainHeader(cmdNextPart, part.PartCount, part.PartIndex, part.DataLength);
        } else if (replyCount < requests.size()) {
            expected += requests[replyCount++](part);
        }
        trackParts = part.Command == cmdTrace ? part.PartCount : trackParts;
    }
    EXPECT_EQ(replyCount, 3);
    // Without a track of several parts the echoes would hardly be exercised.
    EXPECT_GT(trackParts, 2);
    // Compared as hex so that a mismatch prints legibly.
    EXPECT_EQ(WithoutTicks(relay.FromClient()).toHex().toStdString(),
              expected.toHex().toStdString());
}

TEST_F(SimulatorTest, AWrongPasswordOrARefusingServerRefusesTheLogon) {
    const struct {
        QStringList Options;
        // "Demo" differs from the account's "demo" in case alone, so the first case also shows
        // that passwords are compared exactly.
        QString Password;
    } cases[] = {{{}, QStringLiteral("Demo")},
                 {{QStringLiteral("--refuse-logon")}, QStringLiteral("demo")}};
    for (const auto& c : cases) {
        Start(c.Options, c.Password);
        EXPECT_EQ(Replies, QList<QByteArray>{Cp1251::Encode(u"Доступ запрещён")});
        EXPECT_FALSE(Klient->LoggedIn);
        // After a refusal the client is no longer active, not merely logged off.
        EXPECT_FALSE(Klient->Active());
        TearDown();
    }
}

TEST_F(SimulatorTest, AnUnknownVehicleIsAnsweredInWindows1251) {
    Start();
    Klient->SendPositionRequest("Z999");
    EXPECT_EQ(Next(), Cp1251::Encode(u"Нет такой машины"));
}

TEST_F(SimulatorTest, ASinceTimeThatIsNoDateDropsTheConnectionAndTheServerGoesOn) {
    // 1e300 is finite yet far outside any calendar, so a check for NaN and infinity alone would
    // not pass here.
    for (const double since : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300}) {
        Start();
        Klient->SendTraceRequest("A100", since);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Klient->LoggedIn; }, 5000)) << since;
        // The one reply is the logon's: the bad request is answered by the close and not with a
        // text.
        EXPECT_EQ(Replies.size(), 1) << since;
        // The same server still answers.
        Klient->SetActive(false);
        Klient->SetActive(true);
        EXPECT_EQ(Next(), "LOGON") << since;
        TearDown();
    }
}

TEST_F(SimulatorTest, PacketsInPiecesAndTracksInOtherDateForms) {
    Start(
        {QStringLiteral("--split-packets"), QStringLiteral("--date-form"), QStringLiteral("ymd")});
    ASSERT_TRUE(Klient->LoggedIn);
    Klient->SendTraceRequest(
        "A100", DateTime::IncHours(DateTime::FromQDateTime(QDateTime::currentDateTimeUtc()), -2));
    TTextLines track;
    track.Assign(Next());
    // Two hours at a point every 10 s are about 720.
    ASSERT_GT(track.Count(), 700);
    RegionalFormat yearFirst;
    yearFirst.DateOrder = RegionalFormat::Order::YearMonthDay;
    yearFirst.DateSeparator = '-';
    EXPECT_TRUE(yearFirst.TryRead(FieldOf(track.Line(0), 1, ',')).has_value())
        << track.Line(0).toByteArray().toStdString();
}

// Stray bytes before every reply, a copy of every part with a wrong magic before it,
// a delay: the client reads past the first two and waits out the third.
class SimulatorFaultTest : public SimulatorTest,
                           public ::testing::WithParamInterface<QStringList> {};

TEST_P(SimulatorFaultTest, LogonAndDirectoryGetThrough) {
    // The parameter's fault applies to each part or reply, so small parts make the client meet it
    // repeatedly within one directory.
    Start(GetParam() + QStringList{QStringLiteral("--part-size"), QStringLiteral("256")});
    ASSERT_EQ(Replies, QList<QByteArray>{"LOGON"});
    ASSERT_TRUE(Klient->LoggedIn);
    Klient->SendDirectoryRequest();
    TTextLines directory;
    directory.Assign(Next());
    EXPECT_EQ(directory.Count(), 40);
    EXPECT_GT(Klient->Header.PartCount, 1);
}

// Test names may hold only letters, digits and underscores, so "--wrong-magic" becomes
// "wrong_magic". For the delay, the name comes from the option and not its value.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimulatorFaultTest,
    ::testing::Values(QStringList{QStringLiteral("--garbage")},
                      QStringList{QStringLiteral("--wrong-magic")},
                      QStringList{QStringLiteral("--delay"), QStringLiteral("300")}),
    [](const auto& info) { return info.param.front().mid(2).replace(u'-', u'_').toStdString(); });

TEST_F(SimulatorTest, AConnectionClosedMidTransferEndsTheLogon) {
    // Parts of 100 bytes ensure that the directory is still incomplete when the connection closes.
    Start({QStringLiteral("--close-mid-transfer"), QStringLiteral("--part-size"),
           QStringLiteral("100")});
    ASSERT_TRUE(Klient->LoggedIn);
    Klient->SendDirectoryRequest();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Klient->LoggedIn; }, 5000));
    EXPECT_EQ(Replies.size(), 1) << "no reply reaches the owner";
}

// Garbage, half a header, a thousand connections at once, connections that never send
// and one that never logs on: beyond the limit closed at once, the rest when the idle
// timeout ends them;
// then the proper client is served, also with stale counters claiming 2^31 bytes.
TEST_F(SimulatorTest, AbuseLeavesItServingAProperClient) {
    Start({QStringLiteral("--max-connections"), QStringLiteral("50"),
           QStringLiteral("--idle-timeout"), QStringLiteral("300")});
    ASSERT_TRUE(Klient->LoggedIn);
    // Leaves 100 descriptors for the test's own files, sockets and pipes. With a hard limit of
    // 1024 the raised limit is 1024, and `many` is 924 instead of 1000.
    const int many = int(std::min<rlim_t>(1000, RaiseDescriptorLimit(1200) - 100));
    std::vector<std::unique_ptr<RawConnection>> abusers;
    for (int i = 0; i < many; ++i) {
        abusers.push_back(std::make_unique<RawConnection>(Port));
    }
    TPacketHeader header{PacketMagic, 1000,    uint16_t(1000 - Deployment::TickDifference), 1, 1,
                         34,          cmdLogon};
    // Built by hand to the layout of LogonPacket: the header, then two fields of a length byte and
    // 16 padded characters. The first 30 bytes, sent alone below, end inside the login.
    const QByteArray logon = QByteArray(reinterpret_cast<const char*>(&header), sizeof(header)) +
                             "\x09" + Cp1251::Encode(u"диспетчер").leftJustified(16, '\0') +
                             "\x04" + QByteArray("demo").leftJustified(16, '\0');
    header.Command = cmdTrace;
    // Ten bytes end inside the part counter, before the length and the command, so the server is
    // left waiting for the rest of a header after a valid logon.
    const QByteArray halfTrace = QByteArray(reinterpret_cast<const char*>(&header), 10);
    EXPECT_TRUE(abusers[0]->Send("\x13\x37 garbage, not a packet of this protocol"));
    EXPECT_TRUE(abusers[1]->Send(logon.left(30)));
    EXPECT_TRUE(abusers[2]->Send(logon + halfTrace));
    QByteArray wrongLogon = logon;
    // The header takes 21 bytes, the login field 17 and the password's length byte 1, which makes
    // offset 39 the password's first letter.
    wrongLogon[21 + 17 + 1] = 'D';  // "Demo"
    // The condition is evaluated repeatedly while events are processed, so the wrong logon goes
    // out again on each pass. The result of Send is ignored there, because it fails once the
    // server has closed that connection.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            abusers[3]->Send(wrongLogon);  // over and over: refused, and no reason to stay
            return std::all_of(abusers.begin(), abusers.end(),
                               [](const auto& abuser) { return abuser->Closed(); });
        },
        20000));

    // The directory request repeats the counters of the header the client holds, so these go out
    // on the wire. The minimum, -2^31, has the same bits as an unsigned 2^31; the server must not
    // wait for that much data.
    Klient->Header.PartCount = Klient->Header.PartIndex = Klient->Header.DataLength =
        std::numeric_limits<int32_t>::min();
    Klient->SendDirectoryRequest();
    TTextLines directory;
    directory.Assign(Next());
    EXPECT_EQ(directory.Count(), 40);
    Klient->SetActive(false);
    Klient->SetActive(true);
    EXPECT_EQ(Next(), "LOGON");
}

// Beyond the open-file limit accepting fails: it waits for a free descriptor instead
// of trying again at once, and accepts again when one is free.
TEST_F(SimulatorTest, AtTheOpenFileLimitItWaitsAndThenServesAgain) {
    // The modifier runs in the child before the server program starts, so the limit binds the
    // server and not the test. Soft and hard limit are both 40, so the server cannot raise it
    // again.
    Server.setChildProcessModifier([] {
        const rlimit limit{40, 40};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    // An idle timeout of a minute keeps the server from freeing descriptors by itself during the
    // test.
    Start({QStringLiteral("--idle-timeout"), QStringLiteral("60000")});
    ASSERT_TRUE(Klient->LoggedIn);
    std::vector<std::unique_ptr<RawConnection>> abusers;
    for (int i = 0; i < 60; ++i) {
        abusers.push_back(std::make_unique<RawConnection>(Port));
    }
    // Lets the server take what connections it can and settle at the limit, so that this work is
    // not counted in the measurement.
    QTest::qWait(300);
    const long before = CpuTicks(Server.processId());
    QTest::qWait(1000);
    const long used = CpuTicks(Server.processId()) - before;
    // At 100 ticks a second the bound is 25. A loop retrying without a pause would use nearly all
    // 100.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "clock ticks in one second at the limit";

    // Closing the 60 connections frees the server's descriptors, after which it must accept the
    // client's new connection.
    abusers.clear();
    Klient->SetActive(false);
    Klient->SetActive(true);
    EXPECT_EQ(Next(), "LOGON");
}

// Ten wrong guesses at once: three refusals, each after the delay, then the connection
// is closed; a proper client is served meanwhile.
TEST_F(SimulatorTest, WrongLogonsAreAnsweredSlowlyAndTheThirdClosesTheConnection) {
    constexpr int DelayMs = 200;
    Start({QStringLiteral("--refusal-delay"), QString::number(DelayMs)});
    ASSERT_TRUE(Klient->LoggedIn);
    RawConnection guesser(Port);
    QByteArray guesses;
    // All ten go out before any answer, so the server has seven more at hand when it closes after
    // the third.
    for (int i = 0; i < 10; ++i) {
        guesses += LogonPacket(QStringLiteral("диспетчер"), QStringLiteral("guess%1").arg(i));
    }
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(guesser.Send(guesses));
    // Sent while the refusals are being delayed: a delay that blocked the whole server would hold
    // up this reply too.
    Klient->SendPositionRequest("A105");
    EXPECT_TRUE(Next().startsWith("A105%"));
    bool closed = false;
    const QByteArray answers = guesser.ReadUntilClosed(10000, closed);
    EXPECT_TRUE(closed);
    // The delays must add up, 3 * 200 = 600 ms. Refusals timed side by side would all be there
    // after 200.
    EXPECT_GE(timer.elapsed(), 3 * DelayMs);
    int refusals = 0;
    qsizetype at = 0;
    for (; at + 21 <= answers.size(); at += 21 + HeaderOf(answers.mid(at)).DataLength) {
        const TPacketHeader header = HeaderOf(answers.mid(at));
        EXPECT_EQ(int(header.Command), cmdLogon);
        EXPECT_EQ(int(header.PartCount), 1);
        ++refusals;
    }
    EXPECT_EQ(refusals, 3);
    // The walk ends exactly at the last byte, so no cut packet or other data follows the three
    // refusals.
    EXPECT_EQ(at, answers.size());
}

// A login holding CR LF stays on its own log line, escaped.
TEST_F(SimulatorTest, ALoginCannotForgeLogLines) {
    // The log is read from standard error afterwards, so the channels are kept apart. No
    // TServerKlient is needed, hence no Start.
    Port = StartSimulator(Server,
                          {QStringLiteral("--login"), QStringLiteral("диспетчер"),
                           QStringLiteral("--refusal-delay"), QStringLiteral("0")},
                          "demo", QProcess::SeparateChannels);
    ASSERT_NE(Port, 0);
    RawConnection forger(Port);
    // The login has 15 characters, so it fits the field of 16 and reaches the log uncut.
    ASSERT_TRUE(
        forger.Send(LogonPacket(QStringLiteral("x\r\nFORGED\\ line"), QStringLiteral("demo"))));
    bool closed = false;
    // Gives the server 300 ms to handle and log the logon before it is terminated.
    forger.ReadUntilClosed(300, closed);
    Server.terminate();
    ASSERT_TRUE(Server.waitForFinished());
    const QStringList lines =
        QString::fromLocal8Bit(Server.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    const auto logon = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.contains(QStringLiteral("A logon of"));
    });
    ASSERT_NE(logon, lines.end()) << lines.join(u'\n').toStdString();
    // The backslash in the login is doubled as well, so an escape in the log cannot be mistaken
    // for text that the client sent.
    EXPECT_TRUE(
        logon->contains(QStringLiteral("A logon of x\\x{0d}\\x{0a}FORGED\\\\ line: refused")))
        << logon->toStdString();
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("FORGED"))) << line.toStdString();
    }
}

// The password comes from a file or standard input, never from the command line.
TEST_F(SimulatorTest, ThePasswordIsReadFromAFileAndNeverTakenFromTheCommandLine) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("secret word\r\nsecond line\n");
    // Closing writes the text out for the server to read; the file itself stays until the
    // QTemporaryFile is destroyed.
    file.close();
    Server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Server.start(
        QStringLiteral(KORVENET_SERVER),
        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--login"),
         QStringLiteral("диспетчер"), QStringLiteral("--password-file"), file.fileName()});
    // Port 0 lets the system choose, and the first line on standard output gives the choice. The
    // error channel is forwarded elsewhere, so no log line gets in front of it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Server.canReadLine(); }, 10000));
    Klient = std::make_unique<TServerKlient>(QStringLiteral("127.0.0.1"),
                                             quint16(Server.readLine().trimmed().toUInt()));
    Klient->SetLogin(QStringLiteral("диспетчер"));
    // The logon succeeds only if the server took the first line without its CR LF and ignored the
    // second.
    Klient->SetPassword(QStringLiteral("secret word"));
    Klient->OnReply = [this] { Replies.append(Klient->Reply.Bytes()); };
    Klient->SetActive(true);
    EXPECT_EQ(Next(), "LOGON");

    // No client could log on with an empty password or one of more than 16 characters.
    QTemporaryFile empty, tooLong;
    ASSERT_TRUE(empty.open() && tooLong.open());
    empty.write("\n");
    tooLong.write("seventeen letters\n");
    empty.close();
    tooLong.close();
    const QStringList account{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                              QStringLiteral("--login"), QStringLiteral("диспетчер")};
    // In order: a password on the command line, none at all, a file that does not exist, two
    // sources at once, an empty password, and one of 17 characters.
    for (const QStringList& refused :
         {account + QStringList{QStringLiteral("--password"), QStringLiteral("demo")}, account,
          account + QStringList{QStringLiteral("--password-file"), file.fileName() + u'x'},
          account + QStringList{QStringLiteral("--password-file"), file.fileName(),
                                QStringLiteral("--password-stdin")},
          account + QStringList{QStringLiteral("--password-file"), empty.fileName()},
          account + QStringList{QStringLiteral("--password-file"), tooLong.fileName()}}) {
        QProcess wrong;
        wrong.setProcessChannelMode(QProcess::MergedChannels);
        wrong.start(QStringLiteral(KORVENET_SERVER), refused);
        // Gives the server an end of file on standard input at once, so a variant that reads from
        // there cannot hang.
        wrong.closeWriteChannel();
        // A server that accepted such options would go on running, so the timeout is the failure
        // being looked for.
        ASSERT_TRUE(wrong.waitForFinished(10000)) << refused.join(u' ').toStdString();
        EXPECT_NE(wrong.exitCode(), 0) << refused.join(u' ').toStdString();
    }
}

// A client that sends request after request and reads none of the replies: once its
// replies are held back it is read no further, then closed; its log is bounded, and
// another client is served meanwhile.
TEST_F(SimulatorTest, AClientThatReadsNoRepliesIsNotReadAndThenClosed) {
    Port = StartSimulator(Server,
                          {QStringLiteral("--login"), QStringLiteral("диспетчер"),
                           QStringLiteral("--idle-timeout"), QStringLiteral("1000")},
                          "demo", QProcess::SeparateChannels);
    ASSERT_NE(Port, 0);
    RawConnection flooder(Port);
    ASSERT_TRUE(flooder.Send(LogonPacket(QStringLiteral("диспетчер"), QStringLiteral("demo"))));
    QByteArray directories;
    for (int i = 0; i < 1000; ++i) {
        directories += RequestPacket(cmdDirectory);
    }
    QElapsedTimer timer;
    timer.start();
    bool closed = false;
    // The flood never reads, so the replies pile up on the server's side. The close has to come
    // from the server within 20 s.
    const qint64 taken = flooder.Flood(directories, 20000, closed);
    EXPECT_TRUE(closed) << taken << " bytes taken in " << timer.elapsed() << " ms";
    EXPECT_LT(taken, 16 << 20) << "what it sent waited in the system's buffers";

    Klient = std::make_unique<TServerKlient>(QStringLiteral("127.0.0.1"), Port);
    Klient->SetLogin(QStringLiteral("диспетчер"));
    Klient->SetPassword(QStringLiteral("demo"));
    Klient->OnReply = [this] { Replies.append(Klient->Reply.Bytes()); };
    Klient->SetActive(true);
    EXPECT_EQ(Next(), "LOGON");
    // Rounded up: 2300 ms count as 3 s, which allows 50 * 4 = 200 lines below. The bound grows
    // with time and not with the number of requests.
    const qint64 seconds = timer.elapsed() / 1000 + 1;
    Server.terminate();
    ASSERT_TRUE(Server.waitForFinished());
    const qsizetype lines = Server.readAllStandardError().count('\n');
    EXPECT_LE(lines, 50 * (seconds + 1)) << "log lines in " << seconds << " s";
}

// 2 000 track requests in one go from a client that reads its replies: a logon on
// another connection is answered long before they all are.
TEST_F(SimulatorTest, OneConnectionsQueueDoesNotHoldUpAnothersLogon) {
    Start();
    RawConnection greedy(Port);
    ASSERT_TRUE(greedy.Send(LogonPacket(QStringLiteral("диспетчер"), QStringLiteral("demo"))));
    // At a point every 10 s, 96 hours are about 34 560 points, so each of these requests costs the
    // server real work.
    const TDateTime daysAgo =
        DateTime::IncHours(DateTime::FromQDateTime(QDateTime::currentDateTimeUtc()), -96);
    QByteArray tracks;
    constexpr int Many = 2000;
    for (int i = 0; i < Many; ++i) {
        // The vehicles repeat through the fleet: 7 gives A107, and 45 gives A105 again.
        tracks +=
            TrackRequestPacket("A1" + QByteArray::number(i % 40).rightJustified(2, '0'), daysAgo);
    }
    // Shared between the reader thread and the test's: the count goes one way, the order to stop
    // the other.
    std::atomic<int> answered = 0;
    std::atomic<bool> done = false;
    // The replies must be read all the time, or the server would hold them back and stop reading
    // this connection. The test's own thread is busy running the client's event loop, so a second
    // thread does it.
    std::thread reader([&] {
        QByteArray bytes;
        bool closed = false;
        while (!done && !closed) {
            // Short slices of 20 ms let the thread notice `done` soon. The count is taken over all
            // bytes so far, since a packet may be split between slices.
            bytes += greedy.ReadUntilClosed(20, closed);
            answered = WholePackets(bytes);
        }
    });
    ASSERT_TRUE(greedy.Send(tracks));
    QTest::qWait(200);
    Klient->SetActive(false);
    Klient->SetActive(true);
    EXPECT_EQ(Next(), "LOGON");
    // Taken as soon as the other client has its logon, before the reader is stopped.
    const int before = answered;
    done = true;
    reader.join();
    // The first packet is the answer to the greedy client's own logon, so more than 1 means that
    // track replies were under way.
    EXPECT_GT(before, 1) << "the queue was being served";
    EXPECT_LT(before, Many / 2) << "track replies before the logon's";
}

// At the connection limit, connections that never log on give way to new ones: a
// client logs on at once, as often as it comes, while they keep coming.
TEST_F(SimulatorTest, SilentConnectionsAtTheLimitLockNoClientOut) {
    // With an idle timeout of a minute, the timeout cannot make room in this short test; only
    // giving way to new connections can.
    Start({QStringLiteral("--max-connections"), QStringLiteral("20"),
           QStringLiteral("--idle-timeout"), QStringLiteral("60000")});
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 50; ++i) {
            silent.push_back(std::make_unique<RawConnection>(Port));
        }
        // 30 of the logon's 55 bytes: a connection that has begun a logon without finishing it is
        // no more entitled to stay. In later rounds it may be closed already, so the result is not
        // checked.
        silent.front()->Send(
            LogonPacket(QStringLiteral("диспетчер"), QStringLiteral("demo")).left(30));
        QTest::qWait(100);
        Klient->SetActive(false);
        Klient->SetActive(true);
        EXPECT_EQ(Next(), "LOGON") << "round " << round;
    }
    const auto closed = std::count_if(silent.begin(), silent.end(),
                                      [](const auto& connection) { return connection->Closed(); });
    // Three rounds open 150, of which at most 20 can still be open.
    EXPECT_GE(closed, 150 - 20);
}

// Wrong logons count per address, whatever connection they come on: past ten in a
// minute even the right password is refused from that address, not from another.
TEST_F(SimulatorTest, WrongLogonsAreLimitedPerSourceAddress) {
    Start({QStringLiteral("--refusal-delay"), QStringLiteral("0")});
    std::vector<std::unique_ptr<RawConnection>> guessers;
    // Four connections with three guesses each make 12 wrong logons, past the limit of ten, while
    // each connection stays within the three it may make.
    for (int i = 0; i < 4; ++i) {
        guessers.push_back(std::make_unique<RawConnection>(Port));
        QByteArray guesses;
        for (int j = 0; j < 3; ++j) {
            guesses += LogonPacket(QStringLiteral("диспетчер"), QStringLiteral("guess%1").arg(j));
        }
        ASSERT_TRUE(guessers.back()->Send(guesses));
        bool closed = false;
        EXPECT_EQ(WholePackets(guessers.back()->ReadUntilClosed(5000, closed)), 3);
    }
    // Tries the right password from `source` and gives the unpacked text of the answer, or an
    // empty array unless exactly one packet came. A logon that succeeds leaves the connection
    // open, so the read then lasts the full 500 ms.
    const auto logon = [&](in_addr_t source) {
        RawConnection client(Port, source);
        EXPECT_TRUE(client.Send(LogonPacket(QStringLiteral("диспетчер"), QStringLiteral("demo"))));
        bool closed = false;
        const QByteArray answer = client.ReadUntilClosed(500, closed);
        if (WholePackets(answer) != 1) {
            return QByteArray();
        }
        // The text after the 21-byte header is compressed.
        TByteBuffer text(answer.mid(21));
        UnzipStream(text, 1024);
        return text.Bytes();
    };
    EXPECT_EQ(logon(INADDR_LOOPBACK + 1), "LOGON") << "from 127.0.0.2";
    // The text is the one for a wrong password, so the answer does not tell that the limit was
    // reached.
    EXPECT_EQ(logon(INADDR_LOOPBACK), Cp1251::Encode(u"Доступ запрещён"));
}

// A password file that other users may read is named in a warning at start.
TEST_F(SimulatorTest, APasswordFileReadableByOthersIsWarnedOf) {
    // The first round, with the file's own permissions, shows that the warning is not given
    // without cause.
    for (const bool shared : {false, true}) {
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        file.write("demo\n");
        file.close();
        if (shared) {
            file.setPermissions(file.permissions() | QFile::ReadOther);
        }
        QProcess server;
        server.start(
            QStringLiteral(KORVENET_SERVER),
            {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--login"),
             QStringLiteral("d"), QStringLiteral("--password-file"), file.fileName()});
        // The port line means that the server is up; what it wrote to the error channel by then is
        // collected after it ends.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.canReadLine(); }, 10000));
        server.terminate();
        ASSERT_TRUE(server.waitForFinished());
        const QByteArray log = server.readAllStandardError();
        EXPECT_EQ(log.contains("can be read by other users"), shared) << log.toStdString();
        EXPECT_EQ(log.contains(file.fileName().toLocal8Bit()), shared);
    }
}
