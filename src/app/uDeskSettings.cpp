#include "app/uDeskSettings.h"

#include <QSettings>

#include <algorithm>

namespace {
const QString AutoRefreshKey = QStringLiteral("Refresh/Auto");
const QString IntervalKey = QStringLiteral("Refresh/IntervalSeconds");
const QString NamesKey = QStringLiteral("Map/AvtoNames");
const QString SmallKey = QStringLiteral("Map/SmallAvtos");

bool ReadFlag(const QSettings& file, const QString& key, bool fallback) {
    const QVariant value = file.value(key);
    if (!value.isValid()) {
        return fallback;
    }
    const QString text = value.toString().trimmed().toLower();
    if (text == u"true" || text == u"1") {
        return true;
    }
    if (text == u"false" || text == u"0") {
        return false;
    }
    return fallback;
}
}  // namespace

TDeskSettings::TDeskSettings(QString folder) : Folder(std::move(folder)) {}

QString TDeskSettings::FilePath() const {
    return Folder + QString::fromUtf16(DeskSettingsFileName);
}

void TDeskSettings::Load() {
    const QSettings file(FilePath(), QSettings::IniFormat);
    AutoRefresh = ReadFlag(file, AutoRefreshKey, AutoRefresh);
    AvtoNames = ReadFlag(file, NamesKey, AvtoNames);
    SmallAvtos = ReadFlag(file, SmallKey, SmallAvtos);
    bool number = false;
    const qlonglong seconds = file.value(IntervalKey).toString().trimmed().toLongLong(&number);
    // A hand-edited interval that is no number keeps the default; one out of bounds the
    // bound it passes.
    if (number) {
        AutoRefreshInterval =
            std::clamp(std::chrono::seconds(seconds), MinRefreshInterval, MaxRefreshInterval);
    }
}

bool TDeskSettings::Save() const {
    QSettings file(FilePath(), QSettings::IniFormat);
    file.setValue(AutoRefreshKey, AutoRefresh);
    file.setValue(IntervalKey, static_cast<int>(AutoRefreshInterval.count()));
    file.setValue(NamesKey, AvtoNames);
    file.setValue(SmallKey, SmallAvtos);
    file.sync();
    // A format error is the old file's line that was no setting; the file is written.
    return file.status() != QSettings::AccessError;
}
