#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/Store.h"

// Whether `fix` takes the place of `kept` as a device's last position: a dispatcher
// wants to see where the vehicle last surely was, so a valid fix outranks a void one
// whatever their times; among fixes alike the newer wins, so reports that arrive out
// of order never move a vehicle back. A void fix is kept only while the device has no
// valid one, and then shown as void.
inline bool Supersedes(const Position& fix, const Position& kept) {
    if (fix.Valid != kept.Valid) {
        return fix.Valid;
    }
    return kept.FixTimeMs < fix.FixTimeMs;
}

// The last position of every device, kept in memory for directories and polls, whatever
// store holds the positions. Any thread may call.
class LastPositions {
public:
    void Keep(int64_t device, const Position& fix) {
        std::lock_guard lock(Lock);
        auto [at, added] = Fixes.try_emplace(device, fix);
        if (!added && Supersedes(fix, at->second)) {
            at->second = fix;
        }
    }

    std::optional<Position> Of(int64_t device) const {
        std::lock_guard lock(Lock);
        const auto found = Fixes.find(device);
        return found == Fixes.end() ? std::nullopt : std::optional(found->second);
    }

    // The devices of these fleets, by number, each with its last position when it has one.
    std::vector<DirectoryEntry> Directory(const std::map<std::string, DeviceRow>& devices,
                                          const std::vector<int64_t>& fleets) const {
        const std::set<int64_t> wanted(fleets.begin(), fleets.end());
        std::vector<DirectoryEntry> entries;
        std::lock_guard lock(Lock);
        for (const auto& [number, device] : devices) {
            if (wanted.count(device.Fleet)) {
                const auto last = Fixes.find(device.Id);
                entries.push_back(
                    {device, last == Fixes.end() ? std::nullopt : std::optional(last->second)});
            }
        }
        return entries;
    }

    // Forgets the devices that are no longer among these.
    void KeepOnly(const std::map<std::string, DeviceRow>& devices) {
        std::unordered_set<int64_t> ids;
        for (const auto& [number, device] : devices) {
            ids.insert(device.Id);
        }
        std::lock_guard lock(Lock);
        std::erase_if(Fixes, [&](const auto& entry) { return !ids.count(entry.first); });
    }

private:
    mutable std::mutex Lock;
    std::unordered_map<int64_t, Position> Fixes;  // by device id
};
