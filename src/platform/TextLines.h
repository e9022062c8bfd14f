#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// Field n (from 1) of a text at a separator: the run between the (n − 1)-th and
// the n-th separator; empty for a field number below 1 or beyond the last field.
QByteArrayView FieldOf(QByteArrayView text, int n, char separator);

// The lines of a text, held as the text itself and an index of where each line
// starts in it: a cache of a year of track points stays one buffer and one index
// of 8 bytes a line, sized once, not millions of strings. Lines end at CR, LF or
// CR LF; a zero byte ends the whole text; a line break at the very end adds no
// empty line, every other empty line counts.
class TTextLines {
public:
    void Assign(QByteArray text);
    void Clear();

    // The number of lines Assign would find, without an index.
    static qsizetype CountOf(QByteArrayView text);

    qsizetype Count() const { return qsizetype(Starts.size()) - 1; }
    QByteArrayView Line(qsizetype i) const {
        const qsizetype start = Starts[size_t(i)], next = Starts[size_t(i) + 1];
        return QByteArrayView(Text.constData() + start, next - BreakBefore(next) - start);
    }
    // True when a zero byte ended the text before its end.
    bool EndedAtZero() const { return End < Text.size(); }

private:
    // Length of the line break that ends just before `at` (0 for the last line
    // when the text ends without one). CR LF never stands for two breaks, so an LF
    // after a CR belongs to it.
    qsizetype BreakBefore(qsizetype at) const {
        const char* data = Text.constData();
        const char last = data[at - 1];
        if (last == '\n') {
            return at >= 2 && data[at - 2] == '\r' ? 2 : 1;
        }
        return last == '\r' ? 1 : 0;
    }

    QByteArray Text;
    qsizetype End = 0;  // where the text ends: its size or its first zero byte
    // Where each line starts, then where a line after the last would start.
    std::vector<qsizetype> Starts{0};
};
