/*
 * Serves phone reports over HTTP on one connection, as a loop of callbacks on the stream's
 * executor: read a request, turn it into reports, hand them to the sink, write the answer, read
 * again. A request that cannot be read as reports is answered without reaching the sink. A good
 * one is answered only once the sink has called back, so the next request is not read while the
 * store works. Each step sets the deadline for what follows it, and the session lives on the
 * reference its pending callback holds. Connections over the port's limit get a fixed 503 and no
 * session.
 */
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <iterator>
#include <optional>

#include "PhoneReader.h"
#include "Sessions.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Busy or unreachable stores do not say when to come back: the apps retry after this.
constexpr int DefaultRetryAfterSeconds = 5;

class PhoneSession : public Deadlines::Entry, public std::enable_shared_from_this<PhoneSession> {
public:
    // The header and the body are limited to MaxRequestBytes each, so the buffer has room for both
    // at their limits.
    PhoneSession(PortStream stream, std::unique_ptr<ConnectionSlot> slot)
        : Stream(std::move(stream)), Slot(std::move(slot)), Buffer(2 * MaxRequestBytes) {}
    // The destructor's body runs before the members are destroyed, so Slot can still lead to the
    // port here.
    ~PhoneSession() override { Port().Watch->Remove(this); }

    // Over HTTPS the handshake comes first, within the time of the first request.
    void Start() {
        // Needs an owning shared_ptr, which does not exist yet in the constructor; hence a
        // separate Start.
        Port().Watch->Add(shared_from_this());
        asio::dispatch(Stream.get_executor(), [self = shared_from_this()] {
            self->ExpireAfter(self->Port().Settings.SlowClientTimeout);
            self->Stream.Handshake([self](beast::error_code ec) {
                if (ec) {
                    self->Port().Log("phone connection ended: TLS handshake: " + ec.message());
                    return self->Close();
                }
                self->Read();
            });
        });
    }

    // Only passes the closing on to the stream's executor, so that it cannot run in the middle of
    // one of the session's handlers.
    void Expire() override {
        asio::dispatch(Stream.get_executor(), [self = shared_from_this()] { self->Close(); });
    }

private:
    PortStream Stream;
    std::unique_ptr<ConnectionSlot> Slot;
    beast::flat_buffer Buffer;
    // A parser reads a single message, so each request gets a new one.
    std::optional<http::request_parser<http::string_body>> Parser;
    unsigned Version = 11;  // of the request answered: HTTP/1.0 keeps alive only when told
    // A member because the asynchronous write refers to it until OnWrite.
    http::response<http::string_body> Response;

    PortShared& Port() { return Slot->Port(); }

    // A kept-alive phone waits most of its time: meanwhile it holds no buffer, and a
    // plain connection with nothing read ahead only waits to be readable.
    void Read() {
        // One deadline covers both the idle wait and the reading of the whole request; ReadRequest
        // does not renew it.
        ExpireAfter(Port().Settings.SlowClientTimeout);
        beast::error_code ignored;
        // TLS may hold what it decrypted ahead; a request already come needs no wait.
        if (Buffer.size() != 0 || Stream.Secured() || Stream.Tcp().available(ignored) > 0) {
            return ReadRequest();
        }
        // Frees the memory only because the buffer is empty here; unread bytes would have taken
        // the branch above.
        Buffer.shrink_to_fit();
        Parser.reset();
        // Waits without consuming anything. A peer's close also ends the wait, and the read that
        // follows then reports it.
        Stream.Tcp().async_wait(tcp::socket::wait_read,
                                [self = shared_from_this()](beast::error_code ec) {
                                    if (ec) {
                                        return self->Close();
                                    }
                                    self->ReadRequest();
                                });
    }

    void ReadRequest() {
        Parser.emplace();
        Parser->header_limit(MaxRequestBytes);
        Parser->body_limit(MaxRequestBytes);
        // Bytes read past the end of this request stay in Buffer, where the next Read finds them.
        http::async_read(Stream, Buffer, *Parser,
                         beast::bind_front_handler(&PhoneSession::OnRead, shared_from_this()));
    }

    void OnRead(beast::error_code ec, size_t) {
        // A TLS peer may close without close_notify between requests.
        if (ec == http::error::end_of_stream || ec == asio::ssl::error::stream_truncated) {
            return Close();
        }
        // These limits belong to the same error category as malformed input, so they are tested
        // before the general check below. The rest of the request is still unread, so the
        // connection cannot be kept for another.
        if (ec == http::error::header_limit || ec == http::error::body_limit ||
            ec == http::error::buffer_overflow) {
            return Answer(ec == http::error::body_limit
                              ? http::status::payload_too_large
                              : http::status::request_header_fields_too_large,
                          "request over 8 KB", false);
        }
        if (ec.category() == http::make_error_code(http::error::end_of_stream).category()) {
            return Answer(http::status::bad_request, "unreadable HTTP request", false);
        }
        if (ec) {
            return Close();  // cut for slowness, reset, or closed mid-request
        }
        const auto& request = Parser->get();
        const bool keepAlive = request.keep_alive();
        // Stays set for later answers: a following request that fails to parse is answered with
        // this version, or with 11 if it was the first.
        Version = request.version();
        if (size_t(std::distance(request.begin(), request.end())) > MaxRequestHeaders) {
            return Answer(http::status::request_header_fields_too_large, "over 64 header fields",
                          false);
        }
        // This view and the next point into the parser, which stays in place until the next Read;
        // what is read from them is used before that.
        const auto target = request.target();
        const auto type = request[http::field::content_type];
        PhoneReading reading =
            ReadPhoneRequest(std::string_view(target.data(), target.size()),
                             std::string_view(type.data(), type.size()), request.body(), NowMs());
        // The request was read to its end, so the connection may go on despite the refusal.
        if (!reading.Ok()) {
            return Answer(http::status::bad_request, reading.Reason, keepAlive);
        }
        // The store bounds its own wait; the client may not cut it short.
        ExpireNever();
        // The deadline is lifted before this call because the sink may answer at once: Acknowledge
        // then sets the deadline for writing, which a later ExpireNever would undo. The callback's
        // reference keeps the session alive while the store works.
        Port().Sink.Submit(std::move(reading.Reports),
                           [self = shared_from_this(), keepAlive](ReportSink::Result result) {
                               // At once when the sink answered on this connection's strand, else
                               // posted.
                               asio::dispatch(self->Stream.get_executor(),
                                              [self, keepAlive, result = std::move(result)] {
                                                  self->Acknowledge(result, keepAlive);
                                              });
                           });
    }

