// The store on PostgreSQL under load: 10 000 devices, each with one report
// outstanding and the next sent as soon as the store acknowledges it (as phones on
// kept-alive connections do), while dispatchers ask for the 10 000-vehicle directory
// and a day's track of one vehicle. Once with one store and once with two on the same
// database (as two korvenetd processes would be), on a throw-away cluster of its own
// that syncs every commit to disk.
//
// Then korvenetd itself: one and two processes sharing the phones' and the NMEA port
// (reuse-port) on one database, the devices in processes of their own (phones on
// kept-alive connections answered one report at a time, or NMEA feeds sending as fast
// as the server reads), the positions stored a second counted in the database; and
// 100 000 devices connected at once to six processes (the open-file limit here is
// 20 000 a process), with each process's resident memory.
//
// The reference, measured in the same run: the same rows inserted straight into the
// same database by one connection, 10 000 a statement (the largest batch this load
// gives the store), each statement its own commit.
//
//   PgStoreBench [--rounds N] [--seconds S] [benchmark options]

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchDevices.h"
#include "BenchFleet.h"
#include "BenchProcess.h"
#include "CounterReporter.h"
#include "PgCluster.h"
#include "store/Pg.h"
#include "store/Store.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Devices = 10000;
constexpr int ManyDevices = 100000;
constexpr int64_t DayMs = 86'400'000;
// Connections a korvenetd holds at most here: the hard open-file limit less its files.
constexpr int ConnectionsAProcess = 19000;

int Rounds = 3;
double Seconds = 5;
int Round = 0;  // each round's fixes have times of their own

// Rounds of the store write fixes a second apart, each device's from an hour of its
// own two days ago: a round stores far less than an hour a device.
int64_t RoundStartMs(int round) {
    return BenchNowMs() / 1000 * 1000 - 2 * DayMs + round * 3'600'000LL;
}

// Rounds of korvenetd write into a month of their own, counted by its partition: the
// first one three months ago, each next round a month earlier.
int RoundMonth(int round) {
    const std::chrono::year_month_day today{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    const std::chrono::year_month month =
        std::chrono::year_month(today.year(), today.month()) - std::chrono::months(3 + round);
    return int(month.year()) * 100 + int(unsigned(month.month()));
}

int64_t MonthStartSecond(int month) {
    const std::chrono::sys_days day{std::chrono::year(month / 100) /
                                    std::chrono::month(unsigned(month % 100)) / 1};
    return day.time_since_epoch().count() * 86400LL;
}

struct Fixture {
    PgCluster Cluster{nullptr, true};
    std::string Url, ManyUrl;       // 10 000 devices with V0's day; 100 000 devices
    std::unique_ptr<Store> Reader;  // a dispatcher's view while korvenetd takes the load
    int64_t TrackDevice = 0, Fleet = 0, TrackFrom = 0;
};

Fixture& TheFixture() {
    static Fixture f;
    static const bool made = [] {
        f.Url = f.Cluster.CreateDatabase();
        f.TrackFrom = (BenchNowMs() - 40 * DayMs) / DayMs * DayMs;
        const BenchFleet fleet = SeedBenchFleet(f.Url, Devices, f.TrackFrom);
        f.TrackDevice = fleet.TrackDevice;
        f.Fleet = fleet.Fleet;
        f.ManyUrl = f.Cluster.CreateDatabase();
        SeedBenchFleet(f.ManyUrl, ManyDevices);
        f.Reader = OpenStore(f.Url);
        return true;
    }();
    (void)made;
    return f;
}

// A dispatcher at a time asks for the day's track and the directory until `until`,
// every `every` (as ServerIngestBench: twenty clients refreshing every 2 s), or as often
// as the answers come when it is zero.
struct Dispatcher {
    std::vector<double> Tracks, Directories;
    bool Complete = true;

    void Ask(Store& store, const Fixture& f, Clock::time_point until,
             std::chrono::milliseconds every = {}) {
        for (auto next = Clock::now(); Clock::now() < until; next += every) {
            std::this_thread::sleep_until(next);
            auto at = Clock::now();
            const auto track = store.Track(f.TrackDevice, f.TrackFrom, f.TrackFrom + DayMs);
            Tracks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
            at = Clock::now();
            const auto directory = store.Directory({f.Fleet});
            Directories.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - at).count());
            Complete = Complete && track.size() == 86400 && directory.size() == size_t(Devices);
        }
    }
};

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
        report.Token = BenchToken(device);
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
        const auto from = Clock::now();
        phones.Running = Devices;
        for (int device = 0; device < Devices; ++device) {
            phones.Send(device);
        }
        Dispatcher dispatcher;
        std::thread asking([&] {
            dispatcher.Ask(*opened.back(), f,
                           from + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(Seconds)));
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
        const int64_t stored = phones.Stored;
        const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
        phones.Stop = true;
        asking.join();
        for (auto& store : opened) {
            store->Flush();
        }
        while (phones.Running > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!dispatcher.Complete) {
            state.SkipWithError("the track or the directory is incomplete");
        }
        state.SetIterationTime(elapsed);
        state.counters["positions/s"] = double(stored) / elapsed;
        state.counters["refused"] = double(phones.Refused);
        state.counters["track p99 ms"] = Percentile(dispatcher.Tracks, 0.99);
        state.counters["directory p99 ms"] = Percentile(dispatcher.Directories, 0.99);
    }
}

