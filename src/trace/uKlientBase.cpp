#include "trace/uKlientBase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "platform/Convert.h"
#include "platform/Cp1251.h"
#include "platform/FileReplacement.h"
#include "platform/Round.h"
#include "protocol/TrackLine.h"
#include "trace/ShortForm.h"
#include "trace/TraceUndo.h"

namespace {

using namespace TrackLine;
const QString CacheSuffix = QStringLiteral("-Trace.txt");
constexpr qsizetype WriteChunk = 1 << 20;
// Room for a point every this many bytes of a day's lines (a line is 50 bytes or more).
constexpr size_t BytesPerPoint = 32;

// A line of a reply or cache, by its index, with its date-time.
struct TimedLine {
    qsizetype Index;
    TDateTime Time;
};

// Time order, lines of the same time in the order given; a copy of a line (of the
// same time, then) is dropped.
void PutInTimeOrder(std::vector<TimedLine>& lines, const TTextLines& text) {
    const auto earlier = [](const TimedLine& a, const TimedLine& b) { return a.Time < b.Time; };
    if (!std::is_sorted(lines.begin(), lines.end(), earlier)) {  // as replies mostly come
        std::stable_sort(lines.begin(), lines.end(), earlier);
    }
    auto kept = lines.begin();
    for (auto run = lines.begin(); run != lines.end();) {
        const TDateTime time = run->Time;
        const auto end = std::find_if(run, lines.end(),
                                      [time](const TimedLine& line) { return line.Time != time; });
        if (end - run == 1) {
            *kept++ = *run;
        } else {
            QSet<QByteArrayView> seen;
            for (auto line = run; line != end; ++line) {
                if (!seen.contains(text.Line(line->Index))) {
                    seen.insert(text.Line(line->Index));
                    *kept++ = *line;
                }
            }
        }
        run = end;
    }
    lines.erase(kept, lines.end());
}

bool ForbiddenInFileName(QChar c) {
    return c.unicode() < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'<' || c == u'>' ||
           c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

}  // namespace

// The fields of a track line that are read, found in one pass.
struct TKlientBase::Fields {
    explicit Fields(QByteArrayView line) {
        QByteArrayView fields[SpeedField];
        const char* start = line.data();
        const char* const end = start + line.size();
        for (QByteArrayView& field : fields) {
            const char* const stop = std::find(start, end, Separator);
            field = QByteArrayView(start, stop);
            if (stop == end) {
                break;
            }
            start = stop + 1;
        }
        Date = fields[DateField - 1];
        Time = fields[TimeField - 1];
        Lat = fields[LatitudeField - 1];
        Lon = fields[LongitudeField - 1];
        Speed = fields[SpeedField - 1];
    }
    QByteArrayView Date, Time, Lat, Lon, Speed;
};

namespace {
RegionalFormat FixedForm(RegionalFormat::Order order, char separator, const RegionalFormat& like) {
    RegionalFormat form = like;
    form.DateOrder = order;
    form.DateSeparator = separator;
    form.TimeSeparator = ':';
    return form;
}
}  // namespace

TKlientBase::TKlientBase(QString exePath, RegionalFormat format)
    : ExePath(std::move(exePath)),
      Format(format),
      FixedForms{FixedForm(RegionalFormat::Order::DayMonthYear, '.', format),
                 FixedForm(RegionalFormat::Order::YearMonthDay, '-', format)},
      // A separator that could be a digit or end a field is read by the general reader only.
      ShortTimes(format.TimeSeparator > ' ' && format.TimeSeparator != Separator &&
                 !ShortForm::IsDigit(format.TimeSeparator)) {}

QByteArrayView TKlientBase::GetField(QByteArrayView line, int n, char separator) {
    return FieldOf(line, n, separator);
}

QByteArray TKlientBase::LineTimeText(QByteArrayView line) { return TimeText(line); }

TDateTime TKlientBase::LineTime(QByteArrayView line) const {
    if (const std::optional<TDateTime> time = ReadableLineTime(line)) {
        return *time;
    }
    return Format.Read(LineTimeText(line));  // raises with the text it could not read
}

// The regional form first; then the server's unambiguous day.month.year and
// year-month-day, whatever the desktop's locale says.
std::optional<TDateTime> TKlientBase::ReadableLineTime(QByteArrayView line) const {
    if (const std::optional<TDateTime> time = RegionalLineTime(line)) {
        return time;
    }
    const QByteArray text = LineTimeText(line);
    for (const RegionalFormat& form : FixedForms) {
        if (const std::optional<TDateTime> time = form.TryRead(text)) {
            return time;
        }
    }
    return std::nullopt;
}

std::optional<TDateTime> TKlientBase::RegionalLineTime(QByteArrayView line) const {
    return TimeOf(GetField(line, DateField, Separator), GetField(line, TimeField, Separator));
}

// Every cached line of a day is read at every build, and the lines of a day repeat
// their date: it is read once, and the time alone of each line.
std::optional<TDateTime> TKlientBase::TimeOf(QByteArrayView date, QByteArrayView time) const {
    char text[64];
    const qsizetype size = date.size() + 1 + time.size();
    if (size > qsizetype(sizeof(text))) {
        QByteArray joined = date.toByteArray() + ' ' + time.toByteArray();
        if (joined.startsWith('$')) {
            joined[0] = ' ';
        }
        return Format.TryRead(joined);
    }
    if (const std::optional<int64_t> day = DayOf(date)) {
        const std::optional<int> ms = Format.TryReadTimeOfDay(time);
        return ms ? std::optional<TDateTime>(DateTime::EncodeDay(*day, *ms)) : std::nullopt;
    }
    std::copy(date.begin(), date.end(), text);
    text[date.size()] = ' ';
    std::copy(time.begin(), time.end(), text + date.size() + 1);
    if (text[0] == '$') {
        text[0] = ' ';
    }
    return Format.TryRead(QByteArrayView(text, size));
}

std::optional<int64_t> TKlientBase::DayOf(QByteArrayView date) const {
    if (date != QByteArrayView(LastDateText)) {
        LastDateText = date.toByteArray();
        LastDay.reset();
        // A date alone: no time separator, so that the time field starts the time.
        if (Format.TimeSeparator != Format.DateSeparator && !date.contains(Format.TimeSeparator)) {
            QByteArray alone = LastDateText;
            if (alone.startsWith('$')) {
                alone[0] = ' ';
            }
            if (const std::optional<TDateTime> day = Format.TryRead(alone)) {
                LastDay = DateTime::DayNumber(DateTime::ToQDateTime(*day).date());
            }
        }
    }
    return LastDay;
}

std::optional<QString> TKlientBase::CacheFile(QByteArrayView avtoId) const {
    const QString name = Cp1251::Decode(avtoId);
    if (std::any_of(name.begin(), name.end(), ForbiddenInFileName)) {
        return std::nullopt;
    }
    return ExePath + name + CacheSuffix;
}

TTextLines TKlientBase::LoadLines(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        throw FileReplacement::Error(file, in.errorString());
    }
    QByteArray text = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        throw FileReplacement::Error(file, in.errorString());
    }
    TTextLines lines;
    lines.Assign(std::move(text));
    // The lines after a zero byte would be lost at the next rewrite.
    if (lines.EndedAtZero()) {
        throw EConvertError(QStringLiteral("%1: файл повреждён, в нём нулевой байт")
                                .arg(QDir::toNativeSeparators(file))
                                .toStdString());
    }
    return lines;
}

