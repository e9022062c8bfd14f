// The request controller driven by an arbitrary sequence of events, with no socket
// and no window: packet bytes as the socket would read them, whole packets of any
// command and part numbers, zipped replies, the user's commands, socket errors, the
// silence of the server and the turns of the event loop (the automatic refresh).
// Each event is a byte choosing it and the bytes it takes.
//
// The controller never crashes; its busy state is on exactly while a request of the
// user's is outstanding; and a vehicle's cache changes only while a track request
// (or the logon that sends one) is outstanding.

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "Fuzz.h"
#include "fleet/uAvtoList.h"
#include "link/ConnectionSettings.h"
#include "link/RequestController.h"
#include "link/ServerKlient.h"
#include "protocol/Zip.h"
#include "support/PacketBytes.h"
#include "support/Sandbox.h"
#include "trace/uKlientBase.h"

namespace {

// The input read front to back; what it lacks reads as zeros.
class TEvents {
public:
    explicit TEvents(QByteArrayView input) : Input(input) {}
    bool AtEnd() const { return At >= Input.size(); }
    uint8_t Byte() { return AtEnd() ? 0 : uint8_t(Input[At++]); }
    QByteArray Take(qsizetype n) {
        const qsizetype from = std::min(At, Input.size());
        At += n;
        return Input.sliced(from, std::min(n, Input.size() - from)).toByteArray();
    }

private:
    QByteArrayView Input;
    qsizetype At = 0;
};

constexpr uint8_t Commands[] = {cmdLogon, cmdDirectory, cmdPosition, cmdTrace, cmdNextPart, 'x'};
const QByteArray Vehicles[] = {"A100", "A101", ""};

std::optional<QByteArray> CacheBytes(const TKlientBase& store) {
    std::optional<QByteArray> all;
    for (const QByteArray& id : Vehicles) {
        if (const auto path = store.CacheFile(id)) {
            QFile file(*path);
            if (file.open(QIODevice::ReadOnly)) {
                all = all.value_or(QByteArray()) + id + ':' + file.readAll();
            }
        }
    }
    return all;
}

void RemoveCaches(const TKlientBase& store) {
    for (const QByteArray& id : Vehicles) {
        if (const auto path = store.CacheFile(id)) {
            QFile::remove(*path);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TheSandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Sandbox& box = fuzz::TheSandbox();
    TConnectionSettings settings;  // a connection never leaves the process: no address
    settings.ServerPort = QStringLiteral("1");

    TKlientBase traces(box.Folder());
    RemoveCaches(traces);
    TAvtoList avtos;
    TRequestController requests(avtos, traces, settings);
    bool enabled = true;
    requests.OnBusy = [&](bool busy) { enabled = !busy; };
    requests.CreateKlient();
    TServerKlient& klient = *requests.Klient;

    TEvents events(fuzz::Bytes(data, size));
    while (!events.AtEnd()) {
        const bool traceAsked = requests.Outstanding() && (klient.RequestKind == rkTrace ||
                                                           klient.RequestKind == rkLogonTrace);
        const std::optional<QByteArray> cached = CacheBytes(traces);
        try {
            switch (events.Byte() % 10) {
                case 0: {  // bytes as one read of the socket
                    const qsizetype n = events.Byte() | events.Byte() << 8;
                    klient.OnRead(events.Take(n));
                    break;
                }
                case 1: {  // a whole packet of any numbers, its data raw
                    const uint8_t command = Commands[events.Byte() % std::size(Commands)];
                    const int32_t count = int8_t(events.Byte()), index = int8_t(events.Byte());
                    klient.OnRead(Packet(command, count, index, events.Take(events.Byte())));
                    break;
                }
                case 2: {  // a one-part reply, zipped
                    const uint8_t command = Commands[events.Byte() % std::size(Commands)];
                    TByteBuffer text(events.Take(events.Byte() | events.Byte() << 8));
                    ZipStream(text);
                    klient.OnRead(Packet(command, 1, 1, text.Bytes().left(MaxDataLength)));
                    break;
                }
                case 3:
                    requests.N3Click();
                    break;
                case 4:
                    requests.PollAvto(avtos.Count ? events.Byte() % avtos.Count : -1);
                    break;
                case 5:
                    requests.RequestTrace(
                        {Vehicles[events.Byte() % std::size(Vehicles)], 0, 1e6, 0, 1e6},
                        events.Byte() * 0.5);
                    break;
                case 6: {
                    int code = 100 + events.Byte() % 16;
                    klient.OnError(code);
                    break;
                }
                case 7:
                    if (requests.Outstanding()) {
                        klient.OnSilence();
                    }
                    break;
                case 8:
                    requests.SetAutoRefresh(events.Byte() % 2, std::chrono::milliseconds(0));
                    break;
                case 9:
                    QCoreApplication::processEvents();
                    break;
            }
        } catch (const std::exception&) {
            // The application's handler shows it; the program goes on.
        }
        FUZZ_CHECK(enabled == !requests.UserRequestOutstanding());
        FUZZ_CHECK(traceAsked || CacheBytes(traces) == cached);
    }
    requests.SetAutoRefresh(false, std::chrono::milliseconds(0));
    requests.FreeKlient();
    box.Messages.clear();
    return 0;
}
