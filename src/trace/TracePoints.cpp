/*
 * Keeps the points of a cache as fixed-size records in a file beside it, so that a time span is
 * read without parsing text. The file holds a header, the records in time order and a table with
 * the first time and a check for each chunk of Spacing records. Open loads the header and table
 * and accepts them just for the cache state the given index describes; Between and Before search
 * the table, then read and check the few chunks they need. Writer builds a new file and renames it
 * into place, while Replace changes the records in the existing file.
 */
#include "trace/TracePoints.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr char Magic[8] = {'K', 'V', 'T', 'P', 'T', 'S', '0', '1'};
// Has to be a multiple of TracePoints::Spacing: Flush and Replace cut their slices into chunks
// from the slice's start, and these must be the chunks of the whole file.
constexpr size_t WriteRecords = 32768;  // 1 MiB

// Cache ties the records to one state of the cache file and one date form. Check covers the 64
// bytes before it, TableCheck the chunk table; the records are covered by the checks in that
// table.
struct Header {
    char Magic[8];
    TraceIndex::Identity Cache;
    int64_t Count;
    uint64_t TableCheck;
    uint64_t Check;  // of the fields before it
};
constexpr int64_t HeaderSize = sizeof(Header);

uint64_t Checksum(const void* data, size_t size) {
    return crc32_z(0, static_cast<const Bytef*>(data), size);
}

int64_t TableAt(int64_t count) { return HeaderSize + count * int64_t(sizeof(TracePoints::Record)); }

int64_t ChunksFor(int64_t count) {
    // Rounds up, as the last chunk may be partly filled; no records give no chunks.
    return (count + TracePoints::Spacing - 1) / TracePoints::Spacing;
}

bool WriteAt(int fd, const void* data, size_t size, int64_t at) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, at);
        // pwrite may write less than asked, hence the loop; zero or an error ends it as a failure.
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= size_t(written);
        at += written;
    }
    return true;
}

bool ReadAt(int fd, void* data, size_t size, int64_t at) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t read = ::pread(fd, bytes, size, at);
        // Zero means the end of the file, so a file too short for the request fails here and never
        // gives a half-filled buffer.
        if (read <= 0) {
            return false;
        }
        bytes += read;
        size -= size_t(read);
        at += read;
    }
    return true;
}

int OpenFile(const QString& file, int flags) {
    return ::open(QFile::encodeName(file).constData(), flags | O_CLOEXEC, 0666);
}

// A check that a damaged or half-written page fails: a sum and an exclusive or of the
// 8-byte words, which the compiler does many words at a time.
uint64_t WordsCheck(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    uint64_t sum = 0, bits = 0;
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        sum += word;
        bits ^= word;
    }
    return sum ^ (bits * 0x9E3779B97F4A7C15) ^ size;
}

uint64_t RecordsCheck(const TracePoints::Record* records, size_t count) {
    return WordsCheck(records, count * sizeof(TracePoints::Record));
}

// The table and header that make records [0, count) describe the cache as `index` does.
bool Close(int fd, const TraceIndex& index, int64_t count,
           const std::vector<TracePoints::Chunk>& chunks) {
    // The table lies right behind the records, so its place moves with the count. The file is then
    // cut to the exact length that Open demands, and the header goes last, when what it describes
    // has been written.
    const int64_t tableAt = TableAt(count);
    const size_t tableSize = chunks.size() * sizeof(TracePoints::Chunk);
    Header header{};
    std::memcpy(header.Magic, Magic, sizeof(Magic));
    header.Cache = index.Of();
    header.Count = count;
    header.TableCheck = WordsCheck(chunks.data(), tableSize);
    header.Check = Checksum(&header, offsetof(Header, Check));
    return WriteAt(fd, chunks.data(), tableSize, tableAt) &&
           ::ftruncate(fd, tableAt + int64_t(tableSize)) == 0 &&
           WriteAt(fd, &header, sizeof(header), 0);
}

