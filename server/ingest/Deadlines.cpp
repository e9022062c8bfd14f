/*
 * Expires the entries whose time has passed, from one timer that each look sets again until Stop.
 * The map holds weak pointers, so being watched keeps no connection alive. Lock guards the map and
 * the stop flag, while the deadlines themselves are atomics written without it.
 */
#include "Deadlines.h"

#include <algorithm>
#include <vector>

// A timeout of 30 s gives a look each second, one of 20 ms a look every 10 ms.
Deadlines::Deadlines(boost::asio::io_context& io, std::chrono::milliseconds timeout)
    : Timer(io),
      Every(std::clamp(timeout / 4, std::chrono::milliseconds(10),
                       std::chrono::milliseconds(1000))) {}

void Deadlines::Add(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(Lock);
    Entries.emplace(entry.get(), entry);
}

void Deadlines::Remove(Entry* entry) {
    std::lock_guard lock(Lock);
    Entries.erase(entry);
}

void Deadlines::Start() {
    Timer.expires_after(Every);
    Timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) {
            self->Look();
        }
    });
}

void Deadlines::Stop() {
    std::lock_guard lock(Lock);
    Stopped = true;
    Timer.cancel();
}

void Deadlines::Look() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::vector<std::shared_ptr<Entry>> expired;
    {
        std::lock_guard lock(Lock);
        if (Stopped) {
            return;
        }
        for (auto& [entry, held] : Entries) {
            const auto at = entry->At.load();
            if (at != 0 && at <= now) {
                if (auto alive = held.lock()) {
                    // Cleared so that the next look does not expire the entry again.
                    alive->At = 0;
                    expired.push_back(std::move(alive));
                }
            }
        }
        // Set again under the lock, so Stop cannot slip in between the check of Stopped and the
        // new wait.
        Start();
    }
    // Outside the lock: letting go of the last pointer runs the entry's destructor, which calls
    // Remove and takes the same lock.
    for (const auto& entry : expired) {
        entry->Expire();
    }
}
