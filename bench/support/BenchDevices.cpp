/*
 * Plays a range of devices against a server on the same machine, each one a chain of asynchronous
 * callbacks on a single io_context run by four threads. A device connects, then circles between
 * Report and Reported; a phone passes through Answer on the way and waits for the HTTP answer,
 * while a feed counts a finished write as a report. The devices share the Counters, which
 * RunDeviceLoad polls to pace the connecting and to print its results. Lines on standard input
 * start the counting, and the process exits when that input ends.
 */
#include "BenchDevices.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <thread>

#include "BenchFleet.h"
#include "BenchProcess.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int SourceAddresses = 16;
constexpr int SentencesAWrite = 16;  // a feed going as fast as it may

// Atomic because handlers on the four io threads change them while the thread of RunDeviceLoad
// reads them.
struct Counters {
    std::atomic<int> Reported{0};  // devices past their first report
    std::atomic<bool> Counting{false};
    std::atomic<int64_t> Acknowledged{0};
};

// Positions depend on the number alone. Latitude climbs by 0.01 degree a device from -60 and
// starts again at device 12000; longitude jumps 79.19 degrees from one device to the next, so
// device 1 is at -59.99, -90.81.
double Latitude(int device) { return -60 + (device % 12000) / 100.0; }
double Longitude(int device) { return -170 + ((device * 7919) % 34000) / 100.0; }

std::string PhoneRequest(int device, int64_t second) {
    char request[256];
    std::snprintf(request, sizeof request,
                  "GET /?id=%s&lat=%.6f&lon=%.6f&timestamp=%lld&speed=12.5&bearing=%d"
                  " HTTP/1.1\r\nHost: bench\r\n\r\n",
                  BenchToken(device).c_str(), Latitude(device), Longitude(device),
                  (long long)second, int(second % 360));
    return request;
}

// "$GPRMC,...*hh\r\n" for a fix at the given second.
std::string Sentence(int device, int64_t second) {
    // The sentence carries UTC. gmtime_r fills a local struct, since several io threads build
    // sentences at once and gmtime shares one buffer.
    const std::time_t at = std::time_t(second);
    std::tm utc{};
    gmtime_r(&at, &utc);
    const double lat = Latitude(device), lon = Longitude(device);
    const double alat = lat < 0 ? -lat : lat, alon = lon < 0 ? -lon : lon;
    char body[128];
    // NMEA writes degrees and minutes run together, with the sign as a letter: device 50 at -59.5
    // becomes 5930.0000,S. The width 07.4 keeps a leading zero in the minutes, so 5.5 minutes is
    // 05.5000.
    std::snprintf(body, sizeof body,
                  "GPRMC,%02d%02d%02d.00,A,%02d%07.4f,%c,%03d%07.4f,%c,12.5,%d.0,%02d%02d%02d,,",
                  utc.tm_hour, utc.tm_min, utc.tm_sec, int(alat), (alat - int(alat)) * 60,
                  lat < 0 ? 'S' : 'N', int(alon), (alon - int(alon)) * 60, lon < 0 ? 'W' : 'E',
                  int(second % 360), utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
    // The checksum is the XOR of the characters between the dollar sign and the asterisk, so it is
    // taken over the body before either is added.
    unsigned sum = 0;
    for (const char* c = body; *c; ++c) {
        sum ^= static_cast<unsigned char>(*c);
    }
    char sentence[160];
    std::snprintf(sentence, sizeof sentence, "$%s*%02X\r\n", body, sum);
    return sentence;
}

// Lives as long as a pending handler holds its shared_ptr, so it must be made by make_shared; a
// chain that stops after an error frees the device and closes its socket. Only one operation is
// pending at a time and nothing is touched after starting the next, so the members need no lock
// although the handlers run on any of four threads.
class Device : public std::enable_shared_from_this<Device> {
public:
    // Keeps references to the load and the counters, which must outlive the device.
    Device(asio::io_context& io, const DeviceLoad& load, int number, Counters& counters)
        : Socket(io),
          Timer(io),
          Load(load),
          Number(number),
          IsPhone(load.Kinds == DeviceLoad::Kind::Phones ||
                  (load.Kinds == DeviceLoad::Kind::Both && number % 2 == 0)),
          Next(load.FirstFixSecond),
          Count(counters) {}

    void Start() {
        // Opened by hand because the port option has to be set before bind, and bind has to come
        // before connect.
        Socket.open(tcp::v4());
        // The port is chosen at connect, for this source and server pair.
        const int noPort = 1;
        ::setsockopt(Socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &noPort,
                     sizeof noPort);
        // Takes the loopback addresses ending in .2 to .17 in turn: device 0 gets .2, device 15
        // gets .17 and device 16 gets .2 again.
        Socket.bind({asio::ip::address_v4(0x7f000002u + uint32_t(Number % SourceAddresses)), 0});
        const tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"),
                                   uint16_t(IsPhone ? Load.HttpPort : Load.NmeaPort));
        Socket.async_connect(server, [self = shared_from_this()](boost::system::error_code ec) {
            if (ec) {
                std::fprintf(stderr, "device %d: %s\n", self->Number, ec.message().c_str());
                return;
            }
            // A feed names itself once: Report appends the first sentences to this line and both
            // leave in one write. A phone sends its token in each request instead.
            self->Out = self->IsPhone ? std::string() : "ID " + BenchToken(self->Number) + "\r\n";
            self->Report();
        });
    }

private:
    tcp::socket Socket;
    asio::steady_timer Timer;
    const DeviceLoad& Load;
    const int Number;
    const bool IsPhone;
    bool First = true;
    int64_t Next;  // the next fix's second, when they come a second apart
    Counters& Count;
    // async_write reads from this string until its handler runs, so it is cleared there and not
    // before.
    std::string Out;
    asio::streambuf In;

    // With a first second of 1000 the calls give 1000, 1001 and so on, however fast they come;
    // without one, calls within the same second give the same time, five seconds ago.
    int64_t FixSecond() { return Load.FirstFixSecond ? Next++ : int64_t(std::time(nullptr)) - 5; }

    void Report() {
        const int sentences = IsPhone || Load.Every.count() ? 1 : SentencesAWrite;
        for (int i = 0; i < sentences; ++i) {
            Out += IsPhone ? PhoneRequest(Number, FixSecond()) : Sentence(Number, FixSecond());
        }
        asio::async_write(Socket, asio::buffer(Out),
                          [self = shared_from_this()](boost::system::error_code ec, size_t) {
                              self->Out.clear();
                              if (!ec) {
                                  // A failed write starts nothing more, which ends the device.
                                  self->IsPhone ? self->Answer() : self->Reported();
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
                // Twelve characters cover the protocol, a space and the three status digits. They
                // are copied out before consume discards them.
                const bool ok =
                    std::string(asio::buffers_begin(self->In.data()),
                                asio::buffers_begin(self->In.data()) + 12) == "HTTP/1.1 200";
                // Only the head is dropped: read_until may have read past the blank line, and
                // those bytes belong to the next answer.
                self->In.consume(size);
                if (!ok) {
                    std::fprintf(stderr, "device %d: refused\n", self->Number);
                    return;
                }
                // Feeds do not pass here, so a load of feeds alone acknowledges 0.
                if (self->Count.Counting) {
                    ++self->Count.Acknowledged;
                }
                self->Reported();
            });
    }

    void Reported() {
        if (std::exchange(First, false)) {
            ++Count.Reported;
        }
        // This does not nest deeper with each report, as asio never calls a write's handler from
        // inside async_write.
        if (!Load.Every.count()) {
            Report();
            return;
        }
        // The wait begins after the report is done, so the period is Every plus the time the
        // report took.
        Timer.expires_after(Load.Every);
        Timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) {
                self->Report();
            }
        });
    }
};

}  // namespace

