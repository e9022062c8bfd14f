#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/DateTime.h"

// A small index beside a track cache file ("…-Trace.txt.idx"): the byte offset and
// date-time of one line in every 64 KiB or so, so that the lines of one day are
// found by a binary search and read alone instead of reading the whole file. It is
// made by one scan of the file, which also checks that the file can be searched at
// all: every line's date-time readable, the lines in time order, each ended by
// CR LF (the last one may have no break), no zero byte. A file that fails the check
// is marked unsearchable and read whole as before. The index describes the file by
// its size, modification time, file number and a check of its first and last bytes,
// and the date-time form it was read with; when
// either differs, or the index is missing or damaged, it is made again.
//
// A merge that only adds lines after the cache's end writes no undo record: the index
// saved before it still describes the cache's old bytes, so a cache found longer than
// that, the same file with the same first and last bytes up to the old end, and not
// ending in CR LF, is an append cut off midway; it is cut back to the old end.
class TraceIndex {
public:
    struct Mark {
        int64_t Offset;  // where a line starts
        TDateTime Time;  // that line's date-time
    };
    using TimeReader = std::function<std::optional<TDateTime>(QByteArrayView line)>;

    // Distance between marks that a scan aims at.
    static constexpr int64_t Spacing = 64 * 1024;

    // The index of the cache file, loaded when it still describes the file, else
    // made by a scan and saved (saving is best effort: it is only a cache).
    static TraceIndex For(const QString& cacheFile, uint64_t formatKey, const TimeReader& time);
    // The index file of a cache file.
    static QString FileOf(const QString& cacheFile);

    // True while the file has the size and modification time the index was made for.
    bool Describes(const QString& cacheFile) const;
    bool Searchable() const { return Usable; }
    int64_t FileSize() const { return Size; }
    const std::vector<Mark>& Marks() const { return Points; }

    // A byte range that holds every line whose time lies in [low, high): from the last
    // mark before `low` (or the start) to the first mark at or after `high` (or the end).
    int64_t StartBefore(TDateTime low) const;
    int64_t EndAt(TDateTime high) const;

    // After the bytes from `from` to `oldEnd` were replaced by `newEnd - from` bytes
    // whose lines start at the offsets and times given: drops the marks of the old
    // range, moves the later ones and adds marks in the new range.
    void Replace(int64_t from, int64_t oldEnd, int64_t newEnd, const std::vector<Mark>& lines);
    // Marks every `Spacing` bytes from lines given in file order, for a file written whole.
    static TraceIndex OfLines(const std::vector<Mark>& lines, int64_t size, uint64_t formatKey);

    // Describes the file as it is now and saves the index beside it.
    void Stamp(const QString& cacheFile);
    // True while the index file beside the cache holds this index as it is.
    bool Saved() const { return OnDisk; }

    // What the index says of the file: size, modification time, file number, the check
    // of its ends and the date form; equal for two indexes of one state of one file.
    using Identity = std::array<int64_t, 5>;
    Identity Of() const { return {Size, ModifiedNs, FileNumber, EndsCheck, int64_t(FormatKey)}; }

private:
    // The index file as saved, whatever state of the cache it describes.
    static std::optional<TraceIndex> Read(const QString& cacheFile, uint64_t formatKey);
    static TraceIndex Scan(const QString& cacheFile, uint64_t formatKey, const TimeReader& time);
    void Save(const QString& cacheFile);
    // Cuts the cache back to the end the index describes when it is an append cut off.
    bool CutOffAppend(const QString& cacheFile) const;
    static std::vector<Mark> Thin(const std::vector<Mark>& lines, int64_t after);

    bool Usable = false;
    bool OnDisk = false;
    int64_t Size = 0;
    int64_t ModifiedNs = 0;
    int64_t FileNumber = 0;
    int64_t EndsCheck = 0;
    uint64_t FormatKey = 0;
    std::vector<Mark> Points;
};
