/*
 * Keeps the old end of a file in a checksummed undo record while that end is overwritten. Rewrite
 * syncs the record before Put touches the file and removes it once the new bytes are synced;
 * RollBack reads the record, matches it against the file and restores the old bytes through the
 * same Put. RollBack has to run before the next Rewrite, which truncates a record still waiting.
 * Append keeps no record and cuts the file back itself.
 */
#include "trace/TraceUndo.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <optional>

#include <unistd.h>
#include <zlib.h>

#include "platform/FileReplacement.h"

namespace {

constexpr char Magic[8] = {'K', 'V', 'U', 'N', 'D', 'O', '0', '1'};

struct Header {
    char Magic[8];
    int64_t From;
    int64_t Before;  // the length of the bytes before `From` that follow
    int64_t Length;  // of the old bytes that follow them
};

// Passing one piece's checksum as `crc` continues it over the next piece, so the three pieces
// Rewrite chains give the value ReadRecord gets in one pass.
uint64_t Checksum(QByteArrayView bytes, uint64_t crc = 0) {
    return crc32_z(uLong(crc), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
}

void WriteAll(QFile& out, QByteArrayView bytes, const QString& file) {
    while (!bytes.isEmpty()) {
        const qint64 written = out.write(bytes.data(), bytes.size());
        if (written <= 0) {
            throw FileReplacement::Error(file, out.errorString());
        }
        bytes = bytes.sliced(written);
    }
}

void Sync(QFile& out, const QString& file) {
    if (::fdatasync(out.handle()) != 0) {
        throw FileReplacement::Error(file, QString::fromLocal8Bit(std::strerror(errno)));
    }
}

// `bytes` at `from`, the file ending after them.
void Put(const QString& file, int64_t from, QByteArrayView bytes) {
    QFile out(file);
    // ReadWrite keeps the bytes before `from`; WriteOnly alone would truncate the file on opening.
    if (!out.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !out.seek(from)) {
        throw FileReplacement::Error(file, out.errorString());
    }
    WriteAll(out, bytes, file);
    // Cuts off what is left of a longer old end: 30 bytes put at 100 end the file at 130.
    if (!out.resize(from + bytes.size())) {
        throw FileReplacement::Error(file, out.errorString());
    }
    Sync(out, file);
}

struct Record {
    int64_t From;
    QByteArray Before, Old;
};

// The record when it is whole.
std::optional<Record> ReadRecord(const QString& undo) {
    QFile in(undo);
    if (!in.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = in.readAll();
    Header header;
    uint64_t check;
    if (bytes.size() < qsizetype(sizeof(header) + sizeof(check))) {
        return std::nullopt;
    }
    std::memcpy(&header, bytes.constData(), sizeof(header));
    // The sizes must add up exactly: with a 32-byte header and an 8-byte check, 64 bytes before
    // and 200 old ones need a record of 304 bytes. A `From` below `Before` would make MadeFor seek
    // to a negative offset.
    if (std::memcmp(header.Magic, Magic, sizeof(Magic)) != 0 || header.Before < 0 ||
        header.From < header.Before || header.Length < 0 ||
        header.Before + header.Length != bytes.size() - qsizetype(sizeof(header) + sizeof(check))) {
        return std::nullopt;
    }
    const qsizetype body = bytes.size() - qsizetype(sizeof(check));
    std::memcpy(&check, bytes.constData() + body, sizeof(check));
    if (check != Checksum(QByteArrayView(bytes).first(body))) {
        return std::nullopt;
    }
    return Record{header.From, bytes.sliced(sizeof(header), header.Before),
                  bytes.sliced(qsizetype(sizeof(header) + header.Before), header.Length)};
}

// The file a record was made for: at least `From` bytes long, with the bytes before
// `From` as they were.
bool MadeFor(const Record& record, const QString& file) {
    QFile in(file);
    // With `From` 1000 and 64 bytes before it, bytes 936 to 999 are compared; a short read differs
    // and fails.
    if (!in.open(QIODevice::ReadOnly) || in.size() < record.From ||
        !in.seek(record.From - record.Before.size())) {
        return false;
    }
    return in.read(record.Before.size()) == record.Before;
}

}  // namespace

QString TraceUndo::FileOf(const QString& file) { return file + QStringLiteral(".undo"); }

bool TraceUndo::Rewrite(const QString& file, int64_t from, QByteArrayView before,
                        QByteArrayView old, QByteArrayView bytes) {
    const QString undo = FileOf(file);
    QFile record(undo);
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        return false;
    }
    try {
        Header header{};
        std::memcpy(header.Magic, Magic, sizeof(Magic));
        header.From = from;
        header.Before = before.size();
        header.Length = old.size();
        const QByteArrayView head(reinterpret_cast<const char*>(&header), sizeof(header));
        const uint64_t check = Checksum(old, Checksum(before, Checksum(head)));
        WriteAll(record, head, file);
        WriteAll(record, before, file);
        WriteAll(record, old, file);
        WriteAll(record, QByteArrayView(reinterpret_cast<const char*>(&check), sizeof(check)),
                 file);
        Sync(record, file);
        record.close();
    } catch (...) {
        // The file is still untouched here, so only the unfinished record goes.
        record.remove();
        throw;
    }
    try {
        Put(file, from, bytes);
    } catch (...) {
        try {
            RollBack(file);
        } catch (...) {
            // The record stays, to be played back at the next use of the file.
        }
        throw;
    }
    // A kill just before this removal makes RollBack undo even a finished rewrite.
    QFile::remove(undo);
    return true;
}

void TraceUndo::Append(const QString& file, int64_t end, QByteArrayView bytes) {
    try {
        Put(file, end, bytes);
    } catch (...) {
        QFile(file).resize(end);
        throw;
    }
}

void TraceUndo::RollBack(const QString& file) {
    const QString undo = FileOf(file);
    if (!QFile::exists(undo)) {
        return;
    }
    const std::optional<Record> record = ReadRecord(undo);
    if (record && MadeFor(*record, file)) {
        // Nothing before `From` changes, so MadeFor still matches after a playback cut off midway
        // and it can be repeated. A throw here keeps the record.
        Put(file, record->From, record->Old);
    }
    QFile::remove(undo);
}
