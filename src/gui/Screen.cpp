#include "gui/Screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace {
QSize& TestSize() {
    static QSize size;
    return size;
}

// The client area is placed, not the frame: the frame's size is known only once the
// window has been shown, so a placed frame would move the window between its first
// and later showings.
void PlaceClientArea(QWidget* window, QPoint centre) {
    QRect area = window->geometry();
    area.moveCenter(centre);
    window->setGeometry(area);
}
}  // namespace

QSize ScreenSize() {
    if (!TestSize().isEmpty()) {
        return TestSize();
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

int PointsToPixels(int points) { return static_cast<int>(std::lround(points * 96.0 / 72.0)); }

void SetScreenSizeForTesting(QSize size) { TestSize() = size; }

void CenterOnScreen(QWidget* window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        PlaceClientArea(window, screen->geometry().center());
    }
}
