#include "store/SqliteSchema.h"

#include <string>
#include <vector>

namespace {

// The catalog counter rises with every change of fleets, devices or accounts, so that
// a running server notices what an admin command did without reading it all again.
std::string CatalogTriggers() {
    std::string sql;
    for (const char* table : {"fleets", "devices", "accounts", "account_fleets"}) {
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            sql += std::string("CREATE TRIGGER ") + table + "_" + event + " AFTER " + event +
                   " ON " + table +
                   " BEGIN UPDATE meta SET value = value + 1 WHERE key = 'catalog'; END;\n";
        }
    }
    return sql;
}

const std::vector<std::string>& Migrations() {
    static const std::vector<std::string> migrations = {
        // 0 → 1: the first release.
        "CREATE TABLE meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
        "INSERT INTO meta VALUES ('catalog', 0);"
        "CREATE TABLE fleets (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
        "CREATE TABLE devices (id INTEGER PRIMARY KEY, number TEXT NOT NULL UNIQUE,"
        " name TEXT NOT NULL, fleet INTEGER NOT NULL REFERENCES fleets (id),"
        " token TEXT NOT NULL UNIQUE, speed_unit TEXT NOT NULL DEFAULT 'knots');"
        "CREATE TABLE accounts (id INTEGER PRIMARY KEY, login TEXT NOT NULL UNIQUE,"
        " password TEXT NOT NULL);"
        "CREATE TABLE account_fleets ("
        " account INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
        " fleet INTEGER NOT NULL REFERENCES fleets (id), PRIMARY KEY (account, fleet))"
        " WITHOUT ROWID;"
        // A repeated report is stored once: the key is the device and its fix time.
        "CREATE TABLE positions (device INTEGER NOT NULL, fix_time INTEGER NOT NULL,"
        " latitude REAL NOT NULL, longitude REAL NOT NULL, speed REAL, course REAL,"
        " altitude REAL, accuracy REAL, battery REAL, valid INTEGER NOT NULL,"
        " attributes TEXT, PRIMARY KEY (device, fix_time)) WITHOUT ROWID;"
        "CREATE INDEX positions_by_time ON positions (fix_time);" +
            CatalogTriggers(),
        // 1 → 2: closed hours packed. A device's hours before its before_hour are
        // packed, unless a later change of their rows deleted their packed row; the
        // packing counter rises with every packing, so that another process's writer
        // knows to read before_hour again.
        "CREATE TABLE track_hours (device INTEGER NOT NULL, hour INTEGER NOT NULL,"
        " fixes BLOB NOT NULL, PRIMARY KEY (device, hour)) WITHOUT ROWID;"
        "CREATE INDEX track_hours_by_hour ON track_hours (hour);"
        "CREATE TABLE packed (device INTEGER PRIMARY KEY, before_hour INTEGER NOT NULL);"
        "INSERT INTO meta VALUES ('packing', 0);",
    };
    return migrations;
}

int UserVersion(SqliteDb& db) {
    SqliteStatement version(db, "PRAGMA user_version");
    version.Step();
    return int(version.Int(0));
}

}  // namespace

int SchemaVersion() { return int(Migrations().size()); }

void MigrateSchema(SqliteDb& db) {
    for (;;) {
        SqliteTransaction transaction(db);
        const int version = UserVersion(db);
        if (version > SchemaVersion()) {
            throw SqliteError("the database has schema version " + std::to_string(version) +
                                  ", newer than this program's " + std::to_string(SchemaVersion()),
                              SQLITE_ERROR);
        }
        if (version == SchemaVersion()) {
            return;
        }
        db.Exec(Migrations()[size_t(version)].c_str());
        db.Exec(("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
        transaction.Commit();
    }
}
