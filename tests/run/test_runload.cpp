// A run opened from its files. Runs of the real engine against the simulated GPIB supply
// (a pass, a fail by a bound, readings that stop coming, a stopped run, a run whose files
// were taken mid-run as a kill leaves them) are opened from each of their files and
// compared with what the run's own observers held at that moment: every reading, every
// step, the verdicts. Damaged and foreign files are refused with the file and the line,
// also under random damage; a run is followed while the engine writes it; a growing file
// is read in whole lines only.
#include "core/globals.h"
#include "core/msglog.h"
#include "core/seams.h"
#include "link/comm.h"
#include "procedure/script.h"
#include "run/csvlog.h"
#include "run/documentchart.h"
#include "run/engine.h"
#include "run/runload.h"
#include "run/runrecord.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <sys/stat.h>

namespace {

constexpr double N = -9999.0;

// A run's messages go nowhere.
struct QuietSink : MessageSink {
    void clearLogs() override {}
    void systemLine(const QString &, bool) override {}
    void outputLine(const QString &) override {}
    void status(const QString &, int) override {}
    bool keepsExchangeLines() const override { return false; }
};

// Every sample of a run, and a hook on each.
struct Watcher : RunObserver {
    QString reportPath;
    QVector<_readingSample> samples;
    std::function<void(const _readingSample &)> onSample;
    std::function<void()> onStart;
    void runStarted(const _runInfo &info) override
    {
        reportPath = info.reportPath;
        samples.clear();
        if (onStart)
            onStart();
    }
    void sample(const _readingSample &s) override
    {
        samples << s;
        if (onSample)
            onSample(s);
    }
};

// What a run left and what its observers held then: at its end, or at the moment its
// files were copied (as a kill leaves them).
struct Outcome {
    QString report; // the report of the files to open
    QVector<_readingSample> samples;
    VerdictTally tally; // its CSV writer's verdicts
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &data, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile f(path);
    return f.open(mode) && f.write(data) == data.size();
}

QString runFile(const QString &report, RunFiles::Kind k)
{
    QString base;
    QString err;
    runBaseOf(report, &base, &err);
    return runFileName(base, k);
}

QString nameOf(const QString &path) { return QFileInfo(path).fileName(); }

// The four files of the run copied into `dir`; the copy's report path.
QString copyRun(const QString &report, const QString &dir)
{
    QDir().mkpath(dir);
    for (int k = 0; k < RunFiles::Kinds; ++k) {
        const QString from = runFile(report, RunFiles::Kind(k));
        const QString to = dir + QLatin1Char('/') + nameOf(from);
        QFile::remove(to);
        QFile::copy(from, to);
    }
    return dir + QLatin1Char('/') + nameOf(report);
}

bool sameNumber(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The tally the document replayed against the run's own, row by row and as a whole.
void compareTallies(const VerdictTally &got, const VerdictTally &want)
{
    QCOMPARE(got.rowCount(), want.rowCount());
    for (size_t k = 0; k < want.rowCount(); ++k) {
        const _stepResult &a = got.rowAt(k);
        const _stepResult &b = want.rowAt(k);
        const QByteArray at = QStringLiteral("row %1 (loop %2 step %3)").arg(k).arg(b.loop).arg(b.step).toUtf8();
        QVERIFY2(a.loop == b.loop && a.step == b.step && a.serial == b.serial, at);
        QVERIFY2(a.cycles == b.cycles && a.checks == b.checks && a.failures == b.failures, at);
        QVERIFY2(a.startMs == b.startMs && a.endMs == b.endMs, at);
        QVERIFY2(a.failed == b.failed, at + ": " + a.failed.join(' ').toUtf8() + " / " + b.failed.join(' ').toUtf8());
        QVERIFY2(a.unchecked == b.unchecked, at);
        for (int o = 0; o < 3; ++o)
            QVERIFY2(a.read[o] == b.read[o], at + " read " + QByteArray::number(o + 1));
        for (int q = 0; q < kQuantities; ++q) {
            QVERIFY2(a.readings[q] == b.readings[q], at);
            QVERIFY2(a.bounds.high[q] == b.bounds.high[q] && a.bounds.low[q] == b.bounds.low[q], at + " bounds");
            if (b.readings[q] > 0)
                QVERIFY2(a.min[q] == b.min[q] && a.max[q] == b.max[q], at + " min/max");
        }
        QCOMPARE(failedBoundsText(a, got.info().vFormat, got.info().iFormat),
                 failedBoundsText(b, want.info().vFormat, want.info().iFormat));
    }
    QCOMPARE(got.running(), want.running());
    QCOMPARE(got.runVerdict(), want.runVerdict());
    QCOMPARE(got.run().checks, want.run().checks);
    QCOMPARE(got.run().failedSteps, want.run().failedSteps);
    QCOMPARE(got.run().ended, want.run().ended);
    QCOMPARE(got.run().stopped, want.run().stopped);
    QCOMPARE(got.run().word(), want.run().word());
    QCOMPARE(got.droppedRows(), want.droppedRows());
    QCOMPARE(got.currentLoopNumber(), want.currentLoopNumber());
    QCOMPARE(got.currentStep() ? got.currentStep()->serial : 0, want.currentStep() ? want.currentStep()->serial : 0);
    for (int o = 0; o < 3; ++o)
        QCOMPARE(got.outputUsed(o), want.outputUsed(o));
}

// Every reading of the document against the samples of the run.
void compareReadings(const RunDocument &doc, const QVector<_readingSample> &samples)
{
    const RunReadings &r = doc.readings();
    QCOMPARE(qsizetype(r.size()), samples.size());
    for (qsizetype k = 0; k < samples.size(); ++k) {
        const _readingSample &s = samples[k];
        const QByteArray at = "reading " + QByteArray::number(k);
        QVERIFY2(r.timeMs()[size_t(k)] == double(s.elapsedMs), at);
        QVERIFY2(r.wallMs()[size_t(k)] == s.wallClock.toMSecsSinceEpoch(), at);
        QVERIFY2(r.loop()[size_t(k)] == s.loop && r.step()[size_t(k)] == s.step, at);
        for (int o = 0; o < 3; ++o) {
            const double nan = std::nan("");
            QVERIFY2(sameNumber(r.values(quantityIndex(o, false))[size_t(k)], s.read[o] ? s.v[o] : nan), at);
            QVERIFY2(sameNumber(r.values(quantityIndex(o, true))[size_t(k)], s.read[o] ? s.i[o] : nan), at);
        }
    }
}

// The steps of the document against the rows of a tally that kept them all.
void compareSteps(const RunDocument &doc, const VerdictTally &want)
{
    QCOMPARE(doc.steps().size(), want.rowCount());
    int64_t row = 0;
    for (size_t k = 0; k < want.rowCount(); ++k) {
        const _runStep &s = doc.steps()[k];
        const _stepResult &r = want.rowAt(k);
        QCOMPARE(s.loop, r.loop);
        QCOMPARE(s.step, r.step);
        QCOMPARE(s.rows, r.cycles);
        QCOMPARE(s.firstRow, row);
        QCOMPARE(s.startMs, double(r.startMs));
        QCOMPARE(s.verdict, r.verdict());
        row += s.rows;
    }
}

// What the chart is given of a document: a mark per step, the outputs and the quantities
// that failed as the tally has them, the last step's bounds up to the latest reading, and
// from its source every reading of a zoomed stretch and each column's extremes of the whole
// run.
void checkContent(const RunDocument &doc)
{
    DocumentSeriesSource source(doc);
    ChartContent c;
    fillDocumentContent(doc, &source, nullptr, 1000, &c);
    QCOMPARE(c.source, &source);
    QCOMPARE(c.marks.size(), doc.steps().size());
    for (size_t k = 0; k < doc.steps().size(); ++k) {
        QCOMPARE(c.marks[k].tMs, doc.steps()[k].startMs);
        QCOMPARE(c.marks[k].step, doc.steps()[k].step);
    }
    const std::vector<double> &time = doc.readings().timeMs();
    QCOMPARE(c.lastMs, time.back());
    QCOMPARE(c.failedStretches, doc.failedStretches());
    QVERIFY(c.showBounds);
    QCOMPARE(c.boundFromMs, doc.steps().back().startMs);
    QCOMPARE(c.boundToMs, time.back());
    bool failing[kQuantities] = {};
    for (size_t k = 0; k < doc.tally().rowCount(); ++k) {
        for (const QString &f : doc.tally().rowAt(k).failed)
            failing[f.mid(4, 1).toInt() * 2 - 2 + (f.startsWith(QLatin1Char('i')) ? 1 : 0)] = true;
    }
    for (int q = 0; q < kQuantities; ++q) {
        QCOMPARE(c.failing[q], failing[q]);
        const std::vector<double> &v = doc.readings().values(q);
        const size_t numbers = size_t(std::count_if(v.begin(), v.end(), [](double x) { return !std::isnan(x); }));
        QCOMPARE(source.has(q), numbers > 0);
        if (!numbers)
            continue;
        // A stretch of the first step: its readings and one beyond each end.
        const _runStep &s = doc.steps().front();
        const double t0 = time[size_t(s.firstRow)], t1 = time[size_t(s.firstRow + s.rows - 1)];
        QList<QPointF> pts;
        QList<int> starts;
        source.points(q, t0, t1, 800, 1.0, &pts, &starts);
        size_t inside = 0;
        for (size_t r = 0; r < time.size(); ++r)
            inside += time[r] >= t0 && time[r] <= t1 && !std::isnan(v[r]);
        QVERIFY2(size_t(pts.size()) >= inside && size_t(pts.size()) <= inside + 2,
                 qPrintable(QStringLiteral("%1 points, %2 readings").arg(pts.size()).arg(inside)));
        // The whole run in two columns: its lowest and highest reading are drawn.
        source.points(q, 0, time.back(), 2, 1.0, &pts, &starts);
        double lo = 0, hi = 0;
        QVERIFY(source.valueRange(q, &lo, &hi));
        double wantLo = INFINITY, wantHi = -INFINITY;
        for (double x : v) {
            if (!std::isnan(x)) {
                wantLo = std::min(wantLo, x);
                wantHi = std::max(wantHi, x);
            }
        }
        QVERIFY(lo == wantLo && hi == wantHi);
        double drawnLo = pts.first().y(), drawnHi = drawnLo;
        for (const QPointF &p : pts) {
            drawnLo = std::min(drawnLo, p.y());
            drawnHi = std::max(drawnHi, p.y());
        }
        QCOMPARE(drawnLo, lo);
        QCOMPARE(drawnHi, hi);
    }
}

} // namespace

class TestRunLoad : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QuietSink sink;
    TimingSettings timing{0, 10, 0};
    StopToken stop;
    _stepRec table[kStepGridRows];
    int runs = 0;

