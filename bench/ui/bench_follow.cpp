// What following a live run costs the window that follows it. A real command-line run
// (psutool --run, a child process) writes its report, readings, steps and record files
// against a simulated KTR-720N (psu-sim on a pseudo-terminal) at about ten read-back
// cycles a second: three outputs read, two steps of 2 s looping endlessly, so the steps
// file gains a row and the record is rewritten every 2 s. The window is shown (offscreen)
// on its Readings page.
//
// Four stretches of the same wall time, all while the run is being written:
//   floor   the page idle (no run opened) and a 10 Hz timer that does nothing;
//   follow  the run opened on the page ("Open run...") and followed as its files grow;
//   hidden  the same with the procedure page in front (read, not redrawn);
//   1/s     the page shown again, its file notices let go and its poll set to 1 s: what
//           the following would cost read once a second.
// Between the last two, the CPU of one redraw of the page with its paint.
// For each, the CPU time of this process (CLOCK_PROCESS_CPUTIME_ID) as a share of one
// core; the writer's own share beside it (/proc). Then the run is stopped (SIGINT) and the
// page must show the run's end with every cycle the readings file holds. Prints figures
// and whether the following stayed within 1 % of a core; exit 1 only when the bench
// itself could not run or the page did not follow.
//
//   bench_follow [--seconds S] [--rback MS] [--redraws N]
//
//   --seconds  the length of each stretch (default 20)
//   --rback    the read-back time of the run (default 16 ms: six queries make a cycle of
//              about 100 ms against the simulator without latency)
//   --redraws  the redraws timed one after another (default 20; many for a profiler)
#include "bench/benchutil.h"
#include "core/globals.h"
#include "core/seams.h"
#include "run/runload.h"
#include "ui/Main.h"
#include "ui/readings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {

// A procedure of two 2 s steps, three outputs each, with bounds the simulator meets.
QByteArray procedureText()
{
    QByteArray text = "Step\tPeriod\tVset1\tIset1\tVo1_H\tVo1_L\tIo1_H\tIo1_L\tVset2\tIset2\tVo2_H\tVo2_L\tIo2_H\tIo2_L"
                      "\tVset3\tIset3\tVo3_H\tVo3_L\tIo3_H\tIo3_L\r\n"
                      "001\t2sec\t5\t1\t5.2\t4.8\t*\t*\t12\t2\t12.5\t11.5\t*\t*\t3.3\t1\t3.5\t3.1\t*\t*\r\n"
                      "002\t2sec\t3.3\t1\t3.5\t3.1\t*\t*\t12\t2\t12.5\t11.5\t*\t*\t5\t1\t5.2\t4.8\t*\t*\r\n";
    for (int row = 3; row <= 300; ++row) {
        text += QByteArray::number(row).rightJustified(3, '0');
        for (int col = 1; col < 20; ++col)
            text += "\t*";
        text += "\r\n";
    }
    return text;
}

// Runs the event loop until `done` holds or `ms` passed; whether it holds.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ::usleep(20000);
    }
    return true;
}

// Runs the event loop for `ms` and nothing else.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU seconds (user + system) process `pid` used so far; -1 when unknown.
double childCpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command's closing parenthesis, from the third: utime is the 14th
    // field, stime the 15th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Whole lines of a file.
qint64 lineCount(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readAll().count('\n');
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() >= 3 ? QString::fromLatin1(parts[0] + ' ' + parts[1] + ' ' + parts[2]) : QStringLiteral("?");
}

struct Stretch {
    double cpu = 0;    // s of this process
    double wall = 0;   // s
    double writer = 0; // s of the writer's CPU, -1 unknown
    double share() const { return wall > 0 ? cpu / wall * 100.0 : 0; }
    double writerShare() const { return wall > 0 && writer >= 0 ? writer / wall * 100.0 : -1; }
};

