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
constexpr size_t WriteRecords = 32768;  // 1 MiB

struct Header {
    char Magic[8];
    TraceIndex::Identity Cache;
    int64_t Count;
    uint64_t TimesCheck;
    uint64_t Check;  // of the fields before it
};
constexpr int64_t HeaderSize = sizeof(Header);

uint64_t Checksum(const void* data, size_t size) {
    return crc32_z(0, static_cast<const Bytef*>(data), size);
}

int64_t TimesAt(int64_t count) { return HeaderSize + count * int64_t(sizeof(TracePoints::Record)); }

int64_t TimesFor(int64_t count) {
    return (count + TracePoints::Spacing - 1) / TracePoints::Spacing;
}

bool WriteAt(int fd, const void* data, size_t size, int64_t at) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, at);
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

// The times and header that make records [0, count) describe the cache as `index` does.
bool Close(int fd, const TraceIndex& index, int64_t count, const std::vector<TDateTime>& times) {
    const int64_t timesAt = TimesAt(count);
    Header header{};
    std::memcpy(header.Magic, Magic, sizeof(Magic));
    header.Cache = index.Of();
    header.Count = count;
    header.TimesCheck = Checksum(times.data(), times.size() * sizeof(TDateTime));
    header.Check = Checksum(&header, offsetof(Header, Check));
    return WriteAt(fd, times.data(), times.size() * sizeof(TDateTime), timesAt) &&
           ::ftruncate(fd, timesAt + int64_t(times.size() * sizeof(TDateTime))) == 0 &&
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
    bool whole = ReadAt(fd, &header, sizeof(header), 0) && ::fstat(fd, &info) == 0 &&
                 std::memcmp(header.Magic, Magic, sizeof(Magic)) == 0 &&
                 header.Check == Checksum(&header, offsetof(Header, Check)) &&
                 header.Cache == index.Of() && header.Count >= 0 &&
                 header.Count <= int64_t(info.st_size) / int64_t(sizeof(Record)) &&
                 int64_t(info.st_size) ==
                     TimesAt(header.Count) + TimesFor(header.Count) * int64_t(sizeof(TDateTime));
    if (whole) {
        points.Times.resize(size_t(TimesFor(header.Count)));
        whole = ReadAt(fd, points.Times.data(), points.Times.size() * sizeof(TDateTime),
                       TimesAt(header.Count)) &&
                header.TimesCheck ==
                    Checksum(points.Times.data(), points.Times.size() * sizeof(TDateTime));
    }
    ::close(fd);
    if (!whole) {
        return std::nullopt;
    }
    points.Cache = header.Cache;
    points.Count = header.Count;
    return points;
}

void TracePoints::Withdraw(const QString& cacheFile) { MakeUnusable(FileOf(cacheFile)); }

// Records [from, to) into the buffer, when the file is still the one opened.
bool TracePoints::ReadRecords(int64_t from, int64_t to) {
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
    const bool read = ReadAt(fd, &header, sizeof(header), 0) &&
                      std::memcmp(header.Magic, Magic, sizeof(Magic)) == 0 &&
                      header.Cache == Cache && header.Count == Count &&
                      ReadAt(fd, Buffer.get(), count * sizeof(Record),
                             HeaderSize + from * int64_t(sizeof(Record)));
    ::close(fd);
    Held = read ? count : 0;
    return read;
}

std::optional<std::span<const TracePoints::Record>> TracePoints::Between(TDateTime low,
                                                                         TDateTime high) {
    const auto before = [](TDateTime bound) { return [bound](TDateTime t) { return t < bound; }; };
    const int64_t first =
        std::partition_point(Times.begin(), Times.end(), before(low)) - Times.begin();
    const int64_t last =
        std::partition_point(Times.begin(), Times.end(), before(high)) - Times.begin();
    const int64_t from = std::max<int64_t>(first - 1, 0) * Spacing;
    const int64_t to = std::min(last * Spacing, Count);
    if (from >= to) {
        return std::span<const Record>();
    }
    if (!ReadRecords(from, to)) {
        return std::nullopt;
    }
    const Record* const begin = Buffer.get();
    const Record* const end = begin + Held;
    const auto time = [](const Record& r, TDateTime bound) { return r.Time < bound; };
    const Record* const a = std::lower_bound(begin, end, low, time);
    return std::span<const Record>(a, std::lower_bound(a, end, high, time));
}

std::optional<int64_t> TracePoints::Before(TDateTime first) {
    const int64_t chunk = std::partition_point(Times.begin(), Times.end(),
                                               [first](TDateTime t) { return t < first; }) -
                          Times.begin();
    const int64_t from = std::max<int64_t>(chunk - 1, 0) * Spacing;
    const int64_t to = std::min(chunk * Spacing, Count);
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

bool TracePoints::ReplaceFrom(int64_t kept, const std::vector<Record>& records,
                              const TraceIndex& index) {
    const int64_t count = kept + int64_t(records.size());
    Times.resize(size_t(TimesFor(count)));
    for (int64_t j = TimesFor(kept); j < int64_t(Times.size()); ++j) {
        Times[size_t(j)] = records[size_t(j * Spacing - kept)].Time;
    }
    Count = count;
    Cache = index.Of();
    const int fd = OpenFile(File, O_RDWR);
    const bool done = fd >= 0 &&
                      WriteAt(fd, records.data(), records.size() * sizeof(Record),
                              HeaderSize + kept * int64_t(sizeof(Record))) &&
                      Close(fd, index, count, Times);
    if (fd >= 0) {
        ::close(fd);
    }
    if (!done) {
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
    if (Fd >= 0) {
        ::close(Fd);
        QFile::remove(Temporary);
    }
}

bool TracePoints::Writer::Flush() {
    Failed = Failed || !WriteAt(Fd, Pending.data(), Pending.size() * sizeof(Record),
                                TimesAt(Count - int64_t(Pending.size())));
    Pending.clear();
    return !Failed;
}

void TracePoints::Writer::Add(const Record& record) {
    if (Failed) {
        return;
    }
    if (Count % Spacing == 0) {
        Times.push_back(record.Time);
    }
    Pending.push_back(record);
    ++Count;
    if (Pending.size() == WriteRecords) {
        Flush();
    }
}

bool TracePoints::Writer::Commit(const TraceIndex& index) {
    const bool written = !Failed && Flush() && Close(Fd, index, Count, Times);
    ::close(Fd);
    Fd = -1;
    if (!written || std::rename(QFile::encodeName(Temporary).constData(),
                                QFile::encodeName(File).constData()) != 0) {
        QFile::remove(Temporary);
        return false;
    }
    return true;
}
