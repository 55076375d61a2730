#pragma once
// What the benchmarks of opened runs share: a run of so many read-back cycles written by
// the run's own CSV and record writers (three outputs, three steps of ten cycles per loop,
// a failing step now and then, some readings without a number), pandas.read_csv of its
// readings file timed inside python, the floor of reading the file's bytes, and the peak
// memory of this process.
#include "bench/benchutil.h"
#include "run/csvlog.h"
#include "run/report.h"
#include "run/runrecord.h"
#include "run/runtext.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace runfilebench {

// The peak resident memory of this process in kB (VmHWM); -1 when it cannot be read.
inline long vmHwmKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Sets the peak back to the memory resident now; false when the kernel does not let it.
inline bool resetPeak()
{
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return ok;
}

inline _stepRec boundsRec(double v1H, double v1L)
{
    _stepRec r;
    for (double *b : {&r.Vo1_H, &r.Vo1_L, &r.Io1_H, &r.Io1_L, &r.Vo2_H, &r.Vo2_L, &r.Io2_H, &r.Io2_L, &r.Vo3_H,
                      &r.Vo3_L, &r.Io3_H, &r.Io3_L})
        *b = NO_VALUE;
    r.Vo1_H = v1H;
    r.Vo1_L = v1L;
    r.Vo2_H = 12.5;
    r.Vo2_L = 11.5;
    r.Io3_H = 0.5;
    return r;
}

// Writes the run: its report path.
inline QString writeRun(const QString &dir, int64_t cycles)
{
    CsvLog csv([](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    _recordFacts facts;
    facts.toolVersion = QStringLiteral("1.0.0");
    facts.frontEnd = QStringLiteral("command line");
    facts.interfaceKind = QStringLiteral("gpib");
    facts.gpibAddress = 12;
    RunRecord record(facts, [](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    const QDateTime start = QDateTime::currentDateTime();
    _runInfo info;
    info.model = QStringLiteral("KTR-720N");
    info.reportPath = reportFilePath(dir + QLatin1Char('/'), info.model, start);
    info.start = start;
    info.stepCount = 3;
    info.loopCount = int((cycles + 29) / 30);
    info.vFormat = QStringLiteral("0.00");
    info.iFormat = QStringLiteral("0.000");
    RunObserver *obs[] = {&csv, &record};
    for (RunObserver *o : obs)
        o->runStarted(info);
    const bool active[3] = {true, true, true};
    const _stepRec recs[3] = {boundsRec(5.1, 4.9), boundsRec(5.1, 4.9), boundsRec(3.4, 3.2)};
    const double volts[3][3] = {{5, 12, 3.3}, {5, 12, 3.3}, {3.3, 12, 3.3}};
    uint32_t noise = 12345;
    auto jitter = [&noise] {
        noise = noise * 1103515245u + 12345u;
        return (double((noise >> 16) & 0x7FFF) / 32768.0 - 0.5) * 0.04;
    };
    int64_t n = 0;
    _readingSample s;
    s.rounded = true;
    for (int loop = 1; n < cycles; ++loop) {
        for (RunObserver *o : obs)
            o->loopStarted(loop);
        for (int step = 1; step <= 3 && n < cycles; ++step) {
            for (RunObserver *o : obs)
                o->stepStarted(loop, step, recs[step - 1], active);
            const bool failing = loop % 97 == 0 && step == 2; // a step out of bounds now and then
            for (int c = 0; c < 10 && n < cycles; ++c, ++n) {
                s.elapsedMs = n * 100 + (n % 7);
                s.wallClock = start.addMSecs(s.elapsedMs);
                s.loop = loop;
                s.step = step;
                for (int k = 0; k < 3; ++k) {
                    s.read[k] = true;
                    const double v = volts[step - 1][k] + jitter() + (failing && k == 0 ? 0.5 : 0.0);
                    s.v[k] = readingValue(v, info.vFormat);
                    s.i[k] = readingValue(v / 10.0, info.iFormat);
                }
                if (n % 1009 == 0) // no reply now and then
                    s.v[1] = s.i[1] = std::nan("");
                for (RunObserver *o : obs)
                    o->sample(s);
            }
        }
    }
    for (RunObserver *o : obs)
        o->runEndedBy(RunEndedBy::Finished);
    return info.reportPath;
}

// The floor: the file's bytes read in 4 MB blocks and its line ends counted.
inline double floorSeconds(const QString &path, int64_t *lines)
{
    const double t0 = monotonicSeconds();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buf(4 << 20);
    int64_t n = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buf.data(), buf.size());
        if (got <= 0)
            break;
        const char *p = buf.data(), *e = p + got;
        while ((p = static_cast<const char *>(std::memchr(p, '\n', size_t(e - p))))) {
            ++n;
            ++p;
        }
    }
    ::close(fd);
    *lines = n;
    return monotonicSeconds() - t0;
}

// pandas.read_csv of the file, timed inside python: seconds, rows and the peak memory the
// read added (kB); false with *why when python3 or pandas is not there.
inline bool pandasRead(const QString &path, double *seconds, long *rows, long *peakKb, QString *why)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable()) {
        *why = QStringLiteral("no /usr/bin/python3");
        return false;
    }
    const QString code =
        QStringLiteral("import sys, time, resource\n"
                       "try:\n"
                       "    import pandas\n"
                       "except ImportError:\n"
                       "    print('no pandas'); sys.exit(3)\n"
                       "base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
                       "t = time.perf_counter()\n"
                       "df = pandas.read_csv(sys.argv[1])\n"
                       "e = time.perf_counter() - t\n"
                       "print(e, len(df), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base)\n");
    QProcess p;
    p.start(python, {QStringLiteral("-c"), code, path});
    if (!p.waitForFinished(600000)) {
        *why = QStringLiteral("python3 did not finish");
        return false;
    }
    const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
    if (p.exitCode() == 3) {
        *why = QStringLiteral("python3-pandas is not installed (tools/deps.sh installs it)");
        return false;
    }
    if (p.exitCode() != 0 || out.size() != 3) {
        *why = QStringLiteral("python3 failed: ") + QString::fromLocal8Bit(p.readAllStandardError()).left(300);
        return false;
    }
    *seconds = out[0].toDouble();
    *rows = out[1].toLong();
    *peakKb = out[2].toLong();
    return true;
}

} // namespace runfilebench
