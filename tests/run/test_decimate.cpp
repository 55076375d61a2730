// The points a chart draws of a series over a stretch of time: every reading when the
// stretch holds no more than there are pixel columns, else per column its lowest,
// highest, first and last reading, checked against a plain count over the readings, with
// and without the block summary; readings without a number break the line.
#include "run/decimate.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Series {
    std::vector<double> t, v;
};

// n readings 10 ms apart (a few at the same time), a random walk with runs of readings
// without a number and single spikes.
Series walk(size_t n, quint32 seed)
{
    QRandomGenerator rng(seed);
    Series s;
    double t = 0, x = 5;
    for (size_t k = 0; k < n; ++k) {
        t += rng.bounded(8) == 0 ? 0.0 : 10.0;
        x += (rng.generateDouble() - 0.5) * 0.01;
        double y = x;
        if (rng.bounded(5000) == 0)
            y = x + (rng.bounded(2) ? 50 : -50); // a spike
        s.t.push_back(t);
        s.v.push_back(y);
    }
    for (int runs = 0; runs < int(n / 2000) + 2; ++runs) { // stretches without a number
        const size_t at = rng.bounded(quint32(n));
        const size_t len = 1 + rng.bounded(rng.bounded(2) ? 3u : 700u);
        for (size_t k = at; k < std::min(n, at + len); ++k)
            s.v[k] = std::nan("");
    }
    return s;
}

// The same as decimateSeries, the plain way.
_drawSeries expected(const Series &s, double t0, double t1, int columns)
{
    _drawSeries out;
    const size_t n = s.t.size();
    size_t i0 = 0, i1 = 0;
    while (i0 < n && s.t[i0] < t0)
        ++i0;
    i1 = i0;
    while (i1 < n && s.t[i1] <= t1)
        ++i1;
    out.begin = i0;
    out.end = i1;
    bool gap = false;
    auto single = [&](size_t i) {
        if (std::isnan(s.v[i])) {
            gap = true;
            return;
        }
        _drawPoint p;
        p.t = p.tLast = s.t[i];
        p.first = p.last = p.lo = p.hi = s.v[i];
        p.count = 1;
        p.gapBefore = gap && !out.points.empty();
        gap = false;
        out.points.push_back(p);
    };
    const size_t a = i0 > 0 ? i0 - 1 : 0;
    const size_t b = i1 < n ? i1 + 1 : n;
    if (i1 - i0 <= size_t(columns)) {
        for (size_t i = a; i < b; ++i)
            single(i);
        return out;
    }
    out.every = false;
    if (a < i0)
        single(a);
    const double w = (t1 - t0) / columns;
    std::vector<std::vector<size_t>> col(static_cast<size_t>(columns));
    int c = 0;
    for (size_t i = i0; i < i1; ++i) {
        while (c + 1 < columns && s.t[i] >= t0 + (c + 1) * w)
            ++c;
        col[size_t(c)].push_back(i);
    }
    for (const std::vector<size_t> &idx : col) {
        if (idx.empty())
            continue;
        _drawPoint p;
        bool any = false, leading = false, nanAfterNumber = false, inside = false;
        for (size_t i : idx) {
            const double x = s.v[i];
            if (std::isnan(x)) {
                if (!any)
                    leading = true;
                else
                    nanAfterNumber = true;
                continue;
            }
            if (!any) {
                p.t = s.t[i];
                p.first = p.lo = p.hi = x;
            }
            if (nanAfterNumber)
                inside = true;
            nanAfterNumber = false;
            any = true;
            p.tLast = s.t[i];
            p.last = x;
            p.lo = std::min(p.lo, x);
            p.hi = std::max(p.hi, x);
            ++p.count;
        }
        if (!any) {
            gap = true;
            continue;
        }
        p.gapBefore = (gap || leading) && !out.points.empty();
        p.gapInside = inside;
        out.points.push_back(p);
        gap = nanAfterNumber;
    }
    if (i1 < b)
        single(i1);
    return out;
}

void compare(const _drawSeries &got, const _drawSeries &want)
{
    QCOMPARE(got.every, want.every);
    QCOMPARE(got.begin, want.begin);
    QCOMPARE(got.end, want.end);
    QCOMPARE(got.points.size(), want.points.size());
    for (size_t k = 0; k < want.points.size(); ++k) {
        const _drawPoint &a = got.points[k];
        const _drawPoint &b = want.points[k];
        const QByteArray at = "point " + QByteArray::number(qulonglong(k));
        QVERIFY2(a.t == b.t && a.tLast == b.tLast, at);
        QVERIFY2(a.first == b.first && a.last == b.last && a.lo == b.lo && a.hi == b.hi, at);
        QVERIFY2(a.count == b.count, at);
        QVERIFY2(a.gapBefore == b.gapBefore && a.gapInside == b.gapInside, at);
    }
}

} // namespace

