// The bounded reading series of the chart: a fixed point budget, spikes kept, order kept.
#include "run/minmax.h"

#include <QtTest>

#include <cmath>
#include <limits>

class TestMinMax : public QObject
{
    Q_OBJECT
private slots:
    void fewPointsKeptAsTheyAre()
    {
        MinMaxSeries s(20);
        for (int k = 0; k < 10; ++k)
            s.add(k * 10.0, k);
        const QList<QPointF> p = s.points(0.001);
        QCOMPARE(p.size(), 10);
        QCOMPARE(p.first(), QPointF(0, 0));
        QCOMPARE(p.last(), QPointF(0.09, 9));
    }

    void skipsNaN()
    {
        MinMaxSeries s(20);
        s.add(1, std::numeric_limits<double>::quiet_NaN());
        QVERIFY(s.isEmpty());
        s.add(2, 3);
        double lo = 0, hi = 0;
        QVERIFY(s.valueRange(&lo, &hi));
        QCOMPARE(lo, 3.0);
        QCOMPARE(hi, 3.0);
        s.clear();
        QVERIFY(!s.valueRange(&lo, &hi));
    }

    // However many points go in, the budget holds, the times stay in order, and the
    // single spike of each sign is still there.
    void budgetAndSpikes_data()
    {
        QTest::addColumn<int>("budget");
        QTest::addColumn<int>("count");
        QTest::newRow("2000 / 10^3") << 2000 << 1000;
        QTest::newRow("2000 / 10^5") << 2000 << 100000;
        QTest::newRow("2000 / 10^6") << 2000 << 1000000;
        QTest::newRow("50 / 12345") << 50 << 12345;
    }
    void budgetAndSpikes()
    {
        QFETCH(int, budget);
        QFETCH(int, count);
        MinMaxSeries s(budget);
        const int up = count / 3, down = 2 * count / 3 + 1;
        for (int k = 0; k < count; ++k) {
            double v = 5.0 + 0.01 * std::sin(k * 0.01);
            if (k == up)
                v = 9.5;
            if (k == down)
                v = 0.5;
            s.add(k * 250.0, v); // a cycle every 250 ms
        }
        const QList<QPointF> p = s.points();
        QVERIFY2(p.size() <= budget, qPrintable(QString::number(p.size())));
        QCOMPARE(p.size(), s.pointCount());
        QVERIFY(p.size() >= qMin(count, budget / 4));
        bool sawUp = false, sawDown = false;
        for (int k = 0; k < p.size(); ++k) {
            if (k)
                QVERIFY(p[k].x() >= p[k - 1].x());
            sawUp |= p[k].y() == 9.5 && p[k].x() == up * 250.0;
            sawDown |= p[k].y() == 0.5 && p[k].x() == down * 250.0;
        }
        QVERIFY(sawUp);
        QVERIFY(sawDown);
        QVERIFY(p.first().x() < s.bucketWidth()); // from the first bucket
        double lo, hi;
        QVERIFY(s.valueRange(&lo, &hi));
        QCOMPARE(lo, 0.5);
        QCOMPARE(hi, 9.5);
    }

    // Points at the same time (or a clock step back) join the last bucket.
    void sameTime()
    {
        MinMaxSeries s(10);
        s.add(100, 1);
        s.add(100, 3);
        s.add(99, 2);
        QCOMPARE(s.bucketCount(), 1);
        const QList<QPointF> p = s.points();
        QCOMPARE(p.size(), 2);
        QCOMPARE(p[0].y(), 1.0);
        QCOMPARE(p[1].y(), 3.0);
    }

    // Within a bucket the later extreme comes second (a falling edge stays falling).
    void orderInBucket()
    {
        MinMaxSeries s(4, 1000); // two buckets of a second
        s.add(0, 5);
        s.add(100, 9);
        s.add(200, 1);
        const QList<QPointF> p = s.points();
        QCOMPARE(p.size(), 2);
        QCOMPARE(p[0], QPointF(100, 9));
        QCOMPARE(p[1], QPointF(200, 1));
    }

    // A break starts a new piece at the next bucket; breaks before the first point or
    // within a bucket make none.
    void breaks()
    {
        MinMaxSeries s(100);
        s.breakLine();
        s.add(0, 1);
        s.add(10, 2);
        s.breakLine();
        s.add(20, 3);
        s.add(30, 4);
        QList<int> starts;
        QCOMPARE(s.points(1.0, &starts).size(), 4);
        QCOMPARE(starts, (QList<int>{0, 2}));
        s.clear();
        s.add(0, 1);
        QCOMPARE(s.points(1.0, &starts).size(), 1);
        QCOMPARE(starts, QList<int>{0});
    }

    void versionCounts()
    {
        MinMaxSeries s;
        const uint64_t v0 = s.version();
        s.add(1, 1);
        QVERIFY(s.version() != v0);
        const uint64_t v1 = s.version();
        s.add(2, std::numeric_limits<double>::infinity());
        QCOMPARE(s.version(), v1);
    }
};

QTEST_GUILESS_MAIN(TestMinMax)
#include "test_minmax.moc"
