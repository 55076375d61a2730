/*
 * Routes message boxes and the tick through replaceable state. A box goes to the replacement
 * handler first, then the default box, then standard error.
 */
#include "core/seams.h"

#include <QElapsedTimer>

#include <cstdio>

namespace seams {

namespace {
MessageBoxHandler boxHandler;
MessageBoxHandler defaultBox;

QElapsedTimer &clock()
{
    // The clock starts at the first use, not at process start.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}
uint32_t tickOffset = 0;
} // namespace

void messageBox(const QString &text)
{
    if (boxHandler) {
        boxHandler(text);
        return;
    }
    if (defaultBox) {
        defaultBox(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void setMessageBoxHandler(MessageBoxHandler handler) { boxHandler = std::move(handler); }

void setDefaultMessageBox(MessageBoxHandler box) { defaultBox = std::move(box); }

uint32_t tickCount() { return static_cast<uint32_t>(clock().elapsed()) + tickOffset; }

// Unsigned wrap makes this work: at 1000 ms elapsed, value 5 stores 2^32 - 995, and tickCount()
// adds up to 5.
void setTickCount(uint32_t value) { tickOffset = value - static_cast<uint32_t>(clock().elapsed()); }

} // namespace seams
