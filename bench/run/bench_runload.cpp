// A run opened from its files: a run of 10^6 read-back cycles (three outputs, three steps
// of ten cycles per loop, a failing step now and then, some readings without a number) is
// written by the run's own CSV and record writers into a temporary folder, then opened,
// beside pandas.read_csv of the same readings file (Debian's python3-pandas, timed inside
// its own process) and beside the floor of reading the file's bytes and finding its lines.
// Then the peak memory the open took against the readings' payload (10^6 x 6 doubles), the
// points of zooms and pans drawn 1000 columns wide, and what following the run costs.
// Prints figures; asserts nothing. Run by hand:
//
//   bench_runload [--cycles N] [--repeat R] [--keep DIR] [--open-only]
//
//   --cycles  read-back cycles of the run (default 1000000)
//   --repeat  opens (and pandas runs) to time; the best counts (default 3)
//   --keep    write the run into DIR and leave it there (default: a temporary folder); a
//             run that an earlier --keep left in DIR is opened again, not written anew
//   --open-only  only the opens (for a profiler)
#include "bench/benchutil.h"
#include "bench/run/runfilebench.h"
#include "run/csvlog.h"
#include "run/decimate.h"
#include "run/report.h"
#include "run/runload.h"
#include "run/runrecord.h"
#include "run/runtext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace runfilebench;

namespace {

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int64_t cycles = 1000000;
    int repeat = 3;
    QString keep;
    bool openOnly = false;
    const QStringList args = app.arguments();
    for (int k = 1; k < args.size(); ++k) {
        if (args[k] == QLatin1String("--cycles") && k + 1 < args.size())
            cycles = args[++k].toLongLong();
        else if (args[k] == QLatin1String("--repeat") && k + 1 < args.size())
            repeat = std::max(1, args[++k].toInt());
        else if (args[k] == QLatin1String("--keep") && k + 1 < args.size())
            keep = args[++k];
        else if (args[k] == QLatin1String("--open-only"))
            openOnly = true;
        else {
            std::fprintf(stderr, "usage: bench_runload [--cycles N] [--repeat R] [--keep DIR] [--open-only]\n");
            return 2;
        }
    }
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(dir);

    double t0 = monotonicSeconds();
    QString report;
    if (!keep.isEmpty()) {
        const QStringList kept = QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        if (!kept.isEmpty())
            report = dir + QLatin1Char('/') + kept.first().chopped(5) + QStringLiteral(".txt");
    }
    const bool written = report.isEmpty();
    if (written)
        report = writeRun(dir, cycles);
    const QString csvPath = csvPathBeside(report);
    const qint64 csvBytes = QFileInfo(csvPath).size();
    if (written)
        std::printf("run of %lld read-back cycles written in %.1f s: ", static_cast<long long>(cycles),
                    monotonicSeconds() - t0);
    else
        std::printf("the run kept in %s: ", qPrintable(dir));
    std::printf("readings file %.1f MB, steps file %.1f MB, record %.0f kB\n", csvBytes / 1e6,
                QFileInfo(csvPathBeside(report, QStringLiteral("_steps"))).size() / 1e6,
                QFileInfo(recordPathBeside(report)).size() / 1e3);

