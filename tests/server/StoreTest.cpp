/*
 * Runs the same checks against a store on an SQLite file and one on a PostgreSQL database, then
 * checks what each of the two has alone. The fixture gives a test a fresh database with two
 * fleets; the test submits reports, waits for the store's callback and reads the result back as
 * tracks, directory rows or last positions. A second store opened on the same Url stands for
 * another process, and closing and reopening stands for a restart. Work the store does in the
 * background is awaited by polling with a limit, or by a sleep as long as the delay the test
 * allows. The PostgreSQL tests share one cluster, so a test that stops it must start it again
 * before it can return.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "PgCluster.h"
#include "TempFolder.h"
#include "store/Pg.h"
#include "store/Sqlite.h"
#include "store/Store.h"

namespace {

using namespace std::chrono_literals;
using Outcome = ReportSink::Outcome;

// Cut to whole seconds by the integer division, so 1'700'000'123'456 becomes 1'700'000'123'000. It
// is taken once, when the program starts, so that the times submitted and the times expected later
// are the same numbers; it falls behind the real clock as the tests run.
const int64_t Now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count() /
                    1000 * 1000;

// Sets only the token, the time and the place; the rest keeps the defaults of Report. Tests count
// on those defaults: a report made here has no speed and counts as valid unless the test says
// otherwise.
Report At(const std::string& token, int64_t fixTimeMs, double lat = 48.7, double lon = 44.5) {
    Report report;
    report.Token = token;
    report.FixTimeMs = fixTimeMs;
    report.Latitude = lat;
    report.Longitude = lon;
    return report;
}

StoreOptions Retaining(int days) {
    StoreOptions options;
    options.RetentionDays = days;
    return options;
}

// Turns the store's callback into a return value. The lambda holds the promise by reference, so
// this must not return before the callback has run; get() sees to that by blocking. A store that
// does not answer therefore hangs the test instead of failing it.
ReportSink::Result SubmitAndWait(Store& store, std::vector<Report> reports) {
    std::promise<ReportSink::Result> result;
    store.Submit(std::move(reports), [&](ReportSink::Result r) { result.set_value(r); });
    return result.get_future().get();
}

// One cluster for the whole program; each test has a database of its own there.
PgCluster& Cluster() {
    // Made at the first call, so a run of SQLite tests alone starts no cluster. All later callers
    // get the same one, stopped or running as the last test left it.
    static PgCluster cluster;
    return cluster;
}

// A store of the given kind, "sqlite" or "postgresql", with two fleets of a device each.
class StoreFixture : public testing::Test {
protected:
    explicit StoreFixture(std::string kind) : Kind(std::move(kind)) {}
    void SetUp() override {
        // Made for both kinds: SQLite keeps its file there, and the PostgreSQL backup test needs a
        // path to name.
        Db = std::make_unique<TempFolder>();
        Url = Kind == "sqlite" ? "sqlite:" + Db->File("korvenet.db") : Cluster().CreateDatabase();
        TheStore = OpenStore(Url);
        // Fleets come before devices, since a device for an unknown fleet is refused.
        TheStore->AddFleet("north");
        TheStore->AddFleet("south");
        AddDevice("A100", "north", "token-a100-0123456789");
        AddDevice("B200", "south", "token-b200-0123456789");
    }
    void AddDevice(const std::string& number, const std::string& fleet, const std::string& token,
                   Report::SpeedUnit unit = Report::SpeedUnit::Knots) {
        // The fleet is given by name in the second argument, and the id the store assigns is
        // looked up afterwards with Id().
        TheStore->AddDevice({0, number, "Truck " + number, 0, token, unit}, fleet);
    }
    // Dereferences the answer unchecked, so the device must exist. A test that removes one has to
    // take its id first.
    int64_t Id(const std::string& number) { return TheStore->DeviceByNumber(number)->Id; }
    // Takes the store as an argument so that a second store on the same database can be asked too;
    // the id is looked up in that same store. The upper bound of Track is exclusive.
    std::vector<Position> WholeTrack(Store& store, const std::string& number) {
        return store.Track(store.DeviceByNumber(number)->Id, 0, INT64_MAX);
    }
    // Ids are given by the database, so tests find them by name. An unknown name gives -1.
    int64_t FleetId(const std::string& name) {
        for (const FleetRow& fleet : TheStore->Fleets()) {
            if (fleet.Name == name) {
                return fleet.Id;
            }
        }
        return -1;
    }

    const std::string Kind;
    // Declared before TheStore, so it is destroyed after it: members go in reverse order, and the
    // store is closed while its folder object still exists.
    std::unique_ptr<TempFolder> Db;
    std::string Url;
    std::unique_ptr<Store> TheStore;
};

// What both stores do alike.
class StoreTest : public StoreFixture, public testing::WithParamInterface<std::string> {
protected:
    StoreTest() : StoreFixture(GetParam()) {}
};
// The lambda makes the kind the last part of a test's name, as in
// Stores/StoreTest.TrackIsBoundedAndOrdered/sqlite, so that one store's tests can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// What only the file store has: packed hours, the journal mode and the version kept in the file.
// These tests look into the file over a connection of their own while the store has it open, or
// after closing it.
class SqliteStoreTest : public StoreFixture {
protected:
    SqliteStoreTest() : StoreFixture("sqlite") {}
};

// What only the PostgreSQL store has: monthly partitions, several servers on one database, a
// standby for reading, and a database that can go away.
class PgStoreTest : public StoreFixture {
protected:
    PgStoreTest() : StoreFixture("postgresql") {}
};

TEST_P(StoreTest, AcknowledgedReportsAreStoredOnceAndSurviveReopening) {
    Report first = At("token-a100-0123456789", Now - 2000, -33.9, -151.2);
    // A100 was added with knots as its unit, so 10 is stored as 10 * 1852 / 3600 = 5.1444 metres
    // per second.
    first.Speed = 10;  // knots
    first.Course = 270;
    first.Valid = false;
    first.Attributes["batt"] = "80";
    EXPECT_EQ(SubmitAndWait(*TheStore, {first, At("token-a100-0123456789", Now - 1000)}).What,
              Outcome::Stored);
    // A phone that missed the answer sends the same fix again. It must hear Stored, or it would go
    // on sending, yet the track below must still hold two fixes, not three.
    EXPECT_EQ(SubmitAndWait(*TheStore, {first}).What, Outcome::Stored);  // sent again

    // Closed before it is opened again: assigning directly would open the new store while the old
    // one is still there, and this would not be a restart.
    TheStore.reset();
    TheStore = OpenStore(Url);
    const std::vector<Position> track = WholeTrack(*TheStore, "A100");
    ASSERT_EQ(track.size(), 2u);
    EXPECT_EQ(track[0].FixTimeMs, Now - 2000);
    EXPECT_DOUBLE_EQ(track[0].Latitude, -33.9);
    EXPECT_DOUBLE_EQ(track[0].Longitude, -151.2);
    EXPECT_NEAR(*track[0].Speed, 5.1444, 1e-4);  // metres per second
    EXPECT_EQ(track[0].Course, 270);
    EXPECT_FALSE(track[0].Valid);
    EXPECT_FALSE(track[1].Speed.has_value());
    // The last position outlives the restart.
    const auto directory = TheStore->Directory({FleetId("north")});
    ASSERT_EQ(directory.size(), 1u);
    ASSERT_TRUE(directory[0].Last);
    EXPECT_EQ(directory[0].Last->FixTimeMs, Now - 1000);
}

TEST_P(StoreTest, SpeedUnitsFollowTheSenderAndTheDevice) {
    // Two ways to the same result. C300 is set to metres per second and its report names no unit;
    // A100 is set to knots, but its report names metres per second, which outranks the device.
    // Taken as knots, 7 would be stored as about 3.6.
    AddDevice("C300", "north", "token-c300-0123456789", Report::SpeedUnit::MetresPerSecond);
    Report knots = At("token-c300-0123456789", Now - 3000);
    knots.Speed = 7;  // this device's app sends metres per second as "knots"
    Report metres = At("token-a100-0123456789", Now - 3000);
    metres.Speed = 7;
    metres.SpeedAsSent = Report::SpeedUnit::MetresPerSecond;
    ASSERT_EQ(SubmitAndWait(*TheStore, {knots, metres}).What, Outcome::Stored);
    EXPECT_DOUBLE_EQ(*WholeTrack(*TheStore, "C300")[0].Speed, 7);
    EXPECT_DOUBLE_EQ(*WholeTrack(*TheStore, "A100")[0].Speed, 7);
}

TEST_P(StoreTest, ABatchWithAnUnknownOrInvalidReportStoresNothing) {
    struct Case {
        const char* Name;
        Report Bad;
        Outcome Expected;
    };
    // The copies are made before any of the three is changed, so each ends up with exactly one bad
    // field.
    Report speed = At("token-a100-0123456789", Now), course = speed, battery = speed;
    speed.Speed = -1;
    course.Course = 361;
    battery.Battery = 1.5;
    // Each case breaks one rule by itself. NaN has its own because it compares false with both
    // bounds, so a check for "too small or too large" would let it pass. 900'000'000'000 ms is in
    // July 1998.
    const Case cases[] = {
        {"unknown token", At("no-such-token-0123456789", Now), Outcome::UnknownDevice},
        {"latitude", At("token-a100-0123456789", Now, 90.5, 0), Outcome::Invalid},
        {"longitude", At("token-a100-0123456789", Now, 0, -180.5), Outcome::Invalid},
        {"not a number", At("token-a100-0123456789", Now, std::nan(""), 0), Outcome::Invalid},
        {"before 2000", At("token-a100-0123456789", 900'000'000'000), Outcome::Invalid},
        {"two days ahead", At("token-a100-0123456789", Now + 2 * 86'400'000), Outcome::Invalid},
        {"negative speed", speed, Outcome::Invalid},
        {"course", course, Outcome::Invalid},
        {"battery", battery, Outcome::Invalid},
    };
    for (const Case& c : cases) {
        // The good report goes first in the batch and has a time of its own. If a store wrote
        // reports as it checked them, this one would show up in the track that must be empty at
        // the end.
        const auto result = SubmitAndWait(*TheStore, {At("token-a100-0123456789", Now - 5), c.Bad});
        EXPECT_EQ(result.What, c.Expected) << c.Name;
        EXPECT_FALSE(result.Reason.empty()) << c.Name;
    }
    EXPECT_TRUE(WholeTrack(*TheStore, "A100").empty());
}

TEST_P(StoreTest, ConcurrentSubmissionsAreAllCommittedInBatches) {
    constexpr int Threads = 8, PerThread = 250;
    std::vector<std::thread> senders;
    std::atomic<int> stored = 0;
    for (int t = 0; t < Threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                // Each report has a time of its own: thread 0 uses offsets 0 to 249, thread 1 uses
                // 250 to 499, and so on to 1999. Two equal times would be stored once and make the
                // final count fall short of 2000. As each thread waits for its answer, at most
                // eight reports are under way at once.
                if (SubmitAndWait(*TheStore, {At("token-b200-0123456789",
                                                 Now - 10'000'000 + t * PerThread + i)})
                        .What == Outcome::Stored) {
                    ++stored;
                }
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(stored, Threads * PerThread);
    EXPECT_EQ(WholeTrack(*TheStore, "B200").size(), size_t(Threads * PerThread));
}

// An answer's callback may own a connection whose io_context ends as soon as Flush
// returns: by then no writer may still hold one, or its last release touches the
// freed io_context.
TEST_P(StoreTest, FlushReturnsOnlyOnceEveryAnsweredCallbackIsReleased) {
    constexpr int Submissions = 20000;  // many to a batch: releasing them takes a while
    // Stands for the connection. Each callback holds a copy, so the use count shows how many
    // callbacks are still alive somewhere.
    const auto connection = std::make_shared<int>(0);
    std::atomic<int> answered = 0;
    for (int i = 0; i < Submissions; ++i) {
        TheStore->Submit({At("token-a100-0123456789", Now - 50'000'000 + i * 1000)},
                         [connection, &answered](ReportSink::Result) { ++answered; });
    }
    TheStore->Flush();
    // Being answered is not enough: a callback can have run and still be held in a writer's batch.
    // Only a use count of 1, the test's own copy, shows that all of them are destroyed.
    EXPECT_EQ(answered, Submissions);
    EXPECT_EQ(connection.use_count(), 1);
}

TEST_P(StoreTest, DirectoryShowsTheNewestFixOfTheAskedFleetsOnly) {
    AddDevice("A050", "north", "token-a050-0123456789");
    ASSERT_EQ(SubmitAndWait(*TheStore, {At("token-a100-0123456789", Now - 1000, 1, 1)}).What,
              Outcome::Stored);
    // An older fix that arrives later is stored, but the directory keeps the newer one.
    ASSERT_EQ(SubmitAndWait(*TheStore, {At("token-a100-0123456789", Now - 9000, 2, 2),
                                        At("token-b200-0123456789", Now, 3, 3)})
                  .What,
              Outcome::Stored);
    const auto north = TheStore->Directory({FleetId("north")});
    // A050 was added after A100 but comes first, and it is listed although it has not reported,
    // with an empty Last.
    ASSERT_EQ(north.size(), 2u);
    EXPECT_EQ(north[0].Device.Number, "A050");  // by number
    EXPECT_FALSE(north[0].Last);
    EXPECT_EQ(north[1].Device.Number, "A100");
    EXPECT_DOUBLE_EQ(north[1].Last->Latitude, 1);
    EXPECT_EQ(TheStore->Directory({FleetId("north"), FleetId("south")}).size(), 3u);
    // No fleets means no devices. An empty list must not be read as "no restriction", or an
    // account without fleets would see them all.
    EXPECT_TRUE(TheStore->Directory({}).empty());
}

// The directory shows where a vehicle last surely was: the newest valid fix, even when
// void ones came after it; a void fix only while the device has no valid one. The same
// after a restart and in another server's directory.
TEST_P(StoreTest, TheLastPositionIsTheNewestValidFixAndAVoidOneOnlyWithoutAny) {
    Report voidA = At("token-a100-0123456789", Now - 1000, 9, 9),
           voidB = At("token-b200-0123456789", Now - 2000, 7, 7);
    voidA.Valid = voidB.Valid = false;
    ASSERT_EQ(
        SubmitAndWait(*TheStore, {At("token-a100-0123456789", Now - 3000, 1, 1), voidA, voidB})
            .What,
        Outcome::Stored);
    // Opened after the reports were stored, so it can know them only from the database, while
    // TheStore took them in itself. Both must choose alike: A100's valid fix of 3 s ago over its
    // void one of 1 s ago, and B200's void one for want of a better.
    auto other = OpenStore(Url);
    for (Store* store : {TheStore.get(), other.get()}) {
        const auto a = store->LastPosition(Id("A100")), b = store->LastPosition(Id("B200"));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->FixTimeMs, Now - 3000);
        EXPECT_TRUE(a->Valid);
        EXPECT_EQ(b->FixTimeMs, Now - 2000);
        EXPECT_FALSE(b->Valid);
    }
    // An older valid fix outranks the void one; a newer void one changes nothing.
    Report laterVoid = At("token-b200-0123456789", Now, 8, 8);
    laterVoid.Valid = false;
    ASSERT_EQ(
        SubmitAndWait(*TheStore, {At("token-b200-0123456789", Now - 5000, 2, 2), laterVoid}).What,
        Outcome::Stored);
    // Both stores are closed first, so the answer after reopening comes from what was stored. B200
    // now has a valid fix 5 s old between void ones at 2 s and 0 s, and the valid one must win.
    other.reset();
    TheStore.reset();
    TheStore = OpenStore(Url);
    const auto b = TheStore->Directory({FleetId("south")}).at(0).Last;
    ASSERT_TRUE(b);
    EXPECT_EQ(b->FixTimeMs, Now - 5000);
    EXPECT_TRUE(b->Valid);
}

TEST_P(StoreTest, TrackIsBoundedAndOrdered) {
    std::vector<Report> reports;
    // Sent newest first, so the order of the track cannot come from the order of arrival.
    for (int i = 9; i >= 0; --i) {
        reports.push_back(At("token-a100-0123456789", Now - 100'000 + i * 1000));
    }
    ASSERT_EQ(SubmitAndWait(*TheStore, reports).What, Outcome::Stored);
    // The lower bound is included and the upper one is not: of the fixes a second apart, those at
    // -98, -97 and -96 s are returned and the one at -95 s is left out.
    const auto track = TheStore->Track(Id("A100"), Now - 98'000, Now - 95'000);
    ASSERT_EQ(track.size(), 3u);
    EXPECT_EQ(track[0].FixTimeMs, Now - 98'000);
    EXPECT_EQ(track[2].FixTimeMs, Now - 96'000);
    // Any bounds a request can carry, the widest and reversed ones too.
    EXPECT_EQ(TheStore->Track(Id("A100"), INT64_MIN, INT64_MAX).size(), 10u);
    EXPECT_TRUE(TheStore->Track(Id("A100"), INT64_MAX, INT64_MIN).empty());
}

// A long span may be read in parts: fixes on and beside every twelfth of a day (the
// bounds of 2, 3, 4, 6 or 12 equal parts) come once each, in order, the ends kept.
TEST_P(StoreTest, ADaysTrackHasEveryFixOnAndBesideItsPartsBoundsOnce) {
    constexpr int64_t Day = 86'400'000;
    const int64_t from = Now - 2 * Day, to = from + Day;
    std::vector<int64_t> inside;
    for (int k = 0; k <= 12; ++k) {
        const int64_t bound = from + Day * k / 12;
        for (const int64_t at : {bound - 1, bound, bound + 1}) {
            // Of 13 bounds with three times each, 39 in all, three fall outside: the one before
            // `from`, and `to` with the one after it. That leaves 36, already in ascending order,
            // as the bounds are two hours apart.
            if (at >= from && at < to) {
                inside.push_back(at);
            }
        }
    }
    std::vector<Report> reports;
    for (const int64_t at : inside) {
        reports.push_back(At("token-a100-0123456789", at));
    }
    // The nearest fixes outside the span at either end. They are stored too, so a bound that is
    // off by one gives a longer track than expected.
    reports.push_back(At("token-a100-0123456789", from - 1));
    reports.push_back(At("token-a100-0123456789", to));
    ASSERT_EQ(SubmitAndWait(*TheStore, reports).What, Outcome::Stored);
    std::vector<int64_t> read;
    for (const Position& position : TheStore->Track(Id("A100"), from, to)) {
        read.push_back(position.FixTimeMs);
    }
    EXPECT_EQ(read, inside);
}

TEST_P(StoreTest, ChangesByAnotherProcessAreSeenWithinASecond) {
    auto other = OpenStore(Url);  // as the admin command opens it
    other->AddFleet("east");
    other->AddDevice({0, "E1", "", 0, "token-e1-012345678901", Report::SpeedUnit::Knots}, "east");
    other->AddAccount("dispatcher", "hash", {"east"});
    // A new device reports at once: an unknown token is looked up.
    EXPECT_EQ(SubmitAndWait(*TheStore, {At("token-e1-012345678901", Now)}).What, Outcome::Stored);
    // Asked without a wait, right after the new device's report was answered. The removals below
    // get a second each to be noticed.
    EXPECT_TRUE(TheStore->AccountByLogin("dispatcher"));
    other->RemoveAccount("dispatcher");
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(TheStore->AccountByLogin("dispatcher"));
    other->RemoveDevice("E1");
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(TheStore->DeviceByNumber("E1"));
    EXPECT_EQ(SubmitAndWait(*TheStore, {At("token-e1-012345678901", Now)}).What,
              Outcome::UnknownDevice);
}

// Reports queued for a device that is removed meanwhile, by this server or by another
// process before this one has noticed, leave no rows behind.
TEST_P(StoreTest, AReportQueuedForARemovedDeviceLeavesNoRow) {
    // Taken before the removals, since a removed device can no longer be found by its number while
    // rows left behind would still carry its id.
    const int64_t a100 = Id("A100"), b200 = Id("B200");
    std::atomic<int> answered = 0;
    for (int i = 0; i < 200; ++i) {
        TheStore->Submit({At("token-a100-0123456789", Now - 500'000 + i * 1000)},
                         [&](ReportSink::Result) { ++answered; });
    }
    TheStore->RemoveDevice("A100");
    TheStore->Flush();
    // Counts answers of any outcome: a report may be stored before the removal or turned down
    // after it, but none may go unanswered.
    EXPECT_EQ(answered, 200);
    EXPECT_TRUE(TheStore->Track(a100, 0, INT64_MAX).empty());

    // Its result is not checked, since the report below may be taken or refused depending on
    // whether the removal has been noticed. What counts is that no row with the old id is left,
    // which is read through the store that removed the device.
    auto admin = OpenStore(Url);
    admin->RemoveDevice("B200");
    // Within the moment before this server sees the removal, its report is taken.
    SubmitAndWait(*TheStore, {At("token-b200-0123456789", Now)});
    EXPECT_TRUE(admin->Track(b200, 0, INT64_MAX).empty());
}

// A device added here goes into the catalog in memory, unless another process changed
// the catalog meanwhile: then what that one added is known too.
TEST_P(StoreTest, ADeviceAddedAfterAnotherProcessChangedTheCatalogKnowsBothChanges) {
    auto admin = OpenStore(Url);
    admin->AddDevice({0, "E1", "", 0, "token-e1-012345678901", Report::SpeedUnit::Knots}, "north");
    // E2 is added while E1 is still an unnoticed change by another process, E3 when no other
    // change has come between. With A100 that makes the four devices of "north" expected at the
    // end.
    AddDevice("E2", "north", "token-e2-012345678901");
    AddDevice("E3", "north", "token-e3-012345678901");
    std::this_thread::sleep_for(500ms);  // past the poll for others' changes
    for (const char* number : {"E1", "E2", "E3"}) {
        EXPECT_TRUE(TheStore->DeviceByNumber(number)) << number;
    }
    EXPECT_EQ(SubmitAndWait(*TheStore,
                            {At("token-e1-012345678901", Now), At("token-e3-012345678901", Now)})
                  .What,
              Outcome::Stored);
    EXPECT_EQ(TheStore->Directory({FleetId("north")}).size(), 4u);
}

TEST_P(StoreTest, AdministrativeConflictsAreRefused) {
    EXPECT_THROW(TheStore->AddFleet("north"), StoreRefusal);
    // Each call has one thing wrong: a number in use, a token in use, then a fleet that does not
    // exist. The same exception comes for all, so a second mistake in a call would hide whether
    // the first is caught.
    EXPECT_THROW(AddDevice("A100", "south", "another-token-0123456"), StoreRefusal);
    EXPECT_THROW(AddDevice("Z9", "south", "token-a100-0123456789"), StoreRefusal);
    EXPECT_THROW(AddDevice("Z9", "west", "another-token-0123456"), StoreRefusal);
    EXPECT_THROW(TheStore->RemoveFleet("north"), StoreRefusal);  // it has a device
    TheStore->AddAccount("anna", "hash", {"north", "south"});
    EXPECT_THROW(TheStore->AddAccount("anna", "hash", {"north"}), StoreRefusal);
    EXPECT_THROW(TheStore->AddAccount("boris", "hash", {"west"}), StoreRefusal);
    EXPECT_FALSE(TheStore->AccountByLogin("boris"));  // nothing of the refused one kept
    EXPECT_THROW(TheStore->SetPassword("boris", "hash"), StoreRefusal);
    EXPECT_EQ(TheStore->AccountByLogin("anna")->Fleets.size(), 2u);
    // A fleet can go once its last device has gone, and it then leaves the accounts that had it:
    // anna falls from two fleets to one.
    TheStore->RemoveDevice("A100");
    TheStore->RemoveFleet("north");
    EXPECT_EQ(TheStore->AccountByLogin("anna")->Fleets.size(), 1u);
}

// One figure of SQL on the store's file, read beside the store.
int64_t SqliteCount(const std::string& path, const char* sql) {
    // Opens a connection of its own for each call, so it sees what is committed in the file and
    // not what the store holds in memory. Gives -1 if the query returns no row.
    SqliteDb db(path, true);
    SqliteStatement count(db, sql);
    return count.Step() ? count.Int(0) : -1;
}

// The packing runs a second after the store opens, then between batches.
bool WaitForPackedHours(const std::string& path, int64_t hours) {
    // Up to 100 looks 50 ms apart, about five seconds. The number must match exactly, and running
    // out of time gives false, so the caller fails instead of hanging.
    for (int wait = 0; wait < 100; ++wait) {
        if (SqliteCount(path, "SELECT count(*) FROM track_hours") == hours) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A device's fixes as its rows hold them.
std::vector<Position> Rows(const std::string& path, int64_t device, int64_t fromMs, int64_t toMs) {
    // The yardstick for packed tracks: it reads the positions table itself, past the store, with
    // the same bounds as Track, the lower included and the upper not. Speed and course may be NULL
    // and then stay empty.
    SqliteDb db(path, true);
    SqliteStatement rows(db,
                         "SELECT fix_time, latitude, longitude, speed, course, valid FROM positions"
                         " WHERE device = ? AND fix_time >= ? AND fix_time < ? ORDER BY fix_time");
    rows.Bind(device, fromMs, toMs);
    std::vector<Position> fixes;
    while (rows.Step()) {
        fixes.push_back({rows.Int(0), rows.Real(1), rows.Real(2), rows.OptionalReal(3),
                         rows.OptionalReal(4), rows.Int(5) != 0});
    }
    return fixes;
}

// Compares the numbers exactly, not nearly, because packing must give back the very values the
// rows hold. The sizes are asserted first so that the loop cannot read past the shorter list; that
// assertion leaves only this function, and the calling test goes on.
void ExpectSameFixes(const std::vector<Position>& got, const std::vector<Position>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].FixTimeMs, expected[i].FixTimeMs);
        EXPECT_EQ(got[i].Latitude, expected[i].Latitude);
        EXPECT_EQ(got[i].Longitude, expected[i].Longitude);
        EXPECT_EQ(got[i].Speed, expected[i].Speed);
        EXPECT_EQ(got[i].Course, expected[i].Course);
        EXPECT_EQ(got[i].Valid, expected[i].Valid);
    }
}

TEST_F(SqliteStoreTest, ClosedHoursArePackedAndTracksStayTheRowsThroughLateAndRepeatedFixes) {
    const std::string path = Db->File("korvenet.db");
    constexpr int64_t Hour = 3'600'000;
    // The start of a full hour, ten hours before the current one, so that the fixes below fill
    // three clock hours exactly, 60 in each.
    const int64_t h0 = (Now / Hour - 10) * Hour;
    std::vector<Report> reports;
    for (int64_t t = h0; t < h0 + 3 * Hour; t += 60'000) {  // three hours, a fix a minute
        // The latitude grows by 0.00006 degrees from one minute to the next, so a fix that is
        // swapped or taken from the wrong hour shows. Some fixes have no speed and some are void,
        // so that packing has gaps and flags to keep.
        Report r = At("token-a100-0123456789", t, -33.9 + double(t - h0) * 1e-9, 151.2);
        if (t % 7 != 0) {
            r.Speed = double(t % 11);
        }
        if (t % 3 != 0) {
            r.Course = double(t % 360) + 0.25;
        }
        r.Valid = t % 13 != 0;
        reports.push_back(r);
    }
    // Two hours later: the three are closed.
    reports.push_back(At("token-a100-0123456789", h0 + 5 * Hour));
    ASSERT_EQ(SubmitAndWait(*TheStore, reports).What, Outcome::Stored);
    ASSERT_TRUE(WaitForPackedHours(path, 3));

    const int64_t a = Id("A100");
    // Chosen around the edges of packed hours. The fourth, for instance, lies between the fixes at
    // 60'000 and 120'000 ms and must come back empty although its hour is packed.
    const std::pair<int64_t, int64_t> spans[] = {
        {0, INT64_MAX},                                    // everything
        {h0 + Hour / 2 + 1, h0 + 5 * Hour / 2},            // from within an hour to within another
        {h0 + Hour, h0 + 2 * Hour},                        // one hour exactly
        {h0 + 90'000, h0 + 100'000},                       // between two fixes
        {h0 - Hour, h0 + 1},                               // from before the first fix
        {h0 + 2 * Hour + 30 * 60'000, h0 + 5 * Hour + 1},  // into the rows not packed
    };
    // Asks the store for each span and compares with the rows. It is run again after each change
    // of state, since the answer must not depend on whether an hour is packed, has just been
    // changed or is packed anew.
    auto expectTracksAreRows = [&](Store& store) {
        for (const auto& [from, to] : spans) {
            SCOPED_TRACE(std::to_string(from - h0) + " to " + std::to_string(to - h0));
            ExpectSameFixes(store.Track(a, from, to), Rows(path, a, from, to));
        }
    };
    expectTracksAreRows(*TheStore);

    // A late fix in a packed hour, and a repeated one that changes nothing.
    Report late = At("token-a100-0123456789", h0 + Hour + 30'500, 1.5, 2.5);
    Report repeated = At("token-a100-0123456789", h0 + 2 * Hour, 9, 9);
    ASSERT_EQ(SubmitAndWait(*TheStore, {late, repeated}).What, Outcome::Stored);
    const auto track = TheStore->Track(a, h0 + Hour, h0 + 2 * Hour + 1);
    // 60 fixes of the second hour, the late one, and the first of the third hour, which the + 1
    // lets in. The late one, 30.5 s into the hour, comes second; the last must still have its
    // first latitude and not the 9 of the repeated report.
    ASSERT_EQ(track.size(), 62u);
    EXPECT_EQ(track[1].FixTimeMs, late.FixTimeMs);
    EXPECT_EQ(track[61].Latitude, -33.9 + double(2 * Hour) * 1e-9);
    expectTracksAreRows(*TheStore);
    ASSERT_TRUE(WaitForPackedHours(path, 3));  // packed again
    expectTracksAreRows(*TheStore);

    TheStore = OpenStore(Url);
    expectTracksAreRows(*TheStore);
    {
        // "ok" is SQLite's answer when it finds the tables and indexes of the file consistent.
        // Asked after the hours were packed, changed and read by a second store.
        SqliteDb db(path, true);
        SqliteStatement check(db, "PRAGMA integrity_check");
        ASSERT_TRUE(check.Step());
        EXPECT_EQ(check.Text(0), "ok");
    }
    TheStore->RemoveDevice("A100");
    // Packed hours are a second copy of the fixes and must go with the device, or its track would
    // outlive it.
    EXPECT_EQ(SqliteCount(path, "SELECT count(*) FROM track_hours"), 0);
}

TEST_F(SqliteStoreTest, RetentionDeletesOldPositionsAtStart) {
    std::vector<Report> reports;
    // The 2500 fixes span about 42 minutes three days ago, all of them beyond the two days kept
    // later. They may touch one clock hour or two, which is why the wait below asks for any packed
    // hour and not for a number.
    for (int i = 0; i < 2500; ++i) {  // more than one delete's batch
        reports.push_back(At("token-a100-0123456789", Now - 3 * 86'400'000 + i * 1000));
    }
    reports.push_back(At("token-a100-0123456789", Now - 1000));
    ASSERT_EQ(SubmitAndWait(*TheStore, reports).What, Outcome::Stored);
    // The old fixes packed as well: the packed hours go with their rows.
    for (int wait = 0; wait < 100 && SqliteCount(Db->File("korvenet.db"),
                                                 "SELECT count(*) FROM track_hours") == 0;
         ++wait) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(SqliteCount(Db->File("korvenet.db"), "SELECT count(*) FROM track_hours"), 0);
    TheStore.reset();
    TheStore = OpenStore(Url, Retaining(2));
    // The deleting goes on after OpenStore has returned, so the track is polled for up to about
    // five seconds until only the recent fix is left.
    for (int wait = 0; wait < 50 && WholeTrack(*TheStore, "A100").size() > 1; ++wait) {
        std::this_thread::sleep_for(100ms);
    }
    const auto track = WholeTrack(*TheStore, "A100");
    ASSERT_EQ(track.size(), 1u);
    EXPECT_EQ(track[0].FixTimeMs, Now - 1000);
}

TEST_F(SqliteStoreTest, ADatabaseFromANewerReleaseIsRefused) {
    // Closed first, so the version is changed behind no open store. 99 stands for a schema later
    // than this program knows; opening must throw and not work on tables it may misread.
    TheStore.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Db->File("korvenet.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_THROW(OpenStore(Url), std::runtime_error);
}

TEST_F(SqliteStoreTest, TheFileIsInWalMode) {
    // WAL mode is recorded in the file itself, so a plain connection that sets nothing sees the
    // mode the store chose.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Db->File("korvenet.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* mode = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr);
    ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal");
    // Before the close, because sqlite3_close refuses to close a connection that still has
    // statements.
    sqlite3_finalize(mode);
    sqlite3_close(db);
}

}  // namespace

namespace {

int64_t Count(const std::string& url, const std::string& sql) {
    PgConnection db(url);
    return db.Exec(sql).Int(0, 0);
}

// The name between "@/" and the "?", so "x@/t1?y" gives "t1"; without a "?" the rest of the text
// is taken. The Url must contain "@/".
std::string DatabaseOf(const std::string& url) {
    const size_t start = url.find("@/") + 2;
    return url.substr(start, url.find('?') - start);
}

constexpr int64_t DayMs = 86'400'000;

}  // namespace

// A batch's statements go in one round trip: all of them are kept or none, and the
// connection serves on after a failure.
TEST_F(PgStoreTest, StatementsSentTogetherCommitTogetherOrNotAtAll) {
    PgConnection db(Url);
    db.Exec("CREATE TABLE t (x bigint PRIMARY KEY)");
    const std::string add = "INSERT INTO t VALUES ($1)";
    try {
        // The second statement breaks the primary key. The 1 before it must be undone and the 2
        // after it not run, so the table is empty afterwards. 23505 is PostgreSQL's code for a
        // unique violation; as the connection is not lost, the same one is used again below.
        db.ExecTogether({{add, {PgText(int64_t(1))}},
                         {add, {PgText(int64_t(1))}},
                         {add, {PgText(int64_t(2))}}});
        ADD_FAILURE() << "a repeated key was taken";
    } catch (const PgError& error) {
        EXPECT_EQ(error.State, "23505");
        EXPECT_FALSE(error.ConnectionLost);
    }
    EXPECT_EQ(db.Exec("SELECT count(*) FROM t").Int(0, 0), 0);
    db.ExecTogether({{add, {PgText(int64_t(3))}},
                     {"SELECT pg_advisory_xact_lock(1)", {}},
                     {add, {PgText(int64_t(4))}}});
    EXPECT_EQ(db.Exec("SELECT string_agg(x::text, ',' ORDER BY x) FROM t").Text(0, 0), "3,4");
    // committed: another connection sees it, and no transaction stays open here
    EXPECT_EQ(PgConnection(Url).Exec("SELECT count(*) FROM t").Int(0, 0), 2);
    // pg_advisory_xact_lock holds its lock until the transaction ends, so finding none held by
    // this connection shows that the transaction was closed.
    EXPECT_EQ(db.Exec("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = "
                      "pg_backend_pid()")
                  .Int(0, 0),
              0);
}

TEST_F(PgStoreTest, ABackupIsLeftToPgDump) {
    // Caught by hand instead of with EXPECT_THROW because the message matters too: it has to point
    // the administrator to pg_dump.
    try {
        TheStore->Backup(Db->File("copy.db"));
        ADD_FAILURE() << "no refusal";
    } catch (const StoreRefusal& refusal) {
        EXPECT_NE(std::string(refusal.what()).find("pg_dump"), std::string::npos);
    }
}

TEST_F(PgStoreTest, MonthlyPartitionsAreMadeOnDemandAndRetentionDropsThemWhole) {
    const int64_t march2010 = 1'268'000'000'000;  // 2010-03-07
    ASSERT_EQ(SubmitAndWait(*TheStore, {At("token-a100-0123456789", march2010),
                                        At("token-a100-0123456789", Now - 1000)})
                  .What,
              Outcome::Stored);
    // Counts the partitions attached to positions. Four are awaited below: March 2010, the current
    // month and the two after it.
    const char* partitions =
        "SELECT count(*) FROM pg_inherits WHERE inhparent = 'positions'::regclass";
    const char* old = "SELECT count(*) FROM pg_class WHERE relname = 'positions_201003'";
    // Checked without a wait: the 2010 row has been answered as stored, so its month's partition
    // must exist already.
    EXPECT_EQ(Count(Url, old), 1);
    // This month and two ahead, made by the writer that keeps the partitions.
    for (int wait = 0; wait < 50 && Count(Url, partitions) < 4; ++wait) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(Count(Url, partitions), 4);

    TheStore.reset();
    TheStore = OpenStore(Url, Retaining(30));
    for (int wait = 0; wait < 50 && Count(Url, old) > 0; ++wait) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(Count(Url, old), 0);
    const auto track = WholeTrack(*TheStore, "A100");
    ASSERT_EQ(track.size(), 1u);
    EXPECT_EQ(track[0].FixTimeMs, Now - 1000);
    // With 30 days kept, a fix 40 days old is refused on arrival, as retention would only delete
    // it again; one 20 days old is still taken.
    const auto late = SubmitAndWait(*TheStore, {At("token-a100-0123456789", Now - 40 * DayMs)});
    EXPECT_EQ(late.What, Outcome::Invalid);
    EXPECT_EQ(SubmitAndWait(*TheStore, {At("token-a100-0123456789", Now - 20 * DayMs)}).What,
              Outcome::Stored);
}

TEST_F(PgStoreTest, AReportTakenByOneServerReachesTheOthersDirectoryWithinASecond) {
    auto other = OpenStore(Url);
    ASSERT_EQ(SubmitAndWait(*TheStore, {At("token-a100-0123456789", Now - 1000, 10, 20)}).What,
              Outcome::Stored);
    // An older fix taken by the other server is stored but leaves the newer one shown.
    ASSERT_EQ(SubmitAndWait(*other, {At("token-a100-0123456789", Now - 5000, 30, 40)}).What,
              Outcome::Stored);
    std::this_thread::sleep_for(1s);
    for (Store* store : {TheStore.get(), other.get()}) {
        const auto last = store->LastPosition(Id("A100"));
        ASSERT_TRUE(last);
        EXPECT_EQ(last->FixTimeMs, Now - 1000);
        EXPECT_DOUBLE_EQ(last->Latitude, 10);
    }
    EXPECT_EQ(WholeTrack(*other, "A100").size(), 2u);
}

TEST_F(PgStoreTest, ATextThatIsNoUtf8CostsNoReportItsBatch) {
    Report odd = At("token-a100-0123456789", Now - 2000);
    // PostgreSQL rejects text that is not valid UTF-8, which would fail the whole batch. The first
    // three bytes are each invalid where they stand, so each becomes U+FFFD, the bytes EF BF BD;
    // the "t" and the valid pair C3 A9 stay as they are.
    odd.Attributes["name"] = "\xC0\xFF\xE9t\xC3\xA9";
    ASSERT_EQ(SubmitAndWait(*TheStore, {odd, At("token-a100-0123456789", Now - 1000)}).What,
              Outcome::Stored);
    EXPECT_EQ(WholeTrack(*TheStore, "A100").size(), 2u);
    PgConnection db(Url);
    EXPECT_EQ(db.Exec("SELECT attributes FROM positions WHERE attributes IS NOT NULL").Text(0, 0),
              "{\"name\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDt\xC3\xA9\"}");
}

TEST_F(PgStoreTest, ADatabaseFromANewerReleaseIsRefused) {
    TheStore.reset();
    // Here the version is a row of the meta table, the counterpart of user_version in the SQLite
    // file.
    PgConnection(Url).Exec("UPDATE meta SET value = 99 WHERE key = 'schema'");
    EXPECT_THROW(OpenStore(Url), std::runtime_error);
}

// The server restarted under the store: reports are answered Unavailable at once while
// it is away, and stored again once it is back.
TEST_F(PgStoreTest, WhileTheDatabaseIsAwayReportsAreUnavailableThenStoredAgain) {
    ASSERT_EQ(SubmitAndWait(*TheStore, {At("token-a100-0123456789", Now - 3000)}).What,
              Outcome::Stored);
    // From here until Start only EXPECT is used: a failing ASSERT would leave the test with the
    // shared cluster stopped, and the tests after it would fail too.
    Cluster().Stop("fast");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SubmitAndWait(*TheStore, {At("token-a100-0123456789", Now - 2000)}).What,
              Outcome::Unavailable);
    EXPECT_EQ(SubmitAndWait(*TheStore, {At("token-a100-0123456789", Now - 2000)}).What,
              Outcome::Unavailable);
    // Both answers together must take less than two seconds, so a report may not sit waiting for a
    // connection attempt to time out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // Reading must fail loudly as well. An empty track would look like a vehicle that had not
    // moved.
    EXPECT_THROW(WholeTrack(*TheStore, "A100"), std::runtime_error);
    Cluster().Start();
    Outcome outcome = Outcome::Unavailable;
    // Reconnecting takes a while, so the fix is sent again every 100 ms, up to 50 times. It is the
    // same fix each time, so however many attempts get through, the track ends with two.
    for (int attempt = 0; attempt < 50 && outcome != Outcome::Stored; ++attempt) {
        std::this_thread::sleep_for(100ms);
        outcome = SubmitAndWait(*TheStore, {At("token-a100-0123456789", Now - 2000)}).What;
    }
    EXPECT_EQ(outcome, Outcome::Stored);
    EXPECT_EQ(WholeTrack(*TheStore, "A100").size(), 2u);
}

// Tracks from a streaming-replication standby: they go on while the primary is away.
TEST_F(PgStoreTest, TracksAreReadFromTheReadDatabase) {
    PgCluster standby(&Cluster());
    TheStore.reset();
    // The standby copies the whole primary, databases included, so the same database name is asked
    // for at the standby's own Url.
    TheStore = OpenStore(Url, {.ReadDatabase = standby.Url(DatabaseOf(Url))});
    ASSERT_EQ(SubmitAndWait(*TheStore, {At("token-a100-0123456789", Now - 1000)}).What,
              Outcome::Stored);
    // Replication lags a little behind the commit, so the fix is awaited on the standby, for about
    // a second, before the primary is stopped.
    for (int wait = 0; wait < 50 && WholeTrack(*TheStore, "A100").empty(); ++wait) {
        std::this_thread::sleep_for(20ms);
    }
    Cluster().Stop("fast");
    // Declared outside so that the read can be checked for exceptions now and its content only
    // after Start, when an ASSERT may end the test.
    std::vector<Position> track;
    EXPECT_NO_THROW(track = WholeTrack(*TheStore, "A100"));
    Cluster().Start();
    ASSERT_EQ(track.size(), 1u);
    EXPECT_EQ(track[0].FixTimeMs, Now - 1000);
}

TEST_F(PgStoreTest, LogonAttemptsAreCountedAcrossServers) {
    auto other = OpenStore(Url);
    for (int attempt = 0; attempt < 10; ++attempt) {
        // The two servers take turns, five attempts each. If each counted only its own, neither
        // would have reached ten and the next attempt would pass; both must refuse it, while
        // another address is still let in.
        EXPECT_EQ((attempt % 2 ? *other : *TheStore).AllowLogon("192.0.2.7", 10), true);
    }
    EXPECT_EQ(TheStore->AllowLogon("192.0.2.7", 10), false);
    EXPECT_EQ(other->AllowLogon("192.0.2.7", 10), false);
    EXPECT_EQ(other->AllowLogon("192.0.2.8", 10), true);
    // A minute later the address may try again.
    PgConnection(Url).Exec("UPDATE logons SET at = at - interval '61 seconds'");
    EXPECT_EQ(TheStore->AllowLogon("192.0.2.7", 10), true);
}
