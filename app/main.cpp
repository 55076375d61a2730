#include "app/globals.h"
#include "app/seams.h"
#include "ui/Main.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {
// An error that escapes an event handler is shown in a box and the program goes on.
class TApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            seams::messageBox(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            seams::messageBox(QString());
        }
        return false;
    }
};
} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("psutool " PSU_VERSION);
        return 0;
    }
    TApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvane DC Power Supply"));
    initExeDir();
    try {
        TfrmMain window;
        window.show();
        // Checking an installation: say where the files go and which font was taken, then end.
        if (qEnvironmentVariableIsSet("PSUTOOL_STARTUP_REPORT")) {
            std::fputs(qPrintable(startupReport()), stdout);
            return 0;
        }
        app.exec();
    } catch (const std::exception &e) {
        seams::messageBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        seams::messageBox(QString());
    }
    return 0;
}
