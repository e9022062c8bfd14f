#include "store/Pg.h"

#include <endian.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

std::string Message(PGconn* conn) {
    std::string text = PQerrorMessage(conn);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

PgValue PgText(int64_t value) { return std::to_string(value); }

PgValue PgText(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

PgValue PgText(const std::optional<double>& value) { return value ? PgText(*value) : std::nullopt; }

int64_t PgResult::Int(int row, int column) const {
    return std::stoll(PQgetvalue(Result.get(), row, column));
}

double PgResult::Real(int row, int column) const {
    return std::stod(PQgetvalue(Result.get(), row, column));
}

std::optional<double> PgResult::OptionalReal(int row, int column) const {
    return IsNull(row, column) ? std::nullopt : std::optional(Real(row, column));
}

int64_t PgResult::BinaryInt(int row, int column) const {
    uint64_t value;
    std::memcpy(&value, PQgetvalue(Result.get(), row, column), sizeof value);
    return int64_t(be64toh(value));
}

double PgResult::BinaryReal(int row, int column) const {
    return std::bit_cast<double>(BinaryInt(row, column));
}

std::optional<double> PgResult::BinaryOptionalReal(int row, int column) const {
    return IsNull(row, column) ? std::nullopt : std::optional(BinaryReal(row, column));
}

bool PgResult::BinaryBool(int row, int column) const {
    return *PQgetvalue(Result.get(), row, column) != 0;
}

int64_t PgResult::Affected() const {
    const char* count = PQcmdTuples(Result.get());
    return *count ? std::stoll(count) : 0;
}

PgConnection::PgConnection(const std::string& url) {
    // A server that does not answer is given up after a few seconds, unless the URI
    // says otherwise.
    const char* keys[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {"5", url.c_str(), nullptr};
    Conn = PQconnectdbParams(keys, values, 1);
    if (PQstatus(Conn) != CONNECTION_OK) {
        const std::string why = Message(Conn);
        PQfinish(Conn);
        throw PgError(why, true);
    }
    // The server's notices ("already exists, skipping") are no errors and no log lines.
    PQsetNoticeProcessor(
        Conn, [](void*, const char*) {}, nullptr);
    // Fix times and texts are exchanged as numbers and UTF-8, whatever the server's
    // defaults.
    Exec("SET client_encoding = 'UTF8'");
}

PgConnection::~PgConnection() { PQfinish(Conn); }

PgResult PgConnection::Exec(const std::string& sql, const std::vector<PgValue>& values,
                            bool binaryResult) {
    std::vector<const char*> texts;
    texts.reserve(values.size());
    for (const PgValue& value : values) {
        texts.push_back(value ? value->c_str() : nullptr);
    }
    return Checked(PgResult(PQexecParams(Conn, sql.c_str(), int(texts.size()), nullptr,
                                         texts.data(), nullptr, nullptr, binaryResult ? 1 : 0)));
}

void PgConnection::ExecScript(const std::string& sql) {
    Checked(PgResult(PQexec(Conn, sql.c_str())));
}

PgError PgConnection::Failure(const PGresult* result) const {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state ? state : "";
    // 08: the connection failed; 57P: the server is shutting down or restarting.
    const bool lost = Lost() || code.rfind("08", 0) == 0 || code.rfind("57P", 0) == 0;
    const char* text = result ? PQresultErrorMessage(result) : "";
    std::string why = *text ? text : Message(Conn);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) {
        why.pop_back();
    }
    return PgError(why, lost, code);
}

PgResult PgConnection::Checked(PgResult result) {
    const PGresult* raw = result.Raw();
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw Failure(raw);
    }
    return result;
}

// A pipeline: every statement sent, then one sync, whose end commits them together.
void PgConnection::ExecTogether(const std::vector<PgStatement>& statements) {
    if (!PQenterPipelineMode(Conn)) {
        throw Failure(nullptr);
    }
    struct Leave {
        PGconn* Conn;
        ~Leave() { PQexitPipelineMode(Conn); }
    } leave{Conn};
    for (const PgStatement& statement : statements) {
        std::vector<const char*> texts;
        for (const PgValue& value : statement.Values) {
            texts.push_back(value ? value->c_str() : nullptr);
        }
        if (!PQsendQueryParams(Conn, statement.Sql.c_str(), int(texts.size()), nullptr,
                               texts.data(), nullptr, nullptr, 0)) {
            throw Failure(nullptr);
        }
    }
    if (!PQpipelineSync(Conn)) {
        throw Failure(nullptr);
    }
    // Each statement's results end with a null; after a failure the rest come aborted.
    std::optional<PgError> failed;
    for (size_t i = 0; i < statements.size(); ++i) {
        PGresult* first = PQgetResult(Conn);
        if (!first) {
            throw Failure(nullptr);  // the connection went
        }
        for (PGresult* result = first; result; result = PQgetResult(Conn)) {
            const ExecStatusType status = PQresultStatus(result);
            if (!failed && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK &&
                status != PGRES_PIPELINE_ABORTED) {
                failed = Failure(result);
            }
            PQclear(result);
        }
    }
    const PgResult sync(PQgetResult(Conn));
    if (failed) {
        throw *failed;
    }
    if (!sync.Raw() || PQresultStatus(sync.Raw()) != PGRES_PIPELINE_SYNC) {
        throw Failure(sync.Raw());
    }
}

PgTransaction::~PgTransaction() {
    if (Open && !Db.Lost()) {
        try {
            Db.Exec("ROLLBACK");
        } catch (const PgError&) {
            // the connection went with the failure; nothing is left to roll back
        }
    }
}

void PgTransaction::Commit() {
    Db.Exec("COMMIT");
    Open = false;
}

std::string PgArray(const std::vector<PgValue>& items) {
    std::string text = "{";
    for (const PgValue& item : items) {
        if (text.size() > 1) {
            text += ',';
        }
        if (!item) {
            text += "NULL";
            continue;
        }
        text += '"';
        for (char c : *item) {
            if (c == '"' || c == '\\') {
                text += '\\';
            }
            text += c;
        }
        text += '"';
    }
    return text + "}";
}
