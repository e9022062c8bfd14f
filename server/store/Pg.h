#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Thin owners of libpq's handles. Every failure throws PgError with the server's
// message; values travel as parameters only, never written into SQL.
class PgError : public std::runtime_error {
public:
    PgError(const std::string& what, bool connectionLost, std::string state = {})
        : std::runtime_error(what), ConnectionLost(connectionLost), State(std::move(state)) {}
    bool ConnectionLost;  // the connection is gone: open a new one
    std::string State;    // the SQLSTATE, when the server sent one
};

// One parameter in text form; none is SQL NULL.
using PgValue = std::optional<std::string>;
PgValue PgText(int64_t value);
PgValue PgText(double value);  // every digit kept
PgValue PgText(const std::optional<double>& value);

class PgResult {
public:
    explicit PgResult(PGresult* result) : Result(result, PQclear) {}
    int Rows() const { return PQntuples(Result.get()); }
    bool IsNull(int row, int column) const { return PQgetisnull(Result.get(), row, column); }
    std::string Text(int row, int column) const { return PQgetvalue(Result.get(), row, column); }
    int64_t Int(int row, int column) const;
    double Real(int row, int column) const;
    std::optional<double> OptionalReal(int row, int column) const;
    int64_t Affected() const;
    // The same of a result asked for in binary form: int8, float8 and boolean columns.
    int64_t BinaryInt(int row, int column) const;
    double BinaryReal(int row, int column) const;
    std::optional<double> BinaryOptionalReal(int row, int column) const;
    bool BinaryBool(int row, int column) const;
    const PGresult* Raw() const { return Result.get(); }

private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> Result;
};

struct PgStatement {
    std::string Sql;
    std::vector<PgValue> Values;
};

class PgConnection {
public:
    // Connects to a connection URI or key=value text; throws PgError when it cannot.
    explicit PgConnection(const std::string& url);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    PGconn* Handle() const { return Conn; }
    bool Lost() const { return PQstatus(Conn) != CONNECTION_OK; }
    // SQL with $1, $2, ... and their values; the result in text form, or in binary form,
    // which large results take in a fraction of the time.
    PgResult Exec(const std::string& sql, const std::vector<PgValue>& values = {},
                  bool binaryResult = false);
    // Several statements of fixed SQL, without values.
    void ExecScript(const std::string& sql);
    // Statements with values sent at once and run in one transaction, each with a
    // snapshot of its own: one round trip; committed when this returns, wholly rolled
    // back when one fails, whose error is thrown.
    void ExecTogether(const std::vector<PgStatement>& statements);

private:
    PgResult Checked(PgResult result);
    PgError Failure(const PGresult* result) const;

    PGconn* Conn = nullptr;
};

// BEGIN on construction; rolled back unless Commit was called.
class PgTransaction {
public:
    explicit PgTransaction(PgConnection& db) : Db(db) { Db.Exec("BEGIN"); }
    ~PgTransaction();
    void Commit();

private:
    PgConnection& Db;
    bool Open = true;
};

// A PostgreSQL array literal of texts, each quoted, none as NULL: one parameter that
// carries a column of a many-row statement.
std::string PgArray(const std::vector<PgValue>& items);
