#pragma once
// The options of a command-line run and their checks (nothing is opened here).
#include "run/unitinfo.h"
#include "setup/limits.h"
#include "setup/profiles.h"

#include <QString>
#include <QStringList>

struct CliOptions {
    QString script;
    QString model; // the profile's name ("KTR-720N")
    int mode = -1; // 1 serial (--com / --usb), 0 GPIB (--gpib), -1 not given
    bool usb = false;
    int port = 0;        // 1..50
    int baud = 0;        // 0: the model's default for the interface
    int gpibAddr = 0;    // 1..30
    QString gpibAdapter; // --gpib-adapter: DEVICE or host[:port]; empty: ports/GPIB0
    int loops = 1;       // 999999999 for "infinite"
    int delay = 300;     // the window's start values
    int meas = 0;
    int rback = 200;
    QString outputDir; // empty: output/ beside the executable
    QString junit;     // JUnit XML file to write; empty: none
    bool quiet = false;
    int giveUp = 10;     // read-back cycles in a row without a reading; 0: never
    OutputLimits limits; // --max-v / --max-i (they replace those of limits.conf)
    UnitInfo unit;       // --dut, --operator, --station (default: the host name)
    // --open FILE: the window, with that run shown on the Readings page.
    QString openRun;
    // --plot RUN --output FILE [--step N] [--compare RUN2]: the chart of a run written to
    // FILE (.svg or .png) without a display; the stretch of step N (0: the whole run); a
    // second run laid over it.
    QString plotRun;
    QString plotOutput;
    int plotStep = 0;
    QString plotCompare;
};

enum class CliAction { Run, Help, Version, Error, Open, Plot };

// Checks every option (nothing is opened): unknown options, a model not in the list, an
// address outside 1 to 30, a port outside 1 to 50, a baud rate not in the model's list
// for the interface, times outside the bars' ranges, a loop count that is not a whole
// number >= 1 or "infinite"; an option given twice, a value given to a flag (--quiet=no),
// a number with a sign or blanks, an option where a value belongs (--run --model), a
// --dut, --operator or --station value that takeUnitField refuses. On an error, *error
// names the option.
CliAction parseCliOptions(const QStringList &args, CliOptions *o, QString *error);

// (--open FILE takes no other option but --max-v and --max-i; --plot RUN needs --output
// FILE ending in .svg or .png and takes --step N and --compare RUN2, nothing else.)

// The --help text.
QString cliUsage();

// True when the arguments ask for a command-line action (--run, --help, --version, or any
// other option of ours but the limits --max-v and --max-i, which the window takes too)
// rather than the window.
bool wantsCommandLine(int argc, char **argv);

// True when the arguments ask for a run shown (--open) or plotted (--plot) rather than
// run: the window's part of the program takes them (parseCliOptions tells which).
bool wantsRunViewer(int argc, char **argv);

// The profile of a model by its name ("KTR-720N"); nullptr when there is none.
const ModelProfile *profileNamed(const QString &name);
