#pragma once
// A command-line run: the script, the identity check, the run engine and its consumers,
// the result and the exit code.
#include "cli/exitcodes.h"
#include "run/sample.h"

#include <QStringList>

#include <memory>

// Runs the command line; returns the exit code.
int runCommandLine(int argc, char **argv);

// The verdict of a command-line run, from the consumers of the run's readings.
enum class CliVerdict { None, Pass, Fail };
class RunVerdictSource : public RunObserver
{
public:
    virtual CliVerdict verdict() const = 0;
    // The files it wrote that miss lines, with how many ("/x/KTR-720N_..._steps.csv: 2
    // rows missing"); empty when every file was saved in full.
    virtual QStringList filesNotSaved() const { return {}; }
};
// The consumers a command-line run attaches: the verdict tally and the CSV files beside
// the report. Replaceable (tests, or wiring the readings' consumers in).
using CliConsumerFactory = std::unique_ptr<RunVerdictSource> (*)();
void setCliConsumerFactory(CliConsumerFactory factory);
