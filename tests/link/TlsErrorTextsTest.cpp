/*
 * Holds the Russian wording of TLS certificate and socket errors to a few rules. One template
 * lists the values of an enumeration, the other runs a text function over that list and remembers
 * each answer, so two values sharing a reason fail. The last test checks how a list with a
 * repeated error becomes one line of text.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "link/TlsErrorTexts.h"

namespace {

// Every value of both enumerations, from the unknown one to the last Qt 6 names.
template <class Enum>
QList<Enum> AllOf(Enum last) {
    // The unknown value is -1 in both enumerations, so it goes in ahead of a loop that counts from
    // 0.
    QList<Enum> all{Enum(-1)};
    for (int value = 0; value <= int(last); ++value) {
        all << Enum(value);
    }
    return all;
}

// Each reason is its own and in Russian words only.
template <class Enum>
void ExpectOwnRussianTexts(const QList<Enum>& values, QString (*text)(Enum)) {
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    QSet<QString> seen;
    for (const Enum value : values) {
        const QString words = text(value);
        EXPECT_TRUE(words.contains(cyrillic)) << int(value);
        EXPECT_FALSE(words.contains(latin)) << int(value) << ": " << words.toStdString();
        EXPECT_FALSE(seen.contains(words)) << int(value) << " repeats " << words.toStdString();
        seen.insert(words);
    }
}

}  // namespace

TEST(TlsErrorTextsTest, EveryCertificateAndSocketErrorHasARussianReasonOfItsOwn) {
    ExpectOwnRussianTexts(AllOf(QSslError::OcspStatusUnknown), &TlsErrorText);
    ExpectOwnRussianTexts(AllOf(QAbstractSocket::TemporaryError), &TlsSocketErrorText);
}

TEST(TlsErrorTextsTest, SeveralErrorsAreToldEachOnce) {
    const QList<QSslError> errors{QSslError(QSslError::SelfSignedCertificate),
                                  QSslError(QSslError::HostNameMismatch),
                                  QSslError(QSslError::SelfSignedCertificate)};
    // The repeated error appears once, at the place where it first came.
    EXPECT_EQ(TlsErrorsText(errors), TlsErrorText(QSslError::SelfSignedCertificate) +
                                         QStringLiteral("; ") +
                                         TlsErrorText(QSslError::HostNameMismatch));
    // Qt compares a null and an empty string as equal, so either passes here.
    EXPECT_EQ(TlsErrorsText({}), QString());
}