    // --- open: time, beside pandas and the floor ---
    int64_t lines = 0;
    double floorBest = 1e9;
    for (int r = 0; r < repeat; ++r)
        floorBest = std::min(floorBest, floorSeconds(csvPath, &lines));
    double openBest = 1e9, openCpu = 0;
    long growthKb = -1;
    size_t columnsBytes = 0;
    bool peakReset = false;
    for (int r = 0; r < repeat; ++r) {
        peakReset = resetPeak();
        const long before = vmRssKb();
        const double c0 = processCpuSeconds();
        t0 = monotonicSeconds();
        RunDocument doc;
        if (!doc.open(csvPath)) {
            std::printf("open failed: %s\n", qPrintable(doc.error()));
            return 1;
        }
        const double wall = monotonicSeconds() - t0;
        if (wall < openBest) {
            openBest = wall;
            openCpu = processCpuSeconds() - c0;
        }
        growthKb = std::max(growthKb, vmHwmKb() - before);
        columnsBytes = doc.readings().bytes();
        if (r == 0) {
            std::printf("opened: %zu readings, %zu steps, verdict %s\n", doc.readings().size(), doc.steps().size(),
                        qPrintable(verdictTitle(doc.tally().runVerdict())));
            for (const QString &n : doc.notes())
                std::printf("  note: %s\n", qPrintable(n));
        }
    }
    if (openOnly) {
        std::printf("open: best %.3f s (CPU %.3f s)\n", openBest, openCpu);
        return 0;
    }
    std::printf("\n%-44s %10s %10s\n", "reading the readings file", "seconds", "ratio");
    std::printf("%-44s %10.3f %10.2f\n", "floor: read() in 4 MB blocks, count lines", floorBest, 1.0);
    std::printf("%-44s %10.3f %10.2f   (CPU %.3f s)\n", "RunDocument::open (all files, verdicts)", openBest,
                openBest / floorBest, openCpu);
    double pandasSeconds = 0;
    long pandasRows = 0, pandasPeak = 0;
    QString why;
    double pandasBest = 1e9;
    bool havePandas = false;
    for (int r = 0; r < repeat; ++r) {
        if (!pandasRead(csvPath, &pandasSeconds, &pandasRows, &pandasPeak, &why))
            break;
        havePandas = true;
        pandasBest = std::min(pandasBest, pandasSeconds);
    }
    if (havePandas) {
        std::printf("%-44s %10.3f %10.2f   (%ld rows, peak +%.0f MB)\n", "pandas.read_csv (inside python)", pandasBest,
                    pandasBest / floorBest, pandasRows, pandasPeak / 1024.0);
        std::printf("open / pandas.read_csv: %.2f (at most 1 wanted)\n", openBest / pandasBest);
    } else {
        std::printf("pandas comparison skipped: %s\n", qPrintable(why));
    }

    const double payload = double(cycles) * 6 * sizeof(double);
    std::printf("\nmemory: payload (%lld x 6 doubles) %.1f MB; peak growth of the open %.1f MB = %.2f x payload "
                "(at most 3 wanted)%s; columns hold %.1f MB\n",
                static_cast<long long>(cycles), payload / 1e6, growthKb * 1024.0 / 1e6, growthKb * 1024.0 / payload,
                peakReset ? "" : " [peak could not be reset: growth over the whole process]", columnsBytes / 1e6);

    // --- zoom and pan, 1000 columns, the six series ---
    RunDocument doc;
    doc.open(csvPath);
    const RunReadings &rd = doc.readings();
    const size_t n = rd.size();
    const double span = rd.timeMs().back();
    t0 = monotonicSeconds();
    SeriesSummary sums[kQuantities];
    for (int q = 0; q < kQuantities; ++q)
        sums[q].extend(rd.values(q).data(), n);
    const double sumSeconds = monotonicSeconds() - t0;
    struct View {
        double from, to;
    };
    std::vector<View> views;
    for (double width : {1.0, 0.5, 0.1, 0.01, 0.001, 0.0001}) // zoom in
        views.push_back({0.5 - width / 2, 0.5 + width / 2});
    for (int k = 0; k < 20; ++k) // pan a tenth of the run at a time
        views.push_back({k * 0.05, k * 0.05 + 0.1});
    views.push_back({0.0, 1.0});
    std::printf("\nzoom and pan over %zu readings, 1000 columns, all six series (summaries built in %.1f ms):\n", n,
                sumSeconds * 1e3);
    for (int withSummary = 0; withSummary < 2; ++withSummary) {
        std::vector<double> ms;
        size_t points = 0;
        _drawSeries d;
        for (const View &v : views) {
            const double a = monotonicSeconds();
            for (int q = 0; q < kQuantities; ++q) {
                decimateSeries(rd.timeMs().data(), rd.values(q).data(), n, v.from * span, v.to * span, 1000, &d,
                               withSummary ? &sums[q] : nullptr);
                points += d.points.size();
            }
            ms.push_back((monotonicSeconds() - a) * 1e3);
        }
        std::printf("  %-16s %zu views: median %.2f ms, slowest %.2f ms per view (%zu points), at most 50 ms wanted\n",
                    withSummary ? "with summaries" : "plain scan", views.size(), median(ms),
                    *std::max_element(ms.begin(), ms.end()), points / views.size());
    }

