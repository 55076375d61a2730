#include "cli/progress.h"

QString hms(int64_t ms)
{
    const int64_t secs = qMax<int64_t>(ms, 0) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(secs / 3600, 2, 10, QLatin1Char('0'))
        .arg((secs / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}
