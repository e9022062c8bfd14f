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

void TTextLines::Clear() {
    Text.clear();
    Spans.clear();
}

void TTextLines::Assign(QByteArray text) {
    Clear();
    Text = std::move(text);
    const char* data = Text.constData();
    qsizetype size = Text.size();
    if (const void* zero = std::memchr(data, '\0', size_t(size))) {
        size = static_cast<const char*>(zero) - data;
    }
    qsizetype start = 0;
    for (qsizetype at = 0; at < size; ++at) {
        const char c = data[at];
        if (c != '\r' && c != '\n') {
            continue;
        }
        Spans.push_back({start, at - start});
        if (c == '\r' && at + 1 < size && data[at + 1] == '\n') {
            ++at;
        }
        start = at + 1;
    }
    if (start < size) {
        Spans.push_back({start, size - start});
    }
}
