#include "run/engine.h"

#include "core/msglog.h"
#include "core/quitsignals.h"
#include "core/seams.h"
#include "core/textfmt.h"
#include "run/runfiles.h"
#include "run/runtext.h"

#include <QCoreApplication>

#include <cmath>
#include <limits>

_stepRange findSteps(const _stepRec *table, int rowCount)
{
    _stepRange r;
    r.endRow = rowCount;
    for (int row = 1; row <= rowCount - 1; ++row) {
        if (table[row].periodMs == 0) {
            r.endRow = row;
            break;
        }
        r.totalPeriod += table[row].periodMs;
    }
    return r;
}

int firstNegativeStep(const _stepRec *table, int endRow)
{
    for (int row = 1; row < endRow; ++row) {
        if (table[row].periodMs < 0)
            return row;
    }
    return 0;
}

RunEngine::RunEngine(_comm *l) : link(l), fe(&noFrontEnd) {}

void RunEngine::addObserver(RunObserver *o)
{
    if (o && !observers.contains(o))
        observers.append(o);
}

void RunEngine::removeObserver(RunObserver *o) { observers.removeAll(o); }

QString RunEngine::exchange(const QString &cmd, int query, bool *cut)
{
    const ExchangeResult r = comm_exchange(link, cmd, query);
    if (cut)
        *cut = r.cut;
    if (r.failed)
        ++lastFailedExchanges;
    if (r.linkLost && !lastLinkLost) {
        lastLinkLost = true;
        lastLinkText = r.why;
    }
    if (r.linkLost && cur && cur->endOnLinkLoss && !ended()) {
        ending = RunEnd::LinkLost;
        showMsg(QStringLiteral("The link was lost (") + r.why + QStringLiteral("): the run ends."), 0);
    }
    return r.text;
}

bool RunEngine::reading(const QString &query, Quantity q, double *value)
{
    ++lastReadings;
    bool cut = false;
    const QString reply = exchange(query, 1, &cut);
    // A reply cut at a zero byte is a fragment: never a number read from it.
    if (!cut && replyValue(reply, q, ctx->profile.commandSet, value))
        return true;
    ++lastFailedReadings;
    return false;
}

void RunEngine::publishSample(int loop, int step, const QDateTime &when, const _readings &rd, const double v[3],
                              const double i[3])
{
    if (observers.isEmpty())
        return;
    _readingSample s;
    s.elapsedMs = sinceStart.elapsed();
    s.wallClock = when;
    s.loop = loop;
    s.step = step;
    s.rounded = true; // readingOf rounded v and i to the patterns
    for (int k = 0; k < 3; ++k) {
        s.read[k] = rd.read[k];
        s.v[k] = v[k];
        s.i[k] = i[k];
        s.vText[k] = rd.v[k];
        s.iText[k] = rd.i[k];
    }
    for (RunObserver *o : observers)
        o->sample(s);
}

// Stop, or a stop that cannot wait (a signal, the window closing), which also cuts the
// run's waits.
bool RunEngine::stopAsked() const { return ctx->stop.requested() || runWaitsCut(); }

// One step; false when it found a stop asked for before starting.
bool RunEngine::runStep(int loop, int s)
{
    const _stepRec &rec = cur->table[s];
    const _stepSet set{{rec.Vset1, rec.Vset2, rec.Vset3}, {rec.Iset1, rec.Iset2, rec.Iset3}};
    bool active[3];
    for (int k = 0; k < 3; ++k) {
        active[k] = outputActive(set, k + 1, ctx->profile.commandSet);
        if (active[k])
            used[k] = true;
    }
    if (stopAsked())
        return false;

    report_header(report, stepHeader(s));
    fe->stepMarked(s);
    for (RunObserver *o : observers)
        o->stepStarted(loop, s, rec, active);

    const uint32_t t0 = programStep(set, active);
    if (!ended())
        runWaitMs(uint32_t(qMax<int32_t>(0, ctx->timing.delayMs)));
    if (runWaitsCut()) {
        cutShort = true;
        return true; // no read-back: the run ends as at Stop
    }
    readBack(loop, s, rec.periodMs, active, t0);
    return true;
}

