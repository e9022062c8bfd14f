#pragma once

#include <QString>

// The forms are laid out in pixels for Tahoma at 8 points, 11 pixels high. Debian's
// Wine fonts hold a Tahoma of the same metrics, which fontconfig does not list;
// where it is missing the forms fall back to DejaVu Sans.
inline constexpr char16_t WineFontFolder[] = u"/usr/share/wine/fonts";
inline constexpr int FormFontPixels = 11;

// Adds Tahoma from the folder to the application's fonts and gives the family the
// forms use: "Tahoma", or "DejaVu Sans" when neither the folder nor the system has it.
QString LoadFormFontFamily(const QString& folder);

// Makes the form font, from the Wine font folder, the application's font.
void UseFormFont();
