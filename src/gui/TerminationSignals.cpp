/*
 * Turns SIGTERM and SIGINT into an ordinary closing of windows. OnSignal puts a byte in the pipe;
 * the notifier wakes in the event loop, empties the pipe and calls CloseWindows, which tries again
 * by timer until the main window is visible.
 */
#include "gui/TerminationSignals.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

// The handler may only write to a pipe; the event loop reads it and does the rest.
int SignalPipe[2] = {-1, -1};

void OnSignal(int) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = 1;
    (void)!write(SignalPipe[1], &byte, 1);
    errno = saved;
}

constexpr int StartUpRetryMilliseconds = 100;

void CloseWindows(const QPointer<QWidget>& mainWindow) {
    if (!mainWindow) {
        return;
    }
    if (!mainWindow->isVisible()) {
        QTimer::singleShot(StartUpRetryMilliseconds, mainWindow,
                           [mainWindow] { CloseWindows(mainWindow); });
        return;
    }
    QApplication::closeAllWindows();
}

}  // namespace

void CloseOnTermination(QWidget& mainWindow) {
    if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;  // no pipe: the signals keep their default action
    }
    auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, &mainWindow,
                     [window = QPointer<QWidget>(&mainWindow)] {
                         char bytes[16];
                         // The pipe is non-blocking, so this ends once it is empty; a byte left
                         // behind would fire the notifier again.
                         while (read(SignalPipe[0], bytes, sizeof bytes) > 0) {
                         }
                         CloseWindows(window);
                     });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    // SA_RESETHAND restores the default action on the first delivery, for that signal alone.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
