#pragma once

#include <cmath>
#include <cstdint>

// Rounds to the nearest integer, halves to even, in extended precision; the
// result is taken as a signed 32-bit integer (its low 32 bits).
inline int32_t Round(long double value) {
    return static_cast<int32_t>(static_cast<uint32_t>(std::llrint(value)));
}
