#pragma once
// The Readings chart: run time along the bottom, voltages on the left axis and currents on
// the right, one hue per output (voltage solid, current dashed), step boundaries, the bounds
// given as dotted lines labelled with their names and values. It shows a ChartContent
// (run/chartdata.h), whoever filled it: the live page, or anything else holding readings.
// A drag over the plot and a double click are handed to its owner as a zoom in run time
// and values and as a return to the whole run; the owner decides what the chart shows.
#include "run/chartdata.h"

#include <QChartView>
#include <QList>
#include <QPen>

#include <functional>
#include <vector>

class QLineSeries;
class QRubberBand;
class QValueAxis;

// The readings are drawn by the view rather than by line series, so that a line breaks
// where an output was not read (a line series would join its points across the gap). The
// line series of the readings hold no points: they name the readings in the legend.
class TReadingsChartView : public QChartView
{
public:
    explicit TReadingsChartView(QWidget *parent = nullptr);

    // Shows `content`: takes its readings, marks and bounds, fits the axes, repaints.
    void showContent(const ChartContent &content);

    // The chart's parts.
    QLineSeries *lineSeries(int q) const { return lines_[q]; } // legend and axes only
    QLineSeries *boundSeries(int q, bool high) const { return bounds_[q * 2 + (high ? 0 : 1)]; }
    QValueAxis *timeAxis() const { return axTime_; }
    QValueAxis *voltageAxis() const { return axVolt_; }
    QValueAxis *currentAxis() const { return axCurr_; }
    // The legend marker of a series is shown (outputs the content uses).
    bool legendShows(int q) const;

    // What is drawn over the plot.
    struct _trace {
        QList<QPointF> pts; // axis units
        QList<int> starts;  // indexes of the points that begin a piece of line
        QPen pen;
        QValueAxis *axis = nullptr;
    };
    _trace traces[kQuantities];
    std::vector<_stepMark> marks;
    double tScale = 0.001; // ms -> axis unit
    // The drawn bounds' labels: name and value at the right end of the line, in its hue.
    struct _boundLabel {
        QPointF end; // axis units
        QValueAxis *axis = nullptr;
        QString text; // "Vo1_H 5.10"
        QColor color;
        bool high = true; // above the line (H) or below it (L)
    };
    QList<_boundLabel> boundLabels;

    // A drag over the plot: the run time (ms) dragged over and, for a drag that is not
    // merely sideways, the value ranges (volts, amperes) dragged over, else null.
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
    void takeBoundLabels(const QList<BoundLine> &bounds, ValueRange range[2]);
    void takeTraces(const ChartContent &c, bool rescaled, ValueRange range[2]);
    void fitAxes(const ChartContent &c, double spanMs, const ValueRange range[2]);
    void showBoundSeries(const QList<BoundLine> &bounds);
    void setAxisRange(QValueAxis *axis, double lo, double hi, bool exact, double minSpan);
    void zoomToPixels(const QRectF &r);

    void drawStepMarks(QPainter *painter, const PlotMapping &m) const;
    void drawTrace(QPainter *painter, const _trace &tr, const PlotMapping &m) const;
    void drawBoundLabels(QPainter *painter, const PlotMapping &m) const;

    QValueAxis *axTime_ = nullptr;
    QValueAxis *axVolt_ = nullptr;
    QValueAxis *axCurr_ = nullptr;
    QLineSeries *lines_[kQuantities] = {};
    QLineSeries *bounds_[2 * kQuantities] = {};
    // The series each trace was taken from, and its version then.
    const MinMaxSeries *drawnFrom_[kQuantities] = {};
    uint64_t drawnVersion_[kQuantities] = {};

    QRubberBand *band = nullptr;
    QPoint dragFrom;
    bool dragging = false;
};
