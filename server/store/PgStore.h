#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "store/Pg.h"
#include "store/QueuedStore.h"

// The store on a PostgreSQL server, which several korvenetd processes may share.
// Reports go through a few writer threads, each with a connection of its own, that
// drain everything queued into one statement (group commit: a lone report waits for
// nothing but its own commit; while one batch commits the next is sent) and
// acknowledge each submission after the commit. Positions live in one partition a
// month, made ahead and on demand; retention drops whole months. What other processes
// change is read within a second. A lost connection is opened again with backoff;
// until then reports are answered Unavailable.
class PgStore : public QueuedStore {
public:
    PgStore(const std::string& url, const StoreOptions& options);
    ~PgStore() override;

    void AddFleet(const std::string& name) override;
    void RemoveFleet(const std::string& name) override;
    void AddDevice(const DeviceRow& device, const std::string& fleet) override;
    void RemoveDevice(const std::string& number) override;
    void AddAccount(const std::string& login, const std::string& passwordHash,
                    const std::vector<std::string>& fleets) override;
    void SetPassword(const std::string& login, const std::string& passwordHash) override;
    void RemoveAccount(const std::string& login) override;

    std::optional<bool> AllowLogon(const std::string& address, int perMinute) override;
    std::vector<Position> Track(int64_t device, int64_t fromMs, int64_t toMs) override;

private:
    class Link;

    std::pair<std::unique_ptr<Catalog>, int64_t> ReadCatalog() override;
    int64_t CatalogVersion() override;
    std::optional<Result> Refuses(const Report& report) const override;
    bool Reachable() const override { return Available; }
    static std::vector<Position> TrackPart(Link& reader, int64_t device, int64_t fromMs,
                                           int64_t toMs);
    void ReadOthersPositions(PgConnection& db);
    void MergeLast(const PgResult& rows);
    std::unique_ptr<PgConnection> Connect();
    void WriteReports(bool maintains);
    void WriteBatch(PgConnection& db, const Batch& batch);
    void EnsurePartitions(PgConnection& db, const Batch& batch);
    void Maintain(PgConnection& db);
    int64_t RetentionCutoff() const;

    std::unique_ptr<Link> Control;  // admin changes, the catalog and others' positions
    // Tracks, on the read database where there is one: a connection a part.
    std::vector<std::unique_ptr<Link>> Readers;
    const std::string Url;

    std::mutex SnapshotLock;
    std::string SeenSnapshot;  // what the last read of others' fixes saw

    std::mutex PartitionsLock;
    std::set<int> Partitions;  // YYYYMM of those that exist

    std::atomic<bool> Available = true;  // the writer holds a connection

    std::vector<std::thread> Writers;
};
