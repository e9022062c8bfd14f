#include "protocol/FleetLines.h"

#include "platform/TextLines.h"
#include "protocol/Fields.h"

TDirectoryLine ReadDirectoryLine(QByteArrayView line) {
    const LeadingFields<4> field(line, '%');
    return {field[2], field[3], field[4]};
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
