// A run laid over another: two runs of 10^6 read-back cycles each (three outputs, three
// steps per loop; the compared run's steps hold 12 cycles where the opened run's hold 10,
// and it ran a little higher) are written by the run's own CSV and record writers into a
// temporary folder and opened. Then the points of the compared run, aligned by run time
// and by step start, for the whole run and for zooms, 1000 columns wide, beside the floor
// of the opened run's own points of the same stretch; and the per-step differences.
// Prints figures; asserts nothing. Run by hand:
//
//   bench_runcompare [--cycles N] [--repeat R]
//
//   --cycles  read-back cycles of each run (default 1000000)
//   --repeat  times each figure is taken; the best counts (default 5)
#include "bench/benchutil.h"
#include "run/csvlog.h"
#include "run/report.h"
#include "run/runcompare.h"
#include "run/runrecord.h"
#include "run/runtext.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Writes a run of `cycles` read-back cycles, `perStep` to a step, its readings `offset`
// volts above the settings: its readings file.
QString writeRun(const QString &dir, int64_t cycles, int perStep, double offset)
{
    QDir().mkpath(dir);
    CsvLog csv([](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    _recordFacts facts;
    facts.toolVersion = QStringLiteral("1.0.0");
    facts.frontEnd = QStringLiteral("command line");
    facts.interfaceKind = QStringLiteral("gpib");
    facts.gpibAddress = 12;
    RunRecord record(facts, [](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    const QDateTime start = QDateTime::currentDateTime();
    _runInfo info;
    info.model = QStringLiteral("KTR-720N");
    info.reportPath = reportFilePath(dir + QLatin1Char('/'), info.model, start);
    info.start = start;
    info.stepCount = 3;
    info.loopCount = int((cycles + 3 * perStep - 1) / (3 * perStep));
    info.vFormat = QStringLiteral("0.00");
    info.iFormat = QStringLiteral("0.000");
    RunObserver *obs[] = {&csv, &record};
    for (RunObserver *o : obs)
        o->runStarted(info);
    const bool active[3] = {true, true, true};
    _stepRec rec; // no bound given
    for (double *b : {&rec.Vo1_H, &rec.Vo1_L, &rec.Io1_H, &rec.Io1_L, &rec.Vo2_H, &rec.Vo2_L, &rec.Io2_H, &rec.Io2_L,
                      &rec.Vo3_H, &rec.Vo3_L, &rec.Io3_H, &rec.Io3_L})
        *b = NO_VALUE;
    const double volts[3][3] = {{5, 12, 3.3}, {5, 12, 3.3}, {3.3, 12, 3.3}};
    uint32_t noise = 12345;
    auto jitter = [&noise] {
        noise = noise * 1103515245u + 12345u;
        return (double((noise >> 16) & 0x7FFF) / 32768.0 - 0.5) * 0.04;
    };
    int64_t n = 0;
    _readingSample s;
    s.rounded = true;
    for (int loop = 1; n < cycles; ++loop) {
        for (RunObserver *o : obs)
            o->loopStarted(loop);
        for (int step = 1; step <= 3 && n < cycles; ++step) {
            for (RunObserver *o : obs)
                o->stepStarted(loop, step, rec, active);
            for (int c = 0; c < perStep && n < cycles; ++c, ++n) {
                s.elapsedMs = n * 100 + (n % 7);
                s.wallClock = start.addMSecs(s.elapsedMs);
                s.loop = loop;
                s.step = step;
                for (int k = 0; k < 3; ++k) {
                    s.read[k] = true;
                    const double v = volts[step - 1][k] + offset + jitter();
                    s.v[k] = readingValue(v, info.vFormat);
                    s.i[k] = readingValue(v / 10.0, info.iFormat);
                }
                for (RunObserver *o : obs)
                    o->sample(s);
            }
        }
    }
    for (RunObserver *o : obs)
        o->runEndedBy(RunEndedBy::Finished);
    QString base, error;
    runBaseOf(info.reportPath, &base, &error);
    return runFileName(base, RunFiles::Readings);
}

// The best of `repeat` timings of f, in milliseconds.
template <typename F>
double bestMs(int repeat, F f)
{
    double best = 1e300;
    for (int r = 0; r < repeat; ++r) {
        const double t0 = monotonicSeconds();
        f();
        best = std::min(best, (monotonicSeconds() - t0) * 1000);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int64_t cycles = 1000000;
    int repeat = 5;
    const QStringList args = app.arguments();
    for (int k = 1; k + 1 < args.size(); k += 2) {
        if (args[k] == QLatin1String("--cycles"))
            cycles = args[k + 1].toLongLong();
        else if (args[k] == QLatin1String("--repeat"))
            repeat = std::max(1, args[k + 1].toInt());
    }
    QTemporaryDir tmp;
    const QString openedReport = writeRun(tmp.path() + QStringLiteral("/opened"), cycles, 10, 0);
    const QString comparedReport = writeRun(tmp.path() + QStringLiteral("/compared"), cycles, 12, 0.02);
    RunDocument opened, compared;
    if (!opened.open(openedReport) || !compared.open(comparedReport)) {
        std::fprintf(stderr, "cannot open the runs: %s %s\n", qPrintable(opened.error()), qPrintable(compared.error()));
        return 1;
    }
    std::printf("runs of %lld cycles: %zu and %zu steps\n", static_cast<long long>(cycles), opened.steps().size(),
                compared.steps().size());

    const int columns = 1000;
    const double end = opened.readings().timeMs().back();
    struct View {
        const char *name;
        double t0, t1;
    };
    const View views[] = {{"whole run", 0, end},
                          {"a tenth", end * 0.45, end * 0.55},
                          {"a thousandth", end * 0.5, end * 0.501},
                          {"500 readings", end * 0.5, end * 0.5 + 500 * 100}};
    std::printf("%-14s %12s %12s %12s %10s\n", "view (6 series)", "own ms", "run time ms", "step start ms", "points");
    for (const View &v : views) {
        QList<QPointF> pts;
        QList<int> starts;
        _drawSeries d;
        const double own = bestMs(repeat, [&] {
            for (int q = 0; q < kQuantities; ++q)
                opened.drawPoints(q, v.t0, v.t1, columns, &d);
        });
        double ms[2];
        qsizetype points = 0;
        for (CompareAlign a : {CompareAlign::RunTime, CompareAlign::StepStart}) {
            const AlignedSeriesSource src(opened, compared, a);
            src.has(0); // the shifts, taken once per growth of the documents
            ms[int(a)] = bestMs(repeat, [&] {
                for (int q = 0; q < kQuantities; ++q)
                    src.points(q, v.t0, v.t1, columns, 0.001, &pts, &starts);
            });
            if (a == CompareAlign::StepStart)
                points = pts.size();
        }
        std::printf("%-15s %12.2f %12.2f %13.2f %10lld\n", v.name, own, ms[0], ms[1], static_cast<long long>(points));
    }
    const double firstShifts = bestMs(1, [&] {
        const AlignedSeriesSource src(opened, compared, CompareAlign::StepStart);
        src.has(0);
    });
    std::printf("shifts and value ranges by step start, once: %.2f ms\n", firstShifts);
    size_t steps = 0;
    const double diffs = bestMs(repeat, [&] { steps = compareSteps(opened, compared).size(); });
    std::printf("differences of %zu steps: %.2f ms\n", steps, diffs);
    return 0;
}
