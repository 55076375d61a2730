// The Readings page under a long run: samples fed at full speed to the page of the real
// window while it is shown (redraws as the page does them, at most ten a second), with
// CPU per cycle, resident memory and the cost of one redraw at 10^3 ... 10^6 cycles, and
// the same with the verdict table at its largest (100 loops of 300 steps kept).
// Prints figures; asserts nothing.
//
//   bench_readings                 the figures (offscreen)
//   bench_readings --demo pass|fail [--hold S]
//                                  a synthetic two-loop run on the shown page, then stays
//                                  open S seconds (for screenshots under Xvfb)
//   bench_readings --live serial|gpib [--fail] [--seconds S] [--hidden]
//                                  a real run of the window against the simulated KTR-720N
//                                  (psu-sim on a pseudo-terminal, or the simulated GPIB
//                                  library) for S seconds, with the Readings page shown
//                                  (or hidden), then Stop: the tool's CPU share, beside a
//                                  busy-wait reference. Serial runs use the default timings;
//                                  GPIB runs Meas. 200 ms, Rback 20 ms. --fail loads
//                                  output 2 with 1 ohm, far below its bounds.
#include "bench/benchutil.h"
#include "core/globals.h"
#include "run/sample.h"
#include "ui/Main.h"
#include "ui/readings.h"

#include "core/msglog.h"
#include "link/comm.h"
#include "ui/widgets.h"
#include "ui/windowstate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace {
_stepRec rec(double vH, double vL, double iH)
{
    _stepRec r;
    for (double *b : {&r.Vo1_H, &r.Vo1_L, &r.Io1_H, &r.Io1_L, &r.Vo2_H, &r.Vo2_L, &r.Io2_H, &r.Io2_L, &r.Vo3_H,
                      &r.Vo3_L, &r.Io3_H, &r.Io3_L})
        *b = NO_VALUE;
    r.periodMs = 5000;
    r.Vo1_H = vH;
    r.Vo1_L = vL;
    r.Io1_H = iH;
    r.Vo2_H = 12.3;
    r.Vo2_L = 11.7;
    return r;
}

_runInfo runInfo(int loops, int steps)
{
    _runInfo i;
    i.model = QStringLiteral("KTR-720N");
    i.reportPath = exeDir + QStringLiteral("output/KTR-720N_20261216_031500.txt");
    i.start = QDateTime::currentDateTime();
    i.loopCount = loops;
    i.stepCount = steps;
    i.vFormat = QStringLiteral("0.00");
    i.iFormat = QStringLiteral("0.000");
    return i;
}

// A supply's readings: output 1 at the step's setting with a little noise, output 2 at
// 12 V, output 3 at 3.3 V; `spike` moves output 1 out of its bounds.
_readingSample reading(int64_t ms, int loop, int step, double vset, bool spike)
{
    _readingSample s;
    s.elapsedMs = ms;
    s.wallClock = QDateTime::currentDateTime();
    s.loop = loop;
    s.step = step;
    const double noise = 0.01 * std::sin(double(ms) * 0.0037) + 0.005 * std::sin(double(ms) * 0.031);
    const double v[3] = {vset + noise + (spike ? 0.35 : 0), 12.0 + noise, 3.3 + noise / 2};
    const double r[3] = {10, 20, 8};
    for (int k = 0; k < 3; ++k) {
        s.read[k] = true;
        s.v[k] = v[k];
        s.i[k] = v[k] / r[k];
    }
    return s;
}

// `n` cycles of an endless run (3 outputs read, 3 steps of 400 cycles a loop, the bounds
// of rec() with output 1 at its setting ± 0.1 V), a spike every 9973 cycles if asked,
// events handled every 50 samples; then the end of the run.
void feed(TReadingsPage *page, int64_t n, const double vset[3], bool spikes)
{
    int loop = 0, step = 0;
    for (int64_t k = 0; k < n; ++k) {
        if (k % 400 == 0) {
            step = step % 3 + 1;
            if (step == 1)
                page->loopStarted(++loop);
            const bool act[3] = {true, true, true};
            page->stepStarted(loop, step, rec(vset[step - 1] + 0.1, vset[step - 1] - 0.1, 0.6), act);
        }
        page->sample(reading(k * 250, loop, step, vset[step - 1], spikes && k % 9973 == 0));
        if (k % 50 == 0)
            QCoreApplication::processEvents();
    }
    page->runEnded(false);
}

