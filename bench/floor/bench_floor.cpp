// The floor and the peers of a read-back cycle, side by side in one run: the same
// procedure (KTR-720N, three outputs, one endless step, delay 0, Meas. 0, one CSV row per
// cycle) done by a plain C loop (floor_loop), by `psutool --run`, by a pyserial script
// (serial) and by the window (bench_run, GPIB, page 2 and the Readings page, on an X
// display with the xcb platform). Rounds alternate the subjects; every figure is read from
// outside the measured process: CPU from /proc/PID/task/*/schedstat (all its threads),
// cycles from the rows of its CSV file, peak memory from VmHWM. Prints figures and the
// ratios to the C loop of the same link; asserts nothing. Run by hand:
//
//   bench_floor [--rounds N] [--gpib-cycles N] [--serial-cycles N] [--rback MS]
//               [--only gpib|serial|window] [--display :N] [--before DIR]
//   bench_floor --write-script PATH   (writes the procedure and ends: for profiling psutool by hand)
//
// --before DIR: a folder holding an earlier build's psutool and bench_run (with its
// gpibsim/), measured in the same rounds beside this build's ("... (before)").
// Without --display it starts an Xvfb of its own for the window (whatever DISPLAY says).
// The serial subjects share one psu-sim (latency 0) on one pseudo-terminal.
#include "procedure/script.h"
#include "procedure/steps.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Folder of the running executable, without a closing slash. main() sets it before it starts any
// program.
std::string buildDir;

// Uses the monotonic clock, so setting the system time during a run bends neither the wall figures
// nor the timeouts.
double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void sleepMs(int ms)
{
    // nanosleep() wants less than a full second in the second field: 1500 ms becomes 1 s and
    // 500000000 ns.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// CPU seconds of every thread of `pid` (time on a CPU, nanoseconds in schedstat).
double cpuOf(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    // The folder is gone once the process has been reaped; -1 then stands for "no figure".
    if (!d)
        return -1;
    double total = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        FILE *f = std::fopen((dir + "/" + e->d_name + "/schedstat").c_str(), "r");
        // A thread can end between the listing and this open, in which case it is passed over.
        if (!f)
            continue;
        unsigned long long ns = 0;
        // The first number in schedstat is the time spent on a CPU; the fields behind it are not
        // read.
        if (std::fscanf(f, "%llu", &ns) == 1)
            total += double(ns) / 1e9;
        std::fclose(f);
    }
    closedir(d);
    return total;
}

// VmHWM of `pid` in kB.
long peakKb(pid_t pid)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        // atol() skips the blanks after the label and stops at the unit, so "VmHWM:   20480 kB"
        // gives 20480.
        if (!std::strncmp(line, "VmHWM:", 6))
            kb = std::atol(line + 6);
    }
    std::fclose(f);
    return kb;
}

