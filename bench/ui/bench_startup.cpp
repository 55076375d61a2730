// Start-up to first paint on a real X display: the time from starting a fresh process
// to the end of the main window's first paint, over several starts, with the median.
// Prints figures; asserts nothing. Run by hand under Xvfb:
//
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench_startup [--runs N]
//
// Each start is a new process (this program with --child) that starts the way psutool
// does (application object, style, display name, exeDir, main window, show) and reports
// the monotonic clock once its first paint has been handled; the parent takes the clock
// just before it starts the process, and prints the child's own CPU time beside it
// (less dependent on other load on the machine). The page-1 texts, fonts and Vera.ttf are the real
// ones: the child runs from the build folder like the tool.
#include "bench/benchutil.h"
#include "core/globals.h"
#include "ui/Main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Reports once, after the window's first paint event has been handled.
class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!seen && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->isWindow()) {
            seen = true;
            // Queued: runs after this paint (and the flush to the screen) is done.
            QTimer::singleShot(0, [] {
                std::printf("painted %.6f %.6f\n", monotonicSeconds(), processCpuSeconds());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }
    bool seen = false;
};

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
    return watcher.seen ? 0 : 1;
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
    std::vector<double> ms, cpuMs;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.setProgram(QCoreApplication::applicationFilePath());
        p.setArguments({QStringLiteral("--child")});
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const double t0 = monotonicSeconds();
        p.start();
        if (!p.waitForFinished(30000)) {
            std::fprintf(stderr, "bench_startup: start %d did not paint\n", i + 1);
            p.kill();
            p.waitForFinished();
            return 1;
        }
        double painted = 0, cpu = 0;
        const QByteArray out = p.readAllStandardOutput();
        if (std::sscanf(out.constData(), "painted %lf %lf", &painted, &cpu) != 2) {
            std::fprintf(stderr, "bench_startup: start %d: no paint reported\n", i + 1);
            return 1;
        }
        ms.push_back((painted - t0) * 1e3);
        cpuMs.push_back(cpu * 1e3);
        std::printf("start %d: %.1f ms (its CPU time %.1f ms)\n", i + 1, ms.back(), cpuMs.back());
        std::fflush(stdout);
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::sort(cpuMs.begin(), cpuMs.end());
    std::printf("median of %d: %.1f ms (min %.1f, max %.1f); CPU time to first paint, median %.1f ms\n", runs,
                sorted[sorted.size() / 2], sorted.front(), sorted.back(), cpuMs[cpuMs.size() / 2]);
    return 0;
}
