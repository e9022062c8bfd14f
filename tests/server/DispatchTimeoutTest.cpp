// The slow-client cut: the dispatchers' port in this process with short timeouts (a
// slow client is cut, an idle logged-on one is not), and korvenetd's own setting for
// it, which all three ports keep.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>
#include <thread>

#include <QProcess>
#include <QTemporaryDir>

#include "Deployment.h"
#include "Korvenetd.h"
#include "TempFolder.h"
#include "accounts/LogonGuard.h"
#include "accounts/PasswordCheck.h"
#include "accounts/Passwords.h"
#include "dispatch/DispatchServer.h"
#include "protocol/Packet.h"
#include "store/Store.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Short enough to wait out several times in a test, yet long enough for a logon and a request to
// fit well inside it.
constexpr auto Timeout = 300ms;

// Runs DispatchServer in this process on a thread of its own, while the test talks to it through
// blocking sockets. This way the timeout can be set to a fraction of a second, where the program's
// own option takes whole seconds.
class DispatchTimeoutTest : public testing::Test {
protected:
    void SetUp() override {
        TheStore = OpenStore("sqlite:" + Db.File("korvenet.db"));
        TheStore->AddFleet("north");
        TheStore->AddDevice({0, "A100", "", 0, "token-a100-0123456789", {}}, "north");
        TheStore->AddAccount("dispatcher", HashPassword("demo"), {"north"});
        // Enough track for a reply of several parts.
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        std::vector<Report> reports;
        // One fix a second from an hour ago, so the last is about 27 minutes old. The place moves
        // with every fix, which keeps the track from compressing into a single part.
        for (int i = 0; i < 2000; ++i) {
            Report report;
            report.Token = "token-a100-0123456789";
            report.FixTimeMs = now - 3'600'000 + i * 1000;
            report.Latitude = 48 + i * 1e-5;
            report.Longitude = 44 + i * 3e-5;
            reports.push_back(report);
        }
        std::promise<void> stored;
        // Submit reports through its callback, which refers to the local promise. Waiting here
        // keeps the promise alive until then and has the track in the store before a test asks for
        // it.
        TheStore->Submit(reports, [&](ReportSink::Result) { stored.set_value(); });
        stored.get_future().wait();

        Server = std::make_unique<DispatchServer>(
            Io, *TheStore, Passwords, Guard,
            DispatchServer::Settings{.TickDifference = Deployment::TickDifference,
                                     .Timeout = Timeout,
                                     .RefusalDelay = 10ms});
        // Port 0 lets the system choose a free one, which Port() then tells. Listening comes
        // before the thread starts, so connections can be made as soon as SetUp ends.
        Server->Listen({asio::ip::make_address("127.0.0.1"), 0});
        Runner = std::thread([this] { Io.run(); });
    }
    // The thread must be joined before the members go: destroying a std::thread that is still
    // joinable ends the process, and the server uses the members declared above it.
    void TearDown() override {
        Io.stop();
        Runner.join();
    }

