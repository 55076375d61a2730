#include "run/runcompare.h"

#include "core/textfmt.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace {

int64_t stepKey(int32_t loop, int32_t step) { return (int64_t(loop) << 32) | uint32_t(step); }

// The index in `steps` of the first step of each loop and step number.
std::unordered_map<int64_t, size_t> stepIndex(const std::vector<_runStep> &steps)
{
    std::unordered_map<int64_t, size_t> m;
    m.reserve(steps.size());
    for (size_t k = 0; k < steps.size(); ++k)
        m.emplace(stepKey(steps[k].loop, steps[k].step), k);
    return m;
}

// Appends the drawn points of `d` whose readings lie within [keepFrom, keepTo] (ms, before
// the shift), their times moved by `shift` and multiplied by `tScale`. The first point
// appended begins a piece of line; so does one after a reading without a number. A
// column's points: its first reading, its lowest and highest (in the order that leads
// from the first to the last) and its last.
void appendDrawn(const _drawSeries &d, double shift, double tScale, double keepFrom, double keepTo, QList<QPointF> *pts,
                 QList<int> *starts)
{
    bool first = true;
    auto add = [&](double t, double v) { pts->append(QPointF((t + shift) * tScale, v)); };
    for (const _drawPoint &p : d.points) {
        if (p.count == 0 || p.t < keepFrom || p.tLast > keepTo)
            continue;
        if (first || p.gapBefore)
            starts->append(int(pts->size()));
        first = false;
        if (p.count == 1 || (p.lo == p.hi && p.t == p.tLast)) {
            add(p.t, p.first);
            continue;
        }
        const double mid = p.t + (p.tLast - p.t) / 2;
        const bool rising = p.last >= p.first;
        add(p.t, p.first);
        add(mid, rising ? p.lo : p.hi);
        add(mid, rising ? p.hi : p.lo);
        add(p.tLast, p.last);
    }
}

bool summaryRange(const SeriesSummary &s, double *lo, double *hi)
{
    double l = std::numeric_limits<double>::infinity(), h = -l;
    for (const SeriesSummary::_block &b : s.blocks()) {
        if (b.numbers == 0)
            continue;
        l = std::min(l, b.lo);
        h = std::max(h, b.hi);
    }
    if (l > h)
        return false;
    *lo = l;
    *hi = h;
    return true;
}

} // namespace

AlignedSeriesSource::AlignedSeriesSource(const RunDocument &opened, const RunDocument &compared, CompareAlign align)
    : opened_(opened), compared_(compared), align_(align)
{}

uint64_t AlignedSeriesSource::version(int /*q*/) const
{
    // Every count only grows as the documents are followed.
    return uint64_t(compared_.readings().size()) + compared_.steps().size() + opened_.steps().size()
           + opened_.readings().size();
}

void AlignedSeriesSource::refresh() const
{
    const uint64_t v = version(0);
    if (cachedVersion_ == v && cacheValid_)
        return;
    cacheValid_ = true;
    cachedVersion_ = v;
    const std::vector<_runStep> &cs = compared_.steps();
    const std::vector<_runStep> &os = opened_.steps();
    const std::unordered_map<int64_t, size_t> index = stepIndex(os);
    shift_.assign(cs.size(), std::nan(""));
    for (size_t k = 0; k < cs.size(); ++k) {
        const auto it = index.find(stepKey(cs[k].loop, cs[k].step));
        if (it != index.end())
            shift_[k] = os[it->second].startMs - cs[k].startMs;
    }
    for (int q = 0; q < kQuantities; ++q) {
        _range &r = range_[q];
        r.have = false;
        if (align_ == CompareAlign::RunTime) {
            r.have = summaryRange(compared_.summary(q), &r.lo, &r.hi);
            continue;
        }
        for (size_t k = 0; k < cs.size(); ++k) {
            double lo, hi;
            if (std::isnan(shift_[k]) || !compared_.stepRange(k, q, &lo, &hi))
                continue;
            r.lo = r.have ? std::min(r.lo, lo) : lo;
            r.hi = r.have ? std::max(r.hi, hi) : hi;
            r.have = true;
        }
    }
}

bool AlignedSeriesSource::has(int q) const
{
    if (q < 0 || q >= kQuantities)
        return false;
    refresh();
    return range_[q].have;
}

bool AlignedSeriesSource::valueRange(int q, double *lo, double *hi) const
{
    if (!has(q))
        return false;
    *lo = range_[q].lo;
    *hi = range_[q].hi;
    return true;
}

