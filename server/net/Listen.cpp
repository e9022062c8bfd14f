#include "net/Listen.h"

#include <boost/asio/detail/socket_option.hpp>

#include <sys/socket.h>

namespace asio = boost::asio;

void Listen(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& at, bool reusePort) {
    using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
    acceptor.open(at.protocol());
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    if (reusePort) {
        acceptor.set_option(ReusePort(true));
    }
    acceptor.bind(at);
    acceptor.listen(asio::socket_base::max_listen_connections);
}
