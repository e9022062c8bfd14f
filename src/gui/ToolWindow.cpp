#include "gui/ToolWindow.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QWidget>
#include <QWindow>

namespace {

// Ties the dialog's window to the main window each time it is shown: the main window
// may not exist yet when the dialog is created, and its window is made anew when
// it is re-created.
class TransientForMainWindow : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* dialog = static_cast<QWidget*>(watched);
            QWidget* main = MainWindow();
            if (dialog->windowHandle() && main && main != dialog) {
                dialog->windowHandle()->setTransientParent(main->windowHandle());
            }
        }
        return false;
    }
};

}  // namespace

void MakeToolWindow(QWidget* dialog, Qt::WindowFlags hints) {
    // A window without a frame has no caption to hold a close box (and Qt would put
    // the frame back for one).
    const Qt::WindowFlags caption =
        hints.testFlag(Qt::FramelessWindowHint)
            ? Qt::WindowFlags()
            : Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    dialog->setWindowFlags(Qt::Tool | caption | hints);
    dialog->installEventFilter(new TransientForMainWindow(dialog));
}

QWidget* MainWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(window)) {
            return window;
        }
    }
    return nullptr;
}
