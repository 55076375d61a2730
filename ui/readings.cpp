#include "ui/readings.h"

#include "core/globals.h"
#include "core/seams.h"
#include "ui/dialogseam.h"
#include "core/textfmt.h"
#include "ui/log.h"

#include <QFileDialog>
#include <QGraphicsLayout>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QValueAxis>

#include <climits>
#include <cmath>

namespace {

const QColor kOutputColor[3] = {QColor(31, 100, 200), QColor(230, 120, 0), QColor(150, 60, 190)};
const QColor kPassColor(0, 150, 0);
const QColor kFailColor(210, 0, 0);
const QColor kNoneColor(160, 160, 164);
const QColor kNavy(0, 0, 128);

QFont pxFont(int px, bool bold = false)
{
    QFont f(QStringLiteral("Bitstream Vera Sans"));
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

template <typename W> W *place(W *w, const char *name, int x, int y, int width, int height)
{
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(x, y, width, height);
    return w;
}

// The axis unit for a run of `spanMs`: seconds up to 3 minutes, minutes up to 3 hours,
// then hours.
void timeUnit(double spanMs, double *scale, QString *title)
{
    if (spanMs <= 180000.0) {
        *scale = 1e-3;
        *title = QStringLiteral("Run time (s)");
    } else if (spanMs <= 3 * 3600000.0) {
        *scale = 1.0 / 60000.0;
        *title = QStringLiteral("Run time (min)");
    } else {
        *scale = 1.0 / 3600000.0;
        *title = QStringLiteral("Run time (h)");
    }
}

// A value range with a margin, never empty.
void padRange(double *lo, double *hi)
{
    double span = *hi - *lo;
    if (span < 1e-6) {
        const double m = std::max(0.05, std::fabs(*hi) * 0.05);
        *lo -= m;
        *hi += m;
        return;
    }
    *lo -= span * 0.08;
    *hi += span * 0.08;
}

} // namespace

// --- chart view ---

TReadingsChartView::TReadingsChartView(QChart *chart, QWidget *parent) : QChartView(chart, parent) {}

void TReadingsChartView::drawForeground(QPainter *painter, const QRectF &rect)
{
    QChartView::drawForeground(painter, rect);
    if (!timeAxis || !chart())
        return;
    const QRectF plot = chart()->plotArea();
    const double lo = timeAxis->min(), hi = timeAxis->max();
    if (hi <= lo || plot.width() <= 0 || plot.height() <= 0)
        return;
    painter->save();
    painter->setClipRect(plot);
    auto xOf = [&](double t) { return plot.left() + (t - lo) / (hi - lo) * plot.width(); };

    // Step marks.
    if (marks && !marks->empty()) {
        painter->setFont(pxFont(10));
        const QFontMetrics fm(painter->font());
        double lastX = -1e9, lastLabelX = -1e9;
        painter->setRenderHint(QPainter::Antialiasing, false);
        for (const _stepMark &m : *marks) {
            const double x = std::round(xOf(m.tMs * tScale));
            if (x < plot.left() - 1 || x > plot.right() + 1 || x - lastX < 10) // keep the readings visible
                continue;
            lastX = x;
            // Solid, unsmoothed lines: hundreds of dotted ones would cost more than the series.
            const bool loopStart = m.step == 1;
            painter->setPen(QPen(loopStart ? QColor(110, 110, 110) : QColor(185, 185, 185), 1));
            painter->drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            const QString label = QString::number(m.step);
            if (x - lastLabelX >= fm.horizontalAdvance(label) + 8) {
                painter->setPen(QColor(60, 60, 60));
                painter->drawText(QPointF(x + 2, plot.top() + fm.ascent() + 1), label);
                lastLabelX = x;
            }
        }
    }

    // The readings, a piece of line per run of cycles that read the quantity, drawn as
    // short polylines (a long smoothed path costs several times as much to paint).
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    constexpr int kChunk = 64;
    QPolygonF poly;
    poly.reserve(kChunk + 1);
    for (const _trace &tr : traces) {
        if (tr.pts.isEmpty() || !tr.axis || tr.axis->max() <= tr.axis->min())
            continue;
        const double ylo = tr.axis->min(), yhi = tr.axis->max();
        auto map = [&](const QPointF &v) {
            return QPointF(xOf(v.x()), plot.bottom() - (v.y() - ylo) / (yhi - ylo) * plot.height());
        };
        painter->setPen(tr.pen);
        for (int piece = 0; piece < tr.starts.size(); ++piece) {
            const int from = tr.starts[piece];
            const int to = piece + 1 < tr.starts.size() ? tr.starts[piece + 1] : int(tr.pts.size());
            if (to - from == 1) { // a single reading between gaps
                painter->drawPoint(map(tr.pts[from]));
                continue;
            }
            if (to - from > plot.width()) {
                // More points than pixel columns: one vertical stroke per column from its
                // lowest to its highest point (joined to the column before), unsmoothed. A
                // zigzag through every point would paint the same pixels many times over.
                painter->setRenderHint(QPainter::Antialiasing, false);
                QVector<QLineF> strokes;
                strokes.reserve(int(plot.width()) + 2);
                int col = INT_MIN;
                double lo = 0, hi = 0, last = 0;
                for (int j = from; j < to; ++j) {
                    const QPointF p = map(tr.pts[j]);
                    const int c = int(std::floor(p.x()));
                    if (c != col) {
                        if (col != INT_MIN)
                            strokes.append(QLineF(col + 0.5, lo, col + 0.5, hi));
                        const bool joined = col != INT_MIN;
                        col = c;
                        lo = hi = p.y();
                        if (joined) { // reach back to where the previous column ended
                            lo = std::min(lo, last);
                            hi = std::max(hi, last);
                        }
                    } else {
                        lo = std::min(lo, p.y());
                        hi = std::max(hi, p.y());
                    }
                    last = p.y();
                }
                strokes.append(QLineF(col + 0.5, lo, col + 0.5, hi));
                painter->drawLines(strokes);
                painter->setRenderHint(QPainter::Antialiasing, true);
                continue;
            }
            for (int k = from; k < to - 1; k += kChunk) {
                poly.clear();
                for (int j = k; j < qMin(to, k + kChunk + 1); ++j)
                    poly.append(map(tr.pts[j]));
                painter->drawPolyline(poly);
            }
        }
    }
    painter->restore();
}

// --- verdict table ---

TStepVerdictModel::TStepVerdictModel(QObject *parent) : QAbstractTableModel(parent) {}

void TStepVerdictModel::setRows(const std::vector<_stepResult> &rows, const QString &vFormat, const QString &iFormat)
{
    vFormat_ = vFormat;
    iFormat_ = iFormat;
    const int oldCount = int(rows_.size());
    const int newCount = int(rows.size());
    const bool sameLoop = oldCount > 0 && newCount > 0 && rows_.front().loop == rows.front().loop;
    if (sameLoop && newCount >= oldCount) {
        for (int r = 0; r < oldCount; ++r)
            rows_[size_t(r)] = rows[size_t(r)];
        if (oldCount > 0)
            emit dataChanged(index(0, 0), index(oldCount - 1, ColCount - 1));
        if (newCount > oldCount) {
            beginInsertRows(QModelIndex(), oldCount, newCount - 1);
            rows_.insert(rows_.end(), rows.begin() + oldCount, rows.end());
            endInsertRows();
        }
        return;
    }
    beginResetModel();
    rows_ = rows;
    endResetModel();
}

int TStepVerdictModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int TStepVerdictModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColCount; }

