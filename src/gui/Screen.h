#pragma once

#include <QSize>

class QWidget;

// The size of the primary screen in pixels, read where start-up needs it.
QSize ScreenSize();
// Tests fix the size; an empty size restores the real screen.
void SetScreenSizeForTesting(QSize size);

// Font points in pixels on a 96-dpi picture, rounded as the platform's MulDiv.
int PointsToPixels(int points);

// Moves a window's client area to the middle of the primary screen, the same place
// at every showing.
void CenterOnScreen(QWidget* window);
