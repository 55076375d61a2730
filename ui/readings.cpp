#include "ui/readings.h"

#include "core/globals.h"
#include "core/seams.h"
#include "ui/dialogseam.h"
#include "core/textfmt.h"
#include "ui/chartfile.h"
#include "ui/log.h"
#include "ui/windowstate.h"

#include <QFileDialog>
#include <QGraphicsLayout>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRubberBand>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QValueAxis>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

const QColor kOutputColor[3] = {QColor(31, 100, 200), QColor(230, 120, 0), QColor(150, 60, 190)};
const QColor kPassColor(0, 150, 0);
const QColor kFailColor(210, 0, 0);
const QColor kNoneColor(160, 160, 164);
const QColor kIncompleteColor(240, 170, 0); // amber: not a result either way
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

// The narrowest a zoom goes: a millisecond of run time, a tenth of a millivolt or milliampere
// (the finest digit a reading has).
constexpr double kMinTimeSpanMs = 1.0;
constexpr double kMinValueSpan = 1e-4;

// The largest bold font, from `maxPx` down to `minPx` pixels, in which `text` fits the
// label (wrapped at blanks where it must).
QFont fittedFont(const QLabel *label, const QString &text, int maxPx, int minPx)
{
    const QRect room = label->contentsRect().adjusted(3, 1, -3, -1);
    for (int px = maxPx; px > minPx; --px) {
        const QFont f = pxFont(px, true);
        const QRect need = QFontMetrics(f).boundingRect(QRect(0, 0, room.width(), 10000),
                                                        Qt::AlignCenter | Qt::TextWordWrap, text);
        if (need.width() <= room.width() && need.height() <= room.height())
            return f;
    }
    return pxFont(minPx, true);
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

    // The bounds' names and values, at the right end of their lines (kept inside the plot,
    // stacked where they would overlap).
    painter->setFont(pxFont(10, true));
    const QFontMetricsF fm(painter->font());
    QList<QPair<QRectF, const _boundLabel *>> boxes;
    for (const _boundLabel &l : boundLabels) {
        if (!l.axis || l.axis->max() <= l.axis->min())
            continue;
        const double y = plot.bottom() - (l.end.y() - l.axis->min()) / (l.axis->max() - l.axis->min()) * plot.height();
        if (y < plot.top() - 1 || y > plot.bottom() + 1)
            continue;
        const double w = fm.horizontalAdvance(l.text) + 4;
        double x = std::min(xOf(l.end.x()), plot.right()) - w - 2;
        x = std::max(x, plot.left() + 2);
        QRectF box(x, l.high ? y - fm.height() - 1 : y + 1, w, fm.height());
        if (box.top() < plot.top())
            box.moveTop(y + 1);
        if (box.bottom() > plot.bottom())
            box.moveBottom(y - 1);
        boxes.append({box, &l});
    }
    std::stable_sort(boxes.begin(), boxes.end(), [](const auto &a, const auto &b) { return a.first.top() < b.first.top(); });
    QList<QRectF> placed;
    for (auto &b : boxes) {
        QRectF box = b.first;
        for (bool moved = true; moved;) {
            moved = false;
            for (const QRectF &p : placed) {
                if (p.intersects(box)) {
                    box.moveTop(p.bottom() + 1);
                    moved = true;
                }
            }
        }
        if (box.bottom() > plot.bottom())
            box.moveBottom(plot.bottom());
        placed << box;
        painter->fillRect(box, QColor(255, 255, 255, 200));
        painter->setPen(b.second->color);
        painter->drawText(box, Qt::AlignCenter, b.second->text);
    }
    painter->restore();
}

