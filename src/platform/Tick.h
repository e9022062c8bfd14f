#pragma once

#include <cstdint>

// Milliseconds since the system started (suspended time included).
uint64_t TickCount();
