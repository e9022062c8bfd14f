/*
 * Matches the whole report against one pattern and looks its number up in a small table; without a
 * match or a row the report returns unchanged.
 */
#include "link/NetworkErrors.h"

#include <QRegularExpression>

namespace {

// Linux's numbers and the Windows sockets' for the same failures.
struct TExplanation {
    int Linux;
    int Windows;
    const char16_t* Words;
};
constexpr TExplanation Explanations[] = {
    {111, 10061, u"сервер не принимает соединения"},
    {110, 10060, u"сервер не ответил вовремя"},
    {113, 10065, u"сервер недоступен"},
    {101, 10051, u"нет пути к сети сервера"},
    {104, 10054, u"сервер сбросил соединение"},
    {99, 10049, u"адрес сервера неверен"},
};

}  // namespace

QString ExplainedNetworkError(const QString& report) {
    static const QRegularExpression code(QStringLiteral("^ERROR (\\d+)$"));
    const QRegularExpressionMatch match = code.match(report);
    if (!match.hasMatch()) {
        return report;
    }
    // A number too long for an int gives 0, which no row holds.
    const int number = match.captured(1).toInt();
    for (const TExplanation& e : Explanations) {
        // Either system's number finds the same words: "ERROR 111" and "ERROR 10061" both gain the
        // first row's.
        if (number == e.Linux || number == e.Windows) {
            return report + QStringLiteral(" (") + QString::fromUtf16(e.Words) + u')';
        }
    }
    return report;
}
