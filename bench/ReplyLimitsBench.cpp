// What a hostile server costs the client, against the largest legitimate reply of
// today (four days of one vehicle's track, 421 KB compressed), each served over
// loopback by a peer in the same process that sends the next part on every "R": an
// endless reply (parts of 1024 bytes for ever), refused at the compressed limit, and a
// zlib bomb (601 MB of zeros), refused at the inflated limit. Prints the time ratios
// at the end; each benchmark counts the peak memory that its runs added.
//
//   ReplyLimitsBench [benchmark options]

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "RatioReporter.h"
#include "link/ServerKlient.h"
#include "protocol/Zip.h"
#include "support/PacketBytes.h"
#include "support/ProcessMemory.h"
#include "support/ZlibBomb.h"

namespace {

// The parts of a reply as a server sends them: part i of `count` for i from 1.
using PartSource = std::function<QByteArray(int index)>;

QByteArray Part(int count, int index, const QByteArray& data) {
    return Packet(cmdTrace, count, index, data);
}

PartSource PartsOf(const QByteArray& zipped) {
    const int count = int((zipped.size() + MaxDataLength - 1) / MaxDataLength);
    return [zipped, count](int index) {
        return Part(count, index, zipped.mid((index - 1) * MaxDataLength, MaxDataLength));
    };
}

// One logged-on connection per reply: the peer answers the logon, then serves the
// parts; ends when the client delivers the reply or gives it up.
class Session {
public:
    // True when the reply was delivered.
    bool Serve(const PartSource& parts) {
        Listener.listen(QHostAddress::LocalHost, 0);
        TServerKlient klient(QStringLiteral("127.0.0.1"), Listener.serverPort());
        QEventLoop loop;
        bool delivered = false;
        klient.OnReply = [&] {
            if (klient.ReplyCommand == cmdLogon) {
                return klient.SendTraceRequest("A100", 0);
            }
            delivered = true;
            loop.quit();
        };
        klient.OnReplyFailed = [&] { loop.quit(); };
        klient.OnSilence = [&] { loop.quit(); };
        std::unique_ptr<QTcpSocket> peer;
        QByteArray received;
        // The logon, the track request and each "R" have sizes of their own.
        const auto answer = [&](uint8_t command, int32_t index) {
            if (command == cmdLogon) {
                TByteBuffer logon(QByteArray("LOGON"));
                ZipStream(logon);
                QByteArray reply = Part(1, 1, logon.Bytes());
                reply[20] = char(cmdLogon);
                peer->write(reply);
            } else {
                peer->write(parts(command == cmdTrace ? 1 : index + 1));
            }
        };
        QObject::connect(&Listener, &QTcpServer::newConnection, &loop, [&] {
            peer.reset(Listener.nextPendingConnection());
            QObject::connect(peer.get(), &QTcpSocket::readyRead, &loop, [&] {
                received += peer->readAll();
                while (received.size() >= 21) {
                    TPacketHeader header;
                    std::memcpy(&header, received.constData(), sizeof(header));
                    const qsizetype size = header.Command == cmdLogon   ? 55
                                           : header.Command == cmdTrace ? 46
                                                                        : 21;
                    if (received.size() < size) {
                        return;
                    }
                    received.remove(0, size);
                    answer(header.Command, header.PartIndex);
                }
            });
        });
        klient.SetActive(true);
        loop.exec();
        Listener.close();
        return delivered;
    }

private:
    QTcpServer Listener;
};

// Each run, and the memory that the runs add at their peak.
void Run(benchmark::State& state, const PartSource& parts, bool delivered) {
    Session session;
    ResetPeakMemory();
    const qint64 before = StatusKilobytes("VmRSS:");
    for (auto _ : state) {
        if (session.Serve(parts) != delivered) {
            state.SkipWithError("the reply did not end as it should");
            return;
        }
    }
    state.counters["added peak MB"] = double(StatusKilobytes("VmHWM:") - before) / 1024;
}

// Four days at a point every 10 s, text shaped like the simulator's track lines.
QByteArray FourDaysZipped() {
    QRandomGenerator random(4);
    QByteArray text;
    for (int second = 0; second < 4 * 86400; second += 10) {
        char line[96];
        const int n = std::snprintf(
            line, sizeof line, "%02d.12.2026,%02d:%02d:%02d,A,A100,%.6f,%.6f,%d,%d\r\n",
            17 + second / 86400, second / 3600 % 24, second / 60 % 60, second % 60,
            48.7 + random.bounded(0.1), 44.5 + random.bounded(0.1), random.bounded(90),
            random.bounded(360));
        text.append(line, n);
    }
    TByteBuffer buffer(text);
    ZipStream(buffer);
    return buffer.Bytes();
}

void BM_FourDayTrack(benchmark::State& state) {
    static const QByteArray zipped = FourDaysZipped();
    state.counters["zipped bytes"] = double(zipped.size());
    Run(state, PartsOf(zipped), true);
}

// As many parts of 1024 bytes as may fit, sent for ever.
void BM_EndlessReply(benchmark::State& state) {
    const QByteArray data(MaxDataLength, 'x');
    Run(
        state, [data](int index) { return Part(int(DefaultMaxZippedReplySize), index, data); },
        false);
}

void BM_Bomb(benchmark::State& state) {
    static const QByteArray zipped = ZlibBomb(qsizetype{601} << 20);
    state.counters["zipped bytes"] = double(zipped.size());
    Run(state, PartsOf(zipped), false);
}

BENCHMARK(BM_FourDayTrack)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EndlessReply)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Bomb)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("endless reply / four-day track: %.1f\n",
                reporter.Ratio("BM_EndlessReply/iterations:3", "BM_FourDayTrack"));
    std::printf("bomb / four-day track: %.1f\n",
                reporter.Ratio("BM_Bomb/iterations:3", "BM_FourDayTrack"));
    return 0;
}
