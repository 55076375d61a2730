#include "ui/readingschart.h"

#include "run/chartscale.h"
#include "ui/readingsstyle.h"

#include <QGraphicsLayout>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

using namespace readings_style;

// --- building the chart ---

struct TReadingsChartView::Parts {
    QChart *chart = nullptr;
    QValueAxis *time = nullptr;
    QValueAxis *volt = nullptr;
    QValueAxis *curr = nullptr;
    QLineSeries *lines[kQuantities] = {};
    QLineSeries *bounds[2 * kQuantities] = {};
    QPen pens[kQuantities];
};

namespace {

QChart *newChart()
{
    auto *chart = new QChart();
    chart->setObjectName(QStringLiteral("chReadings"));
    chart->setMargins(QMargins(4, 4, 4, 2));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->legend()->setFont(pxFont(11));
    chart->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries); // a piece of the line
    chart->setAnimationOptions(QChart::NoAnimation);
    return chart;
}

QValueAxis *newAxis(QChart *chart, const char *name, const QString &title, double initialHi)
{
    auto *a = new QValueAxis(chart);
    a->setObjectName(QLatin1String(name));
    a->setTitleText(title);
    a->setLabelsFont(pxFont(10));
    a->setTitleFont(pxFont(11, true));
    a->setLabelFormat(QStringLiteral("%g"));
    // ticks on 1-2-5 steps (setAxisRange); a step before the dynamic ticks, which
    // would count forever on the axis's initial step of 0
    const _axisScale s = axisScale(0, initialHi, 8, false);
    a->setTickInterval(s.step);
    a->setTickAnchor(s.anchor);
    a->setRange(s.lo, s.hi);
    a->setTickType(QValueAxis::TicksDynamic);
    return a;
}

QLineSeries *newSeries(QChart *chart, const QString &name, const QString &legend, const QPen &pen, QValueAxis *x,
                       QValueAxis *y)
{
    auto *s = new QLineSeries(chart);
    s->setObjectName(QStringLiteral("srs") + name);
    s->setName(legend);
    s->setPen(pen);
    chart->addSeries(s);
    s->attachAxis(x);
    s->attachAxis(y);
    return s;
}

} // namespace

TReadingsChartView::Parts TReadingsChartView::buildChart()
{
    Parts p;
    p.chart = newChart();
    p.time = newAxis(p.chart, "axTime", QStringLiteral("Run time (s)"), 10);
    p.volt = newAxis(p.chart, "axVoltage", QStringLiteral("Voltage (V)"), 1);
    p.curr = newAxis(p.chart, "axCurrent", QStringLiteral("Current (A)"), 1);
    p.chart->addAxis(p.time, Qt::AlignBottom);
    p.chart->addAxis(p.volt, Qt::AlignLeft);
    p.chart->addAxis(p.curr, Qt::AlignRight);

    for (int q = 0; q < kQuantities; ++q) {
        const bool current = q % 2;
        QPen pen(kOutputColor[q / 2]);
        pen.setWidthF(current ? 1.6 : 2.0);
        // One hue per output: the voltage solid, the current dashed (long dashes: short
        // ones cost more to paint).
        if (current)
            pen.setDashPattern({5.0, 2.5});
        p.lines[q] = newSeries(p.chart, quantityTitle(q),
                               quantityTitle(q) + (current ? QStringLiteral(" (A)") : QStringLiteral(" (V)")), pen,
                               p.time, current ? p.curr : p.volt);
        p.pens[q] = pen; // drawn by the view
    }
    for (int q = 0; q < kQuantities; ++q) {
        for (int side = 0; side < 2; ++side) {
            const QString name = side == 0 ? highBoundName(q) : lowBoundName(q);
            QPen pen(kOutputColor[q / 2]);
            pen.setWidthF(1.2);
            pen.setStyle(Qt::DotLine); // the currents are dashed
            p.bounds[q * 2 + side] = newSeries(p.chart, name, name, pen, p.time, q % 2 ? p.curr : p.volt);
        }
    }
    // The legend names the six readings only.
    for (QLineSeries *s : p.bounds) {
        for (QLegendMarker *m : p.chart->legend()->markers(s))
            m->setVisible(false);
    }
    return p;
}