double AlignedSeriesSource::shiftOf(size_t k) const
{
    if (align_ == CompareAlign::RunTime)
        return 0;
    refresh();
    return k < shift_.size() ? shift_[k] : std::nan("");
}

double AlignedSeriesSource::mapped(double ms) const
{
    if (align_ == CompareAlign::RunTime)
        return ms;
    const std::vector<_runStep> &cs = compared_.steps();
    if (cs.empty())
        return std::nan("");
    // The step a reading at `ms` belongs to: the last that started before it.
    auto it = std::lower_bound(cs.begin(), cs.end(), ms, [](const _runStep &s, double t) { return s.startMs < t; });
    const size_t k = it == cs.begin() ? 0 : size_t(it - cs.begin()) - 1;
    return ms + shiftOf(k);
}

void AlignedSeriesSource::points(int q, double t0Ms, double t1Ms, int columns, double tScale, QList<QPointF> *pts,
                                 QList<int> *starts) const
{
    pts->clear();
    starts->clear();
    if (q < 0 || q >= kQuantities || compared_.readings().empty())
        return;
    _drawSeries d;
    if (align_ == CompareAlign::RunTime) {
        compared_.drawPoints(q, t0Ms, t1Ms, columns, &d);
        appendDrawn(d, 0, tScale, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                    pts, starts);
        return;
    }
    refresh();
    const std::vector<_runStep> &cs = compared_.steps();
    const std::vector<double> &time = compared_.readings().timeMs();
    const size_t n = time.size();
    const double span = t1Ms - t0Ms;
    for (size_t k = 0; k < cs.size(); ++k) {
        const _runStep &s = cs[k];
        const double shift = shift_[k];
        if (std::isnan(shift) || s.rows <= 0 || size_t(s.firstRow) + size_t(s.rows) > n)
            continue;
        const size_t first = size_t(s.firstRow), last = first + size_t(s.rows) - 1;
        const double tf = time[first], tl = time[last];
        if (tl + shift < t0Ms || tf + shift > t1Ms)
            continue;
        // The stretch in view of this step, on the compared run's own axis.
        const double a = std::max(t0Ms - shift, tf), b = std::min(t1Ms - shift, tl);
        const int cols = span > 0 ? std::max(1, int(std::ceil(columns * (b - a) / span))) : std::max(1, columns);
        const bool tie = (first > 0 && time[first - 1] == tf) || (last + 1 < n && time[last + 1] == tl);
        if (tie) {
            // A reading of a neighbouring step at the same time: take the step's own readings.
            decimateSeries(time.data() + first, compared_.readings().values(q).data() + first, size_t(s.rows), a, b,
                           cols, &d);
        } else {
            compared_.drawPoints(q, a, b, cols, &d);
        }
        appendDrawn(d, shift, tScale, tf, tl, pts, starts);
    }
}

std::vector<_stepDifference> compareSteps(const RunDocument &opened, const RunDocument &compared)
{
    std::vector<_stepDifference> out;
    const std::unordered_map<int64_t, size_t> index = stepIndex(compared.steps());
    const std::vector<_runStep> &os = opened.steps();
    for (size_t k = 0; k < os.size(); ++k) {
        const auto it = index.find(stepKey(os[k].loop, os[k].step));
        if (it == index.end())
            continue;
        _stepDifference d;
        d.loop = os[k].loop;
        d.step = os[k].step;
        for (int q = 0; q < kQuantities; ++q) {
            double oLo, oHi, cLo, cHi;
            if (!opened.stepRange(k, q, &oLo, &oHi) || !compared.stepRange(it->second, q, &cLo, &cHi))
                continue;
            d.have[q] = true;
            d.dMin[q] = cLo - oLo;
            d.dMax[q] = cHi - oHi;
        }
        out.push_back(d);
    }
    return out;
}

namespace {

// A difference in a number pattern with its sign ("+0.010", "-0.020"); one that rounds to
// zero has none ("0.000").
QString signedNumber(double v, const QString &pattern)
{
    QString t = formatNumber(std::fabs(v), pattern, QLatin1Char('.'));
    bool zero = true;
    for (const QChar c : t) {
        if (c.isDigit() && c != QLatin1Char('0'))
            zero = false;
    }
    if (zero)
        return t;
    return (v < 0 ? QStringLiteral("-") : QStringLiteral("+")) + t;
}

} // namespace

QString stepDifferenceText(const _stepDifference &d, int q, const QString &pattern)
{
    if (q < 0 || q >= kQuantities || !d.have[q])
        return QString();
    return signedNumber(d.dMin[q], pattern) + QStringLiteral(" / ") + signedNumber(d.dMax[q], pattern);
}
