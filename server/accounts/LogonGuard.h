#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

// At most so many logons a minute from one source address, counted before any
// password is hashed, so that guessing from one address is slow and cheap to refuse.
class LogonGuard {
public:
    using Clock = std::chrono::steady_clock;
    explicit LogonGuard(int perMinute = 10) : PerMinute(perMinute) {}

    // Counts the attempt when it is allowed.
    bool Allow(const std::string& address, Clock::time_point now = Clock::now());

private:
    const int PerMinute;
    std::mutex Lock;
    std::unordered_map<std::string, std::deque<Clock::time_point>> Attempts;
};
