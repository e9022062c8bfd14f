#include "store/PgStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <unordered_set>

#include "store/AttributesText.h"
#include "store/PgSchema.h"
#include "store/ReportCheck.h"

using namespace std::chrono_literals;

namespace {

constexpr int64_t Day = 86'400'000;
constexpr auto WatchPeriod = 200ms;
constexpr auto MaintenancePeriod = 1h;
constexpr std::chrono::milliseconds FirstBackoff = 50ms, LastBackoff = 2s;
constexpr int MonthsAhead = 2;
constexpr int WriterCount = 3;
// A track's span is read in this many parts at once when it is at least the first and
// at most the second; shorter ones are not worth the threads, longer ones (an open end)
// would leave the fixes in one part.
constexpr int TrackParts = 6;
constexpr int64_t SplitTrackFrom = 3'600'000, SplitTrackUpTo = 7 * Day;
constexpr const char* PartitionLock = "SELECT pg_advisory_xact_lock(7450302)";
// Writing a batch shares this lock; removing a device takes it alone.
constexpr const char* BatchLock = "SELECT pg_advisory_xact_lock_shared(7450304)";
constexpr const char* RemovalLock = "SELECT pg_advisory_xact_lock(7450304)";

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const char* UnitName(Report::SpeedUnit unit) {
    return unit == Report::SpeedUnit::MetresPerSecond ? "mps" : "knots";
}

// Months as YYYYMM, in UTC.
int MonthOf(int64_t ms) {
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(
        std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms)))};
    return int(day.year()) * 100 + int(unsigned(day.month()));
}

int64_t MonthStartMs(int month) {
    const std::chrono::sys_days day{std::chrono::year(month / 100) /
                                    std::chrono::month(unsigned(month % 100)) / 1};
    return std::chrono::duration_cast<std::chrono::milliseconds>(day.time_since_epoch()).count();
}

int NextMonth(int month) { return month % 100 == 12 ? month + 89 : month + 1; }

std::string PartitionName(int month) { return "positions_" + std::to_string(month); }

// Texts from devices may carry any bytes; the database takes UTF-8 alone, and one bad
// byte must not cost the batch: each byte of an invalid sequence becomes U+FFFD.
std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
        }
        if (valid && length > 1) {
            // no overlong forms, surrogates or code points beyond U+10FFFF
            const auto next = static_cast<unsigned char>(text[i + 1]);
            valid = !(c == 0xC0 || c == 0xC1 || (c == 0xE0 && next < 0xA0) ||
                      (c == 0xED && next >= 0xA0) || (c == 0xF0 && next < 0x90) ||
                      (c == 0xF4 && next >= 0x90) || c > 0xF4);
        }
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

Position PositionAt(const PgResult& rows, int row, int first) {
    return {rows.Int(row, first),
            rows.Real(row, first + 1),
            rows.Real(row, first + 2),
            rows.OptionalReal(row, first + 3),
            rows.OptionalReal(row, first + 4),
            rows.Text(row, first + 5) == "t"};
}

}  // namespace

// A connection used under a lock and opened again when it was lost.
class PgStore::Link {
public:
    explicit Link(std::string url) : Url(std::move(url)) {}

    // Runs f on the connection. A read (retry) is run once more on a new connection
    // when the old one was lost in between; a change is not, since it may have been
    // committed.
    template <typename F>
    auto Use(F f, bool retry) {
        std::lock_guard lock(Mutex);
        for (int attempt = 0;; ++attempt) {
            if (!Conn || Conn->Lost()) {
                Conn.reset();
                Conn = std::make_unique<PgConnection>(Url);
            }
            try {
                return f(*Conn);
            } catch (const PgError& error) {
                if (!error.ConnectionLost || !retry || attempt > 0) {
                    throw;
                }
                Conn.reset();
            }
        }
    }

private:
    const std::string Url;
    std::mutex Mutex;
    std::unique_ptr<PgConnection> Conn;
};