namespace {

// Past the next field separator before `stop`; false when there is none.
bool SkipField(const char*& p, const char* stop) {
    while (p < stop && *p != Separator) {
        ++p;
    }
    return p++ < stop;
}

}  // namespace

// The date and time fields of the short form, `p` left after them; none for another form.
std::optional<TDateTime> TKlientBase::ShortDateTime(const char*& p, const char* stop) const {
    if (!ShortTimes) {
        return std::nullopt;
    }
    // The date field: the last one read (its text, then the separator), or a new one.
    const qsizetype dateSize = LastDateText.size();
    if (LastDay && stop - p > dateSize && p[dateSize] == Separator &&
        std::memcmp(p, LastDateText.constData(), size_t(dateSize)) == 0) {
        p += dateSize + 1;
    } else {
        const char* const date = p;
        if (!SkipField(p, stop) || !DayOf(QByteArrayView(date, p - 1))) {
            return std::nullopt;
        }
    }
    // The general reader reads a long date and time joined; it never has the short form.
    int ms = 0;
    if (LastDateText.size() + 9 > 64 || !ShortForm::TimeOfDay(p, Format.TimeSeparator, ms)) {
        return std::nullopt;
    }
    return DateTime::EncodeDay(*LastDay, ms);
}

// A reply's line of the short form: its date-time when its position reads as two short
// decimals. The bytes after a line are its break or the text's closing zero.
std::optional<TDateTime> TKlientBase::ShortStorableTime(QByteArrayView line) const {
    const char* p = line.data();
    const char* const stop = p + line.size();
    double lat = 0, lon = 0;
    const std::optional<TDateTime> time = ShortDateTime(p, stop);
    if (!time || *p++ != Separator || !SkipField(p, stop) || !SkipField(p, stop) ||
        !ShortForm::Decimal(p, stop, lat) || *p++ != Separator ||
        !ShortForm::Decimal(p, stop, lon) || !(p < stop ? *p == Separator : p == stop)) {
        return std::nullopt;
    }
    return time;
}

