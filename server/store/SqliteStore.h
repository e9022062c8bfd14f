#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "store/LastPositions.h"
#include "store/Sqlite.h"
#include "store/Store.h"

// The embedded store: one SQLite file in WAL mode with synchronous=FULL, so that a
// committed report survives a power loss. Reports go through one writer thread that
// drains everything queued into one transaction (group commit) and acknowledges each
// submission after its commit. Fleets, devices and accounts are kept in memory with the
// last position of every device; a change made by another process (the admin
// commands) is seen within a second.
class SqliteStore : public Store {
public:
    SqliteStore(const std::string& path, const StoreOptions& options);
    ~SqliteStore() override;

    void Submit(std::vector<Report> reports, std::function<void(Result)> done) override;

    void Flush() override;

    void AddFleet(const std::string& name) override;
    std::vector<FleetRow> Fleets() override;
    void RemoveFleet(const std::string& name) override;
    void AddDevice(const DeviceRow& device, const std::string& fleet) override;
    std::vector<DeviceRow> Devices(std::optional<int64_t> fleet) override;
    std::optional<DeviceRow> DeviceByNumber(const std::string& number) override;
    void RemoveDevice(const std::string& number) override;
    void AddAccount(const std::string& login, const std::string& passwordHash,
                    const std::vector<std::string>& fleets) override;
    void SetPassword(const std::string& login, const std::string& passwordHash) override;
    std::vector<AccountRow> Accounts() override;
    void RemoveAccount(const std::string& login) override;

    std::optional<AccountRow> AccountByLogin(const std::string& login) override;
    std::vector<DirectoryEntry> Directory(const std::vector<int64_t>& fleets) override;
    std::optional<Position> LastPosition(int64_t device) override;
    std::vector<Position> Track(int64_t device, int64_t fromMs, int64_t toMs) override;

private:
    struct Catalog;
    struct Row;
    struct Pending;

    void Configure(SqliteDb& db);
    void ReloadCatalog();
    std::optional<DeviceRow> DeviceByToken(const std::string& token) const;
    int64_t CatalogVersion();  // on the control connection, under ControlLock
    // After a change of our own: applied in memory when nobody else changed the
    // catalog since it was read, read again otherwise.
    void ChangedByUs(int64_t before, int64_t after, const std::function<void(Catalog&)>& apply);
    void ReloadIfChanged();
    void WatchCatalog();
    void WriteReports();
    void Acknowledge(std::deque<Pending>& batch);
    bool DeleteExpired(SqliteDb& db);
    int64_t FleetId(const std::string& name);

    const std::string Path;
    const StoreOptions Options;

    std::mutex ControlLock;  // the connection of admin changes and catalog reads
    std::unique_ptr<SqliteDb> Control;

    std::mutex ReadLock;  // track queries
    std::unique_ptr<SqliteDb> Reader;

    mutable std::shared_mutex CatalogLock;
    std::unique_ptr<Catalog> Known;
    int64_t KnownVersion = -1;

    LastPositions Last;

    std::mutex QueueLock;
    std::condition_variable QueueChanged;
    std::deque<Pending> Queue;
    size_t QueuedReports = 0;
    bool WriterBusy = false;
    bool WriterWaiting = false;  // a batch taken from the queue is not acknowledged yet
    std::condition_variable Drained;
    bool Stopping = false;

    std::mutex StopLock;
    std::condition_variable StopChanged;
    bool StopWatching = false;

    std::thread Writer;
    std::thread Watcher;
};
