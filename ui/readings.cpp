/*
 * Shows one run on a page, with a chart, a table of step verdicts and a few status labels. The run
 * reports through runStarted, loopStarted, stepStarted, sample and runEnded, which feed the live
 * tally and series and ask for a redraw. Redraws are held to a minimum interval, and each one
 * hands fresh content to the chart and the table. While doc_ is set, an opened run takes the live
 * run's place on the page, though not in the tab text. The content given to the chart points at
 * sources owned here, so replacing a source must be followed by contentChanged before the chart
 * paints again.
 */
#include "ui/readings.h"

#include "core/globals.h"
#include "core/seams.h"
#include "run/documentchart.h"
#include "ui/chartfile.h"
#include "ui/dialogseam.h"
#include "ui/log.h"
#include "ui/readingsstyle.h"
#include "ui/windowstate.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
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
    // Leaves 3 pixels free at the left and right and 1 above and below: a 236 x 34 label without a
    // frame gives the text 230 x 32.
    const QRect room = label->contentsRect().adjusted(3, 1, -3, -1);
    for (int px = maxPx; px > minPx; --px) {
        const QFont f = pxFont(px, true);
        // The height of 10000 lets the wrapped text grow downwards unhindered, so the test below
        // sees how many lines it really takes. A single word too wide for the room shows up as
        // excess width, since wrapping cannot break it.
        const QRect need =
            QFontMetrics(f).boundingRect(QRect(0, 0, room.width(), 10000), Qt::AlignCenter | Qt::TextWordWrap, text);
        if (need.width() <= room.width() && need.height() <= room.height())
            return f;
    }
    // The smallest size is returned without being measured, so a very long text may still be cut
    // off. With 20 and 11, the sizes 20 down to 12 are tried and 11 is the fallback.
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

// The chart view keeps the content it shows and may ask its sources again: it goes
// before the sources (the live series, an opened or compared run) that are members here.
TReadingsPage::~TReadingsPage()
{
    // Left to itself, the view would be deleted as a child by the QWidget base destructor, which
    // runs after the members of this class are gone.
    delete chvReadings;
    chvReadings = nullptr;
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
    btnSaveChart->setToolTip(
        QStringLiteral("Saves the chart with a title block, as PNG or SVG (by the name's ending)"));
    connect(btnSaveChart, &QPushButton::clicked, this, [this] { btnSaveChartClick(btnSaveChart); });

    buildUnitFields();
    buildVerdictTable();
    buildRunControls();

    // The dialog is described here by a function and built when it is needed, so start-up does not
    // pay for it.
    sdlgChart.setBuilder([this] {
        auto *dlg = new QFileDialog(this);
        dlg->setObjectName(QStringLiteral("sdlgChart"));
        dlg->setAcceptMode(QFileDialog::AcceptSave);
        dlg->setFileMode(QFileDialog::AnyFile);
        dlg->setNameFilters({QStringLiteral("PNG image (*.png)"), QStringLiteral("SVG drawing (*.svg)")});
        dlg->setDefaultSuffix(QStringLiteral("png"));
        // The default suffix follows the chosen filter, so a name typed without an ending becomes
        // .svg under the SVG filter and .png otherwise. The ending matters because saveChart
        // derives the format from the name.
        connect(dlg, &QFileDialog::filterSelected, dlg, [dlg](const QString &filter) {
            dlg->setDefaultSuffix(filter.contains(QLatin1String("*.svg")) ? QStringLiteral("svg")
                                                                          : QStringLiteral("png"));
        });
        return dlg;
    });

    // Single shot: scheduleRedraw starts it for one redraw at a time, and changes arriving while
    // it runs share that redraw.
    tmrRedraw = new QTimer(this);
    tmrRedraw->setObjectName(QStringLiteral("tmrRedraw"));
    tmrRedraw->setSingleShot(true);
    connect(tmrRedraw, &QTimer::timeout, this, [this] { redraw(); });
}

// A line between the verdict and the chart: "DUT", "Operator", "Station", each with its field.
void TReadingsPage::buildUnitFields()
{
    // The table holds the addresses of the member pointers, so the loop below both builds the
    // widgets and fills in the members.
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
        // The field starts 4 pixels after its label: for the station 512 + 50 + 4 = 566, and with
        // a width of 227 it ends at 793, level with the chart and the table.
        QLineEdit *edit = place(new QLineEdit(this), f.editName, f.labelX + f.labelW + 4, 44, f.editW, 20);
        edit->setFont(pxFont(11));
        edit->setToolTip(f.tip + QStringLiteral(". ") + empty);
        label->setBuddy(edit);
        *f.label = label;
        *f.edit = edit;
    }
    edStation->setText(defaultStation());
}