Stretch measure(int ms, qint64 writerPid)
{
    Stretch s;
    const double w0 = childCpuSeconds(writerPid);
    const double t0 = monotonicSeconds();
    const double c0 = processCpuSeconds();
    runFor(ms);
    s.cpu = processCpuSeconds() - c0;
    s.wall = monotonicSeconds() - t0;
    const double w1 = childCpuSeconds(writerPid);
    s.writer = w0 >= 0 && w1 >= 0 ? w1 - w0 : -1;
    return s;
}

void printStretch(const char *name, const Stretch &s, const QString &extra)
{
    std::printf("%-7s %6.1f s  CPU %7.3f s = %6.3f %% of a core   (writer %6.3f %%)  %s\n", name, s.wall, s.cpu,
                s.share(), s.writerShare(), qPrintable(extra));
    std::fflush(stdout);
}

int bench(TfrmMain &win, int seconds, int rbackMs, int timedRedraws)
{
    const QString buildDir = QCoreApplication::applicationDirPath();
    // The writer: a copy of the tool in a folder of its own, whose ports/COM1 is the
    // simulator's pseudo-terminal.
    QTemporaryDir tmp;
    const QString bin = tmp.filePath(QStringLiteral("bin"));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QDir().mkpath(bin + QStringLiteral("/ports"));
    QDir().mkpath(out);
    if (!QFile::copy(buildDir + QStringLiteral("/psutool"), bin + QStringLiteral("/psutool"))) {
        std::fprintf(stderr, "bench_follow: no psutool beside this program\n");
        return 1;
    }
    const QString script = tmp.filePath(QStringLiteral("follow.txt"));
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly) || f.write(procedureText()) < 0)
            return 1;
    }

    QProcess sim;
    sim.setProgram(buildDir + QStringLiteral("/psu-sim"));
    sim.setArguments({QStringLiteral("--model"), QStringLiteral("KTR-720N"), QStringLiteral("--link"),
                      bin + QStringLiteral("/ports/COM1"), QStringLiteral("--log"), QStringLiteral("/dev/null"),
                      QStringLiteral("--latency"), QStringLiteral("0")});
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start();
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000) || !sim.readLine().startsWith("ready ")) {
        std::fprintf(stderr, "bench_follow: psu-sim did not start\n");
        return 1;
    }

    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    writer.setProcessEnvironment(env);
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(bin + QStringLiteral("/psutool"),
                 {QStringLiteral("--run"), script, QStringLiteral("--model"), QStringLiteral("KTR-720N"),
                  QStringLiteral("--com"), QStringLiteral("1"), QStringLiteral("--loops"), QStringLiteral("infinite"),
                  QStringLiteral("--delay"), QStringLiteral("0"), QStringLiteral("--meas"), QStringLiteral("0"),
                  QStringLiteral("--rback"), QString::number(rbackMs), QStringLiteral("--output"), out,
                  QStringLiteral("--quiet")});
    if (!writer.waitForStarted(5000)) {
        std::fprintf(stderr, "bench_follow: psutool did not start\n");
        return 1;
    }
    auto stopWriter = [&] {
        if (writer.state() != QProcess::NotRunning) {
            ::kill(pid_t(writer.processId()), SIGINT);
            writer.waitForFinished(10000);
        }
        sim.terminate();
        sim.waitForFinished(3000);
    };
    const qint64 pid = writer.processId();
    QString record;
    const bool begun = waitFor(
        [&] {
            const QStringList found = QDir(out).entryList({QStringLiteral("*.json")}, QDir::Files);
            if (!found.isEmpty())
                record = out + QLatin1Char('/') + found.first();
            return !record.isEmpty() || writer.state() == QProcess::NotRunning;
        },
        15000);
    if (!begun || record.isEmpty()) {
        std::fprintf(stderr, "bench_follow: the run did not begin\n");
        stopWriter();
        return 1;
    }
    QString base;
    QString error;
    runBaseOf(record, &base, &error);
    const QString csv = base + QStringLiteral(".csv");

    TReadingsPage *page = win.pcMain_shReadings;
    win.pcMain->setCurrentWidget(page);
    QCoreApplication::processEvents();
    std::printf("psutool --run writing %s (3 outputs read, Rback %d ms, two 2 s steps looping), the window "
                "offscreen %dx%d on its Readings page; load average %s on %ld CPUs\n",
                qPrintable(QFileInfo(base).fileName()), rbackMs, win.width(), win.height(), qPrintable(loadAverage()),
                ::sysconf(_SC_NPROCESSORS_ONLN));

    // The floor: the same wall time with the page idle and a 10 Hz timer that does nothing.
    const qint64 floorLines0 = lineCount(csv);
    int ticks = 0;
    QTimer idle;
    idle.setInterval(100);
    QObject::connect(&idle, &QTimer::timeout, [&ticks] { ++ticks; });
    idle.start();
    const Stretch floor = measure(seconds * 1000, pid);
    idle.stop();
    const qint64 floorCycles = lineCount(csv) - floorLines0;
    printStretch("floor", floor,
                 QStringLiteral("%1 ticks of the idle timer; %2 cycles written (%3 a second)")
                     .arg(ticks)
                     .arg(floorCycles)
                     .arg(double(floorCycles) / floor.wall, 0, 'f', 1));

    // Following: opened as an operator opens it, then left alone.
    if (!page->openRun(csv, &error)) {
        std::fprintf(stderr, "bench_follow: %s\n", qPrintable(error));
        stopWriter();
        return 1;
    }
    if (!page->following()) {
        std::fprintf(stderr, "bench_follow: the opened run is not followed (its record says it ended)\n");
        stopWriter();
        return 1;
    }
    const RunDocument *doc = page->openedRun();
    int reads = 0, notices = 0;
    QObject::connect(page->tmrFollow, &QTimer::timeout, [&reads] { ++reads; });
    QObject::connect(page->tmrFollowSoon, &QTimer::timeout, [&reads] { ++reads; });
    if (page->fswRun) {
        QObject::connect(page->fswRun, &QFileSystemWatcher::fileChanged, [&notices] { ++notices; });
        QObject::connect(page->fswRun, &QFileSystemWatcher::directoryChanged, [&notices] { ++notices; });
    }
    // Let the open settle (its first redraw), then measure.
    runFor(500);
    const qint64 shown0 = int64_t(doc->readings().size());
    const qint64 lines0 = lineCount(csv);
    const int redraws0 = page->redrawCount();
    reads = notices = 0;
    const Stretch follow = measure(seconds * 1000, pid);
    const qint64 shown1 = int64_t(doc->readings().size());
    const qint64 written1 = lineCount(csv) - 1;
    const int redraws = page->redrawCount() - redraws0;
    printStretch("follow", follow,
                 QStringLiteral("%1 cycles written (%2 a second), %3 shown in that time; %4 reads, %5 notices, "
                                "%6 redraws; %7 cycles behind at the end")
                     .arg(written1 + 1 - lines0)
                     .arg(double(written1 + 1 - lines0) / follow.wall, 0, 'f', 1)
                     .arg(shown1 - shown0)
                     .arg(reads)
                     .arg(notices)
                     .arg(redraws)
                     .arg(written1 - shown1));

    // The same with the page hidden behind the procedure page: the reads without the redraws.
    win.pcMain->setCurrentIndex(1);
    QCoreApplication::processEvents();
    const qint64 hiddenShown0 = int64_t(doc->readings().size());
    const int hiddenRedraws0 = page->redrawCount();
    reads = notices = 0;
    const Stretch hidden = measure(seconds * 1000, pid);
    printStretch("hidden", hidden,
                 QStringLiteral("the page hidden: %1 cycles read, %2 reads, %3 notices, %4 redraws")
                     .arg(int64_t(doc->readings().size()) - hiddenShown0)
                     .arg(reads)
                     .arg(notices)
                     .arg(page->redrawCount() - hiddenRedraws0));
    win.pcMain->setCurrentWidget(page);
    QCoreApplication::processEvents();

    // One redraw of the shown page and its paint, as a redraw after a read does them.
    const double r0 = processCpuSeconds();
    for (int k = 0; k < timedRedraws; ++k) {
        page->redraw();
        QCoreApplication::processEvents();
    }
    const double redrawMs = (processCpuSeconds() - r0) / timedRedraws * 1000.0;
    std::printf("one redraw with its paint: %.2f ms CPU (of %lld cycles)\n", redrawMs,
                static_cast<long long>(doc->readings().size()));

    // The same following paced to one read a second: the notices let go, the poll at 1 s.
    if (page->fswRun)
        QObject::disconnect(page->fswRun, nullptr, page, nullptr);
    page->tmrFollow->setInterval(1000);
    runFor(1500);
    const qint64 pacedShown0 = int64_t(doc->readings().size());
    const int pacedRedraws0 = page->redrawCount();
    reads = notices = 0;
    const Stretch paced = measure(seconds * 1000, pid);
    printStretch("1/s", paced,
                 QStringLiteral("read once a second: %1 cycles read, %2 reads, %3 redraws")
                     .arg(int64_t(doc->readings().size()) - pacedShown0)
                     .arg(reads)
                     .arg(page->redrawCount() - pacedRedraws0));

    const double ratio = floor.cpu > 0 ? follow.cpu / floor.cpu : 0;
    const double cost = follow.share() - floor.share();
    std::printf("follow / floor %.2f; following costs %.3f %% of a core above the floor (%.3f %% hidden, %.3f %% "
                "at one read a second); target <= 1 %% of a core: %s\n",
                ratio, cost, hidden.share() - floor.share(), paced.share() - floor.share(),
                cost <= 1.0 ? "met" : "NOT met");

    // The end: the run is stopped; the page must say so and show every cycle written.
    ::kill(pid_t(pid), SIGINT);
    writer.waitForFinished(10000);
    const bool ended = waitFor([&] { return !page->following(); }, 15000);
    const qint64 written = lineCount(csv) - 1;
    const qint64 shown = int64_t(doc->readings().size());
    const QString info = page->lbReadingsInfo->text();
    const bool infoSays = info.contains(QStringLiteral("\n%1 cycles").arg(written));
    std::printf("stopped: writer exit %d; page %s following, state \"%s\", %lld cycles shown of %lld written, "
                "info \"%s\": %s\n",
                writer.exitCode(), ended ? "no longer" : "STILL", qPrintable(page->lbRunState->text()),
                static_cast<long long>(shown), static_cast<long long>(written),
                qPrintable(QString(info).replace(QLatin1Char('\n'), QStringLiteral(" | "))),
                ended && shown == written && infoSays ? "followed" : "DID NOT FOLLOW");
    std::printf("load average at the end %s\n", qPrintable(loadAverage()));
    std::fflush(stdout);
    stopWriter();
    return ended && shown == written && infoSays ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 20, rbackMs = 16, redraws = 20;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(1, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--rback") == 0 && i + 1 < argc)
            rbackMs = std::max(1, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--redraws") == 0 && i + 1 < argc)
            redraws = std::max(1, atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: bench_follow [--seconds S] [--rback MS] [--redraws N]\n");
            return 2;
        }
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // A box would wait for an operator: print its text instead.
    seams::setMessageBoxHandler([](const QString &text) { std::fprintf(stderr, "box: %s\n", qPrintable(text)); });
    QTemporaryDir tmp;
    exeDir = tmp.path() + QLatin1Char('/');
    TfrmMain win;
    win.show();
    return bench(win, seconds, rbackMs, redraws);
}
