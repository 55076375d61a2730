#include "ui/window_main.h"

#include "core/globals.h"
#include "core/quitsignals.h"
#include "core/seams.h"
#include "link/comm.h"
#include "run/engine.h"
#include "setup/limits.h"
#include "ui/Main.h"
#include "ui/dialogseam.h"
#include "ui/readings.h"
#include "ui/svgwriter.h"

#include <QApplication>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QTimer>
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
// PSUTOOL_READY_FILE names a file that the window writes its process number into once it
// is shown and its event loop runs (for scripts and tests that drive the window).
void announceReady()
{
    const QString path = qEnvironmentVariable("PSUTOOL_READY_FILE");
    if (path.isEmpty())
        return;
    QSaveFile f(path);
    const QByteArray text = QByteArray::number(qint64(QCoreApplication::applicationPid())) + '\n';
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit())
        std::fprintf(stderr, "psutool: the ready file %s could not be written: %s\n", qPrintable(path),
                     qPrintable(f.errorString()));
}
} // namespace

bool windowCanShow(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0)
            return true; // the window system is chosen by hand
    }
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int runWindow(int argc, char **argv, const QString &openRun)
{
    // The operator's limits given to the window (--max-v, --max-i).
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QString limitsError;
    if (!parseLimitArguments(args, &windowLimitOptions, &limitsError)) {
        std::fprintf(stderr, "psutool: %s\nTry 'psutool --help'.\n", limitsError.toLocal8Bit().constData());
        return 2;
    }
    if (!windowCanShow(argc, argv)) {
        std::fputs("psutool: the window needs a display, and none was found (DISPLAY and WAYLAND_DISPLAY\n"
                   "are not set). To run a procedure without a window: psutool --run SCRIPT --model MODEL\n"
                   "(--com N | --usb N | --gpib ADDR); all options: psutool --help.\n",
                   stderr);
        return 2;
    }
    TApplication app(argc, argv);
    seams::installWidgetMessageBox();
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The window system shows a window's title followed by " \u2014 " and the display name
    // unless the title already ends with that name: the display name is the caption itself,
    // so the title bar reads exactly the caption.
    QApplication::setApplicationDisplayName(mainWindowCaption());
    initExeDir();
    // A signal while the program started (caught from the first line of main): nothing
    // to end yet.
    if (quitSignalCaught())
        return 0;
    try {
        TfrmMain window;
        window.show();
        // Checking an installation: say where the files go, which font was taken and where
        // the SVG writer is, then end.
        if (qEnvironmentVariableIsSet("PSUTOOL_STARTUP_REPORT")) {
            std::fputs(qPrintable(startupReport() + svgWriterReport() + QLatin1Char('\n')), stdout);
            return 0;
        }
        // SIGINT, SIGTERM, SIGHUP: a run ends as Stop does (as a close during a run
        // does), then the window closes; the link is closed before the program exits. One
        // that came while the window was built is handed over as the event loop starts.
        bool signalled = false;
        installQuitSignals([&](int) {
            signalled = true;
            window.quitSignalled = true;
            window.close();
        });
        if (!openRun.isEmpty()) {
            // The run shown once the window is up (a box about a bad file needs it).
            QTimer::singleShot(0, &window, [&window, openRun] {
                window.pcMain->setCurrentWidget(window.pcMain_shReadings);
                window.pcMain_shReadings->openRun(openRun);
            });
        }
        QTimer::singleShot(0, &app, announceReady);
        app.exec();
        if (signalled && window.btnConnect->text() == QLatin1String("Offline"))
            comm_open(&theLink, false);
    } catch (const std::exception &e) {
        seams::messageBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        seams::messageBox(QString());
    }
    return 0;
}