// runStarted locks the fields and runEnded unlocks them, so what is typed there always concerns
// the next run.
void TReadingsPage::setUnitFieldsEnabled(bool enabled)
{
    for (QWidget *w :
         {static_cast<QWidget *>(edDut), static_cast<QWidget *>(edOperator), static_cast<QWidget *>(edStation)})
        w->setEnabled(enabled);
}

// Checks the fields in the order DUT, Operator, Station and stops at the first one refused, after
// a message box naming it. The earlier fields may already be written to *unit by then, so the
// caller must not use it after false.
bool TReadingsPage::takeUnit(UnitInfo *unit) const
{
    const std::pair<const QLineEdit *, QString *> fields[] = {
        {edDut, &unit->dut}, {edOperator, &unit->operatorName}, {edStation, &unit->station}};
    // Must keep the order of the array above: the loop uses one index for both to name the refused
    // field.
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
    tvStepVerdicts = place(new QTableView(this), "tvStepVerdicts", 0, 358, 793, 137);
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
    // The widths are fixed by hand, which the horizontal scroll bar and the stretched last column
    // make up for when the columns do not match the view.
    h->setSectionResizeMode(QHeaderView::Fixed);
    tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColLoop, 40);
    tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColStep, 36);
    tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColCycles, 46);
    for (int q = 0; q < kQuantities; ++q)
        tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColFirstQuantity + q, 84);
    tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColVerdict, 50);
    tvStepVerdicts->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    h->setStretchLastSection(true);
    // Code that changes the selection or the rows sets selecting_ around the change. Without that
    // test such a change would pass for a pick by the operator, and showSelectedStep would zoom
    // and redraw in the middle of a redraw.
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
    // A null range means that the axis has no zoom of its own. zoomTo copies the values, so the
    // pointers need to hold only for the length of the call.
    chvReadings->onZoom = [this](double t0Ms, double t1Ms, const double *vRange, const double *iRange) {
        zoomTo(t0Ms, t1Ms, vRange, iRange);
    };
    chvReadings->onZoomReset = [this] { resetZoom(); };
    // Qt leaves a child hidden when it is made after its parent was shown. This is the case when
    // showEvent builds the chart, since the page already counts as visible then.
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
    // Comes first: an opened run, its compared run and its following are dropped before the live
    // state is reset, so that everything below concerns the run the page shows.
    showLiveRun();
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
    btnOpenRun->setEnabled(false); // the page shows the run going on until it ends
    updateTabText();
    scheduleRedraw();
}

void TReadingsPage::loopStarted(int loop)
{
    tally_.loopStarted(loop);
    loop_ = loop;
    scheduleRedraw();
}

// Needs runStarted before it, because which outputs count as read depends on the command set kept
// in the tally's run information. The bounds and read flags are kept here as well, for the chart
// to show while no step is selected.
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
    // The latest time does not go back, even if a sample carries an earlier time than the one
    // before it.
    lastMs_ = std::max(lastMs_, t);
    for (int k = 0; k < 3; ++k) {
        // NaN stands for no reading, whether the output was not read or the value itself came as
        // NaN. If output 1 is read with 5.0 V and a NaN current, its voltage line gains a point
        // while its current line breaks.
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
    // A stop is the assumption for a user break; any other end counts as complete with no end word
    // until setRunEnd says otherwise.
    endWord_ = userBreak ? runEndWord(RunEndedBy::Stopped) : QString();
    setUnitFieldsEnabled(true);
    btnOpenRun->setEnabled(true);
    updateTabText();
    scheduleRedraw();
}

// Must come after runEnded, which sets the same two fields from the break flag alone and would
// overwrite the more exact reason given here. Finished clears both the incomplete mark and the end
// word, even after a break.
void TReadingsPage::setRunEnd(RunEndedBy how)
{
    incomplete_ = how != RunEndedBy::Finished;
    endWord_ = incomplete_ ? runEndWord(how) : QString();
    updateTabText();
    updateVerdictLabel();
    scheduleRedraw();
}

