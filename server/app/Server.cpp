/*
 * Builds the server from its configuration and runs it until a signal. The dispatch and ingest
 * ports share one io_context, run by two to four threads, while password checks have their own
 * pool. RunServer opens the ports, prints their addresses, then blocks; SIGTERM or SIGINT stops
 * the ports and the io_context, the threads are joined and the store is flushed. A port that
 * cannot be opened ends the start with an exception.
 */
#include "app/Server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "accounts/LogonGuard.h"
#include "accounts/PasswordCheck.h"
#include "dispatch/DispatchServer.h"
#include "ingest/IngestPorts.h"
#include "log/Log.h"
#include "net/Tls.h"
#include "store/Store.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Takes literal addresses only and looks no name up: "localhost" is refused.
tcp::endpoint Resolved(const Endpoint& endpoint, const char* what) {
    boost::system::error_code error;
    const auto address = asio::ip::make_address(endpoint.Host, error);
    if (error) {
        throw std::runtime_error(std::string(what) + ": " + endpoint.Host + " is no IP address");
    }
    return {address, endpoint.Port};
}

// A port's TLS context, or none for a plain port; a start refused with the reason.
std::shared_ptr<asio::ssl::context> PortTls(const TlsFiles& files, const char* port) {
    if (!files.Enabled()) {
        return nullptr;
    }
    // Only a warning: the start goes on with this key file.
    if (const std::string warning = KeyFileWarning(files.Key); !warning.empty()) {
        Log::Warning("korvenetd: " + warning);
    }
    try {
        return ServerTls(files);
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(port) + ": " + error.what());
    }
}

// The ports on TLS, as "http, nmea and dispatch"; empty when all are plain.
std::string TlsPorts(const ServerConfig& config) {
    std::vector<std::string> ports;
    for (const auto& [files, name] :
         {std::pair{config.PhonePortTls(), "http"}, std::pair{config.NmeaPortTls(), "nmea"},
          std::pair{config.DispatchPortTls(), "dispatch"}}) {
        if (files.Enabled()) {
            ports.emplace_back(name);
        }
    }
    std::string text;
    for (size_t i = 0; i < ports.size(); ++i) {
        // With three ports the separators are nothing, ", " and " and "; with two the second is
        // already the last, giving "http and nmea".
        text += (i == 0 ? "" : i + 1 == ports.size() ? " and " : ", ") + ports[i];
    }
    return text;
}

std::string Shown(const tcp::endpoint& endpoint) {
    return Endpoint{endpoint.address().to_string(), endpoint.port()}.Text();
}

}  // namespace

void RunServer(const ServerConfig& config) {
    Log::SetLevel(config.LogLevel);
    // Destroyed in reverse: the password checks end first, then the connections with
    // the io_context, then the store, which commits what it has taken.
    const auto store = OpenStore(config.Database, {.RetentionDays = config.RetentionDays,
                                                   .ReadDatabase = config.ReadDatabase});
    asio::io_context io;
    // The store decides first; when AllowLogon gives no answer, the guard counts in memory. The
    // lambda refers to `store`, which is declared earlier and so outlives the guard.
    LogonGuard guard(10, [&store](const std::string& address, int perMinute) {
        return store->AllowLogon(address, perMinute);
    });
    PasswordCheck passwords;
    const std::chrono::milliseconds timeout = std::chrono::seconds(config.ClientTimeoutSeconds);

    DispatchServer dispatch(io, *store, passwords, guard,
                            {.TickDifference = config.TickDifference,
                             .MaxConnections = config.MaxConnections,
                             .Timeout = timeout,
                             .WindowParts = config.ReplyWindow,
                             .Tls = PortTls(config.DispatchPortTls(), "dispatch"),
                             .ReusePort = config.ReusePort});
    // Kept outside the try, since Resolved already puts the port's name in its message.
    const tcp::endpoint dispatchAt = Resolved(config.Dispatch, "dispatch");
    try {
        dispatch.Listen(dispatchAt);
    } catch (const boost::system::system_error& error) {
        throw std::runtime_error("dispatch " + config.Dispatch.Text() + ": " + error.what());
    }
    // The values are positional and must follow the order that IngestSettings expects.
    IngestSettings ingest{Resolved(config.Http, "http"),
                          Resolved(config.Nmea, "nmea"),
                          size_t(config.MaxConnections),
                          timeout,
                          [](std::string_view line) { Log::Info(line); },
                          PortTls(config.PhonePortTls(), "http"),
                          PortTls(config.NmeaPortTls(), "nmea"),
                          config.ReusePort};
    // A pointer lets the construction sit inside the try while the ports live on to the end of the
    // function.
    std::unique_ptr<IngestPorts> ports;
    try {
        ports = std::make_unique<IngestPorts>(io, *store, ingest);
    } catch (const boost::system::system_error& error) {
        // Both ports are opened by one constructor, so the message names both.
        throw std::runtime_error("http " + config.Http.Text() + " or nmea " + config.Nmea.Text() +
                                 ": " + error.what());
    }
    // Taken before the ports are told: whoever reads them may stop the server at once.
    asio::signal_set signals(io, SIGTERM, SIGINT);
    // The handler refers to locals of this function, which is sound because the threads that run
    // it are joined before the function returns. An error means that the wait was cancelled, not
    // that a signal came.
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (!error) {
            Log::Info("korvenetd: stopping");
            dispatch.Stop();
            ports->Stop();
            io.stop();
        }
    });
    // Shows the ports as the servers report them, not as configured: a configured port 0 lets the
    // system choose one.
    std::printf("http %s\nnmea %s\ndispatch %s\n", Shown(ports->HttpEndpoint()).c_str(),
                Shown(ports->NmeaEndpoint()).c_str(),
                Shown({dispatchAt.address(), dispatch.Port()}).c_str());
    // Output to a pipe is buffered, and a program waiting for these lines would not get them yet.
    std::fflush(stdout);
    Log::Info("korvenetd: serving " + ShownDatabase(config.Database));
    if (const std::string secured = TlsPorts(config); !secured.empty()) {
        Log::Info("korvenetd: TLS on " + secured);
    }

    // hardware_concurrency may return 0 when unknown, which becomes 2; 16 becomes 4.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<std::thread> runners;
    // Counts from 1 because this thread runs the io_context too: of four threads, three are
    // started here.
    for (unsigned i = 1; i < threads; ++i) {
        runners.emplace_back([&] { io.run(); });
    }
    io.run();
    // Destroying a thread that is not joined would terminate the process.
    for (std::thread& runner : runners) {
        runner.join();
    }
    // What the store took is committed before the io_context its answers go to ends.
    store->Flush();
}
