#pragma once

class QWidget;

// SIGTERM (a session that ends, `kill`) and SIGINT (Ctrl+C in a terminal) close the
// program's windows as the user would, a modal dialog first and then the main
// window, so the normal exit runs and the main window writes its settings. A signal
// that comes while the program starts waits until the main window is shown. A
// second such signal ends the program at once, for one that no longer answers.
// Call once, when the main window is made.
void CloseOnTermination(QWidget& mainWindow);
