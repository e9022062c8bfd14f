// The two ports on real sockets, with a sink that holds each batch until the test
// says how it ended: what is answered when, what ends a connection, the bounds.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "IngestPorts.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Keeps every batch with its `done` until the test ends it.
class HoldingSink : public ReportSink {
public:
    // A batch stays unanswered until a test calls its Done, since the sink never calls it itself.
    struct Batch {
        std::vector<Report> Reports;
        std::function<void(Result)> Done;
    };

    // Comes in on whichever thread the ports use, so the queue is only touched under the mutex. It
    // returns without calling done, which is what keeps a port waiting.
    void Submit(std::vector<Report> reports, std::function<void(Result)> done) override {
        std::lock_guard lock(Mutex);
        Batches.push_back({std::move(reports), std::move(done)});
        Changed.notify_all();
    }

    // The next batch, waiting up to two seconds for it; none if it does not come.
    std::optional<Batch> Next(std::chrono::milliseconds wait = 2000ms) {
        std::unique_lock lock(Mutex);
        // The queue is tested before the first wait, so a batch submitted earlier is returned at
        // once. Tests that expect no batch pass a shorter wait and check for nullopt.
        if (!Changed.wait_for(lock, wait, [&] { return !Batches.empty(); })) {
            return std::nullopt;
        }
        Batch batch = std::move(Batches.front());
        Batches.pop_front();
        return batch;
    }

private:
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<Batch> Batches;
};

// The ports run on Io with two threads, while the test's own thread does blocking calls on client
// sockets. ClientIo is never run, because blocking calls need no handlers.
class IngestPortsTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port for each listener, so tests must ask Ports for the
    // endpoints afterwards. Call it once per test: assigning to a thread that is still joinable
    // ends the process.
    void Start(IngestSettings settings = {}) {
        settings.Http = settings.Nmea = tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
        Ports.emplace(Io, Sink, settings);
        for (auto& thread : Threads) {
            thread = std::thread([this] { Io.run(); });
        }
    }
    // The ports go first, while the threads still run Io. Stopping Io then makes run() return even
    // with handlers pending, so the joins cannot hang on them. The joinable test covers a fixture
    // that was never started.
    void TearDown() override {
        Ports.reset();
        Work.reset();
        Io.stop();
        for (auto& thread : Threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    // A client socket that gives up reading after two seconds.
    tcp::socket Connect(const tcp::endpoint& endpoint) {
        tcp::socket socket(ClientIo);
        socket.connect(endpoint);
        timeval limit{2, 0};
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return socket;
    }

    // What the server answers, or an error code when it closes or says nothing.
    std::pair<beast::error_code, http::response<http::string_body>> Response(tcp::socket& socket) {
        http::response<http::string_body> response;
        beast::error_code ec;
        // One read may take in more bytes than one response. The surplus stays in Buffer for the
        // next call, so a connection must be read to the end of its answers before another one is
        // read.
        http::read(socket, Buffer, response, ec);
        return {ec, response};
    }

    // True when the server has closed the connection (within two seconds).
    static bool Closed(tcp::socket& socket) {
        // Throws away whatever still arrives, so an answer not yet read is lost here. A reset
        // counts as closed too, because a server that closes with unread input sends a reset
        // instead of an orderly end.
        char byte;
        beast::error_code ec;
        while (!ec) {
            socket.read_some(asio::buffer(&byte, 1), ec);
        }
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }

    static void Send(tcp::socket& socket, std::string_view bytes) {
        asio::write(socket, asio::buffer(bytes.data(), bytes.size()));
    }

    // The query goes into the request line as it stands, so the caller must have percent-encoded
    // it already.
    static std::string Get(std::string_view query) {
        return "GET /?" + std::string(query) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    }

    // Sink and Io are declared before Ports, which is built from them, so they are also destroyed
    // after it.
    HoldingSink Sink;
    asio::io_context Io;
    // Keeps run() from returning while no handler is pending, which would end the threads before
    // the first connection.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work{
        asio::make_work_guard(Io)};
    std::optional<IngestPorts> Ports;
    std::thread Threads[2];
    asio::io_context ClientIo;
    beast::flat_buffer Buffer;
};

// Both coordinates have an exact binary form, so the test can compare the latitude with plain
// equality.
constexpr std::string_view Query = "id=tok&lat=-12.5&lon=-45.25&timestamp=1700000000";

