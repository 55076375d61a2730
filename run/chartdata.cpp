/*
 * Computes the geometry and texts of a readings chart: time stretches, value ranges, ticks, bound
 * lines, panes, label places and line points. widenInView gathers the values in view into a
 * ValueRange, from which fittedValueAxis makes the axis ends; PlotMapping then ties axis units to
 * pixels, and columnStrokes uses it to thin out dense lines. Quantities are numbered so that q / 2
 * is the output and an odd q is a current. The functions keep no state between calls and hand
 * results back by value or through the caller's pointers.
 */
#include "run/chartdata.h"

#include "core/textfmt.h"

#include <algorithm>
#include <climits>
#include <cmath>

void addStepMark(std::vector<_stepMark> *marks, const _stepMark &mark, int maxMarks)
{
    if (int(marks->size()) >= maxMarks) {
        // Compacts in place, which works because out never runs ahead of k. With maxMarks 4, marks
        // 0 1 2 3 become 0 2 and the new one makes three; repeated halving thins the old marks
        // evenly instead of losing the start of the run.
        size_t out = 0;
        for (size_t k = 0; k < marks->size(); k += 2)
            (*marks)[out++] = (*marks)[k];
        marks->resize(out);
    }
    marks->push_back(mark);
}

TimeUnit timeUnit(double spanMs)
{
    if (spanMs <= 180000.0)
        return {1e-3, QStringLiteral("Run time (s)")};
    if (spanMs <= 3 * 3600000.0)
        return {1.0 / 60000.0, QStringLiteral("Run time (min)")};
    return {1.0 / 3600000.0, QStringLiteral("Run time (h)")};
}

void widenToMinTimeSpan(double *t0Ms, double *t1Ms)
{
    if (*t1Ms - *t0Ms >= kMinTimeSpanMs)
        return;
    // A NaN end fails the comparison above and arrives here, where the sum is not finite and the
    // middle falls back to 0.
    const double mid = std::isfinite(*t0Ms + *t1Ms) ? (*t0Ms + *t1Ms) / 2 : 0.0;
    *t0Ms = mid - kMinTimeSpanMs / 2;
    *t1Ms = mid + kMinTimeSpanMs / 2;
}

void stepStretch(int64_t startMs, int64_t endMs, double *t0Ms, double *t1Ms)
{
    // An end at or before the start counts as start + 1, so the stretch has width. A step from
    // 1000 to 3000 ms gets a pad of 100 and is shown from 900 to 3100.
    const double t0 = double(startMs), t1 = double(std::max(endMs, startMs + 1));
    const double pad = (t1 - t0) * 0.05;
    *t0Ms = std::max(0.0, t0 - pad);
    *t1Ms = t1 + pad;
}