// FromArguments reads these by position, so a new field must take the same place in both.
std::vector<std::string> DeviceLoad::Arguments() const {
    return {std::to_string(First),        std::to_string(Count),    std::to_string(int(Kinds)),
            std::to_string(HttpPort),     std::to_string(NmeaPort), std::to_string(FirstFixSecond),
            std::to_string(Every.count())};
}

DeviceLoad DeviceLoad::FromArguments(const std::vector<std::string>& args) {
    DeviceLoad load;
    load.First = std::stoi(args.at(0));
    load.Count = std::stoi(args.at(1));
    load.Kinds = Kind(std::stoi(args.at(2)));
    load.HttpPort = std::stoi(args.at(3));
    load.NmeaPort = std::stoi(args.at(4));
    load.FirstFixSecond = std::stoll(args.at(5));
    load.Every = std::chrono::milliseconds(std::stoll(args.at(6)));
    return load;
}

int RunDeviceLoad(const DeviceLoad& load, double seconds) {
    if (!RaiseOpenFiles(rlim_t(load.Count) + 100)) {
        std::printf("connected 0 (no %d open files)\n", load.Count + 100);
        return 1;
    }
    asio::io_context io;
    Counters counters;
    // Without the guard, run() could return before the first device is posted and leave no thread
    // to serve it.
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] { io.run(); });
    }
    // One limit for both waits below. Once it passes, the remaining devices start unpaced and the
    // number printed is whatever was reached.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    for (int device = load.First; device < load.First + load.Count; ++device) {
        asio::post(io,
                   [&, device] { std::make_shared<Device>(io, load, device, counters)->Start(); });
        // At most a few thousand handshakes in flight: the listen queues are finite.
        while (device - load.First - counters.Reported.load() > 4000 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    while (counters.Reported < load.Count && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("connected %d\n", counters.Reported.load());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "count") {
            counters.Counting = true;
            const auto from = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            counters.Counting = false;
            // The counter returns to 0 for the next count, and the measured time is printed
            // because the sleep may overrun.
            std::printf("acknowledged %lld %.6f\n", (long long)counters.Acknowledged.exchange(0),
                        std::chrono::duration<double>(Clock::now() - from).count());
            std::fflush(stdout);
        }
    }
    // Returning would destroy threads that are still joinable, which terminates the program. _Exit
    // does not flush stdout, hence the fflush after each result.
    std::_Exit(0);  // the connections need no goodbye
}
