#pragma once
// The output of a command-line run on standard error: the console (a live line on a
// terminal, one line per step otherwise), the message sink of the run and its progress.
#include "core/msglog.h"
#include "run/engine.h"
#include "run/runtext.h"
#include "run/sample.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <unistd.h>

// "hh:mm:ss", the hours going on past 24.
QString hms(int64_t ms);

// Standard error: the progress (a live line on a terminal, one line per step otherwise),
// the messages, and the result.
class Console
{
public:
    explicit Console(bool quiet) : quiet(quiet), tty(::isatty(STDERR_FILENO) == 1) {}

    // A message line (also with --quiet when `always`).
    void line(const QString &text, bool always = false)
    {
        if (quiet && !always)
            return;
        endLive();
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    // The live status line (terminal) or nothing.
    void live(const QString &text)
    {
        if (quiet || !tty)
            return;
        std::fprintf(stderr, "\r%s\033[K", text.toLocal8Bit().constData());
        std::fflush(stderr);
        liveShown = true;
    }
    bool isTerminal() const { return tty; }
    bool isQuiet() const { return quiet; }

private:
    void endLive()
    {
        if (!liveShown)
            return;
        std::fputs("\r\033[K", stderr);
        liveShown = false;
    }
    bool quiet;
    bool tty;
    bool liveShown = false;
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
        loop = l;
    }
    void stepStarted(int, int s, const _stepRec &, const bool[3]) override
    {
        stepDone();
        step = s;
        cycles = 0;
        last.clear();
        lastStale = false;
        showLive(true);
    }
    void sample(const _readingSample &smp) override
    {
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
    void runEnded(bool) override { stepDone(); }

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
        console.live(position() + lastReadings());
    }
    // Not on a terminal: one line per step, when it has ended.
    void stepDone()
    {
        if (step == 0)
            return;
        if (!console.isTerminal())
            console.line(position() + QStringLiteral(" cycles %1").arg(cycles) + lastReadings());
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
    QString last;          // made from the fields below when stale
    bool lastStale = false;
    bool lastRead[3] = {false, false, false};
    QString lastV[3], lastI[3];
    QElapsedTimer clock;
    QElapsedTimer painted;
};
