#pragma once

#include <QString>

#include <chrono>
#include <cstdio>
#include <functional>

// The simulator's log on standard error: one line per event, stamped with the time
// and the peer, its text escaped so that a client's text cannot begin a line of its
// own. A client cannot flood it: past LinesPerSecond lines in a second the rest of
// that second is left out, and the next line written says how many were.
class ServerLog {
public:
    static constexpr int LinesPerSecond = 50;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ServerLog(std::FILE* out = stderr, Clock clock = std::chrono::steady_clock::now);

    void Write(const QString& peer, const QString& what);

    static QString Escaped(const QString& text);

private:
    std::FILE* Out;
    Clock Now;
    std::chrono::steady_clock::time_point SecondStart;
    int Written = 0;  // in the present second
    int LeftOut = 0;  // since the last line written
};
