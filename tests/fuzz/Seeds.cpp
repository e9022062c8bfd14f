// Writes the fuzz targets' seed inputs from what the project's own tools produce: the
// tracking server simulator's replies as the client reads them, the client's own
// requests, and settings files written by korvenet-config:
//   korvenet-fuzz-seeds OUTPUT SERVER [CONFIG_FILE...]
// Each target's seeds go to OUTPUT/<target>/.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <functional>
#include <memory>

#include "Fuzz.h"
#include "link/ServerKlient.h"
#include "platform/TextLines.h"
#include "protocol/Zip.h"
#include "trace/uKlientBase.h"

namespace {

// Set by main before the first Save, which puts every path under it.
QString Output;

// Creates the target's folder if needed and replaces a file of the same name, so another run into
// the same folder renews the seeds. A file that cannot be opened or takes fewer bytes than given
// ends the program with status 1.
void Save(const QString& target, const QString& name, const QByteArray& bytes) {
    QDir().mkpath(Output + u'/' + target);
    QFile file(Output + u'/' + target + u'/' + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// Read events as the packet and request targets take them.
QByteArray Events(const QList<QByteArray>& chunks) {
    QByteArray events;
    for (const QByteArray& chunk : chunks) {
        // A length has 16 bits, so a longer chunk becomes several events: 70000 bytes give one of
        // 65535 (FF FF) and one of 4465 (71 11, low byte first). An empty chunk gives no event.
        for (qsizetype at = 0; at < chunk.size(); at += 0xFFFF) {
            const QByteArray piece = chunk.mid(at, 0xFFFF);
            events.append(char(piece.size() & 0xFF)).append(char(piece.size() >> 8)).append(piece);
        }
    }
    return events;
}

// Runs this thread's event loop while it waits, since the client's reads arrive there as events.
// The condition is asked again and again, so it must change nothing; it is asked once more after
// the time limit, so one met in the last round still counts.
bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return done();
}

// One simulator run and a client logged on to it, the read events of each reply kept.
class Session {
public:
    Session(const QString& server, const QStringList& options) {
        // Port 0: the simulator takes a free one and writes it to its standard output.
        Server.setStandardErrorFile(QProcess::nullDevice());
        Server.start(server, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                         QStringLiteral("--login"), QStringLiteral("dispatcher"),
                                         QStringLiteral("--password-stdin"),
                                         QStringLiteral("--vehicles"), QStringLiteral("5")} +
                                 options);
        Server.write("demo\n");
        Server.closeWriteChannel();
        // Waits for a whole line, so that the port number is not read in part.
        if (!Server.waitForStarted() || !WaitFor([this] { return Server.canReadLine(); }, 10000)) {
            std::fprintf(stderr, "cannot start %s\n", qPrintable(server));
            std::exit(1);
        }
        const quint16 port = quint16(Server.readLine().trimmed().toUInt());
        Klient = std::make_unique<TServerKlient>(QStringLiteral("127.0.0.1"), port);
        Klient->SetLogin(QStringLiteral("dispatcher"));
        Klient->SetPassword(QStringLiteral("demo"));
        // The handler already there is kept and called from the new one; without that call the
        // bytes would be recorded but never reach it.
        const auto read = Klient->OnRead;
        Klient->OnRead = [this, read](const QByteArray& chunk) {
            Chunks.append(chunk);
            read(chunk);
        };
        Klient->OnReply = [this] { Replies.append(Klient->Reply.Bytes()); };
        // Next ends the program when no reply comes, so another attempt follows only a reply that
        // left LoggedIn false.
        for (int attempt = 0; attempt < 100 && !Klient->LoggedIn; ++attempt) {
            Next([this] {
                Klient->SetActive(false);
                Klient->SetActive(true);
            });
            QThread::msleep(50);
        }
        if (!Klient->LoggedIn) {
            std::fprintf(stderr, "no logon at the simulator\n");
            std::exit(1);
        }
    }
    ~Session() {
        // Members are destroyed in reverse order, so without this reset Chunks and Replies would
        // be gone before the client whose handlers append to them.
        Klient.reset();
        Server.terminate();
        Server.waitForFinished();
    }

    // The reply to a request, and the read events that carried it.
    struct Reply {
        QByteArray Text;
        QList<QByteArray> Chunks;
    };
    // Both lists are emptied before the request goes out, so nothing recorded earlier gets into
    // the result. The result holds its own copies, which stay valid through later calls and after
    // the session ends.
    Reply Next(const std::function<void()>& request) {
        Chunks.clear();
        Replies.clear();
        request();
        if (!WaitFor([this] { return !Replies.isEmpty(); }, 20000)) {
            std::fprintf(stderr, "no reply from the simulator\n");
            std::exit(1);
        }
        return {Replies.front(), Chunks};
    }

    QProcess Server;
    std::unique_ptr<TServerKlient> Klient;
    QList<QByteArray> Chunks, Replies;
};

TDateTime MinutesAgo(int minutes) {
    return DateTime::IncMinutes(DateTime::FromQDateTime(QDateTime::currentDateTimeUtc()), -minutes);
}

// The date-times of track lines as the regional reader gets them, with the form's bytes.
void SaveDateTimes(const QString& form, uint8_t order, char separator, const QByteArray& track) {
    TTextLines lines;
    lines.Assign(track);
    for (qsizetype i = 0; i < std::min<qsizetype>(lines.Count(), 2); ++i) {
        // The four bytes RegionalFuzz takes first: order, date separator, time separator, and the
        // window's first year less 1900, here 76 for 1976. Order 1 with '/' gives 01 2F 3A 4C.
        // Starting from a QByteArray makes each + append; two chars would be added as numbers.
        const QByteArray text = QByteArray(1, char(order)) + separator + ":" + char(76) +
                                TKlientBase::LineTimeText(lines.Line(i));
        Save(QStringLiteral("RegionalFuzz"), QStringLiteral("%1-%2").arg(form).arg(i), text);
    }
}

void SaveSimulatorSeeds(const QString& server) {
    QByteArray logonRequest;
    {
        Session session(server, {QStringLiteral("--part-size"), QStringLiteral("256")});
        TServerKlient& klient = *session.Klient;
        const auto directory = session.Next([&] { klient.SendDirectoryRequest(); });
        const auto position = session.Next([&] { klient.SendPositionRequest("A101"); });
        const auto track = session.Next([&] { klient.SendTraceRequest("A100", MinutesAgo(10)); });
        // Asks for ten minutes more than track does; its first half becomes the cache that the
        // shorter reply is merged into.
        const auto older = session.Next([&] { klient.SendTraceRequest("A100", MinutesAgo(20)); });
        const auto unknown = session.Next([&] { klient.SendPositionRequest("X999"); });
        for (const auto& [name, reply] : {std::pair{u"directory", directory},
                                          {u"position", position},
                                          {u"track", track},
                                          {u"unknown", unknown}}) {
            Save(QStringLiteral("PacketFuzz"), QString::fromUtf16(name), Events(reply.Chunks));
            // ZipStream compresses the buffer in place, so UnzipFuzz gets a well-formed stream to
            // start from.
            TByteBuffer zipped(reply.Text);
            ZipStream(zipped);
            Save(QStringLiteral("UnzipFuzz"), QString::fromUtf16(name), zipped.Bytes());
        }
        // The bytes of the directory seed again, joined so that the reader meets them in a single
        // event as long as they fit in 65535 bytes.
        Save(QStringLiteral("PacketFuzz"), QStringLiteral("one-event"),
             Events({directory.Chunks.join()}));
        const QByteArray separator = fuzz::Separator;
        Save(QStringLiteral("FleetFuzz"), QStringLiteral("directory"),
             directory.Text + separator + position.Text + separator + "48.75\n44.55");
        Save(QStringLiteral("FleetFuzz"), QStringLiteral("typed"),
             directory.Text + separator + unknown.Text + separator + "4845.1\n 4433.2 ");
        // The zero byte picks day.month.year in TraceFuzz. The cache is the older track cut at
        // half its bytes, wherever that falls, so its last line may be incomplete.
        Save(QStringLiteral("TraceFuzz"), QStringLiteral("dmy"),
             QByteArray(1, 0) + track.Text + separator + older.Text.left(older.Text.size() / 2));
        Save(QStringLiteral("TraceFuzz"), QStringLiteral("dmy-new"), QByteArray(1, 0) + track.Text);
        SaveDateTimes(QStringLiteral("dmy"), 0, '.', track.Text);
    }
    // TraceFuzz and RegionalFuzz both turn the Order byte into a date order, and Separator has to
    // be the one TraceFuzz pairs with it: 1 with '/', 2 with '-'.
    const struct {
        const char16_t* Form;
        uint8_t Order;
        char Separator;
    } forms[] = {{u"mdy", 1, '/'}, {u"ymd", 2, '-'}};
    for (const auto& form : forms) {
        Session session(server, {QStringLiteral("--date-form"), QString::fromUtf16(form.Form)});
        const auto track =
            session.Next([&] { session.Klient->SendTraceRequest("A102", MinutesAgo(10)); });
        const auto older =
            session.Next([&] { session.Klient->SendTraceRequest("A102", MinutesAgo(15)); });
        // The wider track is the reply here and the narrower one the cache, so the merge can meet
        // cached lines inside the reply's span.
        Save(QStringLiteral("TraceFuzz"), QString::fromUtf16(form.Form),
             QByteArray(1, char(form.Order)) + older.Text + fuzz::Separator + track.Text);
        SaveDateTimes(QString::fromUtf16(form.Form), form.Order, form.Separator, track.Text);
    }
}

// The client's requests as it sends them: taken from an unconnected client, which
// builds every packet but sends none.
void SaveRequestSeeds() {
    TServerKlient klient(QStringLiteral("127.0.0.1"), 0);
    klient.SetLogin(QStringLiteral("dispatcher"));
    klient.SetPassword(QStringLiteral("demo"));
    // Called by hand, as there is no connection to call it; the logon packet is then in Request.
    // Each packet is copied out before the next call builds another there.
    klient.OnConnect();
    const QByteArray logon = klient.Request.Bytes();
    klient.SendPositionRequest("A100");
    const QByteArray position = klient.Request.Bytes();
    klient.SendTraceRequest("A100", MinutesAgo(60));
    const QByteArray trace = klient.Request.Bytes();
    klient.SendDirectoryRequest();
    const QByteArray directory(reinterpret_cast<const char*>(&klient.Header),
                               sizeof(klient.Header));
    // Keeps the magic and both ticks of the directory header, so the tick difference that
    // RequestFuzz checks still holds.
    TPacketHeader next = klient.Header;
    next.Command = cmdNextPart;
    next.PartIndex = 1;
    const QByteArray nextPart(reinterpret_cast<const char*>(&next), sizeof(next));
    // The server's reader and its answers take the same streams.
    for (const QString& target : {QStringLiteral("RequestFuzz"), QStringLiteral("DispatchFuzz")}) {
        Save(target, QStringLiteral("session"),
             Events({logon, directory, nextPart, position, trace}));
        Save(target, QStringLiteral("together"), Events({logon + directory + position + trace}));
        // The first event stops inside the logon; the second ends it and begins the trace request,
        // so the reader must keep incomplete bytes from one event to the next.
        Save(target, QStringLiteral("halves"),
             Events({logon.left(10), logon.mid(10) + trace.left(30), trace.mid(30)}));
    }
}

void SaveConfigSeeds(const QStringList& files) {
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            std::exit(1);
        }
        const QByteArray bytes = file.readAll();
        // Seeds are named after the folder holding the file, so files of the same name in
        // different folders stay apart; folders of the same name would overwrite each other's
        // seeds.
        const QString name = QFileInfo(path).dir().dirName();
        Save(QStringLiteral("ConfigFuzz"), name + QStringLiteral("-file"),
             QByteArray(1, 0) + bytes);
        TByteBuffer record(bytes);
        // The file must be a compressed stream of at most 64 KiB unzipped, the limit UnzipFuzz
        // uses too; UnzipStream raises on anything else.
        UnzipStream(record, 64 * 1024);
        Save(QStringLiteral("ConfigFuzz"), name + QStringLiteral("-record"),
             QByteArray(1, 1) + record.Bytes());
        Save(QStringLiteral("UnzipFuzz"), name, bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: korvenet-fuzz-seeds OUTPUT SERVER [CONFIG_FILE...]\n");
        return 2;
    }
    Output = arguments[1];
    SaveSimulatorSeeds(arguments[2]);
    SaveRequestSeeds();
    // Without CONFIG_FILE arguments the list is empty and no settings seeds are written.
    SaveConfigSeeds(arguments.mid(3));
    return 0;
}
