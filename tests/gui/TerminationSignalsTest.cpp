/*
 * Raises real signals in the test process and checks that CloseOnTermination turns the first into
 * an orderly closing of windows, while a second kills the program. The handler has to be installed
 * before raising, since the default action would end the test run.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <csignal>

#include "gui/TerminationSignals.h"

TEST(TerminationSignalsTest, ATerminationSignalClosesTheWindowsAsTheUserWould) {
    for (const int signal : {SIGTERM, SIGINT}) {
        QWidget window;
        CloseOnTermination(window);
        window.show();
        QDialog dialog(&window);
        // Fires only once exec() runs its event loop, so the signal arrives while the dialog is
        // open.
        QTimer::singleShot(0, [signal] { std::raise(signal); });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected) << "the modal dialog is closed first";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000)) << signal;
    }
}

TEST(TerminationSignalsTest, ASignalDuringStartUpClosesTheMainWindowOnceShown) {
    QWidget window;
    CloseOnTermination(window);
    std::raise(SIGTERM);
    QTest::qWait(50);  // the signal is read while nothing is shown yet
    window.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000));
}

TEST(TerminationSignalsDeathTest, ASecondSignalEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QWidget window;
            CloseOnTermination(window);
            std::raise(SIGTERM);
            std::raise(SIGTERM);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}