void figures(TfrmMain &win)
{
    TReadingsPage *page = win.pcMain_shReadings;
    win.pcMain->setCurrentWidget(page);
    QCoreApplication::processEvents();
    const double vset[3] = {5.0, 3.3, 5.0};
    std::printf("Readings page shown, samples fed at full speed (3 outputs read, 3 steps of 400 cycles per "
                "loop, bounds on 3 quantities), events handled every 50 samples\n");
    std::printf("%10s %12s %12s %10s %10s %12s %12s %10s\n", "cycles", "CPU us/cycle", "wall s", "redraws", "RSS MB",
                "RSS+ MB", "redraw ms", "points");
    const long rss0 = vmRssKb();
    for (int64_t n : {int64_t(1000), int64_t(10000), int64_t(100000), int64_t(1000000)}) {
        page->runStarted(runInfo(999999999, 3));
        const int redraws0 = page->redrawCount();
        const double c0 = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        feed(page, n, vset, true);
        QCoreApplication::processEvents();
        const double cpu = processCpuSeconds() - c0;
        const double secs = double(wall.nsecsElapsed()) / 1e9;
        const int redraws = page->redrawCount() - redraws0;
        // one redraw with a full paint of the chart, at this size
        QElapsedTimer r;
        const double rc0 = processCpuSeconds();
        r.start();
        const int reps = 5;
        for (int i = 0; i < reps; ++i) {
            page->redraw();
            page->chvReadings->viewport()->repaint();
        }
        const double redrawMs = (processCpuSeconds() - rc0) * 1000.0 / reps;
        if (qEnvironmentVariableIsSet("PSU_BENCH_SPLIT")) {
            double a = processCpuSeconds();
            for (int i = 0; i < reps; ++i)
                page->redraw();
            double b = processCpuSeconds();
            for (int i = 0; i < reps; ++i)
                page->chvReadings->viewport()->repaint();
            double c = processCpuSeconds();
            for (int i = 0; i < reps; ++i)
                page->tvStepVerdicts->viewport()->repaint();
            double d = processCpuSeconds();
            std::printf("  split: redraw() %.2f ms, chart paint %.2f ms, table paint %.2f ms\n", (b - a) * 1e3 / reps,
                        (c - b) * 1e3 / reps, (d - c) * 1e3 / reps);
        }
        int points = 0;
        for (int q = 0; q < kQuantities; ++q)
            points += int(page->series(q).pointCount());
        const long rss = vmRssKb();
        std::printf("%10lld %12.2f %12.2f %10d %10.1f %12.1f %12.2f %10d\n", static_cast<long long>(n),
                    cpu * 1e6 / double(n), secs, redraws, double(rss) / 1024.0, double(rss - rss0) / 1024.0, redrawMs,
                    points);
        std::fflush(stdout);
    }
}

// The verdict table at its largest: 300 steps of one cycle per loop, 250 loops (the table
// keeps the last 100 loops, 30,000 rows, and every failed row before them; one step in
// 1000 fails). CPU per cycle with the page shown, the cost of one redraw (the table's rows
// taken from the tally, then painted), and the memory.
void tableFigures(TfrmMain &win)
{
    TReadingsPage *page = win.pcMain_shReadings;
    win.pcMain->setCurrentWidget(page);
    QCoreApplication::processEvents();
    const long rss0 = vmRssKb();
    const int loops = 250, steps = 300;
    page->runStarted(runInfo(999999999, steps));
    const double c0 = processCpuSeconds();
    int64_t k = 0;
    for (int loop = 1; loop <= loops; ++loop) {
        page->loopStarted(loop);
        for (int step = 1; step <= steps; ++step) {
            const bool act[3] = {true, true, true};
            page->stepStarted(loop, step, rec(5.1, 4.9, 0.6), act);
            ++k;
            page->sample(reading(k * 250, loop, step, 5.0, k % 1000 == 0));
            if (k % 50 == 0)
                QCoreApplication::processEvents();
        }
    }
    const double cpu = processCpuSeconds() - c0;
    QElapsedTimer r;
    const double rc0 = processCpuSeconds();
    const int reps = 5;
    for (int i = 0; i < reps; ++i) {
        ++k;
        page->sample(reading(k * 250, loops, steps, 5.0, false));
        page->redraw();
        page->tvStepVerdicts->viewport()->repaint();
    }
    const double redrawMs = (processCpuSeconds() - rc0) * 1000.0 / reps;
    std::printf("verdict table: %d loops x %d steps, %lld cycles: CPU %.2f us per cycle, %d table rows kept, "
                "%lld passed rows let go, redraw with the table %.2f ms, RSS %.1f MB (+%.1f MB)\n",
                loops, steps, static_cast<long long>(k), cpu * 1e6 / double(k), page->mdlStepVerdicts->rowCount(),
                static_cast<long long>(page->tally().droppedRows()), redrawMs, double(vmRssKb()) / 1024.0,
                double(vmRssKb() - rss0) / 1024.0);
    page->runEnded(false);
    std::fflush(stdout);
}