void TReadingsChartView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && chart() && chart()->plotArea().contains(mapToScene(event->position().toPoint()))) {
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
            onZoom(QRectF(r));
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

// --- verdict table ---

TStepVerdictModel::TStepVerdictModel(QObject *parent) : QAbstractTableModel(parent) {}

void TStepVerdictModel::clear()
{
    beginResetModel();
    keys_.clear();
    endResetModel();
}

void TStepVerdictModel::setRows(const VerdictTally &tally, const QString &vFormat, const QString &iFormat)
{
    tally_ = &tally;
    vFormat_ = vFormat;
    iFormat_ = iFormat;
    // The rows in table order: loops newest first, a loop's steps in the order they ran.
    std::vector<_key> want;
    const size_t n = tally.rowCount();
    want.reserve(n);
    size_t end = n;
    while (end > 0) {
        size_t begin = end;
        const int loop = tally.rowAt(end - 1).loop;
        while (begin > 0 && tally.rowAt(begin - 1).loop == loop)
            --begin;
        for (size_t k = begin; k < end; ++k) {
            const _stepResult &r = tally.rowAt(k);
            want.push_back(_key{r.loop, r.step, r.serial});
        }
        end = begin;
    }
    // Both lists are in the same order; serials name the rows. Remove the rows that went
    // (from the bottom up), then insert the new ones.
    auto before = [](const _key &a, const _key &b) { return a.loop != b.loop ? a.loop > b.loop : a.serial < b.serial; };
    {
        std::vector<int> gone;
        size_t j = 0;
        for (size_t i = 0; i < keys_.size(); ++i) {
            while (j < want.size() && before(want[j], keys_[i]))
                ++j;
            if (j < want.size() && want[j].serial == keys_[i].serial)
                ++j;
            else
                gone.push_back(int(i));
        }
        for (int k = int(gone.size()) - 1; k >= 0;) {
            int last = gone[size_t(k)], first = last;
            while (k > 0 && gone[size_t(k - 1)] == first - 1)
                first = gone[size_t(--k)];
            --k;
            beginRemoveRows(QModelIndex(), first, last);
            keys_.erase(keys_.begin() + first, keys_.begin() + last + 1);
            endRemoveRows();
        }
    }
    // keys_ is now a subsequence of want.
    size_t i = 0;
    for (size_t j = 0; j < want.size();) {
        if (i < keys_.size() && keys_[i].serial == want[j].serial) {
            ++i;
            ++j;
            continue;
        }
        size_t k = j;
        while (k < want.size() && !(i < keys_.size() && keys_[i].serial == want[k].serial))
            ++k;
        beginInsertRows(QModelIndex(), int(i), int(i + (k - j)) - 1);
        keys_.insert(keys_.begin() + ptrdiff_t(i), want.begin() + ptrdiff_t(j), want.begin() + ptrdiff_t(k));
        endInsertRows();
        i += k - j;
        j = k;
    }
    if (!keys_.empty())
        emit dataChanged(index(0, 0), index(int(keys_.size()) - 1, ColCount - 1));
}

const _stepResult *TStepVerdictModel::row(int r) const
{
    if (!tally_ || r < 0 || r >= int(keys_.size()))
        return nullptr;
    return tally_->rowBySerial(keys_[size_t(r)].serial);
}

int TStepVerdictModel::rowOfSerial(uint64_t serial) const
{
    for (size_t k = 0; k < keys_.size(); ++k) {
        if (keys_[k].serial == serial)
            return int(k);
    }
    return -1;
}

int TStepVerdictModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(keys_.size());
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
    const _stepResult *rp = index.isValid() ? row(index.row()) : nullptr;
    if (!rp)
        return QVariant();
    const _stepResult &r = *rp;
    const int c = index.column();
    if (role == Qt::DisplayRole) {
        if (c == ColLoop)
            return r.loop;
        if (c == ColFailed)
            return failedBoundsText(r, vFormat_, iFormat_);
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
        return int(c == ColVerdict || c == ColStep  ? Qt::AlignCenter
                   : c == ColFailed                 ? Qt::AlignLeft | Qt::AlignVCenter
                                                    : Qt::AlignRight | Qt::AlignVCenter);
    if (c == ColFailed && role == Qt::ForegroundRole)
        return kFailColor;
    if (c == ColFailed && role == Qt::ToolTipRole && !r.failed.isEmpty())
        return failedBoundsText(r, vFormat_, iFormat_);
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
    if (section == ColLoop)
        return QStringLiteral("Loop");
    if (section == ColFailed)
        return QStringLiteral("Failed bounds");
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

QString TReadingsPage::tabText(Verdict v, bool ended, bool incomplete)
{
    QString mark;
    if (ended && v == Verdict::Pass && !incomplete)
        mark = QStringLiteral(" \u2714");
    else if (ended && v == Verdict::Fail)
        mark = QStringLiteral(" \u2718");
    return QStringLiteral("          ") + QChar(0x25C6) + QStringLiteral("Readings") + mark
        + QStringLiteral("          ");
}

void TReadingsPage::buildControls()
{
    lbRunVerdict = place(new QLabel(this), "lbRunVerdict", 0, 4, 236, 34);
    lbRunVerdict->setFont(pxFont(20, true));
    lbRunVerdict->setAlignment(Qt::AlignCenter);
    lbRunVerdict->setWordWrap(true); // a long verdict takes two lines in a smaller font
    lbRunVerdict->setAutoFillBackground(true);

    lbRunState = place(new QLabel(this), "lbRunState", 242, 4, 120, 34);
    lbRunState->setFont(pxFont(13, true));
    lbRunState->setAlignment(Qt::AlignCenter);
    lbRunState->setWordWrap(true);
    lbRunState->setToolTip(QStringLiteral("The state of the run"));

    lbReadingsInfo = place(new QLabel(this), "lbReadingsInfo", 368, 4, 242, 34);
    lbReadingsInfo->setFont(pxFont(11, true));
    {
        QPalette p = lbReadingsInfo->palette();
        p.setColor(QPalette::WindowText, kNavy);
        lbReadingsInfo->setPalette(p);
    }

    btnReadingsStop = place(new QPushButton(QStringLiteral("Stop"), this), "btnReadingsStop", 614, 8, 74, 25);
    btnReadingsStop->setToolTip(QStringLiteral("Stops the run, as Stop on the Test Procedure Setting page does"));

    btnSaveChart = place(new QPushButton(QStringLiteral("Save chart"), this), "btnSaveChart", 693, 8, 100, 25);
    btnSaveChart->setToolTip(QStringLiteral("Saves the chart with a title block, as PNG or SVG (by the name's ending)"));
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
    tvStepVerdicts->setSelectionMode(QAbstractItemView::SingleSelection);
    tvStepVerdicts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvStepVerdicts->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tvStepVerdicts->setToolTip(QStringLiteral("Every step of every loop, newest loop first; select a row to see its "
                                              "stretch of the chart"));
    auto *h = tvStepVerdicts->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Fixed);
    tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColLoop, 40);
    tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColStep, 36);
    tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColCycles, 46);
    for (int q = 0; q < kQuantities; ++q)
        tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColFirstQuantity + q, 84);
    tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColVerdict, 50);
    tvStepVerdicts->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    h->setStretchLastSection(true);
    connect(tvStepVerdicts->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!selecting_)
            showSelectedStep();
    });

    sdlgChart.setBuilder([this] {
        auto *dlg = new QFileDialog(this);
        dlg->setObjectName(QStringLiteral("sdlgChart"));
        dlg->setAcceptMode(QFileDialog::AcceptSave);
        dlg->setFileMode(QFileDialog::AnyFile);
        dlg->setNameFilters({QStringLiteral("PNG image (*.png)"), QStringLiteral("SVG drawing (*.svg)")});
        dlg->setDefaultSuffix(QStringLiteral("png"));
        connect(dlg, &QFileDialog::filterSelected, dlg, [dlg](const QString &filter) {
            dlg->setDefaultSuffix(filter.contains(QLatin1String("*.svg")) ? QStringLiteral("svg") : QStringLiteral("png"));
        });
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
        a->setLabelFormat(QStringLiteral("%g"));
        // ticks on 1-2-5 steps (setAxisRange); a step before the dynamic ticks, which
        // would count forever on the axis's initial step of 0
        const _axisScale s = axisScale(0, a == axTime_ ? 10 : 1, 8, false);
        a->setTickInterval(s.step);
        a->setTickAnchor(s.anchor);
        a->setRange(s.lo, s.hi);
        a->setTickType(QValueAxis::TicksDynamic);
    }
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
        // One hue per output: the voltage solid, the current dashed (long dashes: short
        // ones cost more to paint).
        if (current)
            pen.setDashPattern({5.0, 2.5});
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
            pen.setStyle(Qt::DotLine); // the currents are dashed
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
        // Only the outputs the run used are named (updateChart shows them). These series
        // hold no points (the view draws the readings), so hiding one hides only its
        // legend entry, and the legend lays itself out again.
        lines_[q]->setVisible(false);
    }
    chvReadings->setToolTip(QStringLiteral("Drag to zoom, double-click to see the whole run"));
    chvReadings->onZoom = [this](const QRectF &r) { zoomToPixels(r); };
    chvReadings->onZoomReset = [this] { resetZoom(); };
    if (isVisible())
        chvReadings->show();
}

