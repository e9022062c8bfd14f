#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "app/Title.h"
#include "gui/Application.h"

// Every test runs inside the program's own application object, off screen.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A run under a desktop's locale fails where the machine lacks it, rather than
    // passing in the C locale.
    const QByteArray locale = qgetenv("KORVENET_TEST_LOCALE");
    if (!locale.isEmpty() && !std::setlocale(LC_ALL, locale.constData())) {
        std::fprintf(stderr, "the locale %s is not installed (scripts/test generates it)\n",
                     locale.constData());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    TApplication::SetTitle(QString::fromUtf16(ApplicationTitle));
    return RUN_ALL_TESTS();
}
