#pragma once

#include <QLabel>
#include <QString>

#include "fleet/uSmartList.h"

// The fleet panel's movement label, "Движение: …" or "Стоянка"; empty before a
// vehicle is shown.
inline QString MoveText(const TSmartList* panel) {
    for (const QLabel* label : panel->findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("Движение")) ||
            label->text() == QStringLiteral("Стоянка"))
            return label->text();
    }
    return {};
}
