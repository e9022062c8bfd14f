/*
 * Turns command-line words and INI lines into one settings object. Both sources end in the same
 * chain of name comparisons, so a key in the file and a long option share their spelling, their
 * ranges and their errors. Values arrive as text, and one that cannot be converted throws
 * ConfigError naming the setting, to which the file reader adds the file and line number. Options
 * are only collected while the words are scanned and are applied after the file is loaded, since a
 * later assignment replaces an earlier one.
 */
#include "app/ServerConfig.h"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "Deployment.h"

namespace {

// Both limits are inclusive. from_chars skips no blanks and takes no plus sign, and it reports an
// empty or overflowing text through its error code instead of throwing.
int ParseInt(const std::string& value, const std::string& what, int low, int high) {
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The end check catches trailing text: "80x" parses as 80 but stops at the x, so it is
    // refused.
    if (error != std::errc() || end != value.data() + value.size() || number < low ||
        number > high) {
        throw ConfigError(what + " takes a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not \"" + value + "\"");
    }
    return number;
}

// The match is exact and case-sensitive, so "True" throws and is not taken as false.
bool ParseFlag(const std::string& value, const std::string& what) {
    if (value == "true" || value == "yes" || value == "on" || value == "1") {
        return true;
    }
    if (value == "false" || value == "no" || value == "off" || value == "0") {
        return false;
    }
    throw ConfigError(what + " takes true or false, not \"" + value + "\"");
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    // A blank text has to leave here, because substr throws when its start is npos.
    if (first == std::string::npos) {
        return {};
    }
    // For " a b " the first kept index is 1 and the last is 3, giving length 3. The carriage
    // return in the set lets files with CRLF line ends work.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

// Puts back the brackets that ParseEndpoint strips, so the text can be parsed again: host "::1"
// with port 80 gives "[::1]:80".
std::string Endpoint::Text() const {
    return (Host.find(':') != std::string::npos ? "[" + Host + "]" : Host) + ":" +
           std::to_string(Port);
}

Endpoint ParseEndpoint(const std::string& text, const std::string& what) {
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:5055"
    // splits into "[::1]" and "5055".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw ConfigError(what + " takes HOST:PORT, not \"" + text + "\"");
    }
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // The range check comes before the cast, so no port is cut to 16 bits. An empty port, as in
    // "host:", fails in ParseInt.
    return {host, uint16_t(ParseInt(text.substr(colon + 1), what + "'s port", 0, 65535))};
}

ServerConfig::ServerConfig() : TickDifference(Deployment::TickDifference) {}

// Conversion finishes before the assignment, so a field keeps its previous value when its text is
// refused. Database and TLS file values are stored as given, with no check here.
void ServerConfig::Set(const std::string& name, const std::string& value) {
    if (name == "database") {
        Database = value;
    } else if (name == "http") {
        Http = ParseEndpoint(value, "http");
    } else if (name == "nmea") {
        Nmea = ParseEndpoint(value, "nmea");
    } else if (name == "dispatch") {
        Dispatch = ParseEndpoint(value, "dispatch");
    } else if (name == "retention-days") {
        RetentionDays = ParseInt(value, name, 0, 1'000'000);
    } else if (name == "max-connections") {
        MaxConnections = ParseInt(value, name, 1, 1'000'000);
    } else if (name == "reply-window") {
        ReplyWindow = ParseInt(value, name, 1, 1024);
    } else if (name == "client-timeout") {
        ClientTimeoutSeconds = ParseInt(value, name + " (seconds)", 1, 3600);
    } else if (name == "tick-difference") {
        TickDifference = uint16_t(ParseInt(value, name, 0, 65535));
    } else if (name == "log-level") {
        const char* levels[] = {"error", "warning", "info", "debug"};
        // The comparison is between a C string and a std::string, so it compares the characters
        // and not the pointers.
        if (std::find(std::begin(levels), std::end(levels), value) == std::end(levels)) {
            throw ConfigError("log-level is error, warning, info or debug, not \"" + value + "\"");
        }
        LogLevel = value;
    } else if (name == "read-database") {
        ReadDatabase = value;
    } else if (name == "reuse-port") {
        ReusePort = ParseFlag(value, name);
    } else if (name == "tls-certificate") {
        Tls.Certificate = value;
    } else if (name == "tls-key") {
        Tls.Key = value;
    } else if (name == "http-tls-certificate") {
        HttpTls.Certificate = value;
    } else if (name == "http-tls-key") {
        HttpTls.Key = value;
    } else if (name == "nmea-tls-certificate") {
        NmeaTls.Certificate = value;
    } else if (name == "nmea-tls-key") {
        NmeaTls.Key = value;
    } else if (name == "dispatch-tls-certificate") {
        DispatchTls.Certificate = value;
    } else if (name == "dispatch-tls-key") {
        DispatchTls.Key = value;
    } else {
        throw ConfigError("unknown setting " + name);
    }
}

void ServerConfig::Load(const std::string& file) {
    std::ifstream in(file);
    if (!in) {
        throw ConfigError("cannot read the config file " + file);
    }
    std::string line, section;
    // Skipped lines are counted too, so the number in an error matches the one an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            section = Trimmed(line.substr(1, line.size() - 2));
            continue;
        }
        const auto equals = line.find('=');
        // This applies in every section, so a line without an equals sign stops the load even
        // outside [server].
        if (equals == std::string::npos) {
            throw ConfigError(file + ":" + std::to_string(number) + ": no \"key = value\"");
        }
        // Keys of other sections, and keys above the first header, are passed over without
        // checking their names.
        if (section == "server") {
            try {
                // Only the first equals sign splits, so a value may contain more of them. A # or ;
                // after the value is not a comment but part of it.
                Set(Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)));
            } catch (const ConfigError& error) {
                throw ConfigError(file + ":" + std::to_string(number) + ": " + error.what());
            }
        }
    }
}

ServerConfig ParseOptions(const std::vector<std::string>& args, bool admin,
                          std::vector<std::string>& rest) {
    // name, value pairs in order, the config file's first
    std::vector<std::pair<std::string, std::string>> options;
    std::optional<std::string> configFile;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // For admin, the first plain word ends option parsing, so the command's own "--" words
        // reach it untouched. Without admin, options may follow plain words.
        if (arg.rfind("--", 0) != 0 || (admin && !rest.empty())) {
            rest.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2), value;
        if (const auto equals = name.find('='); equals != std::string::npos) {
            // The value is copied out before the name is shortened, because both come from the
            // same string.
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            throw ConfigError("--" + name + " needs a value");
        }
        if (admin && name != "config" && name != "database") {
            throw ConfigError("admin takes --config FILE or --database URL before its command");
        }
        if (name == "config") {
            configFile = value;
        } else {
            options.emplace_back(name, value);
        }
    }
    ServerConfig config;
    if (configFile) {
        config.Load(*configFile);
    }
    for (const auto& [name, value] : options) {
        config.Set(name, value);
    }
    return config;
}