// --- listening to the run ---

void TReadingsPage::runStarted(const _runInfo &info)
{
    tally_.runStarted(info);
    incomplete_ = false;
    endWord_.clear();
    mdlStepVerdicts->clear(); // the rows name the last run's tally
    for (MinMaxSeries &d : data_)
        d.clear();
    marks_.clear();
    stepBounds_ = _stepBounds{};
    for (bool &r : stepRead_)
        r = false;
    stepStartMs_ = lastMs_ = 0;
    cycles_ = 0;
    loop_ = step_ = 0;
    zoomed_ = zoomValues_ = false;
    shownSerial_ = 0;
    updateTabText();
    scheduleRedraw();
}

void TReadingsPage::loopStarted(int loop)
{
    tally_.loopStarted(loop);
    loop_ = loop;
    scheduleRedraw();
}

void TReadingsPage::stepStarted(int loop, int step, const _stepRec &rec, const bool active[3])
{
    tally_.stepStarted(loop, step, rec, active);
    loop_ = loop;
    step_ = step;
    stepBounds_ = stepBounds(rec);
    for (int k = 0; k < 3; ++k)
        stepRead_[k] = outputRead(k, active, tally_.info().commandSet);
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
    // Until the front end says more (setRunEnd): a break is a stop.
    incomplete_ = userBreak;
    endWord_ = userBreak ? runEndWord(RunEndedBy::Stopped) : QString();
    updateTabText();
    scheduleRedraw();
}

