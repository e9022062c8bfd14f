// korvenetd with TLS on all three ports, a self-signed certificate made here with the
// openssl program: curl, an NMEA feed through openssl and the real client, off screen,
// as a fleet that puts its server on the open network would use them.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest/QTest>

#include "Korvenetd.h"
#include "MapWriter.h"
#include "app/Unit1.h"
#include "app/uConfigClass.h"
#include "fleet/FleetPanel.h"
#include "fleet/uSmartList.h"
#include "link/RequestController.h"
#include "protocol/Gprmc.h"
#include "store/Store.h"
#include "support/Printers.h"
#include "support/Sandbox.h"

namespace {

struct Finished {
    int Status = -1;
    QByteArray Out, Err;
};

Finished Execute(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// A self-signed certificate for 127.0.0.1 and localhost, and its key.
bool MakeCertificate(const QString& certificate, const QString& key, const QString& name) {
    return Execute("openssl",
                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=" + name, "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", key, "-out", certificate})
               .Status == 0;
}

class TlsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(MakeCertificate(File("server.pem"), File("server.key"), "korvenet test"));
        MapWriter().Save(Box.FilePath("mapsVolg.rn"));
        ASSERT_EQ(Server.Admin({"fleet", "add", "north"}).Status, 0);
        Token = Server.AddDevice("A100", "north", {"--name", "ГАЗель"});
        ASSERT_TRUE(Server.AddAccount("dispatcher", "north", "demo"));
        ASSERT_TRUE(Server.Start(Secured())) << Server.Log().toStdString();
    }
    void TearDown() override {
        if (Window) {
            Window->Settings.ServerPort = QStringLiteral("0");  // the exit saves quietly
        }
        Window.reset();
    }

    QString File(const QString& name) const { return Folder.filePath(name); }
    QStringList Secured() const {
        return {"--tls-certificate", File("server.pem"), "--tls-key", File("server.key")};
    }

    // curl's report to the phones' port: the status code, or 0 with curl's exit status
    // in `failure`.
    int Post(const QStringList& options, const QString& scheme, int* failure = nullptr) {
        QStringList args{"-s",
                         "-o",
                         "/dev/null",
                         "-w",
                         "%{http_code}",
                         "-d",
                         "id=" + QString::fromLatin1(Token) + "&lat=48.75&lon=44.58&timestamp=" +
                             QString::number(QDateTime::currentSecsSinceEpoch() - 5)};
        args << options << scheme + "://127.0.0.1:" + QString::number(Server.Http) + "/";
        const Finished curl = Execute("curl", args);
        if (failure) {
            *failure = curl.Status;
        }
        return curl.Status == 0 ? curl.Out.toInt() : 0;
    }

    // The window on a dispatchers' port, the server's by default, with these lines in
    // Korvenet.ini.
    void StartWindow(const QByteArray& ini, quint16 port = 0) {
        QFile desk(Box.FilePath("Korvenet.ini"));
        ASSERT_TRUE(desk.open(QIODevice::WriteOnly));
        desk.write(ini);
        desk.close();
        TConfigClass config;
        config.Rec.Server = ShortString<16>::FromText(u"127.0.0.1");
        config.Rec.Port = port ? port : Server.Dispatch;
        config.Rec.Login = ShortString<16>::FromText(u"dispatcher");
        config.Rec.Password = ShortString<16>::FromText(u"demo");
        ASSERT_TRUE(config.Save());
        Window = std::make_unique<TMeinKarte>();
    }
    QListWidget* List() const { return Window->Fleet->SmartList->GetListBox(); }

    Sandbox Box;
    QTemporaryDir Folder;
    Korvenetd Server{Folder.path()};
    QByteArray Token;
    std::unique_ptr<TMeinKarte> Window;
};

TEST_F(TlsTest, CurlPostsOverHttpsTrustingTheCertificateAndNothingElseGetsIn) {
    EXPECT_EQ(Post({"--cacert", File("server.pem")}, "https"), 200);
    int failure = 0;
    EXPECT_EQ(Post({}, "https", &failure), 0);
    EXPECT_EQ(failure, 60) << "curl: the peer's certificate cannot be verified";
    EXPECT_EQ(Post({}, "http", &failure), 0) << "plain HTTP on the TLS port";
    // The report came once, and the refused handshakes are logged.
    EXPECT_TRUE(Server.Log().contains("TLS handshake")) << Server.Log().toStdString();
}

TEST_F(TlsTest, TheClientLogsOnOverTlsTrustingTheCaFileOrThePinnedCertificate) {
    ASSERT_EQ(Post({"--cacert", File("server.pem")}, "https"), 200);
    ASSERT_TRUE(QFile::copy(File("server.pem"), Box.FilePath("server.pem")));
    for (const QByteArray& trust :
         {"CaFile=" + File("server.pem").toUtf8(), QByteArray("PinnedCertificate=server.pem")}) {
        StartWindow("[Tls]\nEnabled=true\n" + trust + "\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return List()->count() == 1; }, 10000))
            << trust.toStdString() << ": " << Box.Messages.join(u'|').toStdString();
        EXPECT_EQ(List()->item(0)->text(), QStringLiteral("A100 ГАЗель"));
        EXPECT_TRUE(Box.Messages.isEmpty()) << Box.Messages.join(u'|').toStdString();
        TearDown();
    }
}

// Whether a message has Latin letters other than those of "ERROR TLS" and of the
// file names it quotes: the reasons are the dispatcher's words, not Qt's.
bool HasForeignWords(QString message) {
    static const QRegularExpression quoted(QStringLiteral("«[^»]*»"));
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    return message.remove(QStringLiteral("ERROR TLS")).remove(quoted).contains(latin);
}

// A plain server on a free port, for a client that expects TLS: it answers each
// connection with a line of plain text, or closes it once the handshake's first bytes
// have come (read whole, so that the close is an orderly end, not a reset).
class PlainPeer {
public:
    explicit PlainPeer(bool answers) {
        Listening.listen(QHostAddress::LocalHost);
        QObject::connect(&Listening, &QTcpServer::newConnection, [this, answers] {
            while (QTcpSocket* socket = Listening.nextPendingConnection()) {
                if (answers) {
                    socket->write("Korvenet\r\n");
                } else {
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                        socket->readAll();
                        socket->close();
                    });
                }
            }
        });
    }
    quint16 Port() const { return Listening.serverPort(); }

private:
    QTcpServer Listening;
};