    bool openGpib(const QString &devices, int addr)
    {
        qputenv("PSU_GPIBSIM_DEVICES", devices.toLatin1());
        qputenv("PSU_GPIBSIM_TIMEOUT_MS", "60");
        theLink.mode = 0;
        theLink.term = 0;
        theLink.gpib_addr = addr;
        theLink.timing = &timing;
        return comm_open(&theLink, true) > 0;
    }

    static _stepRec step(int32_t ms, double v1, double i1, double v2 = N, double i2 = N, double v3 = N, double i3 = N)
    {
        _stepRec r = blankRec();
        r.periodText = QStringLiteral("%1ms").arg(ms);
        r.periodMs = ms;
        r.Vset1 = v1;
        r.Iset1 = i1;
        r.Vset2 = v2;
        r.Iset2 = i2;
        r.Vset3 = v3;
        r.Iset3 = i3;
        return r;
    }

    // Three steps: output 1 alone with its bounds; outputs 1 and 2 (output 2 limited to
    // 6 V by its 0.6 A into 10 ohm) with bounds on both; output 3 without any bound.
    // `failing`: output 2's high voltage bound below its 6 V.
    void procedure(bool failing)
    {
        for (_stepRec &r : table)
            r = step(0, N, N);
        table[1] = step(60, 5, 1);
        table[1].Vo1_H = 5.1;
        table[1].Vo1_L = 4.9;
        table[1].Io1_H = 0.6;
        table[1].Io1_L = 0.4;
        table[2] = step(60, 5, 1, 12, 0.6);
        table[2].Vo1_H = 5.1;
        table[2].Vo2_H = failing ? 5.5 : 6.5;
        table[2].Vo2_L = 5.5;
        table[2].Io2_H = 0.7;
        table[2].Vo3_H = 1; // output 3 is not driven: this bound is not checked
        table[3] = step(40, N, N, N, N, 3.3, 1);
    }