    // --- following: one cycle appended, then an update ---
    {
        const QString dir2 = dir + QStringLiteral("/follow");
        QDir().mkpath(dir2);
        const QString base = QFileInfo(report).completeBaseName();
        for (const QString &suffix : {QStringLiteral(".txt"), QStringLiteral(".csv"), QStringLiteral("_steps.csv")}) {
            QFile::remove(dir2 + QLatin1Char('/') + base + suffix);
            QFile::copy(dir + QLatin1Char('/') + base + suffix, dir2 + QLatin1Char('/') + base + suffix);
        }
        // the record of a run still going, and the steps file without its run row
        QByteArray rec;
        {
            QFile f(recordPathBeside(report));
            if (f.open(QIODevice::ReadOnly))
                rec = f.readAll();
        }
        rec.replace("\"state\": \"ended\"", "\"state\": \"running\"");
        rec.replace("\"ended_by\": \"finished\"", "\"ended_by\": null");
        const QString recPath = dir2 + QLatin1Char('/') + base + QStringLiteral(".json");
        QFile rf(recPath);
        rf.open(QIODevice::WriteOnly);
        rf.write(rec);
        rf.close();
        const QString stepsPath = dir2 + QLatin1Char('/') + base + QStringLiteral("_steps.csv");
        QFile sf(stepsPath);
        sf.open(QIODevice::ReadOnly);
        QByteArray steps = sf.readAll();
        sf.close();
        steps.truncate(steps.lastIndexOf('\n', steps.size() - 2) + 1);
        sf.open(QIODevice::WriteOnly | QIODevice::Truncate);
        sf.write(steps);
        sf.close();
        const QString csv2 = dir2 + QLatin1Char('/') + base + QStringLiteral(".csv");
        RunDocument follow;
        if (!follow.open(csv2)) {
            std::printf("follow: open failed: %s\n", qPrintable(follow.error()));
            return 1;
        }
        const int updates = 200;
        QFile cf(csv2);
        cf.open(QIODevice::Append);
        const double c0 = processCpuSeconds();
        int64_t elapsed = int64_t(follow.readings().timeMs().back());
        for (int k = 0; k < updates; ++k) {
            elapsed += 100;
            const QByteArray row = QStringLiteral("%1,%2,%3,3,3.30,0.330,12.00,1.200,3.30,0.330,pass,\r\n")
                                       .arg(isoTimeMs(QDateTime::currentDateTime()), csvSeconds(elapsed))
                                       .arg(follow.loopsRun())
                                       .toUtf8();
            cf.write(row);
            cf.flush();
            _runUpdate u;
            if (!follow.update(&u) || u.newReadings != 1) {
                std::printf("follow: update failed: %s\n", qPrintable(follow.error()));
                return 1;
            }
        }
        const double perUpdate = (processCpuSeconds() - c0) / updates;
        std::printf("\nfollowing (%zu readings held): an update with one new cycle costs %.0f us CPU: at 10 cycles a "
                    "second %.3f %% of a core (at most 1 %% wanted)\n",
                    follow.readings().size(), perUpdate * 1e6, perUpdate * 10 * 100);
    }
    return 0;
}
