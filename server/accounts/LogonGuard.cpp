#include "accounts/LogonGuard.h"

#include <iterator>

bool LogonGuard::Allow(const std::string& address, Clock::time_point now) {
    if (Shared) {
        if (const std::optional<bool> allowed = Shared(address, PerMinute)) {
            return *allowed;
        }
    }
    const auto minuteAgo = now - std::chrono::minutes(1);
    std::lock_guard lock(Lock);
    // Addresses whose last attempt is a minute old are forgotten, so the table stays
    // as small as the last minute's callers.
    if (Attempts.size() > 1024) {
        std::erase_if(Attempts,
                      [&](const auto& entry) { return entry.second.back() <= minuteAgo; });
    }
    auto& times = Attempts[address];
    while (!times.empty() && times.front() <= minuteAgo) {
        times.pop_front();
    }
    if (int(times.size()) >= PerMinute) {
        return false;
    }
    times.push_back(now);
    return true;
}
