#include "platform/Convert.h"

#include <charconv>
#include <cmath>

#include "platform/Cp1251.h"

int StrToInt(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok) {
        throw EConvertError(
            QStringLiteral("«%1» не является целым числом").arg(text).toStdString());
    }
    return value;
}

std::optional<double> TryStrToFloat(QByteArrayView text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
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
