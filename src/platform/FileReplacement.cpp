/*
 * Wraps QSaveFile so that each failure throws. The constructor opens the file, Write may then be
 * called repeatedly, and Commit comes last: without it the temporary file is dropped.
 */
#include "platform/FileReplacement.h"

#include <QDir>

FileReplacement::FileReplacement(const QString& path) : File(path) {
    // Has to precede open(), which is where the fallback is decided.
    File.setDirectWriteFallback(true);
    // Unbuffered: a buffered QSaveFile takes a short write for success and then
    // commits a cut file (Qt 6.4).
    if (!File.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw Error(path, File.errorString());
    }
}

void FileReplacement::Write(QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        // An unbuffered write may take only part of the bytes; the loop offers the rest again.
        // Zero counts as failure, or the loop might never end.
        const qint64 written = File.write(bytes.data(), bytes.size());
        if (written <= 0) {
            throw Error(File.fileName(), File.errorString());
        }
        bytes = bytes.sliced(written);
    }
}

void FileReplacement::Commit() {
    if (!File.commit()) {
        throw Error(File.fileName(), File.errorString());
    }
}

std::runtime_error FileReplacement::Error(const QString& path, const QString& reason) {
    return std::runtime_error(
        QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason).toStdString());
}
