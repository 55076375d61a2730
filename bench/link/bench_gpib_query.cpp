// The link's own CPU cost per GPIB query: comm_io against the simulated GPIB library,
// measured beside the same writes and reads made straight into the library (the
// simulator's own cost), so the difference is what the link adds. Then the same queries
// through the simulated "++" adapter (psu-sim --gpib-adapter, another process, reply
// latency 0) on a pseudo-terminal and on TCP: all the CPU this process spends is the
// link's own, and it is set beside the library path's (target: within 2x). Each figure
// is the least of five rounds (the machine is shared: other load only ever adds).
//   bench_gpib_query [queries per round]
#include "core/globals.h"
#include "link/comm.h"
#include "ui/log.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

namespace {

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Figures {
    double cpuMs = 0; // per query
    double wallMs = 0;
};

template <typename F>
Figures measure(int n, F one)
{
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < n; ++i)
        one();
    return Figures{(cpuSeconds() - cpu0) * 1000.0 / n, double(wall.nsecsElapsed()) / 1e6 / n};
}

// The same write and read straight into the library, without the link.
Figures direct(int n, int addr)
{
    void *lib = dlopen("libgpib.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "libgpib.so.0 not found\n");
        std::exit(1);
    }
    using IbdevFn = int (*)(int, int, int, int, int, int);
    using IbwrtFn = int (*)(int, const void *, long);
    using IbrdFn = int (*)(int, void *, long);
    using IbonlFn = int (*)(int, int);
    auto ibdev = reinterpret_cast<IbdevFn>(dlsym(lib, "ibdev"));
    auto ibwrt = reinterpret_cast<IbwrtFn>(dlsym(lib, "ibwrt"));
    auto ibrd = reinterpret_cast<IbrdFn>(dlsym(lib, "ibrd"));
    auto ibonl = reinterpret_cast<IbonlFn>(dlsym(lib, "ibonl"));
    const int ud = ibdev(0, addr, 0, 11, 1, 0);
    char buf[4096];
    const Figures f = measure(n, [&] {
        ibwrt(ud, "VOUT1?;", 7);
        ibrd(ud, buf, 4095);
    });
    ibonl(ud, 0);
    return f;
}

Figures viaLink(int n, int addr)
{
    theLink = _comm();
    theLink.mode = 0;
    theLink.gpib_addr = addr;
    if (comm_open(&theLink, true) != 10) {
        std::fprintf(stderr, "GPIB open failed\n");
        std::exit(1);
    }
    const Figures f = measure(n, [] { comm_io(&theLink, QStringLiteral("VOUT1?;"), 1); });
    comm_open(&theLink, false);
    return f;
}

// psu-sim --gpib-adapter with a KTR-720N at 12 (latency 0), named by <exeDir>ports/GPIB0.
bool startAdapter(QProcess &sim, bool tcp)
{
    const QString entry = exeDir + QStringLiteral("ports/GPIB0");
    QFile::remove(entry);
    QStringList args{"--gpib-adapter", "--devices", "12=KTR-720N", "--log", "/dev/null"};
    args << (tcp ? QStringList{"--tcp", "0"} : QStringList{"--link", entry});
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(BUILD_DIR "/psu-sim"), args);
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000))
        return false;
    const QByteArray ready = sim.readLine().trimmed();
    if (!ready.startsWith("ready "))
        return false;
    if (tcp) {
        QFile f(entry);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(ready.mid(6) + '\n');
    }
    return true;
}

void stopAdapter(QProcess &sim)
{
    sim.terminate();
    sim.waitForFinished(3000);
    QFile::remove(exeDir + QStringLiteral("ports/GPIB0"));
}

} // namespace

int main(int argc, char **argv)
{
    // The simulated library must be found when the process starts.
    const QByteArray lib = QByteArray(BUILD_DIR) + "/gpibsim";
    if (!qgetenv("LD_LIBRARY_PATH").split(':').contains(lib)) {
        qputenv("LD_LIBRARY_PATH", lib);
        ::execv("/proc/self/exe", argv);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PSU_GPIBSIM_DEVICES", "12=KTR-720N,13=KTR-720N:latency=2");
    qunsetenv("PSU_GPIBSIM_LOG");
    qunsetenv("PSU_GPIBSIM_STATE");
    qunsetenv("PSU_GPIBSIM_TIMEOUT_MS");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    QTemporaryDir data; // exeDir: its ports/GPIB0 names the adapter, when there is one
    exeDir = data.path() + QLatin1Char('/');
    QDir(data.path()).mkpath(QStringLiteral("ports"));
    Figures libraryPath; // latency 0, no log

    std::printf("GPIB queries (\"VOUT1?;\"), best of 5 rounds of %d; CPU and wall time per query in ms\n", n);
    auto least = [](Figures &best, const Figures &f) {
        if (best.cpuMs == 0 || f.cpuMs < best.cpuMs)
            best = f;
    };
    for (int addr : {12, 13}) {
        const char *what = addr == 12 ? "latency 0" : "latency 2 ms";
        Figures d, bare, logged;
        QPlainTextEdit sysLog, outLog; // hidden log widgets, as a window's logs when not shown
        for (int round = 0; round < 5; ++round) {
            least(d, direct(n, addr));
            attachLogs(nullptr, nullptr, {});
            least(bare, viaLink(n, addr));
            attachLogs(&sysLog, &outLog, {});
            least(logged, viaLink(n, addr));
            attachLogs(nullptr, nullptr, {});
        }
        std::printf("%-13s library alone:      CPU %.4f  wall %.4f\n", what, d.cpuMs, d.wallMs);
        std::printf("%-13s link, no log:       CPU %.4f  wall %.4f   link's own CPU %.4f\n", what, bare.cpuMs,
                    bare.wallMs, bare.cpuMs - d.cpuMs);
        std::printf("%-13s link, hidden logs:  CPU %.4f  wall %.4f   link's own CPU %.4f (logs included)\n", what,
                    logged.cpuMs, logged.wallMs, logged.cpuMs - d.cpuMs);
        if (addr == 12)
            libraryPath = bare;
    }
    for (bool tcp : {false, true}) {
        QProcess sim;
        if (!startAdapter(sim, tcp)) {
            std::fprintf(stderr, "the simulated adapter did not start\n");
            return 1;
        }
        Figures adapter;
        attachLogs(nullptr, nullptr, {});
        for (int round = 0; round < 5; ++round)
            least(adapter, viaLink(n, 12));
        stopAdapter(sim);
        std::printf("%-13s adapter (%s), no log: CPU %.4f  wall %.4f   %.2fx the library path's CPU\n", "latency 0",
                    tcp ? "TCP" : "pty", adapter.cpuMs, adapter.wallMs, adapter.cpuMs / libraryPath.cpuMs);
    }
    return 0;
}
