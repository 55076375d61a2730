#pragma once
// The run engine: a whole procedure run without any window. It works on the parsed step
// table, the loop count and the link, with the run context (the model's profile, the
// timing settings read at each use, the stop request: run/runcontext.h), writes the
// report and the logs (through the attached message sink), and tells its front end
// about every visible effect in the order a run makes them. Reading samples and the
// moments around them go to the run observers (run/sample.h).
#include "link/comm.h"
#include "procedure/steps.h"
#include "run/report.h"
#include "run/runcontext.h"
#include "run/runtext.h"
#include "run/sample.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QVector>
#include <cstdint>

// The steps of a parsed table: rows 1 to endRow - 1, and the sum of their periods.
struct _stepRange {
    int endRow = 1;          // first row that is not a step (1: no step at all)
    int64_t totalPeriod = 0; // ms
};
// Searches rows 1 to rowCount - 1: the first row whose period is 0 (an empty or "*"
// period cell, a period without a unit, 0) ends the procedure; no such row: all are steps.
_stepRange findSteps(const _stepRec *table, int rowCount);
// The first step (1 .. endRow - 1) with a negative period, 0 when there is none.
int firstNegativeStep(const _stepRec *table, int endRow);

// The visible effects of a run, for a front end to show. Every call happens inside
// RunEngine::run, in this order: controls locked, progress 0, clock started, (logs
// emptied, report opened, observers' runStarted); per loop: progress 0, loop started
// (caption), step numbers reset, (loop header, observers' loopStarted); per step: (step
// header) step marked, (observers' stepStarted, command lines), per read-back cycle the
// progress (then the readback line and the observers' sample); at the end: (switch-off,
// report closed with its file message, end lines, observers' runEndedBy) clock stopped,
// controls unlocked, run ended.
class RunFrontEnd
{
public:
    virtual ~RunFrontEnd() = default;
    // The editing controls are locked at the start (true) and unlocked at the end (false).
    virtual void controlsLocked(bool /*locked*/) {}
    // The progress position, 0 to 10000.
    virtual void progressChanged(int /*position*/) {}
    // The run clock starts from RunEngine::clockStart() (set just before).
    virtual void clockStarted() {}
    virtual void clockStopped() {}
    // A loop starts; `caption` is the loop counter text, "(2/3)" or "(7/\u221E)".
    virtual void loopStarted(int /*loop*/, int /*loopCount*/, const QString & /*caption*/) {}
    // Rows 1 to endRow - 1 show their plain step numbers again (the marker is removed).
    virtual void stepNumbersReset(int /*endRow*/) {}
    // Step `step` starts: the previous row shows its plain number, this row the marker.
    virtual void stepMarked(int /*step*/) {}
    // The run has ended (after the controls were unlocked); userBreak: it did not finish
    // (RunEngine::howEnded says how).
    virtual void runEnded(bool /*userBreak*/) {}
};

// What a run is started with.
struct _runSetup {
    const _stepRec *table = nullptr; // indexed by grid row; rows 1 .. endRow - 1 are steps
    int endRow = 1;
    int64_t totalPeriod = 0; // ms, sum of the steps' periods
    int loopCount = 1;       // 999999999 for "Infinite"
    QString model;           // the model text (the report's name begins with it)
    QString outputDir;       // folder of the report file, trailing '/' included
    // A run without an operator (the command line): a lost link ends the run at once
    // (the end sequence is attempted); the window keeps going as it always has.
    bool endOnLinkLoss = false;
    // Ends the run after this many read-back cycles in a row in which no reading was a
    // number (nothing came, or nothing that converts); 0: never.
    int giveUpCycles = 0;
};

// How a run ended (run/sample.h).
using RunEnd = RunEndedBy;

class RunEngine
{
public:
    explicit RunEngine(_comm *link = &theLink);

    // The front end that shows the run (nullptr: none).
    void setFrontEnd(RunFrontEnd *frontEnd) { fe = frontEnd ? frontEnd : &noFrontEnd; }
    void addObserver(RunObserver *o);
    void removeObserver(RunObserver *o);

