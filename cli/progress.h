#pragma once
// The output of a command-line run on standard error: the console (a live line on a
// terminal, one line per step otherwise), the message sink of the run and its progress.
#include "core/msglog.h"
#include "run/engine.h"
#include "run/runrecord.h"
#include "run/runtext.h"
#include "run/sample.h"
#include "run/verdict.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <unistd.h>

// "hh:mm:ss", the hours going on past 24.
QString hms(int64_t ms);

// The failing steps, for the progress lines: "002" or "002, 005" (at most five step
// numbers, then "..."); the steps in the order of their numbers.
QString failingStepNumbers(const std::map<int, _failedStep> &failed);
// The run verdict so far: "FAIL at step 002", "FAIL at steps 002, 005", "PASS so far",
// "no bound checked".
QString verdictSoFar(Verdict v, const std::map<int, _failedStep> &failed);
// The failing steps for the last line: "step 002" and, when the run had more than one
// loop, the loops it failed in: "step 002 (loops 1, 3), step 005 (loop 2)"; more than
// kNamedLoops loops: "(loops 1, 2, 3, 4, 5 and 7 more)".
QString failedStepsText(const std::map<int, _failedStep> &failed, bool oneLoop);
// A step's own verdict: "step PASS", "step FAIL (vout2<Vo2_L)", "step none" (nothing checked).
QString stepVerdictText(const _stepResult &r);

// The text as the terminal is to show it: every control character but TAB (C0, DEL
// and the C1 controls U+0080..U+009F) written as "\xNN", so that no byte an instrument
// sent (an escape sequence, a carriage return, a line feed) acts on the terminal or
// starts a line of its own. The rest stays as it is.
QString terminalText(const QString &text);

// Writes all of `bytes` to `fd`, again after an interruption or a partial write; false
// when it could not, with errno set (EPIPE: nobody reads the other end any more).
bool writeAllTo(int fd, const QByteArray &bytes);

// Standard error: the progress (a live line on a terminal, one line per step otherwise),
// the messages, and the result. Control characters are shown escaped (terminalText).
// Once nobody reads standard error any more (the reader of its pipe is gone), nothing
// more is printed: the run goes on, its files are its result.
class Console
{
public:
    explicit Console(bool quiet, int fd = STDERR_FILENO) : quiet(quiet), fd(fd), tty(::isatty(fd) == 1) {}

    // A message line (also with --quiet when `always`).
    void line(const QString &text, bool always = false)
    {
        if (quiet && !always)
            return;
        QByteArray out = endLive();
        out += terminalText(text).toLocal8Bit();
        out += '\n';
        put(out);
    }
    // The live status line (terminal) or nothing.
    void live(const QString &text)
    {
        if (quiet || !tty)
            return;
        put("\r" + terminalText(text).toLocal8Bit() + "\033[K");
        liveShown = true;
    }
    bool isTerminal() const { return tty; }
    bool isQuiet() const { return quiet; }
    // Nobody reads the output any more (EPIPE): nothing is printed from then on.
    bool readerGone() const { return gone; }

private:
    QByteArray endLive()
    {
        if (!liveShown)
            return QByteArray();
        liveShown = false;
        return QByteArrayLiteral("\r\033[K");
    }
    void put(const QByteArray &bytes);

    bool quiet;
    int fd;
    bool tty;
    bool liveShown = false;
    bool gone = false;
};

// The logs of a command-line run: the system message log's lines go to standard error
// while no procedure runs (connection, identity) and, during a run, its file messages
// and internal errors; the per-exchange lines of a run and the output log (which is the
// report file) are not repeated there.
class ConsoleSink : public MessageSink
{
public:
    explicit ConsoleSink(Console &c) : console(c) {}
    bool inRun = false;
    std::function<void()> beforeLine; // the progress' pending step line goes first

    void clearLogs() override {}
    void systemLine(const QString &text, bool capped) override
    {
        if (!capped || !inRun || text.startsWith(QLatin1String("File: "))) {
            if (beforeLine)
                beforeLine();
            console.line(text, !capped);
        }
    }
    void outputLine(const QString &) override {}
    void status(const QString &, int) override {}
    bool keepsExchangeLines() const override { return !inRun; }

private:
    Console &console;
};

