// The tracking server's ingest under load: 10 000 phones, each on a kept-alive HTTP
// connection over loopback, report as fast as the server answers, while dispatchers
// ask for the 10 000-vehicle directory and a day's track of one vehicle. The server is
// what korvenetd runs (the SQLite store and the ingest ports on an io_context of four
// threads), here in this process so that its memory is this process's; the phones are
// a second process (bench/support's device load).
//
// The reference, measured in the same run: the same rows inserted straight into a
// database of the same schema (WAL, synchronous=FULL, one prepared statement, a
// transaction per 10 000 rows, as the store's drained batches come under this load).
// Each round prints its figures; the end prints every goal's line with the spread.
// Beside them, the ports alone (every report acknowledged at once, nothing stored) tell
// how much of the time is the store's.
//
//   ServerIngestBench [--rounds N] [--seconds S] [benchmark options]

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchDevices.h"
#include "BenchFleet.h"
#include "BenchProcess.h"
#include "CounterReporter.h"
#include "ingest/IngestPorts.h"
#include "store/Store.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int Devices = 10000;
constexpr int BareBatch = 10000;
constexpr int64_t Day = 86400;

int Rounds = 3;
double Seconds = 5;

int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each round's reports lie in a time range of their own, so that every one is a new row.
int64_t RoundStart(int round) { return NowSeconds() - 20 * Day + int64_t(round) * 100000; }

// ---- the server (this process) ----

struct Fixture {
    std::filesystem::path Folder;
    std::unique_ptr<Store> Server;
    int64_t Fleet = 0;
    int64_t TrackDevice = 0;
    int64_t TrackDay = 0;  // its first second
};

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error);
        std::exit(1);
    }
}

sqlite3* OpenFile(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    Exec(db, "PRAGMA journal_mode = WAL");
    Exec(db, "PRAGMA synchronous = FULL");
    return db;
}

// A database of the store's schema, made by the store itself.
void CreateSchema(const std::filesystem::path& path) { OpenStore("sqlite:" + path.string()); }

// The fleet and its devices, and a day at 1 Hz of the first device, then the store
// opened on them.
Fixture& TheFixture() {
    static Fixture fixture = [] {
        Fixture f;
        f.Folder = std::filesystem::temp_directory_path() /
                   ("korvenet-ingest-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(f.Folder);
        const std::string database = "sqlite:" + (f.Folder / "server.db").string();
        f.TrackDay = (NowSeconds() - 25 * Day) / Day * Day;
        const BenchFleet fleet = SeedBenchFleet(database, Devices, f.TrackDay * 1000);
        f.Server = OpenStore(database);
        f.Fleet = fleet.Fleet;
        f.TrackDevice = fleet.TrackDevice;
        return f;
    }();
    return fixture;
}

// Starts this program as the phones of a round: each device's fixes a second apart
// from the round's start, the next as soon as the last was answered.
std::unique_ptr<BenchChild> StartPhones(int port, int round) {
    DeviceLoad load;
    load.Count = Devices;
    load.HttpPort = port;
    load.FirstFixSecond = RoundStart(round);
    std::vector<std::string> args{"--device-load", std::to_string(Seconds)};
    const std::vector<std::string> more = load.Arguments();
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<BenchChild>(args);
}

// Takes every report at once without storing it: the ports' own cost, to tell where
// the time goes.
class AcknowledgingSink : public ReportSink {
public:
    void Submit(std::vector<Report>, std::function<void(Result)> done) override { done({}); }
};

// One round: the phones report for the given seconds while a dispatcher thread asks
// for the directory and the day's track ten times a second each.
void Ingest(benchmark::State& state, bool stored) {
    Fixture& f = TheFixture();
    asio::io_context io;
    IngestSettings settings;
    settings.Http = settings.Nmea = tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    settings.MaxConnections = 2 * Devices;
    AcknowledgingSink nowhere;
    IngestPorts ports(io, stored ? static_cast<ReportSink&>(*f.Server) : nowhere, settings);
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] { io.run(); });
    }
    static int round = 0;
    for (auto _ : state) {
        const auto phones = StartPhones(ports.HttpEndpoint().port(), round++);
        const std::string connected = phones->Line();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the first burst
        phones->Say("count");
        std::atomic<bool> asking{true};
        std::vector<double> directoryMs, trackMs;
        size_t trackPoints = 0;
        // Twenty dispatchers' clients refreshing at once, each every 2 s: ten questions a
        // second of each kind.
        std::thread dispatcher([&] {
            for (auto next = Clock::now(); asking && stored;
                 next += std::chrono::milliseconds(100)) {
                std::this_thread::sleep_until(next);
                auto t = Clock::now();
                const size_t listed = f.Server->Directory({f.Fleet}).size();
                directoryMs.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t).count());
                t = Clock::now();
                trackPoints =
                    f.Server->Track(f.TrackDevice, f.TrackDay * 1000, (f.TrackDay + Day) * 1000)
                        .size();
                trackMs.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t).count());
                if (listed != size_t(Devices)) {
                    std::fprintf(stderr, "the directory lists %zu vehicles\n", listed);
                }
            }
        });
        long long acknowledged = 0;
        double elapsed = 0;
        const std::string result = phones->Line();
        asking = false;
        dispatcher.join();
        std::sscanf(result.c_str(), "acknowledged %lld %lf", &acknowledged, &elapsed);
        if (connected != "connected " + std::to_string(Devices) + "\n" || elapsed <= 0) {
            state.SkipWithError(("the phones did not run: " + connected + result).c_str());
            break;
        }
        state.SetIterationTime(elapsed);
        state.counters["positions/s"] = double(acknowledged) / elapsed;
        state.counters["directory p99 ms"] = Percentile(directoryMs, 0.99);
        state.counters["track p99 ms"] = Percentile(trackMs, 0.99);
        state.counters["track points"] = double(trackPoints);
        state.counters["resident MB"] = double(ResidentKilobytes()) / 1024;
    }
    ports.Stop();
    work.reset();
    io.stop();
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Only now can no connection submit any more: the store's last answers go to the
    // stopped io_context, which ends after them.
    f.Server->Flush();
}

