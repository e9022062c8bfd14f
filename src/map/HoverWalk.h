#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

// The pause between two vehicles selected by one mouse move.
inline constexpr std::chrono::milliseconds HoverPause{50};

// Selects entries one after another, a pause apart, while the event loop runs on:
// the first at once, each next one when a single-shot timer fires. A new walk
// replaces what is left of the one in progress.
class THoverWalk {
public:
    using Select = std::function<void(int entry)>;
    explicit THoverWalk(Select select, std::chrono::milliseconds pause = HoverPause);

    void Start(std::vector<int> entries);
    void Stop() { Timer.stop(); }
    bool Walking() const { return Timer.isActive(); }

private:
    void Step();

    Select SelectEntry;
    QTimer Timer;
    std::vector<int> Entries;
    size_t Next = 0;
};
