/*
 * Finds built-in pictures by upper-cased name: "map" reads :/pictures/MAP.bmp.
 */
#include "gui/Resources.h"

void InitResources() { Q_INIT_RESOURCE(korvenet); }

QImage LoadResourcePicture(const QString& name) {
    return QImage(QStringLiteral(":/pictures/%1.bmp").arg(name.toUpper()));
}