// A certificate nobody vouches for, or another than the one pinned, a peer that speaks
// no TLS, end the connection before the logon leaves the client, with the reason in
// the message in the dispatcher's words.
TEST_F(TlsTest, AClientThatDoesNotTrustTheCertificateIsRefusedWithAClearMessage) {
    ASSERT_TRUE(MakeCertificate(File("other.pem"), File("other.key"), "someone else"));
    const PlainPeer answering(true), closing(false);
    const QString selfSigned = QStringLiteral(
        "Сеть недоступна. ERROR TLS: сертификат сервера не прошёл проверку (он подписан сам "
        "собой, и никто из доверенных за него не ручается)");
    const struct {
        const char* Name;
        QByteArray Ini;
        QString Message;
        quint16 Port = 0;  // the server's
    } cases[] = {
        {"no trust", "[Tls]\nEnabled=true\n", selfSigned},
        {"another certificate pinned",
         "[Tls]\nEnabled=true\nPinnedCertificate=" + File("other.pem").toUtf8() + "\n", selfSigned},
        {"another CA", "[Tls]\nEnabled=true\nCaFile=" + File("other.pem").toUtf8() + "\n",
         selfSigned},
        {"a CA vouching for another certificate than the one pinned",
         "[Tls]\nEnabled=true\nCaFile=" + File("server.pem").toUtf8() +
             "\nPinnedCertificate=" + File("other.pem").toUtf8() + "\n",
         "Сеть недоступна. ERROR TLS: сертификат сервера не тот, что закреплён в настройках"},
        {"TLS off, as by default: the plain logon is no handshake", "",
         "Сеть недоступна. Сервер закрыл соединение."},
        {"a CA file that is none", "[Tls]\nEnabled=true\nCaFile=missing.pem\n",
         "Сеть недоступна. ERROR TLS: нет сертификатов в файле «" + Box.FilePath("missing.pem") +
             "»"},
        {"a pinned file that is none", "[Tls]\nEnabled=true\nPinnedCertificate=missing.pem\n",
         "Сеть недоступна. ERROR TLS: нет сертификата в файле «" + Box.FilePath("missing.pem") +
             "»"},
        {"a plain server that answers in plain text", "[Tls]\nEnabled=true\n",
         "Сеть недоступна. ERROR TLS: защищённое соединение не установлено (не удалось "
         "договориться с сервером о шифровании: возможно, он работает без него)",
         answering.Port()},
        {"a plain server that closes on the first bytes", "[Tls]\nEnabled=true\n",
         "Сеть недоступна. ERROR TLS: сервер закрыл соединение, не договорившись о шифровании",
         closing.Port()},
    };
    for (const auto& c : cases) {
        Box.Messages.clear();
        StartWindow(c.Ini, c.Port);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Box.Messages.isEmpty(); }, 10000)) << c.Name;
        EXPECT_EQ(Box.Messages.first(), c.Message) << c.Name;
        EXPECT_FALSE(HasForeignWords(Box.Messages.first())) << c.Name;
        EXPECT_EQ(List()->count(), 0) << c.Name;
        TearDown();
    }
    // Nothing was logged on: the server saw handshakes end and no logon.
    EXPECT_FALSE(Server.Log().contains("logon of")) << Server.Log().toStdString();
}

