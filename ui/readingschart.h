#pragma once
// The Readings chart: run time along the bottom, and above it two panes that share it, the
// voltages above and the currents below, each with its own value axis; one hue per output
// (voltage solid, current dashed). Step boundaries; the bounds of a quantity as a band in
// its hue (a one-sided bound as a dotted line), labelled with their names and values, in
// its own pane only and only where its line is drawn; the stretches where a step failed as
// a red bar along the bottom of each pane; the failing quantities drawn on top of the
// others; a compared run, dimmed, under the readings. It shows a ChartContent
// (run/chartdata.h), whoever filled it: the live page, or anything else holding readings.
// A drag over a pane and a double click are handed to its owner as a zoom in run time and
// that pane's values and as a return to the whole run; the owner decides what it shows.
#include "run/chartdata.h"

#include <QChartView>
#include <QList>
#include <QPen>

#include <functional>
#include <utility>
#include <vector>

class QLineSeries;
class QRubberBand;
class QValueAxis;

// The readings are drawn by the view rather than by line series, so that a line breaks
// where an output was not read (a line series would join its points across the gap) and
// each quantity stays in its pane. The line series of the readings and of the compared run
// hold no points: they name them in the legend. The value axes are not drawn by the chart
// (it would draw them over the whole plot): they hold the ranges and ticks of the panes,
// which the view draws.
class TReadingsChartView : public QChartView
{
public:
    explicit TReadingsChartView(QWidget *parent = nullptr);

    // Shows `content`: takes its readings, marks and bounds, fits the axes, repaints. The
    // sources it names must live until the next content.
    void showContent(const ChartContent &content);

    // The chart's parts.
    QLineSeries *lineSeries(int q) const { return lines_[q]; }  // legend and axes only
    QLineSeries *compareSeries() const { return compareLine_; } // legend only
    // The bound of a quantity as a line over its stretch (two points; none when not shown).
    QLineSeries *boundSeries(int q, bool high) const { return bounds_[q * 2 + (high ? 0 : 1)]; }
    QValueAxis *timeAxis() const { return axTime_; }
    QValueAxis *voltageAxis() const { return axVolt_; }
    QValueAxis *currentAxis() const { return axCurr_; }
    // The value axis of a pane (0: volts, 1: amperes).
    QValueAxis *paneAxis(int pane) const { return pane == 0 ? axVolt_ : axCurr_; }
    // The legend marker of a series is shown (outputs the content uses).
    bool legendShows(int q) const;

    // Where the panes are, in the chart's coordinates (those of chart()->plotArea()).
    QRectF paneArea(int pane) const;
    // A point of quantity q (axis units) in the chart's coordinates.
    QPointF chartPoint(int q, const QPointF &p) const;
    // The band drawn for the bounds of quantity q, in the chart's coordinates (empty: none).
    QRectF bandArea(int q) const;
    // The bars that mark the failed stretches, in the chart's coordinates.
    QList<QRectF> failedBars() const;

    // What is drawn over the plot.
    struct _trace {
        QList<QPointF> pts; // axis units
        QList<int> starts;  // indexes of the points that begin a piece of line
        QPen pen;
        QValueAxis *axis = nullptr;
    };
    _trace traces[kQuantities];
    _trace compareTraces[kQuantities]; // the compared run
    // The quantities in the order their lines are drawn (the failing ones last).
    QList<int> drawOrder;
    std::vector<_stepMark> marks;
    std::vector<std::pair<double, double>> failedStretches; // ms
    double tScale = 0.001;                                  // ms -> axis unit
    // The drawn bounds' labels: name and value at the right end of the line, in its hue.
    struct _boundLabel {
        QPointF end; // axis units
        QValueAxis *axis = nullptr;
        QString text; // "Vo1_H 5.10"
        QColor color;
        bool high = true; // above the line (H) or below it (L)
    };
    QList<_boundLabel> boundLabels;
    // The bounds drawn, by quantity: a band between L and H, or a line for one side.
    struct _band {
        int q = 0;
        bool haveLow = false, haveHigh = false;
        double low = 0, high = 0;
        double fromMs = 0, toMs = 0;
    };
    QList<_band> bands;

    // How often a source was asked for points (tests, benchmarks).
    int pointRequests() const { return requests_; }

    // A drag over a pane: the run time (ms) dragged over and, for a drag that is not merely
    // sideways, the value range dragged over of the pane it began in (volts or amperes;
    // the other null), else both null.
    std::function<void(double t0Ms, double t1Ms, const double *vRange, const double *iRange)> onZoom;
    // A double click.
    std::function<void()> onZoomReset;

protected:
    void drawForeground(QPainter *painter, const QRectF &rect) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    struct Parts;
    TReadingsChartView(const Parts &parts, QWidget *parent);
    static Parts buildChart();

    void showOutputsUsed(const bool outputUsed[3]);
    void takeBounds(const ChartContent &c, ValueRange range[2]);
    void takeTraces(bool force);
    void widenByTraces(const ChartContent &c, ValueRange range[2]) const;
    void fitTimeAxis(const ChartContent &c, double spanMs);
    void fitValueAxes(const ChartContent &c, const ValueRange range[2]);
    void showBoundSeries(const QList<BoundLine> &bounds);
    void setAxisRange(QValueAxis *axis, double lo, double hi, bool exact, double minSpan, int maxIntervals = 0);
    void zoomToPixels(const QRectF &r);
    PlotMapping paneMapping(int pane) const;
    QList<QRectF> failedBarsIn(const PlotMapping &m) const;

    void drawPaneAxis(QPainter *painter, int pane) const;
    void drawStepMarks(QPainter *painter, const PlotMapping &m, bool labels) const;
    void drawBands(QPainter *painter, const PlotMapping &m, int pane) const;
    void drawTrace(QPainter *painter, const _trace &tr, const PlotMapping &m) const;
    void drawFailedStretches(QPainter *painter, const PlotMapping &m) const;
    void drawBoundLabels(QPainter *painter, const PlotMapping &m, int pane) const;

    QValueAxis *axTime_ = nullptr;
    QValueAxis *axVolt_ = nullptr;
    QValueAxis *axCurr_ = nullptr;
    QLineSeries *lines_[kQuantities] = {};
    QLineSeries *bounds_[2 * kQuantities] = {};
    QLineSeries *compareLine_ = nullptr;

    // The content shown (asked again at a resize), and what each trace was taken for.
    ChartContent content_;
    struct _taken {
        const ChartSeriesSource *source = nullptr;
        uint64_t version = 0;
        double t0 = 0, t1 = 0, tScale = 0;
        int columns = 0;
        bool same(const _taken &o) const
        {
            return source == o.source && version == o.version && t0 == o.t0 && t1 == o.t1 && tScale == o.tScale
                   && columns == o.columns;
        }
    };
    _taken taken_[2][kQuantities]; // readings, compared run
    int requests_ = 0;

    QRubberBand *band = nullptr;
    QPoint dragFrom;
    bool dragging = false;
};
