#pragma once

#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <string>

// Checks passwords on a pool of its own with a fixed number of threads: each check
// holds 64 MB for a moment, so a burst of logons queues here instead of exhausting
// memory, and never blocks the threads that serve the network.
class PasswordCheck {
public:
    explicit PasswordCheck(int atOnce = 2) : Pool(size_t(atOnce)) {}
    ~PasswordCheck() { Pool.join(); }

    // `done` runs on the pool's thread with the outcome.
    void Check(std::string hash, std::string password, std::function<void(bool)> done);

private:
    boost::asio::thread_pool Pool;
};