PgStore::PgStore(const std::string& url, const StoreOptions& options)
    : QueuedStore(options), Control(std::make_unique<Link>(url)), Url(url) {
    for (int i = 0; i < TrackParts; ++i) {
        Readers.push_back(
            std::make_unique<Link>(options.ReadDatabase.empty() ? url : options.ReadDatabase));
    }
    Control->Use([](PgConnection& db) { MigratePgSchema(db); }, false);
    ReloadCatalog();
    Control->Use([this](PgConnection& db) { ReadOthersPositions(db); }, true);
    for (int i = 0; i < WriterCount; ++i) {
        Writers.emplace_back([this, i] { WriteReports(i == 0); });
    }
    Watch(WatchPeriod, [this] {
        try {
            ReloadIfChanged();
            Control->Use([this](PgConnection& db) { ReadOthersPositions(db); }, true);
        } catch (const PgError&) {
            // the database is away for a moment: the next look tries again
        }
    });
}

PgStore::~PgStore() {
    StopThreads();
    for (std::thread& writer : Writers) {
        writer.join();
    }
}

// ---- the catalog: fleets, devices, accounts ----

std::pair<std::unique_ptr<QueuedStore::Catalog>, int64_t> PgStore::ReadCatalog() {
    auto catalog = std::make_unique<Catalog>();
    const int64_t version = Control->Use(
        [&](PgConnection& db) {
            *catalog = {};
            PgTransaction snapshot(db);  // one view of everything
            db.Exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
            const int64_t counter =
                db.Exec("SELECT value FROM meta WHERE key = 'catalog'").Int(0, 0);
            const PgResult fleets = db.Exec("SELECT id, name FROM fleets ORDER BY name");
            for (int i = 0; i < fleets.Rows(); ++i) {
                catalog->FleetList.push_back({fleets.Int(i, 0), fleets.Text(i, 1)});
            }
            const PgResult devices =
                db.Exec("SELECT id, number, name, fleet, token, speed_unit FROM devices");
            for (int i = 0; i < devices.Rows(); ++i) {
                DeviceRow device{devices.Int(i, 0),
                                 devices.Text(i, 1),
                                 devices.Text(i, 2),
                                 devices.Int(i, 3),
                                 devices.Text(i, 4),
                                 devices.Text(i, 5) == "mps" ? Report::SpeedUnit::MetresPerSecond
                                                             : Report::SpeedUnit::Knots};
                catalog->Add(std::move(device));
            }
            const PgResult accounts = db.Exec(
                "SELECT a.id, a.login, a.password, f.fleet FROM accounts a"
                " LEFT JOIN account_fleets f ON f.account = a.id ORDER BY a.id, f.fleet");
            for (int i = 0; i < accounts.Rows(); ++i) {
                AccountRow& account = catalog->ByLogin[accounts.Text(i, 1)];
                account.Id = accounts.Int(i, 0);
                account.Login = accounts.Text(i, 1);
                account.PasswordHash = accounts.Text(i, 2);
                if (!accounts.IsNull(i, 3)) {
                    account.Fleets.push_back(accounts.Int(i, 3));
                }
            }
            snapshot.Commit();
            return counter;
        },
        true);
    return {std::move(catalog), version};
}

int64_t PgStore::CatalogVersion() {
    return Control->Use(
        [](PgConnection& db) {
            return db.Exec("SELECT value FROM meta WHERE key = 'catalog'").Int(0, 0);
        },
        true);
}

// The rows of last_positions whose writing transaction the previous look did not see:
// a snapshot is taken first, so nothing committed in between is missed.
void PgStore::ReadOthersPositions(PgConnection& db) {
    const PgResult now = db.Exec(
        "SELECT pg_current_snapshot()::text, pg_snapshot_xmin(pg_current_snapshot())::text");
    std::string seen;
    {
        std::lock_guard lock(SnapshotLock);
        seen = SeenSnapshot;
    }
    const char* columns =
        "SELECT device, fix_time, latitude, longitude, speed, course, valid"
        " FROM last_positions";
    if (seen.empty()) {
        MergeLast(db.Exec(columns));
    } else {
        const std::string since = seen.substr(0, seen.find(':'));
        MergeLast(db.Exec(std::string(columns) +
                              " WHERE tx >= $1::xid8 AND NOT pg_visible_in_snapshot(tx, "
                              "$2::pg_snapshot)",
                          {since, seen}));
    }
    std::lock_guard lock(SnapshotLock);
    SeenSnapshot = now.Text(0, 0);
}

void PgStore::MergeLast(const PgResult& rows) {
    for (int i = 0; i < rows.Rows(); ++i) {
        Last.Keep(rows.Int(i, 0), PositionAt(rows, i, 1));
    }
}

