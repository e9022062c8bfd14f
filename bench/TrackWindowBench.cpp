// A day's track at one fix a second (86 400 lines, about 900 parts) from korvenetd to
// the client, with the reply window and without it (`--reply-window 1`), straight over
// loopback and through a relay that holds each way back 25 ms (a 50 ms round trip).
// Times the request to the delivered reply on a logged-on connection and counts the
// round trips the transfer waited for: the request and each acknowledgement. Prints
// `NAME: figure (goal X)` lines at the end, with the spread of the rounds.
//
//   TrackWindowBench [benchmark options]
// The transfer without the window at 50 ms takes some 50 s a round; it runs once unless
// --benchmark_repetitions asks for more.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DayOfFixes.h"
#include "Korvenetd.h"
#include "link/ServerKlient.h"
#include "platform/DateTime.h"
#include "support/RelayProxy.h"

namespace {

const QDate Day(2026, 3, 15);

// A korvenetd with the day stored, offering the window or not.
struct DayServer {
    explicit DayServer(const QStringList& options) {
        Server.Admin({QStringLiteral("fleet"), QStringLiteral("add"), QStringLiteral("north")});
        const QByteArray token = Server.AddDevice(QStringLiteral("A100"), QStringLiteral("north"));
        Server.Admin({QStringLiteral("account"), QStringLiteral("add"),
                      QStringLiteral("dispatcher"), QStringLiteral("--fleet"),
                      QStringLiteral("north"), QStringLiteral("--password-stdin")},
                     "demo\n");
        Ready = StoreFixes(Server.Database.toStdString(), DayOfFixes(token.toStdString(), Day)) &&
                Server.Start(options);
    }
    QTemporaryDir Folder;
    Korvenetd Server{Folder.path()};
    bool Ready = false;
};

std::unique_ptr<DayServer> Windowed, Plain;

struct Transfer {
    bool Whole = false;
    double Seconds = 0;
    int RoundTrips = 0;  // the request and each "R"
};

int RoundTripsIn(const QByteArray& fromClient) {
    int trips = 0;
    for (qsizetype at = 0; at + PacketHeaderSize <= fromClient.size();) {
        const TPacketHeader packet = HeaderAt(fromClient.mid(at));
        trips += packet.Command == cmdNextPart || packet.Command == cmdTrace;
        at += PacketHeaderSize + std::max<qsizetype>(RequestDataSize(packet.Command), 0);
    }
    return trips;
}

// One logged-on connection through a relay with a delay, kept for every round: the
// server lets an address log on only so often.
class DaySession {
public:
    DaySession(quint16 port, std::chrono::milliseconds delay)
        : Relay(port, delay), Klient(QStringLiteral("127.0.0.1"), Relay.Port()) {
        Klient.SetLogin(QStringLiteral("dispatcher"));
        Klient.SetPassword(QStringLiteral("demo"));
        Klient.OnReply = [this] { Loop.quit(); };
        Klient.OnReplyFailed = Klient.OnSilence = Klient.OnServerClosed = [this] { Loop.quit(); };
        Klient.SetActive(true);
        Loop.exec();
    }

    // The day since midnight.
    Transfer FetchDay() {
        Transfer transfer;
        if (!Klient.LoggedIn) {
            return transfer;
        }
        Relay.Clear();
        QElapsedTimer clock;
        clock.start();
        Klient.SendTraceRequest("A100", DateTime::Encode(Day, QTime(0, 0)));
        Loop.exec();
        transfer.Seconds = double(clock.nsecsElapsed()) / 1e9;
        transfer.Whole =
            Klient.ReplyCommand == cmdTrace && Klient.Reply.Bytes().count('\n') == 86400;
        transfer.RoundTrips = RoundTripsIn(Relay.FromClient());
        return transfer;
    }

private:
    RelayProxy Relay;
    TServerKlient Klient;
    QEventLoop Loop;
};

std::map<std::pair<int64_t, int64_t>, std::unique_ptr<DaySession>> Sessions;

std::map<std::string, std::vector<Transfer>> Rounds;

// Arguments: with the window (1) or not (0), the delay each way in ms.
void BM_DayTrack(benchmark::State& state) {
    const std::string name =
        std::string(state.range(0) ? "window" : "plain") + "/" + std::to_string(state.range(1));
    std::unique_ptr<DaySession>& session = Sessions[{state.range(0), state.range(1)}];
    if (!session) {
        session =
            std::make_unique<DaySession>((state.range(0) ? *Windowed : *Plain).Server.Dispatch,
                                         std::chrono::milliseconds(state.range(1)));
    }
    for (auto _ : state) {
        const Transfer transfer = session->FetchDay();
        if (!transfer.Whole) {
            state.SkipWithError("the day did not come whole");
            return;
        }
        state.SetIterationTime(transfer.Seconds);
        state.counters["round trips"] = transfer.RoundTrips;
        Rounds[name].push_back(transfer);
    }
}
BENCHMARK(BM_DayTrack)->Args({1, 0})->Args({0, 0})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayTrack)
    ->Args({1, 25})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayTrack)
    ->Args({0, 25})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::vector<double> Seconds(const std::string& name) {
    std::vector<double> seconds;
    for (const Transfer& transfer : Rounds[name]) {
        seconds.push_back(transfer.Seconds);
    }
    return seconds;
}

void PrintTime(const char* label, const std::string& name, const char* goal) {
    const std::vector<double> seconds = Seconds(name);
    if (seconds.empty()) {
        return;
    }
    std::printf("%s: %.2f s%s, rounds %.2f to %.2f of %zu\n", label, Median(seconds), goal,
                *std::min_element(seconds.begin(), seconds.end()),
                *std::max_element(seconds.begin(), seconds.end()), seconds.size());
}

void PrintRatio(const char* label, const std::string& measured, const std::string& reference) {
    const double a = Median(Seconds(measured)), b = Median(Seconds(reference));
    if (a > 0 && b > 0) {
        std::printf("%s: %.3f\n", label, a / b);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Windowed = std::make_unique<DayServer>(QStringList{});
    Plain = std::make_unique<DayServer>(
        QStringList{QStringLiteral("--reply-window"), QStringLiteral("1")});
    if (!Windowed->Ready || !Plain->Ready) {
        std::fprintf(stderr, "korvenetd did not start with the day stored\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    for (const char* name : {"window/0", "window/25"}) {
        if (!Rounds[name].empty()) {
            std::printf("day track round trips: %d (goal 60)\n", Rounds[name].front().RoundTrips);
            break;
        }
    }
    if (!Rounds["plain/0"].empty()) {
        std::printf("day track round trips without window: %d\n",
                    Rounds["plain/0"].front().RoundTrips);
    }
    PrintTime("day track 50 ms round trip", "window/25", " (goal 3 s)");
    PrintTime("day track 50 ms round trip without window", "plain/25", "");
    PrintRatio("day track window/plain 50 ms round trip", "window/25", "plain/25");
    PrintTime("day track loopback", "window/0", "");
    PrintTime("day track loopback without window", "plain/0", "");
    PrintRatio("day track window/plain loopback", "window/0", "plain/0");
    Sessions.clear();
    Windowed.reset();
    Plain.reset();
    benchmark::Shutdown();
}
