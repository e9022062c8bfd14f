#include "platform/Convert.h"

int StrToInt(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok) {
        throw EConvertError(
            QStringLiteral("«%1» не является целым числом").arg(text).toStdString());
    }
    return value;
}
