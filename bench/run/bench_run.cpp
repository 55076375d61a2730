// A long procedure run of the real window (offscreen) against the simulated GPIB library,
// with measTime 0 and the shortest times: cycles per second, the tool's CPU time per
// readback cycle, and the resident memory after 10^3, 10^4, 10^5 and 10^6 report lines.
// Prints figures; asserts nothing. Run by hand:
//   bench_run [--outputs N] [--lines L] [--page readings]
// N active outputs per step (0..3, default 1; 0 makes cycles without any exchange),
// L report lines to run for (default 1000000); with --page readings the Readings page
// (live chart and verdicts) is shown during the run.
#include "app/globals.h"
#include "link/comm.h"
#include "ui/Main.h"
#include "ui/log.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long vmRssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The simulated GPIB library has to be on the library path from the start.
void ensureGpibSimOnPath(char **argv)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    QByteArray dir(self);
    dir.truncate(dir.lastIndexOf('/'));
    const QByteArray lib = dir + "/gpibsim";
    const QByteArray cur = qgetenv("LD_LIBRARY_PATH");
    if (cur.split(':').contains(lib))
        return;
    qputenv("LD_LIBRARY_PATH", cur.isEmpty() ? lib : lib + ':' + cur);
    ::execv(self, argv);
}

} // namespace

int main(int argc, char **argv)
{
    ensureGpibSimOnPath(argv);
    int outputs = 1;
    long long target = 1000000;
    bool readingsPage = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--outputs"))
            outputs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--page"))
            readingsPage = !std::strcmp(argv[i + 1], "readings");
        else if (!std::strcmp(argv[i], "--lines"))
            target = std::atoll(argv[i + 1]);
    }
    outputs = qBound(0, outputs, 3);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PSU_GPIBSIM_DEVICES", "12=KTR-720N");
    qunsetenv("PSU_GPIBSIM_LOG");
    qunsetenv("PSU_GPIBSIM_STATE");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QTemporaryDir tmp;
    exeDir = tmp.path() + QLatin1Char('/');

    TfrmMain win;
    win.show();

    // Connect to the KTR-720N at GPIB address 12 as the operator does.
    win.cbxModel->setCurrentIndex(win.cbxModel->findText(QStringLiteral("KTR-720N")));
    win.cbxModelChange(win.cbxModel);
    win.rdbGpib->setChecked(true);
    win.cbxGpibAddr->setCurrentIndex(win.cbxGpibAddr->findText(QStringLiteral("12")));
    win.btnConnectClick(win.btnConnect);
    if (!win.btnTest->isEnabled()) {
        std::fprintf(stderr, "bench_run: connect failed:\n%s\n", qPrintable(win.mmSysMsg->toPlainText()));
        return 1;
    }

    // One endless step, loops "Infinite"; measTime 0 and the shortest delay and Rback time.
    delayTime = 0;
    measTime = 0;
    rbackTime = 1;
    win.sgStep->setCells(1, 1, QStringLiteral("1hr"));
    const int vcol[3] = {2, 8, 14};
    for (int k = 0; k < outputs; ++k) {
        win.sgStep->setCells(vcol[k], 1, QStringLiteral("5"));
        win.sgStep->setCells(vcol[k] + 1, 1, QStringLiteral("1"));
    }
    win.ckbxEnableLoop->setChecked(true);
    win.cbxLoopTimes->setEnabled(true);
    win.cbxLoopTimes->setEditText(QStringLiteral("Infinite"));

    if (readingsPage)
        win.pcMain->setCurrentIndex(2);
    std::printf("bench_run: KTR-720N on the simulated GPIB library, %d active output(s), %d queries per cycle, "
                "measTime 0, delay 0, Rback 1 ms; until %lld report lines; page shown: %s\n",
                outputs, 2 * outputs, target, qPrintable(win.pcMain->tabText(win.pcMain->currentIndex()).trimmed()));
    std::printf("%10s %10s %10s %12s %14s %10s %10s %10s %12s\n", "lines", "cycles", "wall s", "cycles/s",
                "CPU us/cycle", "VmRSS MB", "sysLog", "outLog", "file MB");
    std::fflush(stdout);

    // Watch the report file grow; print at each power of ten and stop at the target.
    QFile report;
    long long lines = 0, fileBytes = 0;
    long long nextMark = 1000;
    const long long headerLines = 5; // empty + loop header + empty + step header + command line
    QElapsedTimer wall;
    double cpu0 = 0;
    bool started = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!report.isOpen()) {
            const QStringList files =
                QDir(exeDir + QStringLiteral("output")).entryList({QStringLiteral("*.txt")}, QDir::Files);
            if (files.isEmpty())
                return;
            report.setFileName(exeDir + QStringLiteral("output/") + files.first());
            if (!report.open(QIODevice::ReadOnly))
                return;
        }
        const QByteArray more = report.readAll();
        fileBytes += more.size();
        lines += more.count('\n');
        if (!started && lines > headerLines) {
            started = true;
            wall.start();
            cpu0 = cpuSeconds();
        }
        while (started && lines >= nextMark && nextMark <= target) {
            const double secs = double(wall.nsecsElapsed()) / 1e9;
            const long long cycles = lines - headerLines; // one readback line per cycle
            const double cpu = cpuSeconds() - cpu0;
            std::printf("%10lld %10lld %10.1f %12.1f %14.1f %10.1f %10d %10d %12.1f\n", lines, cycles, secs,
                        cycles / secs, cpu / double(cycles) * 1e6, vmRssKb() / 1024.0, logLineCount(win.mmSysMsg),
                        logLineCount(win.mmOut), double(fileBytes) / 1048576.0);
            std::fflush(stdout);
            nextMark *= 10;
        }
        if (lines >= target)
            win.btnStopClick(win.btnStop);
    });
    watch.start(20);

    QTimer::singleShot(0, &win, [&] {
        win.btnTest->click(); // the whole run
        watch.stop();
        std::printf("run ended: \"%s\"; report file %.1f MB\n", qPrintable(win.mmOut->toPlainText().section('\n', -1)),
                    double(QFile(report.fileName()).size()) / 1048576.0);
        QApplication::quit();
    });
    app.exec();
    comm_open(&theLink, false);
    return 0;
}
