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

void wait(uint32_t ms, bool runWait)
{
    if (ms == 0)
        return;
    const uint32_t start = seams::tickCount();
    for (;;) {
        if (runWait && runWaitsAreCut)
            return;
        const uint32_t elapsed = seams::tickCount() - start;
        if (elapsed >= ms)
            return;
        const uint32_t left = ms - elapsed;
        QEventLoop loop;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(int(qMin<uint32_t>(left, uint32_t(INT_MAX))));
        if (runWait)
            runWaitLoops.push_back(&loop);
        loop.exec();
        if (runWait)
            runWaitLoops.erase(std::find(runWaitLoops.begin(), runWaitLoops.end(), &loop));
    }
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
