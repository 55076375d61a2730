#pragma once
// The seams of the window's modal boxes and file dialogs: one place each, which tests
// answer (see core/seams.h for the message box handler).
#include <QString>
#include <functional>

class QFileDialog;

namespace seams {

// Runs an open or save dialog; returns the chosen path, or an empty text when cancelled.
QString chooseFile(QFileDialog *dialog);
// Opens a save or open dialog without waiting for it: the window, and a run in it, go
// on while the operator picks a name; `chosen` gets the path once the dialog is
// accepted (never when cancelled). A dialog already open is only raised. With a test
// handler set, the handler answers at once.
void chooseFileLater(QFileDialog *dialog, std::function<void(const QString &path)> chosen);
// Tests: answer the dialogs (the handler gets the dialog to inspect filter and folder).
using FileDialogHandler = std::function<QString(QFileDialog *dialog)>;
void setFileDialogHandler(FileDialogHandler handler);

// Makes seams::messageBox show a modal widget box (with the application's display name
// as its caption) when no test handler is set.
void installWidgetMessageBox();

} // namespace seams
