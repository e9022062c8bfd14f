#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>

#include <array>
#include <list>
#include <string>

#include "NmeaReader.h"
#include "Sessions.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// How long a batch the store could not take waits before it is offered again.
constexpr int DefaultRetryAfterSeconds = 1;
constexpr size_t ChunkBytes = 4096;  // read at a time

// Reads lines, and after the device's name its sentences, a read's worth at a time:
// the reports of one read go to the store as one batch, and nothing more is read
// until the store has taken it, so a store that falls behind slows the device's
// sending through TCP instead of filling memory.
class NmeaSession : public Deadlines::Entry, public std::enable_shared_from_this<NmeaSession> {
public:
    NmeaSession(PortStream stream, std::unique_ptr<ConnectionSlot> slot)
        : Stream(std::move(stream)),
          Slot(std::move(slot)),
          RetryTimer(Stream.get_executor()),
          LastLine(std::chrono::steady_clock::now()) {}
    ~NmeaSession() override { Port().Watch->Remove(this); }

    // Over TLS the handshake comes first, within the time of the first line.
    void Start() {
        Port().Watch->Add(shared_from_this());
        asio::dispatch(Stream.get_executor(), [self = shared_from_this()] {
            self->ExpireAt(self->LastLine + self->Port().Settings.SlowClientTimeout);
            self->Stream.Handshake([self](beast::error_code ec) {
                if (ec) {
                    self->Port().Log("NMEA connection ended: TLS handshake: " + ec.message());
                    return self->Close();
                }
                if (self->Stream.Secured()) {
                    self->TlsChunk = std::make_unique<std::array<char, ChunkBytes>>();
                } else {
                    beast::error_code ignored;
                    // a read after a wake may find nothing
                    self->Stream.Tcp().non_blocking(true, ignored);
                }
                self->Read();
            });
        });
    }

    void Expire() override {
        asio::dispatch(Stream.get_executor(), [self = shared_from_this()] {
            self->Port().Log("NMEA connection ended: no whole line in time");
            self->Close();
        });
    }

private:
    PortStream Stream;
    std::unique_ptr<ConnectionSlot> Slot;
    asio::steady_timer RetryTimer;
    std::string Partial;  // a line not yet ended
    std::string Token;    // empty until the first line has named the device
    std::vector<Report> Batch;
    std::list<std::vector<Report>> Queued;  // a refused batch split into single reports; no
                                            // memory while empty, unlike a deque
    bool Ending = false;                    // close once the batch is taken
    std::chrono::steady_clock::time_point LastLine;
    // Over TLS, the session's own read buffer: what the socket shows readable says
    // nothing of what TLS has decrypted ahead, so a TLS feed reads into it instead of
    // waiting with none.
    std::unique_ptr<std::array<char, ChunkBytes>> TlsChunk;

    PortShared& Port() { return Slot->Port(); }

    // A plain feed is idle nearly all the time: it holds no buffer while it waits, and
    // what has come is read into one buffer of the thread's, at once taken into lines.
    void Read() {
        // A line must end within the timeout of the one before it.
        ExpireAt(LastLine + Port().Settings.SlowClientTimeout);
        if (TlsChunk) {
            return Stream.async_read_some(
                asio::buffer(*TlsChunk),
                [self = shared_from_this()](beast::error_code ec, size_t size) {
                    self->OnRead(ec, std::string_view(self->TlsChunk->data(), size));
                });
        }
        Stream.Tcp().async_wait(
            tcp::socket::wait_read,
            beast::bind_front_handler(&NmeaSession::OnReadable, shared_from_this()));
    }

    void OnReadable(beast::error_code ec) {
        thread_local std::array<char, ChunkBytes> chunk;
        size_t size = 0;
        if (!ec) {
            size = Stream.Tcp().read_some(asio::buffer(chunk), ec);
        }
        if (ec == asio::error::would_block) {
            return Read();  // woken for nothing
        }
        OnRead(ec, std::string_view(chunk.data(), size));
    }

    void OnRead(beast::error_code ec, std::string_view bytes) {
        if (!ec) {
            TakeLines(bytes);
        } else {
            // What came whole before the end is still stored.
            Ending = true;
        }
        Flush();
    }

    void TakeLines(std::string_view bytes) {
        while (!bytes.empty() && !Ending) {
            const size_t end = bytes.find('\n');
            if (end == std::string_view::npos) {
                Partial.append(bytes);
                if (Partial.size() > MaxNmeaLineLength + 1) {  // its "\r" aside
                    End("a line over 1 KB");
                }
                return;
            }
            Partial.append(bytes.substr(0, end));
            bytes.remove_prefix(end + 1);
            if (Partial.size() > MaxNmeaLineLength + 1) {
                return End("a line over 1 KB");
            }
            LastLine = std::chrono::steady_clock::now();
            TakeLine(Partial);
            Partial.clear();
        }
    }

    void TakeLine(std::string_view line) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (Token.empty()) {
            if (auto token = ReadNmeaGreeting(line)) {
                Token = std::move(*token);
            } else {
                End("a first line that names no device");
            }
            return;
        }
        if (auto report = ReadNmeaLine(line, NowMs())) {
            report->Token = Token;
            Batch.push_back(std::move(*report));
        }
    }

    void End(std::string_view why) {
        Port().Log(std::string("NMEA connection ended: ") + std::string(why));
        Ending = true;
    }

    // Offers the waiting batch to the store, then reads on (or ends).
    void Flush() {
        if (!Batch.empty()) {
            Queued.push_back(std::move(Batch));
            Batch.clear();
        }
        if (Queued.empty()) {
            return Ending ? Close() : Read();
        }
        ExpireNever();
        Port().Sink.Submit(Queued.front(), [self = shared_from_this()](ReportSink::Result result) {
            // At once when the sink answered on this connection's strand, else posted.
            asio::dispatch(self->Stream.get_executor(),
                           [self, result = std::move(result)] { self->OnTaken(result); });
        });
    }

    void OnTaken(const ReportSink::Result& result) {
        using Outcome = ReportSink::Outcome;
        switch (result.What) {
            case Outcome::Stored:
                Queued.pop_front();
                return Flush();
            case Outcome::UnknownDevice:
                Port().Log("NMEA connection ended: unknown device");
                return Close();
            case Outcome::Invalid:
                // One bad report refuses its batch: the others go again one by one.
                if (Queued.front().size() > 1) {
                    std::vector<Report> batch = std::move(Queued.front());
                    Queued.pop_front();
                    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                        Queued.push_front({std::move(*it)});
                    }
                } else {
                    Port().Log("NMEA report refused: " + result.Reason);
                    Queued.pop_front();
                }
                return Flush();
            case Outcome::Busy:
            case Outcome::Unavailable:
                RetryTimer.expires_after(std::chrono::seconds(result.RetryAfterSeconds > 0
                                                                  ? result.RetryAfterSeconds
                                                                  : DefaultRetryAfterSeconds));
                RetryTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
                    if (!ec) {
                        self->Flush();
                    }
                });
                return;
        }
    }

    void Close() { Stream.Close(); }
};

}  // namespace

void StartNmeaSession(PortStream stream, std::unique_ptr<ConnectionSlot> slot) {
    std::make_shared<NmeaSession>(std::move(stream), std::move(slot))->Start();
}
