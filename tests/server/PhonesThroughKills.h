#pragma once

#include <gtest/gtest.h>

#include <QDateTime>

#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Korvenetd.h"
#include "Phone.h"
#include "store/Store.h"

// Phones of new devices K0, K1, ... of a fleet, each reporting a fix a second from a
// day ago as fast as it is answered, while their korvenetd is SIGKILLed again and
// again and started at once each time, as a crashing server under a supervisor is.
class PhonesThroughKills {
public:
    PhonesThroughKills(Korvenetd& server, const QString& fleet, int count) : Server(server) {
        const int64_t start = QDateTime::currentSecsSinceEpoch() - 86000;
        for (int i = 0; i < count; ++i) {
            Phones.push_back(std::make_unique<Phone>(
                server.AddDevice(QStringLiteral("K%1").arg(i), fleet).toStdString(), Port, start));
        }
    }
    ~PhonesThroughKills() { Finish(); }

    // `kills` starts, each killed after 40 to 200 ms of reports.
    testing::AssertionResult KillRepeatedly(int kills, unsigned seed) {
        std::mt19937 random(seed);
        for (int kill = 0; kill < kills; ++kill) {
            if (!Server.Start()) {
                return testing::AssertionFailure()
                       << "start " << kill << ": " << Server.Log().toStdString();
            }
            Follow();
            std::this_thread::sleep_for(std::chrono::milliseconds(40 + random() % 160));
            Server.Kill();
        }
        return testing::AssertionSuccess();
    }

    // The phones report to the server's port of its last start; they start with the first.
    void Follow() {
        Port = Server.Http;
        if (Running.empty()) {
            for (auto& phone : Phones) {
                Running.emplace_back([&phone, this] { phone->Run(Stop); });
            }
        }
    }

    size_t Acknowledged() const {
        size_t count = 0;
        for (const auto& phone : Phones) {
            count += phone->AcknowledgedCount;
        }
        return count;
    }

    void Finish() {
        Stop = true;
        for (std::thread& thread : Running) {
            thread.join();
        }
        Running.clear();
    }

    // Once the phones are finished: every acknowledged report is stored exactly once,
    // and a report stored but not acknowledged is only the one sent at a kill. The
    // number acknowledged.
    size_t ExpectEachAcknowledgedStoredOnce(Store& store) const {
        size_t acknowledged = 0;
        for (size_t i = 0; i < Phones.size(); ++i) {
            const auto device = store.DeviceByNumber("K" + std::to_string(i));
            EXPECT_TRUE(device);
            const std::vector<Position> stored =
                device ? store.Track(device->Id, 0, INT64_MAX) : std::vector<Position>{};
            std::map<int64_t, int> times;
            for (const Position& p : stored) {
                ++times[p.FixTimeMs];
            }
            for (int64_t ms : Phones[i]->Acknowledged) {
                EXPECT_EQ(times[ms], 1) << "device " << i << " at " << ms;
            }
            EXPECT_LE(stored.size(), Phones[i]->Acknowledged.size() + 1) << "device " << i;
            acknowledged += Phones[i]->Acknowledged.size();
        }
        return acknowledged;
    }

    std::vector<std::unique_ptr<Phone>> Phones;

private:
    Korvenetd& Server;
    std::atomic<quint16> Port{0};
    std::atomic<bool> Stop{false};
    std::vector<std::thread> Running;
};
