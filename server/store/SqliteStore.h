#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "store/QueuedStore.h"
#include "store/Sqlite.h"

// The embedded store: one SQLite file in WAL mode with synchronous=FULL, so that a
// committed report survives a power loss. Reports go through one writer thread that
// drains everything queued into one transaction (group commit) and acknowledges each
// submission after its commit. A change made by another process (the admin commands)
// is seen within a second. Between batches the writer packs every device's closed
// hours (TrackHours), from which tracks are read.
class SqliteStore : public QueuedStore {
public:
    SqliteStore(const std::string& path, const StoreOptions& options);
    ~SqliteStore() override;

    void AddFleet(const std::string& name) override;
    void RemoveFleet(const std::string& name) override;
    void AddDevice(const DeviceRow& device, const std::string& fleet) override;
    void RemoveDevice(const std::string& number) override;
    void AddAccount(const std::string& login, const std::string& passwordHash,
                    const std::vector<std::string>& fleets) override;
    void SetPassword(const std::string& login, const std::string& passwordHash) override;
    void RemoveAccount(const std::string& login) override;

    std::vector<Position> Track(int64_t device, int64_t fromMs, int64_t toMs) override;
    void Backup(const std::string& file) override;

private:
    std::pair<std::unique_ptr<Catalog>, int64_t> ReadCatalog() override;
    int64_t CatalogVersion() override;
    int64_t ControlVersion();  // on the control connection, under ControlLock
    void Configure(SqliteDb& db);
    void Checkpoint();
    struct Writing;
    std::unique_ptr<Writing> OpenWriting();
    void WriteReports();
    void WriteBatch(Writing& writing, const Batch& batch);
    void ReadPacking(Writing& writing);
    bool PackStep(Writing& writing);
    size_t PackHour(Writing& writing, int64_t device, int64_t hour);
    bool DeleteExpired(SqliteDb& db);
    int64_t FleetId(const std::string& name);

    const std::string Path;

    std::mutex ControlLock;  // the connection of admin changes and catalog reads
    std::unique_ptr<SqliteDb> Control;

    std::mutex ReadLock;  // track queries
    std::unique_ptr<SqliteDb> Reader;

    std::unique_ptr<SqliteDb> Checkpointer;  // the watcher's

    std::thread Writer;

    // The committed batches, answered on a thread of their own, so that the writer
    // goes on with the next batch meanwhile.
    void AnswerBatches();
    std::mutex AnswerLock;
    std::condition_variable AnswerReady;
    std::deque<Batch> ToAnswer;
    bool WriterEnded = false;
    std::thread Answerer;
};