void TReadingsPage::setRunEnd(RunEndedBy how)
{
    incomplete_ = how != RunEndedBy::Finished;
    endWord_ = incomplete_ ? runEndWord(how) : QString();
    updateTabText();
    updateVerdictLabel();
    scheduleRedraw();
}

void TReadingsPage::setRunContext(const QString &identity, const QString &script)
{
    identity_ = identity;
    script_ = script;
}

QString TReadingsPage::runStateText() const
{
    const bool lost = linkLost && (tally_.running() || tally_.run().ended) && linkLost();
    return ::runStateText(tally_.running(), userBreak.requested(), tally_.run().ended, tally_.run().stopped || incomplete_, lost);
}

QStringList TReadingsPage::chartTitle() const
{
    _chartTitle t;
    t.model = tally_.info().model;
    t.identity = identity_;
    t.script = script_;
    t.start = tally_.info().start;
    t.verdict = tally_.runVerdict();
    t.incomplete = incomplete_ && tally_.run().ended;
    t.failedSteps = tally_.run().failedSteps;
    if (const _stepResult *cur = tally_.currentStep())
        t.failedSteps += cur->verdict() == Verdict::Fail ? 1 : 0;
    t.state = runStateText();
    return chartTitleLines(t);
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
    updateVerdictLabel(); // Stop may have been pressed on the other page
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
    selecting_ = true;
    mdlStepVerdicts->setRows(tally_, tally_.info().vFormat, tally_.info().iFormat);
    selecting_ = false;
    // Columns of the outputs the run did not use are hidden.
    for (int q = 0; q < kQuantities; ++q)
        tvStepVerdicts->setColumnHidden(TStepVerdictModel::ColFirstQuantity + q,
                                        tally_.rowCount() > 0 && !tally_.outputUsed(q / 2));
    // Follow the step in progress unless the operator picked a row.
    if (tally_.running() && !tvStepVerdicts->selectionModel()->hasSelection()) {
        if (const _stepResult *cur = tally_.currentStep()) {
            const int row = mdlStepVerdicts->rowOfSerial(cur->serial);
            if (row >= 0)
                tvStepVerdicts->scrollTo(mdlStepVerdicts->index(row, 0));
        }
    }
    updateVerdictLabel();
}

void TReadingsPage::updateTabText()
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
            const int idx = tabs->indexOf(this);
            if (idx >= 0)
                tabs->setTabText(idx, tabText(tally_.runVerdict(), tally_.run().ended, incomplete_));
            return;
        }
    }
}

