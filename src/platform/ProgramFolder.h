#pragma once

#include <QString>

// The folder of the program's own file, with a trailing "/": where the settings
// and the track cache live.
QString ProgramFolder();
// Tests point it at a folder of their own; an empty text restores the real one.
void SetProgramFolderForTesting(const QString& folder);