// Keeps what the title of a saved chart says about the live run. runStarted does not clear these
// values, so they have to be set for each run or the title names the former ones.
void TReadingsPage::setRunContext(const QString &identity, const QString &script, const UnitInfo &unit)
{
    identity_ = identity;
    script_ = script;
    unit_ = unit;
}

QString TReadingsPage::runStateText() const
{
    if (doc_)
        return doc_->runStateText();
    // linkLost is a callback that may be unset, so it is tested before it is called. It is asked
    // only for a run that is going on or has ended; before the first run there is no link to
    // report as lost.
    const bool lost = linkLost && (tally_.running() || tally_.run().ended) && linkLost();
    // The leading :: picks the free function; without it the name would find this member, which
    // takes no arguments.
    return ::runStateText(tally_.running(), userBreak.requested(), tally_.run().ended,
                          tally_.run().stopped || incomplete_, lost);
}

QStringList TReadingsPage::chartTitle() const
{
    if (doc_)
        return chartTitleLines(doc_->chartTitle());
    _chartTitle t;
    t.model = tally_.info().model;
    t.identity = identity_;
    t.script = script_;
    t.start = tally_.info().start;
    t.verdict = tally_.runVerdict();
    // Taken into account only once the run has ended, as in the verdict label: a run still going
    // on is not called incomplete.
    t.incomplete = incomplete_ && tally_.run().ended;
    t.failedSteps = tally_.run().failedSteps;
    // The step in progress is added as soon as it fails: with 2 failed steps in the run's count
    // and a failing current step, the title says 3.
    if (const _stepResult *cur = tally_.currentStep())
        t.failedSteps += cur->verdict() == Verdict::Fail ? 1 : 0;
    t.state = runStateText();
    t.unit = unit_;
    return chartTitleLines(t);
}

// --- drawing ---

void TReadingsPage::scheduleRedraw()
{
    // Set before the visibility test, so a change that arrives while the page is hidden is
    // remembered, and showEvent schedules the redraw later.
    dirty_ = true;
    if (!isVisible() || tmrRedraw->isActive())
        return;
    // Spaces redraws at least kRedrawIntervalMs apart. If the interval were 200 and 150 ms had
    // passed, the timer would wait 50; after a longer pause, or before the first redraw, it waits
    // 0 and fires at the next turn of the event loop.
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
    // Restarted by each redraw, also by those that zooming calls directly, so the next scheduled
    // one keeps its distance from them too.
    sinceRedraw_.restart();
    chvReadings->showContent(chartContent());
    const VerdictTally &tally = shownTally();
    // Setting the rows can disturb the selection, which must not be taken for a click by the
    // operator.
    selecting_ = true;
    mdlStepVerdicts->setRows(tally, tally.info().vFormat, tally.info().iFormat);
    selecting_ = false;
    // Columns of the outputs the run did not use are hidden.
    for (int q = 0; q < kQuantities; ++q)
        tvStepVerdicts->setColumnHidden(TStepVerdictModel::ColFirstQuantity + q,
                                        tally.rowCount() > 0 && !tally.outputUsed(q / 2));
    // Follow the step in progress unless the operator picked a row.
    if (tally.running() && !tvStepVerdicts->selectionModel()->hasSelection()) {
        // The row is looked up by serial because positions shift as rows are added; a negative
        // result means the table has no row for that step, and the view stays where it is.
        if (const _stepResult *cur = tally.currentStep()) {
            const int row = mdlStepVerdicts->rowOfSerial(cur->serial);
            if (row >= 0)
                tvStepVerdicts->scrollTo(mdlStepVerdicts->index(row, 0));
        }
    }
    updateVerdictLabel();
}