    tcp::socket Connect() {
        tcp::socket socket(ClientIo);
        socket.connect({asio::ip::make_address("127.0.0.1"), Server->Port()});
        return socket;
    }
    static void Send(tcp::socket& socket, uint8_t command, const QByteArray& data = {}) {
        TPacketHeader header = StampedHeader(command, Deployment::TickDifference);
        header.PartCount = header.PartIndex = 1;
        header.DataLength = int32_t(data.size());
        const QByteArray bytes = PacketBytes(header, data);
        asio::write(socket, asio::buffer(bytes.constData(), size_t(bytes.size())));
    }
    // One part; its header.
    static TPacketHeader Part(tcp::socket& socket) {
        // read fills the whole buffer or throws, so a connection cut in the middle of a part fails
        // the test instead of giving a short header.
        char header[PacketHeaderSize];
        asio::read(socket, asio::buffer(header));
        const TPacketHeader parsed = HeaderAt(QByteArrayView(header, PacketHeaderSize));
        std::vector<char> data(size_t(parsed.DataLength));
        asio::read(socket, asio::buffer(data));
        return parsed;
    }
    // How long until the server closes the socket.
    static std::chrono::milliseconds UntilClosed(tcp::socket& socket) {
        // Any data still arriving is read and dropped; only an error, be it end of stream or a
        // reset, ends the loop. The call blocks for as long as the server keeps the connection.
        const auto start = std::chrono::steady_clock::now();
        char byte;
        boost::system::error_code error;
        while (!error) {
            socket.read_some(asio::buffer(&byte, 1), error);
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }
    void LogOn(tcp::socket& socket) {
        Send(socket, cmdLogon, LogonData("dispatcher", "demo"));
        ASSERT_EQ(Part(socket).Command, cmdLogon);
    }

    TempFolder Db;
    std::unique_ptr<Store> TheStore;
    // ClientIo is never run: the client sockets make blocking calls only, which need no event
    // loop.
    asio::io_context Io, ClientIo;
    LogonGuard Guard;
    PasswordCheck Passwords;
    // Declared after the context, store, guard and password check it is given, so that it is
    // destroyed before them.
    std::unique_ptr<DispatchServer> Server;
    std::thread Runner;
};

// Connects and sends nothing. The lower bound is 50 ms short of the timeout because the clock here
// starts after the connection is made, when the server's may be running already; the upper one, 3
// seconds, leaves room for a busy machine.
TEST_F(DispatchTimeoutTest, AConnectionThatDoesNotLogOnIsCut) {
    tcp::socket socket = Connect();
    const auto waited = UntilClosed(socket);
    EXPECT_GE(waited, Timeout - 50ms);
    EXPECT_LT(waited, 10 * Timeout);
}

TEST_F(DispatchTimeoutTest, AClientThatDoesNotAskForTheNextPartIsCut) {
    tcp::socket socket = Connect();
    LogOn(socket);
    // A reply of one part leaves nothing to acknowledge, so the same connection can carry the next
    // request.
    Send(socket, cmdTrace, TraceData("A100", 0));  // since 1899: the 26 hours hold nothing
    EXPECT_EQ(Part(socket).PartCount, 1);
    // Two hours ago on the day scale of track requests, 25569 being 1970-01-01. All the stored
    // fixes are younger than that and so fall within the reply.
    const double hoursAgo = 25569 + (std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count() -
                                     7200) /
                                        86400.0;
    Send(socket, cmdTrace, TraceData("A100", hoursAgo));
    // The first part is read but never acknowledged, so the server is left waiting with more parts
    // to send. That wait, unlike one between requests, is limited.
    const TPacketHeader first = Part(socket);
    ASSERT_GT(first.PartCount, 1);
    const auto waited = UntilClosed(socket);
    EXPECT_GE(waited, Timeout - 50ms);
    EXPECT_LT(waited, 10 * Timeout);
}

// Stays silent for 900 ms, three times the timeout, and is still answered: once logged on, a
// client with no reply under way may idle.
TEST_F(DispatchTimeoutTest, ALoggedOnClientMayWaitBetweenRequests) {
    tcp::socket socket = Connect();
    LogOn(socket);
    std::this_thread::sleep_for(3 * Timeout);
    Send(socket, cmdDirectory);
    EXPECT_EQ(Part(socket).Command, cmdDirectory);
}

// Checks the program's own option on a real korvenetd. The ports are tried one after another, each
// with a new silent connection and its own clock.
TEST(ClientTimeoutSetting, AllThreePortsCutASilentConnectionAfterIt) {
    QTemporaryDir folder;
    Korvenetd server(folder.path());
    ASSERT_TRUE(server.Start({"--client-timeout", "1"})) << server.Log().toStdString();
    asio::io_context io;
    for (const auto& [port, name] : {std::pair{server.Http, "http"}, std::pair{server.Nmea, "nmea"},
                                     std::pair{server.Dispatch, "dispatch"}}) {
        tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        const auto start = std::chrono::steady_clock::now();
        char byte;
        boost::system::error_code error;
        while (!error) {
            socket.read_some(asio::buffer(&byte, 1), error);
        }
        const auto held = std::chrono::steady_clock::now() - start;
        // A little less than the second that was set, as the server may start counting before this
        // clock does.
        EXPECT_GE(held, 900ms) << name;
        EXPECT_LT(held, 10s) << name << ": cut after 30 s as by default?";
    }
}

// 0 and 3601 lie just outside the two ends of the range, and "30s" begins with a good number but
// must not be read as 30.
TEST(ClientTimeoutSetting, AValueOutOfBoundsIsRefusedWithItsReason) {
    TempFolder folder;
    for (const char* value : {"0", "3601", "-5", "30s", ""}) {
        QProcess server;
        // Started directly, not through Korvenetd, since this process is meant to end by itself
        // and its exit code and error output are what is checked.
        server.start(KORVENETD,
                     {"--database", "sqlite:" + QString::fromStdString(folder.File("k.db")),
                      "--http", "127.0.0.1:0", "--nmea", "127.0.0.1:0", "--dispatch", "127.0.0.1:0",
                      "--client-timeout", value});
        ASSERT_TRUE(server.waitForFinished(10000)) << value;
        EXPECT_EQ(server.exitCode(), 1) << value;
        const QByteArray error = server.readAllStandardError();
        // Compared whole, so the reason must be the only thing printed, with the value quoted just
        // as it was given.
        EXPECT_EQ(error,
                  QByteArray("korvenetd: client-timeout (seconds) takes a whole number from 1 to "
                             "3600, not \"") +
                      value + "\"\n")
            << value;
    }
}

}  // namespace
