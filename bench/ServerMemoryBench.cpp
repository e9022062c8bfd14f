// The server's resident memory with 100 000 devices connected at once: half of them
// phones on kept-alive HTTP connections, half vehicle computers on NMEA feeds, each
// reporting when it connects and every 20 s after. The server (the SQLite store with
// the 100 000 devices and the ingest ports on four threads, as korvenetd composes them)
// is a process of its own, this program started with --server, so that its memory is
// nothing but the server's; the devices are a second one (bench/support's device load).
//
// The reference, measured in the same run: the same server process with its store
// open and its ports listening, before any device connects. The figures are the
// resident memory with every device connected and its first report taken, and what
// each connection costs above the reference.
//
//   ServerMemoryBench [--rounds N] [--devices N]
//
// 100 000 connections need as many open files on each side: the program raises its
// limits itself, which takes CAP_SYS_RESOURCE beyond the hard limit. Where it cannot,
// as many devices as the limit allows connect, and the 100 000 figure is the reference
// (whose store holds all 100 000 devices) plus what one connection costs times 100 000,
// said so on its line.

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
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

int Devices = 100000;    // in the store
int Connected = 100000;  // at once: Devices, or fewer where the open-file limit says so
constexpr auto ReportEvery = std::chrono::seconds(20);

// ---- the server (a process of its own) ----

// Prints "ports HTTP NMEA" and its resident memory, then, for every line on standard
// input, its resident memory again ("resident KB"); ends with standard input.
int RunServer(const std::filesystem::path& database) {
    if (!RaiseOpenFiles(rlim_t(Connected) + 100)) {
        std::printf("ports 0 0 (no %d open files)\n", Connected + 100);
        return 1;
    }
    const auto store = OpenStore("sqlite:" + database.string());
    asio::io_context io;
    IngestSettings settings;
    settings.Http = settings.Nmea = tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    settings.MaxConnections = size_t(Devices);
    IngestPorts ports(io, *store, settings);
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] { io.run(); });
    }
    std::printf("ports %d %d\nresident %lld\n", ports.HttpEndpoint().port(),
                ports.NmeaEndpoint().port(), (long long)ResidentKilobytes());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        std::printf("resident %lld\n", (long long)ResidentKilobytes());
        std::fflush(stdout);
    }
    std::_Exit(0);
}

// ---- the rounds (this process) ----

void BM_Connected(benchmark::State& state, const std::filesystem::path& database) {
    for (auto _ : state) {
        const std::vector<std::string> counts{"--devices", std::to_string(Devices), "--connected",
                                              std::to_string(Connected)};
        std::vector<std::string> serverArgs{"--server", database.string()};
        serverArgs.insert(serverArgs.end(), counts.begin(), counts.end());
        BenchChild server(serverArgs);
        int http = 0, nmea = 0;
        long long before = 0, after = 0;
        std::sscanf(server.Line().c_str(), "ports %d %d", &http, &nmea);
        std::sscanf(server.Line().c_str(), "resident %lld", &before);
        if (http == 0 || nmea == 0) {
            state.SkipWithError("the server did not start (open files?)");
            break;
        }
        const auto from = Clock::now();
        // Half phones, half feeds, each reporting at once and every 20 s after.
        DeviceLoad load;
        load.Count = Connected;
        load.Kinds = DeviceLoad::Kind::Both;
        load.HttpPort = http;
        load.NmeaPort = nmea;
        load.Every = ReportEvery;
        std::vector<std::string> deviceArgs{"--device-load", "0"};
        const std::vector<std::string> more = load.Arguments();
        deviceArgs.insert(deviceArgs.end(), more.begin(), more.end());
        BenchChild devices(deviceArgs);
        int reported = 0;
        std::sscanf(devices.Line().c_str(), "connected %d", &reported);
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        // The store's answers settle; the figure is what stays, not a passing peak.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        server.Say("measure");
        std::sscanf(server.Line().c_str(), "resident %lld", &after);
        if (reported != Connected) {
            state.SkipWithError(("only " + std::to_string(reported) + " devices reported").c_str());
            break;
        }
        state.SetIterationTime(seconds);
        const double perDevice = double(after - before) / Connected;
        state.counters["resident MB"] = double(after) / 1024;
        state.counters["idle MB"] = double(before) / 1024;
        state.counters["KB per device"] = perDevice;
        state.counters["all devices MB"] = (double(before) + perDevice * Devices) / 1024;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::vector<char*> rest{argv[0]};
    std::string server;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::stoi(argv[++i]));
        } else if (arg == "--devices" && i + 1 < argc) {
            Devices = std::max(2, std::stoi(argv[++i]));
        } else if (arg == "--connected" && i + 1 < argc) {
            Connected = std::max(2, std::stoi(argv[++i]));
        } else if (arg == "--server" && i + 1 < argc) {
            server = argv[++i];
        } else if (arg == "--device-load" && i + 1 < argc) {
            const std::vector<std::string> args(argv + i + 2, argv + argc);
            return RunDeviceLoad(DeviceLoad::FromArguments(args), std::stod(argv[i + 1]));
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (!server.empty()) {
        return RunServer(server);
    }
    // Both children raise their own limits; where the hard one stays, as many connect
    // as it leaves room for.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    Connected = std::min(Devices, RaiseOpenFiles(rlim_t(Devices) + 100)
                                      ? Devices
                                      : int(std::min<rlim_t>(files.rlim_max, 1u << 30)) - 200);

    const auto folder = std::filesystem::temp_directory_path() /
                        ("korvenet-memory-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto database = folder / "server.db";
    SeedBenchFleet("sqlite:" + database.string(), Devices);
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RegisterBenchmark("BM_Connected", BM_Connected, database)
        ->Iterations(1)
        ->Repetitions(rounds)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    const std::string name = "memory " + std::to_string(Devices / 1000) + "k devices MB";
    if (Connected == Devices) {
        PrintGoal(name.c_str(), reporter.Values("BM_Connected", "resident MB"), "<= 300", "%.1f");
    } else {
        std::printf(
            "connected %d of %d devices: the open-file limit; the line below is the\n"
            "reference plus the cost of one connection times %d\n",
            Connected, Devices, Devices);
        PrintGoal((name + " (projected)").c_str(),
                  reporter.Values("BM_Connected", "all devices MB"), "<= 300", "%.1f");
        PrintGoal(("memory " + std::to_string(Connected) + " connected MB").c_str(),
                  reporter.Values("BM_Connected", "resident MB"), "none: as measured", "%.1f");
    }
    PrintGoal("memory with no device MB", reporter.Values("BM_Connected", "idle MB"),
              "none: the reference", "%.1f");
    PrintGoal("memory KB per device", reporter.Values("BM_Connected", "KB per device"),
              "none: above the reference", "%.2f");
    std::filesystem::remove_all(folder);
    return 0;
}
