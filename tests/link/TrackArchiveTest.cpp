#include <gtest/gtest.h>

#include "TrackArchive.h"
#include "platform/TextLines.h"
#include "support/Printers.h"

namespace {

const QDateTime Now(QDate(2026, 12, 20), QTime(10, 0, 3), Qt::UTC);

QByteArray Since(TrackArchive& archive, const QDateTime& since, const QDateTime& now) {
    return archive.Since(1, since, now);
}

}  // namespace

TEST(TrackArchive, LinesEveryTenSecondsOnTheClockFromTheSinceTimeToNow) {
    const Fleet fleet(3, 7, {});
    TrackArchive archive(fleet, TrackArchive::DateForm::DayMonthYear);
    TTextLines lines;
    lines.Assign(Since(archive, Now.addSecs(-3600), Now));
    ASSERT_EQ(lines.Count(), 360);
    const Fleet::Fix first = fleet.At(1, QDateTime(QDate(2026, 12, 20), QTime(9, 0, 10), Qt::UTC));
    EXPECT_EQ(lines.Line(0).toByteArray(),
              "20.12.2026,09:00:10,A,A101," + QByteArray::number(first.Latitude, 'f', 7) + ',' +
                  QByteArray::number(first.Longitude, 'f', 7) + ",0," +
                  QByteArray::number(qRound(first.SpeedMetresPerSecond)));
    EXPECT_TRUE(lines.Line(359).startsWith("20.12.2026,10:00:00,"));

    EXPECT_TRUE(Since(archive, Now.addSecs(60), Now).isEmpty()) << "since after now";
    TrackArchive yearFirst(fleet, TrackArchive::DateForm::YearMonthDay);
    EXPECT_TRUE(Since(yearFirst, Now.addSecs(-5), Now).startsWith("2026-12-20,10:00:00,A,A101,"));
}

// The archive that was written once and extended as time went on answers what one
// written afresh answers, at most the kept days back.
TEST(TrackArchive, AnExtendedArchiveAnswersAsAFreshOne) {
    const Fleet fleet(3, 7, {});
    TrackArchive kept(fleet, TrackArchive::DateForm::MonthDayYear);
    Since(kept, Now.addSecs(-600), Now);
    for (const QDateTime& later : {Now.addSecs(17), Now.addSecs(86400 + 3), Now.addDays(3)}) {
        for (const QDateTime& since : {later.addSecs(-3600), later.addDays(-10)}) {
            TrackArchive fresh(fleet, TrackArchive::DateForm::MonthDayYear);
            const QByteArray expected = Since(fresh, since, later);
            EXPECT_EQ(Since(kept, since, later), expected) << later.toString().toStdString();
            // From the first moment on the clock at or after the later of the since-time and
            // the oldest kept moment, to now.
            const qint64 from =
                std::max(since, later.addDays(-TrackArchive::HistoryDays)).toSecsSinceEpoch();
            EXPECT_EQ(expected.count('\n'),
                      (later.toSecsSinceEpoch() - (from + 9) / 10 * 10) / 10 + 1);
        }
    }
}
