#pragma once

#include <QByteArray>
#include <QFile>

#include <cstring>

// The process's memory as Linux reports it, for the tests and benchmarks that bound it.

// A field of /proc/self/status in kilobytes ("VmHWM:", the resident peak since the
// last reset, or "VmRSS:"); -1 where it cannot be read.
inline qint64 StatusKilobytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(std::strlen(field)))
                .trimmed()
                .split(' ')
                .value(0)
                .toLongLong();
        }
    }
    return -1;
}

// Starts the resident peak anew from the present size; false where it cannot.
inline bool ResetPeakMemory() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}
