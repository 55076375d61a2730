#pragma once
// A second run laid over an opened one: its readings on this run's time axis, aligned by
// run time (as they were) or by step start (each step of the compared run moved so that it
// starts where the same step of the same loop starts in this run), and the differences of
// each step's lowest and highest readings between the two runs.
#include "run/chartdata.h"
#include "run/runload.h"
#include "run/sample.h"

#include <QString>

#include <cstdint>
#include <unordered_map>
#include <vector>

enum class CompareAlign { RunTime, StepStart };

// The compared run's readings as a chart source, its times mapped onto the opened run's.
// Both documents must outlive the source; version() changes when either grew.
class AlignedSeriesSource : public ChartSeriesSource
{
public:
    AlignedSeriesSource(const RunDocument &opened, const RunDocument &compared, CompareAlign align);
    bool has(int q) const override;
    void points(int q, double t0Ms, double t1Ms, int columns, double tScale, QList<QPointF> *pts,
                QList<int> *starts) const override;
    bool valueRange(int q, double *lo, double *hi) const override;
    uint64_t version(int q) const override;

    CompareAlign align() const { return align_; }
    // The run time on the opened run's axis of a reading of the compared run at `ms`
    // (NaN for one in a step the opened run does not have, when aligned by step start).
    double mapped(double ms) const;
    // What is added to the times of steps()[k] of the compared run: 0 aligned by run time;
    // aligned by step start, NaN for a step the opened run does not have.
    double shiftOf(size_t k) const;

private:
    // The shifts and value ranges, again when either document grew.
    void refresh() const;

    const RunDocument &opened_;
    const RunDocument &compared_;
    CompareAlign align_;
    struct _range {
        bool have = false;
        double lo = 0, hi = 0;
    };
    mutable bool cacheValid_ = false;
    mutable uint64_t cachedVersion_ = 0;
    mutable std::unordered_map<int64_t, size_t> openedIndex_; // the opened run's steps by loop and step
    mutable size_t openedIndexed_ = 0;
    mutable std::vector<double> shift_;     // by step of the compared run
    mutable std::vector<bool> ranged_;      // the step is in doneRange_
    mutable _range doneRange_[kQuantities]; // of the steps that no longer grow
    mutable _range range_[kQuantities];     // of all steps drawn
};

// One step of one loop in both runs: the differences (compared minus opened) of its lowest
// and its highest reading of each quantity both read.
struct _stepDifference {
    int loop = 0;
    int step = 0;
    bool have[kQuantities] = {};
    double dMin[kQuantities] = {};
    double dMax[kQuantities] = {};
};

// The steps both runs have (matched by loop and step number), in the opened run's order.
std::vector<_stepDifference> compareSteps(const RunDocument &opened, const RunDocument &compared);

// A difference cell: "-0.020 / +0.010" (min, max) in the quantity's number pattern with a
// sign, "" when the step lacks the quantity in either run.
QString stepDifferenceText(const _stepDifference &d, int q, const QString &pattern);
