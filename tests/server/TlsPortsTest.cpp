// The TLS ports in this process with short timeouts: a client that never finishes its
// handshake is cut as one that never sends its request, its first line or its logon.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "TempFolder.h"
#include "accounts/LogonGuard.h"
#include "accounts/PasswordCheck.h"
#include "dispatch/DispatchServer.h"
#include "ingest/IngestPorts.h"
#include "net/Tls.h"
#include "store/Store.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Short enough for a quick test; all three ports get this value, so one pair of bounds fits them.
constexpr auto Timeout = 300ms;

class TlsPortsTest : public testing::Test {
protected:
    void SetUp() override {
        // -nodes leaves the key without a passphrase, so it can be loaded with no prompt.
        const std::string make =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test"
            " -keyout " +
            Folder.File("key.pem") + " -out " + Folder.File("cert.pem") + " 2>/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0);
        const auto tls = ServerTls({Folder.File("cert.pem"), Folder.File("key.pem")});
        TheStore = OpenStore("sqlite:" + Folder.File("korvenet.db"));
        IngestSettings settings;
        // Port 0 lets the system pick a free port; the test reads the real one back from
        // HttpEndpoint and NmeaEndpoint.
        settings.Http = settings.Nmea = {asio::ip::make_address("127.0.0.1"), 0};
        settings.SlowClientTimeout = Timeout;
        settings.HttpTls = settings.NmeaTls = tls;
        Ports = std::make_unique<IngestPorts>(Io, *TheStore, settings);
        Dispatch = std::make_unique<DispatchServer>(
            Io, *TheStore, Passwords, Guard,
            DispatchServer::Settings{.Timeout = Timeout, .Tls = tls});
        Dispatch->Listen({asio::ip::make_address("127.0.0.1"), 0});
        // Started last: run() returns once it has no work, and until now no handler can run
        // alongside the setup.
        Runner = std::thread([this] { Io.run(); });
    }
    void TearDown() override {
        // stop() makes run() return even with accepts or timers pending; the join then ensures no
        // handler is running when the members are destroyed.
        Io.stop();
        Runner.join();
    }

    // How long the server keeps a connection that sends `bytes` and then waits.
    std::chrono::milliseconds HeldFor(uint16_t port, std::string_view bytes) {
        tcp::socket socket(ClientIo);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        asio::write(socket, asio::buffer(bytes.data(), bytes.size()));
        // The clock starts after the connect and write, so the time measured can fall a little
        // short of the server's own timeout.
        const auto start = std::chrono::steady_clock::now();
        char byte;
        boost::system::error_code error;
        // Whatever the server sends is discarded; an orderly close and a reset both set the error
        // that ends the loop.
        while (!error) {
            socket.read_some(asio::buffer(&byte, 1), error);
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }

    // Members are destroyed in reverse order: the servers go before the io_context and store they
    // were given, and the folder with the database goes last.
    TempFolder Folder;
    std::unique_ptr<Store> TheStore;
    // ClientIo is never run, as the client's socket calls all block.
    asio::io_context Io, ClientIo;
    LogonGuard Guard;
    PasswordCheck Passwords;
    std::unique_ptr<IngestPorts> Ports;
    std::unique_ptr<DispatchServer> Dispatch;
    std::thread Runner;
};

TEST_F(TlsPortsTest, AHandshakeNotFinishedInTimeIsCut) {
    // Nothing at all, and the first bytes of a handshake record that never ends.
    const std::string_view begun("\x16\x03\x01\x02\x00\x01", 6);
    for (const auto& [port, name] : {std::pair{Ports->HttpEndpoint().port(), "phones"},
                                     std::pair{Ports->NmeaEndpoint().port(), "nmea"},
                                     std::pair{Dispatch->Port(), "dispatch"}}) {
        for (const std::string_view sent : {std::string_view(), begun}) {
            const auto held = HeldFor(port, sent);
            // With 300 ms, a connection must last at least 250 ms, so an immediate refusal fails,
            // and less than 3000 ms.
            EXPECT_GE(held, Timeout - 50ms) << name << ", " << sent.size() << " bytes";
            EXPECT_LT(held, 10 * Timeout) << name << ", " << sent.size() << " bytes";
        }
    }
}

}  // namespace
