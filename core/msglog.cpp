#include "core/msglog.h"

#include "core/seams.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <sys/timerfd.h>
#include <unistd.h>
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
// How many run waits are going on now (a run wait started by a handler inside another
// is one more).
int runWaitsGoingOn = 0;

// From this length on a wait ends on a timer of the kernel's own (a timerfd) rather than
// on the event loop's poll time-out, which the kernel lets run late by 0.1 % of its
// length (0.2 ms on a 200 ms read-back wait) and which the event loop rounds up to the
// millisecond. The timerfd ends on time; it costs two system calls a wait.
constexpr uint32_t kOnTimeWaitMs = 20;

// The timers of a wait, one set per depth of nesting (a wait started by a handler inside
// a wait is one level deeper), made at the first wait of that depth and kept: a wait
// builds no timer. They have no receiver of their own: their event only makes the event
// loop return to the wait, which then looks at its own deadline. So an inner wait leaves
// the outer one's deadline as it was, and ending a wait needs no wake-up of the loop.
struct WaitLevel {
    QTimer timer;
    int timerFd = -1;
    bool fired = false; // the timerfd's deadline came
    QSocketNotifier *deadline = nullptr;
    WaitLevel()
    {
        timer.setTimerType(Qt::PreciseTimer); // the coarse type returns early
        timer.setSingleShot(true);
    }
    // Arms the timerfd for `ms` from now; false when there is none (then the timer serves).
    bool armOnTime(uint32_t ms)
    {
        if (!deadline) {
            timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
            if (timerFd < 0)
                return false;
            deadline = new QSocketNotifier(timerFd, QSocketNotifier::Read);
            QObject::connect(deadline, &QSocketNotifier::activated, deadline, [this] {
                uint64_t expirations = 0;
                [[maybe_unused]] const ssize_t n = ::read(timerFd, &expirations, sizeof expirations);
                fired = true;
            });
        }
        if (timerFd < 0)
            return false;
        itimerspec when{};
        when.it_value.tv_sec = time_t(ms / 1000);
        when.it_value.tv_nsec = long(ms % 1000) * 1000000L;
        fired = false;
        return timerfd_settime(timerFd, 0, &when, nullptr) == 0;
    }
    void disarm()
    {
        if (fired)
            return;
        const itimerspec off{};
        timerfd_settime(timerFd, 0, &off, nullptr);
        uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t n = ::read(timerFd, &expirations, sizeof expirations);
        fired = true;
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
        ++runWaitsGoingOn;
    QAbstractEventDispatcher *const dispatcher = QAbstractEventDispatcher::instance();
    // The deadline is at least `ms` after the tick that started the wait (the tick counts
    // whole milliseconds already gone by), so the wait ends at the first look after it.
    const bool onTime = dispatcher && ms >= kOnTimeWaitMs && level.armOnTime(ms);
    for (;;) {
        if (runWait && runWaitsAreCut)
            break;
        const uint32_t elapsed = seams::tickCount() - start;
        if (elapsed >= ms)
            break;
        if (!dispatcher) {
            QThread::msleep(1); // no event loop on this thread: nothing to handle
            continue;
        }
        if ((!onTime || level.fired) && !level.timer.isActive())
            level.timer.start(int(qMin<uint32_t>(ms - elapsed, uint32_t(INT_MAX))));
        // One pass of the event loop as an executing loop makes it, blocking until an
        // event has been handled: the deadline, or any other.
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::EventLoopExec);
    }
    if (onTime)
        level.disarm();
    if (runWait)
        --runWaitsGoingOn;
    level.timer.stop();
    --waitDepth;
}

} // namespace

void waitMs(uint32_t ms) { wait(ms, false); }

void runWaitMs(uint32_t ms) { wait(ms, true); }

void cutRunWaits()
{
    runWaitsAreCut = true;
    // A run wait looks at the cut each time the event loop returns to it, which it does
    // after the handler that cut; one below a wait that is still going on (an
    // exchange's) once that one has returned.
    if (runWaitsGoingOn > 0) {
        if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
            dispatcher->wakeUp(); // a cut from outside an event handler still ends the wait
    }
}

void allowRunWaits() { runWaitsAreCut = false; }

bool runWaitsCut() { return runWaitsAreCut; }
