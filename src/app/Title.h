#pragma once

// The application title: the main window's caption, every message box's caption,
// the prefix of the dialogs' captions and the about box's product line.
inline constexpr char16_t ApplicationTitle[] = u"Korvenet v0.1 Light";
