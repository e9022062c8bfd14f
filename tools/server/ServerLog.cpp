#include "ServerLog.h"

#include <QDateTime>

ServerLog::ServerLog(std::FILE* out, Clock clock) : Out(out), Now(std::move(clock)) {}

// Control characters, line and paragraph separators and the backslash escaped: a text
// from a client (a login holding CR LF) never begins a log line of its own.
QString ServerLog::Escaped(const QString& text) {
    QString escaped;
    for (const QChar c : text) {
        const auto category = c.category();
        if (c == u'\\') {
            escaped += QStringLiteral("\\\\");
        } else if (category == QChar::Other_Control || category == QChar::Separator_Line ||
                   category == QChar::Separator_Paragraph) {
            escaped += QStringLiteral("\\x{%1}").arg(c.unicode(), 2, 16, QChar(u'0'));
        } else {
            escaped += c;
        }
    }
    return escaped;
}

void ServerLog::Write(const QString& peer, const QString& what) {
    const auto now = Now();
    if (now - SecondStart >= std::chrono::seconds(1)) {
        SecondStart = now;
        Written = 0;
    }
    if (Written >= LinesPerSecond) {
        ++LeftOut;
        return;
    }
    ++Written;
    const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODate);
    if (LeftOut > 0) {
        std::fprintf(Out, "%s - %d log lines left out: more than %d a second\n", qPrintable(stamp),
                     LeftOut, LinesPerSecond);
        LeftOut = 0;
    }
    std::fprintf(Out, "%s %s %s\n", qPrintable(stamp), qPrintable(peer), qPrintable(Escaped(what)));
}
