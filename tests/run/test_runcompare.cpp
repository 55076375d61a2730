// A second run laid over an opened one. Runs of the real engine (the same steps at
// different lengths and settings, with one loop or two) are opened from their files; the
// points drawn of the compared run, aligned by run time and by step start, are checked
// against its readings, as are the differences of each step's lowest and highest
// readings and their cells in the verdict table.
#include "run/runcompare.h"
#include "ui/verdictmodel.h"

#include "enginerun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <map>
#include <memory>

using enginerun::N;

namespace {

// The step of the run that has the loop and step number (nullptr: none).
const _runStep *findStep(const RunDocument &doc, int loop, int step)
{
    for (const _runStep &s : doc.steps()) {
        if (s.loop == loop && s.step == step)
            return &s;
    }
    return nullptr;
}

// What points() should give of the compared run: each of its readings with a number whose
// step the opened run has (all of them aligned by run time), at its time on the opened
// run's axis, a piece of line starting at each step and after each reading without one.
struct Expected {
    QList<QPointF> pts;
    QList<int> starts;
};

Expected expectedPoints(const RunDocument &opened, const RunDocument &compared, CompareAlign align, int q)
{
    Expected e;
    const RunReadings &r = compared.readings();
    bool gap = true;
    int lastLoop = -1, lastStep = -1;
    for (size_t k = 0; k < r.size(); ++k) {
        const int loop = r.loop()[k], step = r.step()[k];
        double shift = 0;
        if (align == CompareAlign::StepStart) {
            if (loop != lastLoop || step != lastStep)
                gap = true; // a new step begins a new piece
            lastLoop = loop;
            lastStep = step;
            const _runStep *o = findStep(opened, loop, step);
            if (!o)
                continue;
            shift = o->startMs - findStep(compared, loop, step)->startMs;
        }
        const double v = r.values(q)[k];
        if (std::isnan(v)) {
            gap = true;
            continue;
        }
        if (gap)
            e.starts << int(e.pts.size());
        gap = false;
        e.pts << QPointF(r.timeMs()[k] + shift, v);
    }
    return e;
}

// The lowest and highest reading of each quantity in each loop and step, from the readings'
// own loop and step columns.
struct Range {
    bool have[kQuantities] = {};
    double lo[kQuantities] = {};
    double hi[kQuantities] = {};
};
std::map<std::pair<int, int>, Range> stepRanges(const RunDocument &doc)
{
    std::map<std::pair<int, int>, Range> m;
    const RunReadings &r = doc.readings();
    for (size_t k = 0; k < r.size(); ++k) {
        Range &g = m[{r.loop()[k], r.step()[k]}];
        for (int q = 0; q < kQuantities; ++q) {
            const double v = r.values(q)[k];
            if (std::isnan(v))
                continue;
            g.lo[q] = g.have[q] ? std::min(g.lo[q], v) : v;
            g.hi[q] = g.have[q] ? std::max(g.hi[q], v) : v;
            g.have[q] = true;
        }
    }
    return m;
}

QByteArray at(int q, qsizetype k) { return (quantityTitle(q) + QStringLiteral(" point %1").arg(k)).toUtf8(); }

} // namespace

