#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <optional>

#include "app/uOptionsForm.h"
#include "platform/Convert.h"
#include "support/LockedFolder.h"
#include "support/Printers.h"
#include "trace/uKlientBase.h"

namespace {

RegionalFormat DayFirst() {
    RegionalFormat format;
    format.WindowStart = 1976;
    return format;
}

// A track line: date, time, two fields not read, latitude, longitude, one not read, speed.
QByteArray Line(const char* date, const char* time, const char* lat = "48.75",
                const char* lon = "44.55", const char* speed = "10") {
    return QByteArray(date) + ',' + time + ",A,x," + lat + ',' + lon + ",0," + speed;
}

TDateTime At(int d, int mo, int h = 0, int mi = 0, int s = 0) {
    return DateTime::Encode(QDate(2026, mo, d), QTime(h, mi, s));
}

class KlientBaseTest : public ::testing::Test {
protected:
    QString CachePath(const char* id = "A100") const {
        return Dir.filePath(QString::fromLatin1(id) + QStringLiteral("-Trace.txt"));
    }
    void WriteCache(const QList<QByteArray>& lines, const char* id = "A100") {
        QFile file(CachePath(id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (const QByteArray& line : lines) {
            file.write(line + "\r\n");
        }
    }
    QByteArray Cache(const char* id = "A100") const {
        QFile file(CachePath(id));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
    }
    static QByteArray Joined(const QList<QByteArray>& lines) {
        QByteArray text;
        for (const QByteArray& line : lines) {
            text += line + "\r\n";
        }
        return text;
    }
    void Merge(const QList<QByteArray>& reply, const char* id = "A100") {
        TByteBuffer buffer(Joined(reply));
        Store.MergeTrace(buffer, id);
    }
    std::vector<TTracePoint> Points() {
        std::vector<TTracePoint> points(size_t(Store.PointCount));
        Store.PointBuf.SetPosition(0);
        Store.PointBuf.Read(points.data(), qsizetype(points.size() * sizeof(TTracePoint)));
        return points;
    }

    QString PointsPath() const { return CachePath() + QStringLiteral(".pts"); }
    // Bytes written over the records beside the cache at an offset.
    void PatchPoints(qint64 at, const QByteArray& bytes) {
        QFile file(PointsPath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(at));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // A record of a point at a latitude, as the records beside the cache hold it.
    static QByteArray Point(double lat) {
        const TracePoints::Record record{At(21, 12, 0, 1, 20), lat, 44.55, 36, TracePoints::Point};
        return QByteArray(reinterpret_cast<const char*>(&record), sizeof(record));
    }

    QTemporaryDir Dir;
    TKlientBase Store{Dir.path() + u'/', DayFirst()};
    TLocalClock Clock;
};

}  // namespace

TEST_F(KlientBaseTest, AReplyReplacesTheCachedLinesOfItsSpanBothEndsIncluded) {
    WriteCache({Line("20.12.2026", "09:59:59", "1"), Line("20.12.2026", "10:00:00", "2"),
                Line("20.12.2026", "10:15:00", "3"), Line("20.12.2026", "10:30:00", "4"),
                Line("20.12.2026", "10:30:01", "5")});
    Merge({Line("20.12.2026", "10:30:00", "49.0"), Line("20.12.2026", "10:00:00", "49.0"),
           Line("20.12.2026", "10:10:00", "49.0")});
    EXPECT_EQ(
        Cache(),
        Joined({Line("20.12.2026", "09:59:59", "1"), Line("20.12.2026", "10:00:00", "49.0"),
                Line("20.12.2026", "10:10:00", "49.0"), Line("20.12.2026", "10:30:00", "49.0"),
                Line("20.12.2026", "10:30:01", "5")}));
}

TEST_F(KlientBaseTest, AMergeCreatesTheFileSortedAndKeepsDollarLinesAsReceived) {
    Merge({Line("20.12.2026", "11:00:00"), "$" + Line("20.12.2026", "10:00:00"),
           Line("20.12.2026", "10:30:00")});
    // Text order, case ignored: "$" sorts before the digits.
    EXPECT_EQ(Cache(), Joined({"$" + Line("20.12.2026", "10:00:00"), Line("20.12.2026", "10:30:00"),
                               Line("20.12.2026", "11:00:00")}));
}

TEST_F(KlientBaseTest, AReplyWithoutReadableLinesLeavesTheFileUntouched) {
    WriteCache({Line("20.12.2026", "10:00:00")});
    const QByteArray before = Cache();
    Merge({});
    Merge({"ERROR 10061"});
    EXPECT_EQ(Cache(), before);
    Merge({}, "B200");
    EXPECT_FALSE(QFile::exists(CachePath("B200")));
}

TEST_F(KlientBaseTest, AReplyLineWithoutReadableTimeOrPositionIsNotStored) {
    // Stored, each would stop every later build of its day.
    Merge({Line("20.12.2026", "10:00:00"), "garbage,line", Line("20.12.2026", "10:01:00", "48.7x5"),
           Line("20.12.2026", "10:02:00", "48.75", "44.5.5"), Line("20.12.2026", "10:03:00", ""),
           Line("20.12.2026", "10:04:00", "nan"), Line("20.12.2026", "10:04:30", "48.75", "inf"),
           Line("20.12.2026", "10:05:00", "48.75", "44.55", "x")});
    EXPECT_EQ(Cache(), Joined({Line("20.12.2026", "10:00:00"),
                               Line("20.12.2026", "10:05:00", "48.75", "44.55", "x")}))
        << "a speed that is no whole number gives no point but is kept";
    EXPECT_EQ(Store.UnreadLines, 6);
}

// A desktop whose date form is month/day/year still reads the server's day.month.year
// and year-month-day lines, its own form first; a line in none is counted unread.
TEST_F(KlientBaseTest, DayFirstDottedAndIsoDatesAreReadWhateverTheRegionalForm) {
    RegionalFormat monthFirst = DayFirst();
    monthFirst.DateOrder = RegionalFormat::Order::MonthDayYear;
    monthFirst.DateSeparator = '/';
    TKlientBase store(Dir.path() + u'/', monthFirst);
    TByteBuffer reply(Joined({Line("20.12.2026", "10:00:00"), Line("2026-12-20", "10:01:00"),
                              Line("12/20/2026", "10:02:00"), Line("20/12/2026", "10:03:00"),
                              Line("02.01.2026", "10:04:00")}));
    store.MergeTrace(reply, "A100");
    EXPECT_EQ(store.UnreadLines, 1) << "20/12/2026: no month 20 in the desktop's form";
    EXPECT_EQ(store.BuildTrace(LocalDayRequest("A100", At(20, 12, 10), At(20, 12, 11), Clock)), 3);
    EXPECT_TRUE(Cache().startsWith(Line("02.01.2026", "10:04:00"))) << "2 January comes first";
}

TEST_F(KlientBaseTest, AZeroByteEndsTheReplysText) {
    TByteBuffer buffer(Joined({Line("20.12.2026", "10:00:00")}) + '\0' +
                       Joined({Line("20.12.2026", "10:05:00")}));
    Store.MergeTrace(buffer, "A100");
    EXPECT_EQ(Cache(), Joined({Line("20.12.2026", "10:00:00")}));
}

TEST_F(KlientBaseTest, ACacheHoldingAZeroByteIsDamagedAndLeftUntouched) {
    // Read up to the zero byte, the next merge would write the history after it away.
    WriteCache({Line("20.12.2026", "09:00:00"),
                QByteArray("\0", 1) + Line("20.12.2026", "10:00:00"),
                Line("20.12.2026", "11:00:00")});
    const QByteArray before = Cache();
    const auto expectDamaged = [&](const std::function<void()>& call, const char* what) {
        try {
            call();
            ADD_FAILURE() << what << " went on";
        } catch (const EConvertError& error) {
            EXPECT_NE(
                QString::fromUtf8(error.what()).indexOf(QDir::toNativeSeparators(CachePath())), -1)
                << error.what();
        }
    };
    expectDamaged([&] { Merge({Line("20.12.2026", "12:00:00")}); }, "merge");
    EXPECT_EQ(Cache(), before);
    expectDamaged(
        [&] { Store.BuildTrace(LocalDayRequest("A100", At(20, 12), At(20, 12, 23), Clock)); },
        "build");
}

TEST_F(KlientBaseTest, AReplyAcrossAMonthOrYearEndIsMergedInTimeOrder) {
    // What "За сегодня" asks on the 1st with an hours offset of 3: 21:00 of the last
    // day to 03:00 of the 1st. Dates are written day first, so text order would put
    // the 1st before the last day.
    const struct {
        const char* Name;
        const char* Last;   // the last day of the month or the year
        const char* First;  // the day after it
    } cases[] = {{"month end", "30.11.2026", "01.12.2026"},
                 {"year end", "31.12.2026", "01.01.2027"}};
    for (const auto& c : cases) {
        WriteCache({Line(c.Last, "20:59:59", "1"), Line(c.Last, "21:00:00", "2"),
                    Line(c.Last, "23:30:00", "3"), Line(c.First, "00:30:00", "4"),
                    Line(c.First, "03:00:00", "5"), Line(c.First, "03:00:01", "6"),
                    Line(c.First, "08:00:00", "7")});
        Merge({Line(c.First, "00:00:00", "49.2"), Line(c.First, "03:00:00", "49.3"),
               Line(c.Last, "21:00:00", "49.0"), Line(c.Last, "22:00:00", "49.1")});
        EXPECT_EQ(Cache(),
                  Joined({Line(c.Last, "20:59:59", "1"), Line(c.Last, "21:00:00", "49.0"),
                          Line(c.Last, "22:00:00", "49.1"), Line(c.First, "00:00:00", "49.2"),
                          Line(c.First, "03:00:00", "49.3"), Line(c.First, "03:00:01", "6"),
                          Line(c.First, "08:00:00", "7")}))
            << c.Name;
    }

    // The route of the 1st, local time, follows the file's time order.
    Clock.HoursOffset = 3;
    const TDateTime newYear = DateTime::Encode(QDate(2027, 1, 1), QTime(0, 0));
    ASSERT_EQ(Store.BuildTrace(LocalDayRequest("A100", newYear, newYear + 23.0 / 24, Clock)), 6);
    const std::vector<TTracePoint> points = Points();
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                               [](const auto& a, const auto& b) { return a.FixTime < b.FixTime; }));
    EXPECT_DOUBLE_EQ(points.front().Lat, 49.0);
    EXPECT_NEAR(Store.LastDayTime, newYear + 8.0 / 24, 1e-9) << "server time";
}

TEST_F(KlientBaseTest, ADense1HzReplyOverMidnightIsMergedInTimeOrderAndOnlyOnce) {
    // Two hours at one point a second, 31.01 23:00 to 01.02 00:59:59, as text order gives them.
    QList<QByteArray> reply;
    const QDateTime start(QDate(2026, 1, 31), QTime(23, 0));
    for (int i = 0; i < 7200; ++i) {
        const QDateTime t = start.addSecs(i);
        reply << Line(qPrintable(t.toString(u"dd.MM.yyyy")), qPrintable(t.toString(u"hh:mm:ss")),
                      QByteArray::number(48.7 + i * 1e-5, 'f', 5).constData(),
                      QByteArray::number(44.5 + i * 1e-5, 'f', 5).constData(),
                      QByteArray::number(i % 17).constData());
    }
    std::sort(reply.begin(), reply.end());
    WriteCache({Line("31.01.2026", "12:00:00"), Line("31.01.2026", "23:30:00", "old"),
                Line("01.02.2026", "00:10:00", "old"), Line("01.02.2026", "09:00:00")});
    Merge(reply);
    const QByteArray once = Cache();
    TTextLines lines;
    lines.Assign(once);
    ASSERT_EQ(lines.Count(), 7202);
    EXPECT_EQ(lines.Line(0), Line("31.01.2026", "12:00:00"));
    EXPECT_EQ(lines.Line(1).first(29), QByteArrayView("31.01.2026,23:00:00,A,x,48.70"));
    EXPECT_EQ(lines.Line(7200).first(19), QByteArrayView("01.02.2026,00:59:59"));
    EXPECT_EQ(lines.Line(7201), Line("01.02.2026", "09:00:00"));
    for (qsizetype i = 1; i < lines.Count(); ++i) {
        ASSERT_LT(DayFirst().Read(TKlientBase::LineTimeText(lines.Line(i - 1))),
                  DayFirst().Read(TKlientBase::LineTimeText(lines.Line(i))))
            << "line " << i;
    }
    Merge(reply);
    EXPECT_EQ(Cache(), once) << "the same reply again changes nothing";
}

TEST_F(KlientBaseTest, LinesOfOneTimeKeepTheirOrderAndACopyOfALineIsDropped) {
    Merge({Line("20.12.2026", "10:00:01", "48.9"), Line("20.12.2026", "10:00:00", "48.8"),
           Line("20.12.2026", "10:00:00", "48.7"), Line("20.12.2026", "10:00:00", "48.8")});
    EXPECT_EQ(Cache(), Joined({Line("20.12.2026", "10:00:00", "48.8"),
                               Line("20.12.2026", "10:00:00", "48.7"),
                               Line("20.12.2026", "10:00:01", "48.9")}));
}

TEST_F(KlientBaseTest, ACacheLeftOutOfTimeOrderIsPutInOrderAtItsNextMerge) {
    // As text-ordered merges left a cache across a month's end: the 1st before the
    // 30th, and lines beside their copies.
    WriteCache({Line("01.12.2026", "00:00:00", "1"), Line("01.12.2026", "01:00:00", "2"),
                Line("01.12.2026", "00:00:00", "1"), Line("30.11.2026", "21:00:00", "3"),
                Line("30.11.2026", "22:00:00", "4"), Line("01.12.2026", "01:00:00", "2"),
                Line("30.11.2026", "22:00:00", "4b"), Line("01.12.2026", "12:00:00", "5")});
    Merge({Line("01.12.2026", "10:00:00", "49.0")});
    EXPECT_EQ(Cache(),
              Joined({Line("30.11.2026", "21:00:00", "3"), Line("30.11.2026", "22:00:00", "4"),
                      Line("30.11.2026", "22:00:00", "4b"), Line("01.12.2026", "00:00:00", "1"),
                      Line("01.12.2026", "01:00:00", "2"), Line("01.12.2026", "10:00:00", "49.0"),
                      Line("01.12.2026", "12:00:00", "5")}));

    // A cache in time order is kept as it is, a repeated line included.
    WriteCache({Line("20.12.2026", "09:00:00"), Line("20.12.2026", "09:00:00")});
    Merge({Line("20.12.2026", "10:00:00")});
    EXPECT_EQ(Cache(), Joined({Line("20.12.2026", "09:00:00"), Line("20.12.2026", "09:00:00"),
                               Line("20.12.2026", "10:00:00")}));
}

TEST_F(KlientBaseTest, AnUnreadableCachedLineStopsMergeAndBuild) {
    WriteCache({Line("20.12.2026", "10:00:00"), "edited by hand", Line("20.12.2026", "11:00:00")});
    const QByteArray before = Cache();
    EXPECT_THROW(Merge({Line("20.12.2026", "10:30:00")}), EConvertError);
    EXPECT_EQ(Cache(), before);
    EXPECT_THROW(Store.BuildTrace(LocalDayRequest("A100", At(20, 12), At(20, 12, 23), Clock)),
                 EConvertError);
}

TEST_F(KlientBaseTest, AnIdentifierThatCannotNameAFileNamesNoCache) {
    for (const char* id : {"a/b", "a\\b", "c:", "a*b", "a?b", "x\"y", "<a>", "a|b", "tab\t"}) {
        Merge({Line("20.12.2026", "10:00:00")}, id);
        EXPECT_EQ(Store.BuildTrace(LocalDayRequest(id, At(20, 12), At(20, 12, 23), Clock)), 0)
            << id;
        EXPECT_FALSE(Store.DayHasData) << id;
    }
    EXPECT_TRUE(QDir(Dir.path()).entryList(QDir::Files).isEmpty());
    // Cyrillic identifiers, as Windows-1251 bytes, name their file by their text.
    Merge({Line("20.12.2026", "10:00:00")}, "\xC0\xC1-1");
    EXPECT_TRUE(QFile::exists(Dir.filePath(QStringLiteral("АБ-1-Trace.txt"))));
}

TEST_F(KlientBaseTest, ARouteTakesTheLocalTimesFromIncludedToExcluded) {
    Clock.HoursOffset = 3;
    WriteCache({
        Line("19.12.2026", "21:00:00", "48.1"),  // local 00:00 on the day: from, included
        Line("19.12.2026", "21:30:00", "48.2", "44.2", "1"),
        Line("20.12.2026", "05:00:00", "0", "0"),  // the "no fix" line: no point, still on the day
        Line("20.12.2026", "06:00:00", "48.4", "44.4", "x"),  // no whole number: no point
        Line("20.12.2026", "07:00:00", "48.5", "44.5", "0"),  // local 10:00: to, excluded
        Line("20.12.2026", "20:59:59", "48.6"),  // local 23:59:59, inside the day bounds
        Line("20.12.2026", "22:00:00", "48.7"),  // local 01:00 of the next day
    });
    const int n = Store.BuildTrace(LocalDayRequest("A100", At(20, 12), At(20, 12, 10), Clock));
    ASSERT_EQ(n, 2);
    EXPECT_EQ(Store.PointCount, 2);
    EXPECT_EQ(Store.PointBuf.Position(), 0);
    EXPECT_EQ(Store.PointBuf.Size(), qsizetype(2 * sizeof(TTracePoint)));
    const std::vector<TTracePoint> points = Points();
    EXPECT_DOUBLE_EQ(points[0].FixTime, At(19, 12, 21)) << "server time, no offset";
    EXPECT_DOUBLE_EQ(points[0].Lat, 48.1);
    EXPECT_DOUBLE_EQ(points[0].Lon, 44.55);
    EXPECT_EQ(points[0].Speed, 36);
    EXPECT_EQ(points[1].Speed, 4);
    EXPECT_TRUE(Store.DayHasData);
    EXPECT_NEAR(Store.LastDayTime, At(20, 12, 20, 59, 59), 1e-9) << "server time";
}

TEST_F(KlientBaseTest, SpeedsAreMetresPerSecondMadeKilometresPerHour) {
    const struct {
        const char* Field;
        std::optional<int> Kmh;  // none: no point
    } cases[] = {
        {"10", 36},
        {"1", 4},
        {"0", 0},
        {"-5", -18},
        {"2147483647", -858993463},  // its low 32 bits, as before
        {"2.7", 10},
        {"10.0", 36},
        {"0.5", 2},
        {"-2.7", -10},  // 9.72, 36, 1.8, -9.72
        {"1.25", 4},
        {"3.75", 14},
        {"6.25", 22},
        {"8.75", 32},  // halves to even
        {"1.2500001", 5},
        {"2.7x", {}},
        {"1e1", {}},
        {"", {}},
        {"x", {}},
        {"2.7.1", {}},
        {"nan", {}},
        {"1.5e999", {}},
        {"99999999999", {}},
    };
    for (const auto& c : cases) {
        WriteCache({Line("20.12.2026", "10:00:00", "48.7", "44.5", c.Field)});
        ASSERT_EQ(Store.BuildTrace(LocalDayRequest("A100", At(20, 12), At(20, 12, 23), Clock)),
                  c.Kmh ? 1 : 0)
            << c.Field;
        if (c.Kmh) {
            EXPECT_EQ(Points()[0].Speed, *c.Kmh) << c.Field;
        }
    }
}

TEST_F(KlientBaseTest, PointsAreTakenInEveryQuarterOfTheGlobe) {
    const struct {
        const char* Lat;
        const char* Lon;
        bool Taken;
    } cases[] = {
        {"55.75", "37.6", true},    {"40.71", "-74.01", true},  // north-east, north-west
        {"-33.87", "151.21", true}, {"-34.6", "-58.38", true},  // south-east, south-west
        {"0", "-78.5", true},       {"51.48", "0", true},       // equator, Greenwich
        {"90", "180", true},        {"-90", "-180", true},      // the poles and the date line
        {"0", "0", false},          {"-0", "0.0", false},       // the "no fix" line
        {"90.001", "10", false},    {"-90.001", "10", false},   // beyond the poles
        {"10", "180.001", false},   {"10", "-180.001", false},  // beyond the date line
    };
    for (const auto& c : cases) {
        WriteCache({Line("20.12.2026", "10:00:00", c.Lat, c.Lon)});
        ASSERT_EQ(Store.BuildTrace(LocalDayRequest("A100", At(20, 12), At(20, 12, 23), Clock)),
                  c.Taken ? 1 : 0)
            << c.Lat << " " << c.Lon;
        EXPECT_TRUE(Store.DayHasData);
        if (c.Taken) {
            EXPECT_EQ(Points()[0].Lat, StrToFloat(c.Lat));
            EXPECT_EQ(Points()[0].Lon, StrToFloat(c.Lon));
        }
    }
}

TEST_F(KlientBaseTest, LinesOnTheDayOutsideTheIntervalGiveNoPointsButDayData) {
    WriteCache({Line("20.12.2026", "08:00:00"), Line("20.12.2026", "18:00:00")});
    EXPECT_EQ(Store.BuildTrace(LocalDayRequest("A100", At(20, 12, 10), At(20, 12, 12), Clock)), 0);
    EXPECT_TRUE(Store.DayHasData);
    EXPECT_DOUBLE_EQ(Store.LastDayTime, At(20, 12, 18));

    EXPECT_EQ(Store.BuildTrace(LocalDayRequest("A100", At(21, 12, 10), At(21, 12, 12), Clock)), 0);
    EXPECT_FALSE(Store.DayHasData) << "no line on the 21st";
    EXPECT_EQ(Store.PointBuf.Size(), 0);
}

// The stopped build leaves no route: neither the points before the bad line nor the
// count of the route built before it.
TEST_F(KlientBaseTest, ACachedPositionThatIsNoFiniteNumberStopsTheBuildAndLeavesNoRoute) {
    for (const char* bad : {"48.7x", "nan", "-nan", "inf", "1e999", ""}) {
        const QList<QByteArray> caches[] = {
            {Line("20.12.2026", "10:00:00", "48.75", "44.55"),
             Line("20.12.2026", "10:00:01", bad, "44.55")},
            {Line("20.12.2026", "10:00:00", "48.75", bad)},
        };
        for (const QList<QByteArray>& cache : caches) {
            WriteCache({Line("20.12.2026", "09:00:00"), Line("20.12.2026", "09:00:10"),
                        Line("20.12.2026", "09:00:20")});
            ASSERT_EQ(Store.BuildTrace(LocalDayRequest("A100", At(20, 12), At(20, 12, 23), Clock)),
                      3);
            WriteCache(cache);
            EXPECT_THROW(
                Store.BuildTrace(LocalDayRequest("A100", At(20, 12), At(20, 12, 23), Clock)),
                EConvertError)
                << bad;
            EXPECT_EQ(Store.PointCount, 0) << bad;
            EXPECT_EQ(Store.PointBuf.Size(), 0) << bad;
        }
    }
}

// Lines every 10 s over whole days from the 20.12: a cache large enough that its
// index marks many places in it. Latitude 48 + the day, so that points show their day.
QList<QByteArray> Days(int firstDay, int days, const char* speed = "10") {
    QList<QByteArray> lines;
    for (int d = firstDay; d < firstDay + days; ++d) {
        const QByteArray date = QDate(2026, 12, 20).addDays(d).toString(u"dd.MM.yyyy").toLatin1();
        const QByteArray lat = QByteArray::number(48 + d);
        for (int second = 0; second < 86400; second += 10) {
            const QByteArray time = QTime(0, 0).addSecs(second).toString(u"hh:mm:ss").toLatin1();
            lines << Line(date.constData(), time.constData(), lat.constData(), "44.55", speed);
        }
    }
    return lines;
}

// The lines from the second on, one in two: the last line of a day stays.
QList<QByteArray> EverySecondLine(const QList<QByteArray>& lines) {
    QList<QByteArray> kept;
    for (qsizetype i = 1; i < lines.size(); i += 2) {
        kept << lines[i];
    }
    return kept;
}

TEST_F(KlientBaseTest, MergesChangeTheCacheInPlaceAndLaterBuildsFindEachDay) {
    // Three days; each merge gives the whole expected file, and every day's build, by
    // this store and by a new one reading the index and records from their files, finds
    // that day (the records after a changed day kept, or moved when it has fewer or
    // more lines).
    const QList<QByteArray> three = Days(0, 3);
    const struct {
        const char* Name;
        QList<QByteArray> Reply, Expected;
        bool Unchanged = false;
    } merges[] = {
        {"a day after the cache", Days(3, 1), three + Days(3, 1)},
        {"the last day again, changed", Days(3, 1, "11"), three + Days(3, 1, "11")},
        {"the same lines again", Days(3, 1, "11"), three + Days(3, 1, "11"), true},
        {"a day in the middle, changed", Days(1, 1, "12"),
         Days(0, 1) + Days(1, 1, "12") + Days(2, 1) + Days(3, 1, "11")},
        {"a day in the middle, half its lines after its first", EverySecondLine(Days(1, 1, "13")),
         Days(0, 1) + Days(1, 1, "12").first(1) + EverySecondLine(Days(1, 1, "13")) + Days(2, 1) +
             Days(3, 1, "11")},
        {"a day in the middle, whole again", Days(1, 1, "12"),
         Days(0, 1) + Days(1, 1, "12") + Days(2, 1) + Days(3, 1, "11")},
        {"a day before the cache", Days(-1, 1),
         Days(-1, 1) + Days(0, 1) + Days(1, 1, "12") + Days(2, 1) + Days(3, 1, "11")},
    };
    WriteCache(three);
    const auto fileNumber = [&] {
        struct stat info {};
        ::stat(qPrintable(CachePath()), &info);
        return info.st_ino;
    };
    const auto firstNumber = fileNumber();
    for (const auto& merge : merges) {
        const QDateTime before = QFileInfo(CachePath()).lastModified();
        Merge(merge.Reply);
        ASSERT_EQ(Cache(), Joined(merge.Expected)) << merge.Name;
        EXPECT_EQ(fileNumber(), firstNumber) << merge.Name << ": the file was replaced whole";
        if (merge.Unchanged) {
            EXPECT_EQ(QFileInfo(CachePath()).lastModified(), before) << merge.Name;
        }
        TKlientBase fresh(Dir.path() + u'/', DayFirst());
        for (int d = -1; d < 4; ++d) {
            const QDate day = QDate(2026, 12, 20).addDays(d);
            const TDateTime from = DateTime::Encode(day, QTime(0, 0));
            const TDateTime to = DateTime::Encode(day, QTime(23, 59, 59));
            const int expected = int(std::count_if(
                merge.Expected.begin(), merge.Expected.end(), [&](const QByteArray& line) {
                    return line.startsWith(day.toString(u"dd.MM.yyyy").toLatin1());
                }));
            for (TKlientBase* store : {&Store, &fresh}) {
                ASSERT_EQ(store->BuildTrace(LocalDayRequest("A100", from, to, Clock)), expected)
                    << merge.Name << ", " << day.toString().toStdString();
                if (expected > 0) {
                    EXPECT_EQ(store->Route().front().Lat, 48 + d);
                    EXPECT_EQ(store->Route().back().FixTime, from + 86390.0 / 86400);
                }
            }
        }
    }
}

TEST_F(KlientBaseTest, ABuildReadsTheCacheAsItIsNowWhateverItsIndexSays) {
    const TDateTime second = At(21, 12), end = At(21, 12, 23, 59, 59);
    const struct {
        const char* Name;
        std::function<void()> Change;
        int Points;  // of the 21.12
    } changes[] = {
        {"the cache put in its place by another program, one day later",
         [this] {
             // The same size: only the days have moved.
             QFile file(CachePath() + QStringLiteral(".new"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(Joined(Days(1, 2)));
             file.close();
             ASSERT_EQ(std::rename(qPrintable(file.fileName()), qPrintable(CachePath())), 0);
         },
         8640},
        {"the cache rewritten in place within the clock's tick, as large, one day later",
         [this] {
             // Its size, time and number as they were: only its bytes tell.
             struct stat before {};
             ASSERT_EQ(::stat(qPrintable(CachePath()), &before), 0);
             WriteCache(Days(1, 2));
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, qPrintable(CachePath()), times, 0), 0);
         },
         8640},
        {"lines added by another program",
         [this] {
             QFile file(CachePath());
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(Joined({Line("21.12.2026", "23:59:55")}));
         },
         8641},
        {"the index damaged",
         [this] {
             QFile index(CachePath() + QStringLiteral(".idx"));
             ASSERT_TRUE(index.open(QIODevice::ReadWrite));
             const QByteArray bytes(int(index.size()), '\x5a');
             index.write(bytes);
         },
         8640},
        {"the index removed",
         [this] { ASSERT_TRUE(QFile::remove(CachePath() + QStringLiteral(".idx"))); }, 8640},
        // The records beside the cache, each way a kill, a crash or another program may
        // leave them: each time the day comes from the cache's text.
        {"the records removed", [this] { ASSERT_TRUE(QFile::remove(PointsPath())); }, 8640},
        {"the records cut short", [this] { ASSERT_TRUE(QFile(PointsPath()).resize(100000)); },
         8640},
        {"the records withdrawn for a change, some rewritten",
         [this] {
             PatchPoints(0, QByteArray(8, '\0'));
             PatchPoints(80 + 32 * 8640 + 8 * 32, Point(49.5));
         },
         8640},
        {"the records of another version", [this] { PatchPoints(7, "2"); }, 8640},
        {"the records' header damaged", [this] { PatchPoints(20, "\x5a"); }, 8640},
        {"a record of the day damaged, its header whole",
         [this] { PatchPoints(80 + 32 * 8640 + 8 * 32, Point(49.5)); }, 8640},
        {"the records of another state of the cache",
         [this] {
             ASSERT_TRUE(QFile::copy(PointsPath(), PointsPath() + QStringLiteral(".old")));
             TByteBuffer reply(Joined({Line("21.12.2026", "23:59:55")}));
             Store.MergeTrace(reply, "A100");
             ASSERT_TRUE(QFile::remove(PointsPath()));
             ASSERT_TRUE(QFile::rename(PointsPath() + QStringLiteral(".old"), PointsPath()));
         },
         8641},
    };
    for (const auto& change : changes) {
        QFile::remove(PointsPath());
        WriteCache(Days(0, 2));
        ASSERT_EQ(Store.BuildTrace(LocalDayRequest("A100", second, end, Clock)), 8640)
            << change.Name;
        ASSERT_TRUE(QFile::exists(CachePath() + QStringLiteral(".idx"))) << change.Name;
        ASSERT_TRUE(QFile::exists(PointsPath())) << change.Name;
        change.Change();
        for (int build = 0; build < 2; ++build) {  // the second from the records made again
            EXPECT_EQ(Store.BuildTrace(LocalDayRequest("A100", second, end, Clock)), change.Points)
                << change.Name;
            EXPECT_EQ(Store.Route()[8].Lat, 49) << change.Name;
            TKlientBase fresh(Dir.path() + u'/', DayFirst());
            EXPECT_EQ(fresh.BuildTrace(LocalDayRequest("A100", second, end, Clock)), change.Points)
                << change.Name;
            EXPECT_EQ(fresh.Route()[8].Lat, 49) << change.Name;
            EXPECT_EQ(fresh.Route().back().Lat, change.Points == 8641 ? 48.75 : 49) << change.Name;
        }
    }
}

TEST_F(KlientBaseTest, AKillDuringAMergeLeavesTheOldFileWholeForTheNextUse) {
    // The child merges one line into a cache of 200 000 lines (20.12 00:00:00 on, one a
    // second, its records beside it) and is killed by the system when a file it writes
    // passes a size, as a kill or a crash would stop it: three quarters of the cache's
    // size early in the day while it keeps the old end in its undo record, later while
    // it rewrites the cache itself; after the cache's end, midway through the line it
    // adds with no undo record.
    QList<QByteArray> lines;
    const QDateTime start(QDate(2026, 12, 20), QTime(0, 0));
    for (int i = 0; i < 200000; ++i) {
        const QDateTime t = start.addSecs(i);
        lines << Line(qPrintable(t.toString(u"dd.MM.yyyy")), qPrintable(t.toString(u"hh:mm:ss")));
    }
    WriteCache(lines);
    const QByteArray before = Cache();
    const TTraceRequest day = LocalDayRequest("A100", At(20, 12), At(20, 12, 23, 59, 59), Clock);
    const struct {
        const char* Time;
        qint64 Limit;
        bool CacheTouched;
    } kills[] = {{"20.12.2026,00:10:00", before.size() * 3 / 4, false},
                 {"20.12.2026,20:00:00", before.size() * 3 / 4, true},
                 {"22.12.2026,08:00:00", before.size() + 20, true}};
    for (const auto& kill : kills) {
        ASSERT_EQ(Store.BuildTrace(day), 86399) << kill.Time;
        ASSERT_TRUE(QFile::exists(PointsPath())) << kill.Time;
        QProcess child;
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/MergeChild"),
                    {Dir.path() + u'/', QStringLiteral("A100"), QString::number(kill.Limit),
                     QString::fromLatin1(kill.Time)});
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit)
            << kill.Time << child.readAllStandardError().toStdString();
        EXPECT_EQ(Cache() != before, kill.CacheTouched) << kill.Time;

