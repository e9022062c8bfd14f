/*
 * Keeps the times of wrong logons per address: Wrong appends one, and Allowed counts those left
 * once Forget has dropped the old ones.
 */
#include "LogonLimit.h"

void LogonLimit::Forget(std::deque<Clock::time_point>& times, Clock::time_point now) {
    // Times are appended as they come, so the oldest is in front.
    while (!times.empty() && now - times.front() >= std::chrono::minutes(1)) {
        times.pop_front();
    }
}

bool LogonLimit::Allowed(quint32 address, Clock::time_point now) {
    const auto found = WrongTimes.find(address);
    if (found == WrongTimes.end()) {
        return true;
    }
    Forget(*found, now);
    if (found->empty()) {
        WrongTimes.erase(found);  // the table holds only addresses that guessed lately
        return true;
    }
    return int(found->size()) < MaxWrongPerMinute;
}

void LogonLimit::Wrong(quint32 address, Clock::time_point now) {
    auto& times = WrongTimes[address];
    Forget(times, now);
    times.push_back(now);
}
