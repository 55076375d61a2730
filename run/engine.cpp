#include "run/engine.h"

#include "core/globals.h"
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

bool RunEngine::reading(const QString &query, Quantity q, bool legacy, double *value)
{
    ++lastReadings;
    bool cut = false;
    const QString reply = exchange(query, 1, &cut);
    // A reply cut at a zero byte is a fragment: never a number read from it.
    if (!cut && replyValue(reply, q, legacy, value))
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

namespace {
// Stop, or a stop that cannot wait (a signal, the window closing), which also cuts the
// run's waits.
bool stopAsked() { return userBreak || runWaitsCut(); }
} // namespace

// One step; false when it found a stop asked for before starting.
bool RunEngine::runStep(int loop, int s)
{
    const _stepRec &rec = cur->table[s];
    const _stepSet set{{rec.Vset1, rec.Vset2, rec.Vset3}, {rec.Iset1, rec.Iset2, rec.Iset3}};
    const bool legacy = legacyCmdSet;
    bool active[3];
    for (int k = 0; k < 3; ++k) {
        active[k] = outputActive(set, k + 1, legacy);
        if (active[k])
            used[k] = true;
    }
    if (stopAsked())
        return false;

    report_header(report, stepHeader(s));
    fe->stepMarked(s);
    for (RunObserver *o : observers)
        o->stepStarted(loop, s, rec, active);

    // The command lines (and, with the legacy set, the first fixed-output command).
    QString combined;
    QStringList legacyCmds;
    QString vdd;
    if (!legacy) {
        combined = normalSetCommand(set, active, vFormat, iFormat);
        report_line(report, commandLine(logTimeStamp(), combined));
    } else {
        legacyCmds = legacySetCommands(set, active, vFormat, iFormat);
        for (const QString &c : legacyCmds)
            report_line(report, commandLine(logTimeStamp(), c));
        if (active[2]) {
            vdd = vddCommand(rec.Vset3);
            if (!vdd.isEmpty()) {
                exchange(vdd, 1);
                report_line(report, commandLine(logTimeStamp(), vdd));
            }
        }
    }

    const uint32_t t0 = seams::tickCount();

    if (!legacy) {
        exchange(combined, 0);
    } else {
        for (const QString &c : legacyCmds)
            exchange(c, 1);
        exchange(QStringLiteral("OUT1"), 1);
        if (!vdd.isEmpty())
            exchange(vdd, 1);
    }

    if (!ended())
        runWaitMs(uint32_t(qMax<int32_t>(0, delayTime)));
    if (runWaitsCut()) {
        cutShort = true;
        return true; // no read-back: the run ends as at Stop
    }

    // Readback cycles until the period has passed or Stop was pressed; at least one.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QChar sep = regionalDecimal(); // once per step, not per reading
    for (;;) {
        fe->progressChanged(progressPosition(seams::tickCount(), loopStart, cur->totalPeriod));
        _readings rd;
        double v[3] = {nan, nan, nan};
        double i[3] = {nan, nan, nan};
        int queries = 0;
        bool anyNumber = false; // a reading of this cycle was a number
        const int readable = legacy ? 2 : 3; // the fixed output is never read back
        bool cut = false;
        for (int k = 0; k < readable; ++k) {
            if (!active[k])
                continue;
            if (runWaitsCut()) { // the run is to end at once: the cycle is not completed
                cut = true;
                cutShort = true;
                break;
            }
            rd.read[k] = true;
            if (ended()) { // the run ends: the rest of the cycle is not asked for
                rd.v[k] = rd.i[k] = kNoReading;
                continue;
            }
            const QString vPattern = vFormat;
            double x = 0;
            if (reading(voltageQuery(k + 1), Quantity::Voltage, legacy, &x)) {
                v[k] = readingOf(x, vPattern, sep, &rd.v[k]);
                anyNumber = true;
            } else {
                rd.v[k] = kNoReading;
            }
            const QString iPattern = iFormat;
            if (ended()) {
                rd.i[k] = kNoReading;
            } else if (reading(currentQuery(k + 1), Quantity::Current, legacy, &x)) {
                i[k] = readingOf(x, iPattern, sep, &rd.i[k]);
                anyNumber = true;
            } else {
                rd.i[k] = kNoReading;
            }
            queries += 2;
        }
        if (cut)
            break;
        const QDateTime now = localDateTimeNow();
        report_line(report, readbackLine(logTimeStamp(now.time()), rd));
        publishSample(loop, s, now, rd, v, i);
        if (queries > 0 && !ended()) {
            silentCycles = anyNumber ? 0 : silentCycles + 1;
            if (cur->giveUpCycles > 0 && silentCycles >= cur->giveUpCycles) {
                ending = RunEnd::GaveUp;
                showMsg(QStringLiteral("No reading in %1 read-back cycles in a row (no reply was a number): the run ends.")
                            .arg(silentCycles),
                        0);
            }
        }
        if (ended())
            break;
        const uint32_t wait = cycleWaitMs(measTime, rbackTime, queries);
        if (wait == 0 && queries == 0) {
            // No exchange and no wait in this cycle: handle the waiting events once, so
            // that Stop, the clock and the logs stay alive in a step without active output.
            QCoreApplication::processEvents();
        }
        runWaitMs(wait);
        if (!periodRunning(seams::tickCount(), t0, rec.periodMs))
            break;
        if (stopAsked()) {
            cutShort = true; // the step ends before its period is over
            break;
        }
    }
    return true;
}

bool RunEngine::run(const _runSetup &setup)
{
    cur = &setup;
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
    startTime = QDateTime::currentDateTimeUtc(); // the clock's ticks then need no time zone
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
    info.legacy = legacyCmdSet;
    info.vFormat = vFormat;
    info.iFormat = iFormat;
    info.files = &files;
    for (RunObserver *o : observers)
        o->runStarted(info);
    files.release(); // the files nobody took are removed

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

    // The end: switch-off, report, end lines, clock, controls.
    const _switchOff off = switchOffCommands(legacyCmdSet, used);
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
    fe->runEnded(lastEnd != RunEnd::Finished);
    return stopped;
}
