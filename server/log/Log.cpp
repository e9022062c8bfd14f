#include "log/Log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace Log {

namespace {
std::atomic<Level> Shown = Level::Info;
constexpr const char* Names[] = {"error", "warning", "info", "debug"};
}  // namespace

void SetLevel(const std::string& level) {
    for (int i = 0; i < 4; ++i) {
        if (level == Names[i]) {
            Shown = Level(i);
        }
    }
}

void Write(Level level, std::string_view text) {
    if (level > Shown.load()) {
        return;
    }
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // One write per line, so that lines of several threads do not mix.
    std::string line = std::string(stamp) + " " + Names[int(level)] + " ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string Escaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            escaped += '\\';
            escaped += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x{%02x}", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace Log