// The short form's date and time where the line has it, as the build reads them.
TDateTime TKlientBase::CachedLineTime(QByteArrayView line) const {
    const char* p = line.data();
    const char* const stop = p + line.size();
    const std::optional<TDateTime> time = ShortDateTime(p, stop);
    return time && p < stop && *p == Separator ? *time : LineTime(line);
}

// A line whose time or position cannot be read would stop every later build of its day.
std::optional<TDateTime> TKlientBase::StorableTime(QByteArrayView line) const {
    if (const std::optional<TDateTime> time = ShortStorableTime(line)) {
        return time;
    }
    if (!TryStrToFloat(GetField(line, LatitudeField, Separator)) ||
        !TryStrToFloat(GetField(line, LongitudeField, Separator))) {
        return std::nullopt;
    }
    return ReadableLineTime(line);
}

struct TKlientBase::Reply {
    TTextLines Text;
    std::vector<TimedLine> Sorted;  // the lines to store, in time order
};

namespace {

// Calls `visit(line, start)` for each line of text whose breaks are all CR LF, the
// last one perhaps without a break.
template <class Visit>
void ForEachCrLfLine(QByteArrayView text, Visit visit) {
    qsizetype start = 0;
    while (start < text.size()) {
        const void* lf = std::memchr(text.data() + start, '\n', size_t(text.size() - start));
        const qsizetype end = lf ? static_cast<const char*>(lf) - text.data() : text.size();
        if (!visit(text.sliced(start, (lf ? end - 1 : end) - start), start)) {
            return;
        }
        start = end + 1;
    }
}

// The bytes of a file from `start` to `end`.
QByteArray ReadRange(const QString& file, int64_t start, int64_t end) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(start)) {
        throw FileReplacement::Error(file, in.errorString());
    }
    QByteArray bytes = in.read(end - start);
    if (in.error() != QFileDevice::NoError) {
        throw FileReplacement::Error(file, in.errorString());
    }
    return bytes;
}

}  // namespace

uint64_t TKlientBase::FormatKey() const {
    return uint64_t(Format.DateOrder) | uint64_t(uint8_t(Format.DateSeparator)) << 8 |
           uint64_t(uint8_t(Format.TimeSeparator)) << 16 |
           uint64_t(uint32_t(Format.WindowStart)) << 32;
}

TraceIndex& TKlientBase::IndexOf(const QString& file) {
    if (!Index || IndexFile != file || !Index->Describes(file)) {
        Index = TraceIndex::For(file, FormatKey(),
                                [this](QByteArrayView line) { return ReadableLineTime(line); });
        IndexFile = file;
    }
    return *Index;
}

void TKlientBase::MergeTrace(TByteBuffer& reply, QByteArrayView avtoId) {
    const std::optional<QString> file = CacheFile(avtoId);
    if (!file) {
        return;
    }

    // The reply's lines whose date-time and position can be read, in time order.
    Reply received;
    received.Text.Assign(reply.ReadRest());
    UnreadLines = 0;
    for (qsizetype i = 0; i < received.Text.Count(); ++i) {
        if (const std::optional<TDateTime> time = StorableTime(received.Text.Line(i))) {
            received.Sorted.push_back({i, *time});
        } else {
            ++UnreadLines;
        }
    }
    if (received.Sorted.empty()) {
        return;
    }
    PutInTimeOrder(received.Sorted, received.Text);

    TraceUndo::RollBack(*file);
    if (!QFileInfo::exists(*file) || !MergeInPlace(*file, received)) {
        MergeWhole(*file, received);
    }
}