    _runSetup setup(int loops, const QString &dir)
    {
        _runSetup s;
        s.table = table;
        const _stepRange r = findSteps(table, kStepGridRows);
        s.endRow = r.endRow;
        s.totalPeriod = r.totalPeriod;
        s.loopCount = loops;
        s.model = QStringLiteral("KTR-720N");
        s.outputDir = dir + QLatin1Char('/');
        QDir().mkpath(dir);
        return s;
    }

    // Runs the procedure with the CSV writer, the record and a watcher. `at`, when given,
    // is called on every sample with the CSV writer and whether to copy the files now;
    // the outcome is then that copy.
    Outcome run(const QString &devices, int addr, int loops, const _recordFacts &facts,
                const std::function<bool(const _readingSample &)> &copyWhen = nullptr,
                const std::function<void(const _readingSample &, const QString &report)> &onSample = nullptr)
    {
        Outcome out;
        const QString dir = tmp.path() + QStringLiteral("/run%1").arg(++runs);
        if (!openGpib(devices, addr)) {
            qWarning("cannot open the simulated instrument");
            return out;
        }
        CsvLog csv([](const QString &) {});
        RunRecord record(facts, [](const QString &) {});
        Watcher watcher;
        bool copied = false;
        watcher.onSample = [&](const _readingSample &s) {
            if (onSample)
                onSample(s, watcher.reportPath);
            if (!copied && copyWhen && copyWhen(s)) {
                copied = true;
                out.report = copyRun(watcher.reportPath, dir + QStringLiteral("/copy"));
                out.samples = watcher.samples;
                out.tally = csv.tally();
            }
        };
        RunEngine engine;
        engine.addObserver(&csv);
        engine.addObserver(&record);
        engine.addObserver(&watcher);
        engine.run(setup(loops, dir), RunContext{RunProfile{}, timing, stop});
        comm_open(&theLink, false);
        if (!copied) {
            out.report = engine.reportPath();
            out.samples = watcher.samples;
            out.tally = csv.tally();
        }
        return out;
    }

    _recordFacts facts(int addr) const
    {
        _recordFacts f;
        f.toolVersion = QStringLiteral("1.0.0");
        f.frontEnd = QStringLiteral("command line");
        f.identity = QStringLiteral("CORVANE,KTR-720N,SN000123,V2.01");
        f.interfaceKind = QStringLiteral("gpib");
        f.gpibAddress = addr;
        f.unit.dut = QStringLiteral("SN-0042 \"rev B\"");
        f.unit.station = QStringLiteral("bench 3");
        return f;
    }

