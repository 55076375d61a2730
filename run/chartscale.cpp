#include "run/chartscale.h"

#include "run/csvlog.h"

#include <cmath>

double niceTickStep(double lo, double hi, int maxIntervals)
{
    double span = hi - lo;
    if (!(span > 0) || !std::isfinite(span))
        span = 1;
    if (maxIntervals < 1)
        maxIntervals = 1;
    const double raw = span / maxIntervals;
    double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (;;) {
        for (double f : {1.0, 2.0, 5.0}) {
            const double step = f * mag;
            // a little slack, so that 0..1 in 5 intervals gives 0.2 and not 0.5
            if (step * maxIntervals >= span * (1 - 1e-9))
                return step;
        }
        mag *= 10;
    }
}

namespace {
// k steps of s, as close to the decimal number as a double gets (46 x 0.1 = 4.6000000000000005,
// 46 / 10 = 4.6).
double onStep(double k, double s)
{
    if (s >= 1)
        return k * s;
    return k / std::round(1 / s);
}
} // namespace

void niceRange(double lo, double hi, int maxIntervals, double *niceLo, double *niceHi, double *step)
{
    if (!(hi > lo))
        hi = lo + 1;
    // Widening to whole steps can add an interval at each end: shrink the step's budget
    // until the widened range fits.
    for (int n = maxIntervals; n >= 1; --n) {
        const double s = niceTickStep(lo, hi, n);
        const double l = onStep(std::floor(lo / s + 1e-9), s);
        const double h = onStep(std::ceil(hi / s - 1e-9), s);
        if (std::lround((h - l) / s) <= maxIntervals || n == 1) {
            *niceLo = l == 0 ? 0.0 : l;
            *niceHi = h == 0 ? 0.0 : h;
            *step = s;
            return;
        }
    }
}

double firstTick(double lo, double step)
{
    const double t = onStep(std::ceil(lo / step - 1e-9), step);
    return t == 0 ? 0.0 : t;
}

QString chartFilePath(const QString &chosen, ChartFormat *format)
{
    if (chosen.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        *format = ChartFormat::Svg;
        return chosen;
    }
    *format = ChartFormat::Png;
    if (chosen.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        return chosen;
    return chosen + QStringLiteral(".png");
}

QString runStateText(bool running, bool stopAsked, bool ended, bool stopped, bool linkLost)
{
    QString word;
    if (running)
        word = stopAsked ? QStringLiteral("Stopping") : QStringLiteral("Running");
    else if (ended)
        word = stopped ? QStringLiteral("Stopped") : QStringLiteral("Finished");
    else
        return QString();
    return linkLost ? word + QStringLiteral(", link lost") : word;
}

QStringList chartTitleLines(const _chartTitle &t)
{
    QStringList lines;
    lines << QStringLiteral("Model: %1    Identity: %2")
                 .arg(t.model.isEmpty() ? QStringLiteral("-") : t.model,
                      t.identity.isEmpty() ? QStringLiteral("-") : t.identity);
    lines << QStringLiteral("Script: ") + (t.script.isEmpty() ? QStringLiteral("(the grid, not saved)") : t.script);
    lines << QStringLiteral("Start: ")
                 + (t.start.isValid() ? isoTimeMs(t.start).left(19) + isoTimeMs(t.start).right(6) : QStringLiteral("-"));
    QString verdict = QStringLiteral("Verdict: ") + verdictTitle(t.verdict);
    if (t.failedSteps > 0)
        verdict += QStringLiteral(", %1 failed step%2").arg(t.failedSteps).arg(t.failedSteps == 1 ? "" : "s");
    if (!t.state.isEmpty())
        verdict += QStringLiteral(" (") + t.state + QLatin1Char(')');
    lines << verdict;
    return lines;
}
