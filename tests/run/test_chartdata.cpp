// What the Readings chart shows, computed without a window: the step marks of a long run,
// the time unit, the narrowest zoom, a step's stretch, the value axes fitted to the
// readings, the bound lines and their labels, the pixel mapping, a line drawn as one stroke
// per pixel column, and labels stacked without overlap; the live readings as a chart's
// source, the panes, the ticks a pane draws, the failed stretches and failing quantities of
// a tally, and a decimated series as points.
#include "run/chartdata.h"
#include "testfiles.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {
_stepBounds noBounds()
{
    _stepBounds b;
    for (int q = 0; q < kQuantities; ++q)
        b.high[q] = b.low[q] = double(NO_VALUE);
    return b;
}
// A tally fed with steps of `cycles` readings 100 ms apart, output 1 read; step k's
// Vout1 reading is `v[k]` against Vo1_H 5.1, Iout1 0.5 against Io1_L `iLow[k]`.
VerdictTally tallyOf(const QList<double> &v, const QList<double> &iLow, int cycles = 3)
{
    VerdictTally t;
    _runInfo info;
    info.model = QStringLiteral("KTR-720N");
    info.vFormat = QStringLiteral("0.00");
    info.iFormat = QStringLiteral("0.000");
    info.stepCount = int(v.size());
    t.runStarted(info);
    t.loopStarted(1);
    const bool act[3] = {true, false, false};
    int64_t ms = 0;
    for (int k = 0; k < v.size(); ++k) {
        _stepRec r = blankRec();
        r.Vo1_H = 5.1;
        r.Io1_L = iLow[k];
        t.stepStarted(1, k + 1, r, act);
        for (int c = 0; c < cycles; ++c) {
            _readingSample s;
            s.loop = 1;
            s.step = k + 1;
            s.elapsedMs = ms += 100;
            s.read[0] = true;
            s.v[0] = v[k];
            s.i[0] = 0.5;
            t.sample(s);
        }
    }
    return t;
}
} // namespace

class TestChartData : public QObject
{
    Q_OBJECT
private slots:
    // A long run keeps at most the budget of marks: the first, the newest, in time order;
    // at the budget every second one goes.
    void marksOfALongRun()
    {
        std::vector<_stepMark> marks;
        for (int k = 0; k < 8; ++k)
            addStepMark(&marks, _stepMark{double(k) * 100, 1, 1 + k}, 8);
        QCOMPARE(int(marks.size()), 8);
        addStepMark(&marks, _stepMark{800, 2, 1}, 8);
        QList<double> times;
        for (const _stepMark &m : marks)
            times << m.tMs;
        QCOMPARE(times, (QList<double>{0, 200, 400, 600, 800}));
        QCOMPARE(marks.back().loop, 2);

        for (int k = 9; k < 25000; ++k)
            addStepMark(&marks, _stepMark{double(k) * 100, 1 + k / 3, 1 + k % 3}, 1000);
        QVERIFY(marks.size() <= 1000);
        QVERIFY(marks.size() > 500);
        QCOMPARE(marks.front().tMs, 0.0);
        QCOMPARE(marks.back().tMs, 2499900.0);
        for (size_t k = 1; k < marks.size(); ++k)
            QVERIFY(marks[k].tMs > marks[k - 1].tMs);
    }

    void timeUnits_data()
    {
        QTest::addColumn<double>("spanMs");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("title");
        QTest::newRow("10 s") << 10000.0 << 1e-3 << "Run time (s)";
        QTest::newRow("3 min") << 180000.0 << 1e-3 << "Run time (s)";
        QTest::newRow("just over 3 min") << 180001.0 << 1.0 / 60000.0 << "Run time (min)";
        QTest::newRow("3 h") << 3 * 3600000.0 << 1.0 / 60000.0 << "Run time (min)";
        QTest::newRow("just over 3 h") << 3 * 3600000.0 + 1 << 1.0 / 3600000.0 << "Run time (h)";
    }
    void timeUnits()
    {
        QFETCH(double, spanMs);
        QFETCH(double, scale);
        QFETCH(QString, title);
        const TimeUnit u = timeUnit(spanMs);
        QCOMPARE(u.scale, scale);
        QCOMPARE(u.title, title);
    }

