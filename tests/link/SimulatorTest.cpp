// The real client against the tracking server simulator.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>
#include <QtTest/QTest>

#include <cmath>
#include <memory>

#include "link/ServerKlient.h"
#include "platform/Cp1251.h"
#include "platform/RegionalFormat.h"
#include "platform/TextLines.h"
#include "support/Printers.h"
#include "support/Sandbox.h"

namespace {

quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class SimulatorTest : public ::testing::Test {
protected:
    // Starts the simulator with the given options beside the account's, and a client for it.
    void Start(const QStringList& options = {}, const QString& password = QStringLiteral("demo")) {
        const quint16 port = FreePort();
        Server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Server.start(
            QStringLiteral(KORVENET_SERVER),
            QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                        QStringLiteral("--login"), QStringLiteral("диспетчер"),
                        QStringLiteral("--password"), QStringLiteral("demo"),
                        QStringLiteral("--vehicles"), QStringLiteral("40")} +
                options);
        ASSERT_TRUE(Server.waitForStarted());
        Klient = std::make_unique<TServerKlient>(QStringLiteral("127.0.0.1"), port);
        Klient->SetLogin(QStringLiteral("диспетчер"));
        Klient->SetPassword(password);
        Klient->OnReply = [this] { Replies.append(Klient->Reply.Bytes()); };
        // The simulator needs a moment to listen; a refused connection is tried again.
        for (int attempt = 0; attempt < 50; ++attempt) {
            Replies.clear();
            Klient->SetActive(false);
            Klient->SetActive(true);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !Replies.isEmpty(); }, 5000));
            if (!Replies.front().startsWith("ERROR")) {
                break;
            }
            QTest::qWait(50);
        }
    }
    QByteArray Next() {
        const qsizetype seen = Replies.size();
        EXPECT_TRUE(QTest::qWaitFor([&] { return Replies.size() > seen; }, 10000));
        return Replies.value(seen);
    }
    void TearDown() override {
        Klient.reset();
        Server.terminate();
        Server.waitForFinished();
    }

    Sandbox Box;
    QProcess Server;
    std::unique_ptr<TServerKlient> Klient;
    QList<QByteArray> Replies;
};

}  // namespace

TEST_F(SimulatorTest, LogonDirectoryPositionAndTrackRoundTrips) {
    Start({QStringLiteral("--part-size"), QStringLiteral("256")});
    ASSERT_EQ(Replies, QList<QByteArray>{"LOGON"});
    ASSERT_TRUE(Klient->LoggedIn);

    Klient->SendDirectoryRequest();
    TTextLines directory;
    directory.Assign(Next());
    ASSERT_EQ(directory.Count(), 40);
    EXPECT_EQ(FieldOf(directory.Line(0), 2, '%'), QByteArrayView("A100"));
    EXPECT_TRUE(FieldOf(directory.Line(0), 4, '%').startsWith("$GPRMC,"));
    EXPECT_GT(Klient->Header.PartCount, 1) << "parts of 256 bytes: several of them";

    Klient->SendPositionRequest("A105");
    const QByteArray position = Next();
    EXPECT_TRUE(position.startsWith("A105%$GPRMC,")) << position.toStdString();

    const TDateTime hourAgo =
        DateTime::IncHours(DateTime::FromQDateTime(QDateTime::currentDateTimeUtc()), -1);
    Klient->SendTraceRequest("A101", hourAgo);
    TTextLines track;
    track.Assign(Next());
    EXPECT_NEAR(track.Count(), 360, 2);
    const RegionalFormat dayFirst;
    const QByteArray first = FieldOf(track.Line(0), 1, ',').toByteArray() + ' ' +
                             FieldOf(track.Line(0), 2, ',').toByteArray();
    EXPECT_NEAR(dayFirst.Read(first), hourAgo, 11.0 / 86400) << first.toStdString();
    EXPECT_GT(FieldOf(track.Line(0), 5, ',').toDouble(), 48.7);
}