TReadingsChartView::TReadingsChartView(QWidget *parent) : TReadingsChartView(buildChart(), parent) {}

TReadingsChartView::TReadingsChartView(const Parts &p, QWidget *parent)
    : QChartView(p.chart, parent), axTime_(p.time), axVolt_(p.volt), axCurr_(p.curr)
{
    std::copy(std::begin(p.lines), std::end(p.lines), lines_);
    std::copy(std::begin(p.bounds), std::end(p.bounds), bounds_);
    setRenderHint(QPainter::Antialiasing);
    for (int q = 0; q < kQuantities; ++q) {
        traces[q].pen = p.pens[q];
        traces[q].axis = q % 2 ? axCurr_ : axVolt_;
        // Only the outputs the content uses are named (showOutputsUsed). These series
        // hold no points (the view draws the readings), so hiding one hides only its
        // legend entry, and the legend lays itself out again.
        lines_[q]->setVisible(false);
    }
    setToolTip(QStringLiteral("Drag to zoom, double-click to see the whole run"));
}

bool TReadingsChartView::legendShows(int q) const
{
    const QList<QLegendMarker *> m = chart()->legend()->markers(lines_[q]);
    return !m.isEmpty() && m.first()->isVisible();
}

// --- showing a content ---

void TReadingsChartView::showContent(const ChartContent &c)
{
    const double spanMs = std::max(c.lastMs, kMinShownSpanMs);
    const TimeUnit unit = timeUnit(spanMs);
    const bool rescaled = unit.scale != tScale;
    tScale = unit.scale;
    if (axTime_->titleText() != unit.title)
        axTime_->setTitleText(unit.title);
    showOutputsUsed(c.outputUsed);

    // The value axes hold every reading and the bounds shown (or, zoomed in time, what
    // is in view). An axis is touched only when its range changes (each change makes the
    // chart lay out every series again).
    ValueRange range[2];
    const QList<BoundLine> bounds = shownBoundLines(c);
    takeBoundLabels(bounds, range);
    takeTraces(c, rescaled, range);
    fitAxes(c, spanMs, range);
    showBoundSeries(bounds);
    marks = c.marks;
    viewport()->update();
}

// Only the outputs used: in the legend and in the value axes' titles.
void TReadingsChartView::showOutputsUsed(const bool outputUsed[3])
{
    for (int q = 0; q < kQuantities; ++q) {
        const bool on = outputUsed[q / 2];
        if (lines_[q]->isVisible() != on)
            lines_[q]->setVisible(on);
    }
    const QString vTitle = valueAxisTitle(outputUsed, false);
    const QString iTitle = valueAxisTitle(outputUsed, true);
    if (axVolt_->titleText() != vTitle)
        axVolt_->setTitleText(vTitle);
    if (axCurr_->titleText() != iTitle)
        axCurr_->setTitleText(iTitle);
}

void TReadingsChartView::takeBoundLabels(const QList<BoundLine> &bounds, ValueRange range[2])
{
    boundLabels.clear();
    for (const BoundLine &b : bounds) {
        range[b.q % 2].widen(b.value);
        _boundLabel l;
        l.end = QPointF(b.toMs * tScale, b.value);
        l.axis = b.q % 2 ? axCurr_ : axVolt_;
        l.text = b.label;
        l.color = kOutputColor[b.q / 2];
        l.high = b.high;
        boundLabels << l;
    }
}