QString TStepVerdictModel::rangeText(const _stepResult &r, int q, const QString &pattern)
{
    if (!r.read[q / 2] || r.cycles == 0)
        return QString();
    if (r.readings[q] == 0)
        return QStringLiteral("n/a(*)");
    const QString lo = formatNumber(r.min[q], pattern, QLatin1Char('.'));
    const QString hi = formatNumber(r.max[q], pattern, QLatin1Char('.'));
    return lo == hi ? lo : lo + QStringLiteral(" \u2013 ") + hi;
}

QColor TStepVerdictModel::verdictColor(Verdict v)
{
    switch (v) {
    case Verdict::Pass:
        return kPassColor;
    case Verdict::Fail:
        return kFailColor;
    case Verdict::None:
        break;
    }
    return kNoneColor;
}

QVariant TStepVerdictModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return QVariant();
    const _stepResult &r = rows_[size_t(index.row())];
    const int c = index.column();
    if (role == Qt::DisplayRole) {
        if (c == ColStep)
            return formatNumber(r.step, QStringLiteral("000"), QLatin1Char('.'));
        if (c == ColCycles)
            return r.cycles;
        if (c == ColVerdict)
            return verdictTitle(r.verdict());
        const int q = c - ColFirstQuantity;
        return rangeText(r, q, q % 2 ? iFormat_ : vFormat_);
    }
    if (role == Qt::TextAlignmentRole)
        return int(c == ColVerdict || c == ColStep ? Qt::AlignCenter : Qt::AlignRight | Qt::AlignVCenter);
    if (c == ColVerdict && role == Qt::BackgroundRole)
        return verdictColor(r.verdict());
    if (c == ColVerdict && role == Qt::ForegroundRole)
        return r.verdict() == Verdict::None ? QColor(Qt::black) : QColor(Qt::white);
    if (role == Qt::ToolTipRole && c >= ColFirstQuantity && c < ColVerdict) {
        const int q = c - ColFirstQuantity;
        QStringList b;
        if (boundGiven(r.bounds.low[q]))
            b << lowBoundName(q) + QStringLiteral(" ") + QString::number(r.bounds.low[q], 'g', 15);
        if (boundGiven(r.bounds.high[q]))
            b << highBoundName(q) + QStringLiteral(" ") + QString::number(r.bounds.high[q], 'g', 15);
        if (b.isEmpty())
            return QStringLiteral("No bound given");
        return b.join(QStringLiteral(", ")) + (r.read[q / 2] ? QString() : QStringLiteral(" (not checked: output not read)"));
    }
    if (role == Qt::ToolTipRole && c == ColVerdict) {
        QStringList t;
        t << QStringLiteral("%1 checks").arg(r.checks);
        if (!r.failed.isEmpty())
            t << QStringLiteral("Failed: ") + r.failed.join(QLatin1Char(' '));
        if (!r.unchecked.isEmpty())
            t << QStringLiteral("Not checked (output not read): ") + r.unchecked.join(QLatin1Char(' '));
        return t.join(QLatin1Char('\n'));
    }
    return QVariant();
}

