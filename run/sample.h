#pragma once
// What a running procedure tells the parts that watch it: one reading sample per
// read-back cycle, and the moments around it (run, loop and step starts, run end).
// The report writer, the CSV files, the verdicts and the live chart all listen here.
#include "procedure/steps.h"
#include "setup/commandset.h"

#include <QDateTime>
#include <QString>
#include <cstdint>

class RunFiles;

// One read-back cycle.
struct _readingSample {
    int64_t elapsedMs = 0;                // since the start of the run (monotonic clock)
    QDateTime wallClock;                  // local date and time when the cycle's line was written
    int loop = 0;                         // 1-based loop number
    int step = 0;                         // 1-based step number (the grid row)
    bool read[3] = {false, false, false}; // output n+1 was read in this cycle
    double v[3] = {0, 0, 0};              // volts; NaN for "n/a(*)" (and when not read)
    double i[3] = {0, 0, 0};              // amperes; NaN for "n/a(*)" (and when not read)
    QString vText[3];                     // the reading texts of the report ("5.00", "n/a(*)")
    QString iText[3];
    // v and i are already the numbers of the report texts (rounded to the run's number
    // patterns), as the run engine makes them: the verdicts take them as they are.
    bool rounded = false;
};

// What is known of a run when it starts.
struct _runInfo {
    QString model;                              // the model text, e.g. "KTR-720N"
    QString reportPath;                         // full path of the report file (whether or not it could be created)
    QDateTime start;                            // local start time (the one in the report name)
    int loopCount = 1;                          // 999999999 for an endless run
    int stepCount = 0;                          // steps per loop
    CommandSet commandSet = CommandSet::Normal; // the legacy set never reads its fixed output back
    QString vFormat;                            // number patterns of the readings
    QString iFormat;
    // The run's files, created in its output folder (run/runfiles.h): during runStarted
    // the observers take the files they write; valid only during that call. nullptr:
    // each opens its file by the path.
    RunFiles *files = nullptr;
};

// How a run ended. Every way but Finished leaves the run incomplete: it ended before its
// last step had run to its end.
enum class RunEndedBy {
    Finished, // every step of every loop ran to its end
    Stopped,  // Stop (or a close of the window) ended it
    Signal,   // SIGINT, SIGTERM or SIGHUP ended it
    LinkLost, // the link was lost and the run was set to end then
    GaveUp,   // read-back cycles in a row without a reading
};
// "finished", "stopped", "signal", "link lost", "gave up": the words of the files.
inline QString runEndWord(RunEndedBy how)
{
    switch (how) {
    case RunEndedBy::Finished:
        return QStringLiteral("finished");
    case RunEndedBy::Stopped:
        return QStringLiteral("stopped");
    case RunEndedBy::Signal:
        return QStringLiteral("signal");
    case RunEndedBy::LinkLost:
        return QStringLiteral("link lost");
    case RunEndedBy::GaveUp:
        return QStringLiteral("gave up");
    }
    return QString();
}

// Listens to a run. Every call happens on the run's thread, in the run's order:
// runStarted, then per loop loopStarted, per step stepStarted and one sample per
// read-back cycle, and at last runEndedBy (also after Stop, a close or a signal).
class RunObserver
{
public:
    virtual ~RunObserver() = default;
    virtual void runStarted(const _runInfo &) {}
    virtual void loopStarted(int /*loop*/) {}
    // `rec` is the step's row of the step table (its settings and its twelve bounds);
    // `active` says which outputs the step drives.
    virtual void stepStarted(int /*loop*/, int /*step*/, const _stepRec & /*rec*/, const bool /*active*/[3]) {}
    virtual void sample(const _readingSample &) {}
    // The run has ended, and how. By default it calls runEnded with `userBreak` true for
    // every way but Finished: the run is incomplete.
    virtual void runEndedBy(RunEndedBy how) { runEnded(how != RunEndedBy::Finished); }
    // userBreak: the run did not finish (Stop, a close, a signal, a lost link, a give-up).
    virtual void runEnded(bool /*userBreak*/) {}
};