        for (int build = 0; build < 2; ++build) {  // from the text, then from its records
            TKlientBase next(Dir.path() + u'/', DayFirst());
            EXPECT_EQ(next.BuildTrace(day), 86399) << kill.Time;
            EXPECT_EQ(next.Route().back().FixTime, At(20, 12, 23, 59, 58)) << kill.Time;
            EXPECT_EQ(Cache(), before) << kill.Time;
            EXPECT_FALSE(QFile::exists(CachePath() + QStringLiteral(".undo"))) << kill.Time;
        }
    }
    // The line cut off is merged whole the next time.
    Merge({Line("22.12.2026", "08:00:00", "49")});
    EXPECT_EQ(Cache(), before + Joined({Line("22.12.2026", "08:00:00", "49")}));
    EXPECT_EQ(Store.BuildTrace(LocalDayRequest("A100", At(22, 12, 8), At(22, 12, 9), Clock)), 1);
    EXPECT_EQ(Store.Route().front().Lat, 49);
}

TEST_F(KlientBaseTest, ACacheInAFolderThatRefusesNewFilesIsRewrittenInPlace) {
    LockedFolder program;
    {
        QFile file(program.FilePath(QStringLiteral("A100-Trace.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Joined({Line("20.12.2026", "09:00:00")}));
    }
    program.Lock();
    if (!program.RefusesNewFiles()) {
        GTEST_SKIP() << "this process cannot give up its right to create files";
    }
    TKlientBase store(program.Folder(), DayFirst());
    TByteBuffer reply(Joined({Line("20.12.2026", "10:00:00")}));
    store.MergeTrace(reply, "A100");
    program.Unlock();
    QFile file(program.FilePath(QStringLiteral("A100-Trace.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(),
              Joined({Line("20.12.2026", "09:00:00"), Line("20.12.2026", "10:00:00")}));
}

// What a build gives, all of it compared bit for bit.
struct BuildOutcome {
    bool Raised = false;
    int Points = 0;
    std::vector<std::array<uint64_t, 4>> Route;  // each point's fields as bits
    bool DayHasData = false;
    uint64_t LastDayTime = 0;
    bool operator==(const BuildOutcome&) const = default;
};

// Awkward lines between two plain ones, with and without a last line break: read from a
// cache in time order (searched, its day's lines read in one pass, then its records
// beside it) and from the same lines after a line out of time order (read whole, line by
// line), the builds agree.
TEST_F(KlientBaseTest, AwkwardLinesAreBuiltAlikeFromASearchedAndFromAWholeReadCache) {
    const QByteArray plain = ",A,x,48.75,44.55,0,10";
    const QByteArray lines[] = {
        "20.12.2026,12:00:00" + plain,
        "20.12.2026,12:00:00" + plain + ",more,fields",
        "20.12.2026,12:00:00" + plain + ",",
        "20.12.2026,12:00:00,A,x,48.75,44.55,0,10.5",
        "20.12.2026,12:00:00,A,x,48.75,44.55,0,",
        "20.12.2026,12:00:00,A,x,48.75,44.55,0",
        "20.12.2026,12:00:00,A,x,48.75,44.55",
        "20.12.2026,12:00:00",
        "20.12.2026,12:00:00,",
        "20.12.2026,12:00" + plain,
        "20.12.2026,12:00:00.250" + plain,
        "20.12.2026,12:00:00.5" + plain,
        "20.12.2026, 12:00:00" + plain,
        "20.12.2026,12:00:00 " + plain,
        "20.12.2026,2:00:00" + plain,
        "20.12.2026,24:00:00" + plain,
        "20.12.2026,12:00:60" + plain,
        "20.12.26,12:00:00" + plain,
        "20.12.2026 ,12:00:00" + plain,
        " 20.12.2026,12:00:00" + plain,
        "$20.12.2026,12:00:00" + plain,
        "2026-12-20,12:00:00" + plain,
        "20.12.2026 12:00:00,," + plain.mid(1),
        "20.12.2026,12:00:00,A,x,-0.0,44.55,0,10",
        "20.12.2026,12:00:00,A,x,0,0,0,10",
        "20.12.2026,12:00:00,A,x,90.0000001,44.55,0,10",
        "20.12.2026,12:00:00,A,x,-90,-180,0,10",
        "20.12.2026,12:00:00,A,x,48.,44.55,0,10",
        "20.12.2026,12:00:00,A,x,.75,44.55,0,10",
        "20.12.2026,12:00:00,A,x,4.875e1,44.55,0,10",
        "20.12.2026,12:00:00,A,x,48.123456789012345,44.55,0,10",
        "20.12.2026,12:00:00,A,x,48.75x,44.55,0,10",
        "20.12.2026,12:00:00,A,x,48.75,44.55,0,x",
        "20.12.2026,12:00:00,A,x,48.75x,44.55,0,x",
        "20.12.2026,12:00:00,A,x,48.75,44.55,0,-7",
        "20.12.2026,12:00:00,A,x,48.75,44.55,0,999999999",
        "20.12.2026,12:00:00,A,x,48.75,44.55,0,2147483647",
        "20.12.2026,12:00:00,A,,48.75,44.55,,10",
        "20.12.2026,12:00:00,A,x,48.75,,0,10",
        "20.12.2026,12:00:00,A,x,48.75,44.55,0,10\r",
    };
    const TTraceRequest routes[] = {
        LocalDayRequest("A100", At(20, 12, 9), At(20, 12, 15), Clock),
        LocalDayRequest("A100", At(20, 12, 12, 30), At(20, 12, 13), Clock),
        LocalDayRequest("A100", At(21, 12, 9), At(21, 12, 15), Clock),
    };
    const QByteArray outOfOrder = Line("01.01.2027", "00:00:00") + "\r\n";
    int fromRecords = 0;  // builds compared with those from the records
    const auto outcomeOf = [](TKlientBase& store, const TTraceRequest& route) {
        BuildOutcome outcome;
        try {
            outcome.Points = store.BuildTrace(route);
        } catch (const EConvertError&) {
            outcome.Raised = true;
        }
        for (const TTracePoint& point : store.Route()) {
            outcome.Route.push_back({std::bit_cast<uint64_t>(point.FixTime),
                                     std::bit_cast<uint64_t>(point.Lat),
                                     std::bit_cast<uint64_t>(point.Lon), uint64_t(point.Speed)});
        }
        outcome.DayHasData = store.DayHasData;
        outcome.LastDayTime = std::bit_cast<uint64_t>(store.LastDayTime);
        return outcome;
    };
    // The build from the text; from a searchable cache, the same again from the records
    // it made beside the cache (a build of another day made them when this one raised),
    // by this store and by a new one.
    const auto build = [&](const QByteArray& text, const TTraceRequest& route) {
        QFile::remove(CachePath() + QStringLiteral(".idx"));
        QFile::remove(PointsPath());
        QFile file(CachePath());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        TKlientBase store(Dir.path() + u'/', DayFirst());
        const BuildOutcome fromText = outcomeOf(store, route);
        outcomeOf(store, routes[2]);
        if (QFile::exists(PointsPath())) {
            EXPECT_EQ(outcomeOf(store, route), fromText) << text.constData();
            TKlientBase fresh(Dir.path() + u'/', DayFirst());
            EXPECT_EQ(outcomeOf(fresh, route), fromText) << text.constData();
            ++fromRecords;
        }
        return fromText;
    };
    int points = 0;
    for (const QByteArray& line : lines) {
        const QByteArray before = Line("20.12.2026", "10:00:00") + "\r\n";
        for (const QByteArray& text :
             {before + line + "\r\n" + Line("20.12.2026", "14:00:00") + "\r\n", before + line}) {
            for (const TTraceRequest& route : routes) {
                const BuildOutcome searched = build(text, route);
                EXPECT_EQ(searched, build(outOfOrder + text, route))
                    << line.constData() << " from " << route.From;
                points += searched.Points;
            }
        }
    }
    EXPECT_GT(points, 3 * int(std::size(lines)))
        << "the plain lines and many awkward ones give points";
    EXPECT_GT(fromRecords, 4 * int(std::size(lines))) << "most caches are searchable";
}