QVariant TStepVerdictModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (role == Qt::ToolTipRole && o == Qt::Horizontal && section >= ColFirstQuantity && section < ColVerdict)
        return QStringLiteral("Lowest \u2013 highest reading of the step");
    if (role != Qt::DisplayRole)
        return QVariant();
    if (o == Qt::Vertical)
        return QVariant();
    if (section == ColStep)
        return QStringLiteral("Step");
    if (section == ColCycles)
        return QStringLiteral("Cycles");
    if (section == ColVerdict)
        return QStringLiteral("Verdict");
    const int q = section - ColFirstQuantity;
    return quantityTitle(q) + (q % 2 ? QStringLiteral(" (A)") : QStringLiteral(" (V)"));
}

// --- the page ---

TReadingsPage::TReadingsPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pcMain_shReadings"));
    buildControls();
    updateVerdictLabel();
}

TReadingsPage::~TReadingsPage() = default;

QString TReadingsPage::tabText(Verdict v, bool ended)
{
    QString mark;
    if (ended && v == Verdict::Pass)
        mark = QStringLiteral(" \u2714");
    else if (ended && v == Verdict::Fail)
        mark = QStringLiteral(" \u2718");
    return QStringLiteral("          ") + QChar(0x25C6) + QStringLiteral("Readings") + mark
        + QStringLiteral("          ");
}

