#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "ReportSink.h"

namespace boost::asio::ssl {
class context;
}

// The two ports devices report to: phones over HTTP (OsmAnd-style parameters or a JSON
// body) and vehicle computers over TCP (NMEA 0183 sentences). Both run event-driven on
// the program's io_context, on as many threads as run it; every connection keeps to a
// strand of its own. Reports go to the sink; a phone is answered, and a vehicle's next
// lines read, only once the sink has said how its batch ended.

struct IngestSettings {
    boost::asio::ip::tcp::endpoint Http{boost::asio::ip::make_address_v4("127.0.0.1"), 5055};
    boost::asio::ip::tcp::endpoint Nmea{boost::asio::ip::make_address_v4("127.0.0.1"), 5005};
    size_t MaxConnections = 10000;  // on each port; more are refused at once
    // A request (or an NMEA line) that takes longer, or a connection idle that long,
    // is cut.
    std::chrono::milliseconds SlowClientTimeout{30000};
    // Where the ports say what they refused and why (one line each); none keeps quiet.
    std::function<void(std::string_view)> Log;
    // The phones' port speaks HTTPS with this context; none keeps it plain HTTP. The
    // handshake is part of the first request's time.
    std::shared_ptr<boost::asio::ssl::context> HttpTls = nullptr;
    // The NMEA port's TLS context, likewise: the handshake is part of the first line's time.
    std::shared_ptr<boost::asio::ssl::context> NmeaTls = nullptr;
    // Other processes may listen on the same addresses (SO_REUSEPORT).
    bool ReusePort = false;
};

// The bounds of a phone's request.
inline constexpr size_t MaxRequestBytes = 8192;  // the header, and the body, each
inline constexpr size_t MaxRequestHeaders = 64;

class IngestPorts {
public:
    // Binds and listens on both ports at once (port 0 picks a free one); throws
    // boost::system::system_error when either cannot be bound. The sink must outlive
    // the io_context's last run and be flushed after it, before the io_context ends:
    // a batch's `done` posts back to its connection.
    IngestPorts(boost::asio::io_context& io, ReportSink& sink, IngestSettings settings);
    ~IngestPorts();  // stops accepting; open connections end with the io_context
    IngestPorts(const IngestPorts&) = delete;
    IngestPorts& operator=(const IngestPorts&) = delete;

    // Stops accepting new connections; safe from any thread.
    void Stop();

    boost::asio::ip::tcp::endpoint HttpEndpoint() const;
    boost::asio::ip::tcp::endpoint NmeaEndpoint() const;

private:
    struct Ports;
    std::unique_ptr<Ports> Running;
};
