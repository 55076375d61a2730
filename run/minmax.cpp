/*
 * Thins a growing series to a fixed budget. add() puts a point in the last bucket or starts a new
 * one, coarsen() doubles the width when there are too many, and points() turns the buckets into a
 * line. Keys rise strictly along buckets_, which is why comparing with the last bucket is enough.
 */
#include "run/minmax.h"

#include <cmath>

MinMaxSeries::MinMaxSeries(int maxPoints, double firstWidth)
    : maxBuckets_(maxPoints < 4 ? 2 : maxPoints / 2), firstWidth_(firstWidth > 0 ? firstWidth : 1.0),
      width_(firstWidth_)
{
    // One spare, because add() appends before it coarsens.
    buckets_.reserve(size_t(maxBuckets_) + 1);
}

void MinMaxSeries::clear()
{
    buckets_.clear();
    width_ = firstWidth_;
    lo_ = hi_ = 0;
    pendingBreak_ = false;
    // Counts on rather than starting again at 0, so a caller comparing versions sees the change.
    ++version_;
}

// floor, not truncation: at width 1, -0.5 belongs to key -1, not 0.
int64_t MinMaxSeries::keyOf(double t) const { return int64_t(std::floor(t / width_)); }

void MinMaxSeries::merge(Bucket &into, const Bucket &b) const
{
    // Strict comparisons, so the point already held stays when the values are equal.
    if (b.vMin < into.vMin) {
        into.vMin = b.vMin;
        into.tMin = b.tMin;
    }
    if (b.vMax > into.vMax) {
        into.vMax = b.vMax;
        into.tMax = b.tMax;
    }
    into.single = into.tMin == into.tMax && into.vMin == into.vMax;
}

void MinMaxSeries::add(double t, double value)
{
    if (!std::isfinite(value) || !std::isfinite(t))
        return;
    if (buckets_.empty()) {
        lo_ = hi_ = value;
    } else {
        lo_ = std::min(lo_, value);
        hi_ = std::max(hi_, value);
    }
    ++version_;
    const Bucket b{keyOf(t), t, value, t, value, true, pendingBreak_};
    if (!buckets_.empty() && b.key <= buckets_.back().key) {
        // pendingBreak_ is left set here, so the break goes to the next bucket that is started.
        merge(buckets_.back(), b);
        return;
    }
    pendingBreak_ = false;
    buckets_.push_back(b);
    if (int(buckets_.size()) > maxBuckets_)
        coarsen();
}

void MinMaxSeries::coarsen()
{
    // Double the width until the buckets fit, merging the ones that now share a key.
    while (int(buckets_.size()) > maxBuckets_) {
        // Sparse keys can need several rounds: with 2 buckets allowed, keys 0, 100 and 200 share
        // none until the width has doubled 7 times, which gives 0, 0 and 1.
        width_ *= 2;
        size_t out = 0;
        for (size_t k = 0; k < buckets_.size(); ++k) {
            Bucket b = buckets_[k];
            b.key >>= 1; // floor(key / 2)
            if (out > 0 && buckets_[out - 1].key == b.key)
                merge(buckets_[out - 1], b);
            else
                buckets_[out++] = b;
        }
        buckets_.resize(out);
    }
}

QList<QPointF> MinMaxSeries::points(double tScale, QList<int> *starts) const
{
    QList<QPointF> pts;
    pts.reserve(pointCount());
    if (starts)
        starts->clear();
    for (const Bucket &b : buckets_) {
        if (starts && (pts.isEmpty() || b.breakBefore))
            starts->append(int(pts.size()));
        if (b.single) {
            pts.append(QPointF(b.tMin * tScale, b.vMin));
        } else if (b.tMin <= b.tMax) {
            pts.append(QPointF(b.tMin * tScale, b.vMin));
            pts.append(QPointF(b.tMax * tScale, b.vMax));
        } else {
            pts.append(QPointF(b.tMax * tScale, b.vMax));
            pts.append(QPointF(b.tMin * tScale, b.vMin));
        }
    }
    return pts;
}

int MinMaxSeries::pointCount() const
{
    int n = 0;
    for (const Bucket &b : buckets_)
        n += b.single ? 1 : 2;
    return n;
}

bool MinMaxSeries::valueRange(double *lo, double *hi) const
{
    if (buckets_.empty())
        return false;
    *lo = lo_;
    *hi = hi_;
    return true;
}
