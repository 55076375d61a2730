/*
 * Reduces a long series of readings to at most about one point per chart column, keeping the
 * extremes and the gaps a line must show. The summary holds lowest, highest and count for fixed
 * blocks of readings and is extended as the series grows. decimateSeries finds the visible stretch
 * by time, then passes on each reading or merges those of a column, using the summary to avoid
 * scanning whole blocks. NaN marks a reading without a number.
 */
#include "run/decimate.h"

#include <algorithm>
#include <cmath>
#include <limits>

void SeriesSummary::clear()
{
    blocks_.clear();
    n_ = 0;
}

bool SeriesSummary::range(double *lo, double *hi) const
{
    // Starting with the limits crossed makes "no number at all" recognisable: l stays above h, and
    // the outputs are left untouched.
    double l = std::numeric_limits<double>::infinity(), h = -l;
    for (const _block &b : blocks_) {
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

void SeriesSummary::extend(const double *v, size_t n)
{
    // v is the whole series from its start, not just the new part. A shorter one is taken as a new
    // series and summarised afresh; otherwise full blocks are kept, so their readings must not
    // have changed.
    if (n < n_) {
        clear();
    }
    // The last block may have been partial: do it again.
    size_t from = blocks_.size();
    // If blocks held 4 readings, growing from 6 to 10 would keep block 0, redo block 1 and add a
    // partial block 2.
    if (n_ % kBlock != 0 && from > 0)
        --from;
    blocks_.resize(from);
    for (size_t b = from; b * kBlock < n; ++b) {
        const size_t a = b * kBlock;
        const size_t e = std::min(n, a + kBlock);
        _block k{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0};
        for (size_t i = a; i < e; ++i) {
            const double x = v[i];
            if (std::isnan(x))
                continue;
            k.lo = std::min(k.lo, x);
            k.hi = std::max(k.hi, x);
            ++k.numbers;
        }
        blocks_.push_back(k);
    }
    n_ = n;
}

namespace {

// Lowest, highest and count of the numbers in v[a .. b), by the blocks where they are
// whole.
void rangeStats(const double *v, size_t a, size_t b, const SeriesSummary *s, double *lo, double *hi, size_t *numbers)
{
    double l = std::numeric_limits<double>::infinity();
    double h = -l;
    size_t c = 0;
    auto scan = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const double x = v[i];
            if (std::isnan(x))
                continue;
            l = std::min(l, x);
            h = std::max(h, x);
            ++c;
        }
    };
    const size_t kB = SeriesSummary::kBlock;
    // A stretch of two block lengths holds a whole block wherever it starts, so the scans at both
    // ends stay inside [a, b). With blocks of 4, a = 3 and b = 14 scan index 3, take blocks 1 and
    // 2, then scan 12 and 13.
    if (s && b - a >= 2 * kB) {
        const size_t firstWhole = (a + kB - 1) / kB;
        const size_t endWhole = b / kB;
        scan(a, firstWhole * kB);
        for (size_t k = firstWhole; k < endWhole; ++k) {
            const SeriesSummary::_block &blk = s->blocks()[k];
            if (blk.numbers == 0)
                continue;
            l = std::min(l, blk.lo);
            h = std::max(h, blk.hi);
            c += blk.numbers;
        }
        scan(endWhole * kB, b);
    } else {
        scan(a, b);
    }
    *lo = l;
    *hi = h;
    *numbers = c;
}

// The first index in [a, b) with a number, b when none; whole blocks without one skipped.
size_t firstNumber(const double *v, size_t a, size_t b, const SeriesSummary *s)
{
    const size_t kB = SeriesSummary::kBlock;
    size_t i = a;
    while (i < b) {
        // A block may be skipped just when i is at its start and it ends within b; otherwise its
        // count would speak for readings outside the range.
        if (s && i % kB == 0 && i + kB <= b && s->blocks()[i / kB].numbers == 0) {
            i += kB;
            continue;
        }
        if (!std::isnan(v[i]))
            return i;
        ++i;
    }
    return b;
}

// The last index in [a, b) with a number, b when none.
size_t lastNumber(const double *v, size_t a, size_t b, const SeriesSummary *s)
{
    const size_t kB = SeriesSummary::kBlock;
    size_t i = b;
    while (i > a) {
        // Here i is one past the next candidate, so at a block boundary the block to test is the
        // one before it.
        if (s && i % kB == 0 && i >= a + kB && s->blocks()[i / kB - 1].numbers == 0) {
            i -= kB;
            continue;
        }
        --i;
        if (!std::isnan(v[i]))
            return i;
    }
    return b;
}

} // namespace

