#pragma once
// What the Readings chart shows, as data, and the arithmetic that turns it into axes,
// lines and labels, all without a window. A chart is given a ChartContent: the reading
// series, the step marks, the bounds to draw over a stretch of run time and the view
// (the whole run or a zoomed stretch). The live page fills one from a run as it goes;
// anything else that holds readings fills it the same way.
#include "run/decimate.h"
#include "run/minmax.h"
#include "run/verdict.h"

#include <QLineF>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

// A step boundary on the chart.
struct _stepMark {
    double tMs;
    int loop;
    int step;
};

// Adds `mark` at the end; when `maxMarks` are kept already, every second one is dropped
// first (the first one stays), so that the marks of a run of any length stay bounded.
void addStepMark(std::vector<_stepMark> *marks, const _stepMark &mark, int maxMarks);

// The narrowest a zoom goes: a millisecond of run time, a tenth of a millivolt or milliampere
// (the finest digit a reading has).
constexpr double kMinTimeSpanMs = 1.0;
constexpr double kMinValueSpan = 1e-4;
// The time axis shows at least this much run time (ms), also at the start of a run.
constexpr double kMinShownSpanMs = 10000.0;

// The unit of the time axis for a run of `spanMs`: seconds up to 3 minutes, minutes up to 3
// hours, then hours. `scale` turns milliseconds into the unit.
struct TimeUnit {
    double scale;
    QString title; // "Run time (s)", "Run time (min)", "Run time (h)"
};
TimeUnit timeUnit(double spanMs);

// A zoom's stretch [*t0Ms, *t1Ms], widened about its middle to kMinTimeSpanMs when it is
// narrower (or not a number: then about 0).
void widenToMinTimeSpan(double *t0Ms, double *t1Ms);

// The stretch a step is shown over: its run time (at least a millisecond) with 5 % room on
// both sides, never before 0.
void stepStretch(int64_t startMs, int64_t endMs, double *t0Ms, double *t1Ms);

// A range of values, empty until the first value.
struct ValueRange {
    bool have = false;
    double lo = 0;
    double hi = 1;
    void widen(double v);
};

// Widens `range` by the values of the points in view (x0 <= x <= x1, axis units) and of the
// points just outside it that the lines in view lead to. `pts` in time order.
void widenInView(ValueRange *range, const QList<QPointF> &pts, double x0, double x1);

// The ends of a value axis that fits `range`: a margin of 8 % on both sides (a little
// around a single value), no negative end for values that never were below 0, and 0..1
// with a margin when there is nothing.
void fittedValueAxis(const ValueRange &range, double *lo, double *hi);

// The title of a value axis: the quantities of the outputs used ("Vout1, Vout3 (V)"), or
// "Voltage (V)" / "Current (A)" when no output was used.
QString valueAxisTitle(const bool outputUsed[3], bool current);

// Where a chart takes the readings of a run from: the live page's bounded series, or every
// reading of a run opened from its files. A chart asks again for the stretch in view at
// every zoom, pan or resize, and when version() changed.
class ChartSeriesSource
{
public:
    virtual ~ChartSeriesSource() = default;
    // Quantity q (vout1, iout1, ... iout3) has readings to draw.
    virtual bool has(int q) const = 0;
    // The points of quantity q to draw over [t0Ms, t1Ms] (run time, ms) at `columns` pixel
    // columns, with the reading just before t0Ms and the one just after t1Ms; times in ms
    // times `tScale`. `starts` gets the indexes of the points that begin a piece of line (0
    // first). A source with more readings in the stretch than columns gives each column's
    // lowest and highest reading; one that keeps bounded points may give all it keeps.
    virtual void points(int q, double t0Ms, double t1Ms, int columns, double tScale, QList<QPointF> *pts,
                        QList<int> *starts) const = 0;
    // The lowest and highest reading of quantity q; false when it has none.
    virtual bool valueRange(int q, double *lo, double *hi) const = 0;
    // Changes whenever what points() or valueRange() give may have changed.
    virtual uint64_t version(int q) const = 0;
};

// The live page's readings: its bounded series, by quantity, all of their points whatever
// the stretch asked for (there are never more than their budget).
class MinMaxSeriesSource : public ChartSeriesSource
{
public:
    explicit MinMaxSeriesSource(const MinMaxSeries (&series)[kQuantities]) : series_(series) {}
    bool has(int q) const override { return !series_[q].isEmpty(); }
    void points(int q, double t0Ms, double t1Ms, int columns, double tScale, QList<QPointF> *pts,
                QList<int> *starts) const override;
    bool valueRange(int q, double *lo, double *hi) const override { return series_[q].valueRange(lo, hi); }
    uint64_t version(int q) const override { return series_[q].version(); }

private:
    const MinMaxSeries (&series_)[kQuantities];
};

