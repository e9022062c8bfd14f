/*
 * Fills a server's database with a fleet of devices and, when a start time is given, with one
 * device's track of a fix a second for a whole day. SeedBenchFleet adds the fleet through the
 * store, then picks the SQLite or the PostgreSQL seeding, which write the rows with SQL of their
 * own. Both find the fleet by its name, so it has to be there first. The tokens follow BenchToken,
 * which the device load also uses, so its reports match the seeded devices.
 */
#include "BenchFleet.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "store/Pg.h"
#include "store/Store.h"

namespace {

constexpr int64_t DayMs = 86'400'000;

// Throws with the statement and SQLite's message, which is copied before it is freed.
void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = std::string(sql) + ": " + (error ? error : "?");
        sqlite3_free(error);
        throw std::runtime_error(why);
    }
}

// Gives 0 when the query finds no row.
int64_t SqliteInt(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    const int64_t value =
        sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    return value;
}

BenchFleet SeedSqlite(const std::string& path, int devices, std::optional<int64_t> trackFromMs) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        throw std::runtime_error("cannot open " + path);
    }
    // One transaction for all the rows: otherwise each of the 86 400 fixes would be a commit of
    // its own.
    Exec(db, "BEGIN");
    sqlite3_stmt* add = nullptr;
    // Selecting from fleets turns the name into its id; with no such fleet the statement adds
    // nothing. The number also serves as the name.
    sqlite3_prepare_v2(db,
                       "INSERT INTO devices (number, name, fleet, token) SELECT ?1, ?1, id, ?2"
                       " FROM fleets WHERE name = 'bench'",
                       -1, &add, nullptr);
    for (int device = 0; device < devices; ++device) {
        const std::string number = "V" + std::to_string(device), token = BenchToken(device);
        // SQLITE_TRANSIENT makes SQLite copy the text, as these strings end with the loop's pass.
        sqlite3_bind_text(add, 1, number.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(add, 2, token.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(add);
        // A stepped statement must be reset before it can take new values.
        sqlite3_reset(add);
    }
    sqlite3_finalize(add);
    if (trackFromMs) {
        sqlite3_stmt* fix = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO positions (device, fix_time, latitude, longitude, speed,"
                           " course, valid) SELECT id, ?, ?, ?, 5.5, 90, 1 FROM devices"
                           " WHERE number = 'V0'",
                           -1, &fix, nullptr);
        for (int64_t second = 0; second < DayMs / 1000; ++second) {
            // Time and place move together: second 10 is 10 000 ms after the start, at latitude
            // 48.70001.
            sqlite3_bind_int64(fix, 1, *trackFromMs + second * 1000);
            sqlite3_bind_double(fix, 2, 48.7 + double(second) * 1e-6);
            sqlite3_bind_double(fix, 3, 44.5 + double(second) * 1e-6);
            sqlite3_step(fix);
            sqlite3_reset(fix);
        }
        sqlite3_finalize(fix);
    }
    Exec(db, "COMMIT");
    const BenchFleet fleet{SqliteInt(db, "SELECT id FROM fleets WHERE name = 'bench'"),
                           SqliteInt(db, "SELECT id FROM devices WHERE number = 'V0'")};
    sqlite3_close(db);
    return fleet;
}

BenchFleet SeedPg(const std::string& url, int devices, std::optional<int64_t> trackFromMs) {
    PgConnection db(url);
    // The server builds the same tokens as BenchToken: $2 is the text before the six digits and
    // lpad restores the zeros, so n = 42 gives V42 with a token ending in 000042. This holds for
    // numbers of up to six digits.
    db.Exec(
        "INSERT INTO devices (number, name, fleet, token) SELECT 'V' || n, 'V' || n,"
        " (SELECT id FROM fleets WHERE name = 'bench'), $2 || lpad(n::text, 6, '0')"
        " FROM generate_series(0, $1 - 1) AS n",
        {PgText(int64_t(devices)), BenchToken(0).substr(0, BenchToken(0).size() - 6)});
    const BenchFleet fleet{db.Exec("SELECT id FROM fleets WHERE name = 'bench'").Int(0, 0),
                           db.Exec("SELECT id FROM devices WHERE number = 'V0'").Int(0, 0)};
    if (trackFromMs) {
        // The month's partition, made by the store for a first fix.
        const auto store = OpenStore(url);
        // This is the track's second 0, which is why the insert below counts from 1 to 86399:
        // together they make 86 400 fixes. It has the same starting position, so the track runs on
        // evenly.
        Report first;
        first.Token = BenchToken(0);
        first.FixTimeMs = *trackFromMs;
        first.Latitude = 48.7;
        first.Longitude = 44.5;
        store->Submit({first}, [](ReportSink::Result) {});
        store->Flush();
        db.Exec(
            "INSERT INTO positions (device, fix_time, latitude, longitude, speed, course, valid)"
            " SELECT $2, $1::bigint + s * 1000, 48.7 + s * 1e-6, 44.5 + s * 1e-6, 5.5, 90, true"
            " FROM generate_series(1, 86399) AS s",
            {PgText(*trackFromMs), PgText(fleet.TrackDevice)});
    }
    // Refreshes the planner's statistics after the bulk load. PostgreSQL refuses VACUUM inside a
    // transaction block, so the inserts above must not be wrapped in one on this connection.
    db.Exec("VACUUM ANALYZE");
    return fleet;
}

}  // namespace

std::string BenchToken(int device) {
    char token[40];
    // SeedPg cuts the last six characters off to get the prefix, so a change of this width has to
    // be made there too.
    std::snprintf(token, sizeof token, "bench-device-token-%06d", device);
    return token;
}

int64_t BenchNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

BenchFleet SeedBenchFleet(const std::string& database, int devices,
                          std::optional<int64_t> trackFromMs) {
    OpenStore(database)->AddFleet("bench");
    const std::string sqlite = "sqlite:";
    // rfind from position 0 can match only at the start, so this tests for the prefix. SQLite gets
    // the path after it: sqlite:bench.db opens bench.db. Anything else goes to PostgreSQL whole,
    // as a connection URL.
    return database.rfind(sqlite, 0) == 0
               ? SeedSqlite(database.substr(sqlite.size()), devices, trackFromMs)
               : SeedPg(database, devices, trackFromMs);
}