// Starts args[0], which must be a path because posix_spawn() does not search PATH. Entries of env
// replace inherited ones of the same name, and an entry with an empty value removes the variable
// from the child. Standard output and error are appended to logPath, and input comes from
// /dev/null. Returns -1 when the program could not be started.
pid_t spawn(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
            const std::string &logPath)
{
    std::vector<std::string> envStore;
    for (char **e = environ; *e; ++e) {
        const std::string kv = *e;
        const std::string key = kv.substr(0, kv.find('='));
        if (!env.count(key))
            envStore.push_back(kv);
    }
    for (const auto &kv : env)
        if (!kv.second.empty())
            envStore.push_back(kv.first + "=" + kv.second);
    // These arrays hold pointers into args and envStore. envStore has to be complete by now, since
    // a later push_back could move its strings.
    std::vector<char *> argv, envp;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (auto &e : envStore)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions are carried out in the order in which they were added, so descriptor 1 is
    // already the log when 2 is made a copy of it.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Ends `pid` with `sig` (then SIGKILL after 10 s); true when it ended by itself in time.
void endChild(pid_t pid, int sig)
{
    ::kill(pid, sig);
    // waitpid() with WNOHANG both asks whether the child has ended and collects it, so no zombie
    // is left behind.
    const double until = now() + 10;
    int status = 0;
    while (now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        sleepMs(10);
    }
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait without a time limit is expected to
    // return.
    waitpid(pid, &status, 0);
}

// Counts the rows of a CSV file as it grows (the first CSV file in a folder, or one path).
struct RowCounter {
    std::string path; // empty: the first "*.csv" but not "*_steps.csv" in `dir`
    std::string dir;
    FILE *f = nullptr;
    long rows = 0;
    ~RowCounter()
    {
        if (f)
            std::fclose(f);
    }
    // Returns the data rows written so far. The file stays open and keeps its position, so each
    // call reads only what was added since the last. Rows are counted by their newline, which
    // leaves a half-written row for a later call. Before the file exists the result is 0, an
    // opened file that is still empty gives -1, and a header with three rows gives 3.
    long poll()
    {
        if (!f) {
            // The subject creates its file some time after it starts, so the folder is searched
            // again on each call until a name is found.
            if (path.empty() && !dir.empty()) {
                if (DIR *d = opendir(dir.c_str())) {
                    while (dirent *e = readdir(d)) {
                        const std::string n = e->d_name;
                        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".csv") == 0
                            && n.find("_steps.csv") == std::string::npos)
                            path = dir + "/" + n;
                    }
                    closedir(d);
                }
            }
            if (path.empty() || !(f = std::fopen(path.c_str(), "r")))
                return rows;
        }
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            rows += std::count(buf, buf + n, '\n');
        // The end-of-file mark stays set on a stream. Without clearing it, later calls could miss
        // the rows appended in the meantime.
        std::clearerr(f);
        return rows - 1; // the header
    }
};

// While ok is false the other fields stay 0, and main() keeps such a result out of the medians.
struct Figures {
    double cpuMsPerCycle = 0;
    double wallMsPerCycle = 0;
    double peakMb = 0;
    long cycles = 0;
    bool ok = false;
};

// One line of the final table; each round that succeeded adds one entry to each of the three
// vectors.
struct Subject {
    // More than a label: main() chooses the command to start by how this name begins, and pairs
    // the two builds by it.
    std::string name;
    std::string link;    // gpib or serial
    bool before = false; // the earlier build's executable
    std::vector<double> cpu, wall, peak;
};

struct Setup {
    std::string serialPath; // the simulator's pseudo-terminal (a symlink)
    std::string psutool;
    std::string script;
    int rback = 200;
    std::string display;
};

// One measured run of `args`: `warm` cycles, then `cycles` cycles measured.
Figures measure(const std::vector<std::string> &args, const std::map<std::string, std::string> &env, RowCounter &rows,
                const std::string &log, long warm, long cycles, int stopSignal, double timeout)
{
    // Returned with ok still false when the child cannot be started, ends too early or does not
    // finish its cycles in time.
    Figures r;
    const pid_t pid = spawn(args, env, log);
    if (pid <= 0)
        return r;
    // One limit for start-up, warm-up and the measured cycles together.
    const double deadline = now() + timeout;
    double cpu0 = 0, wall0 = 0;
    // Negative while the warm-up lasts; afterwards the row count at which measuring began.
    long rows0 = -1;
    while (now() < deadline) {
        sleepMs(5);
        int status;
        // The child has been collected here, so its pid may belong to another process. This way
        // out must not go through endChild().
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "bench_floor: %s ended early (see %s)\n", args[0].c_str(), log.c_str());
            return r;
        }
        const long n = rows.poll();
        // The starting values are taken only after the warm-up, which leaves the cost of starting
        // and connecting out of the figures.
        if (rows0 < 0 && n >= warm) {
            cpu0 = cpuOf(pid);
            wall0 = now();
            // Takes the count actually seen, not warm, because several rows can arrive between two
            // polls. With 33 seen and 600 wanted, measuring ends at 633 or more; if 634 are found,
            // the sums are divided by 601.
            rows0 = n;
        } else if (rows0 >= 0 && n >= rows0 + cycles) {
            const double cpu1 = cpuOf(pid), wall1 = now();
            r.cycles = n - rows0;
            // Seconds to milliseconds per cycle: 0.9 s of CPU time over 600 cycles gives 1.5 ms.
            r.cpuMsPerCycle = (cpu1 - cpu0) * 1e3 / double(r.cycles);
            r.wallMsPerCycle = (wall1 - wall0) * 1e3 / double(r.cycles);
            // Has to be read while the child still runs, since its status file no longer gives the
            // peak afterwards.
            r.peakMb = double(peakKb(pid)) / 1024.0;
            r.ok = true;
            break;
        }
    }
    if (!r.ok)
        std::fprintf(stderr, "bench_floor: %s timed out (see %s)\n", args[0].c_str(), log.c_str());
    // Reached after success and after a timeout alike: the subjects run an endless procedure and
    // have to be stopped from here.
    endChild(pid, stopSignal);
    return r;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the mean of the
