#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Devices reporting to a server over loopback, as a process of their own (so that the
// server's memory and CPU are its own): phones on kept-alive HTTP connections and
// vehicle computers on NMEA feeds ("ID TOKEN", then $GPRMC lines).
//
// Each device connects from one of 16 loopback source addresses (one gives about
// 28 000 ports to a server port), reports fixes a second apart from `FirstFixSecond`,
// and then either reports again as soon as it may (a phone when answered, a feed when
// its write is taken: the most the server stores) or every `Every`.
struct DeviceLoad {
    int First = 0, Count = 0;  // devices First .. First + Count - 1
    enum class Kind { Phones, Feeds, Both } Kinds = Kind::Phones;  // Both: even ones phones
    int HttpPort = 0, NmeaPort = 0;
    int64_t FirstFixSecond = 0;  // 0: each fix of the moment it is sent
    std::chrono::milliseconds Every{0};

    std::vector<std::string> Arguments() const;
    static DeviceLoad FromArguments(const std::vector<std::string>& args);
};

// The devices' process: connects every device, a few thousand at a time, prints
// "connected N" once each has made its first report (a phone's answered), then on the
// line "count" from standard input counts the phones' answered reports for `seconds`
// and prints "acknowledged N ELAPSED". Holds the connections until standard input ends.
int RunDeviceLoad(const DeviceLoad& load, double seconds);
