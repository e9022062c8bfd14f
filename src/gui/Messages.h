#pragma once

#include <QString>

#include <functional>

// A simple message box: the application title as caption, the text, an OK button,
// no icon. Waits until the user closes it.
void ShowMessage(const QString& text);

// Tests and console tools take the messages instead of a modal box; an empty
// sink restores the box.
using MessageSink = std::function<void(const QString&)>;
void SetMessageSink(MessageSink sink);