// The cached lines before the reply's span stay as they are, and so does every byte
// up to the first one that changes.
bool TKlientBase::MergeInPlace(const QString& file, const Reply& reply) {
    TraceIndex& index = IndexOf(file);
    if (!index.Searchable()) {
        return false;
    }
    const TDateTime first = reply.Sorted.front().Time, last = reply.Sorted.back().Time;
    const int64_t start = index.StartBefore(first);
    const QByteArray rest = ReadRange(file, start, index.FileSize());
    qsizetype head = rest.size(), tail = rest.size();
    int64_t replacedLines = 0;
    ForEachCrLfLine(rest, [&](QByteArrayView line, qsizetype at) {
        const TDateTime t = CachedLineTime(line);
        if (head == rest.size() && t >= first) {
            head = at;
        }
        if (t > last) {
            tail = at;
            return false;
        }
        replacedLines += head != rest.size();
        return true;
    });

    QByteArray bytes;
    if (head == rest.size() && !rest.isEmpty() && !rest.endsWith('\n')) {
        bytes.append("\r\n", 2);  // the last line had no break
    }
    std::vector<TraceIndex::Mark> lines;
    lines.reserve(reply.Sorted.size());
    for (const TimedLine& line : reply.Sorted) {
        lines.push_back({start + head + bytes.size(), line.Time});
        bytes.append(reply.Text.Line(line.Index)).append("\r\n", 2);
    }
    const qsizetype replaced = bytes.size();
    bytes.append(QByteArrayView(rest).sliced(tail));

    const QByteArrayView old = QByteArrayView(rest).sliced(head);
    const qsizetype same =
        std::mismatch(old.begin(), old.end(), bytes.cbegin(), bytes.cend()).first - old.begin();
    if (same == old.size() && same == bytes.size()) {
        return true;  // the file holds the reply already
    }
    const qsizetype from = head + same;
    // The records of the lines kept, counted before the change; the file beside is not
    // used from here until it describes the changed cache.
    TracePoints* const side = PointsOf(file, index);
    const std::optional<int64_t> kept = side ? side->Before(first) : std::nullopt;
    TracePoints::Withdraw(file);
    if (from == rest.size() && index.Saved()) {
        // Lines added after the end alone: no old byte changes, so no undo record.
        TraceUndo::Append(file, start + from, QByteArrayView(bytes).sliced(same));
    } else {
        const qsizetype before = std::min<qsizetype>(from, 64);
        if (!TraceUndo::Rewrite(file, start + from,
                                QByteArrayView(rest).sliced(from - before, before),
                                old.sliced(same), QByteArrayView(bytes).sliced(same))) {
            return false;
        }
    }
    index.Replace(start + head, start + tail, start + head + replaced, lines);
    index.Stamp(file);
    // The records of the reply's lines; those of the lines after them stay as they are.
    std::vector<TracePoints::Record> records;
    if (kept) {
        const qsizetype at = lines.front().Offset - start - head;
        records.reserve(reply.Sorted.size());
        ReadRecords(QByteArrayView(bytes).sliced(at, replaced - at),
                    [&records](const TracePoints::Record& record) { records.push_back(record); });
    }
    if (!kept || !Side->Replace(*kept, replacedLines, records, index)) {
        Side.reset();
    }
    return true;
}

