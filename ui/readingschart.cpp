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
    QLineSeries *compare = nullptr;
    QPen pens[kQuantities];
};

namespace {

// Room left of the plot for the panes' value labels and titles, which the view draws.
constexpr int kValueAxisRoom = 64;
// The most intervals between the ticks of a pane's value axis (a pane is half a plot high).
constexpr int kPaneIntervals = 5;
// The height of the bar that marks a failed stretch along the bottom of a pane.
constexpr double kFailBarHeight = 4;

QChart *newChart()
{
    auto *chart = new QChart();
    chart->setObjectName(QStringLiteral("chReadings"));
    chart->setMargins(QMargins(kValueAxisRoom, 4, 10, 2));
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

// The compared run's pen: the reading's, lighter and thinner.
QPen comparePen(const QPen &reading)
{
    QPen pen = reading;
    const QColor c = reading.color();
    pen.setColor(QColor((c.red() + 2 * 255) / 3, (c.green() + 2 * 255) / 3, (c.blue() + 2 * 255) / 3));
    pen.setWidthF(reading.widthF() * 0.6);
    return pen;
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
    p.chart->addAxis(p.curr, Qt::AlignLeft);
    // The value axes hold the panes' ranges and ticks; the view draws them, each beside its
    // own pane.
    for (QValueAxis *a : {p.volt, p.curr})
        a->setVisible(false);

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
            QLineSeries *s = newSeries(p.chart, name, name, pen, p.time, q % 2 ? p.curr : p.volt);
            s->setVisible(false); // drawn by the view, in its pane
            p.bounds[q * 2 + side] = s;
        }
    }
    QPen cmp(QColor(150, 150, 150));
    cmp.setWidthF(1.2);
    p.compare = newSeries(p.chart, QStringLiteral("Compare"), QString(), cmp, p.time, p.volt);
    p.compare->setVisible(false);
    return p;
}

TReadingsChartView::TReadingsChartView(QWidget *parent) : TReadingsChartView(buildChart(), parent) {}

TReadingsChartView::TReadingsChartView(const Parts &p, QWidget *parent)
    : QChartView(p.chart, parent), axTime_(p.time), axVolt_(p.volt), axCurr_(p.curr), compareLine_(p.compare)
{
    std::copy(std::begin(p.lines), std::end(p.lines), lines_);
    std::copy(std::begin(p.bounds), std::end(p.bounds), bounds_);
    setRenderHint(QPainter::Antialiasing);
    for (int q = 0; q < kQuantities; ++q) {
        traces[q].pen = p.pens[q];
        traces[q].axis = q % 2 ? axCurr_ : axVolt_;
        compareTraces[q].pen = comparePen(p.pens[q]);
        compareTraces[q].axis = traces[q].axis;
        // Only the outputs the content uses are named (showOutputsUsed). These series
        // hold no points (the view draws the readings), so hiding one hides only its
        // legend entry, and the legend lays itself out again.
        lines_[q]->setVisible(false);
    }
    // A new width of the plot: the sources are asked again for as many columns.
    connect(p.chart, &QChart::plotAreaChanged, this, [this](const QRectF &plot) {
        if (int(plot.width()) != taken_[0][0].columns && content_.source) {
            takeTraces(false);
            viewport()->update();
        }
    });
    setToolTip(QStringLiteral("Drag to zoom, double-click to see the whole run"));
}

bool TReadingsChartView::legendShows(int q) const
{
    const QList<QLegendMarker *> m = chart()->legend()->markers(lines_[q]);
    return !m.isEmpty() && m.first()->isVisible();
}

QRectF TReadingsChartView::paneArea(int pane) const { return chartPane(chart()->plotArea(), pane); }

PlotMapping TReadingsChartView::paneMapping(int pane) const
{
    PlotMapping m;
    m.plot = paneArea(pane);
    m.xLo = axTime_->min();
    m.xHi = axTime_->max();
    m.yLo = paneAxis(pane)->min();
    m.yHi = paneAxis(pane)->max();
    return m;
}

QPointF TReadingsChartView::chartPoint(int q, const QPointF &p) const { return paneMapping(q % 2).map(p); }