void TReadingsPage::buildControls()
{
    lbRunVerdict = place(new QLabel(this), "lbRunVerdict", 0, 4, 330, 34);
    lbRunVerdict->setFont(pxFont(20, true));
    lbRunVerdict->setAlignment(Qt::AlignCenter);
    lbRunVerdict->setAutoFillBackground(true);

    lbReadingsInfo = place(new QLabel(this), "lbReadingsInfo", 342, 4, 340, 34);
    lbReadingsInfo->setFont(pxFont(11, true));
    {
        QPalette p = lbReadingsInfo->palette();
        p.setColor(QPalette::WindowText, kNavy);
        lbReadingsInfo->setPalette(p);
    }

    btnSaveChart = place(new QPushButton(QStringLiteral("Save chart"), this), "btnSaveChart", 693, 8, 100, 25);
    connect(btnSaveChart, &QPushButton::clicked, this, [this] { btnSaveChartClick(btnSaveChart); });

    mdlStepVerdicts = new TStepVerdictModel(this);
    mdlStepVerdicts->setObjectName(QStringLiteral("mdlStepVerdicts"));
    tvStepVerdicts = place(new QTableView(this), "tvStepVerdicts", 0, 358, 793, 163);
    tvStepVerdicts->setModel(mdlStepVerdicts);
    tvStepVerdicts->setFont(pxFont(11));
    tvStepVerdicts->horizontalHeader()->setFont(pxFont(11, true));
    tvStepVerdicts->verticalHeader()->hide();
    tvStepVerdicts->verticalHeader()->setDefaultSectionSize(18);
    tvStepVerdicts->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvStepVerdicts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvStepVerdicts->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *h = tvStepVerdicts->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Fixed);
    tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColStep, 40);
    tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColCycles, 52);
    for (int q = 0; q < kQuantities; ++q)
        tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColFirstQuantity + q, 100);
    tvStepVerdicts->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    h->setStretchLastSection(true);

    sdlgChart.setBuilder([this] {
        auto *dlg = new QFileDialog(this);
        dlg->setObjectName(QStringLiteral("sdlgChart"));
        dlg->setAcceptMode(QFileDialog::AcceptSave);
        dlg->setFileMode(QFileDialog::AnyFile);
        dlg->setNameFilter(QStringLiteral("PNG image (*.png)"));
        dlg->setDefaultSuffix(QStringLiteral("png"));
        return dlg;
    });

    tmrRedraw = new QTimer(this);
    tmrRedraw->setObjectName(QStringLiteral("tmrRedraw"));
    tmrRedraw->setSingleShot(true);
    connect(tmrRedraw, &QTimer::timeout, this, [this] { redraw(); });
}

