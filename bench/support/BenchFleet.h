#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The benchmarks' fleet: one fleet "bench" of devices V0, V1, ..., device d reporting
// with BenchToken(d), seeded straight into a store's database by SQL (the admin command
// takes a transaction per device).
std::string BenchToken(int device);

struct BenchFleet {
    int64_t Fleet = 0;
    int64_t TrackDevice = 0;  // V0, which holds the day at 1 Hz when one was asked for
};

// `database` is a store's setting (sqlite:PATH or a PostgreSQL URI) of an empty
// database: the store makes its schema, then the fleet and `devices` devices are
// written, and, with `trackFromMs`, a day of V0's fixes a second apart from then.
BenchFleet SeedBenchFleet(const std::string& database, int devices,
                          std::optional<int64_t> trackFromMs = std::nullopt);

int64_t BenchNowMs();
