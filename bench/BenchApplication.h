#pragma once

#include "app/Title.h"
#include "gui/Application.h"

// The program's application object with its title, off screen unless the
// environment chooses a platform.
class BenchApplication {
public:
    BenchApplication(int& argc, char** argv) : Application(PreferOffscreen(argc), argv) {
        TApplication::SetTitle(QString::fromUtf16(ApplicationTitle));
    }

private:
    // Before the application object exists, which reads the platform.
    static int& PreferOffscreen(int& argc) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return argc;
    }
    TApplication Application;
};
