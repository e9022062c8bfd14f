/*
 * Walks a list of entries, each step arming the single-shot timer for the next until none is left.
 */
#include "map/HoverWalk.h"

THoverWalk::THoverWalk(Select select, std::chrono::milliseconds pause)
    : SelectEntry(std::move(select)) {
    Timer.setSingleShot(true);
    Timer.setInterval(pause);
    QObject::connect(&Timer, &QTimer::timeout, &Timer, [this] { Step(); });
}

void THoverWalk::Start(std::vector<int> entries) {
    Timer.stop();
    Entries = std::move(entries);
    Next = 0;
    // Step indexes Entries unchecked, so an empty walk must stop here.
    if (!Entries.empty()) {
        Step();
    }
}

void THoverWalk::Step() {
    SelectEntry(Entries[Next++]);
    if (Next < Entries.size()) {
        Timer.start();
    }
}
