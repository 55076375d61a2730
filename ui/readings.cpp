#include "ui/readings.h"

#include "core/globals.h"
#include "core/seams.h"
#include "ui/chartfile.h"
#include "ui/dialogseam.h"
#include "ui/log.h"
#include "ui/readingsstyle.h"
#include "ui/windowstate.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

using namespace readings_style;

namespace {

// The largest bold font, from `maxPx` down to `minPx` pixels, in which `text` fits the
// label (wrapped at blanks where it must).
QFont fittedFont(const QLabel *label, const QString &text, int maxPx, int minPx)
{
    const QRect room = label->contentsRect().adjusted(3, 1, -3, -1);
    for (int px = maxPx; px > minPx; --px) {
        const QFont f = pxFont(px, true);
        const QRect need =
            QFontMetrics(f).boundingRect(QRect(0, 0, room.width(), 10000), Qt::AlignCenter | Qt::TextWordWrap, text);
        if (need.width() <= room.width() && need.height() <= room.height())
            return f;
    }
    return pxFont(minPx, true);
}

} // namespace

// --- the page ---

TReadingsPage::TReadingsPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pcMain_shReadings"));
    buildControls();
    updateVerdictLabel();
}

TReadingsPage::~TReadingsPage() = default;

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
    btnSaveChart->setToolTip(
        QStringLiteral("Saves the chart with a title block, as PNG or SVG (by the name's ending)"));
    connect(btnSaveChart, &QPushButton::clicked, this, [this] { btnSaveChartClick(btnSaveChart); });

    buildUnitFields();
    buildVerdictTable();

    sdlgChart.setBuilder([this] {
        auto *dlg = new QFileDialog(this);
        dlg->setObjectName(QStringLiteral("sdlgChart"));
        dlg->setAcceptMode(QFileDialog::AcceptSave);
        dlg->setFileMode(QFileDialog::AnyFile);
        dlg->setNameFilters({QStringLiteral("PNG image (*.png)"), QStringLiteral("SVG drawing (*.svg)")});
        dlg->setDefaultSuffix(QStringLiteral("png"));
        connect(dlg, &QFileDialog::filterSelected, dlg, [dlg](const QString &filter) {
            dlg->setDefaultSuffix(filter.contains(QLatin1String("*.svg")) ? QStringLiteral("svg")
                                                                          : QStringLiteral("png"));
        });
        return dlg;
    });

    tmrRedraw = new QTimer(this);
    tmrRedraw->setObjectName(QStringLiteral("tmrRedraw"));
    tmrRedraw->setSingleShot(true);
    connect(tmrRedraw, &QTimer::timeout, this, [this] { redraw(); });
}

// A line between the verdict and the chart: "DUT", "Operator", "Station", each with its field.
void TReadingsPage::buildUnitFields()
{
    struct Field {
        QLabel **label;
        const char *labelName;
        QString text;
        int labelX, labelW;
        QLineEdit **edit;
        const char *editName;
        int editW;
        QString tip;
    };
    const Field fields[] = {
        {&lbDut, "lbDut", QStringLiteral("DUT"), 0, 30, &edDut, "edDut", 200,
         QStringLiteral("The serial number of the unit under test, recorded with the next run and named on its chart")},
        {&lbOperator, "lbOperator", QStringLiteral("Operator"), 242, 58, &edOperator, "edOperator", 200,
         QStringLiteral("Who runs the test, recorded with the next run")},
        {&lbStation, "lbStation", QStringLiteral("Station"), 512, 50, &edStation, "edStation", 227,
         QStringLiteral("The test station, recorded with the next run (at start: the name of this computer)")},
    };
    const QString empty = QStringLiteral("An empty field is not recorded.");
    for (const Field &f : fields) {
        QLabel *label = place(new QLabel(f.text, this), f.labelName, f.labelX, 44, f.labelW, 20);
        label->setFont(pxFont(11, true));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QLineEdit *edit = place(new QLineEdit(this), f.editName, f.labelX + f.labelW + 4, 44, f.editW, 20);
        edit->setFont(pxFont(11));
        edit->setToolTip(f.tip + QStringLiteral(". ") + empty);
        label->setBuddy(edit);
        *f.label = label;
        *f.edit = edit;
    }
    edStation->setText(defaultStation());
}

void TReadingsPage::setUnitFieldsEnabled(bool enabled)
{
    for (QWidget *w :
         {static_cast<QWidget *>(edDut), static_cast<QWidget *>(edOperator), static_cast<QWidget *>(edStation)})
        w->setEnabled(enabled);
}

bool TReadingsPage::takeUnit(UnitInfo *unit) const
{
    const std::pair<const QLineEdit *, QString *> fields[] = {
        {edDut, &unit->dut}, {edOperator, &unit->operatorName}, {edStation, &unit->station}};
    const QLabel *labels[] = {lbDut, lbOperator, lbStation};
    for (size_t k = 0; k < std::size(fields); ++k) {
        QString why;
        if (!takeUnitField(fields[k].first->text(), fields[k].second, &why)) {
            seams::messageBox(QStringLiteral("The %1 field of the Readings page is refused: %2. The test is not "
                                             "started.")
                                  .arg(labels[k]->text(), why));
            return false;
        }
    }
    return true;
}

void TReadingsPage::buildVerdictTable()
{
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
}