// A vehicle computer's feed through `openssl s_client`, as README shows it, is stored;
// plain text on the TLS port is no handshake and stores nothing. The server cuts a feed
// that stays silent past the short timeout given here, which ends s_client.
TEST_F(TlsTest, AnNmeaFeedThroughOpensslIsStoredAndAPlainOneIsRefused) {
    ASSERT_TRUE(Server.Stop());
    ASSERT_TRUE(Server.Start(Secured() + QStringList{"--nmea-tls-certificate", File("server.pem"),
                                                     "--nmea-tls-key", File("server.key"),
                                                     "--client-timeout", "1"}));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray feed = "ID " + Token + "\r\n" +
                            WriteGprmc(now.addSecs(-60), 48.75, 44.5, 10, 90) + "\r\n" +
                            WriteGprmc(now.addSecs(-30), -33.5, -70.25, 0, 0) + "\r\n";

    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, Server.Nmea);
    ASSERT_TRUE(plain.waitForConnected(5000));
    plain.write("ID " + Token + "\r\n" + WriteGprmc(now.addSecs(-90), 1, 2, 0, 0) + "\r\n");
    ASSERT_TRUE(plain.waitForDisconnected(10000)) << "a plain feed on the TLS port kept";

    QProcess client;
    client.start("openssl",
                 {"s_client", "-quiet", "-verify_return_error", "-CAfile", File("server.pem"),
                  "-connect", "127.0.0.1:" + QString::number(Server.Nmea)});
    ASSERT_TRUE(client.waitForStarted());
    client.write(feed);
    client.closeWriteChannel();
    ASSERT_TRUE(client.waitForFinished(15000)) << "the silent feed was not cut";
    // It ends on the cut, which comes without TLS's closing alert, so its status says
    // nothing; a certificate it could not verify would have ended it before it sent.
    EXPECT_FALSE(client.readAllStandardError().contains("verify error"));
    ASSERT_TRUE(Server.Stop());

    const auto store = OpenStore(Server.Database.toStdString());
    const auto device = store->DeviceByNumber("A100");
    ASSERT_TRUE(device);
    const std::vector<Position> stored = store->Track(device->Id, 0, INT64_MAX);
    ASSERT_EQ(stored.size(), 2u) << Server.Log().toStdString();
    EXPECT_NEAR(stored[0].Latitude, 48.75, 1e-6);
    EXPECT_NEAR(stored[0].Longitude, 44.5, 1e-6);
    EXPECT_NEAR(stored[1].Latitude, -33.5, 1e-6);
    EXPECT_NEAR(stored[1].Longitude, -70.25, 1e-6);
    EXPECT_TRUE(Server.Log().contains("NMEA connection ended: TLS handshake"))
        << Server.Log().toStdString();
}

// The shared files secure the phones' and dispatchers' ports only: a feed piped through
// plain nc, as set up before the NMEA port could take TLS, is still stored.
TEST_F(TlsTest, TheSharedFilesLeaveTheNmeaPortPlain) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QTcpSocket feed;
    feed.connectToHost(QHostAddress::LocalHost, Server.Nmea);
    ASSERT_TRUE(feed.waitForConnected(5000));
    feed.write("ID " + Token + "\r\n" + WriteGprmc(now.addSecs(-60), 48.75, 44.5, 10, 90) + "\r\n");
    ASSERT_TRUE(feed.waitForBytesWritten(5000));

    const auto store = OpenStore(Server.Database.toStdString());
    const auto device = store->DeviceByNumber("A100");
    ASSERT_TRUE(device);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return store->Track(device->Id, 0, INT64_MAX).size() == 1; }, 10000))
        << Server.Log().toStdString();
}

TEST_F(TlsTest, AServerThatCannotServeTheCertificateDoesNotStart) {
    QFile(File("not-a-key")).open(QIODevice::WriteOnly);
    const QString korvenetd = QStringLiteral(KORVENETD);
    const QStringList ports{"--database", Server.Database, "--http",     "127.0.0.1:0",
                            "--nmea",     "127.0.0.1:0",   "--dispatch", "127.0.0.1:0"};
    const struct {
        QStringList Options;
        const char* Reason;
    } cases[] = {
        {{"--tls-certificate", File("server.pem")}, "TLS needs both a certificate and a key"},
        {{"--tls-certificate", File("server.pem"), "--tls-key", File("not-a-key")}, "TLS key"},
        {{"--http-tls-certificate", File("missing.pem"), "--http-tls-key", File("server.key")},
         "http: TLS certificate"},
        {{"--tls-certificate", File("server.pem"), "--tls-key", File("other.key")}, "TLS key"},
    };
    ASSERT_TRUE(MakeCertificate(File("other.pem"), File("other.key"), "someone else"));
    for (const auto& c : cases) {
        const Finished run = Execute(korvenetd, ports + c.Options);
        EXPECT_EQ(run.Status, 1) << c.Reason;
        EXPECT_TRUE(run.Err.contains(c.Reason)) << run.Err.toStdString();
    }
}

}  // namespace