void BM_Ingest(benchmark::State& state) { Ingest(state, true); }
void BM_PortsAlone(benchmark::State& state) { Ingest(state, false); }

// The same kind of rows as a round of ingest stores, inserted straight into a fresh
// database of the store's schema.
void BM_BareInsert(benchmark::State& state) {
    const int64_t rows = state.range(0);
    static int round = 0;
    for (auto _ : state) {
        const auto path = TheFixture().Folder / ("bare-" + std::to_string(round) + ".db");
        CreateSchema(path);
        sqlite3* db = OpenFile(path);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT OR IGNORE INTO positions (device, fix_time, latitude, longitude,"
                           " speed, course, altitude, accuracy, battery, valid, attributes)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &insert, nullptr);
        const int64_t start = RoundStart(round++);
        const auto from = Clock::now();
        for (int64_t row = 0; row < rows;) {
            Exec(db, "BEGIN");
            for (int n = 0; n < BareBatch && row < rows; ++n, ++row) {
                const int device = int(row % Devices);
                const int64_t second = start + row / Devices;
                sqlite3_bind_int64(insert, 1, device + 1);
                sqlite3_bind_int64(insert, 2, second * 1000);
                sqlite3_bind_double(insert, 3, -80 + 160.0 * device / Devices);
                sqlite3_bind_double(insert, 4,
                                    -170 + 340.0 * ((device * 7919) % Devices) / Devices);
                sqlite3_bind_double(insert, 5, 12.5 * 1852 / 3600);
                sqlite3_bind_double(insert, 6, double(second % 360));
                for (int column = 7; column <= 9; ++column) {
                    sqlite3_bind_null(insert, column);
                }
                sqlite3_bind_int64(insert, 10, 1);
                sqlite3_bind_null(insert, 11);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            Exec(db, "COMMIT");
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
        sqlite3_finalize(insert);
        sqlite3_close(db);
        std::filesystem::remove(path);
        state.SetIterationTime(elapsed);
        state.counters["rows/s"] = double(rows) / elapsed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--device-load" && i + 1 < argc) {
            const std::vector<std::string> args(argv + i + 2, argv + argc);
            return RunDeviceLoad(DeviceLoad::FromArguments(args), std::stod(argv[i + 1]));
        } else if (arg == "--rounds" && i + 1 < argc) {
            Rounds = std::max(1, std::stoi(argv[++i]));
        } else if (arg == "--seconds" && i + 1 < argc) {
            Seconds = std::stod(argv[++i]);
        } else {
            rest.push_back(argv[i]);
        }
    }
    // A socket for each phone on both sides, and the database's files.
    if (!RaiseOpenFiles(3 * Devices) && HardOpenFiles() < rlim_t(Devices + 100)) {
        std::fprintf(stderr, "at least %d open files are needed\n", Devices + 100);
        return 1;
    }

    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    TheFixture();  // before any round, outside the measurements
    using Round = void (*)(benchmark::State&);
    const std::pair<const char*, Round> rounds[] = {{"BM_Ingest", BM_Ingest},
                                                    {"BM_PortsAlone", BM_PortsAlone}};
    for (const auto& [name, round] : rounds) {
        benchmark::RegisterBenchmark(name, round)
            ->Iterations(1)
            ->Repetitions(Rounds)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reference takes as many rows as the median round stored.
    std::vector<double> rates = reporter.Values("BM_Ingest", "positions/s");
    std::sort(rates.begin(), rates.end());
    const int64_t rows = rates.empty() ? 200000 : int64_t(rates[rates.size() / 2] * Seconds);
    benchmark::ClearRegisteredBenchmarks();
    benchmark::RegisterBenchmark("BM_BareInsert", BM_BareInsert)
        ->Arg(std::max<int64_t>(rows, BareBatch))
        ->Iterations(1)
        ->Repetitions(Rounds)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const std::vector<double> ingest = reporter.Values("BM_Ingest", "positions/s");
    const std::vector<double> bare = reporter.Values("BM_BareInsert", "rows/s");
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(ingest.size(), bare.size()); ++i) {
        ratios.push_back(ingest[i] / bare[i]);
    }
    std::printf("\n");
    PrintGoal("ingest/bare insert", ratios, ">= 0.5", "%.3f");
    PrintGoal("ingest positions/s", ingest, ">= 50000", "%.0f");
    PrintGoal("bare insert rows/s", bare, "none: the reference", "%.0f");
    PrintGoal("ports alone positions/s", reporter.Values("BM_PortsAlone", "positions/s"),
              "none: the ports without the store", "%.0f");
    PrintGoal("day track p99 ms", reporter.Values("BM_Ingest", "track p99 ms"), "<= 20", "%.2f");
    PrintGoal("directory 10k p99 ms", reporter.Values("BM_Ingest", "directory p99 ms"), "<= 50",
              "%.2f");
    PrintGoal("memory 10k devices MB", reporter.Values("BM_Ingest", "resident MB"), "<= 150",
              "%.1f");
    TheFixture().Server.reset();
    std::filesystem::remove_all(TheFixture().Folder);
    return 0;
}