TEST_F(IngestPortsTest, APhoneIsAnsweredOnlyAfterTheStoreSaysHowItsBatchEnded) {
    Start();
    tcp::socket phone = Connect(Ports->HttpEndpoint());
    using Outcome = ReportSink::Outcome;
    struct Case {
        ReportSink::Result Result;
        http::status Status;
        const char* Body;
        const char* RetryAfter;
    };
    // The text of an Invalid result becomes the body with a newline added. Busy passes its own
    // number on, 3 giving Retry-After 3, while Unavailable carries 0 and is still answered with 5.
    const Case cases[] = {
        {{Outcome::Stored, {}, 0}, http::status::ok, "", ""},
        {{Outcome::UnknownDevice, {}, 0}, http::status::not_found, "unknown device\n", ""},
        {{Outcome::Invalid, "speed out of range", 0},
         http::status::bad_request,
         "speed out of range\n",
         ""},
        {{Outcome::Busy, {}, 3}, http::status::service_unavailable, "busy\n", "3"},
        {{Outcome::Unavailable, {}, 0},
         http::status::service_unavailable,
         "store unavailable\n",
         "5"},
    };
    // All on one kept-alive connection.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Body);
        Send(phone, Get(Query));
        auto batch = Sink.Next();
        ASSERT_TRUE(batch);
        ASSERT_EQ(batch->Reports.size(), 1u);
        EXPECT_EQ(batch->Reports[0].Token, "tok");
        EXPECT_EQ(batch->Reports[0].Latitude, -12.5);
        // Nothing is answered while the store holds the batch.
        std::this_thread::sleep_for(100ms);
        // Counts the bytes that have arrived unread, without blocking, so an answer sent too early
        // would show here.
        EXPECT_EQ(phone.available(), 0u);
        // The result is delivered from a thread that does not run Io, as a store with its own
        // threads would do it. Joining makes sure done has returned before the answer is read.
        std::thread([done = std::move(batch->Done), result = c.Result] { done(result); }).join();
        auto [ec, response] = Response(phone);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(response.result(), c.Status);
        EXPECT_EQ(response.body(), c.Body);
        EXPECT_EQ(std::string(response[http::field::retry_after]), c.RetryAfter);
        EXPECT_TRUE(response.keep_alive());
    }
}