    // Runs the whole procedure (start sequence, loops, steps, end sequence); returns when
    // it has ended. Stop is the context's stop token, looked at between read-back
    // cycles and at the start of each step; the caller clears it before the start. A
    // stop that cannot wait (cutRunWaits, core/msglog.h) also ends the delay or
    // read-back wait in progress and drops the rest of the step: the exchange in
    // progress completes, then the run ends as it does at Stop. Before anything is sent
    // the instrument's unread replies are dropped (comm_clear). Returns true when a stop
    // ended the run, also one that cut its last step short (whose output log still ends
    // with "(PROCEDURE FINISHED)").
    bool run(const _runSetup &setup, const RunContext &context);

    // Between the start and the end of run().
    bool active() const { return running; }
    // When the run clock of the run in progress (or the last run) started, in UTC.
    QDateTime clockStart() const { return clockStartUtc; }
    // The last run: its report file (the name it was created under), whether the report
    // was saved in full and how many of its lines are missing.
    QString reportPath() const { return lastReportPath; }
    bool reportSaved() const { return lastReportSaved; }
    int64_t reportLinesMissing() const { return lastReportMissing; }
    // Whether the link was lost under it (the serial port failed or hung up, or a GPIB
    // write found no device), and the failure text.
    bool linkLost() const { return lastLinkLost; }
    QString linkLostText() const { return lastLinkText; }
    // Exchanges of the run (the switch-off included) that failed: no reply came back (a
    // port or driver error, a time-out, nothing or half a reply received).
    int64_t failedExchanges() const { return lastFailedExchanges; }
    // An exchange failed or the link was lost.
    bool linkFailed() const { return lastLinkLost || lastFailedExchanges > 0; }
    // The readings the run asked for (a voltage or a current query of a read-back
    // cycle), and those that failed: shown as "n/a(*)" because no reply came, the reply
    // was not a number, or it was cut at a zero byte.
    int64_t readingsAsked() const { return lastReadings; }
    int64_t failedReadings() const { return lastFailedReadings; }
    // How it ended: Finished only when every step of every loop ran to its end; a stop
    // (Stop, a close) is Stopped, or Signal when a quit signal arrived during the run.
    RunEndedBy howEnded() const { return lastEnd; }
    bool incomplete() const { return lastEnd != RunEndedBy::Finished; }
    bool gaveUp() const { return lastEnd == RunEnd::GaveUp; }

private:
    struct CycleReadings;
    enum class CycleEnd { Completed, Cut };

    QString exchange(const QString &cmd, int query, bool *cut = nullptr);
    // A read-back query: the reading's number, or false for "n/a(*)" (counted).
    bool reading(const QString &query, Quantity q, double *value);
    bool ended() const { return ending != RunEnd::Finished; }
    bool stopAsked() const;
    bool runLoops();
    bool runStep(int loop, int s);
    uint32_t programStep(const _stepSet &set, const bool active[3]);
    void readBack(int loop, int s, int32_t periodMs, const bool active[3], uint32_t t0);
    CycleEnd readCycle(const bool active[3], QChar sep, CycleReadings &c);
    void reportCycle(int loop, int s, const CycleReadings &c);
    void publishSample(int loop, int step, const QDateTime &when, const _readings &rd, const double v[3],
                       const double i[3]);

    _comm *link;
    RunFrontEnd *fe = nullptr;
    RunFrontEnd noFrontEnd;
    QVector<RunObserver *> observers;

    // the run in progress
    const _runSetup *cur = nullptr;
    const RunContext *ctx = nullptr;
    QDateTime clockStartUtc;
    bool running = false;
    bool used[3] = {false, false, false};
    uint32_t loopStart = 0;
    QElapsedTimer sinceStart;
    _report report;

    RunEnd ending = RunEnd::Finished; // the run in progress: LinkLost/GaveUp end it
    int silentCycles = 0;             // read-back cycles in a row without a reading
    bool cutShort = false;            // a stop ended a step before its period was over
    unsigned signalsAtStart = 0;      // quitSignalsReceived() when the run started

    QString lastReportPath;
    bool lastReportSaved = false;
    int64_t lastReportMissing = 0;
    bool lastLinkLost = false;
    QString lastLinkText;
    int64_t lastFailedExchanges = 0;
    int64_t lastReadings = 0;
    int64_t lastFailedReadings = 0;
    RunEnd lastEnd = RunEnd::Finished;
};