void TKlientBase::MergeWhole(const QString& file, const Reply& reply) {
    const TDateTime first = reply.Sorted.front().Time, last = reply.Sorted.back().Time;

    // Cached lines before and after the reply's span; those inside it are replaced.
    const TTextLines cached = QFileInfo::exists(file) ? LoadLines(file) : TTextLines();
    std::vector<TimedLine> headLines, tailLines;
    bool inTimeOrder = true;
    TDateTime previous = -std::numeric_limits<TDateTime>::infinity();
    for (qsizetype i = 0; i < cached.Count(); ++i) {
        const TDateTime t = LineTime(cached.Line(i));
        inTimeOrder = inTimeOrder && t >= previous;
        previous = t;
        if (t < first) {
            headLines.push_back({i, t});
        } else if (t > last) {
            tailLines.push_back({i, t});
        }
    }
    // Merges that sorted replies as text left files out of time order where dates
    // written day first cross a month's end, often with a line beside its copy.
    if (!inTimeOrder) {
        PutInTimeOrder(headLines, cached);
        PutInTimeOrder(tailLines, cached);
    }

    FileReplacement out(file);
    TracePoints::Writer points(file);
    QByteArray chunk;
    int64_t written = 0;
    std::vector<TraceIndex::Mark> marks;
    const auto write = [&] {
        ReadRecords(chunk, [&points](const TracePoints::Record& record) { points.Add(record); });
        out.Write(chunk);
        written += chunk.size();
        chunk.clear();
    };
    const auto put = [&](QByteArrayView line, TDateTime time) {
        if (marks.empty() || written + chunk.size() >= marks.back().Offset + TraceIndex::Spacing) {
            marks.push_back({written + chunk.size(), time});
        }
        chunk.append(line).append("\r\n", 2);
        if (chunk.size() >= WriteChunk) {
            write();
        }
    };
    for (const TimedLine& line : headLines) {
        put(cached.Line(line.Index), line.Time);
    }
    for (const TimedLine& line : reply.Sorted) {
        put(reply.Text.Line(line.Index), line.Time);
    }
    for (const TimedLine& line : tailLines) {
        put(cached.Line(line.Index), line.Time);
    }
    write();
    TracePoints::Withdraw(file);
    out.Commit();
    Index = TraceIndex::OfLines(marks, written, FormatKey());
    IndexFile = file;
    Index->Stamp(file);
    Side.reset();
    points.Commit(*Index);
}

int TKlientBase::BuildTrace(const TTraceRequest& route) {
    Built = route;
    DayHasData = false;
    // The last route's room is used again when no one else holds its bytes.
    QByteArray points = PointBuf.Bytes();
    PointBuf.Clear();
    points.resize(0);
    PointCount = 0;
    // A line that cannot be read ends the build with no route, not with a part of
    // one that PointCount would not describe.
    auto noRoute = qScopeGuard([this] { PointBuf.Clear(); });
    Points.clear();
    bool fromRecords = false;
    const std::optional<QString> file = CacheFile(route.AvtoID);
    if (file && QFileInfo::exists(*file)) {
        TraceUndo::RollBack(*file);
        const TraceIndex& index = IndexOf(*file);
        if (index.Searchable()) {
            TracePoints* const side = PointsOf(*file, index);
            const auto records = side ? side->Between(route.DayStart, route.DayEnd) : std::nullopt;
            fromRecords = records && TakeRecords(*records, route, points);
            if (!fromRecords) {
                // Only the day's lines are read; the rest of the file lies before or after them.
                const QByteArray day =
                    ReadRange(*file, index.StartBefore(route.DayStart), index.EndAt(route.DayEnd));
                Points.reserve(size_t(day.size()) / BytesPerPoint);
                TakeLines(day, route);
                if (!records) {
                    RemakePoints(*file, index);
                }
            }
        } else {
            const TTextLines lines = LoadLines(*file);
            for (qsizetype i = 0; i < lines.Count(); ++i) {
                TakeLine(lines.Line(i), route);
            }
        }
    }
    noRoute.dismiss();
    if (!fromRecords) {
        points.append(reinterpret_cast<const char*>(Points.data()),
                      qsizetype(Points.size() * sizeof(TTracePoint)));
    }
    PointCount = int32_t(points.size() / qsizetype(sizeof(TTracePoint)));
    PointBuf = TByteBuffer(std::move(points));
    return PointCount;
}

void TKlientBase::TakeLine(QByteArrayView line, const TTraceRequest& route) {
    const Fields fields(line);
    const std::optional<TDateTime> time = TimeOf(fields.Date, fields.Time);
    const TDateTime t = time ? *time : LineTime(line);
    if (t < route.DayStart || t >= route.DayEnd) {
        return;
    }
    DayHasData = true;
    if (route.From <= t && t < route.To) {
        if (const std::optional<TTracePoint> point = PointOf(fields, t)) {
            Points.push_back(*point);
        }
    }
    LastDayTime = t;
}

