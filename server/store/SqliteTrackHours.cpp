/*
 * Turns fixes into a string of bytes and back, reading back just a range of times. Records follow
 * one another with no count or separator: the flags byte opening each one tells its length, so
 * reading runs from the front until the bytes end. Both directions must keep the same field order
 * and flag bits, or hours already packed are misread.
 */
#include "store/SqliteTrackHours.h"

#include <bit>
#include <stdexcept>

namespace TrackHours {

namespace {

// A fix: its flags, its time, latitude and longitude, then speed and course where it
// has them, each eight bytes.
enum Flags : uint8_t { Valid = 1, HasSpeed = 2, HasCourse = 4 };

void Put(std::string& out, uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = char(value >> (8 * i));
    }
    out.append(bytes, 8);
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : Bytes(bytes) {}
    bool AtEnd() const { return At == Bytes.size(); }
    uint8_t Byte() {
        Need(1);
        return uint8_t(Bytes[At++]);
    }
    uint64_t Word() {
        Need(8);
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            // Through uint8_t first: where char is signed, a byte 0x80 would widen with its upper
            // bits set and spoil the higher bytes.
            value |= uint64_t(uint8_t(Bytes[At + size_t(i)])) << (8 * i);
        }
        At += 8;
        return value;
    }
    double Real() { return std::bit_cast<double>(Word()); }
    void Skip(size_t n) {
        Need(n);
        At += n;
    }

private:
    // At never passes the size, so this subtraction cannot wrap, while At + n could.
    void Need(size_t n) const {
        if (Bytes.size() - At < n) {
            throw std::runtime_error("a packed hour of fixes is cut short");
        }
    }
    std::string_view Bytes;
    size_t At = 0;
};

}  // namespace

std::string Pack(const std::vector<Position>& fixes) {
    std::string out;
    // Room for the longest record: the flags and five words, 1 + 5 * 8 = 41 bytes.
    out.reserve(fixes.size() * 41);
    for (const Position& fix : fixes) {
        out.push_back(char((fix.Valid ? Valid : 0) | (fix.Speed ? HasSpeed : 0) |
                           (fix.Course ? HasCourse : 0)));
        Put(out, uint64_t(fix.FixTimeMs));
        Put(out, std::bit_cast<uint64_t>(fix.Latitude));
        Put(out, std::bit_cast<uint64_t>(fix.Longitude));
        if (fix.Speed) {
            Put(out, std::bit_cast<uint64_t>(*fix.Speed));
        }
        if (fix.Course) {
            Put(out, std::bit_cast<uint64_t>(*fix.Course));
        }
    }
    return out;
}

void Unpack(std::string_view packed, int64_t fromMs, int64_t toMs, std::vector<Position>& out) {
    Reader in(packed);
    while (!in.AtEnd()) {
        const uint8_t flags = in.Byte();
        const auto time = int64_t(in.Word());
        if (time < fromMs || time >= toMs) {
            // Latitude and longitude take 16; with speed alone 24 are skipped, after the 9 already
            // read.
            in.Skip(16 + (flags & HasSpeed ? 8 : 0) + (flags & HasCourse ? 8 : 0));
            continue;
        }
        Position& fix = out.emplace_back();
        fix.FixTimeMs = time;
        fix.Latitude = in.Real();
        fix.Longitude = in.Real();
        if (flags & HasSpeed) {
            fix.Speed = in.Real();
        }
        if (flags & HasCourse) {
            fix.Course = in.Real();
        }
        fix.Valid = (flags & Valid) != 0;
    }
}

}  // namespace TrackHours