TEST_F(SimulatorTest, AWrongPasswordOrARefusingServerRefusesTheLogon) {
    const struct {
        QStringList Options;
        QString Password;
    } cases[] = {{{}, QStringLiteral("Demo")},
                 {{QStringLiteral("--refuse-logon")}, QStringLiteral("demo")}};
    for (const auto& c : cases) {
        Start(c.Options, c.Password);
        EXPECT_EQ(Replies, QList<QByteArray>{Cp1251::Encode(u"Доступ запрещён")});
        EXPECT_FALSE(Klient->LoggedIn);
        EXPECT_FALSE(Klient->Active());
        TearDown();
    }
}

TEST_F(SimulatorTest, AnUnknownVehicleIsAnsweredInWindows1251) {
    Start();
    Klient->SendPositionRequest("Z999");
    EXPECT_EQ(Next(), Cp1251::Encode(u"Нет такой машины"));
}

TEST_F(SimulatorTest, ASinceTimeThatIsNoDateDropsTheConnectionAndTheServerGoesOn) {
    for (const double since : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300}) {
        Start();
        Klient->SendTraceRequest("A100", since);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Klient->LoggedIn; }, 5000)) << since;
        EXPECT_EQ(Replies.size(), 1) << since;
        // The same server still answers.
        Klient->SetActive(false);
        Klient->SetActive(true);
        EXPECT_EQ(Next(), "LOGON") << since;
        TearDown();
    }
}

TEST_F(SimulatorTest, PacketsInPiecesAndTracksInOtherDateForms) {
    Start(
        {QStringLiteral("--split-packets"), QStringLiteral("--date-form"), QStringLiteral("ymd")});
    ASSERT_TRUE(Klient->LoggedIn);
    Klient->SendTraceRequest(
        "A100", DateTime::IncHours(DateTime::FromQDateTime(QDateTime::currentDateTimeUtc()), -2));
    TTextLines track;
    track.Assign(Next());
    ASSERT_GT(track.Count(), 700);
    RegionalFormat yearFirst;
    yearFirst.DateOrder = RegionalFormat::Order::YearMonthDay;
    yearFirst.DateSeparator = '-';
    EXPECT_TRUE(yearFirst.TryRead(FieldOf(track.Line(0), 1, ',')).has_value())
        << track.Line(0).toByteArray().toStdString();
}

// Stray bytes before every reply, a copy of every part with a wrong magic before it,
// a delay: the client reads past the first two and waits out the third.
class SimulatorFaultTest : public SimulatorTest,
                           public ::testing::WithParamInterface<QStringList> {};

TEST_P(SimulatorFaultTest, LogonAndDirectoryGetThrough) {
    Start(GetParam() + QStringList{QStringLiteral("--part-size"), QStringLiteral("256")});
    ASSERT_EQ(Replies, QList<QByteArray>{"LOGON"});
    ASSERT_TRUE(Klient->LoggedIn);
    Klient->SendDirectoryRequest();
    TTextLines directory;
    directory.Assign(Next());
    EXPECT_EQ(directory.Count(), 40);
    EXPECT_GT(Klient->Header.PartCount, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimulatorFaultTest,
    ::testing::Values(QStringList{QStringLiteral("--garbage")},
                      QStringList{QStringLiteral("--wrong-magic")},
                      QStringList{QStringLiteral("--delay"), QStringLiteral("300")}),
    [](const auto& info) { return info.param.front().mid(2).replace(u'-', u'_').toStdString(); });

TEST_F(SimulatorTest, AConnectionClosedMidTransferEndsTheLogon) {
    Start({QStringLiteral("--close-mid-transfer"), QStringLiteral("--part-size"),
           QStringLiteral("100")});
    ASSERT_TRUE(Klient->LoggedIn);
    Klient->SendDirectoryRequest();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Klient->LoggedIn; }, 5000));
    EXPECT_EQ(Replies.size(), 1) << "no reply reaches the owner";
}
