#pragma once
// What a chart draws of one series over a stretch of time at a width of so many pixel
// columns: every reading of the stretch when it holds no more readings than there are
// columns, else for each column the lowest and the highest reading in it (with its first
// and last, for the lines between columns), so that a single reading far from the others
// shows at any zoom. A series is (time, value) pairs in time order; a NaN value is a
// reading without a number, where the line breaks.
//
// The stretch is found by binary search; a SeriesSummary (the lowest and highest value of
// each block of readings, kept as the series grows) makes a column cost its blocks rather
// than its readings, so a zoomed-out view of a long series costs little more than a
// zoomed-in one.
#include <cstddef>
#include <cstdint>
#include <vector>

// One point to draw: a reading, or one column's readings.
struct _drawPoint {
    double t = 0;     // time of the (first) reading with a number
    double tLast = 0; // time of the last reading with a number (= t for a reading)
    double first = 0; // its first and last value with a number
    double last = 0;
    double lo = 0; // lowest and highest value
    double hi = 0;
    uint32_t count = 0;     // readings with a number it stands for
    bool gapBefore = false; // a reading without a number lies between the point before and this one
    bool gapInside = false; // (a column) a reading without a number lies between its first and last
};

struct _drawSeries {
    bool every = true; // every reading of the stretch is a point of its own
    std::vector<_drawPoint> points;
    // The readings the stretch holds (with or without a number), and the first of them.
    size_t begin = 0;
    size_t end = 0;
};

// The lowest and highest value of each block of kBlock readings of a series, and how many
// of them have a number; extend() adds what was appended since.
class SeriesSummary
{
public:
    static constexpr size_t kBlock = 256;
    void clear();
    // The summary of v[0 .. n): the blocks it had are kept (a block that was not full is
    // done again), those after them added.
    void extend(const double *v, size_t n);
    size_t readings() const { return n_; }
    // The lowest and highest value with a number; false when there is none.
    bool range(double *lo, double *hi) const;

    struct _block {
        double lo;
        double hi;
        uint32_t numbers;
    };
    const std::vector<_block> &blocks() const { return blocks_; }

private:
    std::vector<_block> blocks_;
    size_t n_ = 0;
};

// The points of the readings with t0 <= t <= t1, drawn `columns` pixel columns wide, plus
// the reading just before t0 and the one just after t1 (so that lines run to the edges;
// they are points of their own, outside the columns). `summary`, when given, must cover
// the n readings.
void decimateSeries(const double *t, const double *v, size_t n, double t0, double t1, int columns, _drawSeries *out,
                    const SeriesSummary *summary = nullptr);
