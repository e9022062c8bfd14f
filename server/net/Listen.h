#pragma once

#include <boost/asio/ip/tcp.hpp>

// Opens, binds and listens. With `reusePort` several processes may listen on the same
// address (SO_REUSEPORT), each set the same way, and the kernel shares the new
// connections among them. Throws boost::system::system_error.
void Listen(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& at,
            bool reusePort);