// middle two: 4, 1, 3, 2 gives 2.5. No values at all give 0, as for a subject that failed in each
// round.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The procedure: one step of 500 h, three outputs at 5 V / 1 A.
QByteArray scriptBytes()
{
    // Row 0 carries the column headers and column 0 the step numbers such as "001"; the other
    // cells start as "*", and only step 1 is then filled in.
    ScriptTable rows(kStepGridRows);
    for (int r = 0; r < kStepGridRows; ++r)
        for (int c = 0; c < kStepGridCols; ++c)
            rows[r] << (r == 0   ? stepColumnHeader(c)
                        : c == 0 ? QStringLiteral("%1").arg(r, 3, 10, QLatin1Char('0'))
                                 : QStringLiteral("*"));
    rows[1][1] = QStringLiteral("500hr");
    for (int k = 0; k < 3; ++k) {
        // Each output takes six columns, the first starting at column 2: voltages go to columns 2,
        // 8 and 14, currents to 3, 9 and 15.
        rows[1][2 + 6 * k] = QStringLiteral("5");
        rows[1][3 + 6 * k] = QStringLiteral("1");
    }
    return scriptText(rows);
}

bool exists(const std::string &p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 3;
    long gpibCycles = 600, serialCycles = 12;
    std::string only;
    std::string display;
    std::string before;
    Setup s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        // atoi() gives 0 for text that is not a number, and max() lifts it to the smallest count
        // allowed, so "--rounds x" runs one round.
        if (a == "--rounds")
            rounds = std::max(1, std::atoi(v.c_str()));
        else if (a == "--gpib-cycles")
            gpibCycles = std::max(10, std::atoi(v.c_str()));
        else if (a == "--serial-cycles")
            serialCycles = std::max(2, std::atoi(v.c_str()));
        else if (a == "--rback")
            s.rback = std::max(1, std::atoi(v.c_str()));
        else if (a == "--only")
            only = v;
        else if (a == "--display")
            display = v;
        else if (a == "--before")
            before = v;
        else if (a == "--write-script") {
            QFile f(QString::fromStdString(v));
            const QByteArray bytes = scriptBytes();
            // The exit status is 0 only if the file was opened and all bytes were taken.
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() ? 0 : 1;
        } else {
            std::fprintf(stderr, "usage: bench_floor [--rounds N] [--gpib-cycles N] [--serial-cycles N] [--rback MS] "
                                 "[--only gpib|serial|window] [--display :N]\n");
            return 2;
        }
    }
    char self[4096];
    // readlink() does not end the text with a zero byte, so one byte of the buffer is kept back
    // for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    buildDir = self;
    // Cuts the program's name and the slash before it: "/b/bench_floor" leaves "/b".
    buildDir.resize(buildDir.rfind('/'));
    const std::string gpibLib = buildDir + "/gpibsim";
    s.psutool = buildDir + "/psutool";
    const std::string floorLoop = buildDir + "/floor_loop";
    const std::string pyScript = buildDir + "/floor_pyserial.py";
    const std::string benchRun = buildDir + "/bench_run";
    // All programs are looked for before the first run, even those that --only leaves out, so that
    // a missing one is reported at once and not after several rounds.
    for (const std::string &p : {s.psutool, floorLoop, pyScript, benchRun, buildDir + "/psu-sim"}) {
        if (!exists(p)) {
            std::fprintf(stderr, "bench_floor: %s is missing (build first)\n", p.c_str());
            return 1;
        }
    }
    // Also true for "window", because the window's figures are set against the C loop on GPIB.
    // doCliGpib is separate so that "--only window" does not run psutool as well.
    const bool doGpib = only.empty() || only == "gpib" || only == "window";
    const bool doWindow = only.empty() || only == "window";
    const bool doSerial = only.empty() || only == "serial";
    const bool doCliGpib = only.empty() || only == "gpib";

    // Scripts, logs, CSV files and the copied tool go in here; the folder is removed with its
    // contents when main() returns.
    QTemporaryDir tmp;
    const std::string base = tmp.path().toStdString();
    s.script = base + "/burnin.txt";
    {
        QFile f(QString::fromStdString(s.script));
        const QByteArray bytes = scriptBytes();
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
    }
    // A copy of psutool in a folder of its own (its data folder is beside the executable):
    // its ports/COM1 is the simulator's terminal.
    const std::string toolDir = base + "/tool";
    QDir().mkpath(QString::fromStdString(toolDir + "/ports"));
    if (!QFile::copy(QString::fromStdString(s.psutool), QString::fromStdString(toolDir + "/psutool")))
        return 1;
    if (!before.empty()
        && !QFile::copy(QString::fromStdString(before + "/psutool"),
                        QString::fromStdString(toolDir + "/psutool.before")))
        return 1;

    pid_t sim = -1, xvfb = -1;
    if (doSerial) {
        s.serialPath = toolDir + "/ports/COM1";
        sim = spawn({buildDir + "/psu-sim", "--model", "KTR-720N", "--link", s.serialPath, "--log", "/dev/null",
                     "--latency", "0", "--ready-file", base + "/sim.ready"},
                    {}, base + "/sim.log");
        // Waits up to 5 s, 500 turns of 10 ms, for the simulator to report itself ready before a
        // serial subject is started against its terminal.
        for (int i = 0; i < 500 && !exists(base + "/sim.ready"); ++i)
            sleepMs(10);
        if (!exists(base + "/sim.ready")) {
            std::fprintf(stderr, "bench_floor: psu-sim did not start\n");
            return 1;
        }
    }
    if (doWindow) {
        if (display.empty()) {
            int fds[2];
            if (::pipe(fds) != 0)
                return 1;
            // The write end of the pipe is passed on by number: with -displayfd Xvfb picks a free
            // display itself and writes its number there. pipe() sets no close-on-exec flag, so
            // the child inherits the descriptor.
            const std::string fdText = std::to_string(fds[1]);
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
            std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fdText, "-screen", "0",
                                             "1280x1024x24",  "-nolisten",  "tcp"};
            std::vector<char *> av;
            for (auto &a : args)
                av.push_back(const_cast<char *>(a.c_str()));
            av.push_back(nullptr);
            if (posix_spawn(&xvfb, av[0], &fa, nullptr, av.data(), environ) != 0)
                xvfb = -1;
            posix_spawn_file_actions_destroy(&fa);
            ::close(fds[1]);
            char num[16] = {0};
            // Blocks until Xvfb has written its display number. The parent's copy of the write end
            // is closed by now, so an Xvfb that dies early ends the read with 0 bytes instead of
            // leaving it waiting forever.
            const ssize_t got = xvfb > 0 ? ::read(fds[0], num, sizeof num - 1) : -1;
            ::close(fds[0]);
            if (got <= 0) {
                std::fprintf(stderr, "bench_floor: Xvfb did not start\n");
                return 1;
            }
            // atoi() stops at the newline behind the number, so "99" and a newline become ":99".
            display = ":" + std::to_string(std::atoi(num));
        }
    }

    // Address 12 has to agree with the one given to the subjects below. The library path makes
    // them load the simulated GPIB library, and the two empty values make spawn() remove those
    // variables.
    const std::map<std::string, std::string> gpibEnv = {{"LD_LIBRARY_PATH", gpibLib},
                                                        {"PSU_GPIBSIM_DEVICES", "12=KTR-720N:latency=0"},
                                                        {"PSU_GPIBSIM_LOG", ""},
                                                        {"PSU_GPIBSIM_STATE", ""},
                                                        {"QT_QPA_PLATFORM", "offscreen"}};
    // Built only now because it needs the display number found above. The xcb platform makes the
    // window draw on that X server.
    const std::map<std::string, std::string> windowEnv = {
        {"LD_LIBRARY_PATH", gpibLib}, {"PSU_GPIBSIM_DEVICES", "12=KTR-720N:latency=0"},
        {"PSU_GPIBSIM_LOG", ""},      {"PSU_GPIBSIM_STATE", ""},
        {"QT_QPA_PLATFORM", "xcb"},   {"DISPLAY", display}};
    const std::map<std::string, std::string> plainEnv = {{"QT_QPA_PLATFORM", "offscreen"}};

    std::vector<Subject> subjects;
    auto add = [&](const std::string &name, const std::string &link, bool early) {
        Subject sub;
        // The suffix is nine characters long; the comparison at the end cuts exactly that many off
        // again.
        sub.name = early ? name + " (before)" : name;
        sub.link = link;
        sub.before = early;
        subjects.push_back(sub);
    };
    // The second pass adds the earlier build's subjects. The C loops and the pyserial script do
    // not belong to that build and are added once: without --only there are 7 subjects, and 11
    // with --before.
    for (int pass = 0; pass < (before.empty() ? 1 : 2); ++pass) {
        const bool early = pass == 1;
        if (doGpib) {
            if (!early)
                add("C loop, GPIB", "gpib", false);
            if (doCliGpib)
                add("psutool --run, GPIB", "gpib", early);
            if (doWindow) {
                add("window, GPIB, page 2", "gpib", early);
                add("window, GPIB, Readings", "gpib", early);
            }
        }
        if (doSerial) {
            if (!early)
                add("C loop, serial", "serial", false);
            add("psutool --run, serial", "serial", early);
            if (!early)
                add("pyserial, serial", "serial", false);
        }
    }
    const std::string rbackText = std::to_string(s.rback);
    std::printf("bench_floor: KTR-720N, 3 outputs, one step, delay 0, Meas. 0, Rback %d ms (serial); %d round(s); "
                "%ld GPIB / %ld serial cycles measured per run%s%s\n",
                s.rback, rounds, gpibCycles, serialCycles, doWindow ? "; window on " : "",
                doWindow ? display.c_str() : "");
    std::fflush(stdout);

    int runNo = 0;
    for (int round = 1; round <= rounds; ++round) {
        // Each round runs through all subjects before the next begins, so a slow drift in the
        // machine's speed touches them alike.
        for (Subject &sub : subjects) {
            // A new folder for each run, so the row counter cannot pick up the CSV file of an
            // earlier one.
            const std::string dir = base + "/run" + std::to_string(++runNo);
            QDir().mkpath(QString::fromStdString(dir + "/output"));
            const std::string log = dir + "/log.txt";
            RowCounter rows;
            Figures f;
            const bool gpib = sub.link == "gpib";
            const long warm = gpib ? 30 : 2;
            const long cycles = gpib ? gpibCycles : serialCycles;
            // One minute plus a share per cycle. 600 GPIB cycles add 30 s. A serial cycle has six
            // exchanges with a wait of rback each, counted double as a margin: 12 cycles at 200 ms
            // add 28.8 s.
            const double timeout = 60 + double(cycles) * (gpib ? 0.05 : 2.0 * s.rback * 6 / 1000.0);
            // rfind() with position 0 tests only the beginning of the name, so a suffix does not
            // matter.
            if (sub.name.rfind("C loop", 0) == 0) {
                rows.path = dir + "/rows.csv";
                f = gpib ? measure({floorLoop, "gpib", "12", rows.path}, gpibEnv, rows, log, warm, cycles, SIGINT,
                                   timeout)
                         : measure({floorLoop, "serial", s.serialPath, rbackText, rows.path}, plainEnv, rows, log, warm,
                                   cycles, SIGINT, timeout);
            } else if (sub.name.rfind("psutool", 0) == 0) {
                rows.dir = dir + "/output";
                std::vector<std::string> args = {toolDir + (sub.before ? "/psutool.before" : "/psutool"), "--run",
                                                 s.script, "--model", "KTR-720N"};
                if (gpib)
                    args.insert(args.end(), {"--gpib", "12"});
                else
                    args.insert(args.end(), {"--com", "1"});
                // GPIB runs get the smallest read-back time that the option accepts, while serial
                // runs get the same wait as the C loop and the pyserial script.
                args.insert(args.end(), {"--loops", "infinite", "--delay", "0", "--meas", "0", "--rback",
                                         gpib ? "1" : rbackText, "--output", dir + "/output"});
                f = measure(args, gpib ? gpibEnv : plainEnv, rows, log, warm, cycles, SIGINT, timeout);
            } else if (sub.name.rfind("pyserial", 0) == 0) {
                rows.path = dir + "/rows.csv";
                f = measure({"/usr/bin/python3", pyScript, s.serialPath, rbackText, rows.path}, plainEnv, rows, log,
                            warm, cycles, SIGINT, timeout);
            } else {
                rows.dir = dir + "/output";
                const bool readings = sub.name.find("Readings") != std::string::npos;
                // The window gets 20 more warm-up cycles and 30 s more time than the other
                // subjects on the link.
                f = measure({sub.before ? before + "/bench_run" : benchRun, "--link", "gpib", "--outputs", "3",
                             "--timings", "fast", "--page", readings ? "readings" : "2", "--interval", "1000", "--dir",
                             dir},
                            windowEnv, rows, log, warm + 20, cycles, SIGTERM, timeout + 30);
            }
            // A failed run is still printed, marked FAILED, but adds nothing to the medians.
            if (f.ok) {
                sub.cpu.push_back(f.cpuMsPerCycle);
                sub.wall.push_back(f.wallMsPerCycle);
                sub.peak.push_back(f.peakMb);
            }
            std::printf("round %d  %-24s cycles %5ld  CPU %7.3f ms/cycle  wall %8.2f ms/cycle  peak %6.1f MB%s\n",
                        round, sub.name.c_str(), f.cycles, f.cpuMsPerCycle, f.wallMsPerCycle, f.peakMb,
                        f.ok ? "" : "  FAILED");
            std::fflush(stdout);
        }
    }

    std::printf("\nmedians over %d round(s)\n%-24s %14s %10s %14s %22s %10s\n", rounds, "", "CPU ms/cycle", "vs C loop",
                "wall ms/cycle", "overhead/exchange ms", "peak MB");
    // The C loop's median for each link, against which the other subjects of that link are
    // compared.
    std::map<std::string, double> floorCpu;
    for (const Subject &sub : subjects)
        if (sub.name.rfind("C loop", 0) == 0)
            floorCpu[sub.link] = median(sub.cpu);
    std::map<std::string, double> afterCpu; // this build's figure of each subject
    // Filed under the name the earlier build's subject bears, so the last loop can look it up
    // directly.
    for (const Subject &sub : subjects)
        if (!sub.before)
            afterCpu[sub.name + " (before)"] = median(sub.cpu);
    for (const Subject &sub : subjects) {
        const double cpu = median(sub.cpu), wall = median(sub.wall);
        // 0 stands for a missing C loop figure; the ratio is then printed as 0.00 instead of being
        // divided by zero.
        const double floor = floorCpu.count(sub.link) ? floorCpu[sub.link] : 0;
        char over[32] = "";
        // What an exchange takes beyond its fixed wait: 1206 ms per cycle over six exchanges is
        // 201 ms each, which at a wait of 200 ms leaves 1.000.
        if (sub.link == "serial")
            std::snprintf(over, sizeof over, "%.3f", wall / 6 - s.rback);
        std::printf("%-24s %14.3f %9.2fx %14.2f %22s %10.1f\n", sub.name.c_str(), cpu, floor > 0 ? cpu / floor : 0.0,
                    wall, over, median(sub.peak));
    }
    for (const Subject &sub : subjects) {
        // Compares the two builds where this one has a figure; a ratio below 1 means that it uses
        // less CPU time than the earlier one.
        if (sub.before && afterCpu.count(sub.name) && afterCpu[sub.name] > 0)
            std::printf("%-36s after/before CPU %.2f\n", sub.name.substr(0, sub.name.size() - 9).c_str(),
                        afterCpu[sub.name] / median(sub.cpu));
    }
    // The helpers serve all rounds, so they are stopped only here; a display given with --display
    // was not started by this program and is left running.
    if (sim > 0)
        endChild(sim, SIGTERM);
    if (xvfb > 0)
        endChild(xvfb, SIGTERM);
    return 0;
}