QRectF TReadingsChartView::bandArea(int q) const
{
    for (const _band &b : bands) {
        if (b.q != q)
            continue;
        const PlotMapping m = paneMapping(q % 2);
        const double x0 = m.x(b.fromMs * tScale), x1 = m.x(b.toMs * tScale);
        const double hi = b.haveHigh ? m.y(b.high) : m.y(b.low) - 0.5;
        const double lo = b.haveLow ? m.y(b.low) : m.y(b.high) + 0.5;
        return QRectF(QPointF(x0, hi), QPointF(x1, lo)).normalized();
    }
    return QRectF();
}

QList<QRectF> TReadingsChartView::failedBars() const
{
    QList<QRectF> bars;
    for (int pane = 0; pane < 2; ++pane)
        bars << failedBarsIn(paneMapping(pane));
    return bars;
}

QList<QRectF> TReadingsChartView::failedBarsIn(const PlotMapping &m) const
{
    QList<QRectF> bars;
    for (const auto &f : failedStretches) {
        const double x0 = std::max(m.x(f.first * tScale), m.plot.left());
        const double x1 = std::min(m.x(f.second * tScale), m.plot.right());
        if (x1 < m.plot.left() || x0 > m.plot.right())
            continue;
        // a few pixels at least, however short the stretch
        const double w = std::max(3.0, x1 - x0);
        const double left = x1 - x0 < 3.0 ? (x0 + x1) / 2 - 1.5 : x0;
        if (!bars.isEmpty() && left <= bars.last().right() + 1) { // one bar where they meet on screen
            bars.last().setRight(std::max(bars.last().right(), left + w));
            continue;
        }
        bars << QRectF(left, m.plot.bottom() - kFailBarHeight, w, kFailBarHeight);
    }
    return bars;
}

// --- showing a content ---

