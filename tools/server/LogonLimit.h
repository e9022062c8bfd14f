#pragma once

#include <QHash>

#include <chrono>
#include <deque>

// Wrong logons counted per source address, whatever connection they came on: past
// MaxWrongPerMinute in the last minute, the address's logons are refused unchecked
// until the oldest of them is a minute old, so that many parallel connections guess
// no faster than one.
class LogonLimit {
public:
    static constexpr int MaxWrongPerMinute = 10;
    using Clock = std::chrono::steady_clock;

    bool Allowed(quint32 address, Clock::time_point now);
    void Wrong(quint32 address, Clock::time_point now);

private:
    void Forget(std::deque<Clock::time_point>& times, Clock::time_point now);

    QHash<quint32, std::deque<Clock::time_point>> WrongTimes;
};