// ---- administrative changes ----

namespace {

int64_t FleetId(PgConnection& db, const std::string& name) {
    const PgResult found = db.Exec("SELECT id FROM fleets WHERE name = $1", {name});
    if (!found.Rows()) {
        throw StoreRefusal("no fleet " + name);
    }
    return found.Int(0, 0);
}

}  // namespace

void PgStore::AddFleet(const std::string& name) {
    Control->Use(
        [&](PgConnection& db) {
            if (db.Exec("INSERT INTO fleets (name) VALUES ($1) ON CONFLICT DO NOTHING", {name})
                    .Affected() == 0) {
                throw StoreRefusal("a fleet " + name + " exists already");
            }
        },
        false);
    ReloadCatalog();
}

void PgStore::RemoveFleet(const std::string& name) {
    Control->Use(
        [&](PgConnection& db) {
            PgTransaction transaction(db);
            const PgValue id = PgText(FleetId(db, name));
            const int64_t used =
                db.Exec("SELECT count(*) FROM devices WHERE fleet = $1", {id}).Int(0, 0);
            if (used > 0) {
                throw StoreRefusal("the fleet " + name + " still has " + std::to_string(used) +
                                   " devices");
            }
            db.Exec("DELETE FROM account_fleets WHERE fleet = $1", {id});
            db.Exec("DELETE FROM fleets WHERE id = $1", {id});
            transaction.Commit();
        },
        false);
    ReloadCatalog();
}

// Devices come in thousands: one is added to the catalog in memory, not read again.
// The counter's row is locked first, so nobody else changes the catalog between the
// two readings of it.
void PgStore::AddDevice(const DeviceRow& device, const std::string& fleet) {
    DeviceRow added = device;
    int64_t before = 0, after = 0;
    Control->Use(
        [&](PgConnection& db) {
            PgTransaction transaction(db);
            before = db.Exec("SELECT value FROM meta WHERE key = 'catalog' FOR UPDATE").Int(0, 0);
            added.Fleet = FleetId(db, fleet);
            const PgResult taken =
                db.Exec("SELECT number = $1 FROM devices WHERE number = $1 OR token = $2 LIMIT 1",
                        {device.Number, device.Token});
            if (taken.Rows()) {
                throw StoreRefusal(taken.Text(0, 0) == "t"
                                       ? "a device " + device.Number + " exists already"
                                       : std::string("that token is taken"));
            }
            added.Id = db.Exec(
                             "INSERT INTO devices (number, name, fleet, token, speed_unit)"
                             " VALUES ($1, $2, $3, $4, $5) RETURNING id",
                             {device.Number, device.Name, PgText(added.Fleet), device.Token,
                              std::string(UnitName(device.SpeedUnit))})
                           .Int(0, 0);
            after = db.Exec("SELECT value FROM meta WHERE key = 'catalog'").Int(0, 0);
            transaction.Commit();
        },
        false);
    ChangedByUs(before, after, [&](Catalog& catalog) { catalog.Add(added); });
}

void PgStore::RemoveDevice(const std::string& number) {
    Control->Use(
        [&](PgConnection& db) {
            PgTransaction transaction(db);
            db.Exec(RemovalLock);  // after the batches being written, before the next
            const PgResult found =
                db.Exec("DELETE FROM devices WHERE number = $1 RETURNING id", {number});
            if (!found.Rows()) {
                throw StoreRefusal("no device " + number);
            }
            const PgValue id = found.Text(0, 0);
            db.Exec("DELETE FROM positions WHERE device = $1", {id});
            db.Exec("DELETE FROM last_positions WHERE device = $1", {id});
            transaction.Commit();
        },
        false);
    ReloadCatalog();
}

void PgStore::AddAccount(const std::string& login, const std::string& passwordHash,
                         const std::vector<std::string>& fleets) {
    Control->Use(
        [&](PgConnection& db) {
            PgTransaction transaction(db);
            const PgResult added = db.Exec(
                "INSERT INTO accounts (login, password) VALUES ($1, $2) ON CONFLICT DO NOTHING"
                " RETURNING id",
                {login, passwordHash});
            if (!added.Rows()) {
                throw StoreRefusal("an account " + login + " exists already");
            }
            for (const std::string& fleet : fleets) {
                db.Exec(
                    "INSERT INTO account_fleets (account, fleet) VALUES ($1, $2)"
                    " ON CONFLICT DO NOTHING",
                    {added.Text(0, 0), PgText(FleetId(db, fleet))});
            }
            transaction.Commit();
        },
        false);
    ReloadCatalog();
}

