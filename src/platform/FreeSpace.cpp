/*
 * Asks the file system for a folder's free space, unless a test has set a query that answers
 * instead.
 */
#include "platform/FreeSpace.h"

#include <filesystem>
#include <system_error>

namespace {
FreeSpaceQuery& TestQuery() {
    static FreeSpaceQuery query;
    return query;
}
}  // namespace

std::optional<uint64_t> FreeSpace(const QString& folder) {
    if (TestQuery()) {
        return TestQuery()(folder);
    }
    // With an error_code, space() reports a failure here instead of throwing.
    std::error_code error;
    const auto space = std::filesystem::space(folder.toStdU16String(), error);
    if (error) {
        return std::nullopt;
    }
    return space.available;
}

void SetFreeSpaceQueryForTesting(FreeSpaceQuery query) { TestQuery() = std::move(query); }
