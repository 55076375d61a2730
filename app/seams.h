#pragma once
// The few places where the tool meets the operator or the clock in a way tests must
// control: modal message boxes, the file dialogs and the millisecond tick.
#include <QString>
#include <cstdint>
#include <functional>

class QFileDialog;

namespace seams {

// A modal box with the text and an OK button; returns when the operator closed it.
void messageBox(const QString &text);
// Tests: replace the box (nullptr restores the real one).
using MessageBoxHandler = std::function<void(const QString &text)>;
void setMessageBoxHandler(MessageBoxHandler handler);

// Runs an open or save dialog; returns the chosen path, or an empty text when cancelled.
QString chooseFile(QFileDialog *dialog);
// Tests: answer the dialogs (the handler gets the dialog to inspect filter and folder).
using FileDialogHandler = std::function<QString(QFileDialog *dialog)>;
void setFileDialogHandler(FileDialogHandler handler);

// Milliseconds since start as an unsigned 32-bit counter that wraps.
uint32_t tickCount();
// Tests: make tickCount() read `value` now (e.g. just below 2^32 to cross the wrap).
void setTickCount(uint32_t value);

} // namespace seams
