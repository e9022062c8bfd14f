// The server's resident memory with 100 000 devices connected at once: half of them
// phones on kept-alive HTTP connections, half vehicle computers on NMEA feeds, each
// reporting when it connects and every 20 s after. The server (the SQLite store with
// the 100 000 devices and the ingest ports on four threads, as korvenetd composes them)
// is a process of its own, this program started with --server, so that its memory is
// nothing but the server's; the devices are a second one (--devices).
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

#include <netinet/in.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "CounterReporter.h"
#include "ingest/IngestPorts.h"
#include "store/Store.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

int Devices = 100000;    // in the store
int Connected = 100000;  // at once: Devices, or fewer where the open-file limit says so
constexpr auto ReportEvery = std::chrono::seconds(20);
// Loopback source addresses the devices connect from: one address gives about 28 000
// ports to each server port.
constexpr int SourceAddresses = 16;

std::string Token(int device) {
    char token[40];
    std::snprintf(token, sizeof token, "memory-bench-token-%06d", device);
    return token;
}

bool RaiseOpenFiles(rlim_t wanted) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur >= wanted) {
        return true;
    }
    files.rlim_cur = wanted;
    files.rlim_max = std::max(files.rlim_max, wanted);
    return setrlimit(RLIMIT_NOFILE, &files) == 0;
}

int64_t ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

// ---- the devices (a process of their own) ----

// "$GPRMC,...*hh" for a fix a few seconds ago.
std::string Sentence(int device) {
    const std::time_t now = std::time(nullptr) - 5 - device % 50;
    std::tm utc{};
    gmtime_r(&now, &utc);
    char body[128];
    std::snprintf(body, sizeof body,
                  "GPRMC,%02d%02d%02d.00,A,%02d%07.4f,N,%03d%07.4f,E,12.5,90.0,%02d%02d%02d,,",
                  utc.tm_hour, utc.tm_min, utc.tm_sec, 10 + device % 70, (device % 6000) / 100.0,
                  10 + device % 160, (device % 5900) / 100.0, utc.tm_mday, utc.tm_mon + 1,
                  utc.tm_year % 100);
    unsigned sum = 0;
    for (const char* c = body; *c; ++c) {
        sum ^= static_cast<unsigned char>(*c);
    }
    char sentence[160];
    std::snprintf(sentence, sizeof sentence, "$%s*%02X\r\n", body, sum);
    return sentence;
}

std::string PhoneRequest(int device) {
    return "GET /?id=" + Token(device) + "&lat=" + std::to_string(-60 + device % 120) +
           ".5&lon=" + std::to_string(-170 + device % 340) +
           ".25&timestamp=" + std::to_string(std::time(nullptr) - 5 - device % 50) +
           "&speed=12.5&bearing=90 HTTP/1.1\r\nHost: bench\r\n\r\n";
}

// One device: connects from its source address, says who it is (a feed), reports,
// and reports again every ReportEvery.
class Device : public std::enable_shared_from_this<Device> {
public:
    Device(asio::io_context& io, int number, bool phone, std::atomic<int>& reported)
        : Socket(io), Timer(io), Number(number), IsPhone(phone), Reported(reported) {}

    void Start(const tcp::endpoint& server) {
        Socket.open(tcp::v4());
        // The port is chosen at connect, for this source and server pair.
        const int noPort = 1;
        ::setsockopt(Socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &noPort,
                     sizeof noPort);
        Socket.bind({asio::ip::address_v4(0x7f000002u + uint32_t(Number % SourceAddresses)), 0});
        Socket.async_connect(server, [self = shared_from_this()](boost::system::error_code ec) {
            if (ec) {
                std::fprintf(stderr, "device %d: %s\n", self->Number, ec.message().c_str());
                return;
            }
            self->Out = self->IsPhone ? std::string() : "ID " + Token(self->Number) + "\r\n";
            self->Report();
        });
    }

private:
    tcp::socket Socket;
    asio::steady_timer Timer;
    int Number;
    bool IsPhone;
    bool First = true;
    std::atomic<int>& Reported;
    std::string Out;
    asio::streambuf In;

    void Report() {
        Out += IsPhone ? PhoneRequest(Number) : Sentence(Number);
        asio::async_write(Socket, asio::buffer(Out),
                          [self = shared_from_this()](boost::system::error_code ec, size_t) {
                              self->Out.clear();
                              if (!ec) {
                                  self->IsPhone ? self->Answer() : self->Counted();
                              }
                          });
    }

    // The answer's head and its empty body (Content-Length: 0).
    void Answer() {
        asio::async_read_until(
            Socket, In, "\r\n\r\n",
            [self = shared_from_this()](boost::system::error_code ec, size_t size) {
                if (ec) {
                    return;
                }
                const bool ok =
                    std::string(asio::buffers_begin(self->In.data()),
                                asio::buffers_begin(self->In.data()) + 12) == "HTTP/1.1 200";
                self->In.consume(size);
                if (ok) {
                    self->Counted();
                }
            });
    }

