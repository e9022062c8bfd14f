#include <regex>
#include <stdexcept>

#include "store/PgStore.h"
#include "store/SqliteStore.h"

namespace {

bool IsPostgres(const std::string& url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

}  // namespace

std::string ShownDatabase(const std::string& url) {
    // scheme://user:password@host... and password=... in the query
    static const std::regex userPassword(R"(^([a-z]+://[^/@:]*):[^/@]*@)");
    static const std::regex queryPassword(R"(([?&]password=)[^&]*)");
    return std::regex_replace(std::regex_replace(url, userPassword, "$1:***@"), queryPassword,
                              "$1***");
}

std::unique_ptr<Store> OpenStore(const std::string& url, const StoreOptions& options) {
    if (IsPostgres(url)) {
        if (!options.ReadDatabase.empty() && !IsPostgres(options.ReadDatabase)) {
            throw std::runtime_error("read database " + ShownDatabase(options.ReadDatabase) +
                                     ": a postgresql:// URI is needed");
        }
        try {
            return std::make_unique<PgStore>(url, options);
        } catch (const PgError& error) {
            throw std::runtime_error("database " + ShownDatabase(url) + ": " + error.what());
        }
    }
    if (!options.ReadDatabase.empty()) {
        throw std::runtime_error("a read database needs a PostgreSQL database");
    }
    const std::string scheme = "sqlite:";
    std::string path = url;
    if (url.rfind(scheme, 0) == 0) {
        path = url.substr(scheme.size());
    } else if (url.find("://") != std::string::npos) {
        throw std::runtime_error("unsupported database " + ShownDatabase(url) +
                                 " (sqlite:PATH and postgresql://... are)");
    }
    if (path.empty()) {
        throw std::runtime_error("no database file in " + url);
    }
    try {
        return std::make_unique<SqliteStore>(path, options);
    } catch (const SqliteError& error) {
        throw std::runtime_error(std::string("database ") + path + ": " + error.what());
    }
}
