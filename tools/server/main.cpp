// The tracking server simulator: the server's side of Korvenet's packet protocol
// on a loopback address, with a simulated fleet.
//
//   korvenet-simulator --listen 127.0.0.1:PORT --login LOGIN
//                   (--password-file FILE | --password-stdin)
//                   [--refusal-delay MS] [--vehicles N] [--seed S] [--map FILE] [--tick-difference
//                   D]
//                   [--date-form dmy|mdy|ymd] [--part-size BYTES]
//                   [--split-packets] [--garbage] [--wrong-magic] [--close-mid-transfer]
//                   [--delay MS] [--refuse-logon] [--max-connections N] [--idle-timeout MS]
//                   [--replay ID=FILE]...
//   korvenet-simulator --report-to URL --tokens FILE [--vehicles N] [--seed S] [--map FILE]
//                   [--listen ... as above]

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <unistd.h>
#include <csignal>
#include <cstdio>

#include "Deployment.h"
#include "Recording.h"
#include "Reporter.h"
#include "SimServer.h"
#include "platform/Cp1251.h"

namespace {

// Carries a signal from its handler to the event loop: the handler writes to end 1, a notifier
// watches end 0.
int SignalPipe[2];

// A signal may interrupt any code, so the handler does no more than write(), which is allowed
// there; printing and quitting wait for the event loop.
void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(SignalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the server closes its sockets cleanly.
void QuitOnSignals() {
    // Without a pipe no handler is installed, and the signals keep their default action of ending
    // the process.
    if (::pipe(SignalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        std::fprintf(stderr, "korvenet-simulator: stopping\n");
        QCoreApplication::quit();
    });
    // The handlers come last, since they write to a pipe that must exist by then.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
}

// For errors at startup: prints the message and exits with status 2. Callers rely on it not
// returning and go on as if their check had passed. std::exit does not destroy the locals of main.
[[noreturn]] void Fail(const QString& message) {
    std::fprintf(stderr, "korvenet-simulator: %s\n", qPrintable(message));
    std::exit(2);
}

// The first line, without its line end; the password is never on the command line,
// where every local user may read it.
QString FirstLine(QFile& file) {
    QByteArray line = file.readLine();
    // A loop, so that both bytes of a CR LF go. Spaces are kept, as they may belong to the
    // password. An empty file gives an empty text, which CheckAccountText then refuses.
    while (line.endsWith('\n') || line.endsWith('\r')) {
        line.chop(1);
    }
    return QString::fromUtf8(line);
}

QString PasswordFromFile(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(QStringLiteral("cannot read the password file %1: %2").arg(name, file.errorString()));
    }
    // Read permission for the group or for others is enough for the warning, which does not stop
    // the start.
    if (file.permissions() & (QFile::ReadGroup | QFile::ReadOther)) {
        std::fprintf(stderr,
                     "korvenet-simulator: warning: the password file %s can be read by other users "
                     "(chmod 600 it)\n",
                     qPrintable(name));
    }
    return FirstLine(file);
}

// A logon packet carries each text in 16 bytes of Windows-1251: an account that does
// not fit, or an empty one, could never be logged on to.
void CheckAccountText(const char* what, const QString& text) {
    // The limit is on the encoded bytes, as the packet carries them, so the text is encoded before
    // it is measured.
    const qsizetype bytes = Cp1251::Encode(text).size();
    if (bytes == 0 || bytes > 16) {
        Fail(QStringLiteral("the %1 must be 1 to 16 characters long (it has %2)")
                 .arg(QString::fromLatin1(what))
                 .arg(text.size()));
    }
}

QString PasswordFromStdin() {
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        Fail(QStringLiteral("cannot read the password from standard input"));
    }
    return FirstLine(input);
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the parser processes the arguments, which it takes from the application,
    // and before QuitOnSignals, which uses qApp.
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tracking server simulator for Korvenet."));
    parser.addHelpOption();
    // Adds an option to the parser and returns it for the later lookups. Without a value name it
    // is a plain switch. With one it takes a value, and value() gives the default when the option
    // is absent, while isSet() still says false.
    const auto option = [&](const char* name, const char* help, const char* value = nullptr,
                            const QString& byDefault = {}) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help));
        if (value) {
            o.setValueName(QString::fromLatin1(value));
            o.setDefaultValue(byDefault);
        }
        parser.addOption(o);
        return o;
    };
    const auto listen =
        option("listen",
               "Address and port to listen on (loopback only); port 0 takes a free one, "
               "written to standard output.",
               "127.0.0.1:PORT");
    const auto login = option("login", "The account's login.", "LOGIN");
    const auto passwordFile =
        option("password-file", "Read the account's password from the first line of FILE.", "FILE");
    const auto passwordStdin = option(
        "password-stdin", "Read the account's password from the first line of standard input.");
    const auto refusalDelay =
        option("refusal-delay", "Answer a wrong logon after this many milliseconds.", "MS",
               QStringLiteral("1000"));
    const auto vehicles = option("vehicles", "Vehicles of the fleet.", "N", QStringLiteral("30"));
    const auto seed = option("seed", "Seed of the fleet.", "S", QStringLiteral("1"));
    const auto map = option("map", "Map file whose streets the fleet drives.", "FILE");
    const auto difference = option("tick-difference", "Tick minus TickCheck of every packet.", "D",
                                   QString::number(Deployment::TickDifference));
    const auto dateForm =
        option("date-form", "Date form of track lines: dmy (dd.mm.yyyy), mdy, ymd.", "FORM",
               QStringLiteral("dmy"));
    const auto partSize = option("part-size", "Data bytes of a reply part, 1 to 1024.", "BYTES",
                                 QStringLiteral("1024"));
    const auto split = option("split-packets", "Send every packet in several TCP segments.");
    const auto garbage = option("garbage", "Send a few stray bytes a moment before every reply.");
    const auto wrongMagic = option("wrong-magic", "Send every part first with a wrong magic.");
    const auto closeMid =
        option("close-mid-transfer", "Close the connection after a reply's first part.");
    const auto delay =
        option("delay", "Delay every reply by this many milliseconds.", "MS", QStringLiteral("0"));
    const auto partDelay = option("part-delay",
                                  "Delay every part of a reply after the first by this many "
                                  "milliseconds.",
                                  "MS", QStringLiteral("0"));
    const auto refuse = option("refuse-logon", "Refuse every logon.");
    const auto maxConnections =
        option("max-connections", "Connections open at once; more are closed at once.", "N",
               QStringLiteral("100"));
    const auto idleTimeout =
        option("idle-timeout",
               "Time to log on, to finish a packet once begun, and to read the replies held "
               "back.",
               "MS", QStringLiteral("10000"));
    const auto replay = option(
        "replay",
        "Serve a GPX track or an NMEA log ($GPRMC lines) as vehicle ID's track and position, "
        "moved to today at the same times of day; may be given again for other vehicles.",
        "ID=FILE");
    const auto reportTo = option(
        "report-to",
        "Report the fleet's fixes to a tracking server's phone port, as a phone's tracking app "
        "does (for example http://127.0.0.1:5055/); --listen is then optional.",
        "URL");
    const auto tokens = option(
        "tokens", "The ingest token of each vehicle that reports: lines \"NUMBER TOKEN\".", "FILE");
    const auto listFleet = option(
        "list-fleet", "Write the fleet's vehicles, \"ID<tab>NAME\" lines in UTF-8, and end.");
    // Ends the program by itself after --help or on an unknown option, so what follows sees only
    // arguments that parsed.
    parser.process(application);
    const bool reporting = parser.isSet(reportTo);
    // Refuses one of the two options without the other.
    if (reporting != parser.isSet(tokens)) {
        Fail(QStringLiteral("--report-to and --tokens go together"));
    }

    // Listening is the normal mode, so a run without --listen still counts as listening and fails
    // the address check below. Only --report-to makes --listen optional, and --list-fleet turns
    // listening off even when an address is given, so that no login or password is asked for.
    const bool listening = (parser.isSet(listen) || !reporting) && !parser.isSet(listFleet);
    // Exactly two pieces are accepted, so an IPv6 address is refused: "::1:5000" splits into four.
    // value() gives an empty text for a missing piece, which lets the checks wait until both have
    // been read.
    const QStringList hostPort = parser.value(listen).split(u':');
    const QHostAddress address(hostPort.value(0));
    bool portOk = false;
    const uint port = hostPort.value(1).toUInt(&portOk);
    if (listening && (hostPort.size() != 2 || address.isNull() || !portOk || port > 65535)) {
        Fail(QStringLiteral("--listen takes ADDRESS:PORT, for example 127.0.0.1:47001"));
    }
    if (listening && !address.isLoopback()) {
        Fail(QStringLiteral("the simulator listens on loopback addresses only"));
    }
    // The two password options compare equal when both or neither are given, and both cases are
    // refused.
    if (listening &&
        (!parser.isSet(login) || parser.isSet(passwordFile) == parser.isSet(passwordStdin))) {
        Fail(QStringLiteral("--login and one of --password-file and --password-stdin are needed"));
    }

    ServerSettings settings;
    settings.Login = parser.value(login);
    // The password is read only for a server that listens; a run that only reports or lists would
    // otherwise wait on standard input for nothing.
    if (listening) {
        settings.Password = parser.isSet(passwordFile)
                                ? PasswordFromFile(parser.value(passwordFile))
                                : PasswordFromStdin();
        CheckAccountText("login", settings.Login);
        CheckAccountText("password", settings.Password);
    }
    // toInt() gives 0 for a text that is no number, and the bounds here and below then apply: the
    // delay becomes 0 ms, the part size 1 byte, the connection limit 1.
    settings.RefusalDelayMs = std::max(parser.value(refusalDelay).toInt(), 0);
    settings.TickDifference = uint16_t(parser.value(difference).toUInt());
    settings.PartSize = std::clamp(parser.value(partSize).toInt(), 1, 1024);
    // Any form other than mdy and ymd counts as dmy.
    const QString form = parser.value(dateForm);
    settings.DateForm = form == u"mdy"   ? TrackArchive::DateForm::MonthDayYear
                        : form == u"ymd" ? TrackArchive::DateForm::YearMonthDay
                                         : TrackArchive::DateForm::DayMonthYear;
    settings.MaxConnections = std::max(parser.value(maxConnections).toInt(), 1);
    settings.IdleTimeoutMs = std::max(parser.value(idleTimeout).toInt(), 1);
    // The values are matched to the fields of Faults by position, so a field added or moved there
    // must be added or moved here too.
    settings.Faulty = {parser.isSet(split),
                       parser.isSet(garbage),
                       parser.isSet(wrongMagic),
                       parser.isSet(closeMid),
                       parser.value(delay).toInt(),
                       parser.isSet(refuse),
                       std::max(parser.value(partDelay).toInt(), 0)};

    // Without --map the fleet gets no streets and the fixed reference; with it both come from the
    // same file, so that they agree.
    std::vector<QList<QPointF>> streets;
    TGeoReference reference = FixedGeoReference;
    if (parser.isSet(map)) {
        streets = Fleet::StreetsOf(parser.value(map));
        if (streets.empty()) {
            Fail(QStringLiteral("no streets in %1").arg(parser.value(map)));
        }
        reference = Fleet::ReferenceOf(parser.value(map));
    }
    Fleet fleet(parser.value(vehicles).toInt(), parser.value(seed).toUInt(), streets, reference);
    for (const QString& value : parser.values(replay)) {
        // The first equals sign divides the value, so a file name may hold more of them:
        // "12=a=b.gpx" is vehicle 12 and file a=b.gpx.
        const qsizetype equals = value.indexOf(u'=');
        const QByteArray id = value.left(equals).toLatin1();
        // An index of -1 means no equals sign and 0 an empty identifier; an equals sign at the
        // end, as in "7=", leaves no file name.
        if (equals <= 0 || equals == value.size() - 1 || id.size() > 16) {
            Fail(QStringLiteral("--replay takes ID=FILE, an identifier of up to 16 characters"));
        }
        const QString file = value.mid(equals + 1);
        QString error;
        auto recording = std::make_shared<const Recording>(
            Recording::Load(file, QDateTime::currentDateTimeUtc().date(), error));
        // An empty recording is the sign of failure, and `error` is used only for the message.
        if (recording->Empty()) {
            Fail(QStringLiteral("cannot replay %1: %2").arg(file, error));
        }
        // Printed before the recording is moved into the fleet, after which the pointer here is
        // null.
        std::fprintf(stderr, "korvenet-simulator: %s replays %lld fixes of %s\n", id.constData(),
                     qlonglong(recording->All().size()), qPrintable(file));
        fleet.Replay(id, QFileInfo(file).completeBaseName(), std::move(recording));
    }
    // Comes after the replays, so that the list shows the fleet as they leave it, and before the
    // server is made. Names are held in Windows-1251 and decoded for the output.
    if (parser.isSet(listFleet)) {
        for (int vehicle = 0; vehicle < fleet.Count(); ++vehicle) {
            std::printf("%s\t%s\n", fleet.Id(vehicle).constData(),
                        Cp1251::Decode(fleet.Name(vehicle)).toUtf8().constData());
        }
        return 0;
    }
    // The reporter reads the fleet the server owns: both live to the end of main.
    SimServer server(settings, std::move(fleet));
    // Called before the event loop runs: a signal that comes in between leaves its byte in the
    // pipe, and the loop quits once it reads it.
    QuitOnSignals();
    // Declared after the server and so destroyed before it, as the reporter keeps a reference to
    // the server's fleet. It stays null when nothing is reported.
    std::unique_ptr<Reporter> reporter;
    if (reporting) {
        QMap<QByteArray, QByteArray> tokenOf;
        QString error;
        if (!Reporter::ReadTokens(parser.value(tokens), tokenOf, error)) {
            Fail(QStringLiteral("cannot read the tokens %1: %2").arg(parser.value(tokens), error));
        }
        const QUrl url(parser.value(reportTo));
        if (!url.isValid() || url.scheme() != u"http") {
            Fail(QStringLiteral("--report-to takes an http:// URL"));
        }
        // The local `fleet` has been moved from by now, so the reporter must take the server's.
        reporter = std::make_unique<Reporter>(server.Vehicles(), url, tokenOf);
        std::fprintf(stderr, "korvenet-simulator: %d vehicles report to %s\n", reporter->Count(),
                     qPrintable(url.toString()));
    }
    // With only a reporter, the event loop runs without a listening socket until a signal ends it.
    if (!listening) {
        return application.exec();
    }
    QString error;
    if (!server.Listen(address, quint16(port), error)) {
        Fail(QStringLiteral("cannot listen on %1: %2").arg(parser.value(listen), error));
    }
    // The port is asked from the server, since with port 0 the system chooses it during Listen.
    std::fprintf(stderr, "korvenet-simulator: listening on %s:%u\n", qPrintable(address.toString()),
                 unsigned(server.Port()));
    if (port == 0) {  // the caller learns the free port taken, alone on a line
        std::printf("%u\n", unsigned(server.Port()));
        // Output to a pipe is buffered and exec() does not return until the simulator stops, so
        // without the flush a waiting caller would not see the port. The socket already listens
        // here, so the caller may connect at once.
        std::fflush(stdout);
    }
    return application.exec();
}
