#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Bytes free to this user on the drive that holds the folder; none when that
// cannot be determined.
std::optional<uint64_t> FreeSpace(const QString& folder);

using FreeSpaceQuery = std::function<std::optional<uint64_t>(const QString&)>;
// Tests answer the query themselves; an empty query restores the real one.
void SetFreeSpaceQueryForTesting(FreeSpaceQuery query);