// The observers alone: the same feed with the page hidden (no redraw at all).
void hiddenFigures(TfrmMain &win)
{
    TReadingsPage *page = win.pcMain_shReadings;
    win.pcMain->setCurrentIndex(0);
    QCoreApplication::processEvents();
    const int redraws0 = page->redrawCount();
    const int64_t n = 1000000;
    page->runStarted(runInfo(999999999, 3));
    const double c0 = processCpuSeconds();
    const double vset[3] = {5.0, 5.0, 5.0};
    feed(page, n, vset, false);
    std::printf("page hidden, 10^6 cycles: CPU %.2f us per cycle, %d redraws, RSS %.1f MB\n",
                (processCpuSeconds() - c0) * 1e6 / double(n), page->redrawCount() - redraws0,
                double(vmRssKb()) / 1024.0);
}

void demo(TfrmMain &win, bool fail, int holdS)
{
    TReadingsPage *page = win.pcMain_shReadings;
    win.pcMain->setCurrentWidget(page);
    const double vset[3] = {5.0, 3.3, 9.0};
    // PSU_DEMO_LOOPS and PSU_DEMO_CYCLES make a longer run (default 2 loops of 20 cycles a step).
    const int loops = qEnvironmentVariableIsSet("PSU_DEMO_LOOPS") ? qEnvironmentVariableIntValue("PSU_DEMO_LOOPS") : 2;
    const int cycles =
        qEnvironmentVariableIsSet("PSU_DEMO_CYCLES") ? qEnvironmentVariableIntValue("PSU_DEMO_CYCLES") : 20;
    page->runStarted(runInfo(loops, 3));
    int64_t ms = 0;
    for (int loop = 1; loop <= loops; ++loop) {
        page->loopStarted(loop);
        for (int step = 1; step <= 3; ++step) {
            const bool act[3] = {true, true, step != 2};
            page->stepStarted(loop, step, rec(vset[step - 1] + 0.2, vset[step - 1] - 0.2, 1.0), act);
            ms += 300;
            for (int c = 0; c < cycles; ++c) {
                ms += 250;
                page->sample(reading(ms, loop, step, vset[step - 1], fail && loop == 2 && step == 1 && c == 7));
            }
        }
    }
    page->runEnded(false);
    page->redraw();
    QTimer::singleShot(holdS * 1000, qApp, &QCoreApplication::quit);
    QApplication::exec();
}
int live(TfrmMain &win, bool gpib, bool fail, int seconds, bool hidden)
{
    const QString dir = QCoreApplication::applicationDirPath();
    QProcess sim;
    if (!gpib) {
        QDir(exeDir).mkpath(QStringLiteral("ports"));
        const QString ready = exeDir + QStringLiteral("sim.ready");
        QStringList args{QStringLiteral("--model"),      QStringLiteral("KTR-720N"),
                         QStringLiteral("--link"),       exeDir + QStringLiteral("ports/COM1"),
                         QStringLiteral("--log"),        QStringLiteral("/dev/null"),
                         QStringLiteral("--ready-file"), ready};
        if (fail)
            args << QStringLiteral("--load") << QStringLiteral("2=1");
        sim.start(dir + QStringLiteral("/psu-sim"), args);
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(ready) && t.elapsed() < 5000)
            QThread::msleep(20);
    }
    win.cbxModel->setCurrentIndex(win.cbxModel->findText(QStringLiteral("KTR-720N")));
    win.cbxModelChange(win.cbxModel);
    if (gpib) {
        win.rdbGpib->setChecked(true);
        win.cbxGpibAddr->setCurrentIndex(win.cbxGpibAddr->findText(QStringLiteral("12")));
    } else {
        win.rdbComPort->setChecked(true);
        win.cbxComNo->setCurrentIndex(0);
    }
    win.btnConnectClick(win.btnConnect);
    if (!win.btnTest->isEnabled()) {
        std::fprintf(stderr, "connect failed:\n%s\n", qPrintable(win.mmSysMsg->toPlainText()));
        return 1;
    }
    if (gpib) {
        windowTiming.measMs = 200;
        windowTiming.rbackMs = 20;
    }
    // Three steps with bounds, looping endlessly.
    struct Cell {
        int row, col;
        const char *text;
    };
    const Cell cells[] = {
        {1, 1, "3sec"}, {1, 2, "5"},   {1, 3, "1"},     {1, 4, "5.1"},   {1, 5, "4.9"},  {1, 6, "0.6"}, {1, 7, "0.4"},
        {1, 8, "12"},   {1, 9, "2"},   {1, 10, "12.5"}, {1, 11, "11.5"}, {2, 1, "2sec"}, {2, 2, "3.3"}, {2, 3, "1"},
        {2, 4, "3.4"},  {2, 5, "3.2"}, {2, 8, "5"},     {2, 9, "1"},     {3, 1, "3sec"}, {3, 2, "9"},   {3, 3, "1"},
        {3, 4, "9.2"},  {3, 5, "8.8"}, {3, 14, "3.3"},  {3, 15, "1"},    {3, 16, "3.4"}, {3, 17, "3.2"}};
    for (const Cell &c : cells)
        win.sgStep->setCells(c.col, c.row, QString::fromLatin1(c.text));
    win.ckbxEnableLoop->setChecked(true);
    win.cbxLoopTimes->setEnabled(true);
    win.cbxLoopTimes->setEditText(QStringLiteral("Infinite"));
    win.pcMain->setCurrentIndex(hidden ? 1 : 2);

    double cpu0 = 0;
    QElapsedTimer wall;
    QTimer::singleShot(seconds * 1000, &win, [&] { win.btnStopClick(win.btnStop); });
    QTimer::singleShot(0, &win, [&] {
        cpu0 = processCpuSeconds();
        wall.start();
        win.btnTest->click(); // the whole run
        const double cpu = processCpuSeconds() - cpu0;
        const double secs = double(wall.nsecsElapsed()) / 1e9;
        TReadingsPage *page = win.pcMain_shReadings;
        std::printf("%s, %s timings, Readings page %s: %.1f s, %lld cycles, %d redraws, CPU %.2f s = %.2f %% of a "
                    "core, RSS %.1f MB; verdict %s\n",
                    gpib ? "GPIB" : "serial", gpib ? "Meas. 200 / Rback 20 ms" : "default", hidden ? "hidden" : "shown",
                    secs, static_cast<long long>(page->cycles()), page->redrawCount(), cpu, cpu / secs * 100.0,
                    double(vmRssKb()) / 1024.0, qPrintable(verdictTitle(page->tally().runVerdict())));
        // the busy-wait reference: handle events and test the clock for one second
        const double c0 = processCpuSeconds();
        QElapsedTimer spin;
        spin.start();
        while (spin.elapsed() < 1000)
            QCoreApplication::processEvents();
        std::printf("busy-wait reference (events handled in a loop for 1 s): CPU %.1f %% of a core\n",
                    (processCpuSeconds() - c0) * 100.0);
        std::fflush(stdout);
        QApplication::quit();
    });
    QApplication::exec();
    comm_open(&theLink, false);
    if (!gpib) {
        sim.terminate();
        sim.waitForFinished(3000);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    ensureGpibSimOnPath(argv);
    QString mode, liveOn;
    int hold = 5, seconds = 20;
    bool fail = false, hidden = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--demo") == 0 && i + 1 < argc)
            mode = QString::fromLatin1(argv[++i]);
        else if (qstrcmp(argv[i], "--live") == 0 && i + 1 < argc)
            liveOn = QString::fromLatin1(argv[++i]);
        else if (qstrcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = atoi(argv[++i]);
        else if (qstrcmp(argv[i], "--fail") == 0)
            fail = true;
        else if (qstrcmp(argv[i], "--hidden") == 0)
            hidden = true;
        else if (qstrcmp(argv[i], "--hold") == 0 && i + 1 < argc)
            hold = atoi(argv[++i]);
    }
    if (mode.isEmpty() && liveOn.isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!liveOn.isEmpty()) {
        qputenv("PSU_GPIBSIM_DEVICES", fail ? "12=KTR-720N:load2=1" : "12=KTR-720N");
        qunsetenv("PSU_GPIBSIM_LOG");
        qunsetenv("PSU_GPIBSIM_STATE");
    }
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    exeDir = tmp.path() + QLatin1Char('/');
    TfrmMain win;
    win.show();
    if (!liveOn.isEmpty())
        return live(win, liveOn == QLatin1String("gpib"), fail, seconds, hidden);
    if (mode.isEmpty()) {
        figures(win);
        hiddenFigures(win);
        tableFigures(win);
    } else
        demo(win, mode == QLatin1String("fail"), hold);
    return 0;
}
