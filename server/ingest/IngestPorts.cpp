#include "IngestPorts.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "Sessions.h"
#include "net/Listen.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void Drop(tcp::socket socket) {
    boost::system::error_code ignored;
    socket.close(ignored);
}

// Accepts connections on one port and hands each, on a strand of its own, to its
// session, or to the refusal when the port is full.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    using Start = void (*)(PortStream, std::unique_ptr<ConnectionSlot>);
    using Refuse = void (*)(tcp::socket);

    Listener(asio::io_context& io, const tcp::endpoint& endpoint,
             std::shared_ptr<PortShared> shared, Start start, Refuse refuse)
        : Io(io),
          Acceptor(asio::make_strand(io)),
          Pause(Acceptor.get_executor()),
          Shared(std::move(shared)),
          StartSession(start),
          RefuseSession(refuse) {
        Listen(Acceptor, endpoint, Shared->Settings.ReusePort);
        Endpoint = Acceptor.local_endpoint();
        Shared->Watch->Start();
    }

    void Accept() {
        Acceptor.async_accept(
            asio::make_strand(Io),
            [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
                self->OnAccept(ec, std::move(socket));
            });
    }

    void Stop() {
        Shared->Watch->Stop();
        asio::post(Acceptor.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->Pause.cancel();
            self->Acceptor.close(ignored);
        });
    }

    tcp::endpoint Endpoint;

private:
    asio::io_context& Io;
    tcp::acceptor Acceptor;
    asio::steady_timer Pause;  // on the acceptor's strand
    std::shared_ptr<PortShared> Shared;
    Start StartSession;
    Refuse RefuseSession;

    void OnAccept(boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !Acceptor.is_open()) {
            return;
        }
        if (!ec) {
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            if (auto slot = ConnectionSlot::Take(Shared)) {
                StartSession(Shared->Tls ? PortStream(std::move(socket), *Shared->Tls)
                                         : PortStream(std::move(socket)),
                             std::move(slot));
            } else {
                Shared->Log("connection refused: the port is full");
                // A refusal in plain text would be no answer to a TLS client.
                Shared->Tls ? Drop(std::move(socket)) : RefuseSession(std::move(socket));
            }
            return Accept();
        }
        // Out of descriptors and the like: the waiting connection stays queued and the
        // next accept would fail at once, so accepting goes on after a pause in which
        // other connections may end, instead of spinning.
        Shared->Log("accepting paused: " + ec.message());
        Pause.expires_after(std::chrono::milliseconds(100));
        Pause.async_wait([self = shared_from_this()](boost::system::error_code waited) {
            if (!waited) {
                self->Accept();
            }
        });
    }
};

}  // namespace

struct IngestPorts::Ports {
    std::shared_ptr<Listener> Http, Nmea;
};

IngestPorts::IngestPorts(asio::io_context& io, ReportSink& sink, IngestSettings settings)
    : Running(new Ports) {
    auto shared = [&](auto tls) { return std::make_shared<PortShared>(io, sink, settings, tls); };
    Running->Http = std::make_shared<Listener>(io, settings.Http, shared(settings.HttpTls),
                                               &StartPhoneSession, &RefusePhone);
    Running->Nmea = std::make_shared<Listener>(io, settings.Nmea, shared(settings.NmeaTls),
                                               &StartNmeaSession, &Drop);
    Running->Http->Accept();
    Running->Nmea->Accept();
}

IngestPorts::~IngestPorts() { Stop(); }

void IngestPorts::Stop() {
    Running->Http->Stop();
    Running->Nmea->Stop();
}

tcp::endpoint IngestPorts::HttpEndpoint() const { return Running->Http->Endpoint; }
tcp::endpoint IngestPorts::NmeaEndpoint() const { return Running->Nmea->Endpoint; }
