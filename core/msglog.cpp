#include "core/msglog.h"

#include "core/seams.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <vector>

namespace {
MessageSink *currentSink = nullptr;
} // namespace

void setMessageSink(MessageSink *sink) { currentSink = sink; }

MessageSink *messageSink() { return currentSink; }

bool exchangeLinesKept() { return currentSink && currentSink->keepsExchangeLines(); }

void showMsg(QString text, int x)
{
    switch (x) {
    case -1:
        if (currentSink)
            currentSink->clearLogs();
        break;
    case 0:
        if (currentSink)
            currentSink->systemLine(text, true);
        break;
    case 1:
        if (currentSink)
            currentSink->systemLine(text, false);
        seams::messageBox(text);
        break;
    case 2:
        if (currentSink)
            currentSink->outputLine(text);
        break;
    default:
        seams::messageBox(QStringLiteral("OOB-showMsg():x"));
        break;
    }
}

void setStatus(QString text, int panel)
{
    if (currentSink)
        currentSink->status(text, panel);
}

namespace {

bool runWaitsAreCut = false;
// The event loops of the run's waits going on now (innermost last).
std::vector<QEventLoop *> runWaitLoops;

// The event loop and the timer of a wait, one pair per depth of nesting (a wait started
// by a handler inside a wait is one level deeper), made at the first wait of that depth
// and kept: a wait builds no loop and no timer. Each level's timer only ends its own
// loop, so an inner wait leaves the outer one's deadline as it was.
struct WaitLevel {
    QEventLoop loop;
    QTimer timer;
    WaitLevel()
    {
        timer.setTimerType(Qt::PreciseTimer); // the coarse type returns early
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    }
};
// Per thread; never destroyed (the objects may outlive the application object).
thread_local std::vector<WaitLevel *> *waitLevels = nullptr;
thread_local size_t waitDepth = 0;

void wait(uint32_t ms, bool runWait)
{
    if (ms == 0)
        return;
    const uint32_t start = seams::tickCount();
    if (!waitLevels)
        waitLevels = new std::vector<WaitLevel *>;
    if (waitDepth == waitLevels->size())
        waitLevels->push_back(new WaitLevel);
    WaitLevel &level = *(*waitLevels)[waitDepth];
    ++waitDepth;
    if (runWait)
        runWaitLoops.push_back(&level.loop);
    for (;;) {
        if (runWait && runWaitsAreCut)
            break;
        const uint32_t elapsed = seams::tickCount() - start;
        if (elapsed >= ms)
            break;
        const uint32_t left = ms - elapsed;
        level.timer.start(int(qMin<uint32_t>(left, uint32_t(INT_MAX))));
        level.loop.exec(); // ends at the deadline (or earlier when cut or the application quits)
    }
    if (runWait)
        runWaitLoops.erase(std::find(runWaitLoops.begin(), runWaitLoops.end(), &level.loop));
    level.timer.stop();
    --waitDepth;
}

} // namespace

void waitMs(uint32_t ms) { wait(ms, false); }

void runWaitMs(uint32_t ms) { wait(ms, true); }

void cutRunWaits()
{
    runWaitsAreCut = true;
    // A loop below a wait that is still going on (an exchange's) returns once that one has.
    for (QEventLoop *loop : runWaitLoops)
        loop->quit();
}

void allowRunWaits() { runWaitsAreCut = false; }

bool runWaitsCut() { return runWaitsAreCut; }
