#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "PortShared.h"
#include "net/PortStream.h"

// A connection accepted on one of the ports, served until it ends; the socket is on a
// strand of its own.
void StartPhoneSession(PortStream stream, std::unique_ptr<ConnectionSlot> slot);
void StartNmeaSession(PortStream stream, std::unique_ptr<ConnectionSlot> slot);

// A phone's plain connection over the limit: told to come back later, then closed.
void RefusePhone(boost::asio::ip::tcp::socket socket);
