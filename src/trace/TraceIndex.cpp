/*
 * Finds the byte range of a cache file that holds a time span, from marks kept in order of both
 * offset and time. For takes the saved index while its stamp of four numbers still matches the
 * file, or once an append cut short has been undone; otherwise it scans the whole cache and saves
 * the result. StartBefore and EndAt then search the marks. When a caller rewrites part of the
 * cache, Replace mends the marks in memory and clears OnDisk, and Stamp has to follow once the
 * cache is written, because it takes the new stamp and saves.
 */
#include "trace/TraceIndex.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

namespace {

constexpr char Magic[8] = {'K', 'V', 'T', 'I', 'D', 'X', '0', '1'};
constexpr qint64 ReadBlock = 4 << 20;

// Start of the index file; Count marks and an 8-byte check follow it. It is copied byte for byte,
// so a changed field or order needs another Magic, or an index saved earlier could be misread.
struct Header {
    char Magic[8];
    int64_t Usable;
    int64_t Size;
    int64_t ModifiedNs;
    int64_t FileNumber;
    int64_t EndsCheck;
    uint64_t FormatKey;
    int64_t Count;
};

uint64_t Checksum(const char* data, size_t size) {
    return crc32_z(0, reinterpret_cast<const Bytef*>(data), size);
}

// Size, modification time, file number and a check of the first and last 4 KiB of a
// file, or none when it cannot be read. The number tells a file put in its place (as
// a whole rewrite does) from one changed within the clock's tick; the check, a file
// made anew within the tick that was given a removed one's number. With `end`, the
// check is of the file's first `end` bytes (none when it is shorter).
using FileState = std::array<int64_t, 4>;
std::optional<FileState> FileStamp(const QString& file, std::optional<int64_t> end = {}) {
    constexpr int64_t Ends = 4096;
    struct stat info {};
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    const int64_t size = ::fstat(fd, &info) == 0 ? int64_t(info.st_size) : -1;
    const int64_t checked = end.value_or(size);
    char ends[2 * Ends];
    int64_t read = 0;
    if (size >= 0 && checked <= size) {
        // The tail starts no earlier than byte 4096, so the two pieces never overlap and always
        // fit the buffer: of 5000 bytes the second read takes 4096 to 4999, of 10000 bytes it
        // takes 5904 to 9999.
        const int64_t tail = std::max(Ends, checked - Ends);
        const ssize_t first = ::pread(fd, ends, size_t(std::min(Ends, checked)), 0);
        const ssize_t last =
            checked > Ends ? ::pread(fd, ends + first, size_t(checked - tail), tail) : ssize_t(0);
        read = first < 0 || last < 0 ? -1 : first + last;
    }
    ::close(fd);
    if (size < 0 || checked > size || read < 0) {
        return std::nullopt;
    }
    // With `end` the first number is still the size of the whole file; just the check is limited
    // to the shorter part.
    return FileState{size, int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                     int64_t(info.st_ino), int64_t(Checksum(ends, size_t(read)))};
}

}  // namespace

QString TraceIndex::FileOf(const QString& cacheFile) { return cacheFile + QStringLiteral(".idx"); }

TraceIndex TraceIndex::For(const QString& cacheFile, uint64_t formatKey, const TimeReader& time) {
    if (std::optional<TraceIndex> saved = Read(cacheFile, formatKey)) {
        if (saved->Describes(cacheFile)) {
            return std::move(*saved);
        }
        if (saved->CutOffAppend(cacheFile)) {
            // The cut gave the file a new modification time. Without a fresh stamp the next load
            // would match neither test above and scan everything again.
            saved->Stamp(cacheFile);
            return std::move(*saved);
        }
    }
    // An unsearchable result is saved as well, so that a later call learns it from the index file
    // and does not scan the same cache again.
    TraceIndex index = Scan(cacheFile, formatKey, time);
    index.Save(cacheFile);
    return index;
}

