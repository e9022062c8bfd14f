#pragma once

#include <QByteArrayView>

#include <algorithm>
#include <array>
#include <cstddef>

// Fields 1 to N of a text at a separator, found in one pass; a field the text lacks
// is empty, as FieldOf gives it.
template <size_t N>
class LeadingFields {
public:
    LeadingFields(QByteArrayView text, char separator) {
        const char* start = text.data();
        const char* const end = start + text.size();
        for (size_t n = 1; n <= N && start != nullptr; ++n) {
            const char* stop = std::find(start, end, separator);
            Fields[n] = QByteArrayView(start, stop);
            start = stop == end ? nullptr : stop + 1;
        }
    }
    QByteArrayView operator[](int n) const { return Fields[size_t(n)]; }

private:
    std::array<QByteArrayView, N + 1> Fields;
};
