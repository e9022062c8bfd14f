// The store on PostgreSQL under load: 10 000 devices, each with one report
// outstanding and the next sent as soon as the store acknowledges it (as phones on
// kept-alive connections do), while dispatchers ask for the 10 000-vehicle directory
// and a day's track of one vehicle. Once with one store and once with two on the same
// database (as two korvenetd processes would be), on a throw-away cluster of its own
// that syncs every commit to disk.
//
// The reference, measured in the same run: the same rows inserted straight into the
// same database by one connection, 10 000 a statement (the largest batch this load
// gives the store), each statement its own commit.
//
//   PgStoreBench [--rounds N] [--seconds S] [benchmark options]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CounterReporter.h"
#include "PgCluster.h"
#include "store/Pg.h"
#include "store/Store.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Devices = 10000;
constexpr int64_t DayMs = 86'400'000;

int Rounds = 3;
double Seconds = 5;
int Round = 0;  // each round's fixes have times of their own

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Token(int device) { return "bench-device-token-" + std::to_string(100000 + device); }

// Rounds write fixes a second apart, each device's from an hour of its own two days ago:
// a round stores far less than an hour a device.
int64_t RoundStartMs(int round) { return NowMs() / 1000 * 1000 - 2 * DayMs + round * 3'600'000LL; }

struct Fixture {
    PgCluster Cluster{nullptr, true};
    std::string Url;
    int64_t TrackDevice = 0, Fleet = 0, TrackFrom = 0;
};

