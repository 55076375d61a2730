/*
 * Sends message boxes and file dialogs through replaceable handlers, an empty handler meaning the
 * real box or dialog, and lets the tick be shifted by an offset.
 */
#include "app/seams.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>

namespace seams {

namespace {
MessageBoxHandler boxHandler;
FileDialogHandler dialogHandler;

// Starts at its first use, so elapsed time counts from there.
QElapsedTimer &clock()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}
uint32_t tickOffset = 0;
} // namespace

void messageBox(const QString &text)
{
    if (boxHandler) {
        boxHandler(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void setMessageBoxHandler(MessageBoxHandler handler) { boxHandler = std::move(handler); }

QString chooseFile(QFileDialog *dialog)
{
    if (dialogHandler)
        return dialogHandler(dialog);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    return dialog->selectedFiles().constFirst();
}

void setFileDialogHandler(FileDialogHandler handler) { dialogHandler = std::move(handler); }

uint32_t tickCount() { return static_cast<uint32_t>(clock().elapsed()) + tickOffset; }

// Unsigned arithmetic wraps at 2^32: with 100 ms elapsed, a value of 50 stores 4294967246, and
// tickCount() then adds up to 50 again.
void setTickCount(uint32_t value) { tickOffset = value - static_cast<uint32_t>(clock().elapsed()); }

} // namespace seams
