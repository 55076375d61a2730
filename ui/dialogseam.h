#pragma once
// The seams of the window's modal boxes and file dialogs: one place each, which tests
// answer (see core/seams.h for the message box handler).
#include <QString>
#include <functional>

class QFileDialog;

namespace seams {

// Runs an open or save dialog; returns the chosen path, or an empty text when cancelled.
QString chooseFile(QFileDialog *dialog);
// Tests: answer the dialogs (the handler gets the dialog to inspect filter and folder).
using FileDialogHandler = std::function<QString(QFileDialog *dialog)>;
void setFileDialogHandler(FileDialogHandler handler);

// Makes seams::messageBox show a modal widget box (with the application's display name
// as its caption) when no test handler is set.
void installWidgetMessageBox();

} // namespace seams
