#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ingest/ReportSink.h"

// Texts in the store are UTF-8; the dispatcher port turns them into Windows-1251.
struct FleetRow {
    int64_t Id = 0;
    std::string Name;
};

struct DeviceRow {
    int64_t Id = 0;
    std::string Number;  // as dispatchers see it
    std::string Name;
    int64_t Fleet = 0;
    std::string Token;                                       // what the device sends to name itself
    Report::SpeedUnit SpeedUnit = Report::SpeedUnit::Knots;  // how its "knots" are meant
};

struct AccountRow {
    int64_t Id = 0;
    std::string Login;
    std::string PasswordHash;     // crypto_pwhash_str's text
    std::vector<int64_t> Fleets;  // that it may see
};

// A stored fix, in SI units.
struct Position {
    int64_t FixTimeMs = 0;  // UTC
    double Latitude = 0, Longitude = 0;
    std::optional<double> Speed;   // metres per second
    std::optional<double> Course;  // degrees clockwise from north
    bool Valid = true;
};

// A device of a directory with its last position, when it has one.
struct DirectoryEntry {
    DeviceRow Device;
    std::optional<Position> Last;
};

// An administrative change the store refuses (a name taken, an unknown fleet): the
// message is the one-line reason the admin command prints.
class StoreRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fleets, devices, accounts and positions. The ingest ports submit reports through
// ReportSink; dispatchers read directories and tracks. Every method may be called
// from any thread.
class Store : public ReportSink {
public:
    virtual void AddFleet(const std::string& name) = 0;
    virtual std::vector<FleetRow> Fleets() = 0;
    virtual void RemoveFleet(const std::string& name) = 0;

    // The device's fleet by name; its token must be unused.
    virtual void AddDevice(const DeviceRow& device, const std::string& fleet) = 0;
    virtual std::vector<DeviceRow> Devices(std::optional<int64_t> fleet = std::nullopt) = 0;
    virtual std::optional<DeviceRow> DeviceByNumber(const std::string& number) = 0;
    virtual void RemoveDevice(const std::string& number) = 0;

    virtual void AddAccount(const std::string& login, const std::string& passwordHash,
                            const std::vector<std::string>& fleets) = 0;
    virtual void SetPassword(const std::string& login, const std::string& passwordHash) = 0;
    virtual std::vector<AccountRow> Accounts() = 0;
    virtual void RemoveAccount(const std::string& login) = 0;

    // What a running server reads: kept in memory, changes by others seen within a
    // second.
    virtual std::optional<AccountRow> AccountByLogin(const std::string& login) = 0;
    // The devices of these fleets with their last positions, by number.
    virtual std::vector<DirectoryEntry> Directory(const std::vector<int64_t>& fleets) = 0;
    // Returns once every report submitted before has been committed or refused, and
    // its `done` has run.
    virtual void Flush() = 0;

    // Counts a logon attempt from an address where several servers share the count:
    // whether it is within `perMinute`. None where the store keeps no such count.
    virtual std::optional<bool> AllowLogon(const std::string& address, int perMinute) {
        (void)address;
        (void)perMinute;
        return std::nullopt;
    }

    // Copies the whole database, consistent as of the moment the copy begins, into a new
    // file while reports go on being stored. Only the embedded database can: a
    // PostgreSQL one is refused with the tool to use.
    virtual void Backup(const std::string& file) {
        (void)file;
        throw StoreRefusal(
            "a PostgreSQL database is backed up with pg_dump, not with this command");
    }

    virtual std::optional<Position> LastPosition(int64_t device) = 0;
    // A device's fixes from `fromMs` (inclusive) to `toMs` (exclusive), in time order.
    virtual std::vector<Position> Track(int64_t device, int64_t fromMs, int64_t toMs) = 0;
};

// "sqlite:PATH" (or a bare path) opens or creates an SQLite store, a connection URI
// "postgresql://..." (or "postgres://...") a PostgreSQL one. Throws
// std::runtime_error with a one-line reason when it cannot.
struct StoreOptions {
    int RetentionDays = 0;             // positions older than this are deleted; 0 keeps everything
    size_t MaxQueuedReports = 200000;  // beyond, reports are refused as Busy
    std::string ReadDatabase;          // PostgreSQL: a standby that serves the tracks
};
std::unique_ptr<Store> OpenStore(const std::string& url, const StoreOptions& options = {});
// The database's name as logs and messages show it: a password in a URI hidden.
std::string ShownDatabase(const std::string& url);
