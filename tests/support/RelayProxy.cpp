/*
 * Forwards TCP connections between clients and a loopback target, with all socket work done by
 * asynchronous handlers on one thread. For each accepted client a second socket is connected to
 * the target, and each direction then runs its own loop: read a chunk, record it, queue it with a
 * due time, write it when due. The test's thread shares only the recorded bytes, under a mutex,
 * and the atomic cut for the next connection.
 */
#include "support/RelayProxy.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

class RelayProxy::Relay {
public:
    Relay(uint16_t target, std::chrono::milliseconds delay)
        : Target(asio::ip::address_v4::loopback(), target),
          Delay(delay),
          Acceptor(Io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        // Queued before the thread starts: run() returns at once when the context has no work.
        Accept();
        Thread = std::thread([this] { Io.run(); });
    }
    // The thread must be joined before the members its handlers use are destroyed.
    ~Relay() {
        Io.stop();
        Thread.join();
    }

    // One way of a connection: bytes read are kept, then written in order once their
    // delay has passed.
    struct Way {
        Way(tcp::socket& from, tcp::socket& to, QByteArray& kept, asio::io_context& io)
            : From(from), To(to), Kept(kept), Timer(io) {}
        tcp::socket& From;
        tcp::socket& To;
        QByteArray& Kept;
        asio::steady_timer Timer;
        std::array<char, 65536> Chunk{};
        // Chunks with the time each is due. Adding at the back keeps references to the front
        // valid, which a write in progress relies on.
        std::deque<std::pair<Clock::time_point, std::vector<char>>> Queue;
        // Writing spans the wait for the due time and the write itself; Ended means that no more
        // will be read, though the queue may still hold bytes.
        bool Writing = false, Ended = false;
        int64_t Limit = -1, Passed = 0;  // bytes that may pass, -1 for all
    };

    // Kept alive by the shared pointers in its pending handlers, and gone once the last of them
    // has run or been dropped.
    struct Connection : std::enable_shared_from_this<Connection> {
        Connection(Relay& relay, tcp::socket client)
            : Owner(relay),
              Client(std::move(client)),
              Server(relay.Io),
              Up(Client, Server, relay.ClientBytes, relay.Io),
              Down(Server, Client, relay.ServerBytes, relay.Io) {}

        void Start(int64_t cut) {
            Down.Limit = cut;
            Server.async_connect(Owner.Target, [self = shared_from_this()](auto error) {
                if (error) {
                    return self->Close();
                }
                boost::system::error_code ignored;
                self->Client.set_option(tcp::no_delay(true), ignored);
                self->Server.set_option(tcp::no_delay(true), ignored);
                self->Read(self->Up);
                self->Read(self->Down);
            });
        }
        // Reads on without waiting for the writes, so the delay shifts the stream and does not add
        // up per chunk: with 50 ms, chunks read at 0 and 10 ms fall due at 50 and 60 ms.
        void Read(Way& way) {
            way.From.async_read_some(asio::buffer(way.Chunk), [self = shared_from_this(), &way](
                                                                  auto error, size_t n) {
                if (error) {
                    way.Ended = true;
                    // Chunks still queued are delivered first; the last write then closes the
                    // connection.
                    return way.Queue.empty() && !way.Writing ? self->Close() : void();
                }
                {
                    // Recorded before it is forwarded, so whatever a peer has received is already
                    // in the record. Bytes that a cut holds back are recorded too.
                    std::lock_guard lock(self->Owner.Lock);
                    way.Kept.append(way.Chunk.data(), qsizetype(n));
                }
                way.Queue.emplace_back(Clock::now() + self->Owner.Delay,
                                       std::vector<char>(way.Chunk.data(), way.Chunk.data() + n));
                self->Pump(way);
                self->Read(way);
            });
        }
        // Lets one chunk at a time wait or be written, which keeps the order; each finished write
        // calls it for the next.
        void Pump(Way& way) {
            if (way.Writing || way.Queue.empty() || Closed) {
                return;
            }
            way.Writing = true;
            way.Timer.expires_at(way.Queue.front().first);
            way.Timer.async_wait([self = shared_from_this(), &way](auto error) {
                if (error || self->Closed) {
                    return;
                }
                std::vector<char>& bytes = way.Queue.front().second;
                if (way.Limit >= 0) {
                    // With a limit of 100 and 80 passed, a chunk of 50 shrinks to 20, and the
                    // connection closes after that write. A limit of 0 closes at the first chunk
                    // and passes nothing.
                    bytes.resize(
                        size_t(std::min<int64_t>(int64_t(bytes.size()), way.Limit - way.Passed)));
                }
                asio::async_write(way.To, asio::buffer(bytes), [self, &way](auto error, size_t n) {
                    way.Writing = false;
                    way.Passed += int64_t(n);
                    way.Queue.pop_front();
                    if (error || (way.Limit >= 0 && way.Passed >= way.Limit) ||
                        (way.Ended && way.Queue.empty())) {
                        return self->Close();
                    }
                    self->Pump(way);
                });
            });
        }
        // Can run more than once, as both ways may end. A timer handler already due can still
        // arrive without an error after the cancel, hence the Closed flag.
        void Close() {
            Closed = true;
            boost::system::error_code ignored;
            Client.close(ignored);
            Server.close(ignored);
            Up.Timer.cancel();
            Down.Timer.cancel();
        }

        Relay& Owner;
        tcp::socket Client, Server;
        // Declared after the sockets, to which both hold references.
        Way Up, Down;
        bool Closed = false;
    };

    void Accept() {
        Acceptor.async_accept([this](auto error, tcp::socket socket) {
            if (error) {
                return;
            }
            // Taking the cut resets it to -1, so it applies to one connection only.
            std::make_shared<Connection>(*this, std::move(socket))->Start(NextCut.exchange(-1));
            Accept();
        });
    }

    asio::io_context Io;
    const tcp::endpoint Target;
    const std::chrono::milliseconds Delay;
    tcp::acceptor Acceptor;
    std::thread Thread;
    mutable std::mutex Lock;
    QByteArray ClientBytes, ServerBytes;
    std::atomic<int64_t> NextCut{-1};
};

RelayProxy::RelayProxy(uint16_t target, std::chrono::milliseconds delayEachWay)
    : Me(std::make_unique<Relay>(target, delayEachWay)) {}

// Defined here, where Relay is a complete type, as the unique_ptr needs to delete it.
RelayProxy::~RelayProxy() = default;

uint16_t RelayProxy::Port() const { return Me->Acceptor.local_endpoint().port(); }

QByteArray RelayProxy::FromClient() const {
    std::lock_guard lock(Me->Lock);
    return Me->ClientBytes;
}

QByteArray RelayProxy::FromServer() const {
    std::lock_guard lock(Me->Lock);
    return Me->ServerBytes;
}

// Empties the record only; chunks waiting to be forwarded still go out.
void RelayProxy::Clear() {
    std::lock_guard lock(Me->Lock);
    Me->ClientBytes.clear();
    Me->ServerBytes.clear();
}

void RelayProxy::CutAfter(int64_t serverBytes) { Me->NextCut = serverBytes; }
