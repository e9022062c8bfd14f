// korvenetd with TLS on the phones' and the dispatchers' ports, a self-signed
// certificate made here with the openssl program: curl and the real client, off
// screen, as a fleet that puts its server on the open network would use them.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QtTest/QTest>

#include "Korvenetd.h"
#include "MapWriter.h"
#include "app/Unit1.h"
#include "app/uConfigClass.h"
#include "fleet/FleetPanel.h"
#include "fleet/uSmartList.h"
#include "link/RequestController.h"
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
        ASSERT_TRUE(Server.Start(
            {"--tls-certificate", File("server.pem"), "--tls-key", File("server.key")}))
            << Server.Log().toStdString();
    }
    void TearDown() override {
        if (Window) {
            Window->Settings.ServerPort = QStringLiteral("0");  // the exit saves quietly
        }
        Window.reset();
    }

    QString File(const QString& name) const { return Folder.filePath(name); }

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

    // The window on the server's dispatchers' port, with these lines in Korvenet.ini.
    void StartWindow(const QByteArray& ini) {
        QFile desk(Box.FilePath("Korvenet.ini"));
        ASSERT_TRUE(desk.open(QIODevice::WriteOnly));
        desk.write(ini);
        desk.close();
        TConfigClass config;
        config.Rec.Server = ShortString<16>::FromText(u"127.0.0.1");
        config.Rec.Port = Server.Dispatch;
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

// A certificate nobody vouches for, or another than the one pinned, ends the
// connection before the logon leaves the client, with the reason in the message.
TEST_F(TlsTest, AClientThatDoesNotTrustTheCertificateIsRefusedWithAClearMessage) {
    ASSERT_TRUE(MakeCertificate(File("other.pem"), File("other.key"), "someone else"));
    const struct {
        const char* Name;
        QByteArray Ini;
        const char16_t* Message;
    } cases[] = {
        {"no trust", "[Tls]\nEnabled=true\n",
         u"Сеть недоступна. ERROR TLS: сертификат сервера не прошёл проверку ("},
        {"another certificate pinned",
         "[Tls]\nEnabled=true\nPinnedCertificate=" + File("other.pem").toUtf8() + "\n",
         u"Сеть недоступна. ERROR TLS: сертификат сервера не прошёл проверку ("},
        {"another CA", "[Tls]\nEnabled=true\nCaFile=" + File("other.pem").toUtf8() + "\n",
         u"Сеть недоступна. ERROR TLS: сертификат сервера не прошёл проверку ("},
        {"a CA vouching for another certificate than the one pinned",
         "[Tls]\nEnabled=true\nCaFile=" + File("server.pem").toUtf8() +
             "\nPinnedCertificate=" + File("other.pem").toUtf8() + "\n",
         u"Сеть недоступна. ERROR TLS: сертификат сервера не тот, что закреплён в настройках"},
        {"TLS off, as by default: the plain logon is no handshake", "",
         u"Сеть недоступна. Сервер закрыл соединение."},
        {"a CA file that is none", "[Tls]\nEnabled=true\nCaFile=missing.pem\n",
         u"Сеть недоступна. ERROR TLS: нет сертификатов в файле «"},
    };
    for (const auto& c : cases) {
        Box.Messages.clear();
        StartWindow(c.Ini);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Box.Messages.isEmpty(); }, 10000)) << c.Name;
        EXPECT_TRUE(Box.Messages.first().startsWith(QString::fromUtf16(c.Message)))
            << c.Name << ": " << Box.Messages.join(u'|').toStdString();
        EXPECT_EQ(List()->count(), 0) << c.Name;
        TearDown();
    }
    // Nothing was logged on: the server saw handshakes end and no logon.
    EXPECT_FALSE(Server.Log().contains("logon of")) << Server.Log().toStdString();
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
