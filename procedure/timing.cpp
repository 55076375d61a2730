/*
 * Formats the time labels and picks a page step that matches the size of the time shown.
 */
#include "procedure/timing.h"

#include "core/textfmt.h"

QString timeLabelText(const QString &prefix, int32_t ms, QChar decimalSep)
{
    if (ms < 1000)
        return prefix + QString::number(ms) + QStringLiteral("ms");
    return prefix + formatNumber(ms / 1000.0, QStringLiteral("0.000"), decimalSep) + QStringLiteral("s");
}

QString measLabelText(int32_t ms)
{
    // What one unit leaves over feeds the next: 65536 ms gives m = 1, then s = 5536 / 1000 = 5,
    // and rest = 536.
    const int32_t m = ms / 60000;
    const int32_t s = (ms - m * 60000) / 1000;
    const int32_t rest = ms - m * 60000 - s * 1000;
    if (ms < 1000)
        return QStringLiteral("Meas. time: %1ms").arg(rest);
    if (ms < 60000)
        return QStringLiteral("Meas. time: %1sec %2ms").arg(s).arg(rest);
    return QStringLiteral("Meas. time: %1min %2sec %3ms").arg(m).arg(s).arg(rest);
}

int measLargeChange(int32_t ms)
{
    if (ms < 1000)
        return 100;
    if (ms < 60000)
        return 1000;
    return 60000;
}
