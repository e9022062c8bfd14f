#include "protocol/FleetLines.h"

#include <cstring>

#include "platform/TextLines.h"
#include "protocol/Fields.h"

TDirectoryLine ReadDirectoryLine(QByteArrayView line) {
    const LeadingFields<3> field(line, '%');
    // The sentence follows the third "%", when the line has one, and runs to the next;
    // that one is found by a search that looks at many bytes at a time.
    const char* const end = line.data() + line.size();
    const char* start = field[3].data() + field[3].size();
    if (field[3].data() == nullptr || start == end) {
        return {field[2], field[3], {}};
    }
    ++start;
    const void* stop = std::memchr(start, '%', size_t(end - start));
    return {field[2], field[3], QByteArrayView(start, stop ? static_cast<const char*>(stop) : end)};
}

QByteArray WriteDirectoryLine(QByteArrayView avtoId, QByteArrayView avtoName,
                              QByteArrayView sentence) {
    QByteArray line = "1%";
    line.append(avtoId).append('%').append(avtoName).append('%').append(sentence).append("\r\n");
    return line;
}

TPositionLine ReadPositionLine(QByteArrayView text) {
    return {FieldOf(text, 1, '%'), FieldOf(text, 2, '%')};
}

QByteArray WritePositionLine(QByteArrayView avtoId, QByteArrayView sentence) {
    QByteArray line = avtoId.toByteArray();
    line.append('%').append(sentence).append("\r\n");
    return line;
}