// Uses the live tally even while an opened run is shown, so the tab keeps telling how the run on
// this station went.
void TReadingsPage::updateTabText()
{
    // QTabWidget keeps its pages inside a stacked widget of its own, so the direct parent is not
    // the tab widget and the search climbs until it meets one. Outside a tab widget nothing
    // happens.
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
    const Verdict v = shownTally().runVerdict();
    // A run that ended before its last step: its verdict says so, amber unless it failed.
    const bool incomplete = doc_ ? doc_->incomplete() : incomplete_ && tally_.run().ended;
    const QString verdictText = doc_ ? doc_->runVerdictText() : runVerdictText(v, incomplete, endWord_);
    // The search for a fitting font measures the text at up to nine sizes, so it is done only when
    // the wording changes and not at each redraw.
    if (lbRunVerdict->text() != verdictText) {
        lbRunVerdict->setFont(fittedFont(lbRunVerdict, verdictText, 20, 11));
        lbRunVerdict->setText(verdictText);
    }
    // A failure outranks an early end: an incomplete run that failed keeps the fail colour with
    // white text, while one that had passed so far turns amber with black text.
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
    // The colour hangs on the wording of the state text. Whoever rewords the lost-link state must
    // change this search as well, or the label loses its warning colour.
    const bool bad = state.contains(QLatin1String("link lost"));
    // A lost link is tested first, so it shows even while the run is still going on; after that
    // come green for a running run and navy for the rest.
    sp.setColor(QPalette::WindowText, bad ? kFailColor : shownTally().running() ? QColor(0, 110, 0) : kNavy);
    lbRunState->setPalette(sp);

    if (doc_) {
        const int64_t cycles = int64_t(doc_->readings().size());
        lbReadingsInfo->setText(
            readingsInfoText(doc_->info(), doc_->loopsRun(), doc_->lastStep(), cycles, doc_->tally().droppedRows()));
        lbReadingsInfo->setToolTip(readingsInfoTip(doc_->tally().droppedRows()));
        return;
    }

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
    // The content carries plain pointers to source_, docSource_ and cmpSource_, which the page
    // goes on owning. It is therefore valid only until one of them is replaced.
    ChartContent c;
    if (doc_) {
        fillDocumentContent(*doc_, docSource_.get(), shownSerial_ ? doc_->tally().rowBySerial(shownSerial_) : nullptr,
                            kMaxMarks, &c);
        if (cmpSource_) {
            c.compare = cmpSource_.get();
            c.compareName = QFileInfo(cmpDoc_->base()).fileName();
        }
        setView(&c);
        return c;
    }
    c.source = &source_;
    c.failedStretches = failedStretches(tally_);
    failingQuantities(tally_, c.failing);
    c.marks = marks_;
    for (int k = 0; k < 3; ++k)
        c.outputUsed[k] = tally_.outputUsed(k);
    c.lastMs = lastMs_;
    // Serial 0 stands for no selected step. If the tally no longer has a row for the serial, the
    // pointer is null too and the lines below fall back to the latest step.
    const _stepResult *shown = shownSerial_ ? tally_.rowBySerial(shownSerial_) : nullptr;
    // Without a selected step, bounds appear from the first step on and stay after the run has
    // ended, so the last step's bounds remain on the finished chart.
    c.showBounds = shown || ((tally_.running() || tally_.run().ended) && step_ > 0);
    c.bounds = shown ? shown->bounds : stepBounds_;
    std::copy_n(shown ? shown->read : stepRead_, 3, c.boundRead);
    c.boundFromMs = shown ? double(shown->startMs) : stepStartMs_;
    c.boundToMs = shown ? double(shown->endMs) : lastMs_;
    c.vFormat = tally_.info().vFormat;
    c.iFormat = tally_.info().iFormat;
    setView(&c);
    return c;
}

// The view, of the live run as of an opened one: the whole run or the zoom.
void TReadingsPage::setView(ChartContent *c) const
{
    c->zoomed = zoomed_;
    std::copy_n(zoomT_, 2, c->zoomT);
    // True only when both value axes are fixed; the flags copied below tell them apart when just
    // one of them is.
    c->zoomValues = zoomValue_[0] && zoomValue_[1];
    for (int a = 0; a < 2; ++a) {
        c->zoomValue[a] = zoomValue_[a];
        std::copy_n(zoomY_[a], 2, c->zoomY[a]);
    }
}

// --- zoom and the shown step ---

void TReadingsPage::zoomTo(double t0Ms, double t1Ms, const double *vRange, const double *iRange)
{
    ensureChart();
    widenToMinTimeSpan(&t0Ms, &t1Ms); // a zoom goes no narrower than a millisecond
    zoomed_ = true;
    zoomT_[0] = t0Ms;
    zoomT_[1] = t1Ms;
    // Index 0 is voltage and 1 is current, as in zoomValue_ and zoomY_. For a null range the old
    // numbers stay in zoomY_, but the cleared flag says that they do not apply.
    const double *ranges[2] = {vRange, iRange};
    for (int a = 0; a < 2; ++a) {
        zoomValue_[a] = ranges[a] != nullptr;
        if (ranges[a])
            std::copy_n(ranges[a], 2, zoomY_[a]);
    }
    // Redraws at once instead of through the timer, so a zoom answers without delay. On a hidden
    // page dirty_ stays set and the redraw follows when it is shown.
    dirty_ = true;
    if (isVisible())
        redraw();
}

