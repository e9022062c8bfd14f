#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/DateTime.h"
#include "trace/TraceIndex.h"

// The cache's lines as a build reads them, kept beside it ("…-Trace.txt.pts") so that a
// day is copied instead of parsed: one record per line, in the file's order, with its
// date-time and what its point is. The cache stays the only truth: the records describe
// one state of it, the one its index describes (TraceIndex::Of), and whatever else they
// meet (missing, short, another version, another state of the cache) the day is read
// from the cache itself. A table at the file's end, kept in memory, gives the time of
// every `Spacing`-th record, so that a day's records are found with one read, and a check
// of each run of `Spacing` records, so that damaged or half-written records are not
// used either.
//
// Every change is made with the header marked unusable first and made usable last, so
// that a kill at any moment leaves either records that describe the cache or a file
// that is not used; none of it is synced: it is made again from the cache whenever in
// doubt.
class TracePoints {
public:
    enum Kind : int32_t {
        NoPoint = 0,  // a line of the day with no point (no speed, off the globe)
        Point = 1,
        Unreadable = 2,  // a position that is no number: the build raises
    };
    struct Record {
        TDateTime Time;
        double Lat;
        double Lon;
        int32_t Speed;  // km/h
        int32_t Kind;
    };
    static_assert(sizeof(Record) == 32);

    static constexpr int64_t Spacing = 256;
    struct Chunk {
        TDateTime First;  // the time of its first record
        uint64_t Check;   // of its records
    };

    static QString FileOf(const QString& cacheFile);

    // The records beside the cache when they describe the state `index` describes.
    static std::optional<TracePoints> Open(const QString& cacheFile, const TraceIndex& index);
    // Writes the records of the whole cache, one after the other, beside the file in use,
    // and puts them in its place at Commit; a writer dropped before leaves no trace.
    class Writer {
    public:
        explicit Writer(const QString& cacheFile);
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        void Add(const Record& record);
        // The records then describe the cache as `index` does; false when not written.
        bool Commit(const TraceIndex& index);

    private:
        bool Flush();
        QString File, Temporary;
        int Fd = -1;
        bool Failed = false;
        int64_t Count = 0;
        std::vector<Record> Pending;
        std::vector<Chunk> Chunks;
    };
    // Marks the file beside the cache unusable, before the cache changes.
    static void Withdraw(const QString& cacheFile);

    bool Describes(const TraceIndex& index) const { return Cache == index.Of(); }
    // The records whose time lies in [low, high), read into a buffer reused by the next
    // read; none when the file cannot be read as it was opened.
    std::optional<std::span<const Record>> Between(TDateTime low, TDateTime high);
    // The number of records whose time is before `first`; none when the file cannot
    // be read as it was opened. Asked before the file is withdrawn for a change.
    std::optional<int64_t> Before(TDateTime first);
    // The `replaced` records from the `kept`-th on become `records`, those after them
    // kept (moved when their number changes), the file then describing the cache as
    // `index` does. False (the file left unusable) when that cannot be done.
    bool Replace(int64_t kept, int64_t replaced, const std::vector<Record>& records,
                 const TraceIndex& index);

private:
    bool ReadRecords(int64_t from, int64_t to);

    QString File;
    TraceIndex::Identity Cache{};
    int64_t Count = 0;
    std::vector<Chunk> Chunks;
    std::unique_ptr<Record[]> Buffer;
    size_t Capacity = 0, Held = 0;
};
