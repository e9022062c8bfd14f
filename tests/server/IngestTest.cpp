// Devices reporting to a real korvenetd: phones through curl, a vehicle computer
// through gpsd's own tools replaying one of gpsd's test logs, and reports that go on
// while the server is killed again and again.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <csignal>
#include <map>
#include <memory>
#include <thread>

#include "Korvenetd.h"
#include "PhonesThroughKills.h"
#include "store/Store.h"

namespace {

constexpr double MetresPerSecondPerKnot = 1852.0 / 3600.0;

class IngestTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Server.AddFleet("f")); }

    // The stored fixes of a device, read once the server has stopped.
    std::vector<Position> Stored(const QString& number) {
        const auto store = OpenStore(Server.Database.toStdString());
        const auto device = store->DeviceByNumber(number.toStdString());
        return device ? store->Track(device->Id, 0, INT64_MAX) : std::vector<Position>{};
    }

    // One figure of SQL on the database file, read while the server may run.
    std::string Query(const char* sql) {
        const std::string path = Server.Database.mid(int(strlen("sqlite:"))).toStdString();
        sqlite3* db = nullptr;
        std::string result;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW) {
                result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return result;
    }

    int PostJson(const QByteArray& body) {
        QProcess curl;
        curl.start("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                            "Content-Type: application/json", "--data-binary", body,
                            QStringLiteral("http://127.0.0.1:%1/").arg(Server.Http)});
        return curl.waitForFinished(30000) ? curl.readAllStandardOutput().toInt() : 0;
    }

    QTemporaryDir Folder;
    Korvenetd Server{Folder.path()};
};

TEST_F(IngestTest, PhonesReportInEveryHemisphereAndInJson) {
    const QByteArray token = Server.AddDevice("P1", "f");
    const QByteArray raw = Server.AddDevice("P2", "f", {"--speed-unit", "mps"});
    ASSERT_FALSE(token.isEmpty());
    ASSERT_TRUE(Server.Start());

    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 3600;
    struct Sent {
        double Lat, Lon;
    };
    const Sent sent[] = {{55.75, 37.61}, {-33.86, 151.21}, {40.71, -74.01}, {-22.9, -43.2}};
    for (int i = 0; i < 4; ++i) {
        const QByteArray query = "id=" + token + "&lat=" + QByteArray::number(sent[i].Lat) +
                                 "&lon=" + QByteArray::number(sent[i].Lon) +
                                 "&timestamp=" + QByteArray::number(t0 + i) +
                                 "&speed=10&bearing=" + QByteArray::number(90 * i);
        EXPECT_EQ(Server.Post(query), 200) << query.toStdString();
    }
    EXPECT_EQ(Server.Post("id=" + token + "&lat=91&lon=0"), 400);
    EXPECT_EQ(Server.Post("id=nobody-knows-this-token&lat=1&lon=1"), 404);
    EXPECT_EQ(
        Server.Post("id=" + raw + "&lat=1&lon=1&speed=10&timestamp=" + QByteArray::number(t0)),
        200);
    const QByteArray json =
        R"({"device_id":")" + token + R"(","location":[)" + R"({"timestamp":")" +
        QDateTime::fromSecsSinceEpoch(t0 + 10, Qt::UTC).toString(Qt::ISODate).toUtf8() +
        R"(","coords":{"latitude":-1.5,"longitude":-2.5,"speed":3,"heading":-1}},)" +
        R"({"timestamp":)" + QByteArray::number((t0 + 11) * 1000) +
        R"(,"coords":{"latitude":1.5,"longitude":2.5,"speed":-1}}],"_":"x"})";
    EXPECT_EQ(PostJson(json), 200);
    ASSERT_TRUE(Server.Stop());

    const std::vector<Position> p1 = Stored("P1");
    ASSERT_EQ(p1.size(), 6u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p1[i].FixTimeMs, (t0 + i) * 1000);
        EXPECT_DOUBLE_EQ(p1[i].Latitude, sent[i].Lat);
        EXPECT_DOUBLE_EQ(p1[i].Longitude, sent[i].Lon);
        EXPECT_NEAR(*p1[i].Speed, 10 * MetresPerSecondPerKnot, 1e-9);  // the apps send knots
        EXPECT_EQ(p1[i].Course, 90 * i);
    }
    EXPECT_EQ(p1[4].FixTimeMs, (t0 + 10) * 1000);
    EXPECT_EQ(p1[4].Latitude, -1.5);
    EXPECT_EQ(p1[4].Speed, 3);  // JSON speaks m/s
    EXPECT_EQ(p1[4].Course, std::nullopt);
    EXPECT_EQ(p1[5].FixTimeMs, (t0 + 11) * 1000);
    EXPECT_EQ(p1[5].Speed, std::nullopt);
    const std::vector<Position> p2 = Stored("P2");
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_EQ(p2[0].Speed, 10);  // a device set to m/s
}

