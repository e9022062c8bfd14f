#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "Deadlines.h"
#include "IngestPorts.h"

// What the connections of one port share with it: the sink, the settings, the count
// of open connections and their deadlines. Held by the port and by every connection, so that a
// connection outliving the port finds it intact.
struct PortShared {
    PortShared(boost::asio::io_context& io, ReportSink& sink, const IngestSettings& settings,
               std::shared_ptr<boost::asio::ssl::context> tls)
        : Sink(sink),
          Settings(settings),
          Tls(std::move(tls)),
          Watch(std::make_shared<Deadlines>(io, settings.SlowClientTimeout)) {}

    ReportSink& Sink;
    const IngestSettings Settings;
    const std::shared_ptr<boost::asio::ssl::context> Tls;  // this port's, or none
    std::atomic<size_t> Open{0};
    const std::shared_ptr<Deadlines> Watch;

    void Log(std::string_view line) const {
        if (Settings.Log) {
            Settings.Log(line);
        }
    }
};

// One connection's place under the port's limit, given back when the connection ends.
class ConnectionSlot {
public:
    // None when the port is full.
    static std::unique_ptr<ConnectionSlot> Take(std::shared_ptr<PortShared> shared) {
        if (shared->Open.fetch_add(1) >= shared->Settings.MaxConnections) {
            shared->Open.fetch_sub(1);
            return nullptr;
        }
        return std::unique_ptr<ConnectionSlot>(new ConnectionSlot(std::move(shared)));
    }
    ~ConnectionSlot() { Shared->Open.fetch_sub(1); }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

    PortShared& Port() const { return *Shared; }

private:
    explicit ConnectionSlot(std::shared_ptr<PortShared> shared) : Shared(std::move(shared)) {}
    std::shared_ptr<PortShared> Shared;
};

inline int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
