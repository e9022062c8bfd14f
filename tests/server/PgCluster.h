#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"

// A throw-away PostgreSQL cluster in a folder of its own, listening on a Unix socket
// there and nowhere else, run as an unprivileged user when the tests run as root (the
// server refuses root). Removed with everything in it when destroyed. Every failure
// throws std::runtime_error with the server's log, so a test without its database
// fails rather than passes.
class PgCluster {
public:
    // A primary; with `standbyOf`, a streaming-replication standby of that one, copied
    // by pg_basebackup. Commits reach the disk only when `durable` (benchmarks); tests
    // throw the folder away and need not wait for it.
    explicit PgCluster(const PgCluster* standbyOf = nullptr, bool durable = false);
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // A new empty database: its connection URI.
    std::string CreateDatabase();
    // The URI of a database by name.
    std::string Url(const std::string& database) const;

    void Start();
    void Stop(const char* mode = "fast");  // fast: ends sessions; immediate: as a crash
    // What the server logged.
    std::string Log() const;

private:
    void Run(const std::vector<std::string>& command) const;

    TempFolder Folder;
    std::string Data, Socket;
    bool Running = false;
    int Databases = 0;
};
