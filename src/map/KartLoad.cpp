// Loading a map file into the three layer buffers.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include "fleet/uAvtoList.h"
#include "gui/Messages.h"
#include "map/KartFormat.h"
#include "map/KartView.h"

bool TKartView::LoadKart(const QString& name) {
    if (OnLoading) {
        OnLoading(true);
    }
    QCoreApplication::processEvents();

    LargeLayer.Clear();
    SmallLayer.Clear();
    LabelLayer.Clear();
    // Cleared before the file is looked at, so a missing or unreadable one leaves an empty map and
    // not the previous one.
    KartInfo = {};
    KartBounds.reset();
    bool loaded = false;
    if (QFileInfo::exists(name)) {
        try {
            QFile file(name);
            if (!file.open(QIODevice::ReadOnly)) {
                throw std::runtime_error(file.errorString().toStdString());
            }
            ReadKart(file);
            loaded = true;
        } catch (const std::exception&) {
            ShowMessage(QStringLiteral("Проблема загрузки файла/файл поврежден: ") + name);
        }
    }
    // Also reached after a failure: KartInfo is assigned only when ReadKartFile returns, so a
    // damaged file gets the fixed reference.
    Avtos.SetReference(KartInfo.Reference.value_or(FixedGeoReference));
    if (OnLoading) {
        OnLoading(false);
    }
    return loaded;
}

void TKartView::ReadKart(QFile& file) {
    KartBounds.reset();
    // If this throws, the layers keep the records sorted before the fault, but KartBounds stays
    // empty and FitKart returns false.
    KartInfo = ReadKartFile(file, LargeLayer, SmallLayer, LabelLayer);
    for (const TByteBuffer* layer : {&LargeLayer, &SmallLayer, &LabelLayer}) {
        const TKartBounds bounds = LayerBounds(*layer);
        if (bounds && KartBounds) {
            KartBounds->Include(*bounds);
        } else if (bounds) {
            KartBounds = bounds;
        }
    }
}
