#pragma once

#include <QString>

// The settings file's name; it lives in the program folder below.
inline constexpr char16_t ConfigFileName[] = u"Config.bin";

// The folder of the settings and the track caches, with a trailing "/". That is the
// folder of the program's own file while the user can write it, or it holds a
// settings file the user can write (a portable copy, the build, a shared install
// set up that way). An installed copy's folder is no one's to write: its files go
// to the user's data folder (~/.local/share/Korvenet), made on first use.
QString ProgramFolder();
// Tests stand a folder of their own in for the program's; an empty text restores it.
void SetProgramFolderForTesting(const QString& folder);
