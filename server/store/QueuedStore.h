#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "store/LastPositions.h"
#include "store/Store.h"

// What both stores share: fleets, devices and accounts kept in memory (the catalog),
// the last position of every device, and the queue of reports that writer threads
// drain in batches (group commit), each submission acknowledged after its commit.
// A store adds its SQL and its connections: reading the catalog, the administrative
// changes, the writers' loops and the tracks.
class QueuedStore : public Store {
public:
    void Submit(std::vector<Report> reports, std::function<void(Result)> done) override;
    void Flush() override;

    std::vector<FleetRow> Fleets() override;
    std::vector<DeviceRow> Devices(std::optional<int64_t> fleet) override;
    std::optional<DeviceRow> DeviceByNumber(const std::string& number) override;
    std::vector<AccountRow> Accounts() override;
    std::optional<AccountRow> AccountByLogin(const std::string& login) override;
    std::vector<DirectoryEntry> Directory(const std::vector<int64_t>& fleets) override;
    std::optional<Position> LastPosition(int64_t device) override;

protected:
    using Clock = std::chrono::steady_clock;

    struct Catalog {
        std::map<std::string, DeviceRow> ByNumber;
        std::unordered_map<std::string, DeviceRow> ByToken;
        std::unordered_set<int64_t> DeviceIds;
        std::map<std::string, AccountRow> ByLogin;
        std::vector<FleetRow> FleetList;

        void Add(DeviceRow device);
    };

    // A report as it is written: its device known and its speed in metres per second.
    struct Row {
        int64_t Device;
        Report From;
        std::optional<double> Speed;
    };
    struct Pending {
        std::vector<Row> Rows;
        std::function<void(Result)> Done;
    };
    using Batch = std::deque<Pending>;

    explicit QueuedStore(const StoreOptions& options) : Options(options) {}

    // The store's own reading of the catalog, one snapshot with its counter.
    virtual std::pair<std::unique_ptr<Catalog>, int64_t> ReadCatalog() = 0;
    virtual int64_t CatalogVersion() = 0;  // the database's counter now
    // Refused before a report is queued, beyond the common checks (none by default).
    virtual std::optional<Result> Refuses(const Report& report) const;
    virtual bool Reachable() const { return true; }

    void ReloadCatalog();
    // A look-up that misses asks whether the catalog changed since it was read (one
    // small query), and reads it again when it did: a device added a moment ago
    // reports at once.
    void ReloadIfChanged();
    // After a change of our own between the counter values `before` and `after`:
    // applied in memory when nobody else changed the catalog meanwhile, read again
    // otherwise, so that thousands of devices are added without reading them all.
    void ChangedByUs(int64_t before, int64_t after, const std::function<void(Catalog&)>& apply);
    // Runs f with the catalog as it is and the counter it was read at, under the lock.
    void WithCatalog(const std::function<void(const Catalog&, int64_t version)>& f) const;

    // For a writer: waits until something is queued, the store stops or `due` passes,
    // and takes the whole queue. False once the store stops with nothing queued.
    bool TakeBatch(Batch& batch, Clock::time_point due);
    // After the batch taken is answered (acknowledged or refused): lets its callbacks go,
    // then counts the writer free. The callbacks may own connections whose io_context
    // ends once Flush returns, so they are gone before Flush can return.
    void BatchDone(Batch& batch);
    // After the commit: the last positions first, so that a directory asked for after
    // the acknowledgement shows the report.
    void Acknowledge(Batch& batch);
    static void Refuse(Batch& batch, const Result& result);
    // Every row of a batch in the order of the positions' key (device, fix time), the
    // rows of one key in the order they came: neighbouring rows share their pages, and
    // servers writing the same devices take their locks in one order.
    static std::vector<const Row*> RowsInKeyOrder(const Batch& batch);

    // Calls f every `period` on a thread of its own, until StopThreads.
    void Watch(std::chrono::milliseconds period, std::function<void()> f);
    // Lets the writers end once the queue is drained and ends the watcher; the store's
    // destructor calls it, then joins its writers.
    void StopThreads();

    const StoreOptions Options;
    LastPositions Last;

private:
    mutable std::shared_mutex CatalogLock;
    std::unique_ptr<Catalog> Known = std::make_unique<Catalog>();
    int64_t KnownVersion = -1;

    std::mutex QueueLock;
    std::condition_variable QueueChanged;
    Batch Queue;
    size_t QueuedReports = 0;
    int BusyWriters = 0;  // with a batch taken from the queue and not answered yet
    int WaitingWriters = 0;
    std::condition_variable Drained;
    bool Stopping = false;

    std::mutex StopLock;
    std::condition_variable StopChanged;
    bool StopWatching = false;
    std::thread Watcher;
};