// The chart costs more to build than the rest of the window's pages together, so it is
// built when the page is first shown (or its chart is first asked for), not at start.
void TReadingsPage::ensureChart()
{
    if (chart_)
        return;
    chart_ = new QChart();
    chart_->setObjectName(QStringLiteral("chReadings"));
    chart_->setMargins(QMargins(4, 4, 4, 2));
    chart_->layout()->setContentsMargins(0, 0, 0, 0);
    chart_->setBackgroundRoundness(0);
    chart_->legend()->setAlignment(Qt::AlignBottom);
    chart_->legend()->setFont(pxFont(11));
    chart_->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries); // a piece of the line
    chart_->setAnimationOptions(QChart::NoAnimation);

    axTime_ = new QValueAxis(chart_);
    axTime_->setObjectName(QStringLiteral("axTime"));
    axTime_->setTitleText(QStringLiteral("Run time (s)"));
    axVolt_ = new QValueAxis(chart_);
    axVolt_->setObjectName(QStringLiteral("axVoltage"));
    axVolt_->setTitleText(QStringLiteral("Voltage (V)"));
    axCurr_ = new QValueAxis(chart_);
    axCurr_->setObjectName(QStringLiteral("axCurrent"));
    axCurr_->setTitleText(QStringLiteral("Current (A)"));
    for (QValueAxis *a : {axTime_, axVolt_, axCurr_}) {
        a->setLabelsFont(pxFont(10));
        a->setTitleFont(pxFont(11, true));
        a->setRange(0, 1);
        a->setLabelFormat(QStringLiteral("%g"));
    }
    axTime_->setRange(0, 10);
    chart_->addAxis(axTime_, Qt::AlignBottom);
    chart_->addAxis(axVolt_, Qt::AlignLeft);
    chart_->addAxis(axCurr_, Qt::AlignRight);

    QPen tracePens[kQuantities];
    for (int q = 0; q < kQuantities; ++q) {
        const bool current = q % 2;
        const QColor col = kOutputColor[q / 2];
        auto *s = new QLineSeries(chart_);
        s->setObjectName(QStringLiteral("srs") + quantityTitle(q));
        s->setName(quantityTitle(q) + (current ? QStringLiteral(" (A)") : QStringLiteral(" (V)")));
        QPen pen(col);
        pen.setWidthF(current ? 1.6 : 2.0);
        // Currents in a lighter tint of the output's colour: dotted lines would cost three
        // times as much to paint as solid ones.
        if (current)
            pen.setColor(QColor((col.red() + 255) / 2, (col.green() + 255) / 2, (col.blue() + 255) / 2));
        s->setPen(pen);
        chart_->addSeries(s);
        s->attachAxis(axTime_);
        s->attachAxis(current ? axCurr_ : axVolt_);
        lines_[q] = s;
        tracePens[q] = pen; // drawn by the view
    }
    for (int q = 0; q < kQuantities; ++q) {
        const bool current = q % 2;
        for (int side = 0; side < 2; ++side) {
            auto *s = new QLineSeries(chart_);
            s->setObjectName(QStringLiteral("srs") + (side == 0 ? highBoundName(q) : lowBoundName(q)));
            s->setName(side == 0 ? highBoundName(q) : lowBoundName(q));
            QPen pen(kOutputColor[q / 2]);
            pen.setWidthF(1.2);
            pen.setStyle(Qt::DashLine);
            s->setPen(pen);
            chart_->addSeries(s);
            s->attachAxis(axTime_);
            s->attachAxis(current ? axCurr_ : axVolt_);
            bounds_[q * 2 + side] = s;
        }
    }
    // The legend names the six readings only.
    for (int k = 0; k < 2 * kQuantities; ++k) {
        for (QLegendMarker *m : chart_->legend()->markers(bounds_[k]))
            m->setVisible(false);
    }

    chvReadings = place(new TReadingsChartView(chart_, this), "chvReadings", 0, 42, 793, 312);
    chvReadings->setRenderHint(QPainter::Antialiasing);
    chvReadings->marks = &marks_;
    chvReadings->timeAxis = axTime_;
    for (int q = 0; q < kQuantities; ++q) {
        chvReadings->traces[q].pen = tracePens[q];
        chvReadings->traces[q].axis = q % 2 ? axCurr_ : axVolt_;
    }
    if (isVisible())
        chvReadings->show();
}

// --- listening to the run ---

void TReadingsPage::runStarted(const _runInfo &info)
{
    tally_.runStarted(info);
    for (MinMaxSeries &d : data_)
        d.clear();
    marks_.clear();
    stepBounds_ = _stepBounds{};
    for (bool &r : stepRead_)
        r = false;
    stepStartMs_ = lastMs_ = 0;
    cycles_ = 0;
    loop_ = step_ = 0;
    updateTabText();
    scheduleRedraw();
}

void TReadingsPage::loopStarted(int loop)
{
    tally_.loopStarted(loop);
    loop_ = loop;
}

void TReadingsPage::stepStarted(int loop, int step, const _stepRec &rec, const bool active[3])
{
    tally_.stepStarted(loop, step, rec, active);
    loop_ = loop;
    step_ = step;
    stepBounds_ = stepBounds(rec);
    for (int k = 0; k < 3; ++k)
        stepRead_[k] = outputRead(k, active, tally_.info().legacy);
    // The step begins where the previous one ended; its first sample moves the mark.
    stepStartMs_ = lastMs_;
    if (int(marks_.size()) >= kMaxMarks) {
        size_t out = 0;
        for (size_t k = 0; k < marks_.size(); k += 2)
            marks_[out++] = marks_[k];
        marks_.resize(out);
    }
    marks_.push_back(_stepMark{lastMs_, loop, step});
    scheduleRedraw();
}

