// korvenetd on PostgreSQL as devices use it: phones reporting without pause while the
// server is killed again and again and while the database itself restarts.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <thread>

#include "DispatchClient.h"
#include "Korvenetd.h"
#include "PgCluster.h"
#include "PhonesThroughKills.h"
#include "platform/DateTime.h"
#include "store/Store.h"

namespace {

using namespace std::chrono_literals;

class PgServerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Server.AddFleet("f")); }

    PgCluster Cluster;
    QTemporaryDir Folder;
    Korvenetd Server{Folder.path(), QString::fromStdString(Cluster.CreateDatabase())};
};

TEST_F(PgServerTest, EveryAcknowledgedReportIsStoredOnceThroughKillsAndADatabaseRestart) {
    PhonesThroughKills phones(Server, "f", 4);
    ASSERT_TRUE(phones.KillRepeatedly(50, 32));

    // The database restarts under a running server: phones are answered 503 meanwhile
    // and stored again afterwards; the server neither hangs nor ends.
    ASSERT_TRUE(Server.Start()) << Server.Log().toStdString();
    phones.Follow();
    std::this_thread::sleep_for(300ms);
    Cluster.Stop("fast");
    std::this_thread::sleep_for(700ms);
    Cluster.Start();
    const size_t atRestart = phones.Acknowledged();
    for (int wait = 0; wait < 100 && phones.Acknowledged() <= atRestart + 100; ++wait) {
        std::this_thread::sleep_for(100ms);
    }
    phones.Finish();
    EXPECT_GT(phones.Acknowledged(), atRestart + 100) << "little stored after the restart";
    EXPECT_TRUE(Server.Stop()) << Server.Log().toStdString();

    const auto store = OpenStore(Server.Database.toStdString());
    const size_t acknowledged = phones.ExpectEachAcknowledgedStoredOnce(*store);
    int unavailable = 0;
    for (const auto& phone : phones.Phones) {
        for (const auto& [status, count] : phone->Answers) {
            EXPECT_TRUE(status == 200 || status == 503) << "status " << status;
        }
        unavailable += phone->Answers[503];
    }
    std::printf(
        "%zu reports acknowledged across 50 kills and a database restart, %d answered 503\n",
        acknowledged, unavailable);
    EXPECT_GT(acknowledged, 200u);
    EXPECT_GT(unavailable, 0);
}

}  // namespace