    void Acknowledge(const ReportSink::Result& result, bool keepAlive) {
        using Outcome = ReportSink::Outcome;
        switch (result.What) {
            case Outcome::Stored:
                return Acknowledged(keepAlive);
            case Outcome::UnknownDevice:
                return Answer(http::status::not_found, "unknown device", keepAlive);
            case Outcome::Invalid:
                return Answer(http::status::bad_request,
                              result.Reason.empty() ? "invalid report" : result.Reason, keepAlive);
            case Outcome::Busy:
            case Outcome::Unavailable:
                // Cleared here and not through Answer, which would drop the Retry-After set next.
                // A RetryAfterSeconds of 30 is sent as 30, one of 0 as 5.
                Response = {};
                Response.set(
                    http::field::retry_after,
                    std::to_string(result.RetryAfterSeconds > 0 ? result.RetryAfterSeconds
                                                                : DefaultRetryAfterSeconds));
                return Send(http::status::service_unavailable,
                            result.What == Outcome::Busy ? "busy" : "store unavailable", keepAlive);
        }
    }

    // The answer of nearly every request, always the same bytes: written as they are,
    // without the serializer's work.
    void Acknowledged(bool keepAlive) {
        // Static, since the asynchronous write uses the bytes after this function has returned.
        static constexpr std::string_view KeptAlive =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        static constexpr std::string_view Closing =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        static constexpr std::string_view KeptAlive10 =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n";
        // A kept-alive HTTP/1.0 request (Version 10) gets the explicit keep-alive header; for 1.1
        // staying open is the default and goes unsaid.
        const std::string_view answer = !keepAlive     ? Closing
                                        : Version < 11 ? KeptAlive10
                                                       : KeptAlive;
        ExpireAfter(Port().Settings.SlowClientTimeout);
        asio::async_write(Stream, asio::buffer(answer.data(), answer.size()),
                          [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                              if (ec || !keepAlive) {
                                  return self->Close();
                              }
                              self->Read();
                          });
    }

    // Starts from an empty response, so that no field of an earlier answer, such as Retry-After,
    // is sent again.
    void Answer(http::status status, std::string_view reason, bool keepAlive) {
        Response = {};
        Send(status, reason, keepAlive);
    }

    // `reason` is one line; the answer's body is that line.
    void Send(http::status status, std::string_view reason, bool keepAlive) {
        Port().Log(std::string("phone report refused (") +
                   std::to_string(static_cast<int>(status)) + "): " + std::string(reason));
        Response.result(status);
        Response.version(Version);
        Response.set(http::field::content_type, "text/plain; charset=utf-8");
        Response.body() = reason.empty() ? std::string() : std::string(reason) + "\n";
        // Follows the version, which decides how the choice is written in the Connection field;
        // prepare_payload follows the body, whose length it declares: "busy" and its newline give
        // 5.
        Response.keep_alive(keepAlive);
        Response.prepare_payload();
        ExpireAfter(Port().Settings.SlowClientTimeout);
        http::async_write(Stream, Response,
                          beast::bind_front_handler(&PhoneSession::OnWrite, shared_from_this()));
    }

    void OnWrite(beast::error_code ec, size_t) {
        // The response itself carries the keep-alive choice made in Send.
        if (ec || !Response.keep_alive()) {
            return Close();
        }
        Read();
    }

    // Starts no new read or write, so the loop ends here.
    void Close() { Stream.Close(tcp::socket::shutdown_send); }
};

}  // namespace

void StartPhoneSession(PortStream stream, std::unique_ptr<ConnectionSlot> slot) {
    // Start leaves its callbacks holding references, so the session outlives this temporary
    // pointer.
    std::make_shared<PhoneSession>(std::move(stream), std::move(slot))->Start();
}

// Takes no slot, so a refusal does not count against the limit. The 5 seconds are spelled out in
// the text and do not follow DefaultRetryAfterSeconds.
void RefusePhone(tcp::socket socket) {
    static constexpr std::string_view Full =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n";
    // Shared with the handler, so the socket stays open until the write has ended, whether it
    // succeeded or not.
    auto held = std::make_shared<tcp::socket>(std::move(socket));
    asio::async_write(*held, asio::buffer(Full.data(), Full.size()),
                      [held](beast::error_code, size_t) {
                          beast::error_code ignored;
                          held->shutdown(tcp::socket::shutdown_send, ignored);
                          held->close(ignored);
                      });
}
