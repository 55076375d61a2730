#include "app/globals.h"
#include "app/seams.h"
#include "ui/Main.h"

#include <QApplication>
#include <exception>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvane DC Power Supply"));
    initExeDir();
    try {
        TfrmMain window;
        window.show();
        return app.exec() ? 0 : 0;
    } catch (const std::exception &e) {
        seams::messageBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        seams::messageBox(QString());
    }
    return 0;
}
