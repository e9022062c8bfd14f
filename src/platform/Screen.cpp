/*
 * Gives the primary screen's size, or one set by a test, and helps with sizing text and placing
 * windows.
 */
#include "platform/Screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace {
QSize& TestSize() {
    static QSize size;
    return size;
}
}  // namespace

QSize ScreenSize() {
    // An empty test size means none is set, so passing QSize() restores the real screen.
    if (!TestSize().isEmpty()) {
        return TestSize();
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

// At 96 pixels and 72 points to the inch, 9 points make 12 pixels.
int PointsToPixels(int points) { return static_cast<int>(std::lround(points * 96.0 / 72.0)); }

void SetScreenSizeForTesting(QSize size) { TestSize() = size; }

void CenterOnScreen(QWidget* window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The frame includes the title bar and borders, and move() places that same frame, so the
        // whole window is centred.
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->geometry().center());
        window->move(frame.topLeft());
    }
}
