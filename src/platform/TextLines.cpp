#include "platform/TextLines.h"

#include <cstring>

QByteArrayView FieldOf(QByteArrayView line, int n, char separator) {
    qsizetype start = 0;
    for (int field = 1; field < n; ++field) {
        const qsizetype next = line.indexOf(separator, start);
        if (next < 0) {
            return {};
        }
        start = next + 1;
    }
    if (n < 1) {
        return {};
    }
    const qsizetype end = line.indexOf(separator, start);
    return line.sliced(start, (end < 0 ? line.size() : end) - start);
}

namespace {

qsizetype TextEnd(const char* data, qsizetype size) {
    if (size == 0) {
        return 0;  // an empty view may have no data to search
    }
    const void* zero = std::memchr(data, '\0', size_t(size));
    return zero ? static_cast<const char*>(zero) - data : size;
}

// Calls `line(next)` with the start of the line after each line of the text.
template <class Visit>
void ForEachLineEnd(const char* data, qsizetype end, Visit line) {
    for (qsizetype at = 0; at < end; ++at) {
        const char c = data[at];
        if (c != '\r' && c != '\n') {
            continue;
        }
        if (c == '\r' && at + 1 < end && data[at + 1] == '\n') {
            ++at;
        }
        line(at + 1);
    }
    // The last line without a break after it.
    if (end > 0 && data[end - 1] != '\r' && data[end - 1] != '\n') {
        line(end);
    }
}

}  // namespace

void TTextLines::Clear() {
    Text.clear();
    End = 0;
    Starts.assign(1, 0);
}

qsizetype TTextLines::CountOf(QByteArrayView text) {
    qsizetype n = 0;
    ForEachLineEnd(text.data(), TextEnd(text.data(), text.size()), [&](qsizetype) { ++n; });
    return n;
}

void TTextLines::Assign(QByteArray text) {
    Clear();
    Text = std::move(text);
    End = TextEnd(Text.constData(), Text.size());
    // Counted first, so that the index is allocated once at its size: grown by
    // doubling it would need up to twice that, and three times while it moves.
    Starts.reserve(size_t(CountOf(QByteArrayView(Text.constData(), End))) + 1);
    ForEachLineEnd(Text.constData(), End, [&](qsizetype next) { Starts.push_back(next); });
}
