// The chart's arithmetic and texts without a window: 1-2-5 tick steps and round axis
// ends, the file a chosen name is saved as, the run state in words, the title block.
#include "run/chartscale.h"

#include <QtTest>

#include <cmath>

class TestChartScale : public QObject
{
    Q_OBJECT

    static bool oneTwoFive(double step)
    {
        const double mag = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        const double f = step / mag;
        return std::fabs(f - 1) < 1e-9 || std::fabs(f - 2) < 1e-9 || std::fabs(f - 5) < 1e-9;
    }

private slots:
    void tickStep_data()
    {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("intervals");
        QTest::addColumn<double>("step");
        QTest::newRow("0..1") << 0.0 << 1.0 << 8 << 0.2;
        QTest::newRow("0..1 in 5") << 0.0 << 1.0 << 5 << 0.2;
        QTest::newRow("0..1 in 10") << 0.0 << 1.0 << 10 << 0.1;
        QTest::newRow("around 1 V") << 0.977778 << 1.08889 << 8 << 0.02;
        QTest::newRow("0..12.6") << 0.0 << 12.6 << 8 << 2.0;
        QTest::newRow("0..7200 s") << 0.0 << 7200.0 << 8 << 1000.0;
        QTest::newRow("negative") << -3.0 << -1.0 << 8 << 0.5;
        QTest::newRow("empty") << 5.0 << 5.0 << 8 << 0.2;
        QTest::newRow("tiny") << 0.5001 << 0.5004 << 6 << 0.00005;
    }
    void tickStep()
    {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, intervals);
        QFETCH(double, step);
        QVERIFY(qFuzzyCompare(niceTickStep(lo, hi, intervals), step));
    }

    // Round ends on the steps, at most the intervals asked for, every range covered.
    void roundRanges()
    {
        const double ranges[][2] = {{0, 1}, {0.977778, 1.08889}, {4.6, 5.4}, {0, 12.62}, {0.33, 0.331}, {-0.1, 0.05},
                                    {0, 7199}, {11.5, 12.5}, {1e-4, 3e-4}, {3.3, 3.3}};
        for (const auto &r : ranges) {
            double lo, hi, step;
            niceRange(r[0], r[1], 8, &lo, &hi, &step);
            const QString what = QStringLiteral("%1..%2 -> %3..%4 step %5").arg(r[0]).arg(r[1]).arg(lo).arg(hi).arg(step);
            QVERIFY2(oneTwoFive(step), qPrintable(what));
            QVERIFY2(lo <= r[0] && hi >= r[1] && hi > lo, qPrintable(what));
            const double n = (hi - lo) / step;
            QVERIFY2(std::fabs(n - std::round(n)) < 1e-6 && std::round(n) <= 8, qPrintable(what));
            QVERIFY2(std::fabs(lo / step - std::round(lo / step)) < 1e-6, qPrintable(what));
            QVERIFY2(!std::signbit(firstTick(lo, step)) || firstTick(lo, step) != 0, qPrintable(what));
        }
        QCOMPARE(firstTick(0.977778, 0.02), 0.98);
        QCOMPARE(firstTick(-0.01, 0.02), 0.0);
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("svg");
        QTest::newRow("png") << "/o/a.png" << "/o/a.png" << false;
        QTest::newRow("PNG") << "/o/a.PNG" << "/o/a.PNG" << false;
        QTest::newRow("svg") << "/o/a.svg" << "/o/a.svg" << true;
        QTest::newRow("SVG") << "/o/a.SVG" << "/o/a.SVG" << true;
        QTest::newRow("no suffix") << "/o/a" << "/o/a.png" << false;
        QTest::newRow("other suffix") << "/o/KTR-720N_20261216_120000.run1" << "/o/KTR-720N_20261216_120000.run1.png"
                                      << false;
        QTest::newRow("svg in the folder") << "/o.svg/a" << "/o.svg/a.png" << false;
    }
    void fileNames()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, path);
        QFETCH(bool, svg);
        ChartFormat f;
        QCOMPARE(chartFilePath(chosen, &f), path);
        QCOMPARE(f == ChartFormat::Svg, svg);
    }

    void stateWords_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("stopAsked");
        QTest::addColumn<bool>("ended");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("lost");
        QTest::addColumn<QString>("text");
        QTest::newRow("no run") << false << false << false << false << false << "";
        QTest::newRow("no run, old Stop") << false << true << false << false << false << "";
        QTest::newRow("running") << true << false << false << false << false << "Running";
        QTest::newRow("stopping") << true << true << false << false << false << "Stopping";
        QTest::newRow("finished") << false << false << true << false << false << "Finished";
        QTest::newRow("finished after a late Stop") << false << true << true << false << false << "Finished";
        QTest::newRow("stopped") << false << true << true << true << false << "Stopped";
        QTest::newRow("running, link lost") << true << false << false << false << true << "Running, link lost";
        QTest::newRow("stopped, link lost") << false << true << true << true << true << "Stopped, link lost";
    }
    void stateWords()
    {
        QFETCH(bool, running);
        QFETCH(bool, stopAsked);
        QFETCH(bool, ended);
        QFETCH(bool, stopped);
        QFETCH(bool, lost);
        QFETCH(QString, text);
        QCOMPARE(runStateText(running, stopAsked, ended, stopped, lost), text);
    }

    void titleLines()
    {
        _chartTitle t;
        t.model = QStringLiteral("KTR-720N");
        t.identity = QStringLiteral("CORVANE,KTR-720N,SN0001,1.0");
        t.script = QStringLiteral("/data/script/burnin_20261216_101500.txt");
        t.start = QDateTime(QDate(2026, 12, 16), QTime(10, 20, 30, 456), Qt::OffsetFromUTC, 3600);
        t.verdict = Verdict::Fail;
        t.failedSteps = 2;
        t.state = QStringLiteral("Stopped");
        QCOMPARE(chartTitleLines(t),
                 (QStringList{QStringLiteral("Model: KTR-720N    Identity: CORVANE,KTR-720N,SN0001,1.0"),
                              QStringLiteral("Script: /data/script/burnin_20261216_101500.txt"),
                              QStringLiteral("Start: 2026-12-16T10:20:30+01:00"),
                              QStringLiteral("Verdict: FAIL, 2 failed steps (Stopped)")}));
        _chartTitle none;
        QCOMPARE(chartTitleLines(none),
                 (QStringList{QStringLiteral("Model: -    Identity: -"), QStringLiteral("Script: (the grid, not saved)"),
                              QStringLiteral("Start: -"), QStringLiteral("Verdict: \u2013")}));
    }
};

QTEST_GUILESS_MAIN(TestChartScale)
#include "test_chartscale.moc"