namespace {

// Two servers on one database: a report taken by one is in the directory the other
// serves within a second; a track asked while the database is away is answered with
// an error text on a connection that stays, and the server ends normally.
TEST_F(PgServerTest, TwoServersShareTheFleetAndATrackWithoutTheDatabaseIsAnError) {
    const QByteArray token = Server.AddDevice("A1", "f");
    ASSERT_EQ(
        Server.Admin({"account", "add", "d", "--fleet", "f", "--password-stdin"}, "pw\n").Status,
        0);
    Korvenetd second(Folder.path() + "/second");
    ASSERT_TRUE(QDir().mkpath(Folder.path() + "/second"));
    second.Database = Server.Database;
    ASSERT_TRUE(Server.Start()) << Server.Log().toStdString();
    ASSERT_TRUE(second.Start()) << second.Log().toStdString();

    DispatchClient client(second.Dispatch);
    ASSERT_TRUE(client.Connected);
    ASSERT_EQ(client.Ask(cmdLogon, LogonData("d", "pw")).Text, "LOGON");
    const int64_t fix = QDateTime::currentSecsSinceEpoch() - 60;
    ASSERT_EQ(
        Server.Post("id=" + token + "&lat=48.75&lon=44.5&timestamp=" + QByteArray::number(fix)),
        200);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(client.Ask(cmdDirectory).Text.startsWith("1%A1%%$GPRMC,"));

    Cluster.Stop("fast");
    const TDateTime since = 25569 + double(fix - 3600) / 86400;
    const auto track = client.Ask(cmdTrace, TraceData("A1", since));
    EXPECT_EQ(track.Command, cmdTrace);
    EXPECT_TRUE(track.Text.startsWith("ERROR")) << track.Text.toStdString();
    EXPECT_TRUE(client.Ask(cmdDirectory).Text.startsWith("1%A1%%$GPRMC,"));
    EXPECT_EQ(
        Server.Post("id=" + token + "&lat=48.75&lon=44.5&timestamp=" + QByteArray::number(fix + 1)),
        503);
    Cluster.Start();
    EXPECT_TRUE(second.Stop()) << second.Log().toStdString();
    EXPECT_TRUE(Server.Stop()) << Server.Log().toStdString();
}

// Two servers with reuse-port on one set of addresses: the kernel shares the
// connections between them, either takes reports and dispatchers, and the other goes
// on serving the same port when one stops. Without the setting the address is taken.
TEST_F(PgServerTest, TwoServersWithReusePortListenOnOneAddress) {
    const QByteArray token = Server.AddDevice("A1", "f");
    ASSERT_EQ(
        Server.Admin({"account", "add", "d", "--fleet", "f", "--password-stdin"}, "pw\n").Status,
        0);
    ASSERT_TRUE(Server.Start({"--reuse-port", "true", "--log-level", "debug"}))
        << Server.Log().toStdString();
    const QStringList same{"--http",     QStringLiteral("127.0.0.1:%1").arg(Server.Http),
                           "--nmea",     QStringLiteral("127.0.0.1:%1").arg(Server.Nmea),
                           "--dispatch", QStringLiteral("127.0.0.1:%1").arg(Server.Dispatch)};

    QProcess taken;
    taken.start(QStringLiteral(KORVENETD), QStringList{"--database", Server.Database} + same);
    ASSERT_TRUE(taken.waitForFinished(10000));
    EXPECT_EQ(taken.exitCode(), 1);
    EXPECT_TRUE(taken.readAllStandardError().contains("in use"));

    ASSERT_TRUE(QDir().mkpath(Folder.path() + "/second"));
    Korvenetd second(Folder.path() + "/second");
    second.Database = Server.Database;
    ASSERT_TRUE(second.Start(same + QStringList{"--reuse-port", "true", "--log-level", "debug"}))
        << second.Log().toStdString();
    EXPECT_EQ(second.Http, Server.Http);
    EXPECT_EQ(second.Dispatch, Server.Dispatch);

    // Twenty connections (logons are limited per address across the servers): the
    // chance that all go to one server is two in a million.
    for (int i = 0; i < 20; ++i) {
        DispatchClient client(Server.Dispatch);
        ASSERT_TRUE(client.Connected);
    }
    const auto connections = [](const Korvenetd& server) {
        return server.Log().count("dispatch: connection from");
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return connections(Server) + connections(second) == 20; }, 5000));
    EXPECT_GT(connections(Server), 0);
    EXPECT_GT(connections(second), 0);
    const int64_t fix = QDateTime::currentSecsSinceEpoch() - 60;
    ASSERT_EQ(
        Server.Post("id=" + token + "&lat=48.75&lon=44.5&timestamp=" + QByteArray::number(fix)),
        200);

    EXPECT_TRUE(Server.Stop()) << Server.Log().toStdString();
    EXPECT_EQ(
        second.Post("id=" + token + "&lat=48.76&lon=44.5&timestamp=" + QByteArray::number(fix + 1)),
        200);
    DispatchClient client(second.Dispatch);
    ASSERT_TRUE(client.Connected);
    ASSERT_EQ(client.Ask(cmdLogon, LogonData("d", "pw")).Text, "LOGON");
    EXPECT_TRUE(client.Ask(cmdDirectory).Text.contains(",4845.6000,N,")) << "the later fix";
    EXPECT_TRUE(second.Stop()) << second.Log().toStdString();
}

}  // namespace
