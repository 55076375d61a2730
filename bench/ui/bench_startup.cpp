// Start-up to first paint on a real X display: the time from starting a fresh process
// to the end of the main window's first paint, over several starts, with the median,
// beside its floor: the same for the least Qt Widgets program that paints a window
// (bench_startup_floor), started in turn with each start so that both see the same load
// on the machine. Prints figures and their ratio; asserts nothing. Run by hand under Xvfb:
//
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench_startup [--runs N]
//
// Each start is a new process (this program with --child) that starts the way psutool
// does (application object, style, display name, exeDir, main window, show) and reports
// the monotonic clock once its first paint has been handled; the parent takes the clock
// just before it starts the process, and prints the child's own CPU time beside it
// (less dependent on other load on the machine). The page-1 texts, fonts and Vera.ttf are the real
// ones: the child runs from the build folder like the tool. The child also says what its
// phases cost in CPU time, and whether Qt Svg was loaded by the time of the first paint.
#include "bench/ui/firstpaint.h"
#include "core/globals.h"
#include "ui/Main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Whether a library whose file name starts with `name` is mapped into this process.
bool mapped(const QByteArray &name)
{
    QFile f(QStringLiteral("/proc/self/maps"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.mid(line.lastIndexOf('/') + 1).startsWith(name))
            return true;
    }
    return false;
}

int child(int argc, char **argv)
{
    const double c0 = processCpuSeconds();
    QApplication app(argc, argv);
    const double c1 = processCpuSeconds();
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvane DC Power Supply "));
    initExeDir();
    FirstPaint watcher;
    app.installEventFilter(&watcher);
    const double c2 = processCpuSeconds();
    TfrmMain window;
    const double c3 = processCpuSeconds();
    window.show();
    const double c4 = processCpuSeconds();
    std::fprintf(stderr, "phases: before app %.1f, app %.1f, style %.1f, window %.1f, show %.1f ms\n", c0 * 1e3,
                 (c1 - c0) * 1e3, (c2 - c1) * 1e3, (c3 - c2) * 1e3, (c4 - c3) * 1e3);
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    app.exec();
    std::fprintf(stderr, "Qt Svg %s at the first paint\n", mapped("libQt6Svg.so") ? "loaded" : "not loaded");
    return watcher.seen ? 0 : 1;
}

struct Start {
    double ms = 0, cpuMs = 0;
};

// Starts `program` and takes the time to its first paint; false when it reported none.
bool timeStart(const QString &program, const QStringList &args, Start *start)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double t0 = monotonicSeconds();
    p.start();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    double painted = 0, cpu = 0;
    const QByteArray out = p.readAllStandardOutput();
    if (std::sscanf(out.constData(), "painted %lf %lf", &painted, &cpu) != 2)
        return false;
    start->ms = (painted - t0) * 1e3;
    start->cpuMs = cpu * 1e3;
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && !std::strcmp(argv[1], "--child"))
        return child(argc, argv);
    int runs = 5;
    if (argc > 2 && !std::strcmp(argv[1], "--runs"))
        runs = std::max(1, std::atoi(argv[2]));
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_startup: needs an X display; run it under xvfb-run -a\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QCoreApplication app(argc, argv);
    std::printf("bench_startup: %d starts of the main window on %s, time to the end of its first paint\n", runs,
                qgetenv("DISPLAY").constData());
    const QString floorProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_startup_floor");
    std::vector<double> ms, cpuMs, floorMs, floorCpuMs;
    for (int i = 0; i < runs; ++i) {
        Start s, f;
        if (!timeStart(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")}, &s)) {
            std::fprintf(stderr, "bench_startup: start %d did not paint\n", i + 1);
            return 1;
        }
        if (!timeStart(floorProgram, {}, &f)) {
            std::fprintf(stderr, "bench_startup: the floor (%s) did not paint\n", qPrintable(floorProgram));
            return 1;
        }
        ms.push_back(s.ms);
        cpuMs.push_back(s.cpuMs);
        floorMs.push_back(f.ms);
        floorCpuMs.push_back(f.cpuMs);
        std::printf("start %d: %.1f ms (its CPU time %.1f ms); floor %.1f ms (CPU %.1f ms)\n", i + 1, s.ms, s.cpuMs,
                    f.ms, f.cpuMs);
        std::fflush(stdout);
    }
    const double m = median(ms), fm = median(floorMs), c = median(cpuMs), fc = median(floorCpuMs);
    std::printf("median of %d: %.1f ms (min %.1f, max %.1f); CPU time to first paint, median %.1f ms\n", runs, m,
                *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), c);
    std::printf("floor, median: %.1f ms, CPU %.1f ms; ratio to the floor: %.2f (CPU %.2f)\n", fm, fc, m / fm, c / fc);
    return 0;
}
