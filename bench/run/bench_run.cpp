// A procedure run of the real window (offscreen unless QT_QPA_PLATFORM says otherwise),
// started from page 2 as an operator does, against a simulated KTR-720N over GPIB (the
// simulated library) or over serial (psu-sim on a pseudo-terminal). Prints figures;
// asserts nothing. Run by hand:
//
//   bench_run [--link gpib|serial] [--outputs N] [--timings fast|default] [--latency MS]
//             [--lines L] [--seconds S] [--interval S] [--page 1|2|3|readings] [--busy-ref] [--no-logs]
//             [--paints] [--query-every S] [--dir DIR]
//
//   --link      gpib (default) or serial
//   --outputs   active outputs of the one endless step, 0..3 (default 3; 0 makes cycles
//               without any exchange: the quick way to many report lines)
//   --timings   fast (default): delay 0, Meas. 0, Rback 1 ms;
//               default: the window's own settings (delay 300, Meas. 0, Rback 200 ms)
//   --latency   the simulated instrument's reply latency in ms (default 0)
//   --lines     stop after this many report lines (default 1000000 unless --seconds)
//   --seconds   stop after this many seconds of the run
//   --interval  seconds between rows (default 5)
//   --page      the page shown during the run (default 2; 3 or "readings": the Readings page)
//   --busy-ref  a busy-wait loop runs in a process of its own over the same time: its CPU
//               share is printed next to the tool's, with the ratio
//   --no-logs   the two logs are detached during the run (what a cycle costs without them)
//   --paints    at the end, the widgets painted during the run and how often
//   --query-every  the operator clicks Query ("*IDN?") every S seconds during the run (a
//               soak of the clicks that nest in the run's exchanges); the clicks and their
//               replies are counted
//   --dir       the data folder (output/, ports/) instead of a temporary one: bench_floor
//               reads the run's CSV file there and the process' CPU from /proc
//
// Every row covers its own interval only (not the time since the start): cycles per
// second, CPU per read-back cycle, CPU share, and the time the tool's threads spent
// waiting for a CPU (run queue, /proc/self/task/*/schedstat). A row marked "mark" is
// printed when the report passes 10^3, 10^4, 10^5 and 10^6 lines (resident memory).
#include "bench/benchutil.h"
#include "core/globals.h"
#include "core/msglog.h"
#include "core/seams.h"
#include "link/comm.h"
#include "ui/Main.h"
#include "ui/log.h"
#include "ui/widgets.h"
#include "ui/windowstate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Seconds all threads of this process have waited on a run queue for a CPU.
double runQueueWaitSeconds()
{
    double total = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &t : tasks) {
        QFile f(QStringLiteral("/proc/self/task/") + t + QStringLiteral("/schedstat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = f.readAll().simplified().split(' ');
        if (fields.size() >= 2)
            total += double(fields.at(1).toLongLong()) / 1e9;
    }
    return total;
}

// A busy-wait loop in a process of its own: it waits (blocked) for the start byte on
// `go`, spins on the clock until the stop byte arrives, then writes its CPU seconds and
// wall seconds to `result`. Forked before any Qt object exists.
struct BusyRef {
    pid_t pid = -1;
    int goFd = -1;     // parent writes the start and stop bytes here
    int resultFd = -1; // parent reads "cpu wall" here

    bool fork()
    {
        int go[2], res[2];
        if (::pipe(go) != 0 || ::pipe(res) != 0)
            return false;
        pid = ::fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            ::close(go[1]);
            ::close(res[0]);
            char c;
            if (::read(go[0], &c, 1) != 1)
                ::_exit(0);
            const double cpu0 = processCpuSeconds(), wall0 = monotonicSeconds();
            ::fcntl(go[0], F_SETFL, O_NONBLOCK);
            volatile unsigned long spins = 0;
            for (;;) {
                ++spins;
                (void)monotonicSeconds(); // a spinning wait reads the tick counter and loops
                if ((spins & 0x3FF) == 0 && ::read(go[0], &c, 1) == 1)
                    break;
            }
            char text[64];
            const int len =
                std::snprintf(text, sizeof text, "%.6f %.6f\n", processCpuSeconds() - cpu0, monotonicSeconds() - wall0);
            if (::write(res[1], text, size_t(len)) != len)
                ::_exit(1);
            ::_exit(0);
        }
        ::close(go[0]);
        ::close(res[1]);
        goFd = go[1];
        resultFd = res[0];
        return true;
    }
    void signal()
    {
        if (goFd >= 0 && ::write(goFd, "x", 1) != 1)
            std::perror("bench_run: busy-wait reference");
    }
    // The busy loop's CPU share over its wall time; NaN when it did not report.
    double stopAndShare()
    {
        signal();
        char text[64] = {0};
        const ssize_t n = resultFd >= 0 ? ::read(resultFd, text, sizeof text - 1) : -1;
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
        double cpu = 0, wall = 0;
        if (n <= 0 || std::sscanf(text, "%lf %lf", &cpu, &wall) != 2 || wall <= 0)
            return NAN;
        return cpu / wall;
    }
};