// Its first bytes made no header's, so that the records are not used.
void MakeUnusable(const QString& pointsFile) {
    const int fd = OpenFile(pointsFile, O_WRONLY);
    if (fd >= 0) {
        const char none[sizeof(Magic)] = {};
        if (!WriteAt(fd, none, sizeof(none), 0)) {
            ::ftruncate(fd, 0);  // a file that cannot be opened as records either way
        }
        ::close(fd);
    }
}

}  // namespace

QString TracePoints::FileOf(const QString& cacheFile) { return cacheFile + QStringLiteral(".pts"); }

std::optional<TracePoints> TracePoints::Open(const QString& cacheFile, const TraceIndex& index) {
    TracePoints points;
    points.File = FileOf(cacheFile);
    const int fd = OpenFile(points.File, O_RDONLY);
    if (fd < 0) {
        return std::nullopt;
    }
    Header header;
    struct stat info {};
    // The order of the tests matters: the fields count for something just after Magic and Check
    // agree, and Count is held to what the file's size allows before TableAt multiplies it.
    // Records are not checked here but when they are read.
    bool whole = ReadAt(fd, &header, sizeof(header), 0) && ::fstat(fd, &info) == 0 &&
                 std::memcmp(header.Magic, Magic, sizeof(Magic)) == 0 &&
                 header.Check == Checksum(&header, offsetof(Header, Check)) &&
                 header.Cache == index.Of() && header.Count >= 0 &&
                 header.Count <= int64_t(info.st_size) / int64_t(sizeof(Record)) &&
                 int64_t(info.st_size) ==
                     TableAt(header.Count) + ChunksFor(header.Count) * int64_t(sizeof(Chunk));
    if (whole) {
        points.Chunks.resize(size_t(ChunksFor(header.Count)));
        const size_t tableSize = points.Chunks.size() * sizeof(Chunk);
        whole = ReadAt(fd, points.Chunks.data(), tableSize, TableAt(header.Count)) &&
                header.TableCheck == WordsCheck(points.Chunks.data(), tableSize);
    }
    ::close(fd);
    if (!whole) {
        return std::nullopt;
    }
    points.Cache = header.Cache;
    points.Count = header.Count;
    return points;
}

// Just the Magic is wiped. An object opened earlier can no longer read records, but its Replace
// does not look at the header and can write a valid one again.
void TracePoints::Withdraw(const QString& cacheFile) { MakeUnusable(FileOf(cacheFile)); }

