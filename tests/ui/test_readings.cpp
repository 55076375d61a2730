// The Readings page in the real window, offscreen, fed as a run feeds its observers:
// place and tab text, the chart's series, bounds and step marks, the redraw limits, the
// verdict table and label, the tab mark and Save chart.
#include "core/globals.h"
#include "core/seams.h"
#include "ui/dialogseam.h"
#include "run/verdict.h"
#include "ui/Main.h"
#include "ui/log.h"
#include "ui/readings.h"
#include "testfiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QValueAxis>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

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
    std::unique_ptr<TfrmMain> win;
    TReadingsPage *page = nullptr;

    void showReadings() { win->pcMain->setCurrentWidget(win->pcMain_shReadings); }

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
        exeDir = tmp->path() + QLatin1Char('/');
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
        const QList<QWidget *> controls{page->lbRunVerdict, page->lbReadingsInfo, page->btnSaveChart,
                                        page->chvReadings, page->tvStepVerdicts};
        for (QWidget *w : controls) {
            QVERIFY(!w->objectName().isEmpty());
            QVERIFY2(page->rect().contains(w->geometry()), qPrintable(w->objectName()));
        }
        QCOMPARE(page->btnSaveChart->text(), QStringLiteral("Save chart"));
        QCOMPARE(page->sdlgChart->objectName(), QStringLiteral("sdlgChart"));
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
        QCOMPARE(page->boundSeries(0, true)->pen().style(), Qt::DashLine);
        QCOMPARE(page->boundSeries(1, false)->count(), 2);
        QCOMPARE(page->boundSeries(1, false)->at(1), QPointF(1.5, 0.4));
        QCOMPARE(page->boundSeries(0, false)->count(), 0);  // Vo1_L not given
        QCOMPARE(page->boundSeries(4, true)->count(), 0);   // Vo3_H of an output not read
        QCOMPARE(page->lineSeries(0)->attachedAxes().last(), page->voltageAxis());
        QCOMPARE(page->lineSeries(1)->attachedAxes().last(), page->currentAxis());
        // one colour per output (the current in a lighter tint)
        QVERIFY(qAbs(page->lineSeries(0)->color().hue() - page->lineSeries(1)->color().hue()) <= 3);
        QVERIFY(page->lineSeries(0)->color().hue() != page->lineSeries(2)->color().hue());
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
        QCOMPARE(page->mdlStepVerdicts->data(page->mdlStepVerdicts->index(0, TStepVerdictModel::ColFirstQuantity),
                                             Qt::DisplayRole)
                     .toString(),
                 QStringLiteral("n/a(*)"));
    }

    void verdictTableAndLabel_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("tab");
        QTest::newRow("pass") << false << false << "Run verdict: PASS" << "          \u25C6Readings \u2714          ";
        QTest::newRow("fail") << true << false << "Run verdict: FAIL" << "          \u25C6Readings \u2718          ";
        QTest::newRow("fail, stopped") << true << true << "Run verdict: FAIL (stopped)"
                                       << "          \u25C6Readings \u2718          ";
    }
    void verdictTableAndLabel()
    {
        QFETCH(bool, fail);
        QFETCH(bool, stopped);
        QFETCH(QString, verdict);
        QFETCH(QString, tab);
        showReadings();
        feedRun(fail, stopped);
        page->redraw();
        QCOMPARE(win->pcMain->tabText(2), tab);
        QCOMPARE(page->lbRunVerdict->text(), verdict);
        QCOMPARE(page->lbRunVerdict->palette().color(QPalette::Window),
                 TStepVerdictModel::verdictColor(fail ? Verdict::Fail : Verdict::Pass));

        TStepVerdictModel *m = page->mdlStepVerdicts;
        QCOMPARE(m->rowCount(), 2);
        auto cell = [m](int r, int c, int role = Qt::DisplayRole) { return m->data(m->index(r, c), role); };
        QCOMPARE(cell(0, TStepVerdictModel::ColStep).toString(), QStringLiteral("001"));
        QCOMPARE(cell(0, TStepVerdictModel::ColCycles).toInt(), 5);
        QCOMPARE(cell(0, TStepVerdictModel::ColFirstQuantity).toString(),
                 fail ? QStringLiteral("5.00 \u2013 5.30") : QStringLiteral("5.00"));
        QCOMPARE(cell(0, TStepVerdictModel::ColFirstQuantity + 2).toString(), QString()); // vout2 not read
        QCOMPARE(cell(0, TStepVerdictModel::ColVerdict).toString(), fail ? QStringLiteral("FAIL") : QStringLiteral("PASS"));
        QCOMPARE(cell(0, TStepVerdictModel::ColVerdict, Qt::BackgroundRole).value<QColor>(),
                 fail ? QColor(210, 0, 0) : QColor(0, 150, 0));
        QVERIFY(cell(0, TStepVerdictModel::ColVerdict, Qt::ToolTipRole).toString().contains(QStringLiteral("Vo2_H")));
        if (fail)
            QVERIFY(cell(0, TStepVerdictModel::ColVerdict, Qt::ToolTipRole).toString().contains(
                QStringLiteral("vout1>Vo1_H")));
        QCOMPARE(cell(1, TStepVerdictModel::ColVerdict).toString(), QString(QChar(0x2013)));
        QCOMPARE(cell(1, TStepVerdictModel::ColVerdict, Qt::BackgroundRole).value<QColor>(), QColor(160, 160, 164));
        QCOMPARE(cell(1, TStepVerdictModel::ColFirstQuantity + 3).toString(), QStringLiteral("1.200"));

        // The next run starts from a clean page and tab.
        page->runStarted(info());
        QCOMPARE(win->pcMain->tabText(2), TReadingsPage::tabText());
        page->redraw();
        QCOMPARE(m->rowCount(), 0);
        QCOMPARE(page->lbRunVerdict->text(), QStringLiteral("Run verdict: \u2013 (running)"));
        QCOMPARE(page->drawnPoints(0).size(), 0);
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

    // The table shows the current loop only.
    void newLoopNewRows()
    {
        showReadings();
        page->runStarted(info(3, 2));
        const bool act[3] = {true, false, false};
        for (int loop = 1; loop <= 2; ++loop) {
            page->loopStarted(loop);
            for (int step = 1; step <= 2; ++step) {
                page->stepStarted(loop, step, blankRec(), act);
                page->sample(sampleAt(loop * 1000 + step * 100, loop, step, 5, 0.5));
            }
            page->redraw();
            QCOMPARE(page->mdlStepVerdicts->rowCount(), 2);
        }
        page->loopStarted(3);
        page->stepStarted(3, 1, blankRec(), act);
        page->redraw();
        QCOMPARE(page->mdlStepVerdicts->rowCount(), 1);
        QVERIFY(page->lbReadingsInfo->text().contains(QStringLiteral("Loop 3/3")));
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
        QVERIFY(page->timeAxis()->max() >= ms / unit); // the samples fed while hidden are drawn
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

    void saveChart()
    {
        showReadings();
        feedRun(true);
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
        QCOMPARE(img.size(), page->chvReadings->size() * page->chvReadings->devicePixelRatioF());
        flushLogs();
        QVERIFY(win->mmSysMsg->toPlainText().contains(QStringLiteral("File: ") + path + QStringLiteral(".png saved.")));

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