void TReadingsPage::updateVerdictLabel()
{
    const Verdict v = tally_.runVerdict();
    // A run that ended before its last step: its verdict says so, amber unless it failed.
    const bool incomplete = incomplete_ && tally_.run().ended;
    const QString verdictText = runVerdictText(v, incomplete, endWord_);
    if (lbRunVerdict->text() != verdictText) {
        lbRunVerdict->setFont(fittedFont(lbRunVerdict, verdictText, 20, 11));
        lbRunVerdict->setText(verdictText);
    }
    const bool amber = incomplete && v != Verdict::Fail;
    QPalette p = lbRunVerdict->palette();
    p.setColor(QPalette::Window, amber ? kIncompleteColor : TStepVerdictModel::verdictColor(v));
    p.setColor(QPalette::WindowText, amber || v == Verdict::None ? QColor(Qt::black) : QColor(Qt::white));
    lbRunVerdict->setPalette(p);
    lbRunVerdict->setToolTip(incomplete ? QStringLiteral("The run ended before its last step: the steps that did "
                                                         "not run were not checked")
                                        : QString());

    const QString state = runStateText();
    lbRunState->setText(state);
    QPalette sp = lbRunState->palette();
    const bool bad = state.contains(QLatin1String("link lost"));
    sp.setColor(QPalette::WindowText, bad ? kFailColor
                                      : tally_.running() ? QColor(0, 110, 0)
                                                         : kNavy);
    lbRunState->setPalette(sp);

    if (!tally_.running() && !tally_.run().ended) {
        lbReadingsInfo->setText(QStringLiteral("No run yet"));
        return;
    }
    const _runInfo &info = tally_.info();
    const QString loops = info.loopCount >= 999999999 ? QString(QChar(0x221E)) : QString::number(info.loopCount);
    QString text = QStringLiteral("%1  Loop %2/%3  Step %4/%5\n%6 cycles")
                       .arg(info.model)
                       .arg(loop_)
                       .arg(loops)
                       .arg(formatNumber(step_, QStringLiteral("000"), QLatin1Char('.')))
                       .arg(formatNumber(info.stepCount, QStringLiteral("000"), QLatin1Char('.')))
                       .arg(cycles_);
    if (tally_.droppedRows() > 0)
        text += QStringLiteral("  \u00B7  %1 passed rows of loops before the last %2 not kept")
                    .arg(tally_.droppedRows())
                    .arg(VerdictTally::kLoopsKept);
    lbReadingsInfo->setText(text);
    lbReadingsInfo->setToolTip(tally_.droppedRows() > 0
                                   ? QStringLiteral("The table keeps every failed row and every row of the last %1 "
                                                    "loops; %2 other rows were let go.")
                                         .arg(VerdictTally::kLoopsKept)
                                         .arg(tally_.droppedRows())
                                   : QString());
}

