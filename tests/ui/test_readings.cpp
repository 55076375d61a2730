// The Readings page in the real window, offscreen, fed as a run feeds its observers:
// place and tab text, the chart's series, bounds and step marks, the redraw limits, the
// verdict table and label (a run that ended before its last step reads as incomplete),
// the tab mark, zooms on a long run with few ticks on every axis, and Save chart.
#include "core/globals.h"
#include "core/seams.h"
#include "exedirscope.h"
#include "run/chartscale.h"
#include "run/verdict.h"
#include "testfiles.h"
#include "ui/Main.h"
#include "ui/chartfile.h"
#include "ui/dialogseam.h"
#include "ui/log.h"
#include "ui/readings.h"
#include "ui/windowstate.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QValueAxis>
#include <QXmlStreamReader>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>
#include <tuple>

namespace {
const double NA = std::numeric_limits<double>::quiet_NaN();

_runInfo info(int loops = 1, int steps = 2)
{
    _runInfo i;
    i.model = QStringLiteral("KTR-720N");
    i.reportPath = exeDir + QStringLiteral("output/KTR-720N_20261216_030000.txt");
    i.start = QDateTime::currentDateTime();
    i.loopCount = loops;
    i.stepCount = steps;
    i.vFormat = QStringLiteral("0.00");
    i.iFormat = QStringLiteral("0.000");
    return i;
}

_readingSample sampleAt(int64_t ms, int loop, int step, double v1, double i1, double v2 = NA, double i2 = NA,
                        bool read2 = false)
{
    _readingSample s;
    s.elapsedMs = ms;
    s.wallClock = QDateTime::currentDateTime();
    s.loop = loop;
    s.step = step;
    s.read[0] = true;
    s.v[0] = v1;
    s.i[0] = i1;
    s.read[1] = read2;
    s.v[1] = read2 ? v2 : NA;
    s.i[1] = read2 ? i2 : NA;
    return s;
}
} // namespace

class TestReadings : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<ExeDirScope> inTmp; // exeDir: the folder of the test
    std::unique_ptr<TfrmMain> win;
    TReadingsPage *page = nullptr;

    void showReadings() { win->pcMain->setCurrentWidget(win->pcMain_shReadings); }

    // A drag over the voltage pane from one point to another, each given as fractions of the
    // pane's width and height from its top left, as the operator's mouse makes it.
    void dragOverPlot(QPointF from, QPointF to)
    {
        QWidget *vp = page->chvReadings->viewport();
        const QRectF plot = page->chvReadings->paneArea(0);
        auto at = [&](QPointF f) {
            return page->chvReadings->mapFromScene(plot.topLeft()
                                                   + QPointF(plot.width() * f.x(), plot.height() * f.y()));
        };
        const QPoint a = at(from), b = at(to);
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, a);
        QMouseEvent move(QEvent::MouseMove, QPointF(b), vp->mapToGlobal(QPointF(b)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, b);
    }

    // The ticks an axis shows as it is now.
    static double ticksNow(const QValueAxis *a)
    {
        return ticksShown(a->min(), a->max(), a->tickInterval(), a->tickAnchor());
    }

    // A run of two steps, output 1 bounded in step 1 (failing once when `fail`), output 2
    // active in step 2 only; `userBreak` ends it as Stop does.
    void feedRun(bool fail, bool userBreak = false)
    {
        page->runStarted(info());
        page->loopStarted(1);
        _stepRec s1 = blankRec();
        s1.Vo1_H = 5.1;
        s1.Vo1_L = 4.9;
        s1.Io1_H = 0.6;
        s1.Vo2_H = 13; // output 2 not active in step 1: not checked
        const bool act1[3] = {true, false, false};
        page->stepStarted(1, 1, s1, act1);
        for (int k = 0; k < 5; ++k)
            page->sample(sampleAt(300 + 200 * k, 1, 1, (fail && k == 2) ? 5.3 : 5.0, 0.5));
        const bool act12[3] = {true, true, false};
        page->stepStarted(1, 2, blankRec(), act12);
        for (int k = 0; k < 4; ++k)
            page->sample(sampleAt(1400 + 200 * k, 1, 2, 3.3, 0.33, 12.0, 1.2, true));
        page->runEnded(userBreak);
    }