std::optional<TraceIndex> TraceIndex::Read(const QString& cacheFile, uint64_t formatKey) {
    QFile in(FileOf(cacheFile));
    if (!in.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = in.readAll();
    Header header;
    if (bytes.size() < qsizetype(sizeof(header) + sizeof(uint64_t))) {
        return std::nullopt;
    }
    std::memcpy(&header, bytes.constData(), sizeof(header));
    const qsizetype body =
        qsizetype(sizeof(header)) + qsizetype(header.Count) * qsizetype(sizeof(Mark));
    uint64_t check = 0;
    // The length must be exactly header, marks and check, so a file cut short or with bytes added
    // is refused before its marks are touched.
    if (std::memcmp(header.Magic, Magic, sizeof(Magic)) != 0 || header.Count < 0 ||
        bytes.size() != body + qsizetype(sizeof(check))) {
        return std::nullopt;
    }
    std::memcpy(&check, bytes.constData() + body, sizeof(check));
    // The check covers the header and the marks. Another format key means that the times were read
    // in another date form, so the marks say nothing about this one.
    if (check != Checksum(bytes.constData(), size_t(body)) || header.FormatKey != formatKey) {
        return std::nullopt;
    }
    TraceIndex index;
    index.Usable = header.Usable != 0;
    index.OnDisk = true;
    index.Size = header.Size;
    index.ModifiedNs = header.ModifiedNs;
    index.FileNumber = header.FileNumber;
    index.EndsCheck = header.EndsCheck;
    index.FormatKey = formatKey;
    index.Points.resize(size_t(header.Count));
    if (!index.Points.empty()) {
        std::memcpy(index.Points.data(), bytes.constData() + sizeof(header),
                    index.Points.size() * sizeof(Mark));
    }
    return index;
}

bool TraceIndex::CutOffAppend(const QString& cacheFile) const {
    const auto now = FileStamp(cacheFile);
    // An append leaves the file longer and under the same number. A file of equal or smaller size,
    // or one put in its place, is never cut and goes to a scan.
    if (!Usable || !now || (*now)[0] <= Size || (*now)[2] != FileNumber) {
        return false;
    }
    // The check is taken over the first Size bytes as they are now. If it differs from the saved
    // one, the old part was changed too and cutting would not bring the old state back.
    const auto before = FileStamp(cacheFile, Size);
    if (!before || (*before)[3] != EndsCheck) {
        return false;
    }
    QFile cache(cacheFile);
    if (!cache.open(QIODevice::ReadWrite) || !cache.seek((*now)[0] - 2) ||
        cache.read(2) == "\r\n") {
        return false;  // whole lines added: the index was not saved after them
    }
    return cache.resize(Size);
}

void TraceIndex::Save(const QString& cacheFile) {
    Header header{};
    std::memcpy(header.Magic, Magic, sizeof(Magic));
    header.Usable = Usable;
    header.Size = Size;
    header.ModifiedNs = ModifiedNs;
    header.FileNumber = FileNumber;
    header.EndsCheck = EndsCheck;
    header.FormatKey = FormatKey;
    header.Count = int64_t(Points.size());
    QByteArray bytes(reinterpret_cast<const char*>(&header), sizeof(header));
    bytes.append(reinterpret_cast<const char*>(Points.data()),
                 qsizetype(Points.size() * sizeof(Mark)));
    // Taken before the check itself is appended, over the same bytes that Read checks.
    const uint64_t check = Checksum(bytes.constData(), size_t(bytes.size()));
    bytes.append(reinterpret_cast<const char*>(&check), sizeof(check));
    // Written beside and renamed over the old one; no sync: a lost or torn index
    // fails its check and is made again.
    const QString file = FileOf(cacheFile), temporary = file + QStringLiteral(".new");
    QFile out(temporary);
    const bool written = out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         out.write(bytes) == bytes.size() && out.flush();
    out.close();
    // The rename is tried just when every byte was written, so a failed save leaves the former
    // index file in place. Callers get no error; Saved tells the outcome.
    OnDisk = written && std::rename(QFile::encodeName(temporary).constData(),
                                    QFile::encodeName(file).constData()) == 0;
    if (!OnDisk) {
        QFile::remove(temporary);  // QFile's own remove keeps a file that failed to flush
    }
}

bool TraceIndex::Describes(const QString& cacheFile) const {
    const auto stamp = FileStamp(cacheFile);
    return stamp && *stamp == FileState{Size, ModifiedNs, FileNumber, EndsCheck};
}

void TraceIndex::Stamp(const QString& cacheFile) {
    // When the cache cannot be read, nothing changes here: the old stamp and OnDisk stay as they
    // were.
    if (const auto stamp = FileStamp(cacheFile)) {
        Size = (*stamp)[0];
        ModifiedNs = (*stamp)[1];
        FileNumber = (*stamp)[2];
        EndsCheck = (*stamp)[3];
        Save(cacheFile);
    }
}

TraceIndex TraceIndex::Scan(const QString& cacheFile, uint64_t formatKey, const TimeReader& time) {
    TraceIndex index;
    index.FormatKey = formatKey;
    // The stamp is taken before reading. If the file changes during the scan, the index carries
    // the older stamp and Describes refuses it next time. Each early return below leaves Usable
    // false, though some marks may already be in Points.
    const auto stamp = FileStamp(cacheFile);
    QFile in(cacheFile);
    if (!stamp || !in.open(QIODevice::ReadOnly)) {
        return index;  // unsearchable: the whole read raises the file's error
    }
    index.Size = (*stamp)[0];
    index.ModifiedNs = (*stamp)[1];
    index.FileNumber = (*stamp)[2];
    index.EndsCheck = (*stamp)[3];
    QByteArray block;
    int64_t blockStart = 0, nextMark = 0;
    TDateTime previous = 0;
    for (;;) {
        const QByteArray more = in.read(ReadBlock);
        if (in.error() != QFileDevice::NoError) {
            return index;
        }
        // The end shows as an empty read, so a last line without a break waits in `block` for one
        // more round.
        const bool atEnd = more.isEmpty();
        block.append(more);
        if (std::memchr(more.constData(), '\0', size_t(more.size())) != nullptr) {
            return index;
        }
        qsizetype start = 0;
        while (start < block.size()) {
            const char* data = block.constData() + start;
            const void* lf = std::memchr(data, '\n', size_t(block.size() - start));
            qsizetype length;
            if (lf != nullptr) {
                length = static_cast<const char*>(lf) - data;
                // A CR LF split between two reads does no harm: without its LF the line stays in
                // `block` until the next read completes it.
                if (length == 0 || data[length - 1] != '\r') {
                    return index;  // an LF alone: not the form a merge writes
                }
                --length;
            } else if (atEnd) {
                length = block.size() - start;  // the last line, without a break
            } else {
                break;  // the line goes on in the next block
            }
            const QByteArrayView line(data, length);
            if (line.contains('\r')) {
                return index;
            }
            const std::optional<TDateTime> t = time(line);
            // The line at offset 0 has nothing before it to compare with. Equal times are allowed;
            // a step back in time ends the scan, since a binary search needs sorted times.
            if (!t || (blockStart + start > 0 && *t < previous)) {
                return index;
            }
            previous = *t;
            // The first line always gets a mark. The next distance counts from the marked line
            // itself: with lines of 100 bytes the marks fall at 0, 65600 and 131200.
            if (blockStart + start >= nextMark) {
                index.Points.push_back({blockStart + start, *t});
                nextMark = blockStart + start + Spacing;
            }
            // `length` no longer counts the CR, so the step over a broken line adds two bytes.
            start += lf != nullptr ? length + 2 : length;
        }
        // Keeps blockStart + start equal to the offset in the file after the finished lines are
        // dropped from the block.
        blockStart += start;
        block.remove(0, start);
        if (atEnd) {
            break;
        }
    }
    // The bytes walked must add up to the size stamped at the start; a file that grew or shrank
    // meanwhile is not searchable.
    index.Usable = blockStart == index.Size;
    return index;
}

int64_t TraceIndex::StartBefore(TDateTime low) const {
    const auto above = std::partition_point(Points.begin(), Points.end(),
                                            [&](const Mark& m) { return m.Time < low; });
    // Steps back one mark because lines at or after `low` may begin between two marks. With marks
    // at times 10, 20 and 30 and `low` 20, the result is the mark of 10: other lines of time 20
    // may stand just before the marked one.
    return above == Points.begin() ? 0 : std::prev(above)->Offset;
}

int64_t TraceIndex::EndAt(TDateTime high) const {
    const auto above = std::partition_point(Points.begin(), Points.end(),
                                            [&](const Mark& m) { return m.Time < high; });
    // Lines from this mark on are at `high` or later, as times never fall. With marks at 10, 20
    // and 30, `high` 25 ends the range at the mark of 30.
    return above == Points.end() ? Size : above->Offset;
}

std::vector<TraceIndex::Mark> TraceIndex::Thin(const std::vector<Mark>& lines, int64_t after) {
    std::vector<Mark> marks;
    // The first line at or after `after` is marked, then each line at least Spacing past the last
    // mark. The lines must come in offset order.
    int64_t next = after;
    for (const Mark& line : lines) {
        if (line.Offset >= next) {
            marks.push_back(line);
            next = line.Offset + Spacing;
        }
    }
    return marks;
}

void TraceIndex::Replace(int64_t from, int64_t oldEnd, int64_t newEnd,
                         const std::vector<Mark>& lines) {
    // The offsets in `lines` are those of the new file, while old marks past the range move by the
    // shift: with `from` 1000, oldEnd 5000 and newEnd 7000, a mark at 9000 goes to 11000 and one
    // at 3000 is dropped. Kept, added and moved marks are joined in that order, so Points stays
    // sorted.
    const int64_t shift = newEnd - oldEnd;
    std::vector<Mark> marks;
    marks.reserve(Points.size() + size_t((newEnd - from) / Spacing) + 1);
    for (const Mark& mark : Points) {
        if (mark.Offset < from) {
            marks.push_back(mark);
        }
    }
    const std::vector<Mark> added = Thin(lines, from);
    marks.insert(marks.end(), added.begin(), added.end());
    for (const Mark& mark : Points) {
        if (mark.Offset >= oldEnd) {
            marks.push_back({mark.Offset + shift, mark.Time});
        }
    }
    Points = std::move(marks);
    Size += shift;
    OnDisk = false;
}

TraceIndex TraceIndex::OfLines(const std::vector<Mark>& lines, int64_t size, uint64_t formatKey) {
    TraceIndex index;
    // Set without a look at the file: the caller answers for lines in time order and in the form a
    // scan demands. The modification time, file number and check stay zero until Stamp.
    index.Usable = true;
    index.Size = size;
    index.FormatKey = formatKey;
    index.Points = Thin(lines, 0);
    return index;
}
