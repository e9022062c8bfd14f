#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Thin owners of SQLite's handles. Every failure throws SqliteError with SQLite's
// message; values are bound to prepared statements only, never written into SQL.
class SqliteError : public std::runtime_error {
public:
    SqliteError(const std::string& what, int code) : std::runtime_error(what), Code(code) {}
    int Code;
};

class SqliteDb {
public:
    // Opens (and creates, unless readOnly) the file, waiting up to busyMs for a lock.
    SqliteDb(const std::string& path, bool readOnly = false, int busyMs = 5000);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    sqlite3* Handle() const { return Db; }
    void Exec(const char* sql);  // fixed SQL only
    int64_t Changes() const { return sqlite3_changes64(Db); }

private:
    sqlite3* Db = nullptr;
};

// Bytes bound as a BLOB; they must outlive the statement's next step.
struct SqliteBlob {
    std::string_view Bytes;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteDb& db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Binds from parameter 1 on, in order; the statement is reset first.
    template <typename... Values>
    SqliteStatement& Bind(const Values&... values) {
        Reset();
        int index = 1;
        (BindOne(index++, values), ...);
        return *this;
    }
    // Binds every parameter of a statement run once a row, from 1 on, in order: as
    // each is bound anew, the old ones need no clearing.
    template <typename... Values>
    SqliteStatement& BindRow(const Values&... values) {
        int index = 1;
        (BindOne(index++, values), ...);
        return *this;
    }
    bool Step();  // true while a row is ready
    void Run() {  // a statement without rows; its bindings stay
        Step();
        sqlite3_reset(Handle);
    }
    void Reset();

    int64_t Int(int column) const { return sqlite3_column_int64(Handle, column); }
    double Real(int column) const { return sqlite3_column_double(Handle, column); }
    std::optional<double> OptionalReal(int column) const;
    std::string Text(int column) const;
    // Valid until the next step or reset.
    std::string_view Blob(int column) const;

private:
    void BindOne(int index, int64_t value);
    void BindOne(int index, int value) { BindOne(index, int64_t(value)); }
    void BindOne(int index, double value);
    void BindOne(int index, const std::optional<double>& value);
    void BindOne(int index, std::string_view value);
    // A text that outlives the statement's next step, not copied; none is NULL.
    void BindOne(int index, const std::optional<std::string_view>& value);
    void BindOne(int index, const std::string& value) { BindOne(index, std::string_view(value)); }
    void BindOne(int index, const char* value) { BindOne(index, std::string_view(value)); }
    void BindOne(int index, const SqliteBlob& value);
    void Check(int rc) const;

    sqlite3* Db;
    sqlite3_stmt* Handle = nullptr;
};

// BEGIN IMMEDIATE on construction; rolled back unless Commit was called.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDb& db);
    ~SqliteTransaction();
    void Commit();

private:
    SqliteDb& Db;
    bool Open = true;
};

// Copies `source` into a new database at `file` with SQLite's backup API, in one step:
// the copy is the database as of one read snapshot, taken while others go on writing
// (in WAL mode they never wait for it). Written beside `file` and renamed into place
// once complete, so that a failed copy leaves nothing that looks like a backup; an
// existing `file` is refused, never overwritten.
void BackupDatabase(SqliteDb& source, const std::string& file);