class TestRunCompare : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    enginerun::QuietSink sink;
    TimingSettings timing{0, 10, 0};
    StopToken stop;
    std::map<QString, std::unique_ptr<RunDocument>> runs;

    // Three steps: output 1 alone; outputs 1 and 2; output 3 alone; their lengths in ms.
    bool makeRun(const QString &name, const int ms[3], double v1, double v3, int loops)
    {
        _stepRec table[kStepGridRows];
        for (_stepRec &r : table)
            r = enginerun::step(0, N, N);
        table[1] = enginerun::step(ms[0], v1, 1);
        table[2] = enginerun::step(ms[1], v1, 1, 12, 0.6);
        table[3] = enginerun::step(ms[2], N, N, N, N, v3, 1);
        const QString report = enginerun::runSteps(table, loops, tmp.path() + QLatin1Char('/') + name, &timing, stop);
        auto doc = std::make_unique<RunDocument>();
        if (report.isEmpty() || !doc->open(report)) {
            qWarning("%s: %s", qPrintable(name), qPrintable(doc->error()));
            return false;
        }
        runs[name] = std::move(doc);
        return true;
    }
    const RunDocument &run(const QString &name) { return *runs.at(name); }

    static void pairs()
    {
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("compared");
        QTest::newRow("longer steps") << "base"
                                      << "longer";
        QTest::newRow("shorter steps") << "longer"
                                       << "base";
        QTest::newRow("compared lacks loop 2") << "base"
                                               << "shorter";
        QTest::newRow("opened lacks loop 2") << "shorter"
                                             << "base";
        QTest::newRow("itself") << "base"
                                << "base";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        exeDir = tmp.path() + QLatin1Char('/');
        setMessageSink(&sink);
        const int base[3] = {60, 60, 40}, longer[3] = {120, 120, 80}, shorter[3] = {30, 30, 20};
        QVERIFY(makeRun(QStringLiteral("base"), base, 5, 3.3, 2));
        QVERIFY(makeRun(QStringLiteral("longer"), longer, 5.2, 3.3, 2));
        QVERIFY(makeRun(QStringLiteral("shorter"), shorter, 5, 3.0, 1));
        QCOMPARE(run(QStringLiteral("base")).steps().size(), size_t(6));
        QCOMPARE(run(QStringLiteral("shorter")).steps().size(), size_t(3));
        // The longer run's steps hold more readings than the base run's.
        for (size_t k = 0; k < 6; ++k)
            QVERIFY(run(QStringLiteral("longer")).steps()[k].rows > run(QStringLiteral("base")).steps()[k].rows);
    }
    void cleanupTestCase()
    {
        setMessageSink(nullptr);
        theLink.timing = nullptr;
    }

    // Over the whole run at more columns than readings, every reading of the compared run
    // is a point: at its own time aligned by run time; aligned by step start, moved with its
    // step onto the start of the opened run's same step, those of steps the opened run
    // lacks left out, the line broken between steps.
    void drawsEveryReadingAligned_data() { pairs(); }
    void drawsEveryReadingAligned()
    {
        QFETCH(QString, opened);
        QFETCH(QString, compared);
        const RunDocument &o = run(opened), &c = run(compared);
        for (CompareAlign align : {CompareAlign::RunTime, CompareAlign::StepStart}) {
            const AlignedSeriesSource src(o, c, align);
            QCOMPARE(src.align(), align);
            const double end = std::max(o.readings().timeMs().back(), c.readings().timeMs().back()) * 2;
            for (int q = 0; q < kQuantities; ++q) {
                const Expected e = expectedPoints(o, c, align, q);
                QList<QPointF> pts;
                QList<int> starts;
                src.points(q, 0, end, 100000, 0.001, &pts, &starts);
                QCOMPARE(pts.size(), e.pts.size());
                for (qsizetype k = 0; k < pts.size(); ++k) {
                    QVERIFY2(pts[k].x() == e.pts[k].x() * 0.001 && pts[k].y() == e.pts[k].y(), at(q, k));
                }
                QCOMPARE(starts, e.starts);
                QCOMPARE(src.has(q), !e.pts.isEmpty());
                double lo = 0, hi = 0;
                QCOMPARE(src.valueRange(q, &lo, &hi), !e.pts.isEmpty());
                if (!e.pts.isEmpty()) {
                    double wantLo = e.pts[0].y(), wantHi = wantLo;
                    for (const QPointF &p : e.pts) {
                        wantLo = std::min(wantLo, p.y());
                        wantHi = std::max(wantHi, p.y());
                    }
                    QCOMPARE(lo, wantLo);
                    QCOMPARE(hi, wantHi);
                }
            }
            // A reading's time on the opened run's axis.
            const RunReadings &r = c.readings();
            for (size_t k = 0; k < r.size(); ++k) {
                const _runStep *os = findStep(o, r.loop()[k], r.step()[k]);
                const double t = r.timeMs()[k];
                if (align == CompareAlign::RunTime)
                    QCOMPARE(src.mapped(t), t);
                else if (!os)
                    QVERIFY(std::isnan(src.mapped(t)));
                else
                    QCOMPARE(src.mapped(t), t + os->startMs - findStep(c, r.loop()[k], r.step()[k])->startMs);
            }
        }
        // Aligned by step start, each step of the compared run begins where the opened
        // run's does.
        const AlignedSeriesSource src(o, c, CompareAlign::StepStart);
        for (size_t k = 0; k < c.steps().size(); ++k) {
            const _runStep *os = findStep(o, c.steps()[k].loop, c.steps()[k].step);
            QCOMPARE(std::isnan(src.shiftOf(k)), os == nullptr);
            if (os)
                QCOMPARE(c.steps()[k].startMs + src.shiftOf(k), os->startMs);
        }
    }

    // A step whose first reading has the time of the step before's last (a clock that did
    // not move between them): each is drawn with its own step.
    void readingsAtOneTimeEitherSideOfAStep()
    {
        const RunDocument &o = run(QStringLiteral("base"));
        const QString dir = tmp.path() + QStringLiteral("/tie");
        QVERIFY(QDir().mkpath(dir));
        QString report;
        for (int k = 0; k < RunFiles::Kinds; ++k) {
            const QString from = o.path(RunFiles::Kind(k));
            const QString to = dir + QLatin1Char('/') + QFileInfo(from).fileName();
            QVERIFY(QFile::copy(from, to));
            if (k == RunFiles::Report)
                report = to;
        }
        // The readings: the first of loop 1 step 2 at the time of the one before.
        const QString csv = dir + QLatin1Char('/') + QFileInfo(o.path(RunFiles::Readings)).fileName();
        QList<QByteArray> lines = fileBytes(csv).split('\n');
        bool tied = false;
        for (qsizetype k = 2; k < lines.size() && !tied; ++k) {
            QList<QByteArray> f = lines[k].split(',');
            if (f.size() > 3 && f[2] == "1" && f[3] == "2") {
                f[1] = lines[k - 1].split(',').at(1);
                lines[k] = f.join(',');
                tied = true;
            }
        }
        QVERIFY(tied);
        QFile out(csv);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(lines.join('\n'));
        out.close();
        RunDocument c;
        QVERIFY2(c.open(report), qPrintable(c.error()));
        QCOMPARE(c.steps()[1].startMs, c.readings().timeMs()[size_t(c.steps()[1].firstRow)]);

        const AlignedSeriesSource src(o, c, CompareAlign::StepStart);
        for (int q = 0; q < kQuantities; ++q) {
            const Expected e = expectedPoints(o, c, CompareAlign::StepStart, q);
            QList<QPointF> pts;
            QList<int> starts;
            src.points(q, 0, o.readings().timeMs().back() * 2, 100000, 1.0, &pts, &starts);
            QCOMPARE(pts, e.pts);
            QCOMPARE(starts, e.starts);
        }
    }

    // Documents that grow (a run followed as it is written): the points and the value
    // range follow, the version changes.
    void followsGrowingRuns()
    {
        const RunDocument &base = run(QStringLiteral("base"));
        const QString dir = tmp.path() + QStringLiteral("/growing");
        QVERIFY(QDir().mkpath(dir));
        QString report, csv, steps;
        for (int k = 0; k < RunFiles::Kinds; ++k) {
            const QString from = base.path(RunFiles::Kind(k));
            const QString to = dir + QLatin1Char('/') + QFileInfo(from).fileName();
            QVERIFY(QFile::copy(from, to));
            if (k == RunFiles::Report)
                report = to;
            if (k == RunFiles::Readings)
                csv = to;
            if (k == RunFiles::Steps)
                steps = to;
        }
        // The readings file cut after a whole line in the middle of the run, the steps
        // file after its header.
        const QByteArray all = fileBytes(csv), allSteps = fileBytes(steps);
        const qsizetype cut = all.indexOf('\n', all.size() / 2) + 1, stepsCut = allSteps.indexOf('\n') + 1;
        QVERIFY(cut > 0 && cut < all.size() && stepsCut > 0);
        QVERIFY(QFile::resize(csv, cut));
        QVERIFY(QFile::resize(steps, stepsCut));
        RunDocument growing;
        QVERIFY2(growing.open(report), qPrintable(growing.error()));
        QVERIFY(growing.readings().size() < base.readings().size());

        const RunDocument &other = run(QStringLiteral("longer"));
        const double end = std::max(base.readings().timeMs().back(), other.readings().timeMs().back()) * 2;
        const AlignedSeriesSource asOpened(growing, other, CompareAlign::StepStart);
        const AlignedSeriesSource asCompared(other, growing, CompareAlign::StepStart);
        const AlignedSeriesSource byTime(other, growing, CompareAlign::RunTime);
        auto check = [&](const AlignedSeriesSource &src, const RunDocument &o, const RunDocument &c) {
            for (int q = 0; q < kQuantities; ++q) {
                const Expected e = expectedPoints(o, c, src.align(), q);
                QList<QPointF> pts;
                QList<int> starts;
                src.points(q, 0, end, 100000, 1.0, &pts, &starts);
                QCOMPARE(pts, e.pts);
                QCOMPARE(starts, e.starts);
                double lo = 0, hi = 0;
                QCOMPARE(src.valueRange(q, &lo, &hi), !e.pts.isEmpty());
                for (const QPointF &p : e.pts)
                    QVERIFY(p.y() >= lo && p.y() <= hi);
            }
        };
        const AlignedSeriesSource *sources[] = {&asOpened, &asCompared, &byTime};
        uint64_t versions[3];
        for (int k = 0; k < 3; ++k) {
            check(*sources[k], k ? other : growing, k ? growing : other);
            versions[k] = sources[k]->version(0);
        }
        // The rest of the readings.
        QFile f(csv);
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write(all.mid(cut)), all.size() - cut);
        f.close();
        QFile g(steps);
        QVERIFY(g.open(QIODevice::Append));
        QCOMPARE(g.write(allSteps.mid(stepsCut)), allSteps.size() - stepsCut);
        g.close();
        QVERIFY2(growing.update(), qPrintable(growing.error()));
        QCOMPARE(growing.readings().size(), base.readings().size());
        for (int k = 0; k < 3; ++k) {
            QVERIFY(sources[k]->version(0) != versions[k]);
            check(*sources[k], k ? other : growing, k ? growing : other);
        }
    }

    // Zoomed in at fewer columns than readings: the lowest and highest reading in view
    // are drawn, and no more than a column's points per column of each step.
    void zoomedStretch_data() { pairs(); }
    void zoomedStretch()
    {
        QFETCH(QString, opened);
        QFETCH(QString, compared);
        const RunDocument &o = run(opened), &c = run(compared);
        const double t0 = o.readings().timeMs().back() / 4, t1 = o.readings().timeMs().back() * 3 / 4;
        for (CompareAlign align : {CompareAlign::RunTime, CompareAlign::StepStart}) {
            const AlignedSeriesSource src(o, c, align);
            for (int q = 0; q < kQuantities; ++q) {
                const Expected e = expectedPoints(o, c, align, q);
                bool any = false;
                double lo = 0, hi = 0;
                for (const QPointF &p : e.pts) {
                    if (p.x() < t0 || p.x() > t1)
                        continue;
                    lo = any ? std::min(lo, p.y()) : p.y();
                    hi = any ? std::max(hi, p.y()) : p.y();
                    any = true;
                }
                QList<QPointF> pts;
                QList<int> starts;
                src.points(q, t0, t1, 2, 1.0, &pts, &starts);
                bool gotAny = false;
                double gotLo = 0, gotHi = 0;
                for (const QPointF &p : pts) {
                    // every point is a reading, or lies between a column's first and last
                    if (p.x() < t0 || p.x() > t1)
                        continue;
                    gotLo = gotAny ? std::min(gotLo, p.y()) : p.y();
                    gotHi = gotAny ? std::max(gotHi, p.y()) : p.y();
                    gotAny = true;
                }
                QCOMPARE(gotAny, any);
                QCOMPARE(gotLo, lo);
                QCOMPARE(gotHi, hi);
                // two columns' points and the readings either side; by step start, each
                // step in view has a column of its own at least
                const qsizetype most = align == CompareAlign::RunTime ? 2 * 4 + 2 : 8 + 6 * qsizetype(c.steps().size());
                QVERIFY2(pts.size() <= most, at(q, pts.size()));
                QVERIFY(starts.isEmpty() || starts[0] == 0);
            }
        }
    }

    // The steps both runs have, in the opened run's order, with the differences of their
    // lowest and highest readings, compared minus opened.
    void differencesOfMinAndMax_data() { pairs(); }
    void differencesOfMinAndMax()
    {
        QFETCH(QString, opened);
        QFETCH(QString, compared);
        const RunDocument &o = run(opened), &c = run(compared);
        const auto oRange = stepRanges(o), cRange = stepRanges(c);
        const std::vector<_stepDifference> diffs = compareSteps(o, c);
        size_t k = 0;
        for (const _runStep &s : o.steps()) {
            if (!findStep(c, s.loop, s.step))
                continue;
            QVERIFY(k < diffs.size());
            const _stepDifference &d = diffs[k++];
            QCOMPARE(d.loop, s.loop);
            QCOMPARE(d.step, s.step);
            const Range &a = oRange.at({s.loop, s.step}), &b = cRange.at({s.loop, s.step});
            for (int q = 0; q < kQuantities; ++q) {
                QCOMPARE(d.have[q], a.have[q] && b.have[q]);
                if (!d.have[q])
                    continue;
                QCOMPARE(d.dMin[q], b.lo[q] - a.lo[q]);
                QCOMPARE(d.dMax[q], b.hi[q] - a.hi[q]);
            }
        }
        QCOMPARE(diffs.size(), k);
        QCOMPARE(k, std::min(o.steps().size(), c.steps().size()));
    }

    // The cells of the settings that differ: output 1 at 5.2 V instead of 5 V (0.52 A
    // into the 10 ohm load), output 3 at 3.0 V instead of 3.3 V.
    void differenceCellsOfTheRuns_data()
    {
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("compared");
        QTest::addColumn<int>("step");
        QTest::addColumn<QStringList>("cells"); // Vout1 Iout1 ... Iout3
        QTest::newRow("output 1 higher") << "base"
                                         << "longer" << 1
                                         << QStringList{"+0.20 / +0.20", "+0.020 / +0.020", "", "", "", ""};
        QTest::newRow("output 1 lower")
            << "longer"
            << "base" << 2 << QStringList{"-0.20 / -0.20", "-0.020 / -0.020", "0.00 / 0.00", "0.000 / 0.000", "", ""};
        QTest::newRow("output 3 lower") << "base"
                                        << "shorter" << 3
                                        << QStringList{"", "", "", "", "-0.30 / -0.30", "-0.030 / -0.030"};
    }
    void differenceCellsOfTheRuns()
    {
        QFETCH(QString, opened);
        QFETCH(QString, compared);
        QFETCH(int, step);
        QFETCH(QStringList, cells);
        const RunDocument &o = run(opened);
        QCOMPARE(o.info().vFormat, QStringLiteral("0.00"));
        QCOMPARE(o.info().iFormat, QStringLiteral("0.000"));
        int seen = 0;
        for (const _stepDifference &d : compareSteps(o, run(compared))) {
            if (d.step != step)
                continue;
            ++seen;
            for (int q = 0; q < kQuantities; ++q)
                QCOMPARE(stepDifferenceText(d, q, q % 2 ? o.info().iFormat : o.info().vFormat), cells[q]);
        }
        QCOMPARE(seen, std::min(o.loopsRun(), run(compared).loopsRun()));
    }

    void differenceText_data()
    {
        QTest::addColumn<double>("dMin");
        QTest::addColumn<double>("dMax");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::newRow("signs") << -0.02 << 0.01 << "0.000"
                               << "-0.020 / +0.010";
        QTest::newRow("none") << 0.0 << 0.0 << "0.00"
                              << "0.00 / 0.00";
        QTest::newRow("rounds to none") << -0.004 << 0.0049 << "0.00"
                                        << "0.00 / 0.00";
        QTest::newRow("rounds half away") << -0.005 << 0.015 << "0.00"
                                          << "-0.01 / +0.02";
        QTest::newRow("large") << 12.5 << -1.25 << "0.0"
                               << "+12.5 / -1.3";
        QTest::newRow("difference of two readings") << 5.02 - 5.0 << 4.98 - 5.0 << "0.00"
                                                    << "+0.02 / -0.02";
    }
    void differenceText()
    {
        QFETCH(double, dMin);
        QFETCH(double, dMax);
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        _stepDifference d;
        d.have[2] = true;
        d.dMin[2] = dMin;
        d.dMax[2] = dMax;
        QCOMPARE(stepDifferenceText(d, 2, pattern), text);
        // A quantity not read in both runs has no cell text.
        QCOMPARE(stepDifferenceText(d, 3, pattern), QString());
    }

    // The verdict table with a compared run: a difference column per quantity after the
    // others, the cells of each row's step, the others unchanged; without it, as before.
    void verdictTableColumns_data() { pairs(); }
    void verdictTableColumns()
    {
        QFETCH(QString, opened);
        QFETCH(QString, compared);
        const RunDocument &o = run(opened), &c = run(compared);
        const QString vf = o.info().vFormat, iff = o.info().iFormat;
        TStepVerdictModel m;
        m.setRows(o.tally(), vf, iff);
        QCOMPARE(m.columnCount(), int(TStepVerdictModel::ColCount));
        QCOMPARE(m.rowCount(), int(o.steps().size()));
        auto cellsOf = [&m] {
            QStringList all;
            for (int r = 0; r < m.rowCount(); ++r) {
                for (int col = 0; col < TStepVerdictModel::ColCount; ++col) {
                    all << m.data(m.index(r, col), Qt::DisplayRole).toString()
                        << m.data(m.index(r, col), Qt::ToolTipRole).toString();
                }
            }
            for (int col = 0; col < TStepVerdictModel::ColCount; ++col)
                all << m.headerData(col, Qt::Horizontal, Qt::DisplayRole).toString();
            return all;
        };
        const QStringList before = cellsOf();

        QSignalSpy inserted(&m, &QAbstractItemModel::columnsInserted);
        QSignalSpy removed(&m, &QAbstractItemModel::columnsRemoved);
        const std::vector<_stepDifference> diffs = compareSteps(o, c);
        m.setDifferences(&diffs, vf, iff, opened, compared);
        QVERIFY(m.hasDifferences());
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), int(TStepVerdictModel::ColFirstDifference));
        QCOMPARE(inserted.at(0).at(2).toInt(), int(TStepVerdictModel::ColCountWithDifferences) - 1);
        QCOMPARE(m.columnCount(), int(TStepVerdictModel::ColCountWithDifferences));
        QCOMPARE(TStepVerdictModel::ColFirstDifference, TStepVerdictModel::ColFailed + 1);
        QCOMPARE(cellsOf(), before);
        const QStringList heads = {"\u0394Vout1", "\u0394Iout1", "\u0394Vout2",
                                   "\u0394Iout2", "\u0394Vout3", "\u0394Iout3"};
        for (int q = 0; q < kQuantities; ++q) {
            const int col = TStepVerdictModel::ColFirstDifference + q;
            QCOMPARE(m.headerData(col, Qt::Horizontal, Qt::DisplayRole).toString(), heads[q]);
            QCOMPARE(m.headerData(col, Qt::Horizontal, Qt::ToolTipRole).toString(),
                     QStringLiteral("Lowest / highest reading of the step: %1 minus %2").arg(compared, opened));
        }
        int withDiff = 0;
        for (int r = 0; r < m.rowCount(); ++r) {
            const _stepResult *row = m.row(r);
            QVERIFY(row);
            const _stepDifference *d = m.differenceAt(r);
            QCOMPARE(d != nullptr, findStep(c, row->loop, row->step) != nullptr);
            withDiff += d != nullptr;
            for (int q = 0; q < kQuantities; ++q) {
                const QModelIndex i = m.index(r, TStepVerdictModel::ColFirstDifference + q);
                const QString text = m.data(i, Qt::DisplayRole).toString();
                const QString tip = m.data(i, Qt::ToolTipRole).toString();
                if (!d) {
                    QCOMPARE(text, QString());
                    QCOMPARE(tip, QStringLiteral("%1 has no loop %2 step %3")
                                      .arg(compared)
                                      .arg(row->loop)
                                      .arg(row->step, 3, 10, QLatin1Char('0')));
                    continue;
                }
                QCOMPARE(d->loop, row->loop);
                QCOMPARE(d->step, row->step);
                QCOMPARE(text, stepDifferenceText(*d, q, q % 2 ? iff : vf));
                if (d->have[q]) {
                    QVERIFY2(tip.startsWith(QStringLiteral("%1 of %2 minus %3: lowest reading ")
                                                .arg(quantityTitle(q), compared, opened)),
                             qPrintable(tip));
                    QVERIFY(tip.contains(text.section(QStringLiteral(" / "), 1)));
                } else {
                    QCOMPARE(text, QString());
                }
            }
        }
        QCOMPARE(size_t(withDiff), diffs.size());

        // Without the comparison, the table is as it was.
        m.setDifferences(nullptr, vf, iff, QString(), QString());
        QVERIFY(!m.hasDifferences());
        QCOMPARE(removed.count(), 1);
        QCOMPARE(m.columnCount(), int(TStepVerdictModel::ColCount));
        QCOMPARE(cellsOf(), before);
        QVERIFY(!m.differenceAt(0));
    }
};

QTEST_GUILESS_MAIN(TestRunCompare)
#include "test_runcompare.moc"