void TReadingsChartView::takeTraces(const ChartContent &c, bool rescaled, ValueRange range[2])
{
    for (int q = 0; q < kQuantities; ++q) {
        _trace &tr = traces[q];
        const MinMaxSeries *s = c.series[q];
        if (rescaled || drawnFrom_[q] != s || (s && drawnVersion_[q] != s->version())) {
            tr.starts.clear();
            tr.pts = s ? s->points(tScale, &tr.starts) : QList<QPointF>();
            drawnFrom_[q] = s;
            drawnVersion_[q] = s ? s->version() : 0;
        }
        if (c.zoomed) {
            // What is in view, and the points just outside it that its lines lead to.
            widenInView(&range[q % 2], tr.pts, c.zoomT[0] * tScale, c.zoomT[1] * tScale);
        } else if (s) {
            double lo, hi;
            if (s->valueRange(&lo, &hi)) {
                range[q % 2].widen(lo);
                range[q % 2].widen(hi);
            }
        }
    }
}

void TReadingsChartView::fitAxes(const ChartContent &c, double spanMs, const ValueRange range[2])
{
    QValueAxis *yAxes[2] = {axVolt_, axCurr_};
    for (int a = 0; a < 2; ++a) {
        if (c.zoomed && c.zoomValues) {
            setAxisRange(yAxes[a], c.zoomY[a][0], c.zoomY[a][1], true, kMinValueSpan);
            continue;
        }
        double lo, hi;
        fittedValueAxis(range[a], &lo, &hi);
        setAxisRange(yAxes[a], lo, hi, false, kMinValueSpan);
    }
    if (c.zoomed)
        setAxisRange(axTime_, c.zoomT[0] * tScale, c.zoomT[1] * tScale, true, kMinTimeSpanMs * tScale);
    else
        setAxisRange(axTime_, 0, spanMs * tScale, false, kMinTimeSpanMs * tScale);
}

void TReadingsChartView::showBoundSeries(const QList<BoundLine> &bounds)
{
    QList<QPointF> boundPts[2 * kQuantities];
    for (const BoundLine &b : bounds)
        boundPts[b.q * 2 + (b.high ? 0 : 1)] = {QPointF(b.fromMs * tScale, b.value), QPointF(b.toMs * tScale, b.value)};
    for (int k = 0; k < 2 * kQuantities; ++k) {
        QLineSeries *s = bounds_[k];
        const QList<QPointF> &want = boundPts[k];
        const bool same = s->count() == want.size() && (want.isEmpty() || (s->at(0) == want[0] && s->at(1) == want[1]));
        if (!same)
            s->replace(want);
    }
}

// The axis over [lo, hi] (widened to whole ticks unless `exact`, at least minSpan wide),
// its ticks on 1-2-5 steps. The chart lays an axis out, creating an item per tick, as soon
// as its range changes: the step and the range are set in the order that never shows a
// range with a step meant for another (the step of a narrow zoom over a whole long run
// would make millions of ticks).
void TReadingsChartView::setAxisRange(QValueAxis *axis, double lo, double hi, bool exact, double minSpan)
{
    const _axisScale to = axisScale(lo, hi, exact ? 6 : 8, exact, minSpan);
    const _axisScale from{axis->min(), axis->max(), axis->tickInterval(), axis->tickAnchor()};
    auto setStep = [&] {
        if (axis->tickAnchor() != to.anchor)
            axis->setTickAnchor(to.anchor);
        if (axis->tickInterval() != to.step)
            axis->setTickInterval(to.step);
    };
    auto setRange = [&] {
        if (axis->min() != to.lo || axis->max() != to.hi)
            axis->setRange(to.lo, to.hi);
    };
    if (stepBeforeRange(from, to)) {
        setStep();
        setRange();
    } else {
        setRange();
        setStep();
    }
    const QString format = tickLabelFormat(to);
    if (axis->labelFormat() != format)
        axis->setLabelFormat(format);
}

// --- drawing ---