void TReadingsPage::sample(const _readingSample &s)
{
    tally_.sample(s);
    ++cycles_;
    const double t = double(s.elapsedMs);
    lastMs_ = std::max(lastMs_, t);
    for (int k = 0; k < 3; ++k) {
        const double vals[2] = {s.read[k] ? s.v[k] : std::nan(""), s.read[k] ? s.i[k] : std::nan("")};
        for (int c = 0; c < 2; ++c) {
            MinMaxSeries &d = data_[quantityIndex(k, c == 1)];
            if (std::isnan(vals[c]))
                d.breakLine(); // no reading: the line stops here
            else
                d.add(t, vals[c]);
        }
    }
    scheduleRedraw();
}

void TReadingsPage::runEnded(bool userBreak)
{
    tally_.runEnded(userBreak);
    updateTabText();
    scheduleRedraw();
}

// --- drawing ---

void TReadingsPage::scheduleRedraw()
{
    dirty_ = true;
    if (!isVisible() || tmrRedraw->isActive())
        return;
    const qint64 since = sinceRedraw_.isValid() ? sinceRedraw_.elapsed() : kRedrawIntervalMs;
    tmrRedraw->start(int(std::max<qint64>(0, kRedrawIntervalMs - since)));
}

void TReadingsPage::showEvent(QShowEvent *event)
{
    ensureChart();
    QWidget::showEvent(event);
    if (dirty_)
        scheduleRedraw();
}

void TReadingsPage::redraw()
{
    if (!isVisible())
        return; // drawn when shown again
    ensureChart();
    dirty_ = false;
    ++redraws_;
    sinceRedraw_.restart();
    updateChart();
    mdlStepVerdicts->setRows(tally_.currentLoop(), tally_.info().vFormat, tally_.info().iFormat);
    if (tally_.running() && mdlStepVerdicts->rowCount() > 0)
        tvStepVerdicts->scrollTo(mdlStepVerdicts->index(mdlStepVerdicts->rowCount() - 1, 0));
    updateVerdictLabel();
}

void TReadingsPage::updateTabText()
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
            const int idx = tabs->indexOf(this);
            if (idx >= 0)
                tabs->setTabText(idx, tabText(tally_.runVerdict(), tally_.run().ended));
            return;
        }
    }
}

void TReadingsPage::updateVerdictLabel()
{
    const Verdict v = tally_.runVerdict();
    QString text = QStringLiteral("Run verdict: ") + verdictTitle(v);
    if (tally_.running())
        text += QStringLiteral(" (running)");
    else if (tally_.run().ended && tally_.run().stopped)
        text += QStringLiteral(" (stopped)");
    lbRunVerdict->setText(text);
    QPalette p = lbRunVerdict->palette();
    p.setColor(QPalette::Window, TStepVerdictModel::verdictColor(v));
    p.setColor(QPalette::WindowText, v == Verdict::None ? QColor(Qt::black) : QColor(Qt::white));
    lbRunVerdict->setPalette(p);

    if (!tally_.running() && !tally_.run().ended) {
        lbReadingsInfo->setText(QStringLiteral("No run yet"));
        return;
    }
    const _runInfo &info = tally_.info();
    const QString loops = info.loopCount >= 999999999 ? QString(QChar(0x221E)) : QString::number(info.loopCount);
    lbReadingsInfo->setText(QStringLiteral("%1  Loop %2/%3  Step %4/%5  %6 cycles")
                                .arg(info.model)
                                .arg(loop_)
                                .arg(loops)
                                .arg(formatNumber(step_, QStringLiteral("000"), QLatin1Char('.')))
                                .arg(formatNumber(info.stepCount, QStringLiteral("000"), QLatin1Char('.')))
                                .arg(cycles_));
}