// A loopback port free at the moment, for several processes to share.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(s);
    return ntohs(address.sin_port);
}

enum Load { PhoneLoad, FeedLoad };

// korvenetd processes on one database, their three ports shared, fed by device
// processes (as many as the servers, at least one per ConnectionsAProcess devices).
// Args: processes, devices, PhoneLoad or FeedLoad.
void BM_Korvenetd(benchmark::State& state) {
    Fixture& f = TheFixture();
    const int processes = int(state.range(0)), devices = int(state.range(1));
    const bool phones = state.range(2) == PhoneLoad;
    const std::string url = devices == Devices ? f.Url : f.ManyUrl;
    const auto logs =
        std::filesystem::temp_directory_path() / ("korvenet-pg-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(logs);
    for (auto _ : state) {
        const int month = RoundMonth(Round++);
        const int http = FreePort(), nmea = FreePort(), dispatch = FreePort();
        std::vector<std::unique_ptr<BenchChild>> servers;
        for (int i = 0; i < processes; ++i) {
            servers.push_back(std::make_unique<BenchChild>(
                std::vector<std::string>{
                    "--database", url, "--http", "127.0.0.1:" + std::to_string(http), "--nmea",
                    "127.0.0.1:" + std::to_string(nmea), "--dispatch",
                    "127.0.0.1:" + std::to_string(dispatch), "--reuse-port", "true",
                    "--max-connections", std::to_string(ConnectionsAProcess), "--log-level",
                    "error"},
                KORVENETD, (logs / ("korvenetd-" + std::to_string(i) + ".log")).string()));
            servers.back()->Terminated = true;
            std::string ports;
            for (int line = 0; line < 3; ++line) {
                ports += servers.back()->Line();
            }
            if (ports.find("dispatch") == std::string::npos) {
                state.SkipWithError(("korvenetd did not start: " + ports).c_str());
                return;
            }
        }
        const int loads =
            std::max(processes, (devices + ConnectionsAProcess - 1) / ConnectionsAProcess);
        std::vector<std::unique_ptr<BenchChild>> loaders;
        for (int i = 0; i < loads; ++i) {
            DeviceLoad load;
            load.First = devices * i / loads;
            load.Count = devices * (i + 1) / loads - load.First;
            load.Kinds = phones ? DeviceLoad::Kind::Phones : DeviceLoad::Kind::Feeds;
            load.HttpPort = http;
            load.NmeaPort = nmea;
            load.FirstFixSecond = MonthStartSecond(month);
            std::vector<std::string> args{"--device-load", std::to_string(Seconds)};
            const std::vector<std::string> more = load.Arguments();
            args.insert(args.end(), more.begin(), more.end());
            loaders.push_back(std::make_unique<BenchChild>(args));
        }
        int connected = 0;
        for (auto& loader : loaders) {
            int n = 0;
            std::sscanf(loader->Line().c_str(), "connected %d", &n);
            connected += n;
        }
        if (connected != devices) {
            state.SkipWithError(
                ("only " + std::to_string(connected) + " devices connected").c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the first burst
        PgConnection db(url);
        const std::string count = "SELECT count(*) FROM positions_" + std::to_string(month);
        const auto from = Clock::now();
        const int64_t before = db.Exec(count).Int(0, 0);
        for (auto& loader : loaders) {
            loader->Say("count");
        }
        Dispatcher dispatcher;
        std::thread asking;
        if (devices == Devices) {
            asking = std::thread([&] {
                dispatcher.Ask(*f.Reader, f,
                               from + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(Seconds)),
                               std::chrono::milliseconds(100));
            });
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
        const auto to = Clock::now();
        const int64_t after = db.Exec(count).Int(0, 0);
        int64_t acknowledged = 0;
        for (auto& loader : loaders) {
            long long n = 0;
            std::sscanf(loader->Line().c_str(), "acknowledged %lld", &n);
            acknowledged += n;
        }
        if (asking.joinable()) {
            asking.join();
        }
        double resident = 0;
        for (auto& server : servers) {
            resident = std::max(resident, double(ResidentKilobytes(server->Pid())) / 1024);
        }
        loaders.clear();  // the connections end
        servers.clear();
        const double elapsed = std::chrono::duration<double>(to - from).count();
        state.SetIterationTime(elapsed);
        state.counters["positions/s"] = double(after - before) / elapsed;
        state.counters["acknowledged/s"] = double(acknowledged) / Seconds;
        state.counters["resident MB"] = resident;
        if (devices == Devices) {
            if (!dispatcher.Complete) {
                state.SkipWithError("the track or the directory is incomplete");
            }
            state.counters["track p99 ms"] = Percentile(dispatcher.Tracks, 0.99);
            state.counters["directory p99 ms"] = Percentile(dispatcher.Directories, 0.99);
        }
    }
    std::filesystem::remove_all(logs);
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

void Register(const char* name, void (*run)(benchmark::State&), std::vector<int64_t> args) {
    benchmark::RegisterBenchmark(name, run)
        ->Args(args)
        ->Iterations(1)
        ->Repetitions(Rounds)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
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
    // Each child takes the limit; 100 000 devices need a few hundred files a process
    // beyond their connections.
    RaiseOpenFiles(rlim_t(ConnectionsAProcess) + 500);
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    TheFixture();  // outside the measurements
    for (const int stores : {1, 2}) {
        Register("BM_PgStoreIngest", BM_PgStoreIngest, {stores});
    }
    const std::vector<std::vector<int64_t>> servers = {{1, Devices, PhoneLoad},
                                                       {2, Devices, PhoneLoad},
                                                       {2, Devices, FeedLoad},
                                                       {6, ManyDevices, PhoneLoad},
                                                       {6, ManyDevices, FeedLoad}};
    for (const auto& args : servers) {
        Register("BM_Korvenetd", BM_Korvenetd, args);
    }
    CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto rounds = [&](const char* name, const char* counter, size_t which) {
        const std::vector<double> all = reporter.Values(name, counter);
        const size_t from = std::min(all.size(), which * size_t(Rounds));
        return std::vector<double>(all.begin() + long(from),
                                   all.begin() + long(std::min(all.size(), from + size_t(Rounds))));
    };
    const std::vector<double> one = rounds("BM_PgStoreIngest", "positions/s", 0);
    std::vector<double> sorted = one;
    std::sort(sorted.begin(), sorted.end());
    const int64_t rows =
        sorted.empty() ? 100000
                       : std::max<int64_t>(Devices, int64_t(sorted[sorted.size() / 2] * Seconds));
    benchmark::ClearRegisteredBenchmarks();
    Register("BM_PgBareInsert", BM_PgBareInsert, {rows / Devices * Devices});
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const std::vector<double> bare = reporter.Values("BM_PgBareInsert", "rows/s");
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(one.size(), bare.size()); ++i) {
        ratios.push_back(one[i] / bare[i]);
    }
    // The reporter keeps every argument's rounds under one name, in the order registered.
    const auto korvenetd = [&](const char* counter, size_t which) {
        return rounds("BM_Korvenetd", counter, which);
    };
    std::printf("\n");
    PrintGoal("PostgreSQL store/bare insert", ratios, ">= 0.5", "%.3f");
    PrintGoal("PostgreSQL positions/s, one store", one, ">= 60000", "%.0f");
    PrintGoal("PostgreSQL positions/s, two stores in one process",
              rounds("BM_PgStoreIngest", "positions/s", 1), "none: two processes below", "%.0f");
    PrintGoal("PostgreSQL bare insert rows/s", bare, "none: the reference", "%.0f");
    PrintGoal("PostgreSQL day track p99 ms, two stores",
              rounds("BM_PgStoreIngest", "track p99 ms", 1), "<= 20", "%.2f");
    PrintGoal("PostgreSQL directory 10k p99 ms, two stores",
              rounds("BM_PgStoreIngest", "directory p99 ms", 1), "<= 50", "%.2f");
    PrintGoal("one process positions/s", korvenetd("positions/s", 0), ">= 60000", "%.0f");
    PrintGoal("two processes positions/s", korvenetd("positions/s", 1), ">= 100000", "%.0f");
    PrintGoal("two processes day track p99 ms", korvenetd("track p99 ms", 1), "<= 20", "%.2f");
    PrintGoal("two processes directory 10k p99 ms", korvenetd("directory p99 ms", 1), "<= 50",
              "%.2f");
    PrintGoal("two processes 10k NMEA feeds positions/s", korvenetd("positions/s", 2),
              "none: as measured", "%.0f");
    PrintGoal("two processes 10k NMEA feeds day track p99 ms", korvenetd("track p99 ms", 2),
              "<= 20", "%.2f");
    PrintGoal("six processes 100k phones positions/s", korvenetd("positions/s", 3),
              "none: as measured", "%.0f");
    PrintGoal("six processes 100k phones memory MB a process", korvenetd("resident MB", 3),
              "<= 300", "%.1f");
    PrintGoal("six processes 100k NMEA feeds positions/s", korvenetd("positions/s", 4),
              "none: as measured", "%.0f");
    // Feeds sending as fast as the server reads hold a read's reports each in flight.
    PrintGoal("six processes 100k NMEA feeds memory MB a process", korvenetd("resident MB", 4),
              "none: feeds sending as fast as they are read", "%.1f");
    return 0;
}
