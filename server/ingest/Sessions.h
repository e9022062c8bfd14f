#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "PortShared.h"

// A connection accepted on one of the ports, served until it ends; the socket is on a
// strand of its own.
void StartPhoneSession(boost::asio::ip::tcp::socket socket, std::unique_ptr<ConnectionSlot> slot);
void StartNmeaSession(boost::asio::ip::tcp::socket socket, std::unique_ptr<ConnectionSlot> slot);

// A phone's connection over the limit: told to come back later, then closed.
void RefusePhone(boost::asio::ip::tcp::socket socket);