void TReadingsChartView::drawForeground(QPainter *painter, const QRectF &rect)
{
    QChartView::drawForeground(painter, rect);
    if (!chart())
        return;
    PlotMapping m;
    m.plot = chart()->plotArea();
    m.xLo = axTime_->min();
    m.xHi = axTime_->max();
    if (m.xHi <= m.xLo || m.plot.width() <= 0 || m.plot.height() <= 0)
        return;
    painter->save();
    painter->setClipRect(m.plot);
    drawStepMarks(painter, m);
    // The readings, a piece of line per run of cycles that read the quantity.
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    for (const _trace &tr : traces)
        drawTrace(painter, tr, m);
    drawBoundLabels(painter, m);
    painter->restore();
}

void TReadingsChartView::drawStepMarks(QPainter *painter, const PlotMapping &m) const
{
    if (marks.empty())
        return;
    painter->setFont(pxFont(10));
    const QFontMetrics fm(painter->font());
    double lastX = -1e9, lastLabelX = -1e9;
    painter->setRenderHint(QPainter::Antialiasing, false);
    for (const _stepMark &mark : marks) {
        const double x = std::round(m.x(mark.tMs * tScale));
        if (x < m.plot.left() - 1 || x > m.plot.right() + 1 || x - lastX < 10) // keep the readings visible
            continue;
        lastX = x;
        // Solid, unsmoothed lines: hundreds of dotted ones would cost more than the series.
        const bool loopStart = mark.step == 1;
        painter->setPen(QPen(loopStart ? QColor(110, 110, 110) : QColor(185, 185, 185), 1));
        painter->drawLine(QPointF(x, m.plot.top()), QPointF(x, m.plot.bottom()));
        const QString label = QString::number(mark.step);
        if (x - lastLabelX >= fm.horizontalAdvance(label) + 8) {
            painter->setPen(QColor(60, 60, 60));
            painter->drawText(QPointF(x + 2, m.plot.top() + fm.ascent() + 1), label);
            lastLabelX = x;
        }
    }
}

// A trace as short polylines (a long smoothed path costs several times as much to paint).
void TReadingsChartView::drawTrace(QPainter *painter, const _trace &tr, const PlotMapping &m) const
{
    if (tr.pts.isEmpty() || !tr.axis || tr.axis->max() <= tr.axis->min())
        return;
    PlotMapping tm = m;
    tm.yLo = tr.axis->min();
    tm.yHi = tr.axis->max();
    painter->setPen(tr.pen);
    constexpr int kChunk = 64;
    QPolygonF poly;
    poly.reserve(kChunk + 1);
    for (int piece = 0; piece < tr.starts.size(); ++piece) {
        const int from = tr.starts[piece];
        const int to = piece + 1 < tr.starts.size() ? tr.starts[piece + 1] : int(tr.pts.size());
        if (to - from == 1) { // a single reading between gaps
            painter->drawPoint(tm.map(tr.pts[from]));
            continue;
        }
        if (to - from > m.plot.width()) {
            // More points than pixel columns: one unsmoothed stroke per column. A zigzag
            // through every point would paint the same pixels many times over.
            painter->setRenderHint(QPainter::Antialiasing, false);
            painter->drawLines(columnStrokes(tr.pts, from, to, tm));
            painter->setRenderHint(QPainter::Antialiasing, true);
            continue;
        }
        for (int k = from; k < to - 1; k += kChunk) {
            poly.clear();
            for (int j = k; j < qMin(to, k + kChunk + 1); ++j)
                poly.append(tm.map(tr.pts[j]));
            painter->drawPolyline(poly);
        }
    }
}

