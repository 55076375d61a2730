#pragma once
// Start-up benchmarks: reports once, after the first paint of a window has been handled,
// the monotonic clock and the process's CPU time on standard output, then quits.
#include "bench/benchutil.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!seen && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->isWindow()) {
            seen = true;
            // Queued: runs after this paint (and the flush to the screen) is done.
            QTimer::singleShot(0, [] {
                std::printf("painted %.6f %.6f\n", monotonicSeconds(), processCpuSeconds());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }
    bool seen = false;
};
