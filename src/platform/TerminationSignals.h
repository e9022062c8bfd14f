#pragma once

// SIGTERM (a session that ends, `kill`) and SIGINT (Ctrl+C in a terminal) close the
// program's windows as the user would, so the normal exit runs and the main window
// writes its settings. A second such signal ends the program at once, for one that
// no longer answers. Call once, after the application object is made.
void CloseWindowsOnTermination();