void TReadingsChartView::showContent(const ChartContent &c)
{
    content_ = c;
    const double spanMs = std::max(c.lastMs, kMinShownSpanMs);
    const TimeUnit unit = timeUnit(spanMs);
    tScale = unit.scale;
    if (axTime_->titleText() != unit.title)
        axTime_->setTitleText(unit.title);
    showOutputsUsed(c.outputUsed);
    const bool named = c.compare && !c.compareName.isEmpty();
    if (compareLine_->name() != c.compareName)
        compareLine_->setName(c.compareName);
    if (compareLine_->isVisible() != named)
        compareLine_->setVisible(named);
    marks = c.marks;
    failedStretches = c.failedStretches;

    // The time axis first: the sources are asked for what is in view. The value axes hold
    // every reading and the bounds shown (or, zoomed in time, what is in view). An axis is
    // touched only when its range changes (each change makes the chart lay out again).
    fitTimeAxis(c, spanMs);
    takeTraces(false);
    ValueRange range[2];
    takeBounds(c, range);
    widenByTraces(c, range);
    fitValueAxes(c, range);

    // The failing quantities last, so that no other line hides them.
    drawOrder.clear();
    for (int pass = 0; pass < 2; ++pass) {
        for (int q = 0; q < kQuantities; ++q) {
            if (c.failing[q] == (pass == 1))
                drawOrder << q;
        }
    }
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

// The readings (and the compared run's) of the stretch in view at the plot's width, asked
// again only when something they depend on changed (or when `force`).
void TReadingsChartView::takeTraces(bool force)
{
    const QRectF plot = chart()->plotArea();
    const int columns = plot.width() >= 1 ? int(plot.width()) : std::max(1, viewport()->width() - kValueAxisRoom);
    const double t0 = axTime_->min() / tScale, t1 = axTime_->max() / tScale;
    const ChartSeriesSource *sources[2] = {content_.source, content_.compare};
    for (int set = 0; set < 2; ++set) {
        const ChartSeriesSource *src = sources[set];
        for (int q = 0; q < kQuantities; ++q) {
            _trace &tr = set == 0 ? traces[q] : compareTraces[q];
            const _taken want{src, src ? src->version(q) : 0, t0, t1, tScale, columns};
            if (!force && want.same(taken_[set][q]))
                continue;
            taken_[set][q] = want;
            tr.pts.clear();
            tr.starts.clear();
            if (src && src->has(q)) {
                src->points(q, t0, t1, columns, tScale, &tr.pts, &tr.starts);
                ++requests_;
            }
        }
    }
}

void TReadingsChartView::widenByTraces(const ChartContent &c, ValueRange range[2]) const
{
    const ChartSeriesSource *sources[2] = {c.source, c.compare};
    for (int set = 0; set < 2; ++set) {
        for (int q = 0; q < kQuantities; ++q) {
            const _trace &tr = set == 0 ? traces[q] : compareTraces[q];
            if (c.zoomed) {
                // What is in view, and the points just outside it that its lines lead to.
                widenInView(&range[q % 2], tr.pts, c.zoomT[0] * tScale, c.zoomT[1] * tScale);
                continue;
            }
            double lo, hi;
            if (sources[set] && sources[set]->has(q) && sources[set]->valueRange(q, &lo, &hi)) {
                range[q % 2].widen(lo);
                range[q % 2].widen(hi);
            }
        }
    }
}

// The bounds of the quantities whose lines are drawn: labels, bands, the bound series.
void TReadingsChartView::takeBounds(const ChartContent &c, ValueRange range[2])
{
    QList<BoundLine> shown;
    for (const BoundLine &b : shownBoundLines(c)) {
        if (!traces[b.q].pts.isEmpty())
            shown << b;
    }
    boundLabels.clear();
    bands.clear();
    for (const BoundLine &b : shown) {
        range[b.q % 2].widen(b.value);
        _boundLabel l;
        l.end = QPointF(b.toMs * tScale, b.value);
        l.axis = b.q % 2 ? axCurr_ : axVolt_;
        l.text = b.label;
        l.color = kOutputColor[b.q / 2];
        l.high = b.high;
        boundLabels << l;
        if (bands.isEmpty() || bands.last().q != b.q) {
            _band band;
            band.q = b.q;
            band.fromMs = b.fromMs;
            band.toMs = b.toMs;
            bands << band;
        }
        _band &band = bands.last();
        (b.high ? band.haveHigh : band.haveLow) = true;
        (b.high ? band.high : band.low) = b.value;
    }
    showBoundSeries(shown);
}

void TReadingsChartView::fitTimeAxis(const ChartContent &c, double spanMs)
{
    if (c.zoomed)
        setAxisRange(axTime_, c.zoomT[0] * tScale, c.zoomT[1] * tScale, true, kMinTimeSpanMs * tScale);
    else
        setAxisRange(axTime_, 0, spanMs * tScale, false, kMinTimeSpanMs * tScale);
}

void TReadingsChartView::fitValueAxes(const ChartContent &c, const ValueRange range[2])
{
    for (int a = 0; a < 2; ++a) {
        if (c.valuesFixed(a)) {
            setAxisRange(paneAxis(a), c.zoomY[a][0], c.zoomY[a][1], true, kMinValueSpan, kPaneIntervals);
            continue;
        }
        double lo, hi;
        fittedValueAxis(range[a], &lo, &hi);
        setAxisRange(paneAxis(a), lo, hi, false, kMinValueSpan, kPaneIntervals);
    }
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
// its ticks on 1-2-5 steps, at most maxIntervals of them (0: 8, or 6 for an exact range). The chart lays an axis out, creating an item per tick, as soon
// as its range changes: the step and the range are set in the order that never shows a
// range with a step meant for another (the step of a narrow zoom over a whole long run
// would make millions of ticks).
void TReadingsChartView::setAxisRange(QValueAxis *axis, double lo, double hi, bool exact, double minSpan,
                                      int maxIntervals)
{
    const _axisScale to = axisScale(lo, hi, maxIntervals > 0 ? maxIntervals : exact ? 6 : 8, exact, minSpan);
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
    const QRectF plot = chart()->plotArea();
    if (axTime_->max() <= axTime_->min() || plot.width() <= 0 || plot.height() <= 0)
        return;
    painter->save();
    // The panes apart: the time axis's grid does not cross the gap between them.
    const QRectF upper = paneArea(0), lower = paneArea(1);
    painter->fillRect(QRectF(plot.left(), upper.bottom(), plot.width(), lower.top() - upper.bottom()),
                      chart()->backgroundBrush());
    for (int pane = 0; pane < 2; ++pane)
        drawPaneAxis(painter, pane);
    for (int pane = 0; pane < 2; ++pane) {
        const PlotMapping m = paneMapping(pane);
        painter->setClipRect(m.plot.adjusted(0, 0, 1, 1));
        drawStepMarks(painter, m, pane == 0);
        // under the lines: a failing reading near the bottom of the pane stays in sight
        drawFailedStretches(painter, m);
        if (m.yHi > m.yLo) {
            drawBands(painter, m, pane);
            // The readings, a piece of line per run of cycles that read the quantity: the
            // compared run under them, the failing quantities over the others.
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setBrush(Qt::NoBrush);
            for (int q = pane; q < kQuantities; q += 2)
                drawTrace(painter, compareTraces[q], m);
            for (int q : drawOrder) {
                if (q % 2 == pane)
                    drawTrace(painter, traces[q], m);
            }
            drawBoundLabels(painter, m, pane);
        }
    }
    painter->restore();
}

// A pane's value axis: its grid, its frame, its tick labels and title left of it.
void TReadingsChartView::drawPaneAxis(QPainter *painter, int pane) const
{
    const PlotMapping m = paneMapping(pane);
    const QValueAxis *axis = paneAxis(pane);
    if (m.yHi <= m.yLo || m.plot.height() < 4)
        return;
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setFont(pxFont(10));
    const QFontMetricsF fm(painter->font());
    const QList<double> ticks = axisTicks(axis->min(), axis->max(), axis->tickInterval(), axis->tickAnchor());
    double widest = 0;
    for (double v : ticks) {
        const double y = std::round(m.y(v));
        painter->setPen(QPen(QColor(225, 225, 225), 1));
        painter->drawLine(QPointF(m.plot.left(), y), QPointF(m.plot.right(), y));
        const QString label = tickLabel(v, axis->labelFormat());
        const double w = fm.horizontalAdvance(label);
        widest = std::max(widest, w);
        const double top = std::clamp(y - fm.height() / 2, m.plot.top() - 3, m.plot.bottom() - fm.height() + 3);
        painter->setPen(QColor(50, 50, 50));
        painter->drawText(QRectF(m.plot.left() - 4 - w, top, w, fm.height()), Qt::AlignRight | Qt::AlignVCenter, label);
    }
    painter->setPen(QPen(QColor(150, 150, 150), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(m.plot);

    // The title, upright along the pane's left side (smaller, then shortened, when long).
    QFont f = pxFont(11, true);
    QString title = axis->titleText();
    if (QFontMetricsF(f).horizontalAdvance(title) > m.plot.height())
        f = pxFont(10);
    title = QFontMetricsF(f).elidedText(title, Qt::ElideMiddle, m.plot.height());
    painter->setFont(f);
    const QFontMetricsF tm(f);
    const double x = std::max(tm.height() - 2, m.plot.left() - 8 - widest - 2);
    painter->save();
    painter->translate(x, m.plot.center().y());
    painter->rotate(-90);
    painter->setPen(QColor(30, 30, 30));
    painter->drawText(QRectF(-m.plot.height() / 2, -tm.height(), m.plot.height(), tm.height()), Qt::AlignCenter, title);
    painter->restore();
}

void TReadingsChartView::drawStepMarks(QPainter *painter, const PlotMapping &m, bool labels) const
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
        if (labels && x - lastLabelX >= fm.horizontalAdvance(label) + 8) {
            painter->setPen(QColor(60, 60, 60));
            painter->drawText(QPointF(x + 2, m.plot.top() + fm.ascent() + 1), label);
            lastLabelX = x;
        }
    }
}

// The bounds of the pane's quantities: the stretch between L and H shaded in the output's
// hue, each given bound a dotted line.
void TReadingsChartView::drawBands(QPainter *painter, const PlotMapping &m, int pane) const
{
    painter->setRenderHint(QPainter::Antialiasing, false);
    for (const _band &b : bands) {
        if (b.q % 2 != pane)
            continue;
        const double x0 = m.x(b.fromMs * tScale), x1 = m.x(b.toMs * tScale);
        QColor shade = kOutputColor[b.q / 2];
        if (b.haveLow && b.haveHigh) {
            shade.setAlpha(40);
            painter->fillRect(QRectF(QPointF(x0, m.y(b.high)), QPointF(x1, m.y(b.low))).normalized(), shade);
        }
        const QPen pen = bounds_[b.q * 2]->pen();
        painter->setPen(pen);
        for (int side = 0; side < 2; ++side) {
            if (!(side == 0 ? b.haveHigh : b.haveLow))
                continue;
            const double y = std::round(m.y(side == 0 ? b.high : b.low));
            painter->drawLine(QPointF(x0, y), QPointF(x1, y));
        }
    }
}

// The failed stretches: a red bar along the bottom of the pane, under the lines.
void TReadingsChartView::drawFailedStretches(QPainter *painter, const PlotMapping &m) const
{
    for (const QRectF &bar : failedBarsIn(m))
        painter->fillRect(bar, kFailColor);
}

// A trace as short polylines (a long smoothed path costs several times as much to paint).
void TReadingsChartView::drawTrace(QPainter *painter, const _trace &tr, const PlotMapping &m) const
{
    if (tr.pts.isEmpty() || !tr.axis || tr.axis->max() <= tr.axis->min())
        return;
    painter->setPen(tr.pen);
    constexpr int kChunk = 64;
    QPolygonF poly;
    poly.reserve(kChunk + 1);
    for (int piece = 0; piece < tr.starts.size(); ++piece) {
        const int from = tr.starts[piece];
        const int to = piece + 1 < tr.starts.size() ? tr.starts[piece + 1] : int(tr.pts.size());
        if (to - from == 1) { // a single reading between gaps
            painter->drawPoint(m.map(tr.pts[from]));
            continue;
        }
        if (to - from > m.plot.width()) {
            // More points than pixel columns: one unsmoothed stroke per column. A zigzag
            // through every point would paint the same pixels many times over.
            painter->setRenderHint(QPainter::Antialiasing, false);
            painter->drawLines(columnStrokes(tr.pts, from, to, m));
            painter->setRenderHint(QPainter::Antialiasing, true);
            continue;
        }
        for (int k = from; k < to - 1; k += kChunk) {
            poly.clear();
            for (int j = k; j < qMin(to, k + kChunk + 1); ++j)
                poly.append(m.map(tr.pts[j]));
            painter->drawPolyline(poly);
        }
    }
}

// The bounds' names and values, at the right end of their lines (kept inside the pane,
// stacked where they would overlap).
void TReadingsChartView::drawBoundLabels(QPainter *painter, const PlotMapping &m, int pane) const
{
    painter->setFont(pxFont(10, true));
    const QFontMetricsF fm(painter->font());
    const QRectF &plot = m.plot;
    QList<QRectF> boxes;
    QList<const _boundLabel *> labels;
    for (const _boundLabel &l : boundLabels) {
        if (l.axis != paneAxis(pane))
            continue;
        const double y = m.y(l.end.y());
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
            zoomToPixels(QRectF(dragFrom, event->position()));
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

// A drag from the top left of `r` to its bottom right (viewport pixels; not normalized):
// sideways a zoom in time only (the values fitted to what is in view), else in time and the
// values of the pane it began in (the part of the drag in that pane).
void TReadingsChartView::zoomToPixels(const QRectF &r)
{
    const QRectF plot = chart()->plotArea();
    const QPointF a = chart()->mapFromScene(mapToScene(r.topLeft().toPoint()));
    const QPointF b = chart()->mapFromScene(mapToScene(r.bottomRight().toPoint()));
    if (plot.width() <= 0 || plot.height() <= 0)
        return;
    const int pane = chartPaneAt(plot, a.y());
    const PlotMapping m = paneMapping(pane);
    const double t0 = m.xValue(std::min(a.x(), b.x())) / tScale, t1 = m.xValue(std::max(a.x(), b.x())) / tScale;
    if (std::fabs(b.y() - a.y()) < 8) { // a sideways drag: time only, the values fitted
        onZoom(t0, t1, nullptr, nullptr);
        return;
    }
    const double top = std::clamp(std::min(a.y(), b.y()), m.plot.top(), m.plot.bottom());
    const double bottom = std::clamp(std::max(a.y(), b.y()), m.plot.top(), m.plot.bottom());
    const double range[2] = {m.yValue(bottom), m.yValue(top)};
    if (bottom - top < 2) { // nothing of the pane's values: time only
        onZoom(t0, t1, nullptr, nullptr);
        return;
    }
    onZoom(t0, t1, pane == 0 ? range : nullptr, pane == 1 ? range : nullptr);
}