// The step's command lines and its programming exchanges, in the command set's order: the
// command lines, the fixed output's command (sent, then its line), T0, the programming
// commands, the outputs-on commands, the fixed output's command again. Returns T0.
uint32_t RunEngine::programStep(const _stepSet &set, const bool active[3])
{
    const CommandSet cs = ctx->profile.commandSet;
    const CommandTable &table = commandTable(cs);
    const int query = table.answered ? 1 : 0;
    const QStringList program = programCommands(cs, set, active, ctx->profile.vFormat, ctx->profile.iFormat);
    for (const QString &c : program)
        report_line(report, commandLine(logTimeStamp(), c));
    QString fixed;
    if (table.fixedOutput > 0 && active[table.fixedOutput - 1]) {
        fixed = fixedOutputCommand(cs, set.Vset[table.fixedOutput - 1]);
        if (!fixed.isEmpty()) {
            exchange(fixed, query);
            report_line(report, commandLine(logTimeStamp(), fixed));
        }
    }

    const uint32_t t0 = seams::tickCount();
    for (const QString &c : program)
        exchange(c, query);
    for (const QString &c : table.outputsOn)
        exchange(c, query);
    if (!fixed.isEmpty())
        exchange(fixed, query);
    return t0;
}

// What one read-back cycle read.
struct RunEngine::CycleReadings {
    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    _readings rd;
    double v[3] = {kNaN, kNaN, kNaN}; // the readings' numbers, rounded to the patterns
    double i[3] = {kNaN, kNaN, kNaN};
    int queries = 0;
    bool anyNumber = false; // a reading of this cycle was a number
};

// Read-back cycles until the period since T0 has passed or Stop was pressed; at least one.
void RunEngine::readBack(int loop, int s, int32_t periodMs, const bool active[3], uint32_t t0)
{
    const QChar sep = regionalDecimal(); // once per step, not per reading
    for (;;) {
        fe->progressChanged(progressPosition(seams::tickCount(), loopStart, cur->totalPeriod));
        CycleReadings c;
        if (readCycle(active, sep, c) == CycleEnd::Cut)
            break;
        reportCycle(loop, s, c);
        if (ended())
            break;
        const uint32_t wait = cycleWaitMs(ctx->timing.measMs, ctx->timing.rbackMs, c.queries);
        if (wait == 0 && c.queries == 0) {
            // No exchange and no wait in this cycle: handle the waiting events once, so
            // that Stop, the clock and the logs stay alive in a step without active output.
            QCoreApplication::processEvents();
        }
        runWaitMs(wait);
        if (!periodRunning(seams::tickCount(), t0, periodMs))
            break;
        if (stopAsked()) {
            cutShort = true; // the step ends before its period is over
            break;
        }
    }
}

// The queries of one cycle: voltage, then current, of each active output the command set
// reads back, in the order 1, 2, 3. Cut when the run is to end at once (the cycle is not
// completed).
RunEngine::CycleEnd RunEngine::readCycle(const bool active[3], QChar sep, CycleReadings &c)
{
    const CommandSet cs = ctx->profile.commandSet;
    for (int k = 0; k < 3; ++k) {
        if (!active[k] || !programmableOutput(cs, k + 1)) // the fixed output is never read back
            continue;
        if (runWaitsCut()) {
            cutShort = true;
            return CycleEnd::Cut;
        }
        c.rd.read[k] = true;
        if (ended()) { // the run ends: the rest of the cycle is not asked for
            c.rd.v[k] = c.rd.i[k] = kNoReading;
            continue;
        }
        double x = 0;
        if (reading(voltageQuery(cs, k + 1), Quantity::Voltage, &x)) {
            c.v[k] = readingOf(x, ctx->profile.vFormat, sep, &c.rd.v[k]);
            c.anyNumber = true;
        } else {
            c.rd.v[k] = kNoReading;
        }
        if (ended()) {
            c.rd.i[k] = kNoReading;
        } else if (reading(currentQuery(cs, k + 1), Quantity::Current, &x)) {
            c.i[k] = readingOf(x, ctx->profile.iFormat, sep, &c.rd.i[k]);
            c.anyNumber = true;
        } else {
            c.rd.i[k] = kNoReading;
        }
        c.queries += 2;
    }
    return CycleEnd::Completed;
}

// A completed cycle: its readback line, its sample, and the give-up count.
void RunEngine::reportCycle(int loop, int s, const CycleReadings &c)
{
    const QDateTime now = localDateTimeNow();
    report_line(report, readbackLine(logTimeStamp(now.time()), c.rd));
    publishSample(loop, s, now, c.rd, c.v, c.i);
    if (c.queries == 0 || ended())
        return;
    silentCycles = c.anyNumber ? 0 : silentCycles + 1;
    if (cur->giveUpCycles > 0 && silentCycles >= cur->giveUpCycles) {
        ending = RunEnd::GaveUp;
        showMsg(QStringLiteral("No reading in %1 read-back cycles in a row (no reply was a number): the run ends.")
                    .arg(silentCycles),
                0);
    }
}

