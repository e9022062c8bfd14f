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
    // Shorter intervals would keep the server busy with directories; a day is far more
    // than anyone waits, and keeps the timer's milliseconds within its range.
    static constexpr std::chrono::seconds MinRefreshInterval{5};
    static constexpr std::chrono::seconds MaxRefreshInterval{24 * 3600};

    // The kept settings; their keys, defaults and limits are the table in
    // uDeskSettings.cpp, which a new one joins with a line of its own.
    bool AutoRefresh;
    std::chrono::seconds AutoRefreshInterval;
    bool AvtoNames;
    bool SmallAvtos;
    // TLS to the server; the files' relative paths are taken from the settings'
    // folder. Off by default: the server speaks the plain protocol.
    bool Tls;
    QString TlsCaFile;
    QString TlsPinnedCertificate;
    // A file named in the settings: as it stands when absolute, else in their folder.
    QString PathOf(const QString& file) const;

    void Load();
    // False when the file could not be written.
    bool Save() const;

    QString FilePath() const;

private:
    const QString Folder;
};
