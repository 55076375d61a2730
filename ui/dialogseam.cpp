/*
 * Routes the file dialogs and the message box through one place, so that a test can answer a
 * dialog without showing it. A handler, when set, decides alone in both file functions. Otherwise
 * one waits in exec(), and the other returns at once and reports when the dialog finishes.
 */
#include "ui/dialogseam.h"

#include "core/seams.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace seams {

namespace {
FileDialogHandler dialogHandler;
} // namespace

QString chooseFile(QFileDialog *dialog)
{
    if (dialogHandler)
        return dialogHandler(dialog);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    return dialog->selectedFiles().constFirst();
}

void chooseFileLater(QFileDialog *dialog, std::function<void(const QString &)> chosen)
{
    if (dialogHandler) {
        const QString path = dialogHandler(dialog);
        if (!path.isEmpty())
            chosen(path);
        return;
    }
    if (dialog->isVisible()) {
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    // One answer per opening: the connection goes with this context when the dialog ends.
    auto *answer = new QObject(dialog);
    QObject::connect(dialog, &QDialog::finished, answer, [dialog, answer, chosen](int result) {
        // This lambda runs with the context object as its receiver, so that object is deleted
        // later, not here. The disconnect takes effect at once, so a dialog opened again reports
        // only to its new callback.
        answer->deleteLater();
        QObject::disconnect(dialog, nullptr, answer, nullptr);
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            chosen(dialog->selectedFiles().constFirst());
    });
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void setFileDialogHandler(FileDialogHandler handler) { dialogHandler = std::move(handler); }

void installWidgetMessageBox()
{
    setDefaultMessageBox([](const QString &text) {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    });
}

} // namespace seams