void PgStore::SetPassword(const std::string& login, const std::string& passwordHash) {
    Control->Use(
        [&](PgConnection& db) {
            if (db.Exec("UPDATE accounts SET password = $1 WHERE login = $2", {passwordHash, login})
                    .Affected() == 0) {
                throw StoreRefusal("no account " + login);
            }
        },
        false);
    ReloadCatalog();
}

void PgStore::RemoveAccount(const std::string& login) {
    Control->Use(
        [&](PgConnection& db) {
            if (db.Exec("DELETE FROM accounts WHERE login = $1", {login}).Affected() == 0) {
                throw StoreRefusal("no account " + login);
            }
        },
        false);
    ReloadCatalog();
}

// The attempts of the last minute from one address, counted under a lock of that
// address so that two servers cannot both let the last one in. The database away,
// each server counts alone.
std::optional<bool> PgStore::AllowLogon(const std::string& address, int perMinute) {
    try {
        return Control->Use(
            [&](PgConnection& db) {
                PgTransaction transaction(db);
                db.Exec("SELECT pg_advisory_xact_lock(7450303, hashtext($1))", {address});
                db.Exec(
                    "DELETE FROM logons WHERE address = $1 AND at <= now() - interval '1 minute'",
                    {address});
                const bool allowed = db.Exec("SELECT count(*) < $2 FROM logons WHERE address = $1",
                                             {address, PgText(int64_t(perMinute))})
                                         .Text(0, 0) == "t";
                if (allowed) {
                    db.Exec("INSERT INTO logons (address, at) VALUES ($1, now())", {address});
                }
                transaction.Commit();
                return std::optional(allowed);
            },
            false);
    } catch (const PgError&) {
        return std::nullopt;
    }
}

// ---- what dispatchers read ----

