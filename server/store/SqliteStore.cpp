#include "store/SqliteStore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <unordered_set>

#include "store/AttributesText.h"
#include "store/ReportCheck.h"
#include "store/SqliteSchema.h"

using namespace std::chrono_literals;

namespace {

constexpr double MetresPerSecondPerKnot = 1852.0 / 3600.0;
constexpr int64_t Day = 86'400'000;
constexpr auto CatalogPoll = 200ms;
constexpr int RetentionBatch = 1000;  // rows a delete takes, so that reports wait little

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const char* UnitName(Report::SpeedUnit unit) {
    return unit == Report::SpeedUnit::MetresPerSecond ? "mps" : "knots";
}

}  // namespace

struct SqliteStore::Catalog {
    std::map<std::string, DeviceRow> ByNumber;
    std::unordered_map<std::string, DeviceRow> ByToken;
    std::map<std::string, AccountRow> ByLogin;
    std::vector<FleetRow> FleetList;
};

// A report as it is written: its device known and its speed in metres per second.
struct SqliteStore::Row {
    int64_t Device;
    Report From;
    std::optional<double> Speed;
};

struct SqliteStore::Pending {
    std::vector<Row> Rows;
    std::function<void(Result)> Done;
};

SqliteStore::SqliteStore(const std::string& path, const StoreOptions& options)
    : Path(path), Options(options) {
    Control = std::make_unique<SqliteDb>(Path);
    Configure(*Control);
    MigrateSchema(*Control);
    Reader = std::make_unique<SqliteDb>(Path);
    Configure(*Reader);
    Reader->Exec("PRAGMA query_only = ON");
    ReloadCatalog();
    {
        std::lock_guard lock(ControlLock);
        SqliteStatement last(*Control,
                             "SELECT fix_time, latitude, longitude, speed, course, valid"
                             " FROM positions WHERE device = ? ORDER BY fix_time DESC LIMIT 1");
        for (const auto& [number, device] : Known->ByNumber) {
            if (last.Bind(device.Id).Step()) {
                Last.Keep(device.Id, {last.Int(0), last.Real(1), last.Real(2), last.OptionalReal(3),
                                      last.OptionalReal(4), last.Int(5) != 0});
            }
        }
    }
    Writer = std::thread([this] { WriteReports(); });
    Watcher = std::thread([this] { WatchCatalog(); });
}

SqliteStore::~SqliteStore() {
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
    Writer.join();
    Watcher.join();
}

void SqliteStore::Configure(SqliteDb& db) {
    db.Exec("PRAGMA journal_mode = WAL");
    db.Exec("PRAGMA synchronous = FULL");
    db.Exec("PRAGMA foreign_keys = ON");
}

// ---- the catalog: fleets, devices, accounts ----

int64_t SqliteStore::CatalogVersion() {
    SqliteStatement counter(*Control, "SELECT value FROM meta WHERE key = 'catalog'");
    return counter.Step() ? counter.Int(0) : -1;
}

