// waitMs: how far each wait overshoots, how much CPU waiting costs, and proof that
// timers and posted events are handled while waiting. Prints figures; asserts nothing.
#include "core/seams.h"
#include "ui/log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {
// Seconds of CPU used by the whole process, all threads together. A single value means nothing on
// its own: callers take the difference of two.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The busy loop a wait must not be: handle events, test the tick, repeat.
void spinWait(uint32_t ms)
{
    const uint32_t start = seams::tickCount();
    // The test comes before the first processEvents, so a wait of 0 ms handles no events.
    while (seams::tickCount() - start < ms)
        QCoreApplication::processEvents();
}

void measure(uint32_t ms, int rounds)
{
    // Needs rounds of at least 1, since front(), back() and at() read an element of over.
    std::vector<double> over;
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        waitMs(ms);
        // Nanoseconds become milliseconds, less the time asked for: 10.25 ms for a 10 ms wait
        // records 0.25.
        over.push_back(double(t.nsecsElapsed()) / 1e6 - ms);
    }
    const double cpu = cpuSeconds() - cpu0;
    const double waited = double(wall.nsecsElapsed()) / 1e9;
    std::sort(over.begin(), over.end());
    // Picks from the sorted list by truncated rank: with 15 rounds, 0.5 gives index 7 and 0.99
    // gives 14, which is also the maximum.
    auto at = [&](double q) { return over[std::min(over.size() - 1, size_t(q * double(over.size())))]; };
    std::printf("waitMs(%3u) x %4d: overshoot ms min %.3f  median %.3f  p99 %.3f  max %.3f;  CPU %.2f ms per s "
                "of waiting (%.3f %% of a core)\n",
                ms, rounds, over.front(), at(0.5), at(0.99), over.back(), cpu / waited * 1000.0, cpu / waited * 100.0);
}
} // namespace

int main(int argc, char **argv)
{
    // Must come before the QApplication, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    measure(1, 1000);
    measure(10, 200);
    measure(200, 15);

    {
        const double c0 = cpuSeconds();
        spinWait(1000);
        std::printf("reference busy loop, 1 s: CPU %.1f %% of a core\n", (cpuSeconds() - c0) * 100.0);
    }

    int ticks = 0;
    bool posted = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    // Queued, so the flag is set only if waitMs dispatches events; a direct call would prove
    // nothing.
    QMetaObject::invokeMethod(
        &app, [&] { posted = true; }, Qt::QueuedConnection);
    waitMs(1000);
    std::printf("during a 1000 ms wait: %d ticks of a 50 ms timer, posted event %s\n", ticks,
                posted ? "handled" : "NOT handled");
    return 0;
}
