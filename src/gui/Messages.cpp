/*
 * Passes each message to the sink when one is set, otherwise to a modal box.
 */
#include "gui/Messages.h"

#include <QMessageBox>

#include "gui/Application.h"

namespace {
MessageSink& Sink() {
    // Built at first use, so it is ready whenever it is called.
    static MessageSink sink;
    return sink;
}
}  // namespace

void ShowMessage(const QString& text) {
    if (Sink()) {
        Sink()(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, TApplication::Title(), text, QMessageBox::Ok);
    box.exec();
}

void SetMessageSink(MessageSink sink) { Sink() = std::move(sink); }