// The fleet, its devices and a day at 1 Hz of the first one, written by SQL at once.
Fixture& TheFixture() {
    static Fixture f;
    static const bool made = [] {
        f.Url = f.Cluster.CreateDatabase();
        OpenStore(f.Url)->AddFleet("bench");
        PgConnection db(f.Url);
        db.Exec(
            "INSERT INTO devices (number, name, fleet, token) SELECT 'V' || n, 'V' || n,"
            " (SELECT id FROM fleets), 'bench-device-token-' || (100000 + n)"
            " FROM generate_series(0, $1 - 1) AS n",
            {std::to_string(Devices)});
        f.TrackFrom = (NowMs() - 40 * DayMs) / DayMs * DayMs;
        const auto store = OpenStore(f.Url);  // makes the month's partition
        std::vector<Report> one(1);
        one[0].Token = Token(0);
        one[0].FixTimeMs = f.TrackFrom;
        store->Submit(one, [](ReportSink::Result) {});
        store->Flush();
        db.Exec(
            "INSERT INTO positions (device, fix_time, latitude, longitude, speed, course, valid)"
            " SELECT (SELECT id FROM devices WHERE number = 'V0'), $1::bigint + s * 1000,"
            " 48.7 + s * 1e-6, 44.5 + s * 1e-6, 5.5, 90, true FROM generate_series(1, 86399) AS s",
            {std::to_string(f.TrackFrom)});
        db.Exec("VACUUM ANALYZE");
        f.TrackDevice = store->DeviceByNumber("V0")->Id;
        f.Fleet = store->Fleets().at(0).Id;
        return true;
    }();
    (void)made;
    return f;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Device d's phone: its next fix a second after the last once the store acknowledged
// the last, until the round ends.
struct Phones {
    std::vector<Store*> Stores;
    int64_t Start = 0;
    std::atomic<bool> Stop = false;
    std::atomic<int64_t> Stored = 0, Refused = 0;
    std::atomic<int> Running = 0;
    std::vector<int64_t> Next;

    void Send(int device) {
        if (Stop) {
            --Running;
            return;
        }
        Report report;
        report.Token = Token(device);
        report.FixTimeMs = Start + Next[size_t(device)] * 1000;
        report.Latitude = -80 + 160.0 * device / Devices;
        report.Longitude = -170 + 340.0 * ((device * 7919) % Devices) / Devices;
        report.Speed = 12.5;
        report.Course = double(Next[size_t(device)] % 360);
        Stores[size_t(device) % Stores.size()]->Submit(
            {report}, [this, device](ReportSink::Result r) {
                if (r.What != ReportSink::Outcome::Stored) {
                    ++Refused;  // counted, and that phone is done: no queue fills here
                    --Running;
                    return;
                }
                ++Stored;
                ++Next[size_t(device)];
                Send(device);
            });
    }
};

void BM_PgStoreIngest(benchmark::State& state) {
    Fixture& f = TheFixture();
    const int stores = int(state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<Store>> opened;
        Phones phones;
        for (int i = 0; i < stores; ++i) {
            opened.push_back(OpenStore(f.Url));
            phones.Stores.push_back(opened.back().get());
        }
        phones.Start = RoundStartMs(Round++);
        phones.Next.assign(Devices, 0);
        std::vector<double> tracks, directories;
        const auto from = Clock::now();
        phones.Running = Devices;
        for (int device = 0; device < Devices; ++device) {
            phones.Send(device);
        }
        // A dispatcher at a time asks, as often as the answers come.
        std::thread dispatcher([&] {
            Store& store = *opened.back();
            while (Clock::now() - from < std::chrono::duration<double>(Seconds)) {
                auto at = Clock::now();
                const auto track = store.Track(f.TrackDevice, f.TrackFrom, f.TrackFrom + DayMs);
                tracks.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - at).count());
                at = Clock::now();
                const auto directory = store.Directory({f.Fleet});
                directories.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - at).count());
                if (track.size() != 86400 || directory.size() != size_t(Devices)) {
                    state.SkipWithError("the track or the directory is incomplete");
                    return;
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
        const int64_t stored = phones.Stored;
        const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
        phones.Stop = true;
        dispatcher.join();
        for (auto& store : opened) {
            store->Flush();
        }
        while (phones.Running > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.SetIterationTime(elapsed);
        state.counters["positions/s"] = double(stored) / elapsed;
        state.counters["refused"] = double(phones.Refused);
        state.counters["track p99 ms"] = Percentile(tracks, 0.99);
        state.counters["directory p99 ms"] = Percentile(directories, 0.99);
    }
}

// The same kind of rows, 10 000 a statement, straight into the positions.
void BM_PgBareInsert(benchmark::State& state) {
    Fixture& f = TheFixture();
    const int64_t rows = state.range(0);
    PgConnection db(f.Url);
    const std::string first = db.Exec("SELECT min(id) FROM devices").Text(0, 0);
    for (auto _ : state) {
        const int64_t start = RoundStartMs(Round++);
        const auto from = Clock::now();
        for (int64_t row = 0; row < rows; row += Devices) {
            db.Exec(
                "INSERT INTO positions (device, fix_time, latitude, longitude, speed, course,"
                " valid) SELECT $1::bigint + d, $2::bigint + $3::bigint * 1000,"
                " -80 + 160.0 * d / $4, -170 + 340.0 * ((d * 7919) % $4) / $4, 6.43, 90, true"
                " FROM generate_series(0, $4 - 1) AS d ON CONFLICT DO NOTHING",
                {first, std::to_string(start), std::to_string(row / Devices),
                 std::to_string(Devices)});
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
        state.SetIterationTime(elapsed);
        state.counters["rows/s"] = double(rows) / elapsed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            Rounds = std::max(1, std::stoi(argv[++i]));
        } else if (arg == "--seconds" && i + 1 < argc) {
            Seconds = std::stod(argv[++i]);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    TheFixture();  // outside the measurements
    for (const int stores : {1, 2}) {
        benchmark::RegisterBenchmark("BM_PgStoreIngest", BM_PgStoreIngest)
            ->Arg(stores)
            ->Iterations(1)
            ->Repetitions(Rounds)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::vector<double> one = reporter.Values("BM_PgStoreIngest", "positions/s");
    one.resize(std::min(one.size(), size_t(Rounds)));
    std::vector<double> sorted = one;
    std::sort(sorted.begin(), sorted.end());
    const int64_t rows =
        sorted.empty() ? 100000
                       : std::max<int64_t>(Devices, int64_t(sorted[sorted.size() / 2] * Seconds));
    benchmark::ClearRegisteredBenchmarks();
    benchmark::RegisterBenchmark("BM_PgBareInsert", BM_PgBareInsert)
        ->Arg(rows / Devices * Devices)
        ->Iterations(1)
        ->Repetitions(Rounds)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The reporter keeps both argument's rounds under one name, one store's first.
    const std::vector<double> all = reporter.Values("BM_PgStoreIngest", "positions/s");
    const std::vector<double> two(all.begin() + long(one.size()), all.end());
    const std::vector<double> bare = reporter.Values("BM_PgBareInsert", "rows/s");
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(one.size(), bare.size()); ++i) {
        ratios.push_back(one[i] / bare[i]);
    }
    const auto split = [&](const char* counter, bool second) {
        const std::vector<double> values = reporter.Values("BM_PgStoreIngest", counter);
        const auto middle = values.begin() + long(std::min(values.size(), one.size()));
        return second ? std::vector<double>(middle, values.end())
                      : std::vector<double>(values.begin(), middle);
    };
    std::printf("\n");
    PrintGoal("PostgreSQL store/bare insert", ratios, ">= 0.5", "%.3f");
    PrintGoal("PostgreSQL positions/s, one store", one, ">= 60000", "%.0f");
    PrintGoal("PostgreSQL positions/s, two stores", two, ">= 100000", "%.0f");
    PrintGoal("PostgreSQL bare insert rows/s", bare, "none: the reference", "%.0f");
    PrintGoal("PostgreSQL day track p99 ms, two stores", split("track p99 ms", true), "<= 20",
              "%.2f");
    PrintGoal("PostgreSQL directory 10k p99 ms, two stores", split("directory p99 ms", true),
              "<= 50", "%.2f");
    return 0;
}