void TReadingsPage::updateChart()
{
    double scale = 1e-3;
    QString title;
    const double spanMs = std::max(lastMs_, 10000.0);
    timeUnit(spanMs, &scale, &title);
    const bool rescaled = scale != chvReadings->tScale;
    chvReadings->tScale = scale;
    if (axTime_->titleText() != title)
        axTime_->setTitleText(title);

    // The current step's given bounds, from its start to the latest reading; the value
    // axes hold every reading and those bounds. An axis is touched only when its range
    // changes (each change makes the chart lay out every series again).
    bool have[2] = {false, false};
    double lo[2] = {0, 0}, hi[2] = {1, 1};
    auto widen = [&](int axis, double v) {
        if (!have[axis]) {
            lo[axis] = hi[axis] = v;
            have[axis] = true;
        } else {
            lo[axis] = std::min(lo[axis], v);
            hi[axis] = std::max(hi[axis], v);
        }
    };
    const bool showBounds = tally_.running() || tally_.run().ended;
    QList<QPointF> boundPts[2 * kQuantities];
    for (int q = 0; q < kQuantities; ++q) {
        for (int side = 0; side < 2; ++side) {
            const double b = side == 0 ? stepBounds_.high[q] : stepBounds_.low[q];
            if (showBounds && boundGiven(b) && stepRead_[q / 2] && step_ > 0) {
                boundPts[q * 2 + side] = {QPointF(stepStartMs_ * scale, b), QPointF(lastMs_ * scale, b)};
                widen(q % 2, b);
            }
        }
        double dlo, dhi;
        if (data_[q].valueRange(&dlo, &dhi)) {
            widen(q % 2, dlo);
            widen(q % 2, dhi);
        }
    }
    QValueAxis *yAxes[2] = {axVolt_, axCurr_};
    for (int a = 0; a < 2; ++a) {
        double l = have[a] ? lo[a] : 0.0, h = have[a] ? hi[a] : 1.0;
        padRange(&l, &h);
        if (have[a] && lo[a] >= 0 && l < 0)
            l = 0; // no negative axis for readings that never were
        setAxisRange(yAxes[a], l, h);
    }
    setAxisRange(axTime_, 0, spanMs * scale);

    for (int q = 0; q < kQuantities; ++q) {
        if (rescaled || drawnVersion_[q] != data_[q].version()) {
            TReadingsChartView::_trace &tr = chvReadings->traces[q];
            tr.pts = data_[q].points(scale, &tr.starts);
            drawnVersion_[q] = data_[q].version();
        }
    }
    for (int k = 0; k < 2 * kQuantities; ++k) {
        QLineSeries *s = bounds_[k];
        const QList<QPointF> &want = boundPts[k];
        const bool same = s->count() == want.size() && (want.isEmpty() || (s->at(0) == want[0] && s->at(1) == want[1]));
        if (!same)
            s->replace(want);
    }
    chvReadings->viewport()->update();
}

void TReadingsPage::setAxisRange(QValueAxis *axis, double lo, double hi)
{
    double nlo, nhi;
    int ticks;
    niceRange(lo, hi, &nlo, &nhi, &ticks);
    if (axis->min() != nlo || axis->max() != nhi)
        axis->setRange(nlo, nhi);
    if (axis->tickCount() != ticks)
        axis->setTickCount(ticks);
}

void TReadingsPage::niceRange(double lo, double hi, double *niceLo, double *niceHi, int *ticks)
{
    if (!(hi > lo)) {
        hi = lo + 1;
    }
    // A step of 1, 2 or 5 times a power of ten giving at most 8 intervals.
    const double raw = (hi - lo) / 8.0;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double f : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        step = f * mag;
        if (step >= raw)
            break;
    }
    *niceLo = std::floor(lo / step) * step;
    *niceHi = std::ceil(hi / step) * step;
    *ticks = int(std::lround((*niceHi - *niceLo) / step)) + 1;
}

// --- Save chart ---

void TReadingsPage::btnSaveChartClick(QObject *)
{
    QString base = QStringLiteral("chart");
    if (!tally_.info().reportPath.isEmpty())
        base = QFileInfo(tally_.info().reportPath).completeBaseName();
    sdlgChart->setDirectory(dataDir() + QStringLiteral("output"));
    sdlgChart->selectFile(base + QStringLiteral(".png"));
    // The dialog does not hold up a run going on meanwhile; the chart is taken once a
    // name is chosen.
    seams::chooseFileLater(sdlgChart, [this](QString path) {
        if (QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".png");
        ensureChart();
        if (dirty_)
            redraw();
        const QPixmap pm = chvReadings->grab();
        if (pm.save(path, "PNG"))
            showMsg(QStringLiteral("File: ") + path + QStringLiteral(" saved."), 0);
        else
            showMsg(QStringLiteral("File: ") + path + QStringLiteral(" could not be created."), 0);
    });
}
