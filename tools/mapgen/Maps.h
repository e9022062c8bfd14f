#pragma once

#include <cstdint>

#include "MapWriter.h"

// A city on a river inside the reference rectangle (map units 0 to 10000 on both
// axes, about a metre each), the same for the same seed.
MapWriter DemoCity(uint32_t seed);

// Random figures of every style group and random labels over the reference
// rectangle, for benchmarks and tests.
MapWriter SizedMap(int figures, int labels, uint32_t seed);
