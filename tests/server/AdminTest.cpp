// `korvenetd admin` as an administrator runs it, on a database of the test's.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <set>
#include <thread>

#include "Korvenetd.h"
#include "Phone.h"
#include "store/Sqlite.h"

namespace {

// Runs admin commands through a Korvenetd helper on a database in a temporary folder and checks
// exit status, printed output and, for refusals, the single line on standard error. The fixture
// adds the fleets Север and south before each of its tests, and Run hands arguments and optional
// standard input to the helper and returns its Outcome. The backup test also starts the server and
// lets phones report to it from threads while the copy is taken. The last test stands outside the
// fixture and launches the program itself, since it is about config files and command-line
// options.
class AdminTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Server.Admin({"fleet", "add", "Север"}).Status, 0);
        ASSERT_EQ(Server.Admin({"fleet", "add", "south"}).Status, 0);
    }
    Korvenetd::Outcome Run(const QStringList& args, const QByteArray& input = {}) {
        return Server.Admin(args, input);
    }

    QTemporaryDir Folder;
    // Folder is declared before Server because members are built in that order and destroyed in
    // reverse: the path has to exist when Server takes it, and the folder may go only after Server
    // has.
    Korvenetd Server{Folder.path()};
};

TEST_F(AdminTest, FleetsDevicesAndAccountsAreAddedListedAndRemoved) {
    const QByteArray token = Server.AddDevice("A100", "Север", {"--name", "ГАЗель Иванов"});
    EXPECT_GE(token.size(), 20);
    // A token given by hand comes back unchanged; without one, as for A100 above, the command
    // makes up a token of at least 20 characters.
    EXPECT_EQ(Server.AddDevice("B7", "south", {"--token", "given-token-0123456789"}),
              "given-token-0123456789");

    const auto shown = Run({"device", "show", "A100"});
    ASSERT_EQ(shown.Status, 0) << shown.Err.toStdString();
    EXPECT_TRUE(shown.Out.contains("token " + token + "\n"));
    EXPECT_TRUE(shown.Out.contains("http://127.0.0.1:5055/?id=" + token + "\n"));
    EXPECT_TRUE(shown.Out.contains("ID " + token + "\n"));

    // A line holds number, fleet and name with tabs between them. B7 has no name, so its line
    // still keeps the second tab before the newline.
    EXPECT_EQ(Run({"device", "list", "--fleet", "south"}).Out, "B7\tsouth\t\n");
    EXPECT_EQ(Run({"device", "list"}).Out,
              QStringLiteral("A100\tСевер\tГАЗель Иванов\nB7\tsouth\t\n").toUtf8());

    ASSERT_EQ(
        Run({"account", "add", "anna", "--fleet", "Север", "--fleet", "south", "--password-stdin"},
            "пароль\n")
            .Status,
        0);
    EXPECT_EQ(Run({"account", "list"}).Out, QStringLiteral("anna\tСевер,south\n").toUtf8());
    // A Windows line end on standard input is accepted too; only the status is checked here.
    EXPECT_EQ(Run({"account", "password", "anna", "--password-stdin"}, "new\r\n").Status, 0);

    // A fleet that still has devices cannot be removed, so B7 goes first. The account does not
    // hold the fleet back: removing south also takes it out of the account's list, which shrinks
    // from Север,south to Север.
    EXPECT_EQ(Run({"device", "remove", "B7"}).Status, 0);
    EXPECT_EQ(Run({"fleet", "remove", "south"}).Status, 0);
    EXPECT_EQ(Run({"account", "list"}).Out, QStringLiteral("anna\tСевер\n").toUtf8());
    EXPECT_EQ(Run({"account", "remove", "anna"}).Status, 0);
    EXPECT_EQ(Run({"account", "list"}).Out, "");
    EXPECT_EQ(Run({"fleet", "list"}).Out, QStringLiteral("Север\n").toUtf8());
}

