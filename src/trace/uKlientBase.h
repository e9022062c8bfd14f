#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/ByteBuffer.h"
#include "platform/DateTime.h"
#include "platform/ProgramFolder.h"
#include "platform/RegionalFormat.h"
#include "platform/TextLines.h"
#include "trace/TraceIndex.h"
#include "trace/TracePoints.h"
#include "trace/TraceRequest.h"

// One point of a built route, as PointBuf holds them one after the other.
struct TTracePoint {
    TDateTime FixTime;  // server time, as the line gives it
    double Lat;         // degrees, -90 to 90, south negative
    double Lon;         // degrees, -180 to 180, west negative
    int32_t Speed;      // km/h
};

// The trace store: a cache file of track lines per vehicle, merged from the
// server's track replies, and the route of one vehicle over an interval built from it.
class TKlientBase {
public:
    explicit TKlientBase(QString exePath = ProgramFolder(),
                         RegionalFormat format = RegionalFormat::System());

    // Field n (from 1) of a line at a separator; empty beyond the last field.
    static QByteArrayView GetField(QByteArrayView line, int n, char separator);
    // Field 1, a blank, field 2, with a leading "$" turned into a blank.
    static QByteArray LineTimeText(QByteArrayView line);

    // Merges a track reply, read from the buffer's position, into the vehicle's cache file:
    // the reply's lines in time order replace the cached lines of their span. A cache
    // out of time order is put in order, a line's copies of the same time dropped.
    // Lines whose time or position cannot be read are left out and counted in
    // UnreadLines.
    void MergeTrace(TByteBuffer& reply, QByteArrayView avtoId);
    int UnreadLines = 0;  // of the last reply merged
    // Builds the route the request asks for, its times From ≤ t < To; gives the number
    // of points. DayHasData and LastDayTime tell what the cache holds of the request's
    // day. A cached line that cannot be read raises and leaves no route.
    int BuildTrace(const TTraceRequest& route);
    // Appends the line's point to PointBuf: 1 when it did, else 0.
    int AddTracePoint(QByteArrayView line);

    // The cache file of a vehicle; none for an identifier that cannot be part of a file name.
    std::optional<QString> CacheFile(QByteArrayView avtoId) const;

    const QString ExePath;
    TByteBuffer PointBuf;
    int32_t PointCount = 0;
    // The points of the built route, in their order.
    std::vector<TTracePoint> Route() const;
    bool DayHasData = false;
    TDateTime LastDayTime = 0;  // server time
    // What the route was last built for.
    const TTraceRequest& BuiltRoute() const { return Built; }

private:
    struct Reply;
    struct Fields;

    // The date-time of a line's date and time fields, as ReadableLineTime reads it.
    std::optional<TDateTime> TimeOf(QByteArrayView date, QByteArrayView time) const;
    // The day number of a date field that holds a date alone.
    std::optional<int64_t> DayOf(QByteArrayView date) const;
    // The point of a line at its time; none for a speed that cannot be read or a place
    // off the globe. A position that is no number raises.
    static std::optional<TTracePoint> PointOf(const Fields& line, TDateTime time);

    TDateTime LineTime(QByteArrayView line) const;        // raises EConvertError
    TDateTime CachedLineTime(QByteArrayView line) const;  // the same, sooner
    std::optional<TDateTime> ReadableLineTime(QByteArrayView line) const;
    std::optional<TDateTime> RegionalLineTime(QByteArrayView line) const;
    std::optional<TDateTime> StorableTime(QByteArrayView line) const;
    std::optional<TDateTime> ShortStorableTime(QByteArrayView line) const;
    std::optional<TDateTime> ShortDateTime(const char*& p, const char* stop) const;
    static TTextLines LoadLines(const QString& file);

    // The index of a cache file, kept while it still describes the file.
    TraceIndex& IndexOf(const QString& file);
    uint64_t FormatKey() const;
    // Rewrites the file from the first line the reply changes on; false when the
    // file cannot be searched or takes no undo record.
    bool MergeInPlace(const QString& file, const Reply& reply);
    // Reads and writes the whole file, putting it in time order.
    void MergeWhole(const QString& file, const Reply& reply);
    // One cached line of a build: a point when inside the interval, the day's facts
    // when on its days.
    void TakeLine(QByteArrayView line, const TTraceRequest& route);
    // The cached lines of a day's bytes, each as TakeLine takes it.
    void TakeLines(const QByteArray& bytes, const TTraceRequest& route);
    bool TakeShortLine(const char*& at, const char* end, const TTraceRequest& route);
    // The line at `at` when it has the short form, its position read when its time lies
    // in [from, to) (else the record has no point); `at` then moves to the next line.
    bool ShortLine(const char*& at, const char* end, TDateTime from, TDateTime to,
                   TracePoints::Record& record) const;
    // The record of any line whose date-time can be read.
    TracePoints::Record LineRecord(QByteArrayView line) const;
    // The record of each line of text in a cache's form, given to `add`.
    template <class Add>
    void ReadRecords(QByteArrayView text, Add add) const;
    // The day's records as the build takes them; false for a position that is no
    // number, which the build from the text raises for.
    bool TakeRecords(std::span<const TracePoints::Record> day, const TTraceRequest& route,
                     QByteArray& points);
    // The records beside the cache while they describe it as the index does.
    TracePoints* PointsOf(const QString& file, const TraceIndex& index);
    // The records made again from the whole cache.
    void RemakePoints(const QString& file, const TraceIndex& index);

    RegionalFormat Format;
    std::array<RegionalFormat, 2> FixedForms;  // day.month.year, year-month-day
    bool ShortTimes;                           // whether times may have the short form
    // The last date field read, which the next lines mostly repeat: its day number when
    // it holds a date alone.
    mutable QByteArray LastDateText;
    mutable std::optional<int64_t> LastDay;
    std::vector<TTracePoint> Points;  // of the build under way, kept for the next one
    std::optional<TraceIndex> Index;
    QString IndexFile;
    std::optional<TracePoints> Side;
    QString SideFile;
    std::optional<TraceIndex::Identity> SideRemade;  // the cache state last made records of
    TTraceRequest Built;
};