class TestDecimate : public QObject
{
    Q_OBJECT

private slots:
    // Few readings: each is a point; a reading without a number breaks the line before the
    // next; the readings just outside the stretch are there too.
    void everyReadingWhenFew()
    {
        const Series s{{0, 10, 20, 30, 40, 50, 60, 70}, {1, 2, 3, std::nan(""), 5, 6, 7, 8}};
        _drawSeries d;
        decimateSeries(s.t.data(), s.v.data(), s.t.size(), 15, 55, 100, &d);
        QVERIFY(d.every);
        QCOMPARE(d.begin, size_t(2));
        QCOMPARE(d.end, size_t(6));
        QCOMPARE(d.points.size(), size_t(5)); // 10 (before), 20, 40, 50, 60 (after)
        const double ts[] = {10, 20, 40, 50, 60};
        for (size_t k = 0; k < d.points.size(); ++k)
            QCOMPARE(d.points[k].t, ts[k]);
        QVERIFY(!d.points[1].gapBefore);
        QVERIFY(d.points[2].gapBefore); // 30 had no number
        QVERIFY(!d.points[3].gapBefore);
    }

    // Many readings: per column what a plain count gives, for the whole run, zoomed in,
    // at either end, past the ends, a stretch of one reading, and with the summary.
    void columnsWhenMany_data()
    {
        QTest::addColumn<double>("from"); // fraction of the series' time span
        QTest::addColumn<double>("to");
        QTest::addColumn<int>("columns");
        QTest::newRow("whole run") << 0.0 << 1.0 << 997;
        QTest::newRow("zoomed in") << 0.4 << 0.43 << 640;
        QTest::newRow("start") << -0.1 << 0.05 << 300;
        QTest::newRow("end") << 0.98 << 1.2 << 300;
        QTest::newRow("few columns") << 0.0 << 1.0 << 3;
        QTest::newRow("narrow: every reading") << 0.5 << 0.5004 << 1000;
        QTest::newRow("past the end") << 1.5 << 2.0 << 100;
    }
    void columnsWhenMany()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(int, columns);
        const Series s = walk(60000, 7);
        const double span = s.t.back();
        const double t0 = from * span, t1 = to * span;
        const _drawSeries want = expected(s, t0, t1, columns);
        _drawSeries plain, fast;
        decimateSeries(s.t.data(), s.v.data(), s.t.size(), t0, t1, columns, &plain);
        compare(plain, want);
        SeriesSummary sum;
        sum.extend(s.v.data(), s.v.size() / 3); // grown in two parts, as a followed run does
        sum.extend(s.v.data(), s.v.size());
        decimateSeries(s.t.data(), s.v.data(), s.t.size(), t0, t1, columns, &fast, &sum);
        compare(fast, want);
        QVERIFY(want.points.size() <= size_t(columns) + 2 || want.every);
    }

    // A single reading far from the rest shows however far out the view is.
    void aSpikeAlwaysShows()
    {
        std::vector<double> t(200000), v(200000, 1.0);
        for (size_t k = 0; k < t.size(); ++k)
            t[k] = double(k);
        v[123457] = 9;
        SeriesSummary sum;
        sum.extend(v.data(), v.size());
        for (int columns : {1, 7, 500, 1000}) {
            _drawSeries d;
            decimateSeries(t.data(), v.data(), t.size(), 0, t.back(), columns, &d, &sum);
            double hi = 0;
            for (const _drawPoint &p : d.points)
                hi = std::max(hi, p.hi);
            QCOMPARE(hi, 9.0);
        }
    }

    void nothingToDraw()
    {
        const Series s{{0, 10}, {1, 2}};
        _drawSeries d;
        decimateSeries(s.t.data(), s.v.data(), 0, 0, 10, 100, &d);
        QVERIFY(d.points.empty());
        decimateSeries(s.t.data(), s.v.data(), 2, 10, 0, 100, &d); // a reversed stretch
        QVERIFY(d.points.empty());
        const Series none{{0, 10, 20}, {std::nan(""), std::nan(""), std::nan("")}};
        decimateSeries(none.t.data(), none.v.data(), 3, 0, 20, 1, &d);
        QVERIFY(d.points.empty());
    }
};

QTEST_APPLESS_MAIN(TestDecimate)
#include "test_decimate.moc"