// One pass over the bytes: a line in the short form (the date of the line before, a
// time hh:mm:ss, short decimals, a whole speed) is read here, any other by TakeLine,
// which reads it as every line was read before; both give the same, bit for bit.
void TKlientBase::TakeLines(const QByteArray& bytes, const TTraceRequest& route) {
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    while (p < end) {
        if (TakeShortLine(p, end, route)) {
            continue;
        }
        const char* const lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        TakeLine(QByteArrayView(p, lf ? std::max(lf - 1, p) : end), route);
        p = lf ? lf + 1 : end;
    }
}

bool TKlientBase::TakeShortLine(const char*& at, const char* end, const TTraceRequest& route) {
    TracePoints::Record record;
    if (!ShortLine(at, end, route.From, route.To, record)) {
        return false;
    }
    if (route.DayStart <= record.Time && record.Time < route.DayEnd) {
        DayHasData = true;
        LastDayTime = record.Time;
        if (record.Kind == TracePoints::Point) {
            Points.push_back({record.Time, record.Lat, record.Lon, record.Speed});
        }
    }
    return true;
}

// The line's break is found first, so that where the next line starts never waits for
// the reading of this one's fields.
bool TKlientBase::ShortLine(const char*& at, const char* end, TDateTime from, TDateTime to,
                            TracePoints::Record& record) const {
    const char* const lf = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
    if (!lf || lf == at) {
        return false;
    }
    const char* const stop = lf - 1;  // the line's last byte, its CR, is none of its text
    const char* p = at;
    // A field that runs into the CR is followed by the LF, never by a separator.
    const std::optional<TDateTime> time = ShortDateTime(p, stop);
    if (!time || *p++ != Separator) {
        return false;
    }
    const TDateTime t = *time;
    if (t < from || t >= to) {
        record = {t, 0, 0, 0, TracePoints::NoPoint};
        at = lf + 1;
        return true;
    }
    double lat = 0, lon = 0;
    int speed = 0;
    if (!SkipField(p, stop) || !SkipField(p, stop) || !ShortForm::Decimal(p, end, lat) ||
        *p++ != Separator || !ShortForm::Decimal(p, end, lon) || *p++ != Separator ||
        !SkipField(p, stop) || !ShortForm::Whole(p, end, speed) ||
        !(p < stop ? *p == Separator : p == stop && (*p == '\r' || *p == Separator))) {
        return false;
    }
    at = lf + 1;
    record = OnTheGlobe(lat, lon)
                 ? TracePoints::Record{t, lat, lon, ShortForm::KilometresPerHour(speed),
                                       TracePoints::Point}
                 : TracePoints::Record{t, 0, 0, 0, TracePoints::NoPoint};
    return true;
}

TracePoints::Record TKlientBase::LineRecord(QByteArrayView line) const {
    const Fields fields(line);
    const std::optional<TDateTime> time = TimeOf(fields.Date, fields.Time);
    const TDateTime t = time ? *time : LineTime(line);
    try {
        if (const std::optional<TTracePoint> point = PointOf(fields, t)) {
            return {t, point->Lat, point->Lon, point->Speed, TracePoints::Point};
        }
        return {t, 0, 0, 0, TracePoints::NoPoint};
    } catch (const EConvertError&) {
        return {t, 0, 0, 0, TracePoints::Unreadable};
    }
}

// As TakeLines reads a day's bytes, with every position read.
template <class Add>
void TKlientBase::ReadRecords(QByteArrayView text, Add add) const {
    constexpr TDateTime Always = std::numeric_limits<TDateTime>::infinity();
    const char* p = text.data();
    const char* const end = p + text.size();
    TracePoints::Record record;
    while (p < end) {
        if (ShortLine(p, end, -Always, Always, record)) {
            add(record);
            continue;
        }
        const char* const lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        add(LineRecord(QByteArrayView(p, lf ? std::max(lf - 1, p) : end)));
        p = lf ? lf + 1 : end;
    }
}

