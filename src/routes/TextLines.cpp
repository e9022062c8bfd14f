/*
 * Splits a text into lines held as start and length pairs over one stored copy, so the spans are
 * valid only for the current Text. The text ends at its first zero byte.
 */
#include "routes/TextLines.h"

#include <cstring>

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
        // CR LF counts as one break: "a\r\n\nb" gives "a", an empty line and "b".
        if (c == '\r' && at + 1 < size && data[at + 1] == '\n') {
            ++at;
        }
        start = at + 1;
    }
    // A break at the very end adds no empty line.
    if (start < size) {
        Spans.push_back({start, size - start});
    }
}
