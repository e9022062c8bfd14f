// MergeTrace then BuildTrace on an arbitrary track reply and an arbitrary cache file.
// The input is a byte choosing the date form (as the simulator's: day.month.year,
// month/day/year, year-month-day), the reply, and after a separator line the cache
// file (none without a separator).
//
// A merge that raises leaves the file as it was. One that does not stores every reply
// line whose date-time and position can be read, and keeps every cached line whose
// date-time can be read and lies outside the span of those reply lines; it leaves the
// file in time order, adds no copy of a line, and the same reply merged again leaves the
// file as it is. A build gives, bit for bit, the points of its interval that its lines
// read one by one give, whether from the records beside the cache or from its text.

#include <QFile>
#include <QHash>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "Fuzz.h"
#include "app/uOptionsForm.h"
#include "platform/Convert.h"
#include "platform/TextLines.h"
#include "protocol/TrackLine.h"
#include "support/Sandbox.h"
#include "trace/uKlientBase.h"

namespace {

const QByteArray AvtoId = "A100";

RegionalFormat FormatOf(uint8_t byte) {
    RegionalFormat format;
    format.WindowStart = 1976;
    switch (byte % 3) {
        case 0:
            break;
        case 1:
            format.DateOrder = RegionalFormat::Order::MonthDayYear;
            format.DateSeparator = '/';
            break;
        case 2:
            format.DateOrder = RegionalFormat::Order::YearMonthDay;
            format.DateSeparator = '-';
            break;
    }
    return format;
}

std::optional<QByteArray> FileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

// A line's date-time in the regional form, else in the server's day.month.year or
// year-month-day, which the cache reads whatever the desktop's locale says.
std::optional<TDateTime> TimeOf(const QByteArray& line, const RegionalFormat& format) {
    const QByteArray text = TKlientBase::LineTimeText(line);
    if (const auto time = format.TryRead(text)) {
        return time;
    }
    RegionalFormat fixed = format;
    fixed.TimeSeparator = ':';
    for (const auto& [order, separator] : {std::pair{RegionalFormat::Order::DayMonthYear, '.'},
                                           std::pair{RegionalFormat::Order::YearMonthDay, '-'}}) {
        fixed.DateOrder = order;
        fixed.DateSeparator = separator;
        if (const auto time = fixed.TryRead(text)) {
            return time;
        }
    }
    return std::nullopt;
}

// Each line of a text whose date-time (and, when asked, position) can be read, with
// its date-time.
struct Line {
    QByteArray Text;
    TDateTime Time;
};
enum class Wanted { DateTime, DateTimeAndPosition };
std::vector<Line> ReadableLines(const QByteArray& text, const RegionalFormat& format,
                                Wanted wanted) {
    TTextLines lines;
    lines.Assign(text);
    std::vector<Line> readable;
    for (qsizetype i = 0; i < lines.Count(); ++i) {
        const QByteArray line = lines.Line(i).toByteArray();
        const auto time = TimeOf(line, format);
        if (!time || (wanted == Wanted::DateTimeAndPosition &&
                      (!TryStrToFloat(TKlientBase::GetField(line, 5, ',')) ||
                       !TryStrToFloat(TKlientBase::GetField(line, 6, ','))))) {
            continue;
        }
        readable.push_back({line, *time});
    }
    return readable;
}

QHash<QByteArray, int> LineCounts(const QByteArray& text) {
    TTextLines lines;
    lines.Assign(text);
    QHash<QByteArray, int> counts;
    for (qsizetype i = 0; i < lines.Count(); ++i) {
        ++counts[lines.Line(i).toByteArray()];
    }
    return counts;
}

void CheckMerged(const std::optional<QByteArray>& before, const QByteArray& after,
                 const std::vector<Line>& received, const RegionalFormat& format) {
    const auto [first, last] =
        std::minmax_element(received.begin(), received.end(),
                            [](const Line& a, const Line& b) { return a.Time < b.Time; });
    const QHash<QByteArray, int> kept = LineCounts(after);
    QHash<QByteArray, int> wanted;
    for (const Line& line :
         ReadableLines(before.value_or(QByteArray()), format, Wanted::DateTime)) {
        if (line.Time < first->Time || line.Time > last->Time) {
            ++wanted[line.Text];
        }
    }
    for (const Line& line : received) {
        ++wanted[line.Text];
    }
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        FUZZ_CHECK(kept.contains(it.key()));
    }
    // Copies of a line only where the file held them before.
    const QHash<QByteArray, int> held = LineCounts(before.value_or(QByteArray()));
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        FUZZ_CHECK(it.value() == 1 || it.value() <= held.value(it.key()));
    }
    const std::vector<Line> merged = ReadableLines(after, format, Wanted::DateTime);
    FUZZ_CHECK(qsizetype(merged.size()) == TTextLines::CountOf(after));
    FUZZ_CHECK(std::is_sorted(merged.begin(), merged.end(),
                              [](const Line& a, const Line& b) { return a.Time < b.Time; }));
}