bool TReadingsPage::legendShows(int q)
{
    ensureChart();
    const QList<QLegendMarker *> m = chart_->legend()->markers(lines_[q]);
    return !m.isEmpty() && m.first()->isVisible();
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

    // Only the outputs the run used: in the legend and in the value axes' titles.
    QStringList used[2];
    for (int q = 0; q < kQuantities; ++q) {
        const bool on = tally_.outputUsed(q / 2);
        if (lines_[q]->isVisible() != on)
            lines_[q]->setVisible(on);
        if (on)
            used[q % 2] << quantityTitle(q);
    }
    const QString vTitle = used[0].isEmpty() ? QStringLiteral("Voltage (V)") : used[0].join(QStringLiteral(", ")) + QStringLiteral(" (V)");
    const QString iTitle = used[1].isEmpty() ? QStringLiteral("Current (A)") : used[1].join(QStringLiteral(", ")) + QStringLiteral(" (A)");
    if (axVolt_->titleText() != vTitle)
        axVolt_->setTitleText(vTitle);
    if (axCurr_->titleText() != iTitle)
        axCurr_->setTitleText(iTitle);

    // The bounds shown: those of the selected step over its stretch, else those of the
    // step in progress from its start to the latest reading.
    const _stepResult *shown = shownSerial_ ? tally_.rowBySerial(shownSerial_) : nullptr;
    const _stepBounds &bounds = shown ? shown->bounds : stepBounds_;
    const bool *boundRead = shown ? shown->read : stepRead_;
    const double b0 = shown ? double(shown->startMs) : stepStartMs_;
    const double b1 = shown ? double(shown->endMs) : lastMs_;
    const bool showBounds = shown || ((tally_.running() || tally_.run().ended) && step_ > 0);

    // The value axes hold every reading and the bounds shown (or, zoomed in time, what
    // is in view). An axis is touched only when its range changes (each change makes the
    // chart lay out every series again).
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
    QList<QPointF> boundPts[2 * kQuantities];
    chvReadings->boundLabels.clear();
    for (int q = 0; q < kQuantities; ++q) {
        for (int side = 0; side < 2; ++side) {
            const double b = side == 0 ? bounds.high[q] : bounds.low[q];
            if (showBounds && boundGiven(b) && boundRead[q / 2]) {
                boundPts[q * 2 + side] = {QPointF(b0 * scale, b), QPointF(b1 * scale, b)};
                widen(q % 2, b);
                TReadingsChartView::_boundLabel l;
                l.end = QPointF(b1 * scale, b);
                l.axis = q % 2 ? axCurr_ : axVolt_;
                l.text = (side == 0 ? highBoundName(q) : lowBoundName(q)) + QLatin1Char(' ')
                         + formatNumber(b, q % 2 ? tally_.info().iFormat : tally_.info().vFormat, QLatin1Char('.'));
                l.color = kOutputColor[q / 2];
                l.high = side == 0;
                chvReadings->boundLabels << l;
            }
        }
    }
    for (int q = 0; q < kQuantities; ++q) {
        if (rescaled || drawnVersion_[q] != data_[q].version()) {
            TReadingsChartView::_trace &tr = chvReadings->traces[q];
            tr.pts = data_[q].points(scale, &tr.starts);
            drawnVersion_[q] = data_[q].version();
        }
        if (zoomed_) {
            // What is in view, and the points just outside it that its lines lead to.
            const double x0 = zoomT_[0] * scale, x1 = zoomT_[1] * scale;
            const QList<QPointF> &pts = chvReadings->traces[q].pts;
            for (int k = 0; k < pts.size(); ++k) {
                const double x = pts[k].x();
                if ((x >= x0 && x <= x1) || (x < x0 && k + 1 < pts.size() && pts[k + 1].x() >= x0)
                    || (x > x1 && k > 0 && pts[k - 1].x() <= x1))
                    widen(q % 2, pts[k].y());
            }
        } else {
            double dlo, dhi;
            if (data_[q].valueRange(&dlo, &dhi)) {
                widen(q % 2, dlo);
                widen(q % 2, dhi);
            }
        }
    }
    QValueAxis *yAxes[2] = {axVolt_, axCurr_};
    for (int a = 0; a < 2; ++a) {
        if (zoomed_ && zoomValues_) {
            setAxisRange(yAxes[a], zoomY_[a][0], zoomY_[a][1], true, kMinValueSpan);
            continue;
        }
        double l = have[a] ? lo[a] : 0.0, h = have[a] ? hi[a] : 1.0;
        padRange(&l, &h);
        if (have[a] && lo[a] >= 0 && l < 0)
            l = 0; // no negative axis for readings that never were
        setAxisRange(yAxes[a], l, h, false, kMinValueSpan);
    }
    if (zoomed_)
        setAxisRange(axTime_, zoomT_[0] * scale, zoomT_[1] * scale, true, kMinTimeSpanMs * scale);
    else
        setAxisRange(axTime_, 0, spanMs * scale, false, kMinTimeSpanMs * scale);

    for (int k = 0; k < 2 * kQuantities; ++k) {
        QLineSeries *s = bounds_[k];
        const QList<QPointF> &want = boundPts[k];
        const bool same = s->count() == want.size() && (want.isEmpty() || (s->at(0) == want[0] && s->at(1) == want[1]));
        if (!same)
            s->replace(want);
    }
    chvReadings->viewport()->update();
}

// The axis over [lo, hi] (widened to whole ticks unless `exact`, at least minSpan wide),
// its ticks on 1-2-5 steps. The chart lays an axis out, creating an item per tick, as soon
// as its range changes: the step and the range are set in the order that never shows a
// range with a step meant for another (the step of a narrow zoom over a whole long run
// would make millions of ticks).
void TReadingsPage::setAxisRange(QValueAxis *axis, double lo, double hi, bool exact, double minSpan)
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

// --- zoom and the shown step ---

