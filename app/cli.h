#pragma once
// Command-line runs: psutool --run SCRIPT --model M (--com N [--baud B] | --usb N |
// --gpib ADDR) [--loops N|infinite] [--delay MS] [--meas MS] [--rback MS] [--output DIR]
// [--quiet], and --help, --version. A core application, no window and no display: the
// same script reader, grid rules, model profile, identity check, run engine and report
// as the window.
#include "run/sample.h"

#include <QString>
#include <QStringList>
#include <memory>

// Exit codes.
constexpr int kExitPass = 0;        // the run ended and passed, or no bound was given
constexpr int kExitFail = 1;        // the run ended with a failed verdict
constexpr int kExitNotStarted = 2;  // bad option, script, cell, port or identity: nothing was run
constexpr int kExitLinkFailed = 3;  // the link failed during the run
constexpr int kExitSignal = 130;    // ended by SIGINT, SIGTERM or SIGHUP (outputs switched off)

struct CliOptions {
    QString script;
    QString model;               // the profile's name ("KTR-720N")
    int mode = -1;               // 1 serial (--com / --usb), 0 GPIB (--gpib), -1 not given
    bool usb = false;
    int port = 0;                // 1..50
    int baud = 0;                // 0: the model's default for the interface
    int gpibAddr = 0;            // 1..30
    int loops = 1;               // 999999999 for "infinite"
    int delay = 300;             // the window's start values
    int meas = 0;
    int rback = 200;
    QString outputDir;           // empty: output/ beside the executable
    bool quiet = false;
};

enum class CliAction { Run, Help, Version, Error };

// Checks every option (nothing is opened): unknown options, a model not in the list, an
// address outside 1 to 30, a port outside 1 to 50, a baud rate not in the model's list
// for the interface, times outside the bars' ranges, a loop count that is not a whole
// number >= 0 or "infinite". On an error, *error names the option.
CliAction parseCliOptions(const QStringList &args, CliOptions *o, QString *error);

// The --help text.
QString cliUsage();

// True when the arguments ask for a command-line action (--run, --help, --version)
// rather than the window.
bool wantsCommandLine(int argc, char **argv);

// Runs the command line; returns the exit code.
int runCommandLine(int argc, char **argv);

// The verdict of a command-line run, from the consumers of the run's readings.
enum class CliVerdict { None, Pass, Fail };
class RunVerdictSource : public RunObserver
{
public:
    virtual CliVerdict verdict() const = 0;
};
// The consumers a command-line run attaches: the verdict tally and the CSV files beside
// the report. Replaceable (tests, or wiring the readings' consumers in).
using CliConsumerFactory = std::unique_ptr<RunVerdictSource> (*)();
void setCliConsumerFactory(CliConsumerFactory factory);
