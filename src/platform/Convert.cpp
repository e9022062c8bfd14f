/*
 * Turns whole texts into numbers. StrToFloat rests on TryStrToFloat, which tries TryPlainDecimal
 * first and hands whatever that declines to std::from_chars. So none from TryPlainDecimal means
 * only "not decided here", while none from TryStrToFloat is final.
 */
#include "platform/Convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/Cp1251.h"

// Blanks around the number are allowed. Empty text and values outside int fail like any other bad
// text, and the message quotes the text untrimmed.
int StrToInt(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok) {
        throw EConvertError(
            QStringLiteral("«%1» не является целым числом").arg(text).toStdString());
    }
    return value;
}

std::optional<double> TryPlainDecimal(QByteArrayView text) {
    // Below 2^53 the digits are an exact double, and so is a power of ten up to 10^22:
    // the quotient of two exact doubles is rounded once, as the general reader rounds.
    static constexpr double PowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr uint64_t ExactBelow = uint64_t(1) << 53;
    const char* at = text.data();
    const char* const end = at + text.size();
    const bool negative = at != end && *at == '-';
    // Steps over the sign: true adds 1, false adds 0.
    at += negative;
    // At most 16 digits, which a uint64_t holds; more are the general reader's.
    if (at == end || end - at > 17) {
        return std::nullopt;
    }
    uint64_t digits = 0;
    const auto readDigits = [&digits, &at, end] {
        const char* const start = at;
        for (; at != end && uint8_t(*at - '0') < 10; ++at) {
            digits = digits * 10 + uint64_t(*at - '0');
        }
        return at - start;
    };
    const qsizetype whole = readDigits();
    qsizetype fraction = 0;
    if (whole > 0 && at != end && *at == '.') {
        ++at;
        fraction = readDigits();
        if (fraction == 0) {
            return std::nullopt;
        }
    }
    // Seventeen characters may be 16 digits and a point, but also 17 digits, so the digits are
    // counted again here.
    if (at != end || whole == 0 || whole + fraction > 16 || digits >= ExactBelow) {
        return std::nullopt;
    }
    // "12.50" arrives as digits 1250 and fraction 2, giving 1250 / 100 = 12.5. At least one digit
    // is whole, so fraction is at most 15 and stays inside the table.
    const double value = double(digits) / PowersOfTen[fraction];
    return negative ? -value : value;
}

std::optional<double> TryStrToFloat(QByteArrayView text) {
    if (const std::optional<double> plain = TryPlainDecimal(text)) {
        return plain;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The stop check refuses a number with something after it, such as "1.5x"; from_chars alone
    // would accept its start.
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

double StrToFloat(QByteArrayView text) {
    if (const std::optional<double> value = TryStrToFloat(text)) {
        return *value;
    }
    throw EConvertError(
        QStringLiteral("«%1» не является числом").arg(Cp1251::Decode(text)).toStdString());
}