struct Options {
    QString link = QStringLiteral("gpib");
    int outputs = 3;
    bool fast = true;
    int latency = 0;
    long long lines = 0;
    double seconds = 0;
    double interval = 5;
    int page = 2;
    bool busyRef = false;
    bool noLogs = false;
    bool paints = false;
    double queryEvery = 0;
    QString dir;
};

// Counts the paint events of every widget (the run's repaints, and which widgets cause them).
class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            QString name = QString::fromLatin1(watched->metaObject()->className());
            for (QObject *o = watched; o; o = o->parent()) {
                if (!o->objectName().isEmpty()) {
                    name += QStringLiteral(" in ") + o->objectName();
                    break;
                }
            }
            ++counts[name];
        }
        return false;
    }
    void print() const
    {
        QList<QPair<int, QString>> rows;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            rows.append({it.value(), it.key()});
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        std::printf("paint events during the run:\n");
        for (const auto &r : rows)
            std::printf("%8d  %s\n", r.first, qPrintable(r.second));
    }
    QHash<QString, int> counts;
};

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!std::strcmp(a, "--busy-ref")) {
            o.busyRef = true;
            continue;
        }
        if (!std::strcmp(a, "--no-logs")) {
            o.noLogs = true;
            continue;
        }
        if (!std::strcmp(a, "--paints")) {
            o.paints = true;
            continue;
        }
        if (!v)
            return false;
        ++i;
        if (!std::strcmp(a, "--link"))
            o.link = QString::fromLatin1(v);
        else if (!std::strcmp(a, "--outputs"))
            o.outputs = qBound(0, std::atoi(v), 3);
        else if (!std::strcmp(a, "--timings"))
            o.fast = std::strcmp(v, "default") != 0;
        else if (!std::strcmp(a, "--latency"))
            o.latency = qMax(0, std::atoi(v));
        else if (!std::strcmp(a, "--lines"))
            o.lines = std::atoll(v);
        else if (!std::strcmp(a, "--seconds"))
            o.seconds = std::atof(v);
        else if (!std::strcmp(a, "--interval"))
            o.interval = qMax(0.1, std::atof(v));
        else if (!std::strcmp(a, "--query-every"))
            o.queryEvery = qMax(0.0, std::atof(v));
        else if (!std::strcmp(a, "--dir"))
            o.dir = QString::fromLocal8Bit(v);
        else if (!std::strcmp(a, "--page"))
            o.page = !std::strcmp(v, "readings") ? 3 : std::atoi(v) == 1 ? 1 : std::atoi(v) == 3 ? 3 : 2;
        else
            return false;
    }
    if (o.link != QLatin1String("gpib") && o.link != QLatin1String("serial"))
        return false;
    if (o.lines <= 0 && o.seconds <= 0)
        o.lines = 1000000;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    ensureGpibSimOnPath(argv);
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(
            stderr,
            "usage: bench_run [--link gpib|serial] [--outputs N] [--timings fast|default] "
            "[--latency MS] [--lines L] [--seconds S] [--interval S] [--page 1|2|3|readings] [--busy-ref] [--no-logs] "
            "[--paints] [--query-every S] [--dir DIR]\n");
        return 2;
    }
    BusyRef busy;
    if (opt.busyRef && !busy.fork()) {
        std::perror("bench_run: fork");
        return 1;
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // QT_QPA_PLATFORM=xcb shows the run on the display
    qputenv("PSU_GPIBSIM_DEVICES", QByteArray("12=KTR-720N:latency=") + QByteArray::number(opt.latency));
    qunsetenv("PSU_GPIBSIM_LOG");
    qunsetenv("PSU_GPIBSIM_STATE");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // A box would wait for an operator: print its text instead.
    seams::setMessageBoxHandler([](const QString &text) { std::fprintf(stderr, "box: %s\n", qPrintable(text)); });
    QTemporaryDir tmp;
    exeDir = (opt.dir.isEmpty() ? tmp.path() : opt.dir) + QLatin1Char('/');

    QProcess sim;
    if (opt.link == QLatin1String("serial")) {
        QDir().mkpath(exeDir + QStringLiteral("ports"));
        sim.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/psu-sim"));
        sim.setArguments({QStringLiteral("--model"), QStringLiteral("KTR-720N"), QStringLiteral("--link"),
                          exeDir + QStringLiteral("ports/COM1"), QStringLiteral("--log"), QStringLiteral("/dev/null"),
                          QStringLiteral("--latency"), QString::number(opt.latency)});
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start();
        if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000) || !sim.readLine().startsWith("ready ")) {
            std::fprintf(stderr, "bench_run: psu-sim did not start\n");
            return 1;
        }
    }

    TfrmMain win;
    win.show();

    // Connect to the KTR-720N as the operator does.
    win.cbxModel->setCurrentIndex(win.cbxModel->findText(QStringLiteral("KTR-720N")));
    win.cbxModelChange(win.cbxModel);
    if (opt.link == QLatin1String("gpib")) {
        win.rdbGpib->setChecked(true);
        win.cbxGpibAddr->setCurrentIndex(win.cbxGpibAddr->findText(QStringLiteral("12")));
    } else {
        win.rdbComPort->setChecked(true);
        win.cbxComNo->setCurrentIndex(0);
    }
    win.btnConnect->click();
    if (!win.btnTest->isEnabled()) {
        std::fprintf(stderr, "bench_run: connect failed:\n%s\n", qPrintable(win.mmSysMsg->toPlainText()));
        return 1;
    }

    // One endless step, loops "Infinite".
    if (opt.fast) {
        win.sbDelayTime->setValue(0);
        win.sbMeasTime->setValue(0);
        win.sbRbackTime->setValue(1);
        windowTiming.delayMs = 0;
        windowTiming.measMs = 0;
        windowTiming.rbackMs = 1;
    }
    win.sgStep->setCells(1, 1, QStringLiteral("500hr"));
    const int vcol[3] = {2, 8, 14};
    for (int k = 0; k < opt.outputs; ++k) {
        win.sgStep->setCells(vcol[k], 1, QStringLiteral("5"));
        win.sgStep->setCells(vcol[k] + 1, 1, QStringLiteral("1"));
    }
    win.ckbxEnableLoop->setChecked(true);
    win.cbxLoopTimes->setEnabled(true);
    win.cbxLoopTimes->setEditText(QStringLiteral("Infinite"));
    win.pcMain->setCurrentIndex(opt.page - 1);
    if (opt.noLogs)
        attachLogs(nullptr, nullptr, {win.sbMainPanel0});

    std::printf("bench_run: KTR-720N over %s (latency %d ms), %d active output(s), %d queries per cycle, "
                "delay %d, Meas. %d, Rback %d ms, page %d shown%s; ",
                qPrintable(opt.link), opt.latency, opt.outputs, 2 * opt.outputs, int(windowTiming.delayMs),
                int(windowTiming.measMs), int(windowTiming.rbackMs), opt.page, opt.noLogs ? ", logs detached" : "");
    if (opt.lines > 0)
        std::printf("until %lld report lines", opt.lines);
    if (opt.seconds > 0)
        std::printf("%sfor %.0f s", opt.lines > 0 ? " or " : "", opt.seconds);
    std::printf("\nrows: each over its own interval; CPU ms/cycle = the tool's process CPU / read-back cycles\n");
    std::printf("%6s %8s %10s %10s %10s %12s %8s %12s %9s %7s %7s\n", "", "t s", "lines", "cycles", "cycles/s",
                "CPU ms/cycle", "CPU %", "runq wait ms", "VmRSS MB", "sysLog", "outLog");
    std::fflush(stdout);

    // Watch the report file grow.
    QFile report;
    long long lines = 0;
    long long nextMark = 1000;
    const long long headerLines = 5; // empty + loop header + empty + step header + command line
    bool started = false;
    double wall0 = 0, cpu0 = 0, wait0 = 0, cpuAtStart = 0, wallAtStart = 0;
    long long lines0 = 0;
    auto row = [&](const char *tag) {
        const double wall = monotonicSeconds(), cpu = processCpuSeconds(), wait = runQueueWaitSeconds();
        const double dt = wall - wall0;
        const long long cycles = lines - lines0;
        std::printf("%6s %8.1f %10lld %10lld %10.1f %12.3f %8.2f %12.1f %9.1f %7d %7d\n", tag, wall - wallAtStart,
                    lines, cycles, dt > 0 ? double(cycles) / dt : 0.0,
                    cycles > 0 ? (cpu - cpu0) * 1e3 / double(cycles) : 0.0, dt > 0 ? (cpu - cpu0) / dt * 100 : 0.0,
                    (wait - wait0) * 1e3, double(vmRssKb()) / 1024.0, logLineCount(win.mmSysMsg),
                    logLineCount(win.mmOut));
        std::fflush(stdout);
        wall0 = wall;
        cpu0 = cpu;
        wait0 = wait;
        lines0 = lines;
    };
    double nextRow = 0;
    bool stopping = false;
    QTimer watch;
    double watcherCpu = 0;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const double watchStart = threadCpuSeconds();
        struct Charge {
            double from;
            double &to;
            ~Charge() { to += threadCpuSeconds() - from; }
        } charge{watchStart, watcherCpu};
        if (!report.isOpen()) {
            const QStringList files =
                QDir(exeDir + QStringLiteral("output")).entryList({QStringLiteral("*.txt")}, QDir::Files);
            if (files.isEmpty())
                return;
            report.setFileName(exeDir + QStringLiteral("output/") + files.first());
            if (!report.open(QIODevice::ReadOnly))
                return;
        }
        lines += report.readAll().count('\n');
        if (!started) {
            if (lines <= headerLines)
                return;
            started = true;
            lines0 = lines;
            wall0 = wallAtStart = monotonicSeconds();
            cpu0 = cpuAtStart = processCpuSeconds();
            wait0 = runQueueWaitSeconds();
            nextRow = wall0 + opt.interval;
            if (opt.busyRef)
                busy.signal();
            return;
        }
        if (stopping)
            return;
        const double now = monotonicSeconds();
        if (nextMark <= 1000000 && lines >= nextMark) {
            row("mark");
            while (nextMark <= lines)
                nextMark *= 10;
        } else if (now >= nextRow) {
            row("");
            nextRow += opt.interval;
            if (nextRow < now)
                nextRow = now + opt.interval;
        }
        if ((opt.lines > 0 && lines >= opt.lines) || (opt.seconds > 0 && now - wallAtStart >= opt.seconds)) {
            stopping = true;
            const double wall = monotonicSeconds() - wallAtStart, cpu = processCpuSeconds() - cpuAtStart;
            const double share = cpu / wall;
            std::printf("whole run: %.1f s, %lld report lines, CPU %.3f s = %.3f %% of a core, %.3f ms per line "
                        "(the benchmark's own watcher in it: %.1f ms)\n",
                        wall, lines, cpu, share * 100,
                        lines > headerLines ? cpu * 1e3 / double(lines - headerLines) : 0.0, watcherCpu * 1e3);
            if (opt.busyRef) {
                const double ref = busy.stopAndShare();
                std::printf("busy-wait reference in the same time: %.1f %% of a core; ratio reference/tool = %.0f\n",
                            ref * 100, ref / share);
            }
            std::fflush(stdout);
            win.btnStop->click();
        }
    });
    // The watcher runs in the measured process: as seldom as the report grows (a cycle
    // with the default timings takes over a second), and its own CPU time is printed.
    watch.start(opt.fast ? 250 : 1000);

    // Query clicks during the run, and the identity replies they brought (counted from
    // the system log as its lines come).
    long long queryClicks = 0, identityReplies = 0;
    QTimer clicker;
    if (opt.queryEvery > 0) {
        win.lbedCmd->setText(QStringLiteral("*IDN?"));
        QObject::connect(&clicker, &QTimer::timeout, [&] {
            if (!started || stopping)
                return;
            ++queryClicks;
            win.btnMcmd_Query->click();
        });
        clicker.start(int(opt.queryEvery * 1000));
    }
    struct CountingSink : MessageSink {
        MessageSink *next = nullptr;
        long long *replies = nullptr;
        void clearLogs() override { next->clearLogs(); }
        void systemLine(const QString &text, bool capped) override
        {
            if (text.contains(QLatin1String(" < CORVANE,KTR-720N,")))
                ++*replies;
            next->systemLine(text, capped);
        }
        void outputLine(const QString &text) override { next->outputLine(text); }
        void status(const QString &text, int panel) override { next->status(text, panel); }
    } counting;
    counting.replies = &identityReplies;
    if (opt.queryEvery > 0 && messageSink()) {
        counting.next = messageSink();
        setMessageSink(&counting);
    }

    PaintCounter paints;
    QTimer::singleShot(0, &win, [&] {
        if (opt.paints)
            app.installEventFilter(&paints);
        win.btnTest->click(); // the whole run
        app.removeEventFilter(&paints);
        if (opt.paints)
            paints.print();
        watch.stop();
        // The logs are painted in batches (a hidden one when shown): take in what waits.
        QTimer::singleShot(300, &win, [&] {
            flushLogs();
            std::printf("run ended: \"%s\"\n", qPrintable(win.mmOut->toPlainText().section('\n', -1)));
            if (opt.queryEvery > 0)
                std::printf("Query clicks during the run: %lld, identity replies: %lld\n", queryClicks,
                            identityReplies);
            QApplication::quit();
        });
    });
    app.exec();
    if (counting.next)
        setMessageSink(counting.next);
    comm_open(&theLink, false);
    if (sim.state() != QProcess::NotRunning) {
        sim.terminate();
        sim.waitForFinished(3000);
    }
    return 0;
}
