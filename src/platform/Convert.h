#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <stdexcept>

// A text that should have held a number or a date and did not.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A decimal integer with an optional sign; anything else raises EConvertError.
int StrToInt(const QString& text);

// A finite decimal number with "." as the decimal point whatever the locale: an
// optional "-", digits, a fraction and an exponent. "nan", "inf" and numbers beyond
// a double's range are no numbers: they would pass every comparison test unseen.
std::optional<double> TryStrToFloat(QByteArrayView text);
// A plain decimal (an optional "-", digits, and perhaps "." with more digits) read
// without the general reader, to the same double; none when the text is of another
// form or holds more digits than a double keeps exactly, which the general reader
// must then decide.
std::optional<double> TryPlainDecimal(QByteArrayView text);
// The same; anything else raises EConvertError.
double StrToFloat(QByteArrayView text);
