/*
 * Serves fleets, devices, accounts and last positions from memory, and queues reports for writer
 * threads to store in batches. Submit checks a submission, matches each report to a device by its
 * token and queues the whole; a writer takes the queue with TakeBatch, answers it through
 * Acknowledge or Refuse, then calls BatchDone. The derived store supplies the catalog and its
 * version. CatalogLock guards those two, QueueLock the queue and its counters, and callbacks to
 * submitters run with neither held.
 */
#include "store/QueuedStore.h"

#include <algorithm>
#include <tuple>

#include "store/ReportCheck.h"

namespace {
// A nautical mile is 1852 m, so 10 knots become about 5.14 m/s.
constexpr double MetresPerSecondPerKnot = 1852.0 / 3600.0;
}  // namespace

void QueuedStore::Catalog::Add(DeviceRow device) {
    DeviceIds.insert(device.Id);
    ByToken[device.Token] = device;
    // The move comes last because the lines above still need the whole device.
    ByNumber[device.Number] = std::move(device);
}

// ---- the catalog ----

void QueuedStore::ReloadCatalog() {
    // Read before the lock is taken, so lookups go on with the old catalog meanwhile, and a throw
    // leaves it in place.
    auto [catalog, version] = ReadCatalog();
    Last.KeepOnly(catalog->ByNumber);
    std::unique_lock lock(CatalogLock);
    Known = std::move(catalog);
    KnownVersion = version;
}

void QueuedStore::ReloadIfChanged() {
    const int64_t version = CatalogVersion();
    {
        // This lock must end before ReloadCatalog, which takes the same one exclusively and would
        // otherwise deadlock.
        std::shared_lock lock(CatalogLock);
        if (version == KnownVersion) {
            return;
        }
    }
    ReloadCatalog();
}

// Applies our own change in memory only if nothing else came between. With version 7 known, a
// change from 7 to 8 is applied in place; with 6 known, another change was missed, so everything
// is read again.
void QueuedStore::ChangedByUs(int64_t before, int64_t after,
                              const std::function<void(Catalog&)>& apply) {
    {
        std::unique_lock lock(CatalogLock);
        if (before == KnownVersion) {
            apply(*Known);
            KnownVersion = after;
            return;
        }
    }
    ReloadCatalog();
}

// Since f runs under the shared lock, it must not reload the catalog or keep references into it.
void QueuedStore::WithCatalog(const std::function<void(const Catalog&, int64_t version)>& f) const {
    std::shared_lock lock(CatalogLock);
    f(*Known, KnownVersion);
}

std::vector<FleetRow> QueuedStore::Fleets() {
    std::shared_lock lock(CatalogLock);
    return Known->FleetList;
}

std::vector<DeviceRow> QueuedStore::Devices(std::optional<int64_t> fleet) {
    std::vector<DeviceRow> devices;
    std::shared_lock lock(CatalogLock);
    for (const auto& [number, device] : Known->ByNumber) {
        if (!fleet || device.Fleet == *fleet) {
            devices.push_back(device);
        }
    }
    return devices;
}

std::optional<DeviceRow> QueuedStore::DeviceByNumber(const std::string& number) {
    std::shared_lock lock(CatalogLock);
    const auto found = Known->ByNumber.find(number);
    return found == Known->ByNumber.end() ? std::nullopt : std::optional(found->second);
}

std::vector<AccountRow> QueuedStore::Accounts() {
    std::vector<AccountRow> accounts;
    std::shared_lock lock(CatalogLock);
    for (const auto& [login, account] : Known->ByLogin) {
        accounts.push_back(account);
    }
    return accounts;
}

// A miss in memory triggers one version check and a second look, so an account just added
// elsewhere is found; a hit asks the database nothing.
std::optional<AccountRow> QueuedStore::AccountByLogin(const std::string& login) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            std::shared_lock lock(CatalogLock);
            const auto found = Known->ByLogin.find(login);
            if (found != Known->ByLogin.end()) {
                return found->second;
            }
        }
        if (attempt == 0) {
            try {
                ReloadIfChanged();
            } catch (const std::runtime_error&) {
                break;  // what is in memory is all there is for now
            }
        }
    }
    return std::nullopt;
}

// ---- what dispatchers read ----

std::vector<DirectoryEntry> QueuedStore::Directory(const std::vector<int64_t>& fleets) {
    std::shared_lock lock(CatalogLock);
    return Last.Directory(Known->ByNumber, fleets);
}

std::optional<Position> QueuedStore::LastPosition(int64_t device) { return Last.Of(device); }

// ---- reports ----

std::optional<ReportSink::Result> QueuedStore::Refuses(const Report&) const { return std::nullopt; }

