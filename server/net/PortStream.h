#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <utility>

// A connection of one of the ports, plain TCP or TLS over it: the sessions read and
// write it as they would a socket, and the choice is the port's, made once when the
// connection is accepted. Over TLS, nothing is read or written before Handshake has
// completed.
class PortStream {
public:
    using Socket = boost::asio::ip::tcp::socket;
    using executor_type = Socket::executor_type;

    explicit PortStream(Socket socket) : Plain(std::move(socket)) {}
    PortStream(Socket socket, boost::asio::ssl::context& tls)
        : Plain(socket.get_executor()),
          Secure(std::make_unique<boost::asio::ssl::stream<Socket>>(std::move(socket), tls)) {}

    executor_type get_executor() { return Tcp().get_executor(); }
    Socket& Tcp() { return Secure ? Secure->next_layer() : Plain; }
    bool Secured() const { return Secure != nullptr; }

    // The server's side of the TLS handshake; on a plain connection the handler is
    // called at once (from the executor) with no error.
    template <class Handler>
    void Handshake(Handler&& handler) {
        if (Secure) {
            Secure->async_handshake(boost::asio::ssl::stream_base::server,
                                    std::forward<Handler>(handler));
        } else {
            boost::asio::post(get_executor(), [handler = std::forward<Handler>(handler)]() mutable {
                handler(boost::system::error_code());
            });
        }
    }

    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        if (Secure) {
            Secure->async_read_some(buffers, std::forward<Handler>(handler));
        } else {
            Plain.async_read_some(buffers, std::forward<Handler>(handler));
        }
    }

    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        if (Secure) {
            Secure->async_write_some(buffers, std::forward<Handler>(handler));
        } else {
            Plain.async_write_some(buffers, std::forward<Handler>(handler));
        }
    }

    // Ends the connection at once; what is under way ends with operation_aborted. A TLS
    // peer is sent no close_notify: every answer carries its own length, so nothing
    // the peer reads can be cut short unnoticed.
    void Close(Socket::shutdown_type how = Socket::shutdown_both) {
        boost::system::error_code ignored;
        Tcp().shutdown(how, ignored);
        Tcp().close(ignored);
    }

private:
    Socket Plain;  // unused (never opened) under TLS
    std::unique_ptr<boost::asio::ssl::stream<Socket>> Secure;
};