void SqliteStore::ChangedByUs(int64_t before, int64_t after,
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

void SqliteStore::ReloadCatalog() {
    auto catalog = std::make_unique<Catalog>();
    int64_t version;
    {
        std::lock_guard lock(ControlLock);
        SqliteDb& db = *Control;
        db.Exec("BEGIN");  // one snapshot of everything
        try {
            version = CatalogVersion();
            SqliteStatement fleets(db, "SELECT id, name FROM fleets ORDER BY name");
            while (fleets.Step()) {
                catalog->FleetList.push_back({fleets.Int(0), fleets.Text(1)});
            }
            SqliteStatement devices(
                db, "SELECT id, number, name, fleet, token, speed_unit FROM devices");
            while (devices.Step()) {
                DeviceRow device{devices.Int(0),
                                 devices.Text(1),
                                 devices.Text(2),
                                 devices.Int(3),
                                 devices.Text(4),
                                 devices.Text(5) == "mps" ? Report::SpeedUnit::MetresPerSecond
                                                          : Report::SpeedUnit::Knots};
                catalog->ByToken[device.Token] = device;
                catalog->ByNumber[device.Number] = std::move(device);
            }
            SqliteStatement accounts(db, "SELECT id, login, password FROM accounts");
            SqliteStatement fleetsOf(db, "SELECT fleet FROM account_fleets WHERE account = ?");
            while (accounts.Step()) {
                AccountRow account{accounts.Int(0), accounts.Text(1), accounts.Text(2), {}};
                fleetsOf.Bind(account.Id);
                while (fleetsOf.Step()) {
                    account.Fleets.push_back(fleetsOf.Int(0));
                }
                catalog->ByLogin[account.Login] = std::move(account);
            }
        } catch (...) {
            db.Exec("ROLLBACK");
            throw;
        }
        db.Exec("COMMIT");
    }
    Last.KeepOnly(catalog->ByNumber);
    std::unique_lock lock(CatalogLock);
    Known = std::move(catalog);
    KnownVersion = version;
}

// A look-up that misses asks whether the catalog changed since it was read (one small
// query), and reads it again when it did: a device added a moment ago reports at once.
void SqliteStore::ReloadIfChanged() {
    int64_t version;
    {
        std::lock_guard lock(ControlLock);
        version = CatalogVersion();
    }
    {
        std::shared_lock lock(CatalogLock);
        if (version == KnownVersion) {
            return;
        }
    }
    ReloadCatalog();
}

void SqliteStore::WatchCatalog() {
    std::unique_lock lock(StopLock);
    while (!StopChanged.wait_for(lock, CatalogPoll, [this] { return StopWatching; })) {
        lock.unlock();
        try {
            ReloadIfChanged();
        } catch (const SqliteError&) {
            // busy or gone for a moment: the next poll tries again
        }
        lock.lock();
    }
}

int64_t SqliteStore::FleetId(const std::string& name) {
    SqliteStatement find(*Control, "SELECT id FROM fleets WHERE name = ?");
    if (!find.Bind(name).Step()) {
        throw StoreRefusal("no fleet " + name);
    }
    return find.Int(0);
}

void SqliteStore::AddFleet(const std::string& name) {
    {
        std::lock_guard lock(ControlLock);
        SqliteStatement insert(*Control, "INSERT OR IGNORE INTO fleets (name) VALUES (?)");
        insert.Bind(name).Run();
        if (Control->Changes() == 0) {
            throw StoreRefusal("a fleet " + name + " exists already");
        }
    }
    ReloadCatalog();
}

std::vector<FleetRow> SqliteStore::Fleets() {
    std::shared_lock lock(CatalogLock);
    return Known->FleetList;
}

void SqliteStore::RemoveFleet(const std::string& name) {
    {
        std::lock_guard lock(ControlLock);
        SqliteTransaction transaction(*Control);
        const int64_t id = FleetId(name);
        SqliteStatement used(*Control, "SELECT count(*) FROM devices WHERE fleet = ?");
        used.Bind(id).Step();
        if (used.Int(0) > 0) {
            throw StoreRefusal("the fleet " + name + " still has " + std::to_string(used.Int(0)) +
                               " devices");
        }
        SqliteStatement(*Control, "DELETE FROM account_fleets WHERE fleet = ?").Bind(id).Run();
        SqliteStatement(*Control, "DELETE FROM fleets WHERE id = ?").Bind(id).Run();
        transaction.Commit();
    }
    ReloadCatalog();
}

// Devices come in thousands: one is added to the catalog in memory, not read again.
void SqliteStore::AddDevice(const DeviceRow& device, const std::string& fleet) {
    DeviceRow added = device;
    int64_t before, after;
    {
        std::lock_guard lock(ControlLock);
        SqliteTransaction transaction(*Control);
        added.Fleet = FleetId(fleet);
        SqliteStatement taken(*Control,
                              "SELECT number = ?, token = ? FROM devices WHERE number = ? OR "
                              "token = ?");
        if (taken.Bind(device.Number, device.Token, device.Number, device.Token).Step()) {
            throw StoreRefusal(taken.Int(0) ? "a device " + device.Number + " exists already"
                                            : std::string("that token is taken"));
        }
        before = CatalogVersion();
        SqliteStatement(*Control,
                        "INSERT INTO devices (number, name, fleet, token, speed_unit)"
                        " VALUES (?, ?, ?, ?, ?)")
            .Bind(device.Number, device.Name, added.Fleet, device.Token, UnitName(device.SpeedUnit))
            .Run();
        added.Id = sqlite3_last_insert_rowid(Control->Handle());
        after = CatalogVersion();
        transaction.Commit();
    }
    ChangedByUs(before, after, [&](Catalog& catalog) {
        catalog.ByToken[added.Token] = added;
        catalog.ByNumber[added.Number] = added;
    });
}

std::vector<DeviceRow> SqliteStore::Devices(std::optional<int64_t> fleet) {
    std::vector<DeviceRow> devices;
    std::shared_lock lock(CatalogLock);
    for (const auto& [number, device] : Known->ByNumber) {
        if (!fleet || device.Fleet == *fleet) {
            devices.push_back(device);
        }
    }
    return devices;
}

std::optional<DeviceRow> SqliteStore::DeviceByToken(const std::string& token) const {
    std::shared_lock lock(CatalogLock);
    const auto found = Known->ByToken.find(token);
    if (found == Known->ByToken.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<DeviceRow> SqliteStore::DeviceByNumber(const std::string& number) {
    std::shared_lock lock(CatalogLock);
    const auto found = Known->ByNumber.find(number);
    if (found == Known->ByNumber.end()) {
        return std::nullopt;
    }
    return found->second;
}

void SqliteStore::RemoveDevice(const std::string& number) {
    {
        std::lock_guard lock(ControlLock);
        SqliteTransaction transaction(*Control);
        SqliteStatement find(*Control, "SELECT id FROM devices WHERE number = ?");
        if (!find.Bind(number).Step()) {
            throw StoreRefusal("no device " + number);
        }
        const int64_t id = find.Int(0);
        find.Reset();
        SqliteStatement(*Control, "DELETE FROM positions WHERE device = ?").Bind(id).Run();
        SqliteStatement(*Control, "DELETE FROM devices WHERE id = ?").Bind(id).Run();
        transaction.Commit();
    }
    ReloadCatalog();
}

void SqliteStore::AddAccount(const std::string& login, const std::string& passwordHash,
                             const std::vector<std::string>& fleets) {
    {
        std::lock_guard lock(ControlLock);
        SqliteTransaction transaction(*Control);
        SqliteStatement insert(*Control,
                               "INSERT OR IGNORE INTO accounts (login, password) VALUES (?, ?)");
        insert.Bind(login, passwordHash).Run();
        if (Control->Changes() == 0) {
            throw StoreRefusal("an account " + login + " exists already");
        }
        const int64_t account = sqlite3_last_insert_rowid(Control->Handle());
        SqliteStatement grant(
            *Control, "INSERT OR IGNORE INTO account_fleets (account, fleet) VALUES (?, ?)");
        for (const std::string& fleet : fleets) {
            grant.Bind(account, FleetId(fleet)).Run();
        }
        transaction.Commit();
    }
    ReloadCatalog();
}

void SqliteStore::SetPassword(const std::string& login, const std::string& passwordHash) {
    {
        std::lock_guard lock(ControlLock);
        SqliteStatement(*Control, "UPDATE accounts SET password = ? WHERE login = ?")
            .Bind(passwordHash, login)
            .Run();
        if (Control->Changes() == 0) {
            throw StoreRefusal("no account " + login);
        }
    }
    ReloadCatalog();
}

std::vector<AccountRow> SqliteStore::Accounts() {
    std::vector<AccountRow> accounts;
    std::shared_lock lock(CatalogLock);
    for (const auto& [login, account] : Known->ByLogin) {
        accounts.push_back(account);
    }
    return accounts;
}

void SqliteStore::RemoveAccount(const std::string& login) {
    {
        std::lock_guard lock(ControlLock);
        SqliteStatement(*Control, "DELETE FROM accounts WHERE login = ?").Bind(login).Run();
        if (Control->Changes() == 0) {
            throw StoreRefusal("no account " + login);
        }
    }
    ReloadCatalog();
}

std::optional<AccountRow> SqliteStore::AccountByLogin(const std::string& login) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            std::shared_lock lock(CatalogLock);
            const auto found = Known->ByLogin.find(login);
            if (found != Known->ByLogin.end()) {
                return found->second;
            }
        }
        if (attempt == 0) {
            ReloadIfChanged();
        }
    }
    return std::nullopt;
}