// A record of a point has the point's layout; its kind lies where the point has padding.
static_assert(sizeof(TracePoints::Record) == sizeof(TTracePoint) &&
              offsetof(TracePoints::Record, Time) == offsetof(TTracePoint, FixTime) &&
              offsetof(TracePoints::Record, Lat) == offsetof(TTracePoint, Lat) &&
              offsetof(TracePoints::Record, Lon) == offsetof(TTracePoint, Lon) &&
              offsetof(TracePoints::Record, Speed) == offsetof(TTracePoint, Speed) &&
              offsetof(TracePoints::Record, Kind) >= offsetof(TTracePoint, Speed) + 4);

bool TKlientBase::TakeRecords(std::span<const TracePoints::Record> day, const TTraceRequest& route,
                              QByteArray& points) {
    if (day.empty()) {
        return true;
    }
    const auto before = [](const TracePoints::Record& r, TDateTime t) { return r.Time < t; };
    const auto first = std::lower_bound(day.begin(), day.end(), route.From, before);
    const auto last = std::lower_bound(first, day.end(), route.To, before);
    if (std::any_of(first, last, [](const TracePoints::Record& r) {
            return r.Kind == TracePoints::Unreadable;
        })) {
        return false;
    }
    points.reserve(qsizetype((last - first) * sizeof(TTracePoint)));
    // Runs of points copied whole, the records of lines without one left out.
    for (auto run = first; run != last;) {
        const auto end = std::find_if(
            run, last, [](const TracePoints::Record& r) { return r.Kind != TracePoints::Point; });
        points.append(reinterpret_cast<const char*>(&*run),
                      qsizetype((end - run) * sizeof(TTracePoint)));
        run = end == last ? end : end + 1;
    }
    DayHasData = true;
    LastDayTime = day.back().Time;
    return true;
}

TracePoints* TKlientBase::PointsOf(const QString& file, const TraceIndex& index) {
    if (!Side || SideFile != file || !Side->Describes(index)) {
        Side = TracePoints::Open(file, index);
        SideFile = file;
    }
    return Side ? &*Side : nullptr;
}

// Once for each state of the cache: a folder that takes no records costs one read of
// the whole cache, not one at every build.
void TKlientBase::RemakePoints(const QString& file, const TraceIndex& index) {
    if (SideRemade == index.Of()) {
        return;
    }
    SideRemade = index.Of();
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        return;
    }
    TracePoints::Writer out(file);
    const auto add = [&out](const TracePoints::Record& record) { out.Add(record); };
    QByteArray block;
    for (;;) {
        const QByteArray more = in.read(4 << 20);
        if (in.error() != QFileDevice::NoError) {
            return;
        }
        block.append(more);
        if (more.isEmpty()) {
            ReadRecords(block, add);  // the last line, without a break
            break;
        }
        const qsizetype lines = block.lastIndexOf('\n') + 1;
        ReadRecords(QByteArrayView(block).first(lines), add);
        block.remove(0, lines);
    }
    if (out.Commit(index)) {
        Side = TracePoints::Open(file, index);
        SideFile = file;
    }
}

int TKlientBase::AddTracePoint(QByteArrayView line) {
    const Fields fields(line);
    const std::optional<TDateTime> time = TimeOf(fields.Date, fields.Time);
    const std::optional<TTracePoint> point = time ? PointOf(fields, *time) : std::nullopt;
    if (point) {
        PointBuf.Write(&*point, sizeof(*point));
    }
    return point ? 1 : 0;
}

std::optional<TTracePoint> TKlientBase::PointOf(const Fields& line, TDateTime time) {
    const std::optional<long double> speed = MetresPerSecond(line.Speed);
    if (!speed) {
        return std::nullopt;
    }
    const double lat = StrToFloat(line.Lat);
    const double lon = StrToFloat(line.Lon);
    if (!OnTheGlobe(lat, lon)) {
        return std::nullopt;
    }
    return TTracePoint{time, lat, lon, KilometresPerHour(*speed)};
}

std::vector<TTracePoint> TKlientBase::Route() const {
    const QByteArray& bytes = PointBuf.Bytes();
    const qsizetype stored = bytes.size() / qsizetype(sizeof(TTracePoint));
    std::vector<TTracePoint> points(size_t(std::clamp<qsizetype>(PointCount, 0, stored)));
    if (!points.empty()) {
        std::memcpy(points.data(), bytes.constData(), points.size() * sizeof(TTracePoint));
    }
    return points;
}
