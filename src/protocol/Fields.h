#pragma once

#include <QByteArrayView>

#include <array>
#include <cstddef>

// Fields 1 to N of a text at a separator, found in one pass; a field the text lacks
// is empty, as FieldOf gives it.
template <size_t N>
class LeadingFields {
public:
    LeadingFields(QByteArrayView text, char separator) {
        // Fields are short: a plain scan beats a search call per separator.
        const char* start = text.data();
        const char* const end = start + text.size();
        size_t n = 1;
        for (const char* at = start; at != end; ++at) {
            if (*at == separator) {
                Fields[n] = QByteArrayView(start, at);
                start = at + 1;
                if (++n > N) {
                    return;
                }
            }
        }
        Fields[n] = QByteArrayView(start, end);
    }
    QByteArrayView operator[](int n) const { return Fields[size_t(n)]; }

private:
    std::array<QByteArrayView, N + 1> Fields;
};
