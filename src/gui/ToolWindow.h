#pragma once

#include <Qt>

class QWidget;

// Makes a dialog a tool window of the application's main window: its caption has a
// close box but no minimize or maximize box, and the window manager keeps it
// transient for the main window. A window manager that minimizes it all the same
// takes the main window along and brings both back together, so a modal dialog can
// never vanish while the window it blocks waits for it. `hints` adds what the
// dialog needs besides (staying on top, no frame at all).
void MakeToolWindow(QWidget* dialog, Qt::WindowFlags hints = {});

// The application's main window (its top-level QMainWindow), or null before it exists.
QWidget* MainWindow();