// The route a build should give, each cached line read by itself: its date-time, then,
// inside the interval, its speed and position; a position that is no number stops it.
struct Expected {
    bool Raises = false;
    std::vector<TTracePoint> Points;
    bool DayHasData = false;
    TDateTime LastDayTime = 0;
};
Expected ExpectedRoute(const QByteArray& cache, const TTraceRequest& route,
                       const RegionalFormat& format) {
    Expected expected;
    for (const Line& line : ReadableLines(cache, format, Wanted::DateTime)) {
        const TDateTime t = line.Time;
        if (t < route.DayStart || t >= route.DayEnd) {
            continue;
        }
        expected.DayHasData = true;
        if (route.From <= t && t < route.To) {
            if (const auto speed =
                    TrackLine::MetresPerSecond(TKlientBase::GetField(line.Text, 8, ','))) {
                const auto lat = TryStrToFloat(TKlientBase::GetField(line.Text, 5, ','));
                const auto lon = TryStrToFloat(TKlientBase::GetField(line.Text, 6, ','));
                if (!lat || !lon) {
                    expected.Raises = true;
                    return expected;
                }
                if (TrackLine::OnTheGlobe(*lat, *lon)) {
                    expected.Points.push_back(
                        {t, *lat, *lon, TrackLine::KilometresPerHour(*speed)});
                }
            }
        }
        expected.LastDayTime = t;
    }
    return expected;
}

bool SameBits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// The build gives, bit for bit, the route of its lines read one by one. Every cached
// line's date-time can be read here: the merge has just written the file.
void CheckBuilt(TKlientBase& base, const QByteArray& cache, const RegionalFormat& format,
                TDateTime from, TDateTime to) {
    const TTraceRequest route = LocalDayRequest(AvtoId, from, to, {});
    const Expected expected = ExpectedRoute(cache, route, format);
    int points = 0;
    try {
        points = base.BuildTrace(route);
    } catch (const EConvertError&) {
        FUZZ_CHECK(expected.Raises);
        return;
    }
    FUZZ_CHECK(!expected.Raises);
    FUZZ_CHECK(points == base.PointCount);
    FUZZ_CHECK(base.PointBuf.Size() == points * qsizetype(sizeof(TTracePoint)));
    FUZZ_CHECK(size_t(points) == expected.Points.size());
    FUZZ_CHECK(base.DayHasData == expected.DayHasData);
    FUZZ_CHECK(SameBits(base.LastDayTime, expected.LastDayTime) || !expected.DayHasData);
    const std::vector<TTracePoint> built = base.Route();
    for (size_t i = 0; i < built.size(); ++i) {
        const TTracePoint& point = built[i];
        const TTracePoint& want = expected.Points[i];
        FUZZ_CHECK(SameBits(point.FixTime, want.FixTime) && SameBits(point.Lat, want.Lat) &&
                   SameBits(point.Lon, want.Lon) && point.Speed == want.Speed);
        FUZZ_CHECK(from <= point.FixTime && point.FixTime < to);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TheSandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const RegionalFormat format = FormatOf(data[0]);
    const QByteArrayView input = fuzz::Bytes(data + 1, size - 1);
    const auto [replyText, cacheText] = fuzz::SplitAtSeparator(input);
    const bool cached = replyText.size() < input.size();

    TKlientBase base(fuzz::TheSandbox().Folder(), format);
    const QString path = *base.CacheFile(AvtoId);
    QFile::remove(path);
    if (cached) {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        FUZZ_CHECK(file.write(cacheText.data(), cacheText.size()) == cacheText.size());
    }
    const std::optional<QByteArray> before = FileBytes(path);

    TByteBuffer reply(replyText.toByteArray());
    const std::vector<Line> received =
        ReadableLines(replyText.toByteArray(), format, Wanted::DateTimeAndPosition);
    try {
        base.MergeTrace(reply, AvtoId);
    } catch (const std::runtime_error&) {
        FUZZ_CHECK(FileBytes(path) == before);
        return 0;
    }
    const std::optional<QByteArray> after = FileBytes(path);
    if (received.empty()) {
        FUZZ_CHECK(after == before);
        return 0;
    }
    FUZZ_CHECK(after.has_value());
    CheckMerged(before, *after, received, format);
    TByteBuffer again(replyText.toByteArray());
    base.MergeTrace(again, AvtoId);
    FUZZ_CHECK(FileBytes(path) == after);

    const auto [first, last] =
        std::minmax_element(received.begin(), received.end(),
                            [](const Line& a, const Line& b) { return a.Time < b.Time; });
    // From the records the merge left beside the cache, from the text with none there
    // (which makes them again), and from those by a new store.
    CheckBuilt(base, *after, format, first->Time, last->Time);
    QFile::remove(TracePoints::FileOf(path));
    CheckBuilt(base, *after, format, std::trunc(first->Time), std::trunc(last->Time) + 1);
    TKlientBase fresh(fuzz::TheSandbox().Folder(), format);
    CheckBuilt(fresh, *after, format, first->Time, last->Time);
    return 0;
}