// A submission is queued whole or not at all: the first report that fails decides the answer for
// all of them.
void QueuedStore::Submit(std::vector<Report> reports, std::function<void(Result)> done) {
    if (reports.empty()) {
        return done({});
    }
    for (const Report& report : reports) {
        if (Result checked = CheckReport(report); checked.What != Outcome::Stored) {
            return done(std::move(checked));
        }
        if (auto refused = Refuses(report)) {
            return done(std::move(*refused));
        }
    }
    if (!Reachable()) {
        return done({Outcome::Unavailable, "the database is not reachable", 1});
    }
    // The callback has moved into pending, so later refusals must go through pending.Done.
    Pending pending{{}, std::move(done)};
    pending.Rows.reserve(reports.size());
    for (Report& report : reports) {
        std::optional<DeviceRow> device;
        for (int attempt = 0; attempt < 2 && !device; ++attempt) {
            {
                std::shared_lock lock(CatalogLock);
                if (const auto found = Known->ByToken.find(report.Token);
                    found != Known->ByToken.end()) {
                    device = found->second;
                }
            }
            if (!device && attempt == 0) {
                try {
                    ReloadIfChanged();  // perhaps added a moment ago
                } catch (const std::runtime_error&) {
                    return pending.Done({Outcome::Unavailable, "the database is not reachable", 1});
                }
            }
        }
        if (!device) {
            return pending.Done({Outcome::UnknownDevice, "unknown device", 0});
        }
        std::optional<double> speed = report.Speed;
        // Converted only if report and device both say knots. The result goes into the row's own
        // speed, while the report keeps the value as sent.
        if (speed && report.SpeedAsSent == Report::SpeedUnit::Knots &&
            device->SpeedUnit == Report::SpeedUnit::Knots) {
            *speed *= MetresPerSecondPerKnot;
        }
        pending.Rows.push_back({device->Id, std::move(report), speed});
    }
    std::unique_lock lock(QueueLock);
    // The limit counts reports, not submissions: with a limit of 1000 and 990 queued, 10 more fit
    // but 11 are refused.
    if (Stopping || QueuedReports + pending.Rows.size() > Options.MaxQueuedReports) {
        // Unlocked first, so that a callback that submits again does not deadlock.
        lock.unlock();
        return pending.Done({Outcome::Busy, "the store is busy", 1});
    }
    QueuedReports += pending.Rows.size();
    Queue.push_back(std::move(pending));
    const bool wake = WaitingWriters > 0;  // a busy writer takes the queue when it is done
    lock.unlock();
    if (wake) {
        QueueChanged.notify_one();
    }
}

// Whatever is queued when a writer is free goes into one batch: under load the batches
// grow by themselves, and a lone report waits for nothing but its own commit.
bool QueuedStore::TakeBatch(Batch& batch, Clock::time_point due) {
    std::unique_lock lock(QueueLock);
    ++WaitingWriters;
    // On reaching due with nothing queued, the call still returns true with an empty batch, and
    // BatchDone is owed all the same.
    QueueChanged.wait_until(lock, due, [this] { return Stopping || !Queue.empty(); });
    --WaitingWriters;
    // Stopping alone does not end a writer; what is still queued is handed out first.
    if (Queue.empty() && Stopping) {
        return false;
    }
    // The batch must come in empty, as its old contents would land in the queue.
    batch.swap(Queue);
    QueuedReports = 0;
    // Counted under the same lock as the swap, or Flush could see an empty queue while this batch
    // is still unwritten.
    ++BusyWriters;
    return true;
}

void QueuedStore::BatchDone(Batch& batch) {
    // Cleared before the count drops, so the rows and callbacks are gone by the time Flush
    // returns.
    batch.clear();
    std::lock_guard lock(QueueLock);
    --BusyWriters;
    if (Queue.empty() && BusyWriters == 0) {
        Drained.notify_all();
    }
}

void QueuedStore::Flush() {
    std::unique_lock lock(QueueLock);
    Drained.wait(lock, [this] { return Queue.empty() && BusyWriters == 0; });
}

void QueuedStore::Acknowledge(Batch& batch) {
    // Positions of the whole batch go into Last before the first answer, so a submitter told of
    // success can already read them.
    for (const Pending& pending : batch) {
        for (const Row& row : pending.Rows) {
            const Report& r = row.From;
            Last.Keep(row.Device,
                      {r.FixTimeMs, r.Latitude, r.Longitude, row.Speed, r.Course, r.Valid});
        }
    }
    for (Pending& pending : batch) {
        pending.Done({});
    }
}

void QueuedStore::Refuse(Batch& batch, const Result& result) {
    for (Pending& pending : batch) {
        pending.Done(result);
    }
}

// The pointers lead into the batch and hold only until it is changed or cleared. Device and time
// pairs (2,100), (1,300), (1,200) come out as (1,200), (1,300), (2,100); equal pairs keep their
// order of arrival.
std::vector<const QueuedStore::Row*> QueuedStore::RowsInKeyOrder(const Batch& batch) {
    std::vector<const Row*> rows;
    for (const Pending& pending : batch) {
        for (const Row& row : pending.Rows) {
            rows.push_back(&row);
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row* a, const Row* b) {
        return std::tie(a->Device, a->From.FixTimeMs) < std::tie(b->Device, b->From.FixTimeMs);
    });
    return rows;
}

// ---- threads ----

void QueuedStore::Watch(std::chrono::milliseconds period, std::function<void()> f) {
    // The first call comes after one full period, and each later wait starts when f has returned.
    Watcher = std::thread([this, period, f = std::move(f)] {
        std::unique_lock lock(StopLock);
        while (!StopChanged.wait_for(lock, period, [this] { return StopWatching; })) {
            // Released while f runs, so StopThreads can set its flag without waiting for f.
            lock.unlock();
            f();
            lock.lock();
        }
    });
}

// Joins the watcher only; writers learn of the stop through TakeBatch. Each flag is set under its
// lock so that a thread about to wait cannot miss the wake-up.
void QueuedStore::StopThreads() {
    {
        std::lock_guard lock(QueueLock);
        Stopping = true;
    }
    QueueChanged.notify_all();
    {
        std::lock_guard lock(StopLock);
        StopWatching = true;
    }
    StopChanged.notify_all();
    // Not joinable if Watch was never called or the watcher has already been joined.
    if (Watcher.joinable()) {
        Watcher.join();
    }
}