// Records [from, to), `from` the first of a chunk, into the buffer, when the file is
// still the one opened and each of their chunks passes its check.
bool TracePoints::ReadRecords(int64_t from, int64_t to) {
    // `to` must be the end of a chunk or Count, since whole chunks are checked. The buffer is used
    // again by each call, so a span from Between holds just until the next Between or Before.
    const size_t count = size_t(to - from);
    if (count > Capacity) {
        Buffer.reset(new Record[count]);  // no zeroing: every record is read over
        Capacity = count;
    }
    Held = 0;
    const int fd = OpenFile(File, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    Header header;
    // The file is opened by name each time, so another may have taken its place since Open. A
    // different cache state or count means that the table in memory does not belong to it.
    bool read = ReadAt(fd, &header, sizeof(header), 0) &&
                std::memcmp(header.Magic, Magic, sizeof(Magic)) == 0 && header.Cache == Cache &&
                header.Count == Count &&
                ReadAt(fd, Buffer.get(), count * sizeof(Record),
                       HeaderSize + from * int64_t(sizeof(Record)));
    ::close(fd);
    for (int64_t at = from; read && at < to; at += Spacing) {
        const size_t n = size_t(std::min(Spacing, Count - at));
        read = RecordsCheck(Buffer.get() + (at - from), n) == Chunks[size_t(at / Spacing)].Check;
    }
    Held = read ? count : 0;
    return read;
}

std::optional<std::span<const TracePoints::Record>> TracePoints::Between(TDateTime low,
                                                                         TDateTime high) {
    const auto before = [](TDateTime bound) {
        return [bound](const Chunk& chunk) { return chunk.First < bound; };
    };
    // The number of chunks that start before `low`; the last of them may still hold records at or
    // after `low`, so reading begins there. With chunks starting at 10, 20 and 30, `low` 20 and
    // `high` 25, `first` is 1 and `last` is 2, and chunks 0 and 1 are read.
    const int64_t first =
        std::partition_point(Chunks.begin(), Chunks.end(), before(low)) - Chunks.begin();
    const int64_t last =
        std::partition_point(Chunks.begin(), Chunks.end(), before(high)) - Chunks.begin();
    const int64_t from = std::max<int64_t>(first - 1, 0) * Spacing;
    const int64_t to = std::min(last * Spacing, Count);
    // An empty span means that no record lies in the range; an empty optional means that the
    // records could not be read.
    if (from >= to) {
        return std::span<const Record>();
    }
    if (!ReadRecords(from, to)) {
        return std::nullopt;
    }
    const Record* const begin = Buffer.get();
    const Record* const end = begin + Held;
    const auto time = [](const Record& r, TDateTime bound) { return r.Time < bound; };
    // Whole chunks were read, so both ends are trimmed to [low, high) here.
    const Record* const a = std::lower_bound(begin, end, low, time);
    return std::span<const Record>(a, std::lower_bound(a, end, high, time));
}

std::optional<int64_t> TracePoints::Before(TDateTime first) {
    // Gives how many records are earlier than `first`. Chunks before the last one that starts
    // earlier count in full, so one chunk is read. With chunks starting at 10, 20 and 30 and
    // `first` 25, that is chunk 1, and the result is Spacing plus its records below 25.
    const int64_t chunk =
        std::partition_point(Chunks.begin(), Chunks.end(),
                             [first](const Chunk& c) { return c.First < first; }) -
        Chunks.begin();
    const int64_t from = std::max<int64_t>(chunk - 1, 0) * Spacing;
    const int64_t to = std::min(chunk * Spacing, Count);
    // No chunk starts before `first`, or there are no records: the answer is 0.
    if (from >= to) {
        return from;
    }
    if (!ReadRecords(from, to)) {
        return std::nullopt;
    }
    const Record* const begin = Buffer.get();
    return from + (std::lower_bound(begin, begin + Held, first,
                                    [](const Record& r, TDateTime t) { return r.Time < t; }) -
                   begin);
}

namespace {

// Records [from, to) of the file moved to start at `at`, a slice at a time, in the order
// that never writes over one not yet moved.
bool MoveRecords(int fd, int64_t from, int64_t to, int64_t at) {
    std::vector<TracePoints::Record> slice;
    const int64_t size = int64_t(WriteRecords);
    for (int64_t done = 0; done < to - from;) {
        const int64_t n = std::min(size, to - from - done);
        // Moving 40000 records from 0 to 10 takes 7232 to 39999 first and then 0 to 7231; from the
        // front, the first slice would overwrite records still to be moved.
        const int64_t first = at > from ? to - done - n : from + done;  // forward: from the end
        slice.resize(size_t(n));
        if (!ReadAt(fd, slice.data(), size_t(n) * sizeof(TracePoints::Record),
                    HeaderSize + first * int64_t(sizeof(TracePoints::Record))) ||
            !WriteAt(fd, slice.data(), size_t(n) * sizeof(TracePoints::Record),
                     HeaderSize + (first - from + at) * int64_t(sizeof(TracePoints::Record)))) {
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace

bool TracePoints::Replace(int64_t kept, int64_t replaced, const std::vector<Record>& records,
                          const TraceIndex& index) {
    // The first `kept` records stay, the next `replaced` go and the rest follow the new ones. With
    // Count 100, `kept` 40, `replaced` 10 and 15 new records, the tail moves from 50 to 55 and the
    // count becomes 105.
    const int64_t after = kept + replaced, added = int64_t(records.size());
    const int64_t count = kept + added + (Count - after);
    const int fd = OpenFile(File, O_RDWR);
    // The tail has to move before the new records are written, or a longer replacement would run
    // over its start.
    bool done = fd >= 0 && after <= Count &&
                (added == replaced || MoveRecords(fd, after, Count, kept + added)) &&
                WriteAt(fd, records.data(), records.size() * sizeof(Record),
                        HeaderSize + kept * int64_t(sizeof(Record)));
    // The chunks from the one `kept` lies in to the last that changed, checked anew from
    // the file as it is now, a slice at a time.
    const int64_t changedTo = added == replaced ? kept + added : count;
    Chunks.resize(size_t(ChunksFor(count)));
    std::vector<Record> slice;
    for (int64_t from = kept / Spacing * Spacing; done && from < changedTo;) {
        // Bounded by `count`, not changedTo, so that the last changed chunk is checked whole.
        const int64_t to = std::min(from + int64_t(WriteRecords), count);
        slice.resize(size_t(to - from));
        done = ReadAt(fd, slice.data(), slice.size() * sizeof(Record),
                      HeaderSize + from * int64_t(sizeof(Record)));
        for (int64_t at = from; done && at < to; at += Spacing) {
            const size_t n = size_t(std::min(Spacing, to - at));
            const Record* const first = slice.data() + (at - from);
            Chunks[size_t(at / Spacing)] = {first->Time, RecordsCheck(first, n)};
        }
        from = to;
    }
    Count = count;
    // The index must already be stamped with the cache's new state, as this identity goes into the
    // header and Open compares it.
    Cache = index.Of();
    done = done && Close(fd, index, count, Chunks);
    if (fd >= 0) {
        ::close(fd);
    }
    if (!done) {
        // Records may be half moved by now, so the file must not open again under its old header.
        MakeUnusable(File);
    }
    return done;
}

TracePoints::Writer::Writer(const QString& cacheFile)
    : File(FileOf(cacheFile)), Temporary(File + QStringLiteral(".new")) {
    Fd = OpenFile(Temporary, O_RDWR | O_CREAT | O_TRUNC);
    Failed = Fd < 0;
    Pending.reserve(WriteRecords);
}

TracePoints::Writer::~Writer() {
    // Still open means that Commit was not called: the unfinished file is dropped and the one in
    // use is left alone.
    if (Fd >= 0) {
        ::close(Fd);
        QFile::remove(Temporary);
    }
}

bool TracePoints::Writer::Flush() {
    for (size_t i = 0; i < Pending.size(); i += Spacing) {
        const size_t n = std::min(size_t(Spacing), Pending.size() - i);
        Chunks.push_back({Pending[i].Time, RecordsCheck(&Pending[i], n)});
    }
    // Count already includes the pending records, so their place is counted back from it: with
    // Count 40000 and 7232 pending, writing starts at record 32768. Once a write has failed, none
    // is tried again.
    Failed = Failed || !WriteAt(Fd, Pending.data(), Pending.size() * sizeof(Record),
                                TableAt(Count - int64_t(Pending.size())));
    Pending.clear();
    return !Failed;
}

// Records must come in time order, since the searches rely on it. A failure is kept in Failed and
// reported by Commit, which is why the result of Flush is not looked at here.
void TracePoints::Writer::Add(const Record& record) {
    if (Failed) {
        return;
    }
    Pending.push_back(record);
    ++Count;
    if (Pending.size() == WriteRecords) {
        Flush();
    }
}

bool TracePoints::Writer::Commit(const TraceIndex& index) {
    // Flushes the last, partly filled slice before the table is written, as that slice adds its
    // own chunks. The index must describe the cache as it is now.
    const bool written = !Failed && Flush() && Close(Fd, index, Count, Chunks);
    ::close(Fd);
    // Keeps the destructor from closing the descriptor again and removing the temporary name.
    Fd = -1;
    // The rename puts the finished file in place in one step; if anything failed, the former
    // records file stays untouched.
    if (!written || std::rename(QFile::encodeName(Temporary).constData(),
                                QFile::encodeName(File).constData()) != 0) {
        QFile::remove(Temporary);
        return false;
    }
    return true;
}