// The bounds' names and values, at the right end of their lines (kept inside the plot,
// stacked where they would overlap).
void TReadingsChartView::drawBoundLabels(QPainter *painter, const PlotMapping &m) const
{
    painter->setFont(pxFont(10, true));
    const QFontMetricsF fm(painter->font());
    const QRectF &plot = m.plot;
    QList<QRectF> boxes;
    QList<const _boundLabel *> labels;
    for (const _boundLabel &l : boundLabels) {
        if (!l.axis || l.axis->max() <= l.axis->min())
            continue;
        PlotMapping lm = m;
        lm.yLo = l.axis->min();
        lm.yHi = l.axis->max();
        const double y = lm.y(l.end.y());
        if (y < plot.top() - 1 || y > plot.bottom() + 1)
            continue;
        const double w = fm.horizontalAdvance(l.text) + 4;
        double x = std::min(m.x(l.end.x()), plot.right()) - w - 2;
        x = std::max(x, plot.left() + 2);
        QRectF box(x, l.high ? y - fm.height() - 1 : y + 1, w, fm.height());
        if (box.top() < plot.top())
            box.moveTop(y + 1);
        if (box.bottom() > plot.bottom())
            box.moveBottom(y - 1);
        boxes << box;
        labels << &l;
    }
    for (const auto &placed : stackLabelBoxes(boxes, plot.bottom())) {
        painter->fillRect(placed.second, QColor(255, 255, 255, 200));
        painter->setPen(labels[placed.first]->color);
        painter->drawText(placed.second, Qt::AlignCenter, labels[placed.first]->text);
    }
}

// --- the mouse ---

void TReadingsChartView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && chart()
        && chart()->plotArea().contains(mapToScene(event->position().toPoint()))) {
        dragFrom = event->position().toPoint();
        dragging = true;
        if (!band)
            band = new QRubberBand(QRubberBand::Rectangle, viewport());
        band->setGeometry(QRect(dragFrom, QSize()));
        band->show();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void TReadingsChartView::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging && band) {
        band->setGeometry(QRect(dragFrom, event->position().toPoint()).normalized());
        event->accept();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void TReadingsChartView::mouseReleaseEvent(QMouseEvent *event)
{
    if (dragging && event->button() == Qt::LeftButton) {
        dragging = false;
        if (band)
            band->hide();
        const QRect r = QRect(dragFrom, event->position().toPoint()).normalized();
        if (r.width() >= 5 && onZoom) // a click is no zoom
            zoomToPixels(QRectF(r));
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void TReadingsChartView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && onZoomReset) {
        dragging = false;
        if (band)
            band->hide();
        onZoomReset();
        event->accept();
        return;
    }
    QChartView::mouseDoubleClickEvent(event);
}

// A drag over `r` (viewport pixels): sideways a zoom in time only (the values fitted to
// what is in view), else in time and values.
void TReadingsChartView::zoomToPixels(const QRectF &r)
{
    const QRectF plot = chart()->plotArea();
    const QPointF a = chart()->mapFromScene(mapToScene(r.topLeft().toPoint()));
    const QPointF b = chart()->mapFromScene(mapToScene(r.bottomRight().toPoint()));
    if (plot.width() <= 0 || plot.height() <= 0)
        return;
    auto mapping = [&](QValueAxis *y) {
        PlotMapping m;
        m.plot = plot;
        m.xLo = axTime_->min();
        m.xHi = axTime_->max();
        m.yLo = y->min();
        m.yHi = y->max();
        return m;
    };
    const PlotMapping v = mapping(axVolt_), i = mapping(axCurr_);
    const double t0 = v.xValue(std::min(a.x(), b.x())) / tScale, t1 = v.xValue(std::max(a.x(), b.x())) / tScale;
    if (std::fabs(b.y() - a.y()) < 8) { // a sideways drag: time only, the values fitted
        onZoom(t0, t1, nullptr, nullptr);
        return;
    }
    const double top = std::min(a.y(), b.y()), bottom = std::max(a.y(), b.y());
    const double vRange[2] = {v.yValue(bottom), v.yValue(top)};
    const double iRange[2] = {i.yValue(bottom), i.yValue(top)};
    onZoom(t0, t1, vRange, iRange);
}
