#include "core/msglog.h"

#include "core/seams.h"

#include <QEventLoop>
#include <QTimer>

#include <climits>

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

void waitMs(uint32_t ms)
{
    if (ms == 0)
        return;
    const uint32_t start = seams::tickCount();
    for (;;) {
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
        loop.exec();
    }
}