void ValueRange::widen(double v)
{
    // The first value replaces the default 0..1; merging with it would pull those two numbers into
    // the range.
    if (!have) {
        lo = hi = v;
        have = true;
    } else {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
}

void widenInView(ValueRange *range, const QList<QPointF> &pts, double x0, double x1)
{
    for (int k = 0; k < pts.size(); ++k) {
        const double x = pts[k].x();
        // The second and third cases catch the neighbours just outside the view, whose connecting
        // lines cross its edges. Without them a line could leave the fitted axis between two
        // distant points.
        if ((x >= x0 && x <= x1) || (x < x0 && k + 1 < pts.size() && pts[k + 1].x() >= x0)
            || (x > x1 && k > 0 && pts[k - 1].x() <= x1))
            range->widen(pts[k].y());
    }
}

void fittedValueAxis(const ValueRange &range, double *lo, double *hi)
{
    double l = range.have ? range.lo : 0.0, h = range.have ? range.hi : 1.0;
    const double span = h - l;
    // A flat range needs a margin of its own, as 8 % of nothing would leave the axis without
    // height: a constant 5.0 gets 0.25 on both sides, a constant 0 gets 0.05.
    if (span < 1e-6) {
        const double m = std::max(0.05, std::fabs(h) * 0.05);
        l -= m;
        h += m;
    } else {
        l -= span * 0.08;
        h += span * 0.08;
    }
    if (range.have && range.lo >= 0 && l < 0)
        l = 0; // no negative axis for readings that never were
    *lo = l;
    *hi = h;
}

QString valueAxisTitle(const bool outputUsed[3], bool current)
{
    QStringList used;
    for (int k = 0; k < 3; ++k) {
        if (outputUsed[k])
            used << quantityTitle(quantityIndex(k, current));
    }
    if (used.isEmpty())
        return current ? QStringLiteral("Current (A)") : QStringLiteral("Voltage (V)");
    return used.join(QStringLiteral(", ")) + (current ? QStringLiteral(" (A)") : QStringLiteral(" (V)"));
}

QList<BoundLine> shownBoundLines(const ChartContent &c)
{
    QList<BoundLine> lines;
    if (!c.showBounds)
        return lines;
    for (int q = 0; q < kQuantities; ++q) {
        for (int side = 0; side < 2; ++side) {
            const double b = side == 0 ? c.bounds.high[q] : c.bounds.low[q];
            if (!boundGiven(b) || !c.boundRead[q / 2])
                continue;
            const QString name = side == 0 ? highBoundName(q) : lowBoundName(q);
            const QString value = formatNumber(b, q % 2 ? c.iFormat : c.vFormat, QLatin1Char('.'));
            lines << BoundLine{q, side == 0, b, c.boundFromMs, c.boundToMs, name + QLatin1Char(' ') + value};
        }
    }
    return lines;
}

double PlotMapping::xValue(double px) const
{
    const double f = std::clamp((px - plot.left()) / plot.width(), 0.0, 1.0);
    return xLo + f * (xHi - xLo);
}

double PlotMapping::yValue(double py) const
{
    const double f = std::clamp((plot.bottom() - py) / plot.height(), 0.0, 1.0);
    return yLo + f * (yHi - yLo);
}

QList<QLineF> columnStrokes(const QList<QPointF> &pts, int from, int to, const PlotMapping &m)
{
    QList<QLineF> strokes;
    strokes.reserve(int(m.plot.width()) + 2);
    // INT_MIN marks that no column has been started, so the first point neither emits a stroke nor
    // joins to an earlier one.
    int col = INT_MIN;
    double lo = 0, hi = 0, last = 0;
    for (int j = from; j < to; ++j) {
        const QPointF p = m.map(pts[j]);
        const int c = int(std::floor(p.x()));
        if (c != col) {
            if (col != INT_MIN)
                strokes.append(QLineF(col + 0.5, lo, col + 0.5, hi));
            const bool joined = col != INT_MIN;
            col = c;
            lo = hi = p.y();
            if (joined) { // reach back to where the previous column ended
                lo = std::min(lo, last);
                hi = std::max(hi, last);
            }
        } else {
            lo = std::min(lo, p.y());
            hi = std::max(hi, p.y());
        }
        last = p.y();
    }
    // The loop emits a column when the next one begins, so the last column is still pending here.
    if (col != INT_MIN)
        strokes.append(QLineF(col + 0.5, lo, col + 0.5, hi));
    return strokes;
}

QList<QPair<int, QRectF>> stackLabelBoxes(const QList<QRectF> &boxes, double bottom)
{
    QList<QPair<int, QRectF>> order;
    for (int k = 0; k < boxes.size(); ++k)
        order.append({k, boxes[k]});
    // Stable, so that boxes with the same top keep the order they were given in.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.second.top() < b.second.top(); });
    QList<QRectF> placed;
    for (auto &b : order) {
        QRectF &box = b.second;
        // Moving below one placed box can push this one into another that was already checked, so
        // the pass repeats until nothing moves. A move goes downwards only, which is why the loop
        // ends.
        for (bool moved = true; moved;) {
            moved = false;
            for (const QRectF &p : placed) {
                if (p.intersects(box)) {
                    box.moveTop(p.bottom() + 1);
                    moved = true;
                }
            }
        }
        if (box.bottom() > bottom)
            box.moveBottom(bottom);
        placed << box;
    }
    return order;
}

void MinMaxSeriesSource::points(int q, double, double, int, double tScale, QList<QPointF> *pts,
                                QList<int> *starts) const
{
    starts->clear();
    *pts = series_[q].points(tScale, starts);
}

std::vector<std::pair<double, double>> failedStretches(const VerdictTally &tally)
{
    std::vector<std::pair<double, double>> stretches;
    for (size_t k = 0; k < tally.rowCount(); ++k) {
        const _stepResult &r = tally.rowAt(k);
        if (r.verdict() == Verdict::Fail)
            stretches.emplace_back(double(r.startMs), double(std::max(r.endMs, r.startMs)));
    }
    // The merge below compares a stretch with the last one kept, so it depends on ascending
    // starts: 0-1000, 1000-2000 and 3000-4000 become 0-2000 and 3000-4000.
    std::sort(stretches.begin(), stretches.end());
    size_t out = 0;
    for (size_t k = 0; k < stretches.size(); ++k) {
        if (out > 0 && stretches[k].first <= stretches[out - 1].second)
            stretches[out - 1].second = std::max(stretches[out - 1].second, stretches[k].second);
        else
            stretches[out++] = stretches[k];
    }
    stretches.resize(out);
    return stretches;
}

int failedQuantity(const QString &failure)
{
    // "vout1>Vo1_H", "iout2<Io2_L", "vout3=n/a"
    if (failure.size() < 6 || !failure.mid(1, 3).startsWith(QLatin1String("out")))
        return -1;
    const QChar kind = failure.at(0);
    // digitValue() gives -1 for a character that is no digit, so output becomes -2 and the range
    // check rejects it.
    const int output = failure.at(4).digitValue() - 1;
    if ((kind != QLatin1Char('v') && kind != QLatin1Char('i')) || output < 0 || output > 2)
        return -1;
    return quantityIndex(output, kind == QLatin1Char('i'));
}

void failingQuantities(const VerdictTally &tally, bool failing[kQuantities])
{
    for (size_t k = 0; k < tally.rowCount(); ++k) {
        const _stepResult &r = tally.rowAt(k);
        if (r.failures == 0)
            continue;
        for (const QString &f : r.failed) {
            const int q = failedQuantity(f);
            if (q >= 0)
                failing[q] = true;
        }
    }
}

QRectF chartPane(const QRectF &plot, int pane, double gap)
{
    // The voltages get a little more room: they are what a step sets.
    const double room = std::max(0.0, plot.height() - gap);
    // Rounded to whole pixels, with the lower pane taking the remainder so that nothing is lost: a
    // height of 210 with a gap of 10 splits into 110 and 90.
    const double upper = std::round(room * 0.55);
    if (pane == 0)
        return QRectF(plot.left(), plot.top(), plot.width(), upper);
    return QRectF(plot.left(), plot.top() + upper + gap, plot.width(), room - upper);
}

int chartPaneAt(const QRectF &plot, double y, double gap)
{
    const QRectF upper = chartPane(plot, 0, gap);
    return y <= upper.bottom() + gap / 2 ? 0 : 1;
}

QList<double> axisTicks(double lo, double hi, double step, double anchor, int maxTicks)
{
    QList<double> ticks;
    // Written as !(step > 0) so that a NaN step is refused too. The count check comes before the
    // loop, so a tiny step yields no ticks rather than a partial set.
    if (!(step > 0) || !std::isfinite(lo) || !std::isfinite(hi) || hi < lo || (hi - lo) / step > maxTicks)
        return ticks;
    const double eps = step * 1e-6;
    // The first multiple inside the range, counted from the anchor: lo 0.3, step 0.2 and anchor 0
    // give ceil(1.5) = 2, so 0.4. The eps keeps a tick that rounding put a hair below lo.
    const double first = anchor + std::ceil((lo - anchor - eps) / step) * step;
    for (int k = 0; k <= maxTicks + 1; ++k) {
        // Multiplied out from the first tick rather than summed, so rounding errors do not pile up
        // along the axis.
        const double v = first + k * step;
        if (v > hi + eps)
            break;
        // A tick that should be 0 may come out as something like 1e-17, which would make an
        // unreadable label.
        ticks << (std::fabs(v) < eps ? 0.0 : v);
    }
    return ticks;
}

QString tickLabel(double v, const QString &format)
{
    if (format.startsWith(QLatin1String("%.")) && format.endsWith(QLatin1Char('f'))) {
        bool ok = false;
        const int decimals = format.mid(2, format.size() - 3).toInt(&ok);
        if (ok)
            return QString::number(v, 'f', decimals);
    }
    return QString::number(v, 'g', 6);
}

void drawSeriesPoints(const _drawSeries &d, double tScale, QList<QPointF> *pts, QList<int> *starts)
{
    pts->clear();
    if (starts)
        starts->clear();
    pts->reserve(qsizetype(d.points.size()) * (d.every ? 1 : 4));
    for (const _drawPoint &p : d.points) {
        if (p.count == 0)
            continue;
        // Tested before the append, so the index noted is that of the point about to be added.
        if (starts && (pts->isEmpty() || p.gapBefore))
            starts->append(int(pts->size()));
        pts->append(QPointF(p.t * tScale, p.first));
        if (p.count == 1)
            continue;
        const double mid = (p.t + p.tLast) / 2 * tScale;
        // towards the nearer extreme first, so that the line zigzags no more than it must
        const bool lowFirst = p.first - p.lo <= p.hi - p.first;
        // With first 2, lo 1 and hi 5 the line runs 2, 1, 5 and then the last reading.
        pts->append(QPointF(mid, lowFirst ? p.lo : p.hi));
        pts->append(QPointF(mid, lowFirst ? p.hi : p.lo));
        pts->append(QPointF(p.tLast * tScale, p.last));
    }
}
