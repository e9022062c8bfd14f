#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class Store;
class PasswordCheck;
class LogonGuard;
namespace boost::asio::ssl {
class context;
}

// The dispatchers' port: the packet protocol the client speaks, on Asio, every
// connection event-driven on the threads that run the io_context.
class DispatchServer {
public:
    struct Settings {
        uint16_t TickDifference = 0;
        int MaxConnections = 1000;
        // To log on, to finish a packet once begun, to ask for a reply's next part and
        // to take a part sent: a client slower than this is cut.
        std::chrono::milliseconds Timeout = std::chrono::seconds(30);
        std::chrono::milliseconds RefusalDelay = std::chrono::seconds(1);
        int WrongLogonsPerConnection = 3;
        int PartSize = 1024;  // data bytes of a reply's part
        // Parts sent before an acknowledgement to a client that takes the reply window
        // (protocol/Packet.h); 1 offers no window.
        int WindowParts = 32;
        int64_t TrackSpanMs = 26 * 3'600'000;  // of a track reply after the asked time
        // The packets go over TLS with this context (the handshake is part of the time
        // to log on); none keeps the port plain.
        std::shared_ptr<boost::asio::ssl::context> Tls = nullptr;
        bool ReusePort = false;  // other processes may listen on the same address
    };

    DispatchServer(boost::asio::io_context& io, Store& store, PasswordCheck& passwords,
                   LogonGuard& guard, Settings settings);
    ~DispatchServer();

    // Throws boost::system::system_error when the address cannot be listened on.
    void Listen(const boost::asio::ip::tcp::endpoint& endpoint);
    uint16_t Port() const;
    // Stops accepting; open connections end with the io_context.
    void Stop();

private:
    class Session;
    void Accept();

    boost::asio::io_context& Io;
    Store& TheStore;
    PasswordCheck& Passwords;
    LogonGuard& Guard;
    const Settings Config;
    boost::asio::ip::tcp::acceptor Acceptor;
    std::shared_ptr<std::atomic<int>> Open;  // connections, shared with the sessions
};
