#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// Field n (from 1) of a text at a separator: the run between the (n − 1)-th and
// the n-th separator; empty for a field number below 1 or beyond the last field.
QByteArrayView FieldOf(QByteArrayView text, int n, char separator);

// The lines of a text, held as the text itself and an index of where each line
// lies in it: a cache of a year of track points stays one buffer, not millions of
// strings. Lines end at CR, LF or CR LF; a zero byte ends the whole text; a line
// break at the very end adds no empty line, every other empty line counts.
class TTextLines {
public:
    void Assign(QByteArray text);
    void Clear();

    qsizetype Count() const { return qsizetype(Spans.size()); }
    QByteArrayView Line(qsizetype i) const {
        const Span& span = Spans[size_t(i)];
        return QByteArrayView(Text.constData() + span.Start, span.Length);
    }

private:
    struct Span {
        qsizetype Start;
        qsizetype Length;
    };
    QByteArray Text;
    std::vector<Span> Spans;
};