void TReadingsPage::zoomTo(double t0Ms, double t1Ms, const double *vRange, const double *iRange)
{
    ensureChart();
    if (!(t1Ms - t0Ms >= kMinTimeSpanMs)) { // a zoom goes no narrower than a millisecond
        const double mid = std::isfinite(t0Ms + t1Ms) ? (t0Ms + t1Ms) / 2 : 0.0;
        t0Ms = mid - kMinTimeSpanMs / 2;
        t1Ms = mid + kMinTimeSpanMs / 2;
    }
    zoomed_ = true;
    zoomT_[0] = t0Ms;
    zoomT_[1] = t1Ms;
    zoomValues_ = vRange && iRange;
    if (zoomValues_) {
        zoomY_[0][0] = vRange[0];
        zoomY_[0][1] = vRange[1];
        zoomY_[1][0] = iRange[0];
        zoomY_[1][1] = iRange[1];
    }
    dirty_ = true;
    if (isVisible())
        redraw();
}

void TReadingsPage::resetZoom()
{
    zoomed_ = zoomValues_ = false;
    shownSerial_ = 0;
    selecting_ = true;
    tvStepVerdicts->clearSelection();
    selecting_ = false;
    dirty_ = true;
    if (isVisible())
        redraw();
}

void TReadingsPage::zoomToPixels(const QRectF &r)
{
    const QRectF plot = chart_->plotArea();
    const QPointF a = chart_->mapFromScene(chvReadings->mapToScene(r.topLeft().toPoint()));
    const QPointF b = chart_->mapFromScene(chvReadings->mapToScene(r.bottomRight().toPoint()));
    if (plot.width() <= 0 || plot.height() <= 0)
        return;
    auto valueX = [&](double x) {
        const double f = std::clamp((x - plot.left()) / plot.width(), 0.0, 1.0);
        return axTime_->min() + f * (axTime_->max() - axTime_->min());
    };
    auto valueY = [&](QValueAxis *ax, double y) {
        const double f = std::clamp((plot.bottom() - y) / plot.height(), 0.0, 1.0);
        return ax->min() + f * (ax->max() - ax->min());
    };
    const double scale = chvReadings->tScale;
    const double t0 = valueX(std::min(a.x(), b.x())) / scale, t1 = valueX(std::max(a.x(), b.x())) / scale;
    if (std::fabs(b.y() - a.y()) < 8) { // a sideways drag: time only, the values fitted
        zoomTo(t0, t1);
        return;
    }
    const double top = std::min(a.y(), b.y()), bottom = std::max(a.y(), b.y());
    const double v[2] = {valueY(axVolt_, bottom), valueY(axVolt_, top)};
    const double i[2] = {valueY(axCurr_, bottom), valueY(axCurr_, top)};
    zoomTo(t0, t1, v, i);
}

void TReadingsPage::showSelectedStep()
{
    const QModelIndexList rows = tvStepVerdicts->selectionModel()->selectedRows();
    const _stepResult *r = rows.isEmpty() ? nullptr : mdlStepVerdicts->row(rows.first().row());
    if (!r) {
        shownSerial_ = 0;
        dirty_ = true;
        if (isVisible())
            redraw();
        return;
    }
    shownSerial_ = r->serial;
    // The step's stretch with a little room on both sides.
    const double t0 = double(r->startMs), t1 = double(std::max(r->endMs, r->startMs + 1));
    const double pad = (t1 - t0) * 0.05;
    zoomTo(std::max(0.0, t0 - pad), t1 + pad);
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
    seams::chooseFileLater(sdlgChart, [this](const QString &path) { saveChart(path); });
}

bool TReadingsPage::saveChart(const QString &chosen)
{
    ChartFormat format;
    const QString path = chartFilePath(chosen, &format);
    ensureChart();
    if (dirty_)
        redraw();
    const QRect source = chvReadings->viewport()->rect();
    _saveResult saved;
    const bool ok = writeChartFile(path, format, source.size(), chartTitle(),
                                   [this, source](QPainter *p, const QRectF &target) {
                                       p->setRenderHint(QPainter::Antialiasing);
                                       chvReadings->render(p, target, source, Qt::IgnoreAspectRatio);
                                   },
                                   &saved);
    showMsg(fileMessage(path, saved), 0); // " saved." only for a file written whole
    return ok;
}