// A day at 1 Hz is 86 400 rows, and a backend spends most of its time sending them,
// a value at a time: a span of days or less is read in parts of equal time on
// connections of their own at once, each part on its own thread, and joined in order.
std::vector<Position> PgStore::Track(int64_t device, int64_t fromMs, int64_t toMs) {
    int64_t span = 0;
    const int parts = !__builtin_sub_overflow(toMs, fromMs, &span) && span >= SplitTrackFrom &&
                              span <= SplitTrackUpTo
                          ? int(Readers.size())
                          : 1;
    std::vector<std::vector<Position>> read(static_cast<size_t>(parts));
    std::vector<std::exception_ptr> failed(static_cast<size_t>(parts));
    const auto readPart = [&](int part) {
        try {
            read[size_t(part)] =
                TrackPart(*Readers[size_t(part)], device, fromMs + span * part / parts,
                          part + 1 == parts ? toMs : fromMs + span * (part + 1) / parts);
        } catch (...) {
            failed[size_t(part)] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    for (int part = 1; part < parts; ++part) {
        helpers.emplace_back(readPart, part);
    }
    readPart(0);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    for (const std::exception_ptr& failure : failed) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    size_t total = 0;
    for (const auto& positions : read) {
        total += positions.size();
    }
    std::vector<Position> track = std::move(read[0]);
    track.reserve(total);
    for (size_t part = 1; part < read.size(); ++part) {
        track.insert(track.end(), read[part].begin(), read[part].end());
    }
    return track;
}

std::vector<Position> PgStore::TrackPart(Link& reader, int64_t device, int64_t fromMs,
                                         int64_t toMs) {
    return reader.Use(
        [&](PgConnection& db) {
            const PgResult rows = db.Exec(
                "SELECT fix_time, latitude, longitude, speed, course, valid FROM positions"
                " WHERE device = $1 AND fix_time >= $2 AND fix_time < $3 ORDER BY fix_time",
                {PgText(device), PgText(fromMs), PgText(toMs)}, true);
            std::vector<Position> positions;
            positions.reserve(size_t(rows.Rows()));
            for (int i = 0; i < rows.Rows(); ++i) {
                positions.push_back({rows.BinaryInt(i, 0), rows.BinaryReal(i, 1),
                                     rows.BinaryReal(i, 2), rows.BinaryOptionalReal(i, 3),
                                     rows.BinaryOptionalReal(i, 4), rows.BinaryBool(i, 5)});
            }
            return positions;
        },
        true);
}

// ---- reports ----

int64_t PgStore::RetentionCutoff() const {
    return Options.RetentionDays > 0 ? NowMs() - int64_t(Options.RetentionDays) * Day : 0;
}

std::optional<ReportSink::Result> PgStore::Refuses(const Report& report) const {
    if (report.FixTimeMs < RetentionCutoff()) {
        return Result{Outcome::Invalid, "fix time older than the retention", 0};
    }
    return std::nullopt;
}

// A writer's connection, with the partitions that exist read afresh, in case another
// server dropped one.
std::unique_ptr<PgConnection> PgStore::Connect() {
    auto db = std::make_unique<PgConnection>(Url);
    const PgResult existing = db->Exec(
        "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid"
        " WHERE i.inhparent = 'positions'::regclass");
    std::lock_guard lock(PartitionsLock);
    Partitions.clear();
    for (int i = 0; i < existing.Rows(); ++i) {
        Partitions.insert(std::stoi(existing.Text(i, 0).substr(10)));
    }
    return db;
}

// Whatever is queued when a writer is free goes into one statement: under load the
// batches grow by themselves. Without a connection a writer tries again after a pause
// that doubles up to two seconds. One of them keeps the partitions.
void PgStore::WriteReports(bool maintains) {
    std::unique_ptr<PgConnection> db;
    auto backoff = FirstBackoff;
    auto nextConnect = Clock::now();
    auto nextMaintenance = Clock::now();
    for (Batch batch;;) {
        const auto due = !db         ? nextConnect
                         : maintains ? std::min(nextMaintenance, Clock::now() + 1s)
                                     : Clock::now() + 1s;
        if (!TakeBatch(batch, due)) {
            return;
        }
        try {
            for (int attempt = 0;; ++attempt) {
                try {
                    if (!db && Clock::now() >= nextConnect) {
                        db = Connect();
                        Available = true;
                        backoff = FirstBackoff;
                    }
                    if (!db) {
                        throw PgError("the database is not reachable", true);
                    }
                    if (!batch.empty()) {
                        EnsurePartitions(*db, batch);
                        WriteBatch(*db, batch);
                        Acknowledge(batch);
                        // answered: a failure of the maintenance below refuses none of it
                        batch.clear();
                    }
                    break;
                } catch (const PgError& error) {
                    // A connection that broke while this writer was idle (the database
                    // restarted) shows with its next batch: the batch goes once more on
                    // a new connection, which repeats nothing, since a report stored
                    // already is left as it is.
                    if (!error.ConnectionLost || !db || attempt > 0) {
                        throw;
                    }
                    db.reset();
                }
            }
            if (maintains && Clock::now() >= nextMaintenance) {
                Maintain(*db);
                nextMaintenance = Clock::now() + MaintenancePeriod;
            }
        } catch (const PgError& error) {
            Refuse(batch, {Outcome::Unavailable, error.what(), 1});
            db.reset();  // a new one reads the partitions again
            if (error.ConnectionLost) {
                Available = false;
                nextConnect = Clock::now() + backoff;
                backoff = std::min<std::chrono::milliseconds>(backoff * 2, LastBackoff);
            }
        }
        BatchDone(batch);
    }
}

// A partition for every month the batch has a fix in, under a lock that servers share.
void PgStore::EnsurePartitions(PgConnection& db, const Batch& batch) {
    std::set<int> missing;
    {
        std::lock_guard lock(PartitionsLock);
        for (const Pending& pending : batch) {
            for (const Row& row : pending.Rows) {
                if (const int month = MonthOf(row.From.FixTimeMs); !Partitions.count(month)) {
                    missing.insert(month);
                }
            }
        }
    }
    if (missing.empty()) {
        return;
    }
    PgTransaction transaction(db);
    db.Exec(PartitionLock);
    for (const int month : missing) {
        // Names and bounds are made of numbers alone.
        db.Exec("CREATE TABLE IF NOT EXISTS " + PartitionName(month) +
                " PARTITION OF positions FOR VALUES FROM (" + std::to_string(MonthStartMs(month)) +
                ") TO (" + std::to_string(MonthStartMs(NextMonth(month))) + ")");
    }
    transaction.Commit();
    std::lock_guard lock(PartitionsLock);
    Partitions.insert(missing.begin(), missing.end());
}

// The batch in one statement, in a transaction of its own: the positions, a repeated one
// left as it is, and the newest fix of each device, rows in the order of their keys
// so that servers writing the same devices never deadlock.
void PgStore::WriteBatch(PgConnection& db, const Batch& batch) {
    const std::vector<const Row*> rows = RowsInKeyOrder(batch);
    std::vector<std::vector<PgValue>> columns(11);
    for (auto& column : columns) {
        column.reserve(rows.size());
    }
    for (const Row* row : rows) {
        const Report& r = row->From;
        const std::string attributes = AttributesText(r.Attributes);
        const PgValue values[] = {PgText(row->Device),
                                  PgText(r.FixTimeMs),
                                  PgText(r.Latitude),
                                  PgText(r.Longitude),
                                  PgText(row->Speed),
                                  PgText(r.Course),
                                  PgText(r.Altitude),
                                  PgText(r.Accuracy),
                                  PgText(r.Battery),
                                  std::string(r.Valid ? "t" : "f"),
                                  attributes.empty() ? PgValue() : ValidUtf8(attributes)};
        for (size_t c = 0; c < columns.size(); ++c) {
            columns[c].push_back(values[c]);
        }
    }
    std::vector<PgValue> arrays;
    for (const auto& column : columns) {
        arrays.push_back(PgArray(column));
    }
    // The batch sees the devices as they are once no removal is under way: a removal
    // waits for the batches being written, and deletes what they stored.
    // Both in one round trip, the lock taken before the statement's snapshot.
    db.ExecTogether(
        {{BatchLock, {}},
         {"WITH batch AS (SELECT u.* FROM unnest($1::bigint[], $2::bigint[], $3::float8[],"
          " $4::float8[], $5::float8[], $6::float8[], $7::float8[], $8::float8[], $9::float8[],"
          " $10::boolean[], $11::text[]) AS u (device, fix_time, latitude, longitude, speed,"
          " course, altitude, accuracy, battery, valid, attributes)"
          // a device removed while its reports waited gets none stored
          " WHERE EXISTS (SELECT 1 FROM devices d WHERE d.id = u.device)),"
          " stored AS (INSERT INTO positions SELECT * FROM batch ON CONFLICT DO NOTHING)"
          " INSERT INTO last_positions AS l (device, fix_time, latitude, longitude, speed, course,"
          " valid) SELECT DISTINCT ON (device) device, fix_time, latitude, longitude, speed,"
          " course, valid FROM batch ORDER BY device, valid DESC, fix_time DESC"
          " ON CONFLICT (device) DO UPDATE SET fix_time = excluded.fix_time,"
          " latitude = excluded.latitude, longitude = excluded.longitude, speed = excluded.speed,"
          " course = excluded.course, valid = excluded.valid, tx = pg_current_xact_id()"
          // as Supersedes: a valid fix outranks a void one, then the newer wins
          " WHERE (excluded.valid AND NOT l.valid) OR (excluded.valid = l.valid"
          " AND l.fix_time < excluded.fix_time)",
          arrays}});
}

// The months ahead made before they begin, and those wholly past the retention dropped.
void PgStore::Maintain(PgConnection& db) {
    Batch ahead(1);
    int month = MonthOf(NowMs());
    for (int i = 0; i <= MonthsAhead; ++i, month = NextMonth(month)) {
        Report report;
        report.FixTimeMs = MonthStartMs(month);
        ahead[0].Rows.push_back({0, report, std::nullopt});
    }
    EnsurePartitions(db, ahead);
    db.Exec("DELETE FROM logons WHERE at <= now() - interval '1 minute'");
    if (Options.RetentionDays <= 0) {
        return;
    }
    const int64_t cutoff = RetentionCutoff();
    std::lock_guard lock(PartitionsLock);
    for (auto it = Partitions.begin(); it != Partitions.end();) {
        if (MonthStartMs(NextMonth(*it)) <= cutoff) {
            db.Exec("DROP TABLE IF EXISTS " + PartitionName(*it));
            it = Partitions.erase(it);
        } else {
            ++it;
        }
    }
}
