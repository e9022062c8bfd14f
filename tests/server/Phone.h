#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <QtGlobal>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// A phone app that reports a fix a second of its own clock as fast as the server
// answers, on one kept-alive connection, and sends a report again until it is
// acknowledged, as the apps do.
class Phone {
public:
    Phone(std::string token, const std::atomic<quint16>& port, int64_t firstSecond)
        : Token(std::move(token)), Port(port), Second(firstSecond) {}

    void Run(const std::atomic<bool>& stop) {
        boost::asio::io_context io;
        std::optional<tcp::socket> socket;
        beast::flat_buffer buffer;
        while (!stop) {
            beast::error_code ec;
            if (!socket) {
                socket.emplace(io);
                socket->connect({boost::asio::ip::make_address_v4("127.0.0.1"), Port.load()}, ec);
                timeval limit{2, 0};
                setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                buffer.clear();
            }
            http::request<http::string_body> request{
                http::verb::post,
                "/?id=" + Token + "&lat=10.5&lon=-20.25&timestamp=" + std::to_string(Second), 11};
            request.set(http::field::host, "localhost");
            request.prepare_payload();
            http::response<http::string_body> response;
            if (!ec) {
                http::write(*socket, request, ec);
            }
            if (!ec) {
                http::read(*socket, buffer, response, ec);
            }
            if (ec) {
                socket.reset();  // the server went away: again on a new connection
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            } else {
                ++Answers[response.result_int()];
                if (response.result() == http::status::ok) {
                    Acknowledged.push_back(Second * 1000);
                    ++AcknowledgedCount;
                    ++Second;
                }
            }
        }
    }

    // The second it reports next: every one before it is acknowledged. Read while it
    // runs.
    int64_t NextSecond() const { return Second; }

    const std::string Token;
    std::vector<int64_t> Acknowledged;
    std::atomic<size_t> AcknowledgedCount{0};  // for others to read while it runs
    std::map<int, int> Answers;                // how often each status came

private:
    const std::atomic<quint16>& Port;
    std::atomic<int64_t> Second;
};
