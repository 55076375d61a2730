// A run of 10^6 read-back cycles opened on the Readings page to its first painted chart,
// beside pandas.read_csv of the same readings file (timed inside its own python process)
// and beside the floor of reading the file's bytes and finding its lines; and the peak
// memory the open took against the readings' payload (10^6 x 6 doubles). The page is
// shown offscreen at its size in the window. Prints figures; asserts nothing. Run by hand:
//
//   bench_openrun [--cycles N] [--repeat R] [--keep DIR]
//
//   --cycles  read-back cycles of the run (default 1000000)
//   --repeat  opens (and pandas runs) to time; the best counts (default 3)
//   --keep    write the run into DIR and leave it there (default: a temporary folder); a
//             run that an earlier --keep left in DIR is opened again, not written anew
#include "bench/benchutil.h"
#include "bench/run/runfilebench.h"
#include "core/globals.h"
#include "ui/readings.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace runfilebench;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    int64_t cycles = 1000000;
    int repeat = 3;
    QString keep;
    const QStringList args = QCoreApplication::arguments();
    for (int k = 1; k < args.size(); ++k) {
        if (args[k] == QLatin1String("--cycles") && k + 1 < args.size())
            cycles = args[++k].toLongLong();
        else if (args[k] == QLatin1String("--repeat") && k + 1 < args.size())
            repeat = std::max(1, args[++k].toInt());
        else if (args[k] == QLatin1String("--keep") && k + 1 < args.size())
            keep = args[++k];
        else {
            std::fprintf(stderr, "usage: bench_openrun [--cycles N] [--repeat R] [--keep DIR]\n");
            return 2;
        }
    }
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(dir);
    QString report;
    if (!keep.isEmpty()) {
        const QStringList kept = QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        if (!kept.isEmpty())
            report = dir + QLatin1Char('/') + kept.first().chopped(5) + QStringLiteral(".txt");
    }
    if (report.isEmpty())
        report = writeRun(dir, cycles);
    const QString csvPath = csvPathBeside(report);
    std::printf("readings file %.1f MB (%lld read-back cycles)\n", QFileInfo(csvPath).size() / 1e6,
                static_cast<long long>(cycles));

    // --- opened on the page to its first painted chart ---
    double best = 1e9;
    long peakKb = -1;
    int64_t shown = 0;
    for (int r = 0; r < repeat; ++r) {
        TReadingsPage page;
        page.resize(793, 527);
        page.show();
        page.redraw();
        page.chvReadings->viewport()->grab();
        QCoreApplication::processEvents();
        const bool peakReset = resetPeak();
        const long before = vmHwmKb();
        const double t0 = monotonicSeconds();
        QString error;
        if (!page.openRun(csvPath, &error)) {
            std::fprintf(stderr, "bench_openrun: %s\n", qPrintable(error));
            return 1;
        }
        page.redraw();
        const QPixmap painted = page.chvReadings->viewport()->grab();
        best = std::min(best, monotonicSeconds() - t0);
        if (peakReset && before > 0)
            peakKb = std::max(peakKb, vmHwmKb() - before);
        shown = page.openedRun() ? int64_t(page.openedRun()->readings().size()) : 0;
        if (painted.isNull()) {
            std::fprintf(stderr, "bench_openrun: nothing painted\n");
            return 1;
        }
    }
    std::printf("%-44s %10.3f s   (%lld readings shown)\n", "open on the page to its first painted chart", best,
                static_cast<long long>(shown));

    // --- beside pandas and the floor ---
    double pandasBest = 1e9;
    bool havePandas = false;
    QString why;
    for (int r = 0; r < repeat; ++r) {
        double seconds = 0;
        long rows = 0, pandasPeak = 0;
        if (!pandasRead(csvPath, &seconds, &rows, &pandasPeak, &why))
            break;
        havePandas = true;
        pandasBest = std::min(pandasBest, seconds);
    }
    int64_t lines = 0;
    double floor = 1e9;
    for (int r = 0; r < repeat; ++r)
        floor = std::min(floor, floorSeconds(csvPath, &lines));
    std::printf("%-44s %10.3f s\n", "floor: the file's bytes read, lines found", floor);
    if (havePandas) {
        std::printf("%-44s %10.3f s\n", "pandas.read_csv (inside python)", pandasBest);
        std::printf("open to first paint / pandas: %.2f (target <= 1); / floor: %.1f\n", best / pandasBest,
                    best / floor);
    } else {
        std::printf("pandas not timed: %s; open to first paint / floor: %.1f\n", qPrintable(why), best / floor);
    }
    const double payloadMb = double(cycles) * 6 * 8 / 1e6;
    if (peakKb >= 0)
        std::printf("peak memory the open added: %.0f MB, %.2f x the readings' payload of %.0f MB (target <= 3)\n",
                    peakKb / 1e3, peakKb / 1e3 / payloadMb, payloadMb);
    else
        std::printf("peak memory not measured (/proc/self/clear_refs not writable)\n");
    return 0;
}