// Also gives up the selected step. With the selection empty, redraw goes back to scrolling the
// table after the step in progress.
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
    // Reached when the selection was emptied: the bounds return to the latest step, while the zoom
    // stays as it is.
    if (!r) {
        shownSerial_ = 0;
        dirty_ = true;
        if (isVisible())
            redraw();
        return;
    }
    // Set before zoomTo, which may redraw at once and reads the serial to pick the bounds. A
    // serial is kept rather than a row number, because newer rows move the older ones down.
    shownSerial_ = r->serial;
    // The step's stretch with a little room on both sides.
    double t0, t1;
    stepStretch(r->startMs, r->endMs, &t0, &t1);
    zoomTo(t0, t1);
}

// --- Save chart ---

void TReadingsPage::btnSaveChartClick(QObject *)
{
    // The proposed name comes from the opened run, else from the live run's report, else it is
    // "chart". Only the last ending of the report is cut off: run.01.txt proposes run.01.png.
    QString base = QStringLiteral("chart");
    if (doc_)
        base = QFileInfo(doc_->base()).fileName();
    else if (!tally_.info().reportPath.isEmpty())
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
    // The page may not have been shown yet, in which case there is no chart view to render so far.
    ensureChart();
    // On a visible page this does a redraw still waiting for the timer, so the file does not lag
    // behind the latest readings.
    if (dirty_)
        redraw();
    // The chart lays out the axes of a new range when the event loop next turns: now (only
    // layouts, no other handler runs), so that a chart saved right after a zoom, as --plot
    // does, has the zoom's ticks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The size of the view on the screen is the size given to the file writer, and the same
    // rectangle is what render scales into the target area.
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

// --- an opened run ---

// A line below the verdict table: "Open run...", "Compare with...", the alignment, and the
// names of the runs shown.
void TReadingsPage::buildRunControls()
{
    btnOpenRun = place(new QPushButton(QStringLiteral("Open run..."), this), "btnOpenRun", 0, 499, 100, 24);
    btnOpenRun->setToolTip(QStringLiteral("Shows a run from its files (its report, readings or record), as this page "
                                          "showed it at its end; a run still being written is followed as it "
                                          "grows. The next run started here comes back to this page."));
    connect(btnOpenRun, &QPushButton::clicked, this, [this] { btnOpenRunClick(btnOpenRun); });

    btnCompareRun = place(new QPushButton(QStringLiteral("Compare with..."), this), "btnCompareRun", 105, 499, 110, 24);
    btnCompareRun->setToolTip(QStringLiteral("Lays a second run over the opened one, dimmed; the verdict table "
                                             "gains the differences of each step's lowest and highest readings"));
    btnCompareRun->setEnabled(false);
    connect(btnCompareRun, &QPushButton::clicked, this, [this] { btnCompareRunClick(btnCompareRun); });

    cbCompareAlign = place(new QComboBox(this), "cbCompareAlign", 220, 499, 150, 24);
    // The order matters: index 1 means step start and any other index run time, here as well as in
    // setCompareAlign and refreshCompare.
    cbCompareAlign->addItems({QStringLiteral("Align by run time"), QStringLiteral("Align by step start")});
    cbCompareAlign->setToolTip(QStringLiteral("How the compared run is laid over the opened one: as it ran, or each "
                                              "step moved to where the same step of the same loop starts"));
    cbCompareAlign->setEnabled(false);
    connect(cbCompareAlign, &QComboBox::currentIndexChanged, this,
            [this](int idx) { setCompareAlign(idx == 1 ? CompareAlign::StepStart : CompareAlign::RunTime); });

    lbShownRun = place(new QLabel(this), "lbShownRun", 376, 499, 417, 24);
    lbShownRun->setFont(pxFont(11, true));
    // Plain text keeps a file name that contains markup characters from being rendered as rich
    // text.
    lbShownRun->setTextFormat(Qt::PlainText);
    {
        QPalette p = lbShownRun->palette();
        p.setColor(QPalette::WindowText, kNavy);
        lbShownRun->setPalette(p);
    }

    // Shared by the two dialogs below. The builders capture it by copy, because this local is gone
    // by the time they are called.
    auto runDialog = [this](const char *name) {
        auto *dlg = new QFileDialog(this);
        dlg->setObjectName(QLatin1String(name));
        dlg->setAcceptMode(QFileDialog::AcceptOpen);
        dlg->setFileMode(QFileDialog::ExistingFile);
        dlg->setNameFilters({QStringLiteral("Run files (*.json *.csv *.txt)"), QStringLiteral("All files (*)")});
        return dlg;
    };
    odlgRun.setBuilder([runDialog] { return runDialog("odlgRun"); });
    odlgCompare.setBuilder([runDialog] { return runDialog("odlgCompare"); });

    // Two timers drive followRun: this one repeats as long as a run is followed and catches
    // changes the file watcher misses, while the single-shot one below answers the watcher's
    // signals. This one being active is also what following() reports.
    tmrFollow = new QTimer(this);
    tmrFollow->setObjectName(QStringLiteral("tmrFollow"));
    tmrFollow->setInterval(kFollowPollMs);
    connect(tmrFollow, &QTimer::timeout, this, [this] { followRun(); });
    tmrFollowSoon = new QTimer(this);
    tmrFollowSoon->setObjectName(QStringLiteral("tmrFollowSoon"));
    tmrFollowSoon->setSingleShot(true);
    connect(tmrFollowSoon, &QTimer::timeout, this, [this] { followRun(); });
}

// The reference belongs to the document while one is opened, so it must not be kept across
// showDocument.
const VerdictTally &TReadingsPage::shownTally() const { return doc_ ? doc_->tally() : tally_; }

void TReadingsPage::btnOpenRunClick(QObject *)
{
    // Set only before the dialog is first built; later openings leave its folder as it stands.
    if (!odlgRun.isBuilt())
        odlgRun->setDirectory(dataDir() + QStringLiteral("output"));
    seams::chooseFileLater(odlgRun, [this](const QString &path) { openRun(path); });
}

void TReadingsPage::btnCompareRunClick(QObject *)
{
    if (!doc_)
        return;
    if (!odlgCompare.isBuilt())
        odlgCompare->setDirectory(QFileInfo(doc_->base()).absolutePath());
    seams::chooseFileLater(odlgCompare, [this](const QString &path) { compareWith(path); });
}

bool TReadingsPage::openRun(const QString &path, QString *error)
{
    // The file is opened into a local document first, so a failure leaves the run on the page
    // untouched. The reason goes to *error when the caller gives one, else into a message box.
    auto doc = std::make_unique<RunDocument>();
    if (!doc->open(path)) {
        const QString text = QStringLiteral("The run could not be opened: %1").arg(doc->error());
        if (error)
            *error = text;
        else
            seams::messageBox(text);
        return false;
    }
    showDocument(std::move(doc));
    return true;
}

// Shows `doc`, or the live run again for null: what was shown with the run before (the
// compared run, the following, the zoom, the selected row) goes with it.
void TReadingsPage::showDocument(std::unique_ptr<RunDocument> doc)
{
    setFollowing(false);
    mdlStepVerdicts->clear(); // its rows name the tally shown before
    // Each source goes before the document it reads from: the comparison source uses both
    // documents, so it is the first to go. With the compared run gone, refreshDifferences then
    // empties the difference columns.
    cmpSource_.reset();
    cmpDoc_.reset();
    refreshDifferences();
    docSource_.reset();
    doc_ = std::move(doc);
    if (doc_)
        docSource_ = std::make_unique<DocumentSeriesSource>(*doc_);
    followError_.clear();
    zoomed_ = zoomValue_[0] = zoomValue_[1] = false;
    shownSerial_ = 0;
    // Unguarded, clearing the selection would call showSelectedStep, which may redraw before the
    // new run is fully set up.
    selecting_ = true;
    tvStepVerdicts->clearSelection();
    selecting_ = false;
    btnCompareRun->setEnabled(doc_ != nullptr);
    cbCompareAlign->setEnabled(doc_ != nullptr);
    // A run that has already ended will not grow, so it is not followed.
    if (doc_)
        setFollowing(!doc_->ended());
    // Must follow the changes above without a return to the event loop in between, because until
    // now the chart still points at the sources just deleted.
    contentChanged();
}

bool TReadingsPage::compareWith(const QString &path, QString *error)
{
    auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        else
            seams::messageBox(text);
        return false;
    };
    if (!doc_)
        return refuse(QStringLiteral("No run is opened to compare with."));
    auto doc = std::make_unique<RunDocument>();
    if (!doc->open(path))
        return refuse(QStringLiteral("The run could not be compared: %1").arg(doc->error()));
    // The old source reads from the old compared run, so it goes first. Up to here a refusal
    // leaves an earlier comparison in place.
    cmpSource_.reset();
    cmpDoc_ = std::move(doc);
    refreshCompare();
    contentChanged();
    return true;
}

