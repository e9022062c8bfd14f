#pragma once

#include "app/ServerConfig.h"

// The server's run: opens the store, listens on the ports, serves until SIGTERM or
// SIGINT, then stops accepting, lets the store commit what it acknowledged, and
// returns. Each port's address (the port chosen when 0 was asked) is written to
// standard output as "NAME HOST:PORT" once all of them listen. Throws
// std::runtime_error with a one-line reason when it cannot start.
void RunServer(const ServerConfig& config);
