#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Runs a write under a file-size limit, which refuses it as a full disk would: a
// write past the limit fails (EFBIG) instead of ending the process. Gives the
// message the write raised, empty when it raised none.
std::string RaisedUnderFileSizeLimit(uint64_t bytes, const std::function<void()>& write);