// Each case breaks one rule and keeps its other arguments acceptable, so that a refusal points at
// the rule named in the case. A new case should do the same, or it may pass for the wrong reason.
TEST_F(AdminTest, WhatTheClientCannotHoldOrWouldMisreadIsRefused) {
    // This device makes three cases possible: its number and its token are taken, and it keeps the
    // fleet south in use.
    Server.AddDevice("A100", "south", {"--token", "taken-token-0123456789"});
    struct Case {
        const char* Name;
        QStringList Args;
        QByteArray Input;
    };
    // The password cases share these arguments and differ only in what arrives on standard input.
    const QStringList account{"account", "add", "boris", "--fleet", "south", "--password-stdin"};
    const Case cases[] = {
        {"fleet taken", {"fleet", "add", "south"}, {}},
        {"number taken", {"device", "add", "A100", "--fleet", "south"}, {}},
        {"token taken",
         {"device", "add", "A101", "--fleet", "south", "--token", "taken-token-0123456789"},
         {}},
        {"token short", {"device", "add", "A101", "--fleet", "south", "--token", "short"}, {}},
        {"token with a blank",
         {"device", "add", "A101", "--fleet", "south", "--token", "with blank 0123456789"},
         {}},
        {"no such fleet", {"device", "add", "A101", "--fleet", "west"}, {}},
        {"no fleet given", {"device", "add", "A101"}, {}},
        {"number with %", {"device", "add", "A%1", "--fleet", "south"}, {}},
        {"number with /", {"device", "add", "A/1", "--fleet", "south"}, {}},
        {"number with \\", {"device", "add", "A\\1", "--fleet", "south"}, {}},
        {"number with :", {"device", "add", "C:1", "--fleet", "south"}, {}},
        {"number with a tab", {"device", "add", "A\t1", "--fleet", "south"}, {}},
        {"number of 17", {"device", "add", "ABCDEFGHIJKLMNOPQ", "--fleet", "south"}, {}},
        {"number not in Windows-1251", {"device", "add", "车1", "--fleet", "south"}, {}},
        {"name of 33",
         {"device", "add", "A101", "--fleet", "south", "--name", QString(33, u'я')},
         {}},
        {"name with %", {"device", "add", "A101", "--fleet", "south", "--name", "50%"}, {}},
        {"empty password", account, "\n"},
        {"password of 17", account, "ABCDEFGHIJKLMNOPQ\n"},
        {"password not in Windows-1251", account, "车车车\n"},
        {"login of 17",
         {"account", "add", "ABCDEFGHIJKLMNOPQ", "--fleet", "south", "--password-stdin"},
         "demo\n"},
        {"account without a fleet", {"account", "add", "boris", "--password-stdin"}, "demo\n"},
        {"two passwords", account + QStringList{"--password-file", "/dev/null"}, "demo\n"},
        {"no such account", {"account", "remove", "nobody"}, {}},
        {"no such device", {"device", "show", "Z1"}, {}},
        {"fleet in use", {"fleet", "remove", "south"}, {}},
        {"unknown command", {"vehicle", "list"}, {}},
    };
    for (const Case& c : cases) {
        const auto outcome = Run(c.Args, c.Input);
        EXPECT_NE(outcome.Status, 0) << c.Name;
        // A refusal is one line with the program's prefix, never a usage text of several lines.
        // The case name is printed on failure, as the loop would otherwise hide which one it was.
        EXPECT_TRUE(outcome.Err.startsWith("korvenetd admin: ")) << c.Name;
        EXPECT_EQ(outcome.Err.count('\n'), 1) << c.Name << ": " << outcome.Err.toStdString();
    }
    // After all the refusals the database holds just the device added at the start, so no refused
    // command left a row behind.
    EXPECT_EQ(Run({"device", "list"}).Out, "A100\tsouth\t\n");
    EXPECT_EQ(Run({"account", "list"}).Out, "");
}

