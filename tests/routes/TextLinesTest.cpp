/*
 * Splits a table of texts into lines and compares them with the lines expected, including mixed
 * line ends.
 */
#include <gtest/gtest.h>

#include <QList>

#include "routes/TextLines.h"
#include "support/Printers.h"

TEST(TextLines, SplitsAtCrLfAndCrLfAndStopsAtAZeroByte) {
    // A final line end opens no further line. The explicit length 7 carries the zero byte and the
    // text behind it into the case.
    const struct {
        QByteArray Text;
        QList<QByteArray> Lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\nb\r\n\r\n", {"a", "", "b", ""}},
        {"\n", {""}},
        {QByteArray("a\nb\0c\nd", 7), {"a", "b"}},
    };
    for (const auto& c : cases) {
        TTextLines lines;
        lines.Assign(c.Text);
        QList<QByteArray> got;
        for (qsizetype i = 0; i < lines.Count(); ++i) {
            got << lines.Line(i).toByteArray();
        }
        EXPECT_EQ(got, c.Lines) << c.Text.toStdString();
    }
}