// Progress of the run on standard error.
class ConsoleProgress : public RunFrontEnd, public RunObserver
{
public:
    ConsoleProgress(Console &c, ConsoleSink &s, int64_t totalPeriod, int stepCount)
        : console(c), sink(s), total(totalPeriod), steps(stepCount)
    {
        sink.beforeLine = [this] { stepDone(); };
    }
    ~ConsoleProgress() override { sink.beforeLine = nullptr; }

    void controlsLocked(bool locked) override { sink.inRun = locked; }
    void runStarted(const _runInfo &info) override
    {
        tally.runStarted(info);
        failed.clear();
        loops = info.loopCount;
        clock.start();
        console.line(QStringLiteral("Running %1 step(s), %2 loop(s); report %3")
                         .arg(steps)
                         .arg(loops == kInfiniteLoops ? QStringLiteral("endless") : QString::number(loops))
                         .arg(info.reportPath));
    }
    void loopStarted(int l) override
    {
        stepDone();
        tally.loopStarted(l);
        loop = l;
    }
    void stepStarted(int l, int s, const _stepRec &rec, const bool active[3]) override
    {
        stepDone();
        tally.stepStarted(l, s, rec, active);
        step = s;
        cycles = 0;
        last.clear();
        lastStale = false;
        showLive(true);
    }
    void sample(const _readingSample &smp) override
    {
        tally.sample(smp);
        ++cycles;
        // The texts are kept; the line is made only when it is shown.
        for (int k = 0; k < 3; ++k) {
            lastRead[k] = smp.read[k];
            if (smp.read[k]) {
                lastV[k] = smp.vText[k];
                lastI[k] = smp.iText[k];
            }
        }
        lastStale = true;
        showLive(false);
    }
    void runEndedBy(RunEndedBy how) override
    {
        stepDone();
        tally.runEndedBy(how);
    }

private:
    QString position() const
    {
        const QString of = loops == kInfiniteLoops ? QString(QChar(0x221E)) : QString::number(loops);
        const QString totalText =
            loops == kInfiniteLoops ? QString(QChar(0x221E)) : hms(total * int64_t(qMax(loops, 0)));
        return QStringLiteral("loop %1/%2 step %3/%4 %5 / %6")
            .arg(loop)
            .arg(of)
            .arg(step, 3, 10, QLatin1Char('0'))
            .arg(steps, 3, 10, QLatin1Char('0'))
            .arg(hms(clock.elapsed()), totalText);
    }
    // The verdict so far, the step in progress included.
    QString soFar()
    {
        std::map<int, _failedStep> now = failed;
        if (const _stepResult *r = tally.currentStep(); r && r->verdict() == Verdict::Fail)
            now[r->step].loops += 1;
        return verdictSoFar(tally.runVerdict(), now);
    }

    // The readings of the last cycle: " Vout1=5.00 Iout1=0.500" per output read.
    const QString &lastReadings()
    {
        if (lastStale) {
            last.clear();
            for (int k = 0; k < 3; ++k) {
                if (!lastRead[k])
                    continue;
                last += QStringLiteral(" Vout%1=%2 Iout%1=%3").arg(k + 1).arg(lastV[k], lastI[k]);
            }
            lastStale = false;
        }
        return last;
    }
    void showLive(bool force)
    {
        if (!console.isTerminal())
            return;
        if (!force && painted.isValid() && painted.elapsed() < 100)
            return;
        painted.start();
        console.live(position() + QStringLiteral(" | ") + soFar() + QStringLiteral(" |") + lastReadings());
    }
    // Not on a terminal: one line per step, when it has ended, with the step's verdict
    // and the run's so far.
    void stepDone()
    {
        if (step == 0)
            return;
        const _stepResult *r = tally.currentStep();
        if (r && r->verdict() == Verdict::Fail)
            failed[r->step].loops += 1;
        if (!console.isTerminal())
            console.line(position() + QStringLiteral(" cycles %1").arg(cycles) + lastReadings() + QStringLiteral(" | ")
                         + (r ? stepVerdictText(*r) + QStringLiteral(" | ") : QString()) + QStringLiteral("run ")
                         + soFar());
        step = 0;
    }

    Console &console;
    ConsoleSink &sink;
    int64_t total;
    int steps;
    int loops = 1;
    int loop = 0;
    int step = 0;
    int cycles = 0;
    QString last; // made from the fields below when stale
    bool lastStale = false;
    bool lastRead[3] = {false, false, false};
    QString lastV[3], lastI[3];
    VerdictTally tally;
    std::map<int, _failedStep> failed; // steps that failed in a loop that is over
    QElapsedTimer clock;
    QElapsedTimer painted;
};
