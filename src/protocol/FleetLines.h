#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The lines of the directory and position replies, Windows-1251 text with "%" between
// fields and CR LF after each line.

// A directory line: a field not read, the vehicle's identifier, its name, its last
// "$GPRMC" sentence, and perhaps more fields, which are not read.
struct TDirectoryLine {
    QByteArrayView AvtoId;
    QByteArrayView AvtoName;
    QByteArrayView Sentence;
};
// Fields a line lacks are empty.
TDirectoryLine ReadDirectoryLine(QByteArrayView line);
// "1%identifier%name%sentence" and CR LF.
QByteArray WriteDirectoryLine(QByteArrayView avtoId, QByteArrayView avtoName,
                              QByteArrayView sentence);

// A position reply: identifier % sentence. A server that knows no such vehicle
// answers a text of its own instead, which has no sentence.
struct TPositionLine {
    QByteArrayView AvtoId;
    QByteArrayView Sentence;
};
TPositionLine ReadPositionLine(QByteArrayView text);
// "identifier%sentence" and CR LF.
QByteArray WritePositionLine(QByteArrayView avtoId, QByteArrayView sentence);