void TReadingsPage::setCompareAlign(CompareAlign align)
{
    // The combo box itself holds the chosen alignment. If its index differs, setting it emits the
    // change signal, which calls this again with a matching index, and that inner call does the
    // work once.
    const int idx = align == CompareAlign::StepStart ? 1 : 0;
    if (cbCompareAlign->currentIndex() != idx) {
        cbCompareAlign->setCurrentIndex(idx); // comes back here
        return;
    }
    // Without a compared run the choice just stays in the box, where the next compareWith picks it
    // up.
    if (!cmpDoc_)
        return;
    refreshCompare();
    contentChanged();
}

// The compared run's source and the differences in the table, for the alignment chosen.
void TReadingsPage::refreshCompare()
{
    if (!doc_ || !cmpDoc_)
        return;
    const CompareAlign align = cbCompareAlign->currentIndex() == 1 ? CompareAlign::StepStart : CompareAlign::RunTime;
    // This frees the former source while the chart may still point at it, so callers go on to
    // contentChanged.
    cmpSource_ = std::make_unique<AlignedSeriesSource>(*doc_, *cmpDoc_, align);
    refreshDifferences();
}

// The verdict table's difference columns: each step's lowest and highest readings of the
// compared run minus the opened run's; none without a compared run.
void TReadingsPage::refreshDifferences()
{
    if (!doc_ || !cmpDoc_) {
        mdlStepVerdicts->setDifferences(nullptr, QString(), QString(), QString(), QString());
        return;
    }
    const std::vector<_stepDifference> diffs = compareSteps(*doc_, *cmpDoc_);
    mdlStepVerdicts->setDifferences(&diffs, doc_->info().vFormat, doc_->info().iFormat,
                                    QFileInfo(doc_->base()).fileName(), QFileInfo(cmpDoc_->base()).fileName());
    // The failed bounds are no longer the last column, which stretches: room for a few.
    tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColFailed, 200);
    // Two successive quantities belong to one output, so q / 2 is the output: 2 and 3 both give 1.
    // A column is hidden only if neither run used that output.
    for (int q = 0; q < kQuantities; ++q) {
        tvStepVerdicts->setColumnWidth(TStepVerdictModel::ColFirstDifference + q, 110);
        tvStepVerdicts->setColumnHidden(TStepVerdictModel::ColFirstDifference + q,
                                        !doc_->tally().outputUsed(q / 2) && !cmpDoc_->tally().outputUsed(q / 2));
    }
}

