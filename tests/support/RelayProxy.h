#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <memory>

// A TCP relay from a free loopback port to a loopback target, run on a thread of its
// own: what passes each way is kept for the test to read, each way can be held back by
// a delay (half a network's round trip), and a connection can be cut after a number of
// the server's bytes (a link lost in the middle of a reply).
class RelayProxy {
public:
    explicit RelayProxy(uint16_t target, std::chrono::milliseconds delayEachWay = {});
    ~RelayProxy();

    uint16_t Port() const;
    // What the clients sent, and the server, on every connection so far.
    QByteArray FromClient() const;
    QByteArray FromServer() const;
    void Clear();
    // The next connection passes this many of the server's bytes to the client, then
    // is closed both ways.
    void CutAfter(int64_t serverBytes);

private:
    class Relay;
    std::unique_ptr<Relay> Me;
};