    void Counted() {
        if (std::exchange(First, false)) {
            ++Reported;
        }
        Timer.expires_after(ReportEvery);
        Timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) {
                self->Report();
            }
        });
    }
};

// Connects every device, a few thousand at a time, says "reported N" once each has
// made its first report (a phone's answered), then holds them until standard input
// ends.
int RunDevices(int http, int nmea) {
    if (!RaiseOpenFiles(rlim_t(Connected) + 100)) {
        std::printf("reported 0 (no %d open files)\n", Connected + 100);
        return 1;
    }
    asio::io_context io;
    std::atomic<int> reported{0};
    const auto server = [](int port) {
        return tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), uint16_t(port));
    };
    std::thread starter([&] {
        for (int device = 0; device < Connected; ++device) {
            const bool phone = device % 2 == 0;
            asio::post(io, [&io, &reported, device, phone, at = server(phone ? http : nmea)] {
                std::make_shared<Device>(io, device, phone, reported)->Start(at);
            });
            // At most a few thousand handshakes in flight: the listen queues are finite.
            while (device - reported.load() > 4000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] { io.run(); });
    }
    starter.join();
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (reported < Connected && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("reported %d\n", reported.load());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    std::_Exit(0);  // the connections need no goodbye
}

// ---- the server (a process of its own) ----

// A database of the store's schema with every device in one fleet.
std::filesystem::path MakeDatabase(const std::filesystem::path& folder) {
    const auto path = folder / "server.db";
    OpenStore("sqlite:" + path.string())->AddFleet("bench");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* add = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO devices (number, name, fleet, token) SELECT ?, ?, id, ?"
                       " FROM fleets WHERE name = 'bench'",
                       -1, &add, nullptr);
    for (int device = 0; device < Devices; ++device) {
        const std::string number = "V" + std::to_string(device), token = Token(device);
        sqlite3_bind_text(add, 1, number.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(add, 2, number.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(add, 3, token.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(add);
        sqlite3_reset(add);
    }
    sqlite3_finalize(add);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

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

// A child of this program, its standard input and output piped.
struct Child {
    pid_t Pid = -1;
    FILE* Out = nullptr;
    FILE* In = nullptr;

    explicit Child(std::vector<std::string> args) {
        int out[2], in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        for (int fd : {out[0], out[1], in[0], in[1]}) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        args.insert(args.begin(), "/proc/self/exe");
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn(&Pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        Out = fdopen(out[0], "r");
        In = fdopen(in[1], "w");
    }
    ~Child() {
        if (In) {
            fclose(In);  // ends it
        }
        if (Out) {
            fclose(Out);
        }
        if (Pid > 0) {
            waitpid(Pid, nullptr, 0);
        }
    }
    std::string Line() {
        char line[256];
        return Out && std::fgets(line, sizeof line, Out) ? line : "";
    }
    void Ask() {
        std::fputs("measure\n", In);
        std::fflush(In);
    }
};

void BM_Connected(benchmark::State& state, const std::filesystem::path& database) {
    for (auto _ : state) {
        const std::vector<std::string> counts{"--devices", std::to_string(Devices), "--connected",
                                              std::to_string(Connected)};
        std::vector<std::string> serverArgs{"--server", database.string()};
        serverArgs.insert(serverArgs.end(), counts.begin(), counts.end());
        Child server(serverArgs);
        int http = 0, nmea = 0;
        long long before = 0, after = 0;
        std::sscanf(server.Line().c_str(), "ports %d %d", &http, &nmea);
        std::sscanf(server.Line().c_str(), "resident %lld", &before);
        if (http == 0 || nmea == 0) {
            state.SkipWithError("the server did not start (open files?)");
            break;
        }
        const auto from = Clock::now();
        std::vector<std::string> deviceArgs{"--run-devices", std::to_string(http),
                                            std::to_string(nmea)};
        deviceArgs.insert(deviceArgs.end(), counts.begin(), counts.end());
        Child devices(deviceArgs);
        int reported = 0;
        std::sscanf(devices.Line().c_str(), "reported %d", &reported);
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        // The store's answers settle; the figure is what stays, not a passing peak.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        server.Ask();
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
    std::string server, run;
    int http = 0, nmea = 0;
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
        } else if (arg == "--run-devices" && i + 2 < argc) {
            run = "yes";
            http = std::stoi(argv[++i]);
            nmea = std::stoi(argv[++i]);
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (!server.empty()) {
        return RunServer(server);
    }
    if (!run.empty()) {
        return RunDevices(http, nmea);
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
    const auto database = MakeDatabase(folder);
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
