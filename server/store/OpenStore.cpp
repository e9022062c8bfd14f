#include <stdexcept>

#include "store/SqliteStore.h"

std::unique_ptr<Store> OpenStore(const std::string& url, const StoreOptions& options) {
    const std::string scheme = "sqlite:";
    std::string path = url;
    if (url.rfind(scheme, 0) == 0) {
        path = url.substr(scheme.size());
    } else if (url.find("://") != std::string::npos) {
        throw std::runtime_error("unsupported database " + url + " (sqlite:PATH is)");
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
