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