TEST_F(AdminTest, APasswordFileLosesOneLineEndAndLongerPasswordsAreRefused) {
    QFile file(Folder.filePath("password"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text is 16 characters long, and 17 are refused in the test above. It therefore passes
    // only if the newline is taken off before the length is checked.
    file.write("sixteen-chars-ok\n");
    file.close();
    EXPECT_EQ(
        Run({"account", "add", "anna", "--fleet", "south", "--password-file", file.fileName()})
            .Status,
        0);
    // Opening with WriteOnly alone truncates the file, so the second text replaces the first.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("two\n\n");  // the second line end belongs to the password
    file.close();
    EXPECT_NE(Run({"account", "password", "anna", "--password-file", file.fileName()}).Status, 0);
}

TEST_F(AdminTest, ABackupTakenUnderReportsHoldsEveryReportAcknowledgedBeforeIt) {
    // The port is still 0 while the phones are built, because their devices are registered before
    // the server starts. It is filled in from Server.Http after Start and before any phone thread
    // runs.
    std::atomic<quint16> port{0};
    const int64_t start = QDateTime::currentSecsSinceEpoch() - 3600;
    std::vector<std::unique_ptr<Phone>> phones;
    for (const char* number : {"R1", "R2", "R3"}) {
        phones.push_back(
            std::make_unique<Phone>(Server.AddDevice(number, "south").toStdString(), port, start));
    }
    ASSERT_TRUE(Server.Start()) << Server.Log().toStdString();
    port = Server.Http;
    std::atomic<bool> stop{false};
    std::vector<std::thread> running;
    for (auto& phone : phones) {
        running.emplace_back([&phone, &stop] { phone->Run(stop); });
    }
    // Gives the progress of the slowest phone in seconds since start. With the three at 70, 55 and
    // 62 it returns 55, so waiting on it means waiting for all of them.
    auto leastAcknowledged = [&] {
        int64_t least = INT64_MAX;
        for (const auto& phone : phones) {
            least = std::min(least, phone->NextSecond() - start);
        }
        return least;
    };
    while (leastAcknowledged() < 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Taken just before the backup, this marks what the copy must hold. Reports that arrive while
    // the backup runs may or may not be in it, so nothing is asked about them.
    std::vector<int64_t> before;
    for (const auto& phone : phones) {
        before.push_back(phone->NextSecond());
    }
    ASSERT_TRUE(QDir(Folder.path()).mkdir("copy"));
    // The copy gets a folder of its own and the name korvenet.db because a second Korvenetd is
    // pointed at that folder below and has to find its database there.
    const QString copy = Folder.filePath("copy/korvenet.db");
    const auto backup = Run({"backup", copy});
    const int64_t afterBackup = leastAcknowledged();
    while (leastAcknowledged() < afterBackup + 20) {  // the server kept taking reports
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (std::thread& thread : running) {
        thread.join();
    }
    // An ASSERT returns from the test at once, and destroying a std::thread that is still joinable
    // ends the process, so the status is looked at only after the joins.
    ASSERT_EQ(backup.Status, 0) << backup.Err.toStdString();
    EXPECT_TRUE(backup.Out.isEmpty());
    // The copy has to be complete in one file, with no write-ahead log beside it. This is checked
    // before anything opens the copy, as opening it could create such a log.
    EXPECT_FALSE(QFile::exists(copy + "-wal"));

    {
        SqliteDb db(copy.toStdString(), true);
        SqliteStatement check(db, "PRAGMA integrity_check");
        ASSERT_TRUE(check.Step());
        EXPECT_EQ(check.Text(0), "ok");
        // One statement serves all the phones: each pass binds the next number, R1 to R3, and
        // steps through its rows to the end.
        SqliteStatement fixes(db,
                              "SELECT fix_time FROM positions JOIN devices ON devices.id = device"
                              " WHERE number = ?");
        for (size_t i = 0; i < phones.size(); ++i) {
            std::set<int64_t> stored;
            fixes.Bind("R" + std::to_string(i + 1));
            while (fixes.Step()) {
                stored.insert(fixes.Int(0));
            }
            // The range leaves out before[i], the second the phone had yet to get through. With
            // start 1000 and before[i] 1052, the fixes 1000 to 1051 must be there. The database
            // keeps milliseconds, hence the factor of 1000.
            for (int64_t second = start; second < before[i]; ++second) {
                ASSERT_TRUE(stored.count(second * 1000)) << "R" << i + 1 << " at " << second;
            }
        }
    }
    // The copy is a database the server opens, with the fleet and its devices.
    const auto copied = Korvenetd(Folder.filePath("copy")).Admin({"device", "list"});
    EXPECT_EQ(copied.Out, "R1\tsouth\t\nR2\tsouth\t\nR3\tsouth\t\n");
}

TEST_F(AdminTest, ABackupNeverOverwritesAFile) {
    const QString existing = Folder.filePath("kept.db");
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not to be lost");
    file.close();
    // The targets are a foreign file, the live database itself, none at all and two at once.
    // Cutting 7 characters from Server.Database removes the "sqlite:" prefix and leaves the path.
    for (const QStringList& args :
         {QStringList{"backup", existing}, QStringList{"backup", Server.Database.mid(7)},
          QStringList{"backup"}, QStringList{"backup", Folder.filePath("a"), "b"}}) {
        const auto refused = Run(args);
        EXPECT_NE(refused.Status, 0) << args.join(' ').toStdString();
        EXPECT_EQ(refused.Err.count('\n'), 1) << refused.Err.toStdString();
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "not to be lost");
    // A refused backup must not leave a working file in the folder either.
    EXPECT_EQ(QDir(Folder.path()).entryList({"*.partial-*"}), QStringList());
}

TEST(AdminOptions, AConfigFileNamesTheDatabaseAndBadOptionsAreRefused) {
    QTemporaryDir folder;
    QFile config(folder.filePath("korvenetd.ini"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[server]\ndatabase = sqlite:" + folder.filePath("other.db").toUtf8() +
                 "\nhttp = 192.0.2.1:8080\n");
    config.close();
    // One QProcess is used for all the runs. It can start again only when the previous process has
    // ended, so waitForFinished comes before each new start and before the exit code or output is
    // read.
    QProcess admin;
    admin.start(KORVENETD, {"admin", "--config", config.fileName(), "fleet", "add", "north"});
    ASSERT_TRUE(admin.waitForFinished());
    EXPECT_EQ(admin.exitCode(), 0) << admin.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(folder.filePath("other.db")));

    admin.start(KORVENETD, {"admin", "--config", config.fileName(), "device", "add", "A1",
                            "--fleet", "north"});
    ASSERT_TRUE(admin.waitForFinished());
    // Adding a device prints its token on standard output; trimming drops the line end so that the
    // token can be matched inside the address below.
    const QByteArray token = admin.readAllStandardOutput().trimmed();
    admin.start(KORVENETD, {"admin", "--config", config.fileName(), "device", "show", "A1"});
    ASSERT_TRUE(admin.waitForFinished());
    EXPECT_TRUE(admin.readAllStandardOutput().contains("http://192.0.2.1:8080/?id=" + token));

    // Three of these are admin commands and three would start the server itself. waitForFinished
    // gives up after 30 seconds by default, so a server that accepted its bad option and kept
    // running would fail the test too.
    for (const QStringList& bad :
         {QStringList{"admin", "--http", "1.2.3.4:5", "fleet", "list"},
          QStringList{"admin", "--config", folder.filePath("missing.ini"), "fleet", "list"},
          QStringList{"admin", "--database", "postgresql://nowhere/x", "fleet", "list"},
          QStringList{"--retention-days", "soon"}, QStringList{"--dispatch", "nowhere"},
          QStringList{"--bogus", "1"}}) {
        admin.start(KORVENETD, bad);
        ASSERT_TRUE(admin.waitForFinished());
        EXPECT_NE(admin.exitCode(), 0) << bad.join(' ').toStdString();
        EXPECT_EQ(admin.readAllStandardError().count('\n'), 1) << bad.join(' ').toStdString();
    }
}

}  // namespace
