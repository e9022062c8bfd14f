/*
 * Wraps SQLite connections, prepared statements and transactions in owners that release them on
 * destruction, and turns failing result codes into exceptions. A statement is bound, stepped until
 * no row is left, then reset; its columns are read between steps. A transaction rolls back on any
 * exit that did not commit. The backup at the end builds on the same connection class: copy to a
 * temporary name, rename, then sync the folder.
 */
#include "store/Sqlite.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace {
// The message belongs to the connection's latest failure, so this must run before another call on
// that connection replaces it.
[[noreturn]] void Fail(sqlite3* db, int rc) {
    throw SqliteError(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc);
}
}  // namespace

SqliteDb::SqliteDb(const std::string& path, bool readOnly, int busyMs) {
    // NOMUTEX leaves out SQLite's own locking of the connection, so callers must not use one
    // connection from two threads at once.
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &Db, flags, nullptr);
    // A failed open usually still leaves a handle, and the destructor does not run when a
    // constructor throws: the message is read first, then the handle closed here.
    if (rc != SQLITE_OK) {
        const std::string message =
            std::string(Db ? sqlite3_errmsg(Db) : sqlite3_errstr(rc)) + ": " + path;
        sqlite3_close(Db);
        throw SqliteError(message, rc);
    }
    sqlite3_extended_result_codes(Db, 1);
    sqlite3_busy_timeout(Db, busyMs);
}

// Unlike sqlite3_close, this form puts off the real close until any statements still open are
// finalized.
SqliteDb::~SqliteDb() { sqlite3_close_v2(Db); }

void SqliteDb::Exec(const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(Db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError(message, rc);
    }
}

SqliteStatement::SqliteStatement(SqliteDb& db, const char* sql) : Db(db.Handle()) {
    Check(sqlite3_prepare_v3(Db, sql, -1, SQLITE_PREPARE_PERSISTENT, &Handle, nullptr));
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(Handle); }

void SqliteStatement::Check(int rc) const {
    if (rc != SQLITE_OK) {
        Fail(Db, rc);
    }
}

bool SqliteStatement::Step() {
    const int rc = sqlite3_step(Handle);
    if (rc == SQLITE_ROW) {
        return true;
    }
    // The reset ends the failed run, so that the statement holds no lock and can be bound again;
    // the connection still reports the same error afterwards.
    if (rc != SQLITE_DONE) {
        sqlite3_reset(Handle);
        Fail(Db, rc);
    }
    return false;
}

// SQLite refuses to bind a statement in mid-run, and a reset alone keeps the old values, hence
// both calls.
void SqliteStatement::Reset() {
    sqlite3_reset(Handle);
    sqlite3_clear_bindings(Handle);
}

std::optional<double> SqliteStatement::OptionalReal(int column) const {
    // SQLite reads NULL as 0.0, so only the type tells a missing value from a real zero.
    if (sqlite3_column_type(Handle, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return sqlite3_column_double(Handle, column);
}

std::string SqliteStatement::Text(int column) const {
    // The text is fetched before its length, because fetching may convert the value and change its
    // byte count.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(Handle, column));
    return text ? std::string(text, size_t(sqlite3_column_bytes(Handle, column))) : std::string();
}

std::string_view SqliteStatement::Blob(int column) const {
    const void* bytes = sqlite3_column_blob(Handle, column);
    return bytes ? std::string_view(static_cast<const char*>(bytes),
                                    size_t(sqlite3_column_bytes(Handle, column)))
                 : std::string_view();
}

void SqliteStatement::BindOne(int index, int64_t value) {
    Check(sqlite3_bind_int64(Handle, index, value));
}
void SqliteStatement::BindOne(int index, double value) {
    Check(sqlite3_bind_double(Handle, index, value));
}
void SqliteStatement::BindOne(int index, const std::optional<double>& value) {
    Check(value ? sqlite3_bind_double(Handle, index, *value) : sqlite3_bind_null(Handle, index));
}
void SqliteStatement::BindOne(int index, std::string_view value) {
    // TRANSIENT makes SQLite copy the text, so a temporary may be passed.
    Check(sqlite3_bind_text64(Handle, index, value.data(), value.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
}

void SqliteStatement::BindOne(int index, const std::optional<std::string_view>& value) {
    // STATIC keeps only the pointer: the caller's buffer must stay unchanged until the step has
    // run.
    Check(value ? sqlite3_bind_text64(Handle, index, value->data(), value->size(), SQLITE_STATIC,
                                      SQLITE_UTF8)
                : sqlite3_bind_null(Handle, index));
}

void SqliteStatement::BindOne(int index, const SqliteBlob& value) {
    Check(
        sqlite3_bind_blob64(Handle, index, value.Bytes.data(), value.Bytes.size(), SQLITE_STATIC));
}

// IMMEDIATE takes the write lock at the start, so what the transaction reads cannot be changed by
// another writer before it writes.
SqliteTransaction::SqliteTransaction(SqliteDb& db) : Db(db) { Db.Exec("BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction() {
    if (Open) {
        // Called directly rather than through Exec, which could throw from a destructor.
        sqlite3_exec(Db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void SqliteTransaction::Commit() {
    // If COMMIT throws, Open stays true and the destructor rolls back.
    Db.Exec("COMMIT");
    Open = false;
}

namespace {

// The folder's entry of a renamed file reaches the disk only with the folder.
void SyncFolder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which means the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void Copy(SqliteDb& source, const std::string& partial) {
    SqliteDb copy(partial);
    sqlite3_backup* backup = sqlite3_backup_init(copy.Handle(), "main", source.Handle(), "main");
    if (!backup) {
        throw SqliteError(sqlite3_errmsg(copy.Handle()), sqlite3_errcode(copy.Handle()));
    }
    // Busy only while another connection holds a lock this moment needs: tried again.
    int rc = SQLITE_BUSY;
    for (int tries = 0; tries < 100; ++tries) {
        // -1 asks for all remaining pages in one step; the pauses between tries add up to at most
        // 100 × 50 ms = 5 s.
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
            break;
        }
        sqlite3_sleep(50);
    }
    // Finished before the result is checked, so the backup is released on failure too.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        throw SqliteError(std::string("backup: ") + sqlite3_errstr(rc), rc);
    }
    // One file, without a log beside it, whatever the source's journal mode.
    copy.Exec("PRAGMA journal_mode = DELETE");
}

}  // namespace

void BackupDatabase(SqliteDb& source, const std::string& file) {
    namespace fs = std::filesystem;
    const fs::path target(file);
    if (fs::exists(target)) {
        throw SqliteError(file + " exists already", SQLITE_CANTOPEN);
    }
    // Kept in the target's folder, so the rename stays within one file system; the process id
    // keeps two processes' partial files apart.
    const std::string partial = file + ".partial-" + std::to_string(::getpid());
    try {
        // Copy closes its connection before returning, so the file is complete and no longer open
        // when renamed.
        Copy(source, partial);
        fs::rename(partial, target);
    } catch (...) {
        std::error_code ignored;
        // With an error code the removal does not throw, and the original exception is the one
        // passed on.
        fs::remove(partial, ignored);
        throw;
    }
    SyncFolder(target.parent_path());
}
