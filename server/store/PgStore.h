#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "store/LastPositions.h"
#include "store/Pg.h"
#include "store/Store.h"

// The store on a PostgreSQL server, which several korvenetd processes may share.
// Reports go through a few writer threads, each with a connection of its own, that
// drain everything queued into one statement (group commit: a lone report waits for
// nothing but its own commit; while one batch commits the next is sent) and
// acknowledge each submission after the commit. Positions live in one partition a
// month, made ahead and on demand; retention drops whole months. Fleets, devices,
// accounts and the last position of every device are kept in memory; what other
// processes change is read within a second. A lost connection is opened again with
// backoff; until then reports are answered Unavailable.
class PgStore : public Store {
public:
    PgStore(const std::string& url, const StoreOptions& options);
    ~PgStore() override;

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
    std::optional<bool> AllowLogon(const std::string& address, int perMinute) override;
    std::optional<Position> LastPosition(int64_t device) override;
    std::vector<Position> Track(int64_t device, int64_t fromMs, int64_t toMs) override;

private:
    struct Catalog;
    struct Row;
    struct Pending;
    class Link;

    std::shared_ptr<const Catalog> CurrentCatalog() const;
    void ReloadCatalog();
    void ReloadIfChanged();
    void ReadOthersPositions(PgConnection& db);
    void MergeLast(const PgResult& rows);
    void Watch();
    std::unique_ptr<PgConnection> Connect();
    void WriteReports(bool maintains);
    void WriteBatch(PgConnection& db, const std::deque<Pending>& batch);
    void EnsurePartitions(PgConnection& db, const std::deque<Pending>& batch);
    void Maintain(PgConnection& db);
    void Acknowledge(std::deque<Pending>& batch);
    int64_t RetentionCutoff() const;

    const StoreOptions Options;
    std::unique_ptr<Link> Control;  // admin changes, the catalog and others' positions
    std::unique_ptr<Link> Reader;   // tracks, on the read database where there is one
    const std::string Url;

    mutable std::mutex CatalogLock;
    std::shared_ptr<const Catalog> Known;
    int64_t KnownVersion = -1;

    LastPositions Last;
    std::mutex SnapshotLock;
    std::string SeenSnapshot;  // what the last read of others' fixes saw

    std::mutex PartitionsLock;
    std::set<int> Partitions;  // YYYYMM of those that exist

    std::atomic<bool> Available = true;  // the writer holds a connection
    std::mutex QueueLock;
    std::condition_variable QueueChanged;
    std::deque<Pending> Queue;
    size_t QueuedReports = 0;
    int BusyWriters = 0;  // with a batch taken from the queue and not acknowledged yet
    std::condition_variable Drained;
    bool Stopping = false;

    std::mutex StopLock;
    std::condition_variable StopChanged;
    bool StopWatching = false;

    std::vector<std::thread> Writers;
    std::thread Watcher;
};