// The points a chart draws of a decimated series, times in ms times `tScale`: a reading as
// itself, a column as its first reading, its lowest and highest (at its middle) and its
// last, so that the column's stroke spans them all; `starts` gets the indexes of the
// points that begin a piece of line (0 first; a piece ends where a reading had no number).
void drawSeriesPoints(const _drawSeries &d, double tScale, QList<QPointF> *pts, QList<int> *starts);

// The stretches of run time (ms) where a kept step of `tally` failed, in time order, merged
// where they touch or overlap (a step begins where the one before it ended).
std::vector<std::pair<double, double>> failedStretches(const VerdictTally &tally);
// The quantities a failure text of a step names ("vout1>Vo1_H", "iout2<Io2_L",
// "vout3=n/a"); -1 for a text that names none.
int failedQuantity(const QString &failure);
// Marks in `failing` the quantities that failed a bound in some kept step of `tally`
// (the step in progress included); the others are left as they are.
void failingQuantities(const VerdictTally &tally, bool failing[kQuantities]);

// What a chart shows.
struct ChartContent {
    // The readings (never null when there are readings to draw).
    const ChartSeriesSource *source = nullptr;
    // A second run laid over the readings, dimmed and under them; its times already aligned
    // with this run's (null: none). Its name for the legend.
    const ChartSeriesSource *compare = nullptr;
    QString compareName;
    // The stretches of run time (ms, in time order) where a step failed: marked on the time
    // axis.
    std::vector<std::pair<double, double>> failedStretches;
    // Quantities whose readings failed a bound: drawn on top of the others.
    bool failing[kQuantities] = {};
    std::vector<_stepMark> marks;
    bool outputUsed[3] = {false, false, false}; // named in the legend and the axis titles
    double lastMs = 0;                          // run time of the latest reading
    // The bounds drawn: each given bound of an output read, from fromMs to toMs.
    bool showBounds = false;
    _stepBounds bounds{};
    bool boundRead[3] = {false, false, false};
    double boundFromMs = 0;
    double boundToMs = 0;
    QString vFormat, iFormat; // number patterns of the bound labels
    // The view: the whole run, or the stretch zoomT (ms) and, with zoomValues, the value
    // ranges zoomY[0] (volts) and zoomY[1] (amperes).
    bool zoomed = false;
    double zoomT[2] = {0, 0};
    bool zoomValues = false;
    double zoomY[2][2] = {{0, 1}, {0, 1}};
    // The value range of one pane only fixed (0: volts, 1: amperes), by a drag in that pane.
    bool zoomValue[2] = {false, false};
    bool valuesFixed(int pane) const { return zoomed && (zoomValues || zoomValue[pane]); }
};

// A bound drawn as a line, with its label ("Vo1_H 5.10").
struct BoundLine {
    int q;
    bool high;
    double value;
    double fromMs;
    double toMs;
    QString label;
};
// The bound lines a content shows, by quantity, H before L.
QList<BoundLine> shownBoundLines(const ChartContent &c);

// The plot split into the two panes that share its width and time axis: the voltages
// (pane 0) above, the currents (pane 1) below, `gap` pixels apart.
QRectF chartPane(const QRectF &plot, int pane, double gap = 10);
// The pane (0 or 1) a point of the plot lies in: the one it is in or the nearer one.
int chartPaneAt(const QRectF &plot, double y, double gap = 10);

// The ticks of an axis over [lo, hi]: anchor + k * step, those inside (a hair of rounding
// allowed); none for a step that is not positive or would give more than `maxTicks`.
QList<double> axisTicks(double lo, double hi, double step, double anchor, int maxTicks = 50);
// A tick's label in the axis's label format ("%g" or "%.<n>f", see tickLabelFormat).
QString tickLabel(double v, const QString &format);

// The plot's mapping from axis units to pixels: x from [xLo, xHi] onto the plot's width, y
// from [yLo, yHi] onto its height (upwards).
struct PlotMapping {
    QRectF plot;
    double xLo = 0, xHi = 1;
    double yLo = 0, yHi = 1;
    double x(double v) const { return plot.left() + (v - xLo) / (xHi - xLo) * plot.width(); }
    double y(double v) const { return plot.bottom() - (v - yLo) / (yHi - yLo) * plot.height(); }
    QPointF map(const QPointF &p) const { return QPointF(x(p.x()), y(p.y())); }
    // The value under a pixel, clamped to the plot.
    double xValue(double px) const;
    double yValue(double py) const;
};

// A line through the points [from, to) of `pts` as one vertical stroke per pixel column,
// from the lowest to the highest of its points, each reaching back to where the column
// before ended (for lines with more points than the plot has columns).
QList<QLineF> columnStrokes(const QList<QPointF> &pts, int from, int to, const PlotMapping &m);

// Labels placed without overlap: each box (in the order given) is moved down below the
// boxes above it that it would overlap, and kept above `bottom`. The boxes in drawing
// order (top first), each with its index in `boxes`.
QList<QPair<int, QRectF>> stackLabelBoxes(const QList<QRectF> &boxes, double bottom);