void decimateSeries(const double *t, const double *v, size_t n, double t0, double t1, int columns, _drawSeries *out,
                    const SeriesSummary *summary)
{
    out->points.clear();
    out->every = true;
    // A summary of another length does not describe this series; the plain scans give the same
    // result, only slower.
    if (summary && summary->readings() != n)
        summary = nullptr;
    // Written as a negation so that a NaN limit also ends here.
    if (n == 0 || !(t1 >= t0)) {
        out->begin = out->end = 0;
        return;
    }
    // The binary searches need t in ascending order. Readings exactly at t0 and t1 both belong to
    // the stretch.
    const size_t i0 = size_t(std::lower_bound(t, t + n, t0) - t);
    const size_t i1 = size_t(std::upper_bound(t + i0, t + n, t1) - t);
    out->begin = i0;
    out->end = i1;
    // With the reading before and the one after the stretch.
    const size_t a = i0 > 0 ? i0 - 1 : 0;
    const size_t b = i1 < n ? i1 + 1 : n;

    bool gap = false; // a reading without a number since the last point
    auto reading = [&](size_t i) {
        const double x = v[i];
        if (std::isnan(x)) {
            gap = true;
            return;
        }
        _drawPoint p;
        p.t = p.tLast = t[i];
        p.first = p.last = p.lo = p.hi = x;
        p.count = 1;
        // The first point has nothing before it to be cut off from, so it never carries a gap.
        p.gapBefore = gap && !out->points.empty();
        gap = false;
        out->points.push_back(p);
    };

    // A stretch of no width can't be divided into columns, so its readings are passed on singly,
    // however many there are.
    if (columns <= 0 || i1 - i0 <= size_t(columns) || t1 <= t0) {
        out->points.reserve(b - a);
        for (size_t i = a; i < b; ++i)
            reading(i);
        return;
    }

    out->every = false;
    out->points.reserve(size_t(columns) + 2);
    if (a < i0)
        reading(a);
    const double width = (t1 - t0) / columns;
    size_t from = i0;
    for (int c = 0; c < columns && from < i1; ++c) {
        // Column c holds the readings with t0 + c w <= t < t0 + (c + 1) w (the last one
        // also those at t1).
        size_t to = i1;
        if (c + 1 < columns) {
            // Computed from t0 each time, so rounding errors don't add up across columns.
            const double edge = t0 + (c + 1) * width;
            to = size_t(std::lower_bound(t + from, t + i1, edge) - t);
        }
        if (to == from)
            continue;
        const size_t f = firstNumber(v, from, to, summary);
        if (f == to) { // nothing but readings without a number
            gap = true;
            from = to;
            continue;
        }
        const size_t l = lastNumber(v, f, to, summary);
        _drawPoint p;
        size_t numbers = 0;
        // f and l both hold numbers, so lo, hi and the count are set here. For NaN, 3, 5, NaN, 4,
        // NaN the point has first 3, last 4, lo 3, hi 5 and count 3.
        rangeStats(v, f, l + 1, summary, &p.lo, &p.hi, &numbers);
        p.t = t[f];
        p.tLast = t[l];
        p.first = v[f];
        p.last = v[l];
        p.count = uint32_t(std::min<size_t>(numbers, UINT32_MAX));
        p.gapBefore = (gap || f > from) && !out->points.empty();
        // In that example 3 numbers lie in a span of 4 readings, so there is a gap inside; the
        // leading NaN sets gapBefore unless this is the first point, and the trailing one carries
        // over to the next.
        p.gapInside = numbers < l + 1 - f;
        out->points.push_back(p);
        gap = l + 1 < to; // readings without a number after its last
        from = to;
    }
    if (i1 < b)
        reading(i1);
}
