#pragma once

#include <QString>

#include <chrono>

#include "platform/ProgramFolder.h"

// The file of the settings that came after the settings record: an INI file beside
// Config.bin, which keeps its fixed record as it is.
inline constexpr char16_t DeskSettingsFileName[] = u"Korvenet.ini";

// The dispatcher's desk: how the map shows the vehicles and whether the directory
// refreshes by itself. Read at start-up and written at exit; a missing file or key
// leaves the default.
class TDeskSettings {
public:
    explicit TDeskSettings(QString folder = ProgramFolder());

    static constexpr std::chrono::seconds DefaultRefreshInterval{30};
    // Shorter intervals would keep the server busy with directories; longer ones would
    // overflow the timer.
    static constexpr std::chrono::seconds MinRefreshInterval{5};
    static constexpr std::chrono::seconds MaxRefreshInterval{24 * 60 * 60};

    bool AutoRefresh = false;
    std::chrono::seconds AutoRefreshInterval = DefaultRefreshInterval;
    bool AvtoNames = true;
    bool SmallAvtos = false;

    void Load();
    // False when the file could not be written.
    bool Save() const;

    QString FilePath() const;

private:
    const QString Folder;
};
