/*
 * Chooses axis ranges, tick steps and label formats for a chart, and composes texts about the run.
 * axisScale makes the requested ends finite, ordered and wide enough, then takes a step from
 * niceTickStep, directly for an exact range or through niceRange, which also moves the ends onto
 * whole steps; firstTick gives the anchor the ticks count from. stepBeforeRange uses ticksShown to
 * compare the two orders of switching an axis from one scale to another. The text functions work
 * from their arguments alone.
 */
#include "run/chartscale.h"

#include "core/textfmt.h"
#include "run/csvlog.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

double niceTickStep(double lo, double hi, int maxIntervals)
{
    double span = hi - lo;
    // The negated test also catches NaN; log10 below needs a positive, finite number.
    if (!(span > 0) || !std::isfinite(span))
        span = 1;
    if (maxIntervals < 1)
        maxIntervals = 1;
    // For 0..7 in 5 intervals raw is 1.4 and mag is 1: step 1 covers 5, which is too little, step
    // 2 covers 10 and is returned.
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
    // Steps below 1 are 1, 2 or 5 times a negative power of ten, so 1 / s is a whole number and
    // the division rounds just once.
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

namespace {
// Values beyond this are drawn as if they were this (no reading comes near it).
constexpr double kMaxMagnitude = 1e12;
} // namespace

_axisScale axisScale(double lo, double hi, int maxIntervals, bool exact, double minSpan)
{
    if (maxIntervals < 1)
        maxIntervals = 1;
    // When one end is finite the other takes its value, and the widening below then gives the
    // range its width.
    if (!std::isfinite(lo) && !std::isfinite(hi)) {
        lo = 0;
        hi = 1;
    } else if (!std::isfinite(lo)) {
        lo = hi;
    } else if (!std::isfinite(hi)) {
        hi = lo;
    }
    lo = std::clamp(lo, -kMaxMagnitude, kMaxMagnitude);
    hi = std::clamp(hi, -kMaxMagnitude, kMaxMagnitude);
    if (hi < lo)
        std::swap(lo, hi);
    // At least minSpan wide, and wide enough for steps that still move a value this far
    // from 0 (a step below its rounding error would never reach the end).
    const double magnitude = std::max({1.0, std::fabs(lo), std::fabs(hi)});
    // Two equal ends of 5 with a minSpan of 1e-4 become 4.99995..5.00005.
    const double need = std::max(std::isfinite(minSpan) ? minSpan : 0.0, magnitude * 1e-9);
    if (!(hi - lo >= need)) {
        const double mid = lo / 2 + hi / 2;
        lo = mid - need / 2;
        hi = mid + need / 2;
    }
    _axisScale s;
    // An exact range keeps its ends, which need not fall on a tick; the other case has a tick at
    // both ends.
    if (exact) {
        s.lo = lo;
        s.hi = hi;
        s.step = niceTickStep(lo, hi, maxIntervals);
    } else {
        niceRange(lo, hi, maxIntervals, &s.lo, &s.hi, &s.step);
    }
    s.anchor = firstTick(s.lo, s.step);
    return s;
}

double ticksShown(double lo, double hi, double step, double anchor)
{
    const double inf = std::numeric_limits<double>::infinity();
    if (!(hi >= lo))
        return 0;
    const double magnitude = std::max({std::fabs(lo), std::fabs(hi), std::fabs(anchor)});
    // Adding a step this small to a value would hardly change it, if at all, so the count is given
    // as infinite and the comparison in stepBeforeRange turns against that order.
    if (!(step > 0) || !std::isfinite(step) || step <= magnitude * 4 * DBL_EPSILON)
        return inf;
    // Shifts the anchor by whole steps to the first tick at or above lo, from either side: lo 1,
    // hi 10, step 3 and anchor 8 give 2, then 2, 5, 8 make three ticks.
    const double first = anchor - std::floor((anchor - lo) / step) * step;
    if (first > hi)
        return 0;
    return std::floor((hi - first) / step) + 1;
}

bool stepBeforeRange(const _axisScale &from, const _axisScale &to)
{
    // The left count is the old range with the new step, the right one the new range with the old
    // step. Going from 0..100 by 20 to 0..1 by 0.2, the step first would mean about 500 ticks and
    // the range first just one, so the answer is false.
    return ticksShown(from.lo, from.hi, to.step, to.anchor) <= ticksShown(to.lo, to.hi, from.step, from.anchor);
}

QString tickLabelFormat(const _axisScale &s)
{
    const double magnitude = std::max(std::fabs(s.lo), std::fabs(s.hi));
    if (!(s.step > 0) || !(magnitude > 0) || !std::isfinite(magnitude))
        return QStringLiteral("%g");
    const int stepDigit = int(std::floor(std::log10(s.step) + 1e-9)); // the step's leading digit
    const int topDigit = int(std::floor(std::log10(magnitude)));
    // "%g" shows six significant digits. A step of 0.001 near 2000 needs seven, so neighbouring
    // ticks would read alike; "%.3f" is used there.
    if (topDigit - stepDigit + 1 <= 6)
        return QStringLiteral("%g");
    return QStringLiteral("%.%1f").arg(std::max(0, -stepDigit));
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
    // Another ending is kept and extended: "run.jpg" becomes "run.jpg.png", so the name agrees
    // with the format written.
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

QString runVerdictText(Verdict v, bool incomplete, const QString &how)
{
    const QString head = QStringLiteral("Run verdict: ");
    if (!incomplete)
        return head + verdictTitle(v);
    // A failure stands even when the run was cut short, while a pass so far proves nothing and
    // reads INCOMPLETE.
    if (v == Verdict::Fail)
        return head + QStringLiteral("FAIL (incomplete)");
    return head + QStringLiteral("INCOMPLETE")
           + (how.isEmpty() ? QString() : QStringLiteral(" (") + how + QLatin1Char(')'));
}

QStringList chartTitleLines(const _chartTitle &t)
{
    QStringList lines;
    // Operator and station appear only along with a DUT; without one the whole line is left out.
    if (!t.unit.dut.isEmpty()) {
        QString unit = QStringLiteral("DUT: ") + t.unit.dut;
        if (!t.unit.operatorName.isEmpty())
            unit += QStringLiteral("    Operator: ") + t.unit.operatorName;
        if (!t.unit.station.isEmpty())
            unit += QStringLiteral("    Station: ") + t.unit.station;
        lines << unit;
    }
    lines << QStringLiteral("Model: %1    Identity: %2")
                 .arg(t.model.isEmpty() ? QStringLiteral("-") : t.model,
                      t.identity.isEmpty() ? QStringLiteral("-") : t.identity);
    lines << QStringLiteral("Script: ") + (t.script.isEmpty() ? QStringLiteral("(the grid, not saved)") : t.script);
    lines << QStringLiteral("Start: ")
                 + (t.start.isValid() ? isoTimeMs(t.start).left(19) + isoTimeMs(t.start).right(6)
                                      : QStringLiteral("-"));
    QString verdict = QStringLiteral("Verdict: ");
    if (!t.incomplete)
        verdict += verdictTitle(t.verdict);
    else
        verdict += t.verdict == Verdict::Fail ? QStringLiteral("FAIL (incomplete)") : QStringLiteral("INCOMPLETE");
    if (t.failedSteps > 0)
        verdict += QStringLiteral(", %1 failed step%2").arg(t.failedSteps).arg(t.failedSteps == 1 ? "" : "s");
    if (!t.state.isEmpty())
        verdict += QStringLiteral(" (") + t.state + QLatin1Char(')');
    lines << verdict;
    return lines;
}

QString readingsTabText(Verdict v, bool ended, bool incomplete)
{
    QString mark;
    // A tick needs an ended and complete run, a cross just an ended one, in line with
    // runVerdictText.
    if (ended && v == Verdict::Pass && !incomplete)
        mark = QStringLiteral(" \u2714");
    else if (ended && v == Verdict::Fail)
        mark = QStringLiteral(" \u2718");
    return QStringLiteral("          ") + QChar(0x25C6) + QStringLiteral("Readings") + mark
           + QStringLiteral("          ");
}

QString readingsInfoText(const _runInfo &info, int loop, int step, int64_t cycles, int64_t droppedRows)
{
    // Loop counts from 999999999 up are shown as an infinity sign.
    const QString loops = info.loopCount >= 999999999 ? QString(QChar(0x221E)) : QString::number(info.loopCount);
    QString text = QStringLiteral("%1  Loop %2/%3  Step %4/%5\n%6 cycles")
                       .arg(info.model)
                       .arg(loop)
                       .arg(loops)
                       .arg(formatNumber(step, QStringLiteral("000"), QLatin1Char('.')))
                       .arg(formatNumber(info.stepCount, QStringLiteral("000"), QLatin1Char('.')))
                       .arg(cycles);
    if (droppedRows > 0)
        text += QStringLiteral("  \u00B7  %1 passed rows of loops before the last %2 not kept")
                    .arg(droppedRows)
                    .arg(VerdictTally::kLoopsKept);
    return text;
}

QString readingsInfoTip(int64_t droppedRows)
{
    if (droppedRows <= 0)
        return QString();
    return QStringLiteral("The table keeps every failed row and every row of the last %1 "
                          "loops; %2 other rows were let go.")
        .arg(VerdictTally::kLoopsKept)
        .arg(droppedRows);
}
