/*
 * Checks the wording added to a network error report: known numbers gain a short explanation in
 * brackets, and other text comes back unchanged.
 */
#include <gtest/gtest.h>

#include "link/NetworkErrors.h"
#include "support/Printers.h"

TEST(NetworkErrorsTest, CommonNumbersGetPlainWordsAndEverythingElseStaysAsItIs) {
    // The whole report has to match, capitals included: words after the number, as in "ERROR 111
    // доступ", or a lower-case "error" leave it unexplained.
    const struct {
        const char* Report;
        const char16_t* Shown;
    } cases[] = {
        {"ERROR 111", u"ERROR 111 (сервер не принимает соединения)"},
        {"ERROR 10061", u"ERROR 10061 (сервер не принимает соединения)"},
        {"ERROR 110", u"ERROR 110 (сервер не ответил вовремя)"},
        {"ERROR 113", u"ERROR 113 (сервер недоступен)"},
        {"ERROR 101", u"ERROR 101 (нет пути к сети сервера)"},
        {"ERROR 104", u"ERROR 104 (сервер сбросил соединение)"},
        {"ERROR 99", u"ERROR 99 (адрес сервера неверен)"},
        {"ERROR 13", u"ERROR 13"},
        {"ERROR 111 доступ", u"ERROR 111 доступ"},
        {"error 111", u"error 111"},
        {"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExplainedNetworkError(QString::fromUtf8(c.Report)), QString::fromUtf16(c.Shown))
            << c.Report;
    }
}
