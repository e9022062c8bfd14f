#pragma once

#include <QSize>

class QWidget;

// The size of the primary screen in pixels, read where start-up needs it.
QSize ScreenSize();
// Tests fix the size; an empty size restores the real screen.
void SetScreenSizeForTesting(QSize size);

// Moves a window, frame included, to the middle of the primary screen.
void CenterOnScreen(QWidget* window);