// The loops of the run; true when a stop was found at the start of a step.
bool RunEngine::runLoops()
{
    const _runSetup &setup = *cur;
    bool userBroke = false;
    for (int64_t loop = 1; loop <= setup.loopCount && !userBroke && !ended(); ++loop) {
        loopStart = seams::tickCount();
        fe->progressChanged(0);
        fe->loopStarted(int(loop), setup.loopCount, loopCaption(int(loop), setup.loopCount));
        fe->stepNumbersReset(setup.endRow);
        if (setup.loopCount != 1)
            report_header(report, loopHeader(int(loop)));
        for (RunObserver *o : observers)
            o->loopStarted(int(loop));
        for (int s = 1; s < setup.endRow; ++s) {
            if (!runStep(int(loop), s)) {
                userBroke = true;
                break;
            }
            if (ended())
                break;
        }
        if (!userBroke && !ended())
            fe->progressChanged(10000);
    }
    return userBroke;
}

bool RunEngine::run(const _runSetup &setup, const RunContext &context)
{
    cur = &setup;
    ctx = &context;
    running = true;
    ending = RunEnd::Finished;
    silentCycles = 0;
    cutShort = false;
    signalsAtStart = quitSignalsReceived();
    lastLinkLost = false;
    lastLinkText.clear();
    lastFailedExchanges = 0;
    lastReadings = 0;
    lastFailedReadings = 0;
    allowRunWaits();
    lastReportSaved = false;
    lastReportMissing = 0;
    fe->controlsLocked(true);
    // Replies the instrument still holds (a Write of a query, another program) must not
    // answer the run's queries.
    comm_clear(link);
    fe->progressChanged(0);
    clockStartUtc = QDateTime::currentDateTimeUtc(); // the clock's ticks then need no time zone
    sinceStart.start();
    fe->clockStarted();
    used[0] = used[1] = used[2] = false;
    showMsg(QString(), -1);
    const QDateTime start = QDateTime::currentDateTime();
    // The run's files: one base name for all of them, numbered when another run (or
    // anything else) holds one of its names.
    RunFiles files;
    files.claim(setup.outputDir, setup.model, start);
    const bool created = report_open(report, files);
    lastReportPath = report.path;

    _runInfo info;
    info.model = trimCtl(setup.model);
    info.reportPath = lastReportPath;
    info.start = start;
    info.loopCount = setup.loopCount;
    info.stepCount = setup.endRow - 1;
    info.commandSet = context.profile.commandSet;
    info.vFormat = context.profile.vFormat;
    info.iFormat = context.profile.iFormat;
    info.files = &files;
    for (RunObserver *o : observers)
        o->runStarted(info);
    files.release(); // the files nobody took are removed

    const bool userBroke = runLoops();

    // The end: switch-off, report, end lines, clock, controls.
    const _switchOff off = switchOffCommands(context.profile.commandSet, used);
    for (const QString &c : off.commands)
        exchange(c, off.query ? 1 : 0);
    report_close(report);
    lastReportSaved = created && !report.failed;
    lastReportMissing = report.missingLines();
    // A stop, also one that only cut the last step short, leaves the run incomplete; so
    // does an end by the link or the instrument.
    const bool stopped = userBroke || cutShort;
    if (stopped)
        lastEnd = quitSignalsReceived() != signalsAtStart ? RunEnd::Signal : RunEnd::Stopped;
    else
        lastEnd = ending;
    // The output log's end line: a stop that cut the last step of the last loop short
    // still ends the procedure as finished; one found at a step's start, or an end by the
    // link or the instrument, ends it as a break.
    const bool broke = userBroke || ending != RunEnd::Finished;
    showMsg(QString(), 2);
    showMsg(broke ? QStringLiteral("(USER BREAK)") : QStringLiteral("(PROCEDURE FINISHED)"), 2);
    for (RunObserver *o : observers)
        o->runEndedBy(lastEnd);
    fe->clockStopped();
    fe->controlsLocked(false);
    running = false;
    cur = nullptr;
    ctx = nullptr;
    fe->runEnded(lastEnd != RunEnd::Finished);
    return stopped;
}
