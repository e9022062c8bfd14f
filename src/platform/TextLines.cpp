#include "platform/TextLines.h"

#include <algorithm>
#include <cstring>

QByteArrayView FieldOf(QByteArrayView line, int n, char separator) {
    if (n < 1) {
        return {};
    }
    // Fields are short: a plain scan beats a search call per separator.
    const char* start = line.data();
    const char* const end = start + line.size();
    for (int field = 1; field < n; ++field) {
        start = std::find(start, end, separator);
        if (start == end) {
            return {};
        }
        ++start;
    }
    return QByteArrayView(start, std::find(start, end, separator));
}

namespace {

qsizetype TextEnd(const char* data, qsizetype size) {
    if (size == 0) {
        return 0;  // an empty view may have no data to search
    }
    const void* zero = std::memchr(data, '\0', size_t(size));
    return zero ? static_cast<const char*>(zero) - data : size;
}

// Calls `line(next)` with the start of the line after each line of the text. The
// breaks are found with memchr, which looks at many bytes at a time.
template <class Visit>
void ForEachLineEnd(const char* data, qsizetype end, Visit line) {
    qsizetype start = 0;
    qsizetype lf = -1;  // the first LF at or after `start`, or `end` when there is none
    while (start < end) {
        if (lf < start) {
            const void* found = std::memchr(data + start, '\n', size_t(end - start));
            lf = found ? static_cast<const char*>(found) - data : end;
        }
        // A CR before that LF ends the line; one right before it joins it in CR LF.
        if (const void* found = std::memchr(data + start, '\r', size_t(lf - start))) {
            const qsizetype cr = static_cast<const char*>(found) - data;
            start = cr + 1 == lf && lf < end ? lf + 1 : cr + 1;
        } else {
            start = lf < end ? lf + 1 : end;
        }
        line(start);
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