    // A zoom goes no narrower than a millisecond, about the middle of what was asked.
    void narrowestZoom_data()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::addColumn<double>("t0");
        QTest::addColumn<double>("t1");
        QTest::addColumn<double>("want0");
        QTest::addColumn<double>("want1");
        QTest::newRow("wide enough") << 1000.0 << 2000.0 << 1000.0 << 2000.0;
        QTest::newRow("exactly 1 ms") << 10.0 << 11.0 << 10.0 << 11.0;
        QTest::newRow("too narrow") << 100.0 << 100.2 << 99.6 << 100.6;
        QTest::newRow("reversed") << 200.0 << 100.0 << 149.5 << 150.5;
        QTest::newRow("not a number") << nan << 5.0 << -0.5 << 0.5;
    }
    void narrowestZoom()
    {
        QFETCH(double, t0);
        QFETCH(double, t1);
        QFETCH(double, want0);
        QFETCH(double, want1);
        widenToMinTimeSpan(&t0, &t1);
        QVERIFY2(std::fabs(t0 - want0) < 1e-9 && std::fabs(t1 - want1) < 1e-9,
                 qPrintable(QStringLiteral("%1 .. %2").arg(t0).arg(t1)));
    }

    void stepStretches_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<double>("want0");
        QTest::addColumn<double>("want1");
        QTest::newRow("a second") << qint64(1000) << qint64(2000) << 950.0 << 2050.0;
        QTest::newRow("at the start") << qint64(0) << qint64(1000) << 0.0 << 1050.0;
        QTest::newRow("no time") << qint64(500) << qint64(500) << 499.95 << 501.05;
    }
    void stepStretches()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(double, want0);
        QFETCH(double, want1);
        double t0, t1;
        stepStretch(start, end, &t0, &t1);
        QVERIFY(std::fabs(t0 - want0) < 1e-9);
        QVERIFY(std::fabs(t1 - want1) < 1e-9);
    }

    void fittedAxes_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::newRow("nothing") << QList<double>{} << -0.08 << 1.08;
        QTest::newRow("one value") << QList<double>{5.0} << 4.75 << 5.25;
        QTest::newRow("near 0") << QList<double>{0.001} << 0.0 << 0.051;
        QTest::newRow("from 0") << QList<double>{0.0, 10.0} << 0.0 << 10.8;
        QTest::newRow("below 0") << QList<double>{-1.0, 1.0} << -1.16 << 1.16;
    }
    void fittedAxes()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, lo);
        QFETCH(double, hi);
        ValueRange r;
        for (double v : values)
            r.widen(v);
        double l, h;
        fittedValueAxis(r, &l, &h);
        QVERIFY2(std::fabs(l - lo) < 1e-9 && std::fabs(h - hi) < 1e-9,
                 qPrintable(QStringLiteral("%1 .. %2").arg(l).arg(h)));
    }

    // Zoomed in time, the values in view and those the lines in view lead to.
    void valuesInView_data()
    {
        QTest::addColumn<double>("x0");
        QTest::addColumn<double>("x1");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::newRow("around a point") << 1.5 << 2.5 << 10.0 << 30.0;
        QTest::newRow("between two points") << 1.2 << 1.8 << 10.0 << 20.0;
        QTest::newRow("the first points") << -1.0 << 0.5 << 0.0 << 10.0;
        QTest::newRow("after the last") << 5.0 << 6.0 << 0.0 << 1.0; // nothing: stays empty
    }
    void valuesInView()
    {
        QFETCH(double, x0);
        QFETCH(double, x1);
        QFETCH(double, lo);
        QFETCH(double, hi);
        const QList<QPointF> pts{{0, 0}, {1, 10}, {2, 20}, {3, 30}, {4, 40}};
        ValueRange r;
        widenInView(&r, pts, x0, x1);
        QCOMPARE(r.lo, lo);
        QCOMPARE(r.hi, hi);
    }

    void axisTitles_data()
    {
        QTest::addColumn<int>("used"); // bit k: output k+1
        QTest::addColumn<QString>("volts");
        QTest::addColumn<QString>("amps");
        QTest::newRow("none") << 0 << "Voltage (V)"
                              << "Current (A)";
        QTest::newRow("output 1") << 1 << "Vout1 (V)"
                                  << "Iout1 (A)";
        QTest::newRow("outputs 1 and 3") << 5 << "Vout1, Vout3 (V)"
                                         << "Iout1, Iout3 (A)";
    }
    void axisTitles()
    {
        QFETCH(int, used);
        QFETCH(QString, volts);
        QFETCH(QString, amps);
        const bool on[3] = {bool(used & 1), bool(used & 2), bool(used & 4)};
        QCOMPARE(valueAxisTitle(on, false), volts);
        QCOMPARE(valueAxisTitle(on, true), amps);
    }

    // The bounds given for the outputs read, H before L, labelled in the quantity's pattern.
    void boundLines()
    {
        ChartContent c;
        c.showBounds = true;
        c.bounds = noBounds();
        c.bounds.high[0] = 5.1; // Vo1_H
        c.bounds.low[1] = 0.4;  // Io1_L
        c.bounds.low[0] = 4.9;  // Vo1_L
        c.bounds.high[4] = 4;   // Vo3_H: output 3 not read
        c.boundRead[0] = true;
        c.boundFromMs = 1000;
        c.boundToMs = 2500;
        c.vFormat = QStringLiteral("0.00");
        c.iFormat = QStringLiteral("0.000");
        const QList<BoundLine> lines = shownBoundLines(c);
        QStringList labels;
        for (const BoundLine &l : lines) {
            labels << l.label;
            QCOMPARE(l.fromMs, 1000.0);
            QCOMPARE(l.toMs, 2500.0);
        }
        QCOMPARE(labels, (QStringList{QStringLiteral("Vo1_H 5.10"), QStringLiteral("Vo1_L 4.90"),
                                      QStringLiteral("Io1_L 0.400")}));
        QCOMPARE(lines[0].q, 0);
        QVERIFY(lines[0].high);
        QCOMPARE(lines[2].q, 1);
        QVERIFY(!lines[2].high);
        QCOMPARE(lines[2].value, 0.4);
        c.showBounds = false;
        QVERIFY(shownBoundLines(c).isEmpty());
    }

    void plotMapping()
    {
        PlotMapping m;
        m.plot = QRectF(10, 20, 200, 100);
        m.xLo = 0;
        m.xHi = 10;
        m.yLo = -1;
        m.yHi = 1;
        QCOMPARE(m.map(QPointF(0, -1)), QPointF(10, 120));
        QCOMPARE(m.map(QPointF(10, 1)), QPointF(210, 20));
        QCOMPARE(m.map(QPointF(5, 0)), QPointF(110, 70));
        QCOMPARE(m.xValue(110), 5.0);
        QCOMPARE(m.yValue(70), 0.0);
        // outside the plot: its edge
        QCOMPARE(m.xValue(0), 0.0);
        QCOMPARE(m.xValue(500), 10.0);
        QCOMPARE(m.yValue(0), 1.0);
        QCOMPARE(m.yValue(500), -1.0);
    }

    // A line of many more points than columns: one stroke per column, from its lowest to
    // its highest point, joined to the column before.
    void strokesPerColumn()
    {
        PlotMapping m;
        m.plot = QRectF(0, 0, 20, 100);
        m.xLo = 0;
        m.xHi = 1;
        m.yLo = 0;
        m.yHi = 100;
        QList<QPointF> pts;
        for (int k = 0; k < 1000; ++k)
            pts << QPointF(k / 1000.0, (k % 10) * 10.0 + k / 100.0);
        const QList<QLineF> strokes = columnStrokes(pts, 0, int(pts.size()), m);
        QCOMPARE(strokes.size(), 20);
        for (int c = 0; c < strokes.size(); ++c) {
            QCOMPARE(strokes[c].x1(), c + 0.5);
            QCOMPARE(strokes[c].x2(), c + 0.5);
        }
        // every point lies on the stroke of its column
        for (const QPointF &p : pts) {
            const QPointF px = m.map(p);
            const QLineF &s = strokes[int(std::floor(px.x()))];
            QVERIFY(px.y() >= std::min(s.y1(), s.y2()) - 1e-9 && px.y() <= std::max(s.y1(), s.y2()) + 1e-9);
        }
        // a stroke reaches back to where the line left the column before
        for (int c = 1; c < strokes.size(); ++c) {
            const QPointF lastBefore = m.map(pts[c * 50 - 1]);
            QVERIFY(lastBefore.y() >= std::min(strokes[c].y1(), strokes[c].y2()) - 1e-9);
            QVERIFY(lastBefore.y() <= std::max(strokes[c].y1(), strokes[c].y2()) + 1e-9);
        }
        // a part of the points only
        QCOMPARE(columnStrokes(pts, 0, 50, m).size(), 1);
    }

    // Labels that would overlap are stacked downwards, top first, and stay above the bottom.
    void stackedLabels()
    {
        const QList<QRectF> boxes{QRectF(0, 50, 40, 10), QRectF(10, 45, 40, 10), QRectF(100, 46, 40, 10),
                                  QRectF(0, 95, 40, 10)};
        const QList<QPair<int, QRectF>> placed = stackLabelBoxes(boxes, 100);
        QCOMPARE(placed.size(), 4);
        QList<int> order;
        for (const auto &p : placed)
            order << p.first;
        QCOMPARE(order, (QList<int>{1, 2, 0, 3})); // by top
        for (int a = 0; a < placed.size(); ++a) {
            QVERIFY(placed[a].second.bottom() <= 100);
            QCOMPARE(placed[a].second.size(), boxes[placed[a].first].size());
            QCOMPARE(placed[a].second.left(), boxes[placed[a].first].left());
        }
        QCOMPARE(placed[0].second.top(), 45.0);     // the first stays
        QCOMPARE(placed[1].second.top(), 46.0);     // beside it, no overlap
        QCOMPARE(placed[2].second.top(), 56.0);     // below the first
        QCOMPARE(placed[3].second.bottom(), 100.0); // kept above the bottom
        for (int a = 0; a + 1 < 3; ++a)
            for (int b = a + 1; b < 3; ++b)
                QVERIFY(!placed[a].second.intersects(placed[b].second));
    }

    // The live readings as a chart's source: all their points whatever is asked, their
    // range and version.
    void liveSource()
    {
        MinMaxSeries s[kQuantities];
        s[1].add(100, 0.5);
        s[1].breakLine();
        s[1].add(300, 0.7);
        const MinMaxSeriesSource src(s);
        QVERIFY(!src.has(0));
        QVERIFY(src.has(1));
        QList<QPointF> pts;
        QList<int> starts{7};
        src.points(1, 250, 260, 1, 0.001, &pts, &starts);
        QCOMPARE(pts, (QList<QPointF>{QPointF(0.1, 0.5), QPointF(0.3, 0.7)}));
        QCOMPARE(starts, (QList<int>{0, 1}));
        double lo, hi;
        QVERIFY(src.valueRange(1, &lo, &hi));
        QCOMPARE(lo, 0.5);
        QCOMPARE(hi, 0.7);
        QVERIFY(!src.valueRange(0, &lo, &hi));
        const uint64_t v = src.version(1);
        s[1].add(400, 0.6);
        QVERIFY(src.version(1) != v);
    }

    // The failed steps of a tally as stretches of run time, merged where they touch; the
    // quantities that failed a bound.
    void failedStretchesAndQuantities_data()
    {
        QTest::addColumn<QList<double>>("v");
        QTest::addColumn<QList<double>>("iLow");
        QTest::addColumn<QList<double>>("stretches"); // from, to, from, to ...
        QTest::addColumn<QList<int>>("failing");
        QTest::newRow("all pass") << QList<double>{5.0, 5.0} << QList<double>{0.4, 0.4} << QList<double>{}
                                  << QList<int>{};
        // step 1 runs 0.1 to 0.3 s (it begins at the run's start), step 2 from its last reading
        QTest::newRow("one failed step") << QList<double>{5.0, 5.3, 5.0} << QList<double>{0.4, 0.4, 0.4}
                                         << QList<double>{300, 600} << QList<int>{0};
        QTest::newRow("touching steps merged") << QList<double>{5.3, 5.0, 5.0, 5.0} << QList<double>{0.4, 0.6, 0.6, 0.4}
                                               << QList<double>{0, 900} << QList<int>{0, 1};
        QTest::newRow("apart") << QList<double>{5.3, 5.0, 5.0} << QList<double>{0.4, 0.4, 0.6}
                               << QList<double>{0, 300, 600, 900} << QList<int>{0, 1};
    }
    void failedStretchesAndQuantities()
    {
        QFETCH(QList<double>, v);
        QFETCH(QList<double>, iLow);
        QFETCH(QList<double>, stretches);
        QFETCH(QList<int>, failing);
        const VerdictTally t = tallyOf(v, iLow);
        QList<double> got;
        for (const auto &s : failedStretches(t))
            got << s.first << s.second;
        QCOMPARE(got, stretches);
        bool f[kQuantities] = {};
        failingQuantities(t, f);
        QList<int> gotFailing;
        for (int q = 0; q < kQuantities; ++q) {
            if (f[q])
                gotFailing << q;
        }
        QCOMPARE(gotFailing, failing);
    }

    void failureTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("q");
        QTest::newRow("voltage high") << "vout1>Vo1_H" << 0;
        QTest::newRow("current low") << "iout2<Io2_L" << 3;
        QTest::newRow("no reading") << "vout3=n/a" << 4;
        QTest::newRow("short") << "vout" << -1;
        QTest::newRow("no output 4") << "iout4>Io4_H" << -1;
        QTest::newRow("foreign") << "xout1>Vo1_H" << -1;
    }
    void failureTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, q);
        QCOMPARE(failedQuantity(text), q);
    }

    // The panes split the plot: voltages above, currents below, the gap between, the same
    // width; a point belongs to the pane it is in or the nearer one.
    void panes()
    {
        const QRectF plot(60, 10, 700, 210);
        const QRectF upper = chartPane(plot, 0), lower = chartPane(plot, 1);
        QCOMPARE(upper.left(), plot.left());
        QCOMPARE(lower.width(), plot.width());
        QCOMPARE(upper.top(), plot.top());
        QCOMPARE(lower.bottom(), plot.bottom());
        QCOMPARE(lower.top() - upper.bottom(), 10.0);
        QVERIFY(upper.height() > lower.height());
        QCOMPARE(chartPaneAt(plot, plot.top()), 0);
        QCOMPARE(chartPaneAt(plot, upper.bottom() + 4), 0);
        QCOMPARE(chartPaneAt(plot, lower.top() - 4), 1);
        QCOMPARE(chartPaneAt(plot, plot.bottom()), 1);
    }

    void ticks_data()
    {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("anchor");
        QTest::addColumn<QList<double>>("ticks");
        QTest::newRow("whole") << 0.0 << 1.0 << 0.2 << 0.0 << QList<double>{0, 0.2, 0.4, 0.6, 0.8, 1.0};
        QTest::newRow("anchored inside") << 0.05 << 0.5 << 0.1 << 0.1 << QList<double>{0.1, 0.2, 0.3, 0.4, 0.5};
        QTest::newRow("across 0") << -1.0 << 1.0 << 0.5 << -1.0 << QList<double>{-1, -0.5, 0, 0.5, 1};
        QTest::newRow("no step") << 0.0 << 1.0 << 0.0 << 0.0 << QList<double>{};
        QTest::newRow("too many") << 0.0 << 1.0 << 1e-6 << 0.0 << QList<double>{};
    }
    void ticks()
    {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(double, step);
        QFETCH(double, anchor);
        QFETCH(QList<double>, ticks);
        const QList<double> got = axisTicks(lo, hi, step, anchor);
        QCOMPARE(got.size(), ticks.size());
        for (int k = 0; k < got.size(); ++k)
            QVERIFY2(std::fabs(got[k] - ticks[k]) < 1e-9, qPrintable(QString::number(got[k])));
    }

    void tickLabels()
    {
        QCOMPARE(tickLabel(0.30000000000000004, QStringLiteral("%g")), QStringLiteral("0.3"));
        QCOMPARE(tickLabel(12.00002, QStringLiteral("%.5f")), QStringLiteral("12.00002"));
        QCOMPARE(tickLabel(12, QStringLiteral("%.2f")), QStringLiteral("12.00"));
        QCOMPARE(tickLabel(1500, QStringLiteral("%g")), QStringLiteral("1500"));
    }

    // A decimated series as points: readings as themselves, a column spanning its lowest
    // and highest, a new piece after a reading without a number.
    void decimatedPoints()
    {
        std::vector<double> t, v;
        for (int k = 0; k < 1000; ++k) {
            t.push_back(k);
            v.push_back(k == 500 ? 9.0 : k == 700 ? std::nan("") : 5.0 + (k % 2) * 0.1);
        }
        _drawSeries few;
        decimateSeries(t.data(), v.data(), t.size(), 697, 703, 100, &few);
        QList<QPointF> pts;
        QList<int> starts;
        drawSeriesPoints(few, 0.001, &pts, &starts);
        QCOMPARE(pts.size(), 8); // 697 ... 703 but 700, and one either side
        QCOMPARE(pts.first(), QPointF(0.696, 5.0));
        QCOMPARE(starts, (QList<int>{0, 4})); // the reading without a number breaks the line

        _drawSeries many;
        decimateSeries(t.data(), v.data(), t.size(), 0, 999, 10, &many);
        drawSeriesPoints(many, 1.0, &pts, &starts);
        QVERIFY(pts.size() <= 4 * 12);
        double top = 0, bottom = 10;
        for (const QPointF &p : pts) {
            top = std::max(top, p.y());
            bottom = std::min(bottom, p.y());
        }
        QCOMPARE(top, 9.0); // the single spike shows
        QCOMPARE(bottom, 5.0);
        for (int k = 1; k < pts.size(); ++k)
            QVERIFY(pts[k].x() >= pts[k - 1].x());
    }
};

QTEST_GUILESS_MAIN(TestChartData)
#include "test_chartdata.moc"
