/*
 * Checks the splitting of bytes into lines and the picking of one field from a separated text.
 * Lines are tested twice: with chosen examples, and against a simple reference splitter on every
 * short text.
 */
#include <gtest/gtest.h>

#include <QList>

#include "platform/TextLines.h"
#include "support/Printers.h"

// A line end closes a line but does not begin another, so "a\r\nb\r\n" has two lines and "\n" has
// one empty line.
TEST(TextLines, SplitsAtCrLfAndCrLfAndStopsAtAZeroByte) {
    const struct {
        // Texts with a zero byte are built with an explicit length, since a plain literal would be
        // cut at the zero.
        QByteArray Text;
        QList<QByteArray> Lines;
        bool EndedAtZero = false;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\nb\r\n\r\n", {"a", "", "b", ""}},
        {"\r\r\n\n\r", {"", "", "", ""}},
        {"\n", {""}},
        {"ab\r", {"ab"}},
        {QByteArray("a\nb\0c\nd", 7), {"a", "b"}, true},
        {QByteArray("a\r\0\nb", 5), {"a"}, true},
        {QByteArray("\0", 1), {}, true},
    };
    for (const auto& c : cases) {
        TTextLines lines;
        lines.Assign(c.Text);
        QList<QByteArray> got;
        for (qsizetype i = 0; i < lines.Count(); ++i) {
            got << lines.Line(i).toByteArray();
        }
        EXPECT_EQ(got, c.Lines) << c.Text.toStdString();
        EXPECT_EQ(TTextLines::CountOf(c.Text), c.Lines.size()) << c.Text.toStdString();
        EXPECT_EQ(lines.EndedAtZero(), c.EndedAtZero) << c.Text.toStdString();
    }
}

// The rules read one character at a time, against every text of up to seven
// characters made of a letter, CR, LF and a zero byte.
TEST(TextLines, AgreesWithTheRulesOnEveryShortText) {
    const auto byTheRules = [](const QByteArray& text) {
        QList<QByteArray> lines;
        QByteArray line;
        // Text after the last line end counts as a line only if it has at least one character.
        bool open = false;  // a line has begun and has not ended
        for (qsizetype at = 0; at < text.size() && text[at] != '\0'; ++at) {
            const char c = text[at];
            if (c == '\r' || c == '\n') {
                lines << line;
                line.clear();
                open = false;
                // CR followed by LF is one line end, so the LF is skipped; LF followed by CR is
                // two.
                if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
                    ++at;
                }
            } else {
                line += c;
                open = true;
            }
        }
        if (open) {
            lines << line;
        }
        return lines;
    };
    const char alphabet[] = {'a', '\r', '\n', '\0'};
    // There are 4^length texts of each length, 16384 of the longest and 21845 in all.
    for (int length = 0; length <= 7; ++length) {
        int texts = 1;
        for (int i = 0; i < length; ++i) {
            texts *= 4;
        }
        for (int code = 0; code < texts; ++code) {
            QByteArray text;
            // The base-4 digits of code choose the characters, lowest digit first: code 6 at
            // length 2 gives digits 2 and 1, LF then CR. Each text therefore comes up exactly
            // once.
            for (int i = 0, rest = code; i < length; ++i, rest /= 4) {
                text += alphabet[rest % 4];
            }
            TTextLines lines;
            lines.Assign(text);
            QList<QByteArray> got;
            for (qsizetype i = 0; i < lines.Count(); ++i) {
                got << lines.Line(i).toByteArray();
            }
            // The message is in hex because line ends and zero bytes would not be readable.
            ASSERT_EQ(got, byTheRules(text)) << text.toHex().toStdString();
        }
    }
}

// Fields are numbered from 1. Number 0 or one past the last gives an empty result, the same as a
// field that is present but empty.
TEST(FieldOf, CountsFieldsBetweenSeparators) {
    const struct {
        const char* Text;
        int N;
        const char* Field;
    } cases[] = {{"a%b%c", 1, "a"}, {"a%b%c", 3, "c"}, {"a%%c", 2, ""}, {"a%b%c", 4, ""},
                 {"a%b%c", 0, ""},  {"", 1, ""},       {"%x", 2, "x"},  {"abc", 1, "abc"}};
    for (const auto& c : cases) {
        EXPECT_EQ(FieldOf(c.Text, c.N, '%'), QByteArrayView(c.Field)) << c.Text << " " << c.N;
    }
}
