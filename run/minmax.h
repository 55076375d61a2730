#pragma once
// A series of (time, value) points kept to a fixed number of points however long it gets:
// the time axis is cut into equal buckets, each keeping its lowest and its highest point,
// so a spike stays visible when the run grows. When there are more buckets than allowed,
// the bucket width doubles and neighbouring buckets merge. Adding a point costs O(1)
// amortised; memory is fixed by the point budget.
#include <QList>
#include <QPointF>
#include <cstdint>
#include <vector>

class MinMaxSeries
{
public:
    // At most `maxPoints` points (two per bucket); at least 4.
    explicit MinMaxSeries(int maxPoints = 2000, double firstWidth = 1.0);

    void clear();
    // `t` must not go backwards (a point before the last bucket joins the last bucket);
    // a NaN or infinite value is skipped.
    void add(double t, double value);

    // The line breaks here: the next point starts a new piece (where there was no reading).
    // At coarse widths a break within a bucket is lost.
    void breakLine() { pendingBreak_ = !buckets_.empty(); }

    // The points in time order, each bucket's lowest and highest point (one point when they
    // are the same), times multiplied by `tScale`. `starts` (if given) gets the indexes of
    // the points that begin a new piece of line (0 first).
    QList<QPointF> points(double tScale = 1.0, QList<int> *starts = nullptr) const;
    int pointCount() const;
    int bucketCount() const { return int(buckets_.size()); }
    double bucketWidth() const { return width_; }
    int maxPoints() const { return 2 * maxBuckets_; }
    bool isEmpty() const { return buckets_.empty(); }
    // Lowest and highest value ever added; false when nothing was added.
    bool valueRange(double *lo, double *hi) const;
    // Counts the changes, so a chart knows whether to take the points again.
    uint64_t version() const { return version_; }

private:
    struct Bucket {
        int64_t key; // floor(t / width)
        double tMin, vMin, tMax, vMax;
        bool single;      // one point only
        bool breakBefore; // no line from the previous bucket
    };
    int64_t keyOf(double t) const;
    void merge(Bucket &into, const Bucket &b) const;
    void coarsen();

    std::vector<Bucket> buckets_;
    int maxBuckets_;
    double firstWidth_;
    double width_;
    double lo_ = 0, hi_ = 0;
    bool pendingBreak_ = false;
    uint64_t version_ = 0;
};