// ---- what dispatchers read ----

std::vector<DirectoryEntry> SqliteStore::Directory(const std::vector<int64_t>& fleets) {
    std::shared_lock catalogLock(CatalogLock);
    return Last.Directory(Known->ByNumber, fleets);
}

std::optional<Position> SqliteStore::LastPosition(int64_t device) { return Last.Of(device); }

std::vector<Position> SqliteStore::Track(int64_t device, int64_t fromMs, int64_t toMs) {
    std::lock_guard lock(ReadLock);
    SqliteStatement track(
        *Reader,
        "SELECT fix_time, latitude, longitude, speed, course, valid FROM positions"
        " WHERE device = ? AND fix_time >= ? AND fix_time < ? ORDER BY fix_time");
    track.Bind(device, fromMs, toMs);
    std::vector<Position> positions;
    while (track.Step()) {
        positions.push_back({track.Int(0), track.Real(1), track.Real(2), track.OptionalReal(3),
                             track.OptionalReal(4), track.Int(5) != 0});
    }
    return positions;
}

// ---- reports ----

void SqliteStore::Submit(std::vector<Report> reports, std::function<void(Result)> done) {
    if (reports.empty()) {
        return done({});
    }
    for (const Report& report : reports) {
        if (Result checked = CheckReport(report); checked.What != Outcome::Stored) {
            return done(std::move(checked));
        }
    }
    Pending pending{{}, std::move(done)};
    pending.Rows.reserve(reports.size());
    for (Report& report : reports) {
        std::optional<DeviceRow> device = DeviceByToken(report.Token);
        if (!device) {
            ReloadIfChanged();  // perhaps added a moment ago
            device = DeviceByToken(report.Token);
            if (!device) {
                return pending.Done({Outcome::UnknownDevice, "unknown device", 0});
            }
        }
        std::optional<double> speed = report.Speed;
        if (speed && report.SpeedAsSent == Report::SpeedUnit::Knots &&
            device->SpeedUnit == Report::SpeedUnit::Knots) {
            *speed *= MetresPerSecondPerKnot;
        }
        pending.Rows.push_back({device->Id, std::move(report), speed});
    }
    std::unique_lock lock(QueueLock);
    if (Stopping || QueuedReports + pending.Rows.size() > Options.MaxQueuedReports) {
        lock.unlock();
        return pending.Done({Outcome::Busy, "the store is busy", 1});
    }
    QueuedReports += pending.Rows.size();
    Queue.push_back(std::move(pending));
    const bool wake = WriterWaiting;  // a busy writer takes the queue when it is done
    lock.unlock();
    if (wake) {
        QueueChanged.notify_one();
    }
}

