#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// At most so many logons a minute from one source address, counted before any
// password is hashed, so that guessing from one address is slow and cheap to refuse.
// With a shared count (the database of several servers) that one decides; where it
// gives no answer, the count in memory does.
class LogonGuard {
public:
    using Clock = std::chrono::steady_clock;
    using SharedCount =
        std::function<std::optional<bool>(const std::string& address, int perMinute)>;
    explicit LogonGuard(int perMinute = 10, SharedCount shared = {})
        : PerMinute(perMinute), Shared(std::move(shared)) {}

    // Counts the attempt when it is allowed.
    bool Allow(const std::string& address, Clock::time_point now = Clock::now());

private:
    const int PerMinute;
    const SharedCount Shared;
    std::mutex Lock;
    std::unordered_map<std::string, std::deque<Clock::time_point>> Attempts;
};