void TReadingsPage::showLiveRun()
{
    if (doc_)
        showDocument(nullptr);
}

// The run shown changed: the chart lets go of the sources it had at once (they may be
// gone), the rest follows at the next redraw.
void TReadingsPage::contentChanged()
{
    // Given to the chart directly and not through redraw, which does nothing on a hidden page and
    // would leave the old pointers in the view.
    if (chvReadings)
        chvReadings->showContent(chartContent());
    updateShownRun();
    updateVerdictLabel();
    dirty_ = true;
    scheduleRedraw();
}

bool TReadingsPage::following() const { return tmrFollow->isActive(); }

void TReadingsPage::setFollowing(bool on)
{
    if (!on) {
        tmrFollow->stop();
        tmrFollowSoon->stop();
        if (fswRun) {
            const QStringList watched = fswRun->files() + fswRun->directories();
            // Qt logs a warning when it is asked to remove an empty list, hence the test. The
            // watcher itself is kept for the next run that is followed.
            if (!watched.isEmpty())
                fswRun->removePaths(watched);
        }
        return;
    }
    if (!fswRun) {
        fswRun = new QFileSystemWatcher(this);
        fswRun->setObjectName(QStringLiteral("fswRun"));
        // A change is read soon, but no more often than every kFollowMinMs.
        auto soon = [this] {
            // A read already waiting will take in this change as well, and a signal delivered
            // after following has stopped is ignored.
            if (tmrFollowSoon->isActive() || !tmrFollow->isActive())
                return;
            const qint64 since = sinceFollow_.isValid() ? sinceFollow_.elapsed() : kFollowMinMs;
            tmrFollowSoon->start(int(std::max<qint64>(0, kFollowMinMs - since)));
        };
        connect(fswRun, &QFileSystemWatcher::fileChanged, this, soon);
        connect(fswRun, &QFileSystemWatcher::directoryChanged, this, soon);
    }
    // The document has just been read by its opening, so the first read prompted by the watcher
    // waits out the minimum interval too.
    sinceFollow_.restart();
    tmrFollow->start();
    watchRunFiles();
}

