/*
 * Builds and controls a PostgreSQL cluster through the server's own command-line tools, using
 * libpq only to create databases. The constructor fills the data folder with initdb or
 * pg_basebackup, completes the configuration and calls Start, so a constructed object has a
 * running server. The tools go through Run, which drops root, waits and turns failure into an
 * exception. Running changes only after pg_ctl has succeeded, and tells the destructor whether to
 * stop a server.
 */
#include "PgCluster.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// The unprivileged user the server runs as when the tests are root.
constexpr uid_t Nobody = 65534;

std::string Bin(const std::string& program) { return std::string(KORVENET_PG_BIN) + "/" + program; }

}  // namespace

PgCluster::PgCluster(const PgCluster* standbyOf, bool durable)
    : Data(Folder.File("data")), Socket(Folder.File("socket")) {
    // Must precede the first Run: its commands no longer have root's rights and have to create
    // entries in this folder.
    if (geteuid() == 0 && chown(Folder.Path.c_str(), Nobody, Nobody) != 0) {
        throw std::runtime_error("cannot hand the cluster's folder to the unprivileged user");
    }
    Run({"mkdir", "-m", "700", Socket});
    if (standbyOf) {
        // -R writes the standby's connection to the primary and its signal file.
        Run({Bin("pg_basebackup"), "-h", standbyOf->Socket, "-U", "korvenet", "-D", Data, "-R",
             "-X", "stream", "--checkpoint", "fast", "--no-sync"});
        // The copied configuration still names the primary's socket folder. PostgreSQL takes the
        // last of repeated settings, so this line gives the standby its own.
        std::ofstream(Data + "/postgresql.conf", std::ios::app)
            << "unix_socket_directories = '" << Socket << "'\n";
    } else {
        Run({Bin("initdb"), "--pgdata", Data, "--username", "korvenet", "--auth", "trust",
             "--encoding", "UTF8", "--locale", "C", "--no-sync", "--no-instructions"});
        // Unix socket only.
        std::ofstream conf(Data + "/postgresql.conf", std::ios::app);
        conf << "listen_addresses = ''\nunix_socket_directories = '" << Socket << "'\n"
             << "max_connections = 200\nlogging_collector = off\n";
        // These settings guard against a crash of the operating system, not of the server process,
        // so recovery after an immediate stop still works.
        if (!durable) {
            conf << "fsync = off\nfull_page_writes = off\n";
        } else {
            conf << "shared_buffers = 512MB\nmax_wal_size = 4GB\n";
        }
    }
    Start();
}

PgCluster::~PgCluster() {
    if (Running) {
        try {
            // Runs before the members are destroyed, so the server is down when its folder goes.
            // An exception leaving a destructor would end the whole test program.
            Stop("immediate");
        } catch (const std::runtime_error&) {
            // the folder goes anyway
        }
    }
}

void PgCluster::Run(const std::vector<std::string>& command) const {
    std::vector<std::string> full;
    if (geteuid() == 0) {
        full = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    full.insert(full.end(), command.begin(), command.end());
    // Everything the child needs is made before the fork: the tests' own threads may
    // hold the allocator's lock at that moment.
    const std::string output = Folder.File("command.out");
    std::vector<char*> argv;
    // The pointers lead into the strings of `full`, which must not change from here until execvp.
    for (std::string& arg : full) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // O_TRUNC keeps only this command's output for the error text. O_CLOEXEC closes this
    // descriptor at exec, while the copies made by dup2 stay open.
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child = fork();
    if (child == 0) {
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp failed. _exit skips the exit handlers and buffered output
        // inherited from the test process.
        _exit(127);
    }
    if (out >= 0) {
        close(out);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream written(output);
        std::stringstream text;
        text << written.rdbuf();
        std::string what;
        for (const std::string& arg : command) {
            what += arg + " ";
        }
        throw std::runtime_error(what + "failed: " + text.str() + Log());
    }
}

void PgCluster::Start() {
    // --wait returns once the server is ready, so CreateDatabase can connect straight away.
    Run({Bin("pg_ctl"), "start", "--pgdata", Data, "--wait", "--log", Folder.File("server.log")});
    Running = true;
}

void PgCluster::Stop(const char* mode) {
    Run({Bin("pg_ctl"), "stop", "--pgdata", Data, "--wait", "--mode", mode});
    Running = false;
}

std::string PgCluster::Log() const {
    std::ifstream log(Folder.File("server.log"));
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

std::string PgCluster::Url(const std::string& database) const {
    // The host part is left empty and given as a parameter: libpq takes a host that starts with a
    // slash as a socket folder.
    return "postgresql://korvenet@/" + database + "?host=" + Socket;
}

std::string PgCluster::CreateDatabase() {
    const std::string name = "test" + std::to_string(++Databases);
    // CREATE DATABASE needs a session in an existing database; initdb makes "postgres".
    PGconn* conn = PQconnectdb(Url("postgres").c_str());
    PGresult* result = PQexec(conn, ("CREATE DATABASE " + name).c_str());
    // After a failed connection the result is null, which PQresultStatus reports as a fatal error,
    // so that case throws below too.
    const bool created = PQresultStatus(result) == PGRES_COMMAND_OK;
    // Copied because PQfinish frees the connection's message.
    const std::string why = PQerrorMessage(conn);
    PQclear(result);
    PQfinish(conn);
    if (!created) {
        throw std::runtime_error("CREATE DATABASE " + name + ": " + why + Log());
    }
    return Url(name);
}
