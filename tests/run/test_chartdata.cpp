// What the Readings chart shows, computed without a window: the step marks of a long run,
// the time unit, the narrowest zoom, a step's stretch, the value axes fitted to the
// readings, the bound lines and their labels, the pixel mapping, a line drawn as one stroke
// per pixel column, and labels stacked without overlap.
#include "run/chartdata.h"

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
};

QTEST_GUILESS_MAIN(TestChartData)
#include "test_chartdata.moc"
