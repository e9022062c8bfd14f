#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QtTest/QTest>

#include <algorithm>

#include "map/HoverWalk.h"

using namespace std::chrono_literals;

namespace {

// The entries a walk selected and when, in milliseconds from its start.
struct Selections {
    QElapsedTimer Clock;
    std::vector<int> Entries;
    std::vector<qint64> Times;
    THoverWalk::Select Recorder() {
        return [this](int entry) {
            Entries.push_back(entry);
            Times.push_back(Clock.elapsed());
        };
    }
};

}  // namespace

// The pause is 50 ms: never less (the dispatcher sees each vehicle), and not much more
// (the last one under the pointer comes soon). A busy machine may delay a timer now
// and then: the shortest of the pauses stays close to 50 ms.
TEST(HoverWalk, SelectsTheFirstAtOnceAndEachNextOneFiftyMillisecondsLater) {
    Selections selected;
    THoverWalk walk(selected.Recorder());
    selected.Clock.start();
    walk.Start({4, 2, 7, 1, 3});
    EXPECT_EQ(selected.Entries, std::vector<int>{4}) << "the first before Start returns";
    EXPECT_TRUE(walk.Walking());
    QTRY_COMPARE_WITH_TIMEOUT(selected.Entries.size(), size_t(5), 3000);
    EXPECT_EQ(selected.Entries, (std::vector<int>{4, 2, 7, 1, 3}));
    EXPECT_FALSE(walk.Walking());
    std::vector<qint64> pauses;
    for (size_t i = 1; i < selected.Times.size(); ++i) {
        pauses.push_back(selected.Times[i] - selected.Times[i - 1]);
    }
    // A coarse timer may fire up to 5 % early.
    EXPECT_GE(*std::min_element(pauses.begin(), pauses.end()), 47);
    EXPECT_LE(*std::min_element(pauses.begin(), pauses.end()), 90);
}

TEST(HoverWalk, ANewWalkReplacesTheOneInProgressAndStopEndsIt) {
    Selections selected;
    THoverWalk walk(selected.Recorder(), 20ms);
    walk.Start({1, 2, 3});
    walk.Start({8, 9});
    QTRY_COMPARE_WITH_TIMEOUT(selected.Entries.size(), size_t(3), 2000);
    QTest::qWait(80);
    EXPECT_EQ(selected.Entries, (std::vector<int>{1, 8, 9}));

    walk.Start({5, 6});
    walk.Stop();
    QTest::qWait(80);
    EXPECT_EQ(selected.Entries, (std::vector<int>{1, 8, 9, 5}));
    walk.Start({});
    EXPECT_FALSE(walk.Walking()) << "an empty walk selects nothing";
}