    // One passing run of two loops, made once: the files the tests below damage.
    Outcome good;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        exeDir = tmp.path() + QLatin1Char('/');
        QDir(tmp.path()).mkpath(QStringLiteral("ports"));
        seams::setMessageBoxHandler([](const QString &) {});
        setMessageSink(&sink);
        procedure(false);
        good = run(QStringLiteral("12=KTR-720N"), 12, 2, facts(12));
        QVERIFY(QFile::exists(good.report));
        QVERIFY(good.samples.size() >= 6);
    }
    void init()
    {
        stop.clear();
        procedure(false);
    }
    void cleanupTestCase()
    {
        setMessageSink(nullptr);
        theLink.timing = nullptr;
    }

    // The numbers of the files read as from_chars reads them, to the last bit; what is no
    // number is refused.
    void readsNumbersExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        for (const char *t : {"5.00", "-0.012", "0.000", "-0.00", "12.5", ".5", "5.", "1e-3", "2.5E+2",
                              "123456789012345", "1234567890123456789", "0.1234567890123456789", "99999999999999.9"})
            QTest::newRow(t) << QString::fromLatin1(t) << true;
        for (const char *t : {"nan", "inf", "-inf", "+1", " 1", "1 ", "1,5", "--1", "-", ".", "1e999", "0x10", "1e"})
            QTest::newRow(t) << QString::fromLatin1(t) << false;
    }
    void readsNumbersExactly()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        const QByteArray b = text.toLatin1();
        double got = 0, want = 0;
        QCOMPARE(csvDoubleField(std::string_view(b.constData(), size_t(b.size())), &got), ok);
        if (!ok)
            return;
        QVERIFY(std::from_chars(b.constData(), b.constData() + b.size(), want).ec == std::errc());
        QCOMPARE(std::memcmp(&got, &want, sizeof got), 0);
    }
    void readsReadingsAsFromChars()
    {
        double got = 0, want = 0;
        QRandomGenerator rng(42);
        for (int k = 0; k < 200000; ++k) {
            const int decimals = int(rng.bounded(7));
            const QByteArray t =
                QByteArray(rng.bounded(2) ? "-" : "")
                + QByteArray::number(rng.generateDouble() * std::pow(10.0, rng.bounded(9)), 'f', decimals);
            QVERIFY(csvDoubleField(std::string_view(t.constData(), size_t(t.size())), &got));
            QVERIFY(std::from_chars(t.constData(), t.constData() + t.size(), want).ec == std::errc());
            QVERIFY2(std::memcmp(&got, &want, sizeof got) == 0, t.constData());
        }
    }

    // Runs of every kind, opened from their files: the readings, the steps and the
    // verdicts are those the run's own observers held, the record's facts are there.
    void opensWhatTheRunWrote_data()
    {
        QTest::addColumn<QString>("devices");
        QTest::addColumn<int>("address");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<QString>("action"); // "", "stop" or "copy" at loop 2 step `atStep`
        QTest::addColumn<int>("atStep");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("verdict"); // the run row's verdict word
        QTest::addColumn<QString>("runState");

        QTest::newRow("pass") << "12=KTR-720N" << 12 << false << "" << 0 << "ended"
                              << "pass"
                              << "Finished";
        QTest::newRow("fail") << "12=KTR-720N" << 12 << true << "" << 0 << "ended"
                              << "fail"
                              << "Finished";
        // The instrument falls silent in loop 2: its readings are "n/a(*)" from then on.
        QTest::newRow("readings stop") << "14=KTR-720N:silent-after=40" << 14 << false << "" << 0 << "ended"
                                       << "fail"
                                       << "Finished";
        QTest::newRow("stopped") << "12=KTR-720N" << 12 << false << "stop" << 1 << "ended"
                                 << "incomplete"
                                 << "Stopped";
        QTest::newRow("killed") << "12=KTR-720N" << 12 << true << "copy" << 2 << "running"
                                << "fail"
                                << "Running";
        QTest::newRow("killed in loop 2 step 1") << "12=KTR-720N" << 12 << false << "copy" << 1 << "running"
                                                 << "pass"
                                                 << "Running";
    }
    void opensWhatTheRunWrote()
    {
        QFETCH(QString, devices);
        QFETCH(int, address);
        QFETCH(bool, failing);
        QFETCH(QString, action);
        QFETCH(int, atStep);
        QFETCH(QString, state);
        QFETCH(QString, verdict);
        QFETCH(QString, runState);

        procedure(failing);
        const std::function<bool(const _readingSample &)> at = [atStep](const _readingSample &s) {
            return s.loop == 2 && s.step == atStep;
        };
        const Outcome o = run(devices, address, 2, facts(address), action == QLatin1String("copy") ? at : nullptr,
                              [&](const _readingSample &s, const QString &) {
                                  if (action == QLatin1String("stop") && at(s))
                                      stop.request();
                              });
        QVERIFY(QFile::exists(o.report));

        RunDocument doc;
        QVERIFY2(doc.open(o.report), qPrintable(doc.error()));
        QVERIFY2(doc.notes().isEmpty(), qPrintable(doc.notes().join('\n')));
        compareReadings(doc, o.samples);
        compareTallies(doc.tally(), o.tally);
        compareSteps(doc, o.tally);

        QVERIFY(doc.hasRecord());
        QCOMPARE(doc.record().state, state);
        QCOMPARE(doc.record().model, QStringLiteral("KTR-720N"));
        QCOMPARE(doc.record().gpibAddress, address);
        QCOMPARE(doc.record().dut, QStringLiteral("SN-0042 \"rev B\""));
        QCOMPARE(doc.record().operatorName, QString());
        QCOMPARE(doc.record().station, QStringLiteral("bench 3"));
        QCOMPARE(doc.ended(), state == QLatin1String("ended"));
        QCOMPARE(doc.info().model, QStringLiteral("KTR-720N"));
        QCOMPARE(doc.info().vFormat, QStringLiteral("0.00"));
        QCOMPARE(doc.info().stepCount, 3);
        QCOMPARE(doc.info().loopCount, 2);
        QCOMPARE(doc.loopsRun(), 2);
        QCOMPARE(verdictWord(doc.tally().runVerdict()),
                 verdict == QLatin1String("incomplete") ? QStringLiteral("pass") : verdict);
        QCOMPARE(doc.runStateText(), runState);
        if (doc.ended()) {
            QCOMPARE(doc.endedBy(), action == QLatin1String("stop") ? RunEndedBy::Stopped : RunEndedBy::Finished);
            // the record's verdict and cycles agree with what the files hold
            QCOMPARE(doc.record().verdict, verdict);
            QCOMPARE(doc.record().cycles, int64_t(doc.readings().size()));
        } else {
            QCOMPARE(doc.lastStep(), atStep);
            QVERIFY(doc.tally().currentStep());
        }
        QCOMPARE(doc.chartTitle().state, runState);
        QCOMPARE(doc.chartTitle().start, doc.record().start);
        // The unit under test heads the title block, as it does on the live page.
        QCOMPARE(chartTitleLines(doc.chartTitle()).at(0), QStringLiteral("DUT: SN-0042 \"rev B\"    Station: bench 3"));
        QCOMPARE(chartTitleLines(doc.chartTitle()).at(1),
                 QStringLiteral("Model: KTR-720N    Identity: CORVANE,KTR-720N,SN000123,V2.01"));
        // Each step's range from its readings, the chart's points of the whole run.
        for (size_t k = 0; k < o.tally.rowCount(); ++k) {
            for (int q = 0; q < kQuantities; ++q) {
                double lo = 0, hi = 0;
                const _stepResult &r = o.tally.rowAt(k);
                QCOMPARE(doc.stepRange(k, q, &lo, &hi), r.readings[q] > 0);
                if (r.readings[q] > 0)
                    QVERIFY(lo == r.min[q] && hi == r.max[q]);
            }
        }
        for (int q = 0; q < kQuantities; ++q) {
            _drawSeries d;
            doc.drawPoints(q, 0, doc.readings().timeMs().back(), 100000, &d);
            const std::vector<double> &v = doc.readings().values(q);
            QVERIFY(d.every);
            QCOMPARE(d.points.size(),
                     size_t(std::count_if(v.begin(), v.end(), [](double x) { return !std::isnan(x); })));
        }
        // The stretches of the failed steps.
        size_t failedSteps = 0;
        for (const _runStep &s : doc.steps())
            failedSteps += s.verdict == Verdict::Fail;
        QCOMPARE(doc.failedStretches().empty(), failedSteps == 0);
        checkContent(doc);
        if (QTest::currentTestFailed())
            return;

        // The same run from each of its files.
        for (int k = 0; k < RunFiles::Kinds; ++k) {
            RunDocument again;
            const QString p = runFile(o.report, RunFiles::Kind(k));
            QVERIFY2(again.open(p), qPrintable(again.error()));
            QCOMPARE(again.base(), doc.base());
            QCOMPARE(again.readings().size(), doc.readings().size());
            QCOMPARE(again.tally().rowCount(), doc.tally().rowCount());
        }
    }

    // Without its record a run still opens: what it is comes from its file name and the
    // model, its steps' bounds from the steps file, what each step read from the files.
    void opensARunWithoutItsRecord()
    {
        const QString report = copyRun(good.report, tmp.path() + QStringLiteral("/norecord"));
        QVERIFY(QFile::remove(runFile(report, RunFiles::Record)));
        RunDocument doc;
        QVERIFY2(doc.open(report), qPrintable(doc.error()));
        QVERIFY(!doc.hasRecord());
        QCOMPARE(doc.info().model, QStringLiteral("KTR-720N"));
        QCOMPARE(doc.info().iFormat, QStringLiteral("0.000"));
        QVERIFY(doc.ended()); // the steps file's run row
        compareReadings(doc, good.samples);
        compareSteps(doc, good.tally);
        for (size_t k = 0; k < good.tally.rowCount(); ++k) {
            QCOMPARE(doc.tally().rowAt(k).failed, good.tally.rowAt(k).failed);
            for (int o = 0; o < 3; ++o)
                QCOMPARE(doc.tally().rowAt(k).read[o], good.tally.rowAt(k).read[o]);
        }
        QCOMPARE(doc.tally().runVerdict(), good.tally.runVerdict());
        for (int s = 1; s <= 3; ++s)
            QVERIFY(doc.stepDef(s).known());
    }

    // A damaged or foreign file is refused with its name, the line and what is wrong.
    void refusesDamagedFiles_data()
    {
        QTest::addColumn<int>("kind");      // the file damaged
        QTest::addColumn<QString>("how");   // what is done to it
        QTest::addColumn<QString>("error"); // %f: the file's name

        const int csv = RunFiles::Readings, steps = RunFiles::Steps, json = RunFiles::Record;
        QTest::newRow("fields") << csv << "line 3=a,b,c,d"
                                << "%f line 3: 4 fields, 12 expected";
        QTest::newRow("number") << csv << "line 3 field 5=5.0x"
                                << "%f line 3: field vout1: \"5.0x\" is not a number";
        QTest::newRow("nan") << csv << "line 3 field 5=nan"
                             << "%f line 3: field vout1: \"nan\" is not a number";
        QTest::newRow("time") << csv << "line 2 field 1=2009-13-01T00:00:00.000+00:00"
                              << "%f line 2: field time: \"2009-13-01T00:00:00.000+00:00\" is not a time";
        QTest::newRow("step") << csv << "line 2 field 4=301"
                              << "%f line 2: field step: \"301\" is not a step number";
        QTest::newRow("verdict") << csv << "line 2 field 11=maybe"
                                 << "%f line 2: field verdict: \"maybe\" is not a verdict";
        QTest::newRow("failed") << csv << "line 2 field 12=vout1>Io1_H"
                                << "%f line 2: field failed: \"vout1>Io1_H\" is not a list of failed bounds";
        QTest::newRow("quote") << csv << "line 3 field 1=\"2009"
                               << "%f line 3: field 1: a quote that is not closed";
        QTest::newRow("empty line") << csv << "line 3="
                                    << "%f line 3: an empty line";
        QTest::newRow("header") << csv << "line 1=time,elapsed,loop"
                                << "%f line 1: not the readings file of a run";
        QTest::newRow("backwards") << csv << "append line 2"
                                   << "%f line %n: loop 1 step 1 after loop 2 step 3";
        QTest::newRow("time backwards") << csv << "line 4 field 2=0.000"
                                        << "%f line 4: elapsed_s 0.000 before the row above it (%t)";
        QTest::newRow("long line") << csv << "append long"
                                   << "%f line %n: longer than 1048576 bytes";
        QTest::newRow("binary") << csv << "binary"
                                << "%f line 1: not the readings file of a run";
        QTest::newRow("fifo") << csv << "fifo"
                              << "%f: not a regular file";
        QTest::newRow("steps fields") << steps << "line 2 field 31="
                                      << "%f line 2: 30 fields, 31 expected";
        QTest::newRow("steps verdict") << steps << "line 2 field 28=maybe"
                                       << "%f line 2: field verdict: \"maybe\" is not a verdict";
        QTest::newRow("steps bound") << steps << "line 2 field 16=5,1"
                                     << "%f line 2: 32 fields, 31 expected";
        QTest::newRow("steps run row") << steps << "append line 2"
                                       << "%f line %n: a row after the run row";
        QTest::newRow("foreign json") << json << "text={\n  \"name\": \"something else\"\n}\n"
                                      << "%f line 1: not a psutool run record";
        QTest::newRow("json syntax")
            << json << "text={\n  \"record\": \"psutool run record\",\n  \"record_version\": 1,\n  \"state\": \"runn"
            << "%f line 4: not a JSON text (unterminated string)";
        QTest::newRow("json version") << json << "replace \"record_version\": 2=\"record_version\": 3"
                                      << "%f line 3: record version 3 (this psutool reads versions 1 and 2)";
        QTest::newRow("json unit") << json << "replace \"station\":\"bench 3\"=\"station\":7"
                                   << "%f line %k: \"station\" is not a text";
        QTest::newRow("json start") << json << "replace \"start\": \"=\"start\": \"yesterday "
                                    << "%f line %k: \"start\" is not a time";
        QTest::newRow("json state") << json << "replace \"state\": \"ended\"=\"state\": \"over\""
                                    << "%f line 4: \"state\" is neither \"running\" nor \"ended\"";
        QTest::newRow("json loops") << json << "replace \"loops\":2=\"loops\":\"two\""
                                    << "%f line %k: \"loops\" is not a whole number from 0 to 999999999";
    }
    void refusesDamagedFiles()
    {
        QFETCH(int, kind);
        QFETCH(QString, how);
        QFETCH(QString, error);
        const QString report = copyRun(good.report, tmp.path() + QStringLiteral("/damaged/") + QTest::currentDataTag());
        const QString target = runFile(report, RunFiles::Kind(kind));
        QByteArray text = readAll(target);
        QList<QByteArray> lines = text.split('\n');
        const int lineCount = int(lines.size()) - 1; // the last piece follows the last line end
        static const QRegularExpression lineRe(QStringLiteral("^line (\\d+)(?: field (\\d+))?=(.*)$"),
                                               QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = lineRe.match(how);
        QString timeBefore;
        if (m.hasMatch()) {
            const int l = m.captured(1).toInt() - 1;
            QByteArray line = lines[l];
            line.chop(1); // CR
            if (m.captured(2).isEmpty()) {
                line = m.captured(3).toUtf8();
            } else {
                QList<QByteArray> fields = line.split(',');
                const int f = m.captured(2).toInt() - 1;
                if (f == fields.size() - 1 && m.captured(3).isEmpty() && kind == RunFiles::Steps)
                    fields.removeLast(); // one field fewer
                else
                    fields[f] = m.captured(3).toUtf8();
                line = fields.join(',');
                timeBefore = QString::fromUtf8(lines[l - 1].split(',').value(1));
            }
            lines[l] = line + '\r';
            text = lines.join('\n');
        } else if (how.startsWith(QLatin1String("append line "))) {
            text += lines[how.mid(12).toInt() - 1] + '\n';
        } else if (how == QLatin1String("append long")) {
            text += QByteArray(LineFeed::kMaxLine + 10, 'x') + "\r\n";
        } else if (how == QLatin1String("binary")) {
            text = QByteArray(4000, '\0');
            for (int k = 0; k < text.size(); ++k)
                text[k] = char((k * 7919) & 0xFF);
        } else if (how.startsWith(QLatin1String("text="))) {
            text = how.mid(5).toUtf8();
        } else if (how.startsWith(QLatin1String("replace "))) {
            const QStringList parts = how.mid(8).split(QLatin1Char('='));
            QVERIFY2(text.contains(parts[0].toUtf8()), qPrintable(parts[0]));
            text.replace(parts[0].toUtf8(), parts[1].toUtf8());
        }
        QFile::remove(target);
        if (how == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        else
            QVERIFY(writeAll(target, text));

        QString want = error;
        want.replace(QLatin1String("%f"), nameOf(target));
        want.replace(QLatin1String("%n"), QString::number(lineCount + 1));
        want.replace(QLatin1String("%t"), timeBefore);
        if (want.contains(QLatin1String("%k"))) {
            const QString key = want.section(QLatin1Char('"'), 1, 1);
            const qsizetype at = text.indexOf("\"" + key.toUtf8() + "\"");
            want.replace(QLatin1String("%k"), QString::number(1 + text.left(at).count('\n')));
        }
        for (int k = 0; k < RunFiles::Kinds; ++k) {
            RunDocument doc;
            QVERIFY(!doc.open(runFile(report, RunFiles::Kind(k))));
            QCOMPARE(doc.error(), want);
            QVERIFY(doc.readings().empty() && doc.steps().empty());
        }
    }

    // Random damage to the files of a run (bytes changed, cut, repeated, inserted, the
    // file cut short): opening never crashes; it either reads the run or says which file,
    // which line and what is wrong.
    void survivesRandomDamage()
    {
        QRandomGenerator rng(20240611);
        const QString report = copyRun(good.report, tmp.path() + QStringLiteral("/random"));
        QByteArray original[RunFiles::Kinds];
        for (int k = 0; k < RunFiles::Kinds; ++k)
            original[k] = readAll(runFile(report, RunFiles::Kind(k)));
        QString names;
        for (int k = 0; k < RunFiles::Kinds; ++k)
            names += (k ? QStringLiteral("|") : QString())
                     + QRegularExpression::escape(nameOf(runFile(report, RunFiles::Kind(k))));
        const QRegularExpression errorRe(QStringLiteral("^(%1)( line \\d+)?: \\S.*$").arg(names),
                                         QRegularExpression::DotMatchesEverythingOption);
        int refused = 0;
        for (int round = 0; round < 400; ++round) {
            const int kind = 1 + int(rng.bounded(3)); // readings, steps or record
            QByteArray t = original[kind];
            const int edits = 1 + int(rng.bounded(3));
            for (int e = 0; e < edits && !t.isEmpty(); ++e) {
                const int at = int(rng.bounded(quint32(t.size())));
                switch (rng.bounded(5)) {
                case 0:
                    t[at] = char(rng.bounded(256));
                    break;
                case 1:
                    t.remove(at, int(rng.bounded(40)));
                    break;
                case 2:
                    t.insert(at, t.mid(int(rng.bounded(quint32(t.size()))), int(rng.bounded(200))));
                    break;
                case 3:
                    t.insert(at, QByteArray(1 + int(rng.bounded(8)), "\",\r\n 0-9."[rng.bounded(9)]));
                    break;
                case 4:
                    t.truncate(at);
                    break;
                }
            }
            QVERIFY(writeAll(runFile(report, RunFiles::Kind(kind)), t));
            RunDocument doc;
            if (!doc.open(report)) {
                ++refused;
                QVERIFY2(errorRe.match(doc.error()).hasMatch(), qPrintable(doc.error()));
            } else {
                QVERIFY(doc.readings().size() <= size_t(original[RunFiles::Readings].count('\n')));
                QVERIFY(doc.tally().rowCount() + size_t(doc.tally().droppedRows()) == doc.steps().size());
            }
            QVERIFY(writeAll(runFile(report, RunFiles::Kind(kind)), original[kind]));
        }
        qInfo("%d of 400 damaged runs refused", refused);
        QVERIFY(refused > 100);
    }

    // A run followed while the engine writes it (updates between its samples): at its end
    // the document holds what a fresh open of the files holds, the readings and verdicts
    // the run's observers held. With the script named in the record every step's bounds
    // are known from the start; without, a step's bounds become known when its row is
    // written, and the verdicts are replayed again then.
    void followsARunTheEngineWrites_data()
    {
        QTest::addColumn<bool>("withScript");
        QTest::newRow("script in the record") << true;
        QTest::newRow("no script") << false;
    }
    void followsARunTheEngineWrites()
    {
        QFETCH(bool, withScript);
        // The procedure from a script file, as the command line runs it.
        ScriptTable rows(kStepGridRows);
        for (int r = 0; r < kStepGridRows; ++r)
            for (int c = 0; c < kStepGridCols; ++c)
                rows[r] << (r == 0 ? stepColumnHeader(c) : c == 0 ? QString::number(r) : QStringLiteral("*"));
        auto set = [&rows](int r, const char *col, const QString &v) {
            for (int c = 0; c < kStepGridCols; ++c)
                if (stepColumnHeader(c) == QLatin1String(col))
                    rows[r][c] = v;
        };
        set(1, "Period", QStringLiteral("50ms"));
        set(1, "Vset1", QStringLiteral("5"));
        set(1, "Iset1", QStringLiteral("1"));
        set(1, "Vo1_H", QStringLiteral("5.1"));
        set(2, "Period", QStringLiteral("50ms"));
        set(2, "Vset2", QStringLiteral("12"));
        set(2, "Iset2", QStringLiteral("0.6"));
        set(2, "Vo2_H", QStringLiteral("5.5")); // fails: 6 V
        set(2, "Io2_L", QStringLiteral("0.5"));
        const QByteArray script = scriptText(rows);
        const QString scriptPath = tmp.path() + QStringLiteral("/follow.txt");
        QVERIFY(writeAll(scriptPath, script));
        auto cell = [&rows](int col, int row) { return rows[row][col]; };
        QCOMPARE(parseStepCells(cell, QLatin1Char('.'), table, nullptr, nullptr), 0);

        _recordFacts f = facts(12);
        if (withScript) {
            f.scriptPath = scriptPath;
            f.scriptSha256 = sha256Hex(script);
        }
        RunDocument doc;
        DocumentSeriesSource source(doc); // what a chart draws of it: asked again as it grows
        uint64_t version = 0;
        bool opened = false, rebuilt = false;
        int updates = 0, stepsSeen = 0;
        QString problem;
        const Outcome o =
            run(QStringLiteral("12=KTR-720N"), 12, 3, f, nullptr, [&](const _readingSample &, const QString &report) {
                if (!problem.isEmpty())
                    return;
                if (!opened) { // the first sample: the files are there, the run goes on
                    opened = doc.open(report);
                    if (!opened)
                        problem = doc.error();
                    else if (doc.ended() || doc.readings().size() != 1)
                        problem = QStringLiteral("not a run in progress");
                    version = source.version(0);
                    return;
                }
                _runUpdate u;
                if (!doc.update(&u)) {
                    problem = doc.error();
                    return;
                }
                ++updates;
                rebuilt = rebuilt || u.rebuilt;
                stepsSeen += u.newSteps;
                if (u.newReadings != 1) // one sample since the last update
                    problem = QStringLiteral("%1 new readings").arg(u.newReadings);
                if (source.version(0) == version)
                    problem = QStringLiteral("the chart source did not change");
                version = source.version(0);
            });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(opened);
        QVERIFY(updates >= 5);
        QVERIFY(!doc.ended());
        _runUpdate u;
        QVERIFY2(doc.update(&u), qPrintable(doc.error()));
        QVERIFY(u.ended && doc.ended());
        QCOMPARE(u.newReadings, int64_t(0));
        QCOMPARE(stepsSeen + 1, 6); // the first step came with the open
        QCOMPARE(rebuilt, !withScript);
        QVERIFY2(doc.notes().isEmpty(), qPrintable(doc.notes().join('\n')));
        compareReadings(doc, o.samples);
        compareTallies(doc.tally(), o.tally);
        compareSteps(doc, o.tally);
        QCOMPARE(doc.tally().runVerdict(), Verdict::Fail);

        // Nothing more comes.
        QVERIFY(doc.update(&u));
        QVERIFY(!u.changed());
    }

    // Files that grow as a run in progress writes them: only whole lines are read, a last
    // line without its end waits for the rest; the record is read again when it was
    // rewritten; a file that becomes shorter or is replaced stops the reading.
    void readsGrowingFilesInWholeLines()
    {
        const QString dir = tmp.path() + QStringLiteral("/grow");
        QDir().mkpath(dir);
        const QByteArray csv = readAll(runFile(good.report, RunFiles::Readings));
        const QByteArray steps = readAll(runFile(good.report, RunFiles::Steps));
        const QByteArray record = readAll(runFile(good.report, RunFiles::Record));
        const QString report = dir + QLatin1Char('/') + nameOf(good.report);
        QVERIFY(QFile::copy(good.report, report));
        const QString csvPath = runFile(report, RunFiles::Readings);
        const QString stepsPath = runFile(report, RunFiles::Steps);
        const QString recordPath = runFile(report, RunFiles::Record);
        // The record of the run still going: written over by rename, as the run does.
        QJsonObject running = QJsonDocument::fromJson(record).object();
        running.insert(QStringLiteral("state"), QStringLiteral("running"));
        running.insert(QStringLiteral("end"), QJsonValue());
        running.insert(QStringLiteral("ended_by"), QJsonValue());
        QVERIFY(writeAll(recordPath, QJsonDocument(running).toJson()));

        // The header and four rows, then half of the fifth.
        auto upTo = [](const QByteArray &text, int lines) {
            qsizetype at = 0;
            for (int k = 0; k < lines; ++k)
                at = text.indexOf('\n', at) + 1;
            return at;
        };
        const qsizetype five = upTo(csv, 5);
        const qsizetype half = five + (upTo(csv, 6) - five) / 2;
        QVERIFY(writeAll(csvPath, csv.left(half)));
        QVERIFY(writeAll(stepsPath, steps.left(upTo(steps, 1) + 10))); // the header and a bit

        RunDocument doc;
        QVERIFY2(doc.open(recordPath), qPrintable(doc.error()));
        QVERIFY(!doc.ended());
        QCOMPARE(doc.readings().size(), size_t(4));
        const QStringList partial{QStringLiteral("%1 line 6: not whole yet (%2 bytes without a line end)")
                                      .arg(nameOf(csvPath))
                                      .arg(half - five),
                                  nameOf(stepsPath)
                                      + QStringLiteral(" line 2: not whole yet (10 bytes without a line end)")};
        QCOMPARE(doc.notes(), partial);
        QCOMPARE(doc.pendingBytes(RunFiles::Readings), qint64(half - five));
        QVERIFY(doc.steps().size() >= 1);
        _runUpdate u;
        QVERIFY(doc.update(&u));
        QVERIFY(!u.changed());

        // The rest of the fifth row.
        QVERIFY(writeAll(csvPath, csv.mid(half, upTo(csv, 6) - half), QIODevice::Append));
        QVERIFY(doc.update(&u));
        QCOMPARE(u.newReadings, int64_t(1));
        QCOMPARE(doc.readings().size(), size_t(5));
        QCOMPARE(doc.readings().timeMs()[4], double(good.samples[4].elapsedMs));

        // Everything, and the record of the ended run.
        QVERIFY(writeAll(csvPath, csv.mid(upTo(csv, 6)), QIODevice::Append));
        QVERIFY(writeAll(stepsPath, steps.mid(upTo(steps, 1) + 10), QIODevice::Append));
        QVERIFY(writeAll(recordPath + QStringLiteral(".new"), record));
        QVERIFY(::rename(QFile::encodeName(recordPath + QStringLiteral(".new")).constData(),
                         QFile::encodeName(recordPath).constData())
                == 0);
        QVERIFY2(doc.update(&u), qPrintable(doc.error()));
        QVERIFY(u.recordChanged && u.ended && doc.ended());
        QCOMPARE(doc.notes(), partial); // nothing odd since
        QCOMPARE(doc.pendingBytes(RunFiles::Readings), qint64(0));
        compareReadings(doc, good.samples);
        compareTallies(doc.tally(), good.tally);
        compareSteps(doc, good.tally);

        // A file cut short, a file replaced: the reading stops with what happened, the
        // document keeps what it held.
        QVERIFY(writeAll(csvPath, csv.left(upTo(csv, 3))));
        QVERIFY(!doc.update(&u));
        QCOMPARE(doc.error(), QStringLiteral("%1: the file became shorter (%2 bytes, %3 were read)")
                                  .arg(nameOf(csvPath))
                                  .arg(upTo(csv, 3))
                                  .arg(csv.size()));
        QCOMPARE(doc.readings().size(), good.samples.size());
        QVERIFY(doc.ended());
        QVERIFY(writeAll(csvPath + QStringLiteral(".new"), csv + csv.mid(upTo(csv, 1), 0)));
        QVERIFY(::rename(QFile::encodeName(csvPath + QStringLiteral(".new")).constData(),
                         QFile::encodeName(csvPath).constData())
                == 0);
        QVERIFY(!doc.update(&u));
        QCOMPARE(doc.error(), nameOf(csvPath) + QStringLiteral(": the file was replaced by another one"));
    }
};

QTEST_GUILESS_MAIN(TestRunLoad)
#include "test_runload.moc"