// The chart costs more to build than the rest of the window's pages together, so it is
// built when the page is first shown (or its chart is first asked for), not at start.
void TReadingsPage::ensureChart()
{
    if (chvReadings)
        return;
    chvReadings = place(new TReadingsChartView(this), "chvReadings", 0, 68, 793, 286);
    chvReadings->onZoom = [this](double t0Ms, double t1Ms, const double *vRange, const double *iRange) {
        zoomTo(t0Ms, t1Ms, vRange, iRange);
    };
    chvReadings->onZoomReset = [this] { resetZoom(); };
    if (isVisible())
        chvReadings->show();
}

bool TReadingsPage::legendShows(int q)
{
    ensureChart();
    return chvReadings->legendShows(q);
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
    zoomed_ = zoomValue_[0] = zoomValue_[1] = false;
    shownSerial_ = 0;
    setUnitFieldsEnabled(false);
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
    addStepMark(&marks_, _stepMark{lastMs_, loop, step}, kMaxMarks);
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
    setUnitFieldsEnabled(true);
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

void TReadingsPage::setRunContext(const QString &identity, const QString &script, const UnitInfo &unit)
{
    identity_ = identity;
    script_ = script;
    unit_ = unit;
}

QString TReadingsPage::runStateText() const
{
    const bool lost = linkLost && (tally_.running() || tally_.run().ended) && linkLost();
    return ::runStateText(tally_.running(), userBreak.requested(), tally_.run().ended,
                          tally_.run().stopped || incomplete_, lost);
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
    t.unit = unit_;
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
    chvReadings->showContent(chartContent());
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

    updateStateAndInfo();
}

void TReadingsPage::updateStateAndInfo()
{
    const QString state = runStateText();
    lbRunState->setText(state);
    QPalette sp = lbRunState->palette();
    const bool bad = state.contains(QLatin1String("link lost"));
    sp.setColor(QPalette::WindowText, bad ? kFailColor : tally_.running() ? QColor(0, 110, 0) : kNavy);
    lbRunState->setPalette(sp);

    if (!tally_.running() && !tally_.run().ended) {
        lbReadingsInfo->setText(QStringLiteral("No run yet"));
        return;
    }
    lbReadingsInfo->setText(readingsInfoText(tally_.info(), loop_, step_, cycles_, tally_.droppedRows()));
    lbReadingsInfo->setToolTip(readingsInfoTip(tally_.droppedRows()));
}

// The readings, the marks and the bounds shown: those of the selected step over its
// stretch, else those of the step in progress from its start to the latest reading.
ChartContent TReadingsPage::chartContent() const
{
    ChartContent c;
    c.source = &source_;
    c.failedStretches = failedStretches(tally_);
    failingQuantities(tally_, c.failing);
    c.marks = marks_;
    for (int k = 0; k < 3; ++k)
        c.outputUsed[k] = tally_.outputUsed(k);
    c.lastMs = lastMs_;
    const _stepResult *shown = shownSerial_ ? tally_.rowBySerial(shownSerial_) : nullptr;
    c.showBounds = shown || ((tally_.running() || tally_.run().ended) && step_ > 0);
    c.bounds = shown ? shown->bounds : stepBounds_;
    std::copy_n(shown ? shown->read : stepRead_, 3, c.boundRead);
    c.boundFromMs = shown ? double(shown->startMs) : stepStartMs_;
    c.boundToMs = shown ? double(shown->endMs) : lastMs_;
    c.vFormat = tally_.info().vFormat;
    c.iFormat = tally_.info().iFormat;
    c.zoomed = zoomed_;
    std::copy_n(zoomT_, 2, c.zoomT);
    c.zoomValues = zoomValue_[0] && zoomValue_[1];
    for (int a = 0; a < 2; ++a) {
        c.zoomValue[a] = zoomValue_[a];
        std::copy_n(zoomY_[a], 2, c.zoomY[a]);
    }
    return c;
}

// --- zoom and the shown step ---

void TReadingsPage::zoomTo(double t0Ms, double t1Ms, const double *vRange, const double *iRange)
{
    ensureChart();
    widenToMinTimeSpan(&t0Ms, &t1Ms); // a zoom goes no narrower than a millisecond
    zoomed_ = true;
    zoomT_[0] = t0Ms;
    zoomT_[1] = t1Ms;
    const double *ranges[2] = {vRange, iRange};
    for (int a = 0; a < 2; ++a) {
        zoomValue_[a] = ranges[a] != nullptr;
        if (ranges[a])
            std::copy_n(ranges[a], 2, zoomY_[a]);
    }
    dirty_ = true;
    if (isVisible())
        redraw();
}

void TReadingsPage::resetZoom()
{
    zoomed_ = zoomValue_[0] = zoomValue_[1] = false;
    shownSerial_ = 0;
    selecting_ = true;
    tvStepVerdicts->clearSelection();
    selecting_ = false;
    dirty_ = true;
    if (isVisible())
        redraw();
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
    double t0, t1;
    stepStretch(r->startMs, r->endMs, &t0, &t1);
    zoomTo(t0, t1);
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
    const bool ok = writeChartFile(
        path, format, source.size(), chartTitle(),
        [this, source](QPainter *p, const QRectF &target) {
            p->setRenderHint(QPainter::Antialiasing);
            chvReadings->render(p, target, source, Qt::IgnoreAspectRatio);
        },
        &saved);
    showMsg(fileMessage(path, saved), 0); // " saved." only for a file written whole
    return ok;
}
