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
#include "store/SqliteTrackHours.h"

using namespace std::chrono_literals;

namespace {

constexpr int64_t Day = 86'400'000;
constexpr auto CatalogPoll = 200ms;
constexpr int RetentionBatch = 1000;  // rows a delete takes, so that reports wait little
// Rows a packing step reads between two batches: under a steady load the writer packs
// more rows than come, and a batch waits a few milliseconds at most.
constexpr size_t PackingBudget = 8192;
constexpr auto PackingPause = 1s;  // when nothing was left to pack

// Room for a fix a second over the span, within bounds: one allocation for a day's
// track, little for a short one.
size_t ExpectedFixes(int64_t fromMs, int64_t toMs) {
    // in seconds first: any two times, however far apart, have a difference then
    return size_t(std::clamp<int64_t>(toMs / 1000 - fromMs / 1000 + 1, 16, 100'000));
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const char* UnitName(Report::SpeedUnit unit) {
    return unit == Report::SpeedUnit::MetresPerSecond ? "mps" : "knots";
}

}  // namespace

SqliteStore::SqliteStore(const std::string& path, const StoreOptions& options)
    : QueuedStore(options), Path(path) {
    Control = std::make_unique<SqliteDb>(Path);
    Configure(*Control);
    MigrateSchema(*Control);
    Reader = std::make_unique<SqliteDb>(Path);
    Configure(*Reader);
    Reader->Exec("PRAGMA query_only = ON");
    // Tracks are long runs of pages: read from the mapped file, not copied in by calls.
    Reader->Exec("PRAGMA mmap_size = 1073741824");
    ReloadCatalog();
    {
        std::lock_guard lock(ControlLock);
        // The newest valid fix, found from the newest back; the newest void one only
        // where the device has no valid fix.
        SqliteStatement last(*Control,
                             "SELECT fix_time, latitude, longitude, speed, course, valid"
                             " FROM positions WHERE device = ?1 AND valid >= ?2"
                             " ORDER BY fix_time DESC LIMIT 1");
        for (const DeviceRow& device : Devices(std::nullopt)) {
            for (const int64_t leastValid : {1, 0}) {
                if (last.Bind(device.Id, leastValid).Step()) {
                    Last.Keep(device.Id,
                              {last.Int(0), last.Real(1), last.Real(2), last.OptionalReal(3),
                               last.OptionalReal(4), last.Int(5) != 0});
                    break;
                }
            }
        }
    }
    Answerer = std::thread([this] { AnswerBatches(); });
    Writer = std::thread([this] {
        WriteReports();
        std::lock_guard lock(AnswerLock);
        WriterEnded = true;
        AnswerReady.notify_one();
    });
    Watch(CatalogPoll, [this] {
        try {
            ReloadIfChanged();
            Checkpoint();
        } catch (const SqliteError&) {
            // busy or gone for a moment: the next poll tries again
        }
    });
}

SqliteStore::~SqliteStore() {
    StopThreads();
    Writer.join();
    Answerer.join();
}

void SqliteStore::Configure(SqliteDb& db) {
    db.Exec("PRAGMA journal_mode = WAL");
    db.Exec("PRAGMA synchronous = FULL");
    db.Exec("PRAGMA foreign_keys = ON");
}

// The writer leaves copying the log into the database to this, on the watcher's
// thread, so that a batch waits only for its own commit. Passive: it never waits for a
// reader or the writer, and what it cannot copy now it copies next time.
void SqliteStore::Checkpoint() {
    if (!Checkpointer) {
        Checkpointer = std::make_unique<SqliteDb>(Path);
        Configure(*Checkpointer);
    }
    sqlite3_wal_checkpoint_v2(Checkpointer->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                              nullptr);
}

// ---- the catalog: fleets, devices, accounts ----

int64_t SqliteStore::ControlVersion() {
    SqliteStatement counter(*Control, "SELECT value FROM meta WHERE key = 'catalog'");
    return counter.Step() ? counter.Int(0) : -1;
}

int64_t SqliteStore::CatalogVersion() {
    std::lock_guard lock(ControlLock);
    return ControlVersion();
}

std::pair<std::unique_ptr<QueuedStore::Catalog>, int64_t> SqliteStore::ReadCatalog() {
    auto catalog = std::make_unique<Catalog>();
    int64_t version;
    {
        std::lock_guard lock(ControlLock);
        SqliteDb& db = *Control;
        db.Exec("BEGIN");  // one snapshot of everything
        try {
            version = ControlVersion();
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
                catalog->Add(std::move(device));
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
    return {std::move(catalog), version};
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
        before = ControlVersion();
        SqliteStatement(*Control,
                        "INSERT INTO devices (number, name, fleet, token, speed_unit)"
                        " VALUES (?, ?, ?, ?, ?)")
            .Bind(device.Number, device.Name, added.Fleet, device.Token, UnitName(device.SpeedUnit))
            .Run();
        added.Id = sqlite3_last_insert_rowid(Control->Handle());
        after = ControlVersion();
        transaction.Commit();
    }
    ChangedByUs(before, after, [&](Catalog& catalog) { catalog.Add(added); });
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
        SqliteStatement(*Control, "DELETE FROM track_hours WHERE device = ?").Bind(id).Run();
        SqliteStatement(*Control, "DELETE FROM packed WHERE device = ?").Bind(id).Run();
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

// ---- what dispatchers read ----

// The packed hours in the span, and the rows of the hours between and around them
// that are not packed, all from one snapshot.
std::vector<Position> SqliteStore::Track(int64_t device, int64_t fromMs, int64_t toMs) {
    using namespace TrackHours;
    std::vector<Position> positions;
    if (fromMs >= toMs) {
        return positions;
    }
    std::lock_guard lock(ReadLock);
    SqliteDb& db = *Reader;
    SqliteStatement hours(db,
                          "SELECT hour, fixes FROM track_hours WHERE device = ? AND hour >= ?"
                          " AND hour <= ? ORDER BY hour");
    SqliteStatement rows(db,
                         "SELECT fix_time, latitude, longitude, speed, course, valid FROM positions"
                         " WHERE device = ? AND fix_time >= ? AND fix_time < ? ORDER BY fix_time");
    positions.reserve(ExpectedFixes(fromMs, toMs));
    auto readRows = [&](int64_t from, int64_t to) {
        rows.Bind(device, from, to);
        while (rows.Step()) {
            positions.push_back({rows.Int(0), rows.Real(1), rows.Real(2), rows.OptionalReal(3),
                                 rows.OptionalReal(4), rows.Int(5) != 0});
        }
    };
    db.Exec("BEGIN");
    try {
        int64_t done = fromMs;  // everything before it is read
        hours.Bind(device, HourOf(fromMs), HourOf(toMs - 1));
        while (hours.Step()) {
            const int64_t hour = hours.Int(0);
            if (done < HourStart(hour)) {
                readRows(done, HourStart(hour));
            }
            Unpack(hours.Blob(1), fromMs, toMs, positions);
            done = std::min(HourStart(hour + 1), toMs);
        }
        if (done < toMs) {
            readRows(done, toMs);
        }
    } catch (...) {
        hours.Reset();
        rows.Reset();
        db.Exec("ROLLBACK");
        throw;
    }
    hours.Reset();
    rows.Reset();
    db.Exec("COMMIT");
    return positions;
}

// A connection of its own, so that the copy's long read holds up no track query.
void SqliteStore::Backup(const std::string& file) {
    SqliteDb source(Path, true);
    BackupDatabase(source, file);
}

// ---- reports ----

// The writer's connection with its statements, prepared once.
struct SqliteStore::Writing {
    explicit Writing(const std::string& path) : Db(path) {}
    SqliteDb Db;
    std::unique_ptr<SqliteStatement> Insert, GuardedInsert, Version;
    std::unique_ptr<SqliteStatement> Packing, PackedHours, Unpacked, NextFix, HourRows, Pack;
    std::unique_ptr<SqliteStatement> MarkPacked, CountPacking;

    // What the packed table said at this packing counter: the hour before which each
    // device's hours are packed.
    int64_t PackedAtVersion = -1;
    std::unordered_map<int64_t, int64_t> PackedBefore;
    // Packed hours whose packed row a late fix deleted, to be packed again.
    std::set<std::pair<int64_t, int64_t>> Repack;
    size_t NextDevice = 0;  // where among the devices the next packing step begins

    int64_t PackedBeforeOf(int64_t device) const {
        const auto found = PackedBefore.find(device);
        return found == PackedBefore.end() ? TrackHours::NoHour : found->second;
    }
};

// One writer takes everything queued into one transaction.
void SqliteStore::WriteReports() {
    std::unique_ptr<Writing> writing;
    // Without retention there is nothing to delete, ever: a deadline left in the past
    // would make every wait return at once and the idle writer spin.
    auto nextRetention = Options.RetentionDays > 0 ? Clock::now() : Clock::time_point::max();
    // Not at once: an admin command's store is gone again by then.
    auto nextPacking = Clock::now() + PackingPause;
    for (Batch batch;
         TakeBatch(batch, std::min({nextRetention, nextPacking, Clock::now() + 1s}));) {
        bool committed = false;
        if (!batch.empty()) {
            try {
                if (!writing) {
                    writing = OpenWriting();
                }
                WriteBatch(*writing, batch);
                std::lock_guard lock(AnswerLock);
                ToAnswer.push_back(std::move(batch));
                batch.clear();
                AnswerReady.notify_one();
                committed = true;
            } catch (const SqliteError& error) {
                Refuse(batch, {Outcome::Unavailable, error.what(), 1});
                writing.reset();  // opened anew for the next batch
            }
        }
        if (!committed) {
            BatchDone(batch);
        }
        // The upkeep between batches; a batch answered is never answered again.
        try {
            if (!writing) {
                writing = OpenWriting();
            }
            const auto now = Clock::now();
            if (Options.RetentionDays > 0 && now >= nextRetention) {
                // Small deletes between batches until nothing old is left, then a pause.
                nextRetention = DeleteExpired(writing->Db) ? now : now + 60s;
            }
            if (now >= nextPacking) {
                nextPacking = PackStep(*writing) ? now : now + PackingPause;
            }
        } catch (const SqliteError&) {
            writing.reset();  // busy or gone for a moment: tried again a second later
            const auto later = Clock::now() + 1s;
            nextRetention = std::max(nextRetention, later);
            nextPacking = std::max(nextPacking, later);
        }
    }
}

// Each batch acknowledged in the order committed; the writer counts as busy with it
// until its answers have gone, so that Flush waits for them.
void SqliteStore::AnswerBatches() {
    for (;;) {
        std::deque<Batch> taken;
        {
            std::unique_lock lock(AnswerLock);
            AnswerReady.wait(lock, [this] { return !ToAnswer.empty() || WriterEnded; });
            if (ToAnswer.empty()) {
                return;
            }
            taken.swap(ToAnswer);
        }
        for (Batch& batch : taken) {
            Acknowledge(batch);
            BatchDone(batch);
        }
    }
}

std::unique_ptr<SqliteStore::Writing> SqliteStore::OpenWriting() {
    auto writing = std::make_unique<Writing>(Path);
    Configure(writing->Db);
    // A batch of many devices' rows touches a page of the table for each device.
    writing->Db.Exec("PRAGMA cache_size = -32768");
    writing->Db.Exec("PRAGMA wal_autocheckpoint = 0");
    const char* columns =
        "INSERT OR IGNORE INTO positions (device, fix_time, latitude, longitude, speed, course,"
        " altitude, accuracy, battery, valid, attributes)";
    writing->Insert = std::make_unique<SqliteStatement>(
        writing->Db, (std::string(columns) + " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").c_str());
    writing->GuardedInsert = std::make_unique<SqliteStatement>(
        writing->Db, (std::string(columns) + " SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11"
                                             " WHERE EXISTS (SELECT 1 FROM devices WHERE id = ?1)")
                         .c_str());
    writing->Version = std::make_unique<SqliteStatement>(
        writing->Db, "SELECT value FROM meta WHERE key = 'catalog'");
    auto prepare = [&](const char* sql) {
        return std::make_unique<SqliteStatement>(writing->Db, sql);
    };
    writing->Packing = prepare("SELECT value FROM meta WHERE key = 'packing'");
    writing->CountPacking = prepare("UPDATE meta SET value = value + 1 WHERE key = 'packing'");
    writing->PackedHours = prepare("SELECT device, before_hour FROM packed");
    writing->Unpacked = prepare("DELETE FROM track_hours WHERE device = ? AND hour = ?");
    writing->NextFix = prepare(
        "SELECT fix_time FROM positions WHERE device = ? AND fix_time >= ? ORDER BY fix_time"
        " LIMIT 1");
    writing->HourRows = prepare(
        "SELECT fix_time, latitude, longitude, speed, course, valid FROM positions"
        " WHERE device = ? AND fix_time >= ? AND fix_time < ? ORDER BY fix_time");
    writing->Pack =
        prepare("INSERT OR REPLACE INTO track_hours (device, hour, fixes) VALUES (?, ?, ?)");
    writing->MarkPacked = prepare(
        "INSERT INTO packed (device, before_hour) VALUES (?, ?)"
        " ON CONFLICT (device) DO UPDATE SET before_hour = excluded.before_hour");
    return writing;
}

// A device removed while its reports waited gets none stored. The transaction holds
// the database's write lock, so the catalog cannot change while it runs: where its
// counter is the one the catalog in memory was read at, the catalog says which devices
// exist and a row needs no look-up of its device; otherwise each row checks.
void SqliteStore::WriteBatch(Writing& writing, const Batch& batch) {
    std::vector<const Row*> rows = RowsInKeyOrder(batch);
    SqliteTransaction transaction(writing.Db);
    writing.Version->Reset();
    const int64_t version = writing.Version->Step() ? writing.Version->Int(0) : -1;
    writing.Version->Reset();
    ReadPacking(writing);
    bool known = false;
    WithCatalog([&](const Catalog& catalog, int64_t catalogVersion) {
        known = catalogVersion == version;
        if (known) {
            std::erase_if(rows,
                          [&](const Row* row) { return !catalog.DeviceIds.count(row->Device); });
        }
    });
    SqliteStatement& insert = known ? *writing.Insert : *writing.GuardedInsert;
    std::string attributes;
    for (const Row* row : rows) {
        const Report& r = row->From;
        attributes = AttributesText(r.Attributes);
        insert.BindRow(row->Device, r.FixTimeMs, r.Latitude, r.Longitude, row->Speed, r.Course,
                       r.Altitude, r.Accuracy, r.Battery, int64_t(r.Valid),
                       attributes.empty() ? std::optional<std::string_view>()
                                          : std::optional<std::string_view>(attributes));
        insert.Run();
        // A new fix in a packed hour: the hour is read from its rows until packed again.
        const int64_t hour = TrackHours::HourOf(r.FixTimeMs);
        if (hour < writing.PackedBeforeOf(row->Device) && writing.Db.Changes() > 0) {
            writing.Unpacked->Bind(row->Device, hour).Run();
            writing.Repack.emplace(row->Device, hour);
        }
    }
    transaction.Commit();
}

// Under the write lock: another process's writer may have packed since we read.
void SqliteStore::ReadPacking(Writing& writing) {
    writing.Packing->Reset();
    const int64_t version = writing.Packing->Step() ? writing.Packing->Int(0) : -1;
    writing.Packing->Reset();
    if (version == writing.PackedAtVersion) {
        return;
    }
    writing.PackedBefore.clear();
    writing.PackedHours->Reset();
    while (writing.PackedHours->Step()) {
        writing.PackedBefore[writing.PackedHours->Int(0)] = writing.PackedHours->Int(1);
    }
    writing.PackedHours->Reset();
    writing.PackedAtVersion = version;
}

// One hour of a device packed from its rows, or its packed row deleted when it has
// none left: the rows read.
size_t SqliteStore::PackHour(Writing& writing, int64_t device, int64_t hour) {
    using namespace TrackHours;
    std::vector<Position> fixes;
    SqliteStatement& rows = *writing.HourRows;
    rows.Bind(device, HourStart(hour), HourStart(hour + 1));
    while (rows.Step()) {
        fixes.push_back({rows.Int(0), rows.Real(1), rows.Real(2), rows.OptionalReal(3),
                         rows.OptionalReal(4), rows.Int(5) != 0});
    }
    if (fixes.empty()) {
        writing.Unpacked->Bind(device, hour).Run();
    } else {
        const std::string packed = Pack(fixes);
        writing.Pack->Bind(device, hour, SqliteBlob{packed}).Run();
    }
    return fixes.size() + 1;
}

// Packs, within the budget, the hours late fixes reopened, then each device's hours
// that have closed: those before the hour before its last position's (and before the
// hour before this one, whatever a device's clock says), so that a fix a little late
// seldom reopens one. True when the budget ran out with more to pack.
bool SqliteStore::PackStep(Writing& writing) {
    using namespace TrackHours;
    std::vector<std::pair<int64_t, int64_t>> devices;  // with the hour packing stops before
    const int64_t lastClosed = HourOf(NowMs()) - 1;
    bool due = !writing.Repack.empty();
    WithCatalog([&](const Catalog& catalog, int64_t) {
        for (const int64_t device : catalog.DeviceIds) {
            if (const auto last = Last.Of(device)) {
                const int64_t closedBefore = std::min(HourOf(last->FixTimeMs) - 1, lastClosed);
                devices.emplace_back(device, closedBefore);
                due = due || writing.PackedBeforeOf(device) < closedBefore;
            }
        }
    });
    if (!due) {
        return false;  // not even the write lock needed
    }
    std::sort(devices.begin(), devices.end());
    SqliteTransaction transaction(writing.Db);
    ReadPacking(writing);
    size_t rows = 0;
    bool packed = false;
    while (!writing.Repack.empty() && rows < PackingBudget) {
        const auto [device, hour] = *writing.Repack.begin();
        writing.Repack.erase(writing.Repack.begin());
        rows += PackHour(writing, device, hour);
        packed = true;
    }
    for (size_t seen = 0; seen < devices.size() && rows < PackingBudget; ++seen) {
        const auto [device, closedBefore] = devices[writing.NextDevice++ % devices.size()];
        const int64_t from = writing.PackedBeforeOf(device);
        int64_t before = from;
        while (before < closedBefore && rows < PackingBudget) {
            SqliteStatement& next = *writing.NextFix;
            const bool found = next.Bind(device, HourStart(before)).Step();
            const int64_t hour = found ? HourOf(next.Int(0)) : closedBefore;
            next.Reset();
            if (hour >= closedBefore) {
                before = closedBefore;  // nothing left to pack up to there
                break;
            }
            rows += PackHour(writing, device, hour);
            before = hour + 1;
        }
        if (before != from) {
            writing.MarkPacked->Bind(device, before).Run();
            writing.PackedBefore[device] = before;
            packed = true;
        }
    }
    if (packed) {
        writing.CountPacking->Reset();
        writing.CountPacking->Run();
        ++writing.PackedAtVersion;
    }
    transaction.Commit();
    return rows >= PackingBudget;
}

bool SqliteStore::DeleteExpired(SqliteDb& db) {
    SqliteStatement expired(db,
                            "DELETE FROM positions WHERE (device, fix_time) IN (SELECT device,"
                            " fix_time FROM positions WHERE fix_time < ? LIMIT ?)");
    const int64_t before = NowMs() - int64_t(Options.RetentionDays) * Day;
    // Every hour that has begun before: its packed row would still hold what is deleted.
    SqliteStatement(db, "DELETE FROM track_hours WHERE hour <= ?")
        .Bind(TrackHours::HourOf(before - 1))
        .Run();
    expired.Bind(before, int64_t(RetentionBatch)).Run();
    return db.Changes() == RetentionBatch;
}
