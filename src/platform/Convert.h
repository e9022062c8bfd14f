#pragma once

#include <QString>

#include <stdexcept>

// A text that should have held a number or a date and did not.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A decimal integer with an optional sign; anything else raises EConvertError.
int StrToInt(const QString& text);
