#include "cli/cli.h"
#include "core/quitsignals.h"
#include "ui/runplot.h"
#include "ui/window_main.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    // SIGINT, SIGTERM and SIGHUP before anything else: one that comes while the program
    // starts is kept for the front end (the window then ends at once, exit 0), never the
    // default death by the signal.
    catchQuitSignals();
    // psutool --open RUN: the window with a run shown; psutool --plot RUN --output FILE:
    // its chart, without a display. Anything else they do not take (--help, an error) is
    // answered by the command line.
    if (wantsRunViewer(argc, argv)) {
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        CliOptions o;
        QString error;
        switch (parseCliOptions(args, &o, &error)) {
        case CliAction::Open:
            return runWindow(argc, argv, o.openRun);
        case CliAction::Plot:
            switch (runPlotCommand(argc, argv, PlotRequest{o.plotRun, o.plotOutput, o.plotStep, o.plotCompare})) {
            case PlotOutcome::Written:
                return kExitPass;
            case PlotOutcome::BadRun:
                return kExitNotStarted;
            case PlotOutcome::NotWritten:
                return kExitNotSaved;
            }
            return kExitNotStarted;
        default:
            break;
        }
    }
    // psutool --run ...: no window and no display.
    if (wantsCommandLine(argc, argv))
        return runCommandLine(argc, argv);
    return runWindow(argc, argv);
}