// gpsd's decoding of its log: the fixes by time.
std::map<int64_t, QJsonObject> DecodedFixes() {
    QFile file(QStringLiteral(KORVENET_TEST_DATA "/gpsd/nmea-fuzzy-cases.log.chk"));
    std::map<int64_t, QJsonObject> fixes;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject fix = QJsonDocument::fromJson(line).object();
            if (fix.value("class") == "TPV" && fix.contains("time")) {
                fixes[QDateTime::fromString(fix.value("time").toString(), Qt::ISODateWithMs)
                          .toMSecsSinceEpoch()] = fix;
            }
        }
    }
    return fixes;
}

quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// gpsd answers on the port (and not another process that took it meanwhile).
bool GpsdAnswers(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(200)) {
        return false;
    }
    socket.write("?VERSION;\n");
    QByteArray answer;
    while (socket.waitForReadyRead(500)) {
        answer += socket.readAll();
        if (answer.contains("\"class\":\"VERSION\"")) {
            return true;
        }
    }
    return false;
}

// A process in a group of its own, so that it ends with all it started.
class Group {
public:
    Group(const QString& program, const QStringList& args,
          const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        Process.setProcessEnvironment(env);
        Process.setStandardOutputFile(QProcess::nullDevice());
        Process.start("setsid", QStringList{program} + args);
        Process.waitForStarted();
    }
    ~Group() {
        if (Process.state() != QProcess::NotRunning) {
            ::kill(-pid_t(Process.processId()), SIGTERM);
            if (!Process.waitForFinished(5000)) {
                ::kill(-pid_t(Process.processId()), SIGKILL);
                Process.waitForFinished();
            }
        }
    }
    QProcess Process;
};

TEST_F(IngestTest, AVehicleComputerReportsThroughGpspipe) {
    const std::map<int64_t, QJsonObject> decoded = DecodedFixes();
    ASSERT_EQ(decoded.size(), 14u);
    const QByteArray token = Server.AddDevice("G1", "f");
    ASSERT_TRUE(Server.Start());

    // gpsfake plays the log over and over: gpsd loses the first sentences while it
    // finds out what the device speaks, and every repeat is stored once.
    // Its gpsd answers before the feed starts (the feed's first line must be followed by
    // another within the server's timeout); where another process took the port after
    // FreePort, another port is tried.
    quint16 gpsd = 0;
    std::unique_ptr<Group> fake;
    for (int attempt = 0; attempt < 3 && !fake; ++attempt) {
        gpsd = FreePort();
        auto started = std::make_unique<Group>(
            "gpsfake",
            QStringList{"-q", "-c", "0.02", "-P", QString::number(gpsd),
                        QStringLiteral(KORVENET_TEST_DATA "/gpsd/nmea-fuzzy-cases.log")});
        const auto running = [&] { return started->Process.state() != QProcess::NotRunning; };
        if (QTest::qWaitFor([&] { return !running() || GpsdAnswers(gpsd); }, 20000) && running()) {
            fake = std::move(started);
        }
    }
    ASSERT_TRUE(fake) << "gpsfake's gpsd never answered";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TOKEN", QString::fromLatin1(token));
    env.insert("GPSD_PORT", QString::number(gpsd));
    env.insert("NMEA_PORT", QString::number(Server.Nmea));
    // The documented feed, with bash's own socket in place of nc.
    const Group feed("bash",
                     {"-c",
                      "exec 3<>/dev/tcp/127.0.0.1/$NMEA_PORT; echo \"ID $TOKEN\" >&3;"
                      "until gpspipe -r localhost:$GPSD_PORT >&3; do sleep 0.1; done"},
                     env);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Query("SELECT count(*) FROM positions") == "14"; }, 40000))
        << Query("SELECT count(*) FROM positions") << " positions stored";
    ASSERT_TRUE(Server.Stop());

    const std::vector<Position> stored = Stored("G1");
    ASSERT_EQ(stored.size(), decoded.size());
    for (const Position& p : stored) {
        SCOPED_TRACE(QDateTime::fromMSecsSinceEpoch(p.FixTimeMs, Qt::UTC)
                         .toString(Qt::ISODateWithMs)
                         .toStdString());
        const auto fix = decoded.find(p.FixTimeMs);
        ASSERT_NE(fix, decoded.end());
        // gpsd writes nine decimals of degrees, three of m/s and four of degrees.
        EXPECT_NEAR(p.Latitude, fix->second.value("lat").toDouble(), 1e-9);
        EXPECT_NEAR(p.Longitude, fix->second.value("lon").toDouble(), 1e-9);
        EXPECT_NEAR(*p.Speed, fix->second.value("speed").toDouble(), 0.0006);
        EXPECT_NEAR(*p.Course, fix->second.value("track").toDouble(), 0.00006);
        EXPECT_TRUE(p.Valid);
    }
}

TEST_F(IngestTest, EveryAcknowledgedReportOutlivesFiftyKills) {
    PhonesThroughKills phones(Server, "f", 4);
    ASSERT_TRUE(phones.KillRepeatedly(50, 29));
    phones.Finish();
    const auto store = OpenStore(Server.Database.toStdString());
    const size_t acknowledged = phones.ExpectEachAcknowledgedStoredOnce(*store);
    std::printf("%zu reports acknowledged across 50 kills\n", acknowledged);
    EXPECT_GT(acknowledged, 200u);
    EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
}

}  // namespace
