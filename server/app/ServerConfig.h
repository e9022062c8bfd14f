#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/Tls.h"

// A listening address, HOST:PORT (an IPv6 host in brackets).
struct Endpoint {
    std::string Host;
    uint16_t Port = 0;
    std::string Text() const;
};
// Throws ConfigError for a text that is no HOST:PORT.
Endpoint ParseEndpoint(const std::string& text, const std::string& what);

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server's settings: the defaults, then the [server] section of the config file,
// whose keys are the long option names, then the options given.
struct ServerConfig {
    std::string Database = "sqlite:korvenet.db";
    Endpoint Http{"127.0.0.1", 5055};
    Endpoint Nmea{"127.0.0.1", 5005};
    Endpoint Dispatch{"127.0.0.1", 47001};
    int RetentionDays = 0;          // 0 keeps everything
    int MaxConnections = 1000;      // on each port
    int ReplyWindow = 32;           // reply parts before an acknowledgement; 1 offers none
    int ClientTimeoutSeconds = 30;  // a slower client is cut, on every port
    std::string LogLevel = "info";  // error, warning, info or debug
    uint16_t TickDifference;
    std::string ReadDatabase;  // a PostgreSQL standby for the dispatchers' tracks
    // TLS: the files every port takes, and each port's own, which come first.
    TlsFiles Tls, HttpTls, NmeaTls, DispatchTls;
    bool ReusePort = false;  // several servers listen on the same addresses

    TlsFiles PhonePortTls() const { return HttpTls.Enabled() ? HttpTls : Tls; }
    // Only its own files: the shared ones have always meant the phones' and dispatchers'
    // ports, and feeds piped through plain nc must keep working after an upgrade.
    TlsFiles NmeaPortTls() const { return NmeaTls; }
    TlsFiles DispatchPortTls() const { return DispatchTls.Enabled() ? DispatchTls : Tls; }

    ServerConfig();
    // One setting by its long option name; throws ConfigError for an unknown name or
    // a value it cannot take.
    void Set(const std::string& name, const std::string& value);
    // The [server] section of an INI file; a missing file is an error.
    void Load(const std::string& file);
};

// The options of `korvenetd` (or of `korvenetd admin` before its command): --config
// FILE is read first wherever it stands, the others then override it. What is not an
// option is left in `rest`. `admin` allows only --config and --database.
ServerConfig ParseOptions(const std::vector<std::string>& args, bool admin,
                          std::vector<std::string>& rest);
