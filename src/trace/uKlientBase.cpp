#include "trace/uKlientBase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/Convert.h"
#include "platform/Cp1251.h"
#include "platform/FileReplacement.h"
#include "platform/Round.h"
#include "protocol/TrackLine.h"

namespace {

using namespace TrackLine;
const QString CacheSuffix = QStringLiteral("-Trace.txt");
constexpr qsizetype WriteChunk = 1 << 20;

// A line of a reply or cache, by its index, with its date-time.
struct TimedLine {
    qsizetype Index;
    TDateTime Time;
};

// Time order, lines of the same time in the order given; a copy of a line (of the
// same time, then) is dropped.
void PutInTimeOrder(std::vector<TimedLine>& lines, const TTextLines& text) {
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TimedLine& a, const TimedLine& b) { return a.Time < b.Time; });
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
      Forms{format, FixedForm(RegionalFormat::Order::DayMonthYear, '.', format),
            FixedForm(RegionalFormat::Order::YearMonthDay, '-', format)} {}

QByteArrayView TKlientBase::GetField(QByteArrayView line, int n, char separator) {
    return FieldOf(line, n, separator);
}

QByteArray TKlientBase::LineTimeText(QByteArrayView line) { return TimeText(line); }

TDateTime TKlientBase::LineTime(QByteArrayView line) const {
    if (const std::optional<TDateTime> time = ReadableLineTime(line)) {
        return *time;
    }
    return Forms[0].Read(LineTimeText(line));  // raises with the text it could not read
}

// Every cached line is read at every build: the text is put together on the stack.
std::optional<TDateTime> TKlientBase::ReadableLineTime(QByteArrayView line) const {
    const QByteArrayView date = GetField(line, DateField, Separator),
                         time = GetField(line, TimeField, Separator);
    char text[64];
    const qsizetype size = date.size() + 1 + time.size();
    if (size > qsizetype(sizeof(text))) {
        return Forms[0].TryRead(LineTimeText(line));
    }
    std::copy(date.begin(), date.end(), text);
    text[date.size()] = ' ';
    std::copy(time.begin(), time.end(), text + date.size() + 1);
    if (text[0] == '$') {
        text[0] = ' ';
    }
    const QByteArrayView joined(text, size);
    if (const std::optional<TDateTime> read = Forms[LastForm].TryRead(joined)) {
        return read;
    }
    for (size_t form = 0; form < Forms.size(); ++form) {
        if (form == LastForm) {
            continue;
        }
        if (const std::optional<TDateTime> read = Forms[form].TryRead(joined)) {
            LastForm = form;
            return read;
        }
    }
    return std::nullopt;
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

// A line whose time or position cannot be read would stop every later build of its day.
std::optional<TDateTime> TKlientBase::StorableTime(QByteArrayView line) const {
    if (!TryStrToFloat(GetField(line, LatitudeField, Separator)) ||
        !TryStrToFloat(GetField(line, LongitudeField, Separator))) {
        return std::nullopt;
    }
    return ReadableLineTime(line);
}

// Merges that sorted replies as text left files out of time order where dates
// written day first cross a month's end, often with a line beside its copy.
void TKlientBase::RepairTimeOrder(std::vector<qsizetype>& indices, const TTextLines& lines) const {
    std::vector<TimedLine> timed;
    timed.reserve(indices.size());
    for (const qsizetype i : indices) {
        timed.push_back({i, LineTime(lines.Line(i))});
    }
    PutInTimeOrder(timed, lines);
    indices.clear();
    for (const TimedLine& line : timed) {
        indices.push_back(line.Index);
    }
}

void TKlientBase::MergeTrace(TByteBuffer& reply, QByteArrayView avtoId) {
    const std::optional<QString> file = CacheFile(avtoId);
    if (!file) {
        return;
    }

    // The reply's lines whose date-time and position can be read, in time order.
    TTextLines received;
    received.Assign(reply.ReadRest());
    std::vector<TimedLine> sorted;
    UnreadLines = 0;
    for (qsizetype i = 0; i < received.Count(); ++i) {
        if (const std::optional<TDateTime> time = StorableTime(received.Line(i))) {
            sorted.push_back({i, *time});
        } else {
            ++UnreadLines;
        }
    }
    if (sorted.empty()) {
        return;
    }
    PutInTimeOrder(sorted, received);
    const TDateTime first = sorted.front().Time, last = sorted.back().Time;

    // Cached lines before and after the reply's span; those inside it are replaced.
    const TTextLines cached = QFileInfo::exists(*file) ? LoadLines(*file) : TTextLines();
    std::vector<qsizetype> headLines, tailLines;
    bool inTimeOrder = true;
    TDateTime previous = -std::numeric_limits<TDateTime>::infinity();
    for (qsizetype i = 0; i < cached.Count(); ++i) {
        const TDateTime t = LineTime(cached.Line(i));
        inTimeOrder = inTimeOrder && t >= previous;
        previous = t;
        if (t < first) {
            headLines.push_back(i);
        } else if (t > last) {
            tailLines.push_back(i);
        }
    }
    if (!inTimeOrder) {
        RepairTimeOrder(headLines, cached);
        RepairTimeOrder(tailLines, cached);
    }

    FileReplacement out(*file);
    QByteArray chunk;
    const auto put = [&](QByteArrayView line) {
        chunk.append(line).append("\r\n", 2);
        if (chunk.size() >= WriteChunk) {
            out.Write(chunk);
            chunk.clear();
        }
    };
    for (const qsizetype i : headLines) {
        put(cached.Line(i));
    }
    for (const TimedLine& line : sorted) {
        put(received.Line(line.Index));
    }
    for (const qsizetype i : tailLines) {
        put(cached.Line(i));
    }
    out.Write(chunk);
    out.Commit();
}

int TKlientBase::BuildTrace(const TTraceRequest& route) {
    Built = route;
    DayHasData = false;
    PointBuf.Clear();
    PointCount = 0;
    // A line that cannot be read ends the build with no route, not with a part of
    // one that PointCount would not describe.
    auto noRoute = qScopeGuard([this] { PointBuf.Clear(); });
    int n = 0;
    const std::optional<QString> file = CacheFile(route.AvtoID);
    if (file && QFileInfo::exists(*file)) {
        const TTextLines lines = LoadLines(*file);
        for (qsizetype i = 0; i < lines.Count(); ++i) {
            const QByteArrayView line = lines.Line(i);
            const TDateTime t = LineTime(line);
            if (t < route.DayStart || t >= route.DayEnd) {
                continue;
            }
            DayHasData = true;
            if (route.From <= t && t < route.To) {
                n += AddTracePoint(line);
            }
            LastDayTime = t;
        }
    }
    noRoute.dismiss();
    PointCount = n;
    PointBuf.SetPosition(0);
    return n;
}

int TKlientBase::AddTracePoint(QByteArrayView line) {
    const std::optional<TDateTime> time = ReadableLineTime(line);
    if (!time) {
        return 0;
    }
    const std::optional<long double> speed = MetresPerSecond(GetField(line, SpeedField, Separator));
    if (!speed) {
        return 0;
    }
    const double lat = StrToFloat(GetField(line, LatitudeField, Separator));
    const double lon = StrToFloat(GetField(line, LongitudeField, Separator));
    if (!OnTheGlobe(lat, lon)) {
        return 0;
    }
    const TTracePoint point{*time, lat, lon, KilometresPerHour(*speed)};
    PointBuf.Write(&point, sizeof(point));
    return 1;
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