// The run's files that exist, and their folder: a file made since, or replaced by a
// rename (the record), is watched again.
void TReadingsPage::watchRunFiles()
{
    if (!doc_ || !fswRun)
        return;
    const QStringList watched = fswRun->files() + fswRun->directories();
    QStringList add;
    for (const QString &p : doc_->watchPaths()) {
        // A missing file cannot be watched, and Qt stops watching a file once it is removed or
        // renamed. followRun therefore calls this after each read that finds the run unfinished,
        // which picks up new and replaced files.
        if (!watched.contains(p) && QFileInfo::exists(p))
            add << p;
    }
    if (!add.isEmpty())
        fswRun->addPaths(add);
}

void TReadingsPage::followRun()
{
    if (!doc_ || !tmrFollow->isActive())
        return;
    // Restarted for polls as well as for watcher reads, so a file change right after a poll also
    // waits kFollowMinMs.
    sinceFollow_.restart();
    _runUpdate what;
    const bool ok = doc_->update(&what);
    const QString error = ok ? QString() : doc_->error();
    // The label is touched only when the error text changes, be it a new error or a recovery, and
    // not at each poll.
    if (error != followError_) {
        followError_ = error;
        updateShownRun();
    }
    if (what.rebuilt && docSource_)
        docSource_->touch();
    if (what.changed()) {
        if (what.rebuilt)
            mdlStepVerdicts->clear(); // the tally was replayed: its rows are new
        // The opened run's readings may have changed, so the differences are worked out again. The
        // compared run is not followed and stays as it was read.
        if (cmpDoc_)
            refreshDifferences();
        dirty_ = true;
        scheduleRedraw();
        updateVerdictLabel();
    }
    if (doc_->ended()) {
        // Stops before the label is updated, because updateShownRun asks following() whether to
        // add the "(following)" note.
        setFollowing(false);
        updateShownRun();
        updateVerdictLabel();
        return;
    }
    watchRunFiles();
}

void TReadingsPage::updateShownRun()
{
    if (!doc_) {
        lbShownRun->clear();
        lbShownRun->setToolTip(QString());
        return;
    }
    // An opened run7 still being written and compared with run5 reads "run7 (following) vs run5";
    // the tip gives the full paths and the last read error.
    QString text = QFileInfo(doc_->base()).fileName();
    QString tip = QStringLiteral("Shown: the run of %1").arg(doc_->base());
    if (following()) {
        text += QStringLiteral(" (following)");
        tip += QStringLiteral(", followed as its files grow");
    }
    if (cmpDoc_) {
        text += QStringLiteral(" vs %1").arg(QFileInfo(cmpDoc_->base()).fileName());
        tip += QStringLiteral("\nCompared with: the run of %1").arg(cmpDoc_->base());
    }
    if (!followError_.isEmpty())
        tip += QStringLiteral("\nThe last read failed: %1").arg(followError_);
    lbShownRun->setText(text);
    lbShownRun->setToolTip(tip);
}

bool TReadingsPage::showStep(int step)
{
    const VerdictTally &tally = shownTally();
    // Counts down from the last row, so a step repeated in several loops gives the row nearest the
    // end: for steps 1, 2, 1, 2 and step 1 that is index 2. The test before the decrement keeps
    // the unsigned index from wrapping and skips an empty tally.
    for (size_t k = tally.rowCount(); k-- > 0;) {
        const _stepResult &r = tally.rowAt(k);
        if (r.step != step)
            continue;
        // The step is shown by its serial alone; the selection in the table is left as it is.
        shownSerial_ = r.serial;
        double t0, t1;
        stepStretch(r.startMs, r.endMs, &t0, &t1);
        zoomTo(t0, t1);
        return true;
    }
    // No row has this step, so the zoom and the shown step stay unchanged.
    return false;
}