private slots:
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        inTmp = std::make_unique<ExeDirScope>(tmp->path() + QLatin1Char('/'));
        win = std::make_unique<TfrmMain>();
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        page = win->pcMain_shReadings;
        QVERIFY(page);
    }
    void cleanup()
    {
        seams::setFileDialogHandler(nullptr);
        page = nullptr;
        win.reset();
        inTmp.reset();
        tmp.reset();
    }

    // A third page after the two, same tab style, window size unchanged.
    void placeInWindow()
    {
        QCOMPARE(win->pcMain->count(), 3);
        QCOMPARE(win->pcMain->widget(0), win->pcMain_shCommSetup);
        QCOMPARE(win->pcMain->widget(1), win->pcMain_shTestProcedureSetup);
        QCOMPARE(win->pcMain->widget(2), static_cast<QWidget *>(page));
        QCOMPARE(page->objectName(), QStringLiteral("pcMain_shReadings"));
        QCOMPARE(win->pcMain->tabText(0), QStringLiteral("          \u25C6Communication Setting         "));
        QCOMPARE(win->pcMain->tabText(1), QStringLiteral("          \u25C6Test Procedure Setting          "));
        QCOMPARE(win->pcMain->tabText(2), QStringLiteral("          \u25C6Readings          "));
        QCOMPARE(win->pcMain->currentIndex(), 0);
        QCOMPARE(win->size(), QSize(847, 603));
        QCOMPARE(win->pcMain->size(), QSize(817, 553));
        // all three tabs fit in the tab bar
        const QTabBar *bar = win->pcMain->tabBar();
        QVERIFY(bar->tabRect(2).right() <= win->pcMain->width());
        // every new control inside the page, named
        showReadings();
        const QList<QWidget *> controls{
            page->lbRunVerdict,   page->lbRunState,  page->lbReadingsInfo, page->btnReadingsStop, page->btnSaveChart,
            page->lbDut,          page->edDut,       page->lbOperator,     page->edOperator,      page->lbStation,
            page->edStation,      page->chvReadings, page->tvStepVerdicts, page->btnOpenRun,      page->btnCompareRun,
            page->cbCompareAlign, page->lbShownRun};
        for (QWidget *w : controls) {
            QVERIFY(!w->objectName().isEmpty());
            QVERIFY2(page->rect().contains(w->geometry()), qPrintable(w->objectName()));
        }
        QCOMPARE(page->btnSaveChart->text(), QStringLiteral("Save chart"));
        QCOMPARE(page->btnReadingsStop->text(), QStringLiteral("Stop"));
        QCOMPARE(page->btnOpenRun->text(), QStringLiteral("Open run..."));
        QCOMPARE(page->btnCompareRun->text(), QStringLiteral("Compare with..."));
        QVERIFY(!page->btnCompareRun->isEnabled()); // until a run is opened
        QCOMPARE(page->cbCompareAlign->count(), 2);
        QCOMPARE(page->cbCompareAlign->itemText(0), QStringLiteral("Align by run time"));
        QCOMPARE(page->cbCompareAlign->itemText(1), QStringLiteral("Align by step start"));
        // nothing overlaps
        for (int a = 0; a < controls.size(); ++a)
            for (int b = a + 1; b < controls.size(); ++b)
                QVERIFY2(!controls[a]->geometry().intersects(controls[b]->geometry()),
                         qPrintable(controls[a]->objectName() + QLatin1Char(' ') + controls[b]->objectName()));
        QCOMPARE(page->sdlgChart->objectName(), QStringLiteral("sdlgChart"));
        // the unit fields: labelled, empty but the station (the host name), open to edits,
        // the labels not cut off
        const QList<QPair<QLabel *, QLineEdit *>> unit{
            {page->lbDut, page->edDut}, {page->lbOperator, page->edOperator}, {page->lbStation, page->edStation}};
        const QStringList names{"edDut", "edOperator", "edStation"}, labels{"DUT", "Operator", "Station"};
        for (int k = 0; k < unit.size(); ++k) {
            QCOMPARE(unit[k].second->objectName(), names[k]);
            QCOMPARE(unit[k].first->text(), labels[k]);
            QCOMPARE(unit[k].first->buddy(), static_cast<QWidget *>(unit[k].second));
            QVERIFY(unit[k].first->fontMetrics().horizontalAdvance(labels[k]) <= unit[k].first->contentsRect().width());
            QVERIFY(unit[k].second->isEnabled());
            QVERIFY(!unit[k].second->isReadOnly());
            QCOMPARE(unit[k].second->text(), k == 2 ? defaultStation() : QString());
        }
    }

    void seriesBoundsAndMarks()
    {
        showReadings();
        page->runStarted(info(1, 2));
        page->loopStarted(1);
        _stepRec s1 = blankRec();
        s1.Vo1_H = 5.1;
        s1.Io1_L = 0.4;
        s1.Vo3_H = 4; // output 3 not read: no line
        const bool act[3] = {true, false, false};
        page->stepStarted(1, 1, s1, act);
        page->sample(sampleAt(500, 1, 1, 5.0, 0.5));
        page->sample(sampleAt(1500, 1, 1, 5.05, 0.45));
        page->redraw();

        QCOMPARE(page->drawnPoints(0).size(), 2);
        QCOMPARE(page->drawnPoints(0).at(1), QPointF(1.5, 5.05));
        QCOMPARE(page->drawnPoints(2).size(), 0);
        QCOMPARE(page->boundSeries(0, true)->count(), 2);
        QCOMPARE(page->boundSeries(0, true)->at(0).y(), 5.1);
        QCOMPARE(page->boundSeries(0, true)->pen().style(), Qt::DotLine);
        QCOMPARE(page->boundSeries(1, false)->count(), 2);
        QCOMPARE(page->boundSeries(1, false)->at(1), QPointF(1.5, 0.4));
        QCOMPARE(page->boundSeries(0, false)->count(), 0); // Vo1_L not given
        QCOMPARE(page->boundSeries(4, true)->count(), 0);  // Vo3_H of an output not read
        QCOMPARE(page->lineSeries(0)->attachedAxes().last(), page->voltageAxis());
        QCOMPARE(page->lineSeries(1)->attachedAxes().last(), page->currentAxis());
        // one hue per output, the voltage solid and the current dashed
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(page->lineSeries(2 * k)->pen().color(), page->lineSeries(2 * k + 1)->pen().color());
            QCOMPARE(page->lineSeries(2 * k)->pen().style(), Qt::SolidLine);
            QCOMPARE(page->lineSeries(2 * k + 1)->pen().style(), Qt::CustomDashLine);
            QCOMPARE(page->boundSeries(2 * k, true)->pen().color(), page->lineSeries(2 * k)->pen().color());
            for (int j = k + 1; j < 3; ++j)
                QVERIFY(qAbs(page->lineSeries(2 * k)->color().hue() - page->lineSeries(2 * j)->color().hue()) > 40);
        }
        // each drawn bound named with its value, in its output's hue
        QStringList labels;
        for (const auto &l : page->chvReadings->boundLabels) {
            labels << l.text;
            QCOMPARE(l.color, page->lineSeries(0)->pen().color());
        }
        QCOMPARE(labels, (QStringList{QStringLiteral("Vo1_H 5.10"), QStringLiteral("Io1_L 0.400")}));
        // the bounds are inside the axes
        QVERIFY(page->voltageAxis()->max() >= 5.1);
        QVERIFY(page->currentAxis()->min() <= 0.4);
        QCOMPARE(page->timeAxis()->titleText(), QStringLiteral("Run time (s)"));

        // the next step moves the bounds and adds a mark
        const bool act2[3] = {false, true, false};
        _stepRec s2 = blankRec();
        s2.Vo2_L = 11.5;
        page->stepStarted(1, 2, s2, act2);
        _readingSample s = sampleAt(2500, 1, 2, NA, NA);
        s.read[0] = false;
        s.read[1] = true;
        s.v[1] = 12;
        s.i[1] = 1.2;
        page->sample(s);
        page->redraw();
        QCOMPARE(page->boundSeries(0, true)->count(), 0);
        QCOMPARE(page->boundSeries(2, false)->count(), 2);
        QCOMPARE(page->boundSeries(2, false)->at(0).x(), 1.5); // from the end of step 1
        QCOMPARE(int(page->marks().size()), 2);
        QCOMPARE(page->marks()[1].step, 2);
        QCOMPARE(page->marks()[1].tMs, 1500.0);
        QVERIFY(page->voltageAxis()->max() >= 12);

        // output 1 read again in step 3: its line starts a new piece, no line across step 2
        page->stepStarted(1, 3, blankRec(), act);
        page->sample(sampleAt(3500, 1, 3, 4.0, 0.4));
        page->redraw();
        QCOMPARE(page->drawnPoints(0).size(), 3);
        QCOMPARE(page->drawnStarts(0), (QList<int>{0, 2}));
        QCOMPARE(page->drawnStarts(2), (QList<int>{0}));
    }

    // n/a readings leave no point; they still count as cycles.
    void notANumber()
    {
        showReadings();
        page->runStarted(info());
        page->loopStarted(1);
        const bool act[3] = {true, false, false};
        page->stepStarted(1, 1, blankRec(), act);
        page->sample(sampleAt(100, 1, 1, NA, 0.5));
        page->redraw();
        QCOMPARE(page->drawnPoints(0).size(), 0);
        QCOMPARE(page->drawnPoints(1).size(), 1);
        QCOMPARE(page->mdlStepVerdicts
                     ->data(page->mdlStepVerdicts->index(0, TStepVerdictModel::ColFirstQuantity), Qt::DisplayRole)
                     .toString(),
                 QStringLiteral("n/a(*)"));
    }

    void verdictTableAndLabel_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QColor>("colour");
        const QColor green(0, 150, 0), red(210, 0, 0), amber(240, 170, 0);
        QTest::newRow("pass") << false << false << "Run verdict: PASS"
                              << "          \u25C6Readings \u2714          " << green;
        QTest::newRow("fail") << true << false << "Run verdict: FAIL"
                              << "          \u25C6Readings \u2718          " << red;
        // Stopped before its last step: never a plain PASS, no tick on the tab; a
        // failure seen before the stop stays a failure.
        QTest::newRow("pass, stopped") << false << true << "Run verdict: INCOMPLETE (stopped)"
                                       << "          \u25C6Readings          " << amber;
        QTest::newRow("fail, stopped") << true << true << "Run verdict: FAIL (incomplete)"
                                       << "          \u25C6Readings \u2718          " << red;
    }
    void verdictTableAndLabel()
    {
        QFETCH(bool, fail);
        QFETCH(bool, stopped);
        QFETCH(QString, verdict);
        QFETCH(QString, tab);
        QFETCH(QColor, colour);
        showReadings();
        feedRun(fail, stopped);
        page->redraw();
        QCOMPARE(win->pcMain->tabText(2), tab);
        QCOMPARE(page->lbRunVerdict->text(), verdict);
        QCOMPARE(page->lbRunState->text(), stopped ? QStringLiteral("Stopped") : QStringLiteral("Finished"));
        QCOMPARE(page->lbRunVerdict->palette().color(QPalette::Window), colour);
        QCOMPARE(page->runIncomplete(), stopped);
        // the whole text in the label
        const QRect room = page->lbRunVerdict->contentsRect();
        QVERIFY2(room.contains(QFontMetrics(page->lbRunVerdict->font())
                                   .boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, verdict)),
                 qPrintable(verdict));

        TStepVerdictModel *m = page->mdlStepVerdicts;
        QCOMPARE(m->rowCount(), 2);
        auto cell = [m](int r, int c, int role = Qt::DisplayRole) { return m->data(m->index(r, c), role); };
        QCOMPARE(cell(0, TStepVerdictModel::ColLoop).toInt(), 1);
        QCOMPARE(cell(0, TStepVerdictModel::ColStep).toString(), QStringLiteral("001"));
        QCOMPARE(cell(0, TStepVerdictModel::ColFailed).toString(),
                 fail ? QStringLiteral("Vout1 5.30 > Vo1_H 5.10") : QString());
        QCOMPARE(cell(0, TStepVerdictModel::ColCycles).toInt(), 5);
        QCOMPARE(cell(0, TStepVerdictModel::ColFirstQuantity).toString(),
                 fail ? QStringLiteral("5.00 \u2013 5.30") : QStringLiteral("5.00"));
        QCOMPARE(cell(0, TStepVerdictModel::ColFirstQuantity + 2).toString(), QString()); // vout2 not read
        QCOMPARE(cell(0, TStepVerdictModel::ColVerdict).toString(),
                 fail ? QStringLiteral("FAIL") : QStringLiteral("PASS"));
        QCOMPARE(cell(0, TStepVerdictModel::ColVerdict, Qt::BackgroundRole).value<QColor>(),
                 fail ? QColor(210, 0, 0) : QColor(0, 150, 0));
        QVERIFY(cell(0, TStepVerdictModel::ColVerdict, Qt::ToolTipRole).toString().contains(QStringLiteral("Vo2_H")));
        if (fail)
            QVERIFY(cell(0, TStepVerdictModel::ColVerdict, Qt::ToolTipRole)
                        .toString()
                        .contains(QStringLiteral("vout1>Vo1_H")));
        QCOMPARE(cell(1, TStepVerdictModel::ColVerdict).toString(), QString(QChar(0x2013)));
        QCOMPARE(cell(1, TStepVerdictModel::ColVerdict, Qt::BackgroundRole).value<QColor>(), QColor(160, 160, 164));
        QCOMPARE(cell(1, TStepVerdictModel::ColFirstQuantity + 3).toString(), QStringLiteral("1.200"));

        // The next run starts from a clean page and tab.
        page->runStarted(info());
        QCOMPARE(win->pcMain->tabText(2), TReadingsPage::tabText());
        page->redraw();
        QCOMPARE(m->rowCount(), 0);
        QCOMPARE(page->lbRunVerdict->text(), QStringLiteral("Run verdict: \u2013"));
        QCOMPARE(page->lbRunState->text(), QStringLiteral("Running"));
        QCOMPARE(page->drawnPoints(0).size(), 0);
    }

    // How the run ended, as the window tells it after the run: anything but finished is
    // incomplete, in the label, the tab and a saved chart's title block.
    void incompleteRunEnds_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::addColumn<bool>("userBreak"); // what the run's observers were told
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("title");
        QTest::newRow("finished") << false << false << int(RunEndedBy::Finished) << "Run verdict: PASS"
                                  << "Verdict: PASS (Finished)";
        QTest::newRow("signal in the last step")
            << false << false << int(RunEndedBy::Signal) << "Run verdict: INCOMPLETE (signal)"
            << "Verdict: INCOMPLETE (Stopped)";
        QTest::newRow("signal") << false << true << int(RunEndedBy::Signal) << "Run verdict: INCOMPLETE (signal)"
                                << "Verdict: INCOMPLETE (Stopped)";
        QTest::newRow("link lost") << false << true << int(RunEndedBy::LinkLost)
                                   << "Run verdict: INCOMPLETE (link lost)"
                                   << "Verdict: INCOMPLETE (Stopped)";
        QTest::newRow("gave up, failed") << true << true << int(RunEndedBy::GaveUp) << "Run verdict: FAIL (incomplete)"
                                         << "Verdict: FAIL (incomplete), 1 failed step (Stopped)";
    }
    void incompleteRunEnds()
    {
        QFETCH(bool, fail);
        QFETCH(bool, userBreak);
        QFETCH(int, how);
        QFETCH(QString, verdict);
        QFETCH(QString, title);
        showReadings();
        feedRun(fail, userBreak);
        page->setRunEnd(RunEndedBy(how));
        QCOMPARE(page->lbRunVerdict->text(), verdict);
        const bool incomplete = RunEndedBy(how) != RunEndedBy::Finished;
        QCOMPARE(win->pcMain->tabText(2),
                 TReadingsPage::tabText(fail ? Verdict::Fail : Verdict::Pass, true, incomplete));
        QCOMPARE(win->pcMain->tabText(2).contains(QChar(0x2714)), !incomplete && !fail);
        QCOMPARE(page->chartTitle().last(), title);
        const QRect room = page->lbRunVerdict->contentsRect();
        QVERIFY2(room.contains(QFontMetrics(page->lbRunVerdict->font())
                                   .boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, verdict)),
                 qPrintable(verdict));
        // the next run starts complete
        page->runStarted(info());
        page->redraw();
        QVERIFY(!page->runIncomplete());
        QCOMPARE(page->lbRunVerdict->text(), QStringLiteral("Run verdict: \u2013"));
    }

    // A run without any bound: no mark on the tab, grey verdict.
    void noBoundNoMark()
    {
        page->runStarted(info());
        page->loopStarted(1);
        const bool act[3] = {true, false, false};
        page->stepStarted(1, 1, blankRec(), act);
        page->sample(sampleAt(100, 1, 1, 5, 0.5));
        page->runEnded(false);
        QCOMPARE(win->pcMain->tabText(2), TReadingsPage::tabText());
        showReadings();
        page->redraw();
        QCOMPARE(page->lbRunVerdict->text(), QStringLiteral("Run verdict: \u2013"));
    }

    // Every loop's rows, newest loop first, the steps of a loop in order; a row picked by
    // the operator stays selected while rows come and go.
    void everyLoopNewestFirst()
    {
        showReadings();
        page->runStarted(info(3, 2));
        const bool act[3] = {true, false, false};
        _stepRec bounded = blankRec();
        bounded.Vo1_H = 5.1;
        for (int loop = 1; loop <= 2; ++loop) {
            page->loopStarted(loop);
            for (int step = 1; step <= 2; ++step) {
                page->stepStarted(loop, step, bounded, act);
                page->sample(sampleAt(loop * 1000 + step * 100, loop, step, loop == 1 && step == 2 ? 5.5 : 5, 0.5));
            }
            page->redraw();
            QCOMPARE(page->mdlStepVerdicts->rowCount(), 2 * loop);
        }
        TStepVerdictModel *m = page->mdlStepVerdicts;
        // the operator picks loop 1 step 2 (the failure)
        page->tvStepVerdicts->selectRow(3);
        QCOMPARE(m->row(3)->loop, 1);
        QCOMPARE(m->row(3)->step, 2);
        page->loopStarted(3);
        page->stepStarted(3, 1, blankRec(), act);
        page->redraw();
        QCOMPARE(m->rowCount(), 5);
        const int want[5][2] = {{3, 1}, {2, 1}, {2, 2}, {1, 1}, {1, 2}};
        for (int r = 0; r < 5; ++r) {
            QCOMPARE(m->data(m->index(r, TStepVerdictModel::ColLoop), Qt::DisplayRole).toInt(), want[r][0]);
            QCOMPARE(m->row(r)->step, want[r][1]);
        }
        QCOMPARE(m->data(m->index(4, TStepVerdictModel::ColVerdict), Qt::DisplayRole).toString(),
                 QStringLiteral("FAIL"));
        const QModelIndexList sel = page->tvStepVerdicts->selectionModel()->selectedRows();
        QCOMPARE(sel.size(), 1);
        QCOMPARE(sel.first().row(), 4);
        QVERIFY(page->lbReadingsInfo->text().contains(QStringLiteral("Loop 3/3")));
        // the chart shows the picked step: its stretch and its bounds
        QCOMPARE(page->shownStep(), m->row(4)->serial);
        QVERIFY(page->isZoomed());
        QVERIFY(page->timeAxis()->min() <= 1.1 && page->timeAxis()->max() >= 1.2);
        QVERIFY(page->timeAxis()->max() - page->timeAxis()->min() < 0.5);
        QCOMPARE(page->boundSeries(0, true)->count(), 2);
        QCOMPARE(page->boundSeries(0, true)->at(1), QPointF(1.2, 5.1));
        // a double click on the chart: the whole run again, the bounds of the step in progress
        QTest::mouseDClick(page->chvReadings->viewport(), Qt::LeftButton, Qt::NoModifier,
                           page->chvReadings->viewport()->rect().center());
        QVERIFY(!page->isZoomed());
        QCOMPARE(page->shownStep(), uint64_t(0));
        QVERIFY(!page->tvStepVerdicts->selectionModel()->hasSelection());
        QCOMPARE(page->boundSeries(0, true)->count(), 0); // step 3.1 has no bound
    }

    // Endless runs: the last loops whole, older failures kept, the rest counted on the page.
    void boundedTable()
    {
        showReadings();
        page->runStarted(info(999999999, 1));
        const bool act[3] = {true, false, false};
        _stepRec bounded = blankRec();
        bounded.Vo1_H = 5.1;
        const int loops = VerdictTally::kLoopsKept + 20;
        for (int loop = 1; loop <= loops; ++loop) {
            page->loopStarted(loop);
            page->stepStarted(loop, 1, bounded, act);
            page->sample(sampleAt(loop * 100, loop, 1, loop == 3 ? 6 : 5, 0.5));
            if (loop % 30 == 0)
                page->redraw();
        }
        page->redraw();
        TStepVerdictModel *m = page->mdlStepVerdicts;
        QCOMPARE(m->rowCount(), VerdictTally::kLoopsKept + 1);
        QCOMPARE(m->row(0)->loop, loops);
        QCOMPARE(m->row(m->rowCount() - 1)->loop, 3);
        QCOMPARE(m->row(m->rowCount() - 1)->verdict(), Verdict::Fail);
        QVERIFY2(page->lbReadingsInfo->text().contains(QStringLiteral("19 passed rows")),
                 qPrintable(page->lbReadingsInfo->text()));
    }

    // Only the outputs the run used in the legend and the axis titles.
    void legendOfOneOutput()
    {
        showReadings();
        page->redraw();
        for (int q = 0; q < kQuantities; ++q)
            QVERIFY(!page->legendShows(q));
        page->runStarted(info());
        page->loopStarted(1);
        const bool act[3] = {true, false, false};
        page->stepStarted(1, 1, blankRec(), act);
        page->sample(sampleAt(100, 1, 1, 5, 0.5));
        page->redraw();
        for (int q = 0; q < kQuantities; ++q)
            QCOMPARE(page->legendShows(q), q < 2);
        QCOMPARE(page->voltageAxis()->titleText(), QStringLiteral("Vout1 (V)"));
        QCOMPARE(page->currentAxis()->titleText(), QStringLiteral("Iout1 (A)"));
        const bool act13[3] = {true, false, true};
        page->stepStarted(1, 2, blankRec(), act13);
        page->redraw();
        QCOMPARE(page->legendShows(4), true);
        QCOMPARE(page->legendShows(2), false);
        QCOMPARE(page->voltageAxis()->titleText(), QStringLiteral("Vout1, Vout3 (V)"));
    }

    // Ticks on 1-2-5 steps whatever the readings, zoomed or not.
    void ticksOneTwoFive()
    {
        showReadings();
        page->runStarted(info());
        page->loopStarted(1);
        const bool act[3] = {true, false, false};
        page->stepStarted(1, 1, blankRec(), act);
        page->sample(sampleAt(100, 1, 1, 0.977778, 0.0333));
        page->sample(sampleAt(7300, 1, 1, 1.08889, 0.0371));
        page->redraw();
        auto check = [](QValueAxis *a) {
            QCOMPARE(a->tickType(), QValueAxis::TicksDynamic);
            const double step = a->tickInterval();
            const double mag = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
            const double f = step / mag;
            QVERIFY2(qFuzzyCompare(f, 1.0) || qFuzzyCompare(f, 2.0) || qFuzzyCompare(f, 5.0),
                     qPrintable(a->objectName() + QStringLiteral(" step %1").arg(step)));
            const double n = a->tickAnchor() / step;
            QVERIFY(std::fabs(n - std::round(n)) < 1e-6);
            QVERIFY(a->tickAnchor() >= a->min() - 1e-12 && a->tickAnchor() < a->min() + step + 1e-12);
            QVERIFY((a->max() - a->min()) / step <= 8.0001);
        };
        for (QValueAxis *a : {page->timeAxis(), page->voltageAxis(), page->currentAxis()})
            check(a);
        page->zoomTo(1234, 5678);
        for (QValueAxis *a : {page->timeAxis(), page->voltageAxis(), page->currentAxis()})
            check(a);
        QCOMPARE(page->timeAxis()->min(), 1.234);
        QCOMPARE(page->timeAxis()->max(), 5.678);
    }

    // Dragging over the plot zooms into the dragged rectangle; a click does not.
    void dragToZoom()
    {
        showReadings();
        page->runStarted(info());
        page->loopStarted(1);
        const bool act[3] = {true, false, false};
        page->stepStarted(1, 1, blankRec(), act);
        for (int k = 0; k <= 100; ++k)
            page->sample(sampleAt(k * 100, 1, 1, 4 + k * 0.02, 0.5));
        page->redraw();
        QWidget *vp = page->chvReadings->viewport();
        const QRectF plot = page->chvReadings->paneArea(0);
        const QPoint a =
            page->chvReadings->mapFromScene(plot.topLeft() + QPointF(plot.width() * 0.25, plot.height() * 0.2));
        const QPoint b =
            page->chvReadings->mapFromScene(plot.topLeft() + QPointF(plot.width() * 0.5, plot.height() * 0.6));
        const double t0 = page->timeAxis()->min(), t1 = page->timeAxis()->max();
        QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, a);
        QVERIFY(!page->isZoomed());
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, a);
        QMouseEvent move(QEvent::MouseMove, QPointF(b), vp->mapToGlobal(QPointF(b)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, b);
        QVERIFY(page->isZoomed());
        const double span = t1 - t0;
        QVERIFY2(qAbs(page->timeAxis()->min() - (t0 + span * 0.25)) < span * 0.02,
                 qPrintable(QString::number(page->timeAxis()->min())));
        QVERIFY(qAbs(page->timeAxis()->max() - (t0 + span * 0.5)) < span * 0.02);
        QVERIFY(page->voltageAxis()->max() - page->voltageAxis()->min() < 2.0);
        // the view stays while readings come in
        page->sample(sampleAt(20000, 1, 1, 5, 0.5));
        page->redraw();
        QVERIFY(qAbs(page->timeAxis()->max() - (t0 + span * 0.5)) < span * 0.02);
        page->resetZoom();
        QCOMPARE(page->timeAxis()->min(), 0.0);
        QVERIFY(page->timeAxis()->max() >= 20.0);
    }

    // A run of ten hours: zoom, zoom again (four drags, the values too), then a double click
    // for the whole run, and zooms down to the narrowest a zoom goes. No axis ever shows
    // more than a few ticks, not even for a moment between two of its settings (the chart
    // lays an axis out, an item per tick, whenever its range changes). A state with too
    // many is counted and defused here, so that the test fails rather than hangs.
    void zoomZoomResetOnALongRun()
    {
        showReadings();
        page->runStarted(info(999999999, 3));
        page->loopStarted(1);
        const bool act[3] = {true, true, true};
        int64_t ms = 0;
        auto feed = [&](int cycles) {
            for (int n = 0; n < cycles; ++n) {
                if ((ms / 2000) % 600 == 0)
                    page->stepStarted(1, 1 + int(ms / 1200000) % 3, blankRec(), act);
                ms += 2000;
                _readingSample smp = sampleAt(ms, 1, 1, 5 + 0.01 * double((ms / 2000) % 7), 0.5, 12, 1.2, true);
                smp.read[2] = true;
                smp.v[2] = 3.3;
                smp.i[2] = 0.3;
                page->sample(smp);
            }
        };
        feed(18000); // 10 h
        page->redraw();
        QCOMPARE(page->timeAxis()->titleText(), QStringLiteral("Run time (h)"));

        constexpr double kTooMany = 50;
        double worst = 0;
        QString worstAt;
        for (QValueAxis *a : {page->timeAxis(), page->voltageAxis(), page->currentAxis()}) {
            auto watch = [&, a] {
                const double n = ticksNow(a);
                if (n > worst) {
                    worst = n;
                    worstAt = QStringLiteral("%1 over %2..%3 every %4")
                                  .arg(a->objectName())
                                  .arg(a->min(), 0, 'g', 12)
                                  .arg(a->max(), 0, 'g', 12)
                                  .arg(a->tickInterval(), 0, 'g', 12);
                }
                if (n > kTooMany)
                    a->setTickInterval((a->max() - a->min()) / 4);
            };
            connect(a, &QValueAxis::minChanged, this, watch);
            connect(a, &QValueAxis::maxChanged, this, watch);
            connect(a, &QValueAxis::rangeChanged, this, watch);
            connect(a, &QValueAxis::tickIntervalChanged, this, watch);
            connect(a, &QValueAxis::tickAnchorChanged, this, watch);
        }
        // "" while every axis showed few ticks, else what it showed
        auto tooManyTicks = [&](const char *when) {
            if (worst > kTooMany)
                return QStringLiteral("%1: %2 ticks on %3").arg(when).arg(worst).arg(worstAt);
            for (QValueAxis *a : {page->timeAxis(), page->voltageAxis(), page->currentAxis()}) {
                if (ticksNow(a) < 2 || ticksNow(a) > 10)
                    return QStringLiteral("%1: %2 has %3 ticks").arg(when, a->objectName()).arg(ticksNow(a));
            }
            return QString();
        };

        // zoom, zoom again: a narrow stretch each time, the values too in every other drag
        double span = page->timeAxis()->max() - page->timeAxis()->min();
        for (int k = 0; k < 4; ++k) {
            if (k % 2)
                dragOverPlot(QPointF(0.40, 0.30), QPointF(0.43, 0.60));
            else
                dragOverPlot(QPointF(0.55, 0.5), QPointF(0.58, 0.5));
            QVERIFY(page->isZoomed());
            const double now = page->timeAxis()->max() - page->timeAxis()->min();
            QVERIFY2(now < span / 10, qPrintable(QStringLiteral("%1 after %2").arg(now).arg(span)));
            span = now;
            feed(5); // the run goes on meanwhile
            page->redraw();
            QVERIFY2(tooManyTicks("zoom").isEmpty(), qPrintable(tooManyTicks("zoom")));
        }
        // the whole run again
        QTest::mouseDClick(page->chvReadings->viewport(), Qt::LeftButton, Qt::NoModifier,
                           page->chvReadings->viewport()->rect().center());
        QVERIFY(!page->isZoomed());
        QCOMPARE(page->timeAxis()->min(), 0.0);
        QVERIFY(page->timeAxis()->max() >= ms / 3600000.0);
        QVERIFY2(tooManyTicks("reset").isEmpty(), qPrintable(tooManyTicks("reset")));

        // as narrow as a zoom goes: a millisecond of run time, a tenth of a millivolt
        for (int k = 0; k < 12; ++k)
            dragOverPlot(QPointF(0.5, 0.45), QPointF(0.52, 0.55));
        page->redraw();
        QVERIFY(page->isZoomed());
        const double hour = 3600000.0;
        QVERIFY(page->timeAxis()->max() - page->timeAxis()->min() >= 1 / hour * (1 - 1e-6));
        QVERIFY(page->voltageAxis()->max() - page->voltageAxis()->min() >= 1e-4 * (1 - 1e-6));
        QVERIFY2(tooManyTicks("narrowest").isEmpty(), qPrintable(tooManyTicks("narrowest")));
        // neighbouring tick labels read differently even there
        QVERIFY2(page->timeAxis()->labelFormat() != QLatin1String("%g"), qPrintable(page->timeAxis()->labelFormat()));
        page->resetZoom();
        QVERIFY2(tooManyTicks("reset again").isEmpty(), qPrintable(tooManyTicks("reset again")));
        QVERIFY(worst > 0); // the watch saw the changes
    }

    // A drag in the current pane zooms time and amperes; the voltages are fitted to what is
    // in view.
    void dragInTheCurrentPane()
    {
        showReadings();
        page->runStarted(info());
        page->loopStarted(1);
        const bool act[3] = {true, false, false};
        page->stepStarted(1, 1, blankRec(), act);
        for (int k = 0; k <= 100; ++k)
            page->sample(sampleAt(k * 100, 1, 1, 4 + k * 0.06, 0.2 + k * 0.004));
        page->redraw();
        const double iSpan = page->currentAxis()->max() - page->currentAxis()->min();
        const double vSpan = page->voltageAxis()->max() - page->voltageAxis()->min();
        QWidget *vp = page->chvReadings->viewport();
        const QRectF pane = page->chvReadings->paneArea(1);
        const QPoint a =
            page->chvReadings->mapFromScene(pane.topLeft() + QPointF(pane.width() * 0.2, pane.height() * 0.3));
        const QPoint b =
            page->chvReadings->mapFromScene(pane.topLeft() + QPointF(pane.width() * 0.8, pane.height() * 0.6));
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, a);
        QMouseEvent move(QEvent::MouseMove, QPointF(b), vp->mapToGlobal(QPointF(b)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, b);
        QVERIFY(page->isZoomed());
        const double now = page->currentAxis()->max() - page->currentAxis()->min();
        QVERIFY2(qAbs(now - iSpan * 0.3) < iSpan * 0.05, qPrintable(QStringLiteral("%1 of %2").arg(now).arg(iSpan)));
        // the voltages in view (about 5.2 to 8.8 V), not those of the whole run (4 to 10 V)
        QVERIFY(page->voltageAxis()->min() <= 5.2 && page->voltageAxis()->max() >= 8.8);
        QVERIFY(page->voltageAxis()->max() - page->voltageAxis()->min() < vSpan);
    }

    // The bounds of a quantity are a band in its own pane only: output 2's voltage band
    // (11.5 to 12.5 V) never has output 2's current (0.5 A) running inside it. The failing
    // quantity is drawn over the others, and the failed step is marked along the bottom of
    // both panes.
    void failureCannotHide_data()
    {
        QTest::addColumn<int>("failing"); // the quantity that fails
        QTest::addColumn<double>("vo1High");
        QTest::addColumn<double>("vo2Low");
        QTest::addColumn<double>("vo2High");
        QTest::newRow("output 2 at 5 V under its 11.5-12.5 V band") << 2 << 6.0 << 11.5 << 12.5;
        QTest::newRow("output 1 above its 4.5 V bound") << 0 << 4.5 << 4.0 << 6.0;
    }
    void failureCannotHide()
    {
        QFETCH(int, failing);
        QFETCH(double, vo1High);
        QFETCH(double, vo2Low);
        QFETCH(double, vo2High);
        showReadings();
        page->runStarted(info(1, 2));
        page->loopStarted(1);
        const bool act[3] = {true, true, false};
        page->stepStarted(1, 1, blankRec(), act); // a passing step first
        for (int k = 0; k < 10; ++k)
            page->sample(sampleAt(100 * k, 1, 1, 5.0, 0.5, 5.0, 0.5, true));
        _stepRec r = blankRec();
        r.Vo1_H = vo1High;
        r.Vo2_L = vo2Low;
        r.Vo2_H = vo2High;
        page->stepStarted(1, 2, r, act);
        // outputs 1 and 2 read the same: their voltage lines lie on each other
        for (int k = 10; k < 20; ++k)
            page->sample(sampleAt(100 * k, 1, 2, 5.0, 0.5, 5.0, 0.5, true));
        page->runEnded(false);
        page->redraw();
        TReadingsChartView *v = page->chvReadings;

        // the band in the voltage pane, every current point in the current pane
        const QRectF band = v->bandArea(2);
        QVERIFY(!band.isEmpty());
        QVERIFY(v->paneArea(0).adjusted(-1, -1, 1, 1).contains(band));
        QVERIFY(!v->paneArea(1).intersects(band));
        QVERIFY(!v->traces[3].pts.isEmpty());
        for (const QPointF &p : v->traces[3].pts) {
            const QPointF at = v->chartPoint(3, p);
            QVERIFY(v->paneArea(1).adjusted(-1, -1, 1, 1).contains(at));
            QVERIFY(!band.contains(at));
        }
        QVERIFY(v->bandArea(3).isEmpty()); // no current bound: no band
        QVERIFY(v->voltageAxis()->max() >= vo2High && v->currentAxis()->max() < 1.0);

        // drawn last, and on top where it lies on another line
        QCOMPARE(v->drawOrder.size(), kQuantities);
        QCOMPARE(v->drawOrder.last(), failing);
        const QImage img = v->viewport()->grab().toImage();
        const QPoint mid = v->mapFromScene(v->chartPoint(0, QPointF(1.5, 5.0))); // 1.5 s into the run, 5 V
        const QColor want = v->traces[failing].pen.color(), under = v->traces[2 - failing].pen.color();
        auto near = [](const QColor &a, const QColor &b) {
            return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40;
        };
        bool seen = false;
        for (int dy = -3; dy <= 3; ++dy) {
            const QColor c = img.pixelColor(mid + QPoint(0, dy));
            seen = seen || near(c, want);
            QVERIFY2(!near(c, under), qPrintable(c.name()));
        }
        QVERIFY(seen);

        // the failed step (1000 to 1900 ms) marked in both panes, nothing before it
        const QList<QRectF> bars = v->failedBars();
        QCOMPARE(bars.size(), 2);
        for (int pane = 0; pane < 2; ++pane) {
            const QRectF bar = bars[pane];
            QVERIFY(qAbs(bar.bottom() - v->paneArea(pane).bottom()) < 1);
            QVERIFY(qAbs(bar.left() - v->chartPoint(pane, QPointF(0.9, 0)).x()) < 2);
            QVERIFY(qAbs(bar.right() - v->chartPoint(pane, QPointF(1.9, 0)).x()) < 2);
            const QColor red = img.pixelColor(v->mapFromScene(bar.center()));
            QCOMPARE(red, QColor(210, 0, 0));
            const QPointF early(v->chartPoint(pane, QPointF(0.4, 0)).x(), bar.center().y());
            const QColor before = img.pixelColor(v->mapFromScene(early));
            QVERIFY2(before.red() < 200 || before.green() > 100, qPrintable(before.name()));
        }
    }

    // A failing reading at the bottom of its pane (an output that fell to 0 V) is drawn over
    // the bar that marks the failed step, not hidden under it.
    void failingReadingAtTheBottomStaysInSight()
    {
        showReadings();
        page->runStarted(info());
        page->loopStarted(1);
        const bool act[3] = {true, false, false};
        _stepRec r = blankRec();
        r.Vo1_L = 4.5;
        page->stepStarted(1, 1, r, act);
        for (int k = 0; k < 20; ++k)
            page->sample(sampleAt(100 * k, 1, 1, 0.0, 0.5));
        page->runEnded(false);
        page->redraw();
        TReadingsChartView *v = page->chvReadings;
        QCOMPARE(v->failedBars().size(), 2);
        const QRectF bar = v->failedBars().first();
        const QPoint at = v->mapFromScene(v->chartPoint(0, QPointF(1.0, 0.0)));
        QVERIFY(bar.contains(v->mapToScene(at)) || qAbs(bar.bottom() - v->mapToScene(at).y()) < 2);
        const QImage img = v->viewport()->grab().toImage();
        const QColor want = v->traces[0].pen.color();
        bool seen = false;
        for (int dy = -3; dy <= 3 && !seen; ++dy) {
            const QColor c = img.pixelColor(at + QPoint(0, dy));
            seen = qAbs(c.red() - want.red()) < 40 && qAbs(c.green() - want.green()) < 40
                   && qAbs(c.blue() - want.blue()) < 40;
        }
        QVERIFY(seen);
    }

    // The chart asks its source for the stretch in view at the plot's width: again at a
    // zoom, a new width and a new version, not otherwise.
    void sourceAskedForTheView()
    {
        struct Recording : ChartSeriesSource {
            mutable QList<std::tuple<double, double, int>> asked;
            uint64_t v = 1;
            bool has(int q) const override { return q == 0; }
            void points(int, double t0, double t1, int columns, double tScale, QList<QPointF> *pts,
                        QList<int> *starts) const override
            {
                asked << std::make_tuple(t0, t1, columns);
                *pts = {QPointF(t0 * tScale, 1.0), QPointF(t1 * tScale, 2.0)};
                *starts = {0};
            }
            bool valueRange(int, double *lo, double *hi) const override
            {
                *lo = 1;
                *hi = 2;
                return true;
            }
            uint64_t version(int) const override { return v; }
        } source;
        TReadingsChartView view;
        view.resize(793, 286);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        ChartContent c;
        c.source = &source;
        c.outputUsed[0] = true;
        c.lastMs = 60000;
        c.zoomed = true;
        c.zoomT[0] = 2000;
        c.zoomT[1] = 6000;
        view.showContent(c);
        QTRY_VERIFY(!source.asked.isEmpty());
        QCOMPARE(std::get<0>(source.asked.last()), 2000.0);
        QCOMPARE(std::get<1>(source.asked.last()), 6000.0);
        QTRY_COMPARE(std::get<2>(source.asked.last()), int(view.chart()->plotArea().width()));
        QCOMPARE(view.traces[0].pts.size(), 2);
        QCOMPARE(view.traces[2].pts.size(), 0); // what it has not is not asked for
        const int before = int(source.asked.size());
        view.showContent(c);
        QCOMPARE(int(source.asked.size()), before); // nothing changed
        view.resize(600, 286);
        QTRY_COMPARE(std::get<2>(source.asked.last()), int(view.chart()->plotArea().width()));
        QVERIFY(std::get<2>(source.asked.last()) < 600);
        const int resized = int(source.asked.size());
        source.v = 2;
        view.showContent(c);
        QCOMPARE(int(source.asked.size()), resized + 1);
        c.zoomT[1] = 3000; // a narrower zoom
        view.showContent(c);
        QCOMPARE(std::get<1>(source.asked.last()), 3000.0);
    }

    // A compared run: under the readings in both panes, lighter and thinner, named in the
    // legend; its values inside the axes.
    void comparedRun()
    {
        MinMaxSeries mine[kQuantities], other[kQuantities];
        for (int k = 0; k < 20; ++k) {
            mine[0].add(100.0 * k, 5.0);
            mine[1].add(100.0 * k, 0.5);
            other[0].add(100.0 * k, 5.5);
            other[1].add(100.0 * k, 0.9);
        }
        const MinMaxSeriesSource readings(mine), compare(other);
        TReadingsChartView view; // gone before the sources it shows
        view.resize(793, 286);
        view.show();
        TReadingsChartView *v = &view;
        ChartContent c;
        c.source = &readings;
        c.compare = &compare;
        c.compareName = QStringLiteral("SN-0041");
        c.outputUsed[0] = true;
        c.lastMs = 2000;
        v->showContent(c);
        QVERIFY(v->compareSeries()->isVisible());
        QCOMPARE(v->compareSeries()->name(), QStringLiteral("SN-0041"));
        QVERIFY(!v->chart()->legend()->markers(v->compareSeries()).isEmpty());
        QCOMPARE(v->compareTraces[0].pts.size(), 20);
        QCOMPARE(v->compareTraces[1].pts.size(), 20);
        QCOMPARE(v->compareTraces[2].pts.size(), 0);
        for (int q : {0, 1}) {
            QVERIFY(v->compareTraces[q].pen.widthF() < v->traces[q].pen.widthF());
            QVERIFY(v->compareTraces[q].pen.color().lightness() > v->traces[q].pen.color().lightness());
        }
        QVERIFY(v->voltageAxis()->max() >= 5.5 && v->currentAxis()->max() >= 0.9);
        // unnamed: no legend entry
        c.compareName.clear();
        v->showContent(c);
        QVERIFY(!v->compareSeries()->isVisible());
        c.compare = nullptr;
        v->showContent(c);
        QCOMPARE(v->compareTraces[0].pts.size(), 0);
    }

    // A saved SVG shows both panes: the voltage pane's title and ticks above the current
    // pane's.
    // A chart saved right after a zoom, before the event loop turned (as --plot does it),
    // has the zoom's ticks on its time axis, not those of the whole run.
    void zoomSavedAtOnceHasItsTicks()
    {
        showReadings();
        page->runStarted(info());
        page->loopStarted(1);
        const bool act[3] = {true, false, false};
        page->stepStarted(1, 1, blankRec(), act);
        for (int k = 0; k <= 170; ++k) // under 3 minutes: the time axis in seconds
            page->sample(sampleAt(k * 1000, 1, 1, 5.0, 0.5));
        page->runEnded(false);
        page->redraw();
        QCoreApplication::processEvents();
        page->zoomTo(123400, 129700);
        const QString path = exeDir + QStringLiteral("output/zoomed.svg");
        QVERIFY(page->saveChart(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&f);
        QStringList labels; // numbers only the zoomed time axis has
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("text")) {
                bool number = false;
                const QString t = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                const double v = t.toDouble(&number);
                if (number && v > 120 && v < 130)
                    labels << t;
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY2(labels.size() >= 3, qPrintable(labels.join(QLatin1Char(' '))));
    }

    void svgHasBothPanes()
    {
        showReadings();
        feedRun(true);
        const QString path = exeDir + QStringLiteral("output/panes.svg");
        QVERIFY(page->saveChart(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&f);
        // each text with where it is drawn (its group's matrix applied)
        QList<QPair<QString, QPointF>> texts;
        QList<QTransform> groups{QTransform()};
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("g")) {
                QTransform t = groups.last();
                const QString m = xml.attributes().value(QLatin1String("transform")).toString();
                if (m.startsWith(QLatin1String("matrix("))) {
                    const QStringList n = m.mid(7, m.size() - 8).split(QLatin1Char(','));
                    if (n.size() == 6)
                        t = QTransform(n[0].toDouble(), n[1].toDouble(), n[2].toDouble(), n[3].toDouble(),
                                       n[4].toDouble(), n[5].toDouble());
                }
                groups << t;
            } else if (xml.isEndElement() && xml.name() == QLatin1String("g")) {
                groups.removeLast();
            } else if (xml.isStartElement() && xml.name() == QLatin1String("text")) {
                const QPointF at(xml.attributes().value(QLatin1String("x")).toDouble(),
                                 xml.attributes().value(QLatin1String("y")).toDouble());
                const QPointF where = groups.last().map(at);
                texts << qMakePair(xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed(), where);
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        auto find = [&](const QString &text) {
            for (const auto &t : texts) {
                if (t.first == text)
                    return t.second;
            }
            return QPointF(-1, -1);
        };
        const QPointF vTitle = find(QStringLiteral("Vout1, Vout2 (V)")),
                      iTitle = find(QStringLiteral("Iout1, Iout2 (A)"));
        QVERIFY2(vTitle.y() > 0 && iTitle.y() > 0, qPrintable(QStringLiteral("%1 texts").arg(texts.size())));
        QVERIFY2(vTitle.y() < iTitle.y(), qPrintable(QStringLiteral("%1 %2").arg(vTitle.y()).arg(iTitle.y())));
        // tick labels of both panes: volts (3 to 5.3) above, amperes (below 1.3) under them
        double lowestVoltTick = -1, highestAmpTick = 1e9;
        for (const auto &t : texts) {
            bool ok = false;
            const double value = t.first.toDouble(&ok);
            if (!ok || t.second.x() > vTitle.x() + 80)
                continue;
            if (t.second.y() < (vTitle.y() + iTitle.y()) / 2)
                lowestVoltTick = std::max(lowestVoltTick, t.second.y());
            else
                highestAmpTick = std::min(highestAmpTick, t.second.y());
            Q_UNUSED(value);
        }
        QVERIFY(lowestVoltTick > 0 && highestAmpTick < 1e9 && lowestVoltTick < highestAmpTick);
    }

    // The page's Stop is the procedure page's Stop; the state says so at once.
    void stopOnThePage()
    {
        showReadings();
        bool stopped = false;
        QObject::connect(win->btnStop, &QPushButton::clicked, page, [&] { stopped = true; });
        userBreak.clear();
        page->runStarted(info());
        page->loopStarted(1);
        page->redraw();
        QCOMPARE(page->lbRunState->text(), QStringLiteral("Running"));
        page->btnReadingsStop->click();
        QVERIFY(stopped);
        QVERIFY(userBreak.requested());
        QCOMPARE(page->lbRunState->text(), QStringLiteral("Stopping"));
        page->runEnded(true);
        page->redraw();
        QCOMPARE(page->lbRunState->text(), QStringLiteral("Stopped"));
        userBreak.clear();
    }

    // At most ten redraws a second while shown, none while hidden, one soon after showing.
    void redrawLimits()
    {
        showReadings();
        page->runStarted(info(999999999, 1));
        page->loopStarted(1);
        const bool act[3] = {true, true, true};
        page->stepStarted(1, 1, blankRec(), act);
        QTest::qWait(150);
        int before = page->redrawCount();
        QElapsedTimer t;
        t.start();
        int64_t ms = 0;
        while (t.elapsed() < 1000) {
            for (int k = 0; k < 50; ++k)
                page->sample(sampleAt(ms += 10, 1, 1, 5, 0.5));
            QCoreApplication::processEvents();
        }
        const int shown = page->redrawCount() - before;
        const qint64 elapsed = t.elapsed();
        QVERIFY2(shown >= 1, qPrintable(QString::number(shown)));
        QVERIFY2(shown <= elapsed / TReadingsPage::kRedrawIntervalMs + 1,
                 qPrintable(QStringLiteral("%1 redraws in %2 ms").arg(shown).arg(elapsed)));

        win->pcMain->setCurrentIndex(1);
        QTest::qWait(150);
        before = page->redrawCount();
        t.restart();
        while (t.elapsed() < 500) {
            page->sample(sampleAt(ms += 10, 1, 1, 5, 0.5));
            QTest::qWait(5);
        }
        QCOMPARE(page->redrawCount(), before);
        showReadings();
        QTRY_COMPARE_WITH_TIMEOUT(page->redrawCount(), before + 1, 2000);
        const double unit = ms <= 180000 ? 1000.0 : 60000.0; // seconds, then minutes
        QVERIFY(page->timeAxis()->max() >= ms / unit);       // the samples fed while hidden are drawn
    }

    // Long runs: the points per series stay within the budget, the time unit grows.
    void boundedSeries()
    {
        showReadings();
        page->runStarted(info(999999999, 3));
        page->loopStarted(1);
        const bool act[3] = {true, true, true};
        int64_t ms = 0;
        for (int n = 0; n < 100000; ++n) {
            if (n % 1000 == 0)
                page->stepStarted(1, 1 + (n / 1000) % 3, blankRec(), act);
            _readingSample s = sampleAt(ms += 250, 1, 1, 5 + (n == 50000 ? 4 : 0), 0.5, 12, 1.2, true);
            s.read[2] = true;
            s.v[2] = 3.3;
            s.i[2] = 0.3;
            page->sample(s);
        }
        page->redraw();
        for (int q = 0; q < kQuantities; ++q)
            QVERIFY(page->drawnPoints(q).size() <= TReadingsPage::kMaxPoints);
        QVERIFY(int(page->marks().size()) <= TReadingsPage::kMaxMarks);
        QCOMPARE(page->timeAxis()->titleText(), QStringLiteral("Run time (h)"));
        QVERIFY(page->voltageAxis()->max() >= 9); // the spike is kept
    }

    // The saved chart of a run with a DUT names it in a line of its own above the others.
    void chartNamesTheDut()
    {
        showReadings();
        feedRun(false);
        page->setRunContext(QStringLiteral("CORVANE,KTR-720N,SN0001,1.0"), QString(),
                            UnitInfo{QStringLiteral("SN-0042"), QString(), QStringLiteral("bench-3")});
        const QStringList title = page->chartTitle();
        QCOMPARE(title.size(), 5);
        QCOMPARE(title[0], QStringLiteral("DUT: SN-0042    Station: bench-3"));
        QCOMPARE(title[1], QStringLiteral("Model: KTR-720N    Identity: CORVANE,KTR-720N,SN0001,1.0"));
        const QString png = exeDir + QStringLiteral("output/dut.png"), svg = exeDir + QStringLiteral("output/dut.svg");
        QVERIFY(page->saveChart(png));
        QCOMPARE(QImage(png).size(), page->chvReadings->viewport()->size() + QSize(0, chartTitleHeight(5)));
        QVERIFY(page->saveChart(svg));
        QFile f(svg);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(f.readAll()).contains(QStringLiteral("DUT: SN-0042")));
    }

    void saveChart()
    {
        showReadings();
        feedRun(true);
        win->identityReply = QStringLiteral("CORVANE,KTR-720N,SN0001,1.0");
        win->scriptPath = exeDir + QStringLiteral("script/burnin_20261216_101500.txt");
        page->setRunContext(win->identityReply, win->scriptPath);
        const QString path = exeDir + QStringLiteral("output/chart-test");
        QString dir;
        seams::setFileDialogHandler([&](QFileDialog *d) {
            dir = d->directory().absolutePath();
            return path;
        });
        page->btnSaveChart->click();
        QCOMPARE(QDir(dir), QDir(exeDir + QStringLiteral("output")));
        QImage img(path + QStringLiteral(".png"));
        QVERIFY(!img.isNull());
        const QStringList title = page->chartTitle();
        QCOMPARE(title.size(), 4);
        QCOMPARE(img.size(), page->chvReadings->viewport()->size() + QSize(0, chartTitleHeight(4)));
        flushLogs();
        QVERIFY(win->mmSysMsg->toPlainText().contains(QStringLiteral("File: ") + path + QStringLiteral(".png saved.")));

        // SVG by the name's ending, with the title block and the readings as vectors; here
        // with step 1 picked, so its bounds are drawn and named
        page->tvStepVerdicts->selectRow(0);
        const QString svgPath = exeDir + QStringLiteral("output/chart-test.svg");
        seams::setFileDialogHandler([&](QFileDialog *) { return svgPath; });
        page->btnSaveChart->click();
        QFile f(svgPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString svg = QString::fromUtf8(f.readAll());
        QCOMPARE(title[0], QStringLiteral("Model: KTR-720N    Identity: CORVANE,KTR-720N,SN0001,1.0"));
        QCOMPARE(title[1], QStringLiteral("Script: ") + win->scriptPath);
        QVERIFY(title[2].startsWith(QStringLiteral("Start: ") + info().start.toString(QStringLiteral("yyyy-MM-dd"))));
        QCOMPARE(title[3], QStringLiteral("Verdict: FAIL, 1 failed step (Finished)"));
        for (const QString &line : title)
            QVERIFY2(svg.contains(line.toHtmlEscaped()), qPrintable(line));
        QVERIFY(svg.contains(QStringLiteral("Vout1, Vout2 (V)"))); // the axis title
        QVERIFY(svg.contains(QStringLiteral("Iout2 (A)")));        // a legend entry
        QVERIFY(svg.contains(QStringLiteral("Vo1_H 5.10")));       // a bound label
        QVERIFY(svg.contains(QLatin1String("<polyline")) || svg.contains(QLatin1String("<path")));
        flushLogs();
        QVERIFY(win->mmSysMsg->toPlainText().contains(QStringLiteral("File: ") + svgPath + QStringLiteral(" saved.")));

        // a folder that does not exist
        const QString bad = exeDir + QStringLiteral("missing/x.png");
        seams::setFileDialogHandler([&](QFileDialog *) { return bad; });
        page->btnSaveChart->click();
        flushLogs();
        QVERIFY(win->mmSysMsg->toPlainText().contains(QStringLiteral("File: ") + bad
                                                      + QStringLiteral(" could not be created.")));
        // cancelled: nothing written, nothing said
        const int lines = win->mmSysMsg->blockCount();
        seams::setFileDialogHandler([&](QFileDialog *) { return QString(); });
        page->btnSaveChart->click();
        QCOMPARE(win->mmSysMsg->blockCount(), lines);
    }
};

QTEST_MAIN(TestReadings)
#include "test_readings.moc"
