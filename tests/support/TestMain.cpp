#include <gtest/gtest.h>

#include "app/Title.h"
#include "gui/Application.h"

// Every test runs inside the program's own application object, off screen.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    TApplication::SetTitle(QString::fromUtf16(ApplicationTitle));
    return RUN_ALL_TESTS();
}
