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

// Appends one drawn point, its time moved by `shift` and multiplied by `tScale`; a new
// piece of line begins with it when `newPiece`. A column's points: its first reading, its
// lowest and highest (in the order that leads from the first to the last) and its last.
void appendPoint(const _drawPoint &p, double shift, double tScale, bool newPiece, QList<QPointF> *pts,
                 QList<int> *starts)
{
    auto add = [&](double t, double v) { pts->append(QPointF((t + shift) * tScale, v)); };
    if (newPiece)
        starts->append(int(pts->size()));
    if (p.count == 1 || (p.lo == p.hi && p.t == p.tLast)) {
        add(p.t, p.first);
        return;
    }
    const double mid = p.t + (p.tLast - p.t) / 2;
    const bool rising = p.last >= p.first;
    add(p.t, p.first);
    add(mid, rising ? p.lo : p.hi);
    add(mid, rising ? p.hi : p.lo);
    add(p.tLast, p.last);
}

// Appends the drawn points of `d` whose readings lie within [keepFrom, keepTo] (ms, before
// the shift). The first point appended begins a piece of line; so does one after a
// reading without a number.
void appendDrawn(const _drawSeries &d, double shift, double tScale, double keepFrom, double keepTo, QList<QPointF> *pts,
                 QList<int> *starts)
{
    bool first = true;
    for (const _drawPoint &p : d.points) {
        if (p.count == 0 || p.t < keepFrom || p.tLast > keepTo)
            continue;
        appendPoint(p, shift, tScale, first || p.gapBefore, pts, starts);
        first = false;
    }
}

// Adds the readings v[from, to) at times t[from, to) + shift to a column's point.
void addToColumn(_drawPoint *c, const double *t, const double *v, size_t from, size_t to, double shift)
{
    for (size_t k = from; k < to; ++k) {
        if (std::isnan(v[k]))
            continue;
        if (c->count == 0) {
            c->t = t[k] + shift;
            c->first = c->lo = c->hi = v[k];
        }
        c->tLast = t[k] + shift;
        c->last = v[k];
        c->lo = std::min(c->lo, v[k]);
        c->hi = std::max(c->hi, v[k]);
        ++c->count;
    }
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
    if (cacheValid_ && cachedVersion_ == v)
        return;
    const std::vector<_runStep> &cs = compared_.steps();
    const std::vector<_runStep> &os = opened_.steps();
    if (!cacheValid_ || os.size() < openedIndexed_ || cs.size() < shift_.size()) {
        // from the start (the first time, or a document that was read again)
        openedIndex_.clear();
        openedIndexed_ = 0;
        shift_.clear();
        ranged_.clear();
        for (_range &r : doneRange_)
            r = _range();
    }
    cacheValid_ = true;
    cachedVersion_ = v;
    // Steps only ever come after the others, and a step's start and first reading stay:
    // only the steps that are new, or had no match, are looked at again.
    for (; openedIndexed_ < os.size(); ++openedIndexed_)
        openedIndex_.emplace(stepKey(os[openedIndexed_].loop, os[openedIndexed_].step), openedIndexed_);
    shift_.resize(cs.size(), std::nan(""));
    ranged_.resize(cs.size(), false);
    for (size_t k = 0; k < cs.size(); ++k) {
        if (!std::isnan(shift_[k]))
            continue;
        const auto it = openedIndex_.find(stepKey(cs[k].loop, cs[k].step));
        if (it != openedIndex_.end())
            shift_[k] = os[it->second].startMs - cs[k].startMs;
    }
    auto widen = [](_range &r, double lo, double hi) {
        r.lo = r.have ? std::min(r.lo, lo) : lo;
        r.hi = r.have ? std::max(r.hi, hi) : hi;
        r.have = true;
    };
    for (int q = 0; q < kQuantities; ++q) {
        _range &r = range_[q];
        if (align_ == CompareAlign::RunTime) {
            r.have = compared_.summary(q).range(&r.lo, &r.hi);
            continue;
        }
        // The steps before the last no longer grow: each is taken once, when it has a match.
        for (size_t k = 0; k + 1 < cs.size(); ++k) {
            double lo, hi;
            if (ranged_[k] || std::isnan(shift_[k]))
                continue;
            if (compared_.stepRange(k, q, &lo, &hi))
                widen(doneRange_[q], lo, hi);
        }
        r = doneRange_[q];
        double lo, hi;
        if (!cs.empty() && !std::isnan(shift_.back()) && compared_.stepRange(cs.size() - 1, q, &lo, &hi))
            widen(r, lo, hi);
    }
    for (size_t k = 0; k + 1 < cs.size(); ++k)
        ranged_[k] = ranged_[k] || !std::isnan(shift_[k]);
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
    const double *value = compared_.readings().values(q).data();
    const size_t n = time.size();
    const double span = t1Ms - t0Ms;
    const double width = span > 0 && columns > 0 ? span / columns : 0; // of a pixel column
    // Steps narrower than a column: their readings in view gathered by column (at their
    // time on this run's axis), each column drawn as a piece of its own.
    std::vector<_drawPoint> narrow;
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
        if (tl - tf < width) {
            const auto from = std::lower_bound(time.begin() + ptrdiff_t(first), time.begin() + ptrdiff_t(last) + 1, a);
            const auto to = std::upper_bound(from, time.begin() + ptrdiff_t(last) + 1, b);
            const int col = std::clamp(int(((a + b) / 2 + shift - t0Ms) / width), 0, columns - 1);
            if (narrow.empty())
                narrow.resize(size_t(columns));
            addToColumn(&narrow[size_t(col)], time.data(), value, size_t(from - time.begin()),
                        size_t(to - time.begin()), shift);
            continue;
        }
        const int cols = width > 0 ? std::max(1, int(std::ceil((b - a) / width))) : std::max(1, columns);
        _drawSeries d;
        const bool tie = (first > 0 && time[first - 1] == tf) || (last + 1 < n && time[last + 1] == tl);
        if (tie) {
            // A reading of a neighbouring step at the same time: take the step's own readings.
            decimateSeries(time.data() + first, value + first, size_t(s.rows), a, b, cols, &d);
        } else {
            compared_.drawPoints(q, a, b, cols, &d);
        }
        appendDrawn(d, shift, tScale, tf, tl, pts, starts);
    }
    for (const _drawPoint &c : narrow) {
        if (c.count)
            appendPoint(c, 0, tScale, true, pts, starts);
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