// Whatever is queued when the writer is free goes into one transaction: under load the
// batches grow by themselves, and a lone report waits for nothing but its own commit.
void SqliteStore::WriteReports() {
    std::unique_ptr<SqliteDb> db;
    std::unique_ptr<SqliteStatement> insert;
    // Without retention there is nothing to delete, ever: a deadline left in the past
    // would make every wait return at once and the idle writer spin.
    auto nextRetention = Options.RetentionDays > 0 ? std::chrono::steady_clock::now()
                                                   : std::chrono::steady_clock::time_point::max();
    std::unique_lock lock(QueueLock);
    for (;;) {
        WriterWaiting = true;
        QueueChanged.wait_until(lock,
                                std::min(nextRetention, std::chrono::steady_clock::now() + 1s),
                                [this] { return Stopping || !Queue.empty(); });
        WriterWaiting = false;
        if (Queue.empty() && Stopping) {
            return;
        }
        std::deque<Pending> batch;
        batch.swap(Queue);
        QueuedReports = 0;
        WriterBusy = true;
        lock.unlock();
        try {
            if (!db) {
                db = std::make_unique<SqliteDb>(Path);
                Configure(*db);
                // A device removed while its reports waited gets none stored.
                insert = std::make_unique<SqliteStatement>(
                    *db,
                    "INSERT OR IGNORE INTO positions (device, fix_time, latitude, longitude,"
                    " speed, course, altitude, accuracy, battery, valid, attributes)"
                    " SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11"
                    " WHERE EXISTS (SELECT 1 FROM devices WHERE id = ?1)");
            }
            if (!batch.empty()) {
                SqliteTransaction transaction(*db);
                for (const Pending& pending : batch) {
                    for (const Row& row : pending.Rows) {
                        const Report& r = row.From;
                        insert->Bind(row.Device, r.FixTimeMs, r.Latitude, r.Longitude, row.Speed,
                                     r.Course, r.Altitude, r.Accuracy, r.Battery, int64_t(r.Valid),
                                     AttributesText(r.Attributes));
                        insert->Run();
                    }
                }
                transaction.Commit();
                Acknowledge(batch);
            }
            const auto now = std::chrono::steady_clock::now();
            if (Options.RetentionDays > 0 && now >= nextRetention) {
                // Small deletes between batches until nothing old is left, then a pause.
                nextRetention = DeleteExpired(*db) ? now : now + 60s;
            }
        } catch (const SqliteError& error) {
            for (Pending& pending : batch) {
                pending.Done({Outcome::Unavailable, error.what(), 1});
            }
            insert.reset();
            db.reset();  // opened anew for the next batch
        }
        lock.lock();
        WriterBusy = false;
        if (Queue.empty()) {
            Drained.notify_all();
        }
    }
}

void SqliteStore::Flush() {
    std::unique_lock lock(QueueLock);
    Drained.wait(lock, [this] { return Queue.empty() && !WriterBusy; });
}

// After the commit: the last positions first, so that a directory asked for after the
// acknowledgement shows the report.
void SqliteStore::Acknowledge(std::deque<Pending>& batch) {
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

bool SqliteStore::DeleteExpired(SqliteDb& db) {
    SqliteStatement expired(db,
                            "DELETE FROM positions WHERE (device, fix_time) IN (SELECT device,"
                            " fix_time FROM positions WHERE fix_time < ? LIMIT ?)");
    expired.Bind(NowMs() - int64_t(Options.RetentionDays) * Day, int64_t(RetentionBatch)).Run();
    return db.Changes() == RetentionBatch;
}