TEST_F(IngestPortsTest, AnUnreadableReportIsRefusedWithoutTheStore) {
    Start();
    tcp::socket phone = Connect(Ports->HttpEndpoint());
    Send(phone, "POST /?id=tok&lat=95&lon=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    auto [ec, response] = Response(phone);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(response.result(), http::status::bad_request);
    EXPECT_EQ(response.body(), "latitude out of range\n");
    // The refusal has already been read, so a short wait is enough to show that the sink was
    // passed by.
    EXPECT_FALSE(Sink.Next(100ms));

    // A form body and a JSON body on the same connection reach the store.
    const std::string form = "id=tok&lat=1&lon=2";
    // The request line has no query this time, so token and position can only come from the body.
    Send(phone,
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
             std::to_string(form.size()) + "\r\n\r\n" + form);
    auto batch = Sink.Next();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->Reports[0].Longitude, 2);
    // A default Result is answered with 200, the same as a stored batch.
    batch->Done({});
    EXPECT_EQ(Response(phone).second.result(), http::status::ok);
    const std::string json =
        R"({"device_id":"j","location":[{"coords":{"latitude":1,"longitude":2}},)"
        R"({"coords":{"latitude":3,"longitude":4}}]})";
    Send(phone, "PUT / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(json.size()) + "\r\n\r\n" + json);
    batch = Sink.Next();
    ASSERT_TRUE(batch);
    // Both locations come in one batch, so a single Done and a single response cover the whole
    // request.
    EXPECT_EQ(batch->Reports.size(), 2u);
    batch->Done({});
    EXPECT_EQ(Response(phone).second.result(), http::status::ok);

    // HTTP/1.0 keeps the connection only when it asks to, and is told so.
    for (const char* connection : {"keep-alive", "close"}) {
        // The order of the two values matters: "close" must come last, since the first answer has
        // to leave the connection open for the second request.
        Send(phone,
             "GET /?" + std::string(Query) + " HTTP/1.0\r\nConnection: " + connection + "\r\n\r\n");
        batch = Sink.Next();
        ASSERT_TRUE(batch);
        batch->Done({});
        auto [ec, answer] = Response(phone);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(answer.result(), http::status::ok);
        EXPECT_EQ(std::string(answer[http::field::connection]), connection);
    }
    EXPECT_TRUE(Closed(phone));
}

TEST_F(IngestPortsTest, ThePhonePortKeepsItsBounds) {
    IngestSettings settings;
    // Three matches the number of sockets opened together below, so the fourth is the first one
    // over the limit.
    settings.MaxConnections = 3;
    settings.SlowClientTimeout = 300ms;
    Start(settings);
    const tcp::endpoint at = Ports->HttpEndpoint();

    tcp::socket large = Connect(at);
    // Only the headers are sent, never the 9000 bytes, so the refusal has to rest on the announced
    // length alone.
    Send(large,
         "POST /?" + std::string(Query) + " HTTP/1.1\r\nHost: x\r\nContent-Length: 9000\r\n\r\n");
    EXPECT_EQ(Response(large).second.result(), http::status::payload_too_large);

    tcp::socket many = Connect(at);
    std::string headers = "GET /?" + std::string(Query) + " HTTP/1.1\r\n";
    // The 65 added lines come to fewer than 600 bytes, so it is the number of fields that is put
    // to the test and not their size.
    for (int i = 0; i < 65; ++i) {
        headers += "X-" + std::to_string(i) + ": 1\r\n";
    }
    Send(many, headers + "\r\n");
    EXPECT_EQ(Response(many).second.result(), http::status::request_header_fields_too_large);

    // A request sent a byte at a time is cut once the timeout has passed.
    tcp::socket slow = Connect(at);
    const std::string request = Get(Query);
    const auto started = std::chrono::steady_clock::now();
    beast::error_code ec;
    // Stops two bytes short, so the closing blank line never arrives. The 74 bytes would take
    // about 1.5 s at 20 ms each. No gap comes near 300 ms, so the limit must count from the start
    // and not from the last byte. A failed write ends the loop early.
    for (size_t i = 0; i < request.size() - 2 && !ec; ++i) {
        asio::write(slow, asio::buffer(&request[i], 1), ec);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(Closed(slow));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_FALSE(Sink.Next(10ms));

    // Beyond the limit a phone is told to come back later.
    large.close(), many.close(), slow.close();
    // Gives the server time to notice the three closed sockets. Until it does, they may still
    // count towards the limit and the new ones would be turned away.
    std::this_thread::sleep_for(100ms);
    std::vector<tcp::socket> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(Connect(at));
    }
    // This socket sends nothing and is still answered, so the refusal does not wait for a request.
    tcp::socket extra = Connect(at);
    auto [refusedEc, refused] = Response(extra);
    EXPECT_EQ(refused.result(), http::status::service_unavailable);
    EXPECT_EQ(std::string(refused[http::field::retry_after]), "5");
    // Those within the limit are served.
    Send(open[2], Get(Query));
    auto batch = Sink.Next();
    ASSERT_TRUE(batch);
    batch->Done({});
    EXPECT_EQ(Response(open[2]).second.result(), http::status::ok);
}

// User and system time of the whole process, so the work of the Io threads is included.
double CpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(IngestPortsTest, OutOfDescriptorsThePortWaitsAndThenServes) {
    Start();
    tcp::socket phone = Connect(Ports->HttpEndpoint());  // queued, not yet accepted
    rlimit files;
    getrlimit(RLIMIT_NOFILE, &files);
    const rlimit saved = files;
    // Only the soft limit is lowered. Descriptors already open keep working, and the untouched
    // hard limit allows the old value to be set again.
    files.rlim_cur = 0;  // no descriptor left for the accepted socket
    setrlimit(RLIMIT_NOFILE, &files);
    const double before = CpuSeconds();
    std::this_thread::sleep_for(500ms);
    // A thread that kept retrying would use about 0.5 s of processor time in this pause and a
    // waiting one next to none, so 0.1 separates the two.
    const double spent = CpuSeconds() - before;
    // Restored before anything is checked, because the limit holds for the whole process and would
    // spoil every later test.
    setrlimit(RLIMIT_NOFILE, &saved);
    // Accepting again and again would have kept a thread busy the whole time.
    EXPECT_LT(spent, 0.1);
    // The connection made before the limit fell is used again here, so it must have outlived the
    // shortage.
    Send(phone, Get(Query));
    auto batch = Sink.Next();
    ASSERT_TRUE(batch);
    batch->Done({});
    EXPECT_EQ(Response(phone).second.result(), http::status::ok);
}

// Builds a fix at 08:30 and the given second, padded to two digits: 3 gives 083003. Each second
// therefore has its own fix time, by which batches can be told apart.
std::string Rmc(int second) {
    std::string body = "GPRMC,0830" + std::string(second < 10 ? "0" : "") + std::to_string(second) +
                       ",A,4845.0,S,04435.0,W,1.0,90.0,150308,,";
    unsigned sum = 0;
    for (char c : body) {
        sum ^= static_cast<unsigned char>(c);
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

TEST_F(IngestPortsTest, TheNmeaPortHoldsReadingWhileABatchWaits) {
    Start();
    tcp::socket device = Connect(Ports->NmeaEndpoint());
    Send(device, "ID tok\r\n{\"class\":\"VERSION\"}\r\n$GPGGA,skipped*00\r\n" + Rmc(1) + Rmc(2));
    auto first = Sink.Next();
    ASSERT_TRUE(first);
    // The stream may be cut anywhere, so the first batch holds one or both fixes. The greeting,
    // the JSON line and the GGA sentence add no report.
    ASSERT_GE(first->Reports.size(), 1u);
    EXPECT_EQ(first->Reports[0].Token, "tok");
    EXPECT_DOUBLE_EQ(first->Reports[0].Latitude, -48.75);
    size_t seen = first->Reports.size();
    // More lines while the batch waits: none of them is offered yet.
    for (int s = 3; s < 10; ++s) {
        Send(device, Rmc(s));
    }
    EXPECT_FALSE(Sink.Next(200ms));
    first->Done({ReportSink::Outcome::Busy, {}, 1});
    // Refused as busy, the same batch comes again after the second asked for.
    auto again = Sink.Next(3000ms);
    ASSERT_TRUE(again);
    // Same size and same first fix: the lines sent meanwhile were not merged into the repeated
    // batch. Its reports are already in seen and are not counted again.
    EXPECT_EQ(again->Reports.size(), first->Reports.size());
    EXPECT_EQ(again->Reports[0].FixTimeMs, first->Reports[0].FixTimeMs);
    again->Done({});
    // How the remaining fixes are split into batches depends on how the bytes arrive, so reports
    // are counted and not batches. Each one must be ended before the next is offered.
    while (seen < 9) {
        auto next = Sink.Next();
        ASSERT_TRUE(next) << seen << " of 9";
        seen += next->Reports.size();
        next->Done({});
    }
    EXPECT_EQ(seen, 9u);
    // The last whole lines before the device hangs up are still offered.
    Send(device, Rmc(20));
    // Closes only the sending half, so the server reads the end of the stream after the last line
    // while the device can still see the server close.
    device.shutdown(tcp::socket::shutdown_send);
    auto last = Sink.Next();
    ASSERT_TRUE(last);
    ASSERT_EQ(last->Reports.size(), 1u);
    last->Done({});
    EXPECT_TRUE(Closed(device));
}

TEST_F(IngestPortsTest, WhatEndsAnNmeaConnection) {
    IngestSettings settings;
    settings.SlowClientTimeout = 300ms;
    Start(settings);
    const tcp::endpoint at = Ports->NmeaEndpoint();

    tcp::socket nameless = Connect(at);
    Send(nameless, Rmc(1));
    EXPECT_TRUE(Closed(nameless));

    tcp::socket unknown = Connect(at);
    // The name is accepted at first. Only the store's answer to the first batch shows that nobody
    // knows it, and that answer ends the connection.
    Send(unknown, "ID nobody\r\n" + Rmc(1));
    auto batch = Sink.Next();
    ASSERT_TRUE(batch);
    batch->Done({ReportSink::Outcome::UnknownDevice, {}, 0});
    EXPECT_TRUE(Closed(unknown));

    tcp::socket longLine = Connect(at);
    Send(longLine, "ID tok\r\n" + std::string(1100, 'x'));
    EXPECT_TRUE(Closed(longLine));

    tcp::socket silent = Connect(at);
    // The greeting alone does not lift the time limit: a named device that then sends nothing is
    // cut as well.
    Send(silent, "ID tok\r\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(Closed(silent));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // Of the four connections only the unknown device got as far as a batch, so the sink must be
    // empty.
    EXPECT_FALSE(Sink.Next(10ms));
}

}  // namespace
