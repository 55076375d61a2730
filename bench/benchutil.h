#pragma once
// What the benchmarks share: process and thread CPU time, a monotonic clock, the resident memory of
// this process, and the simulated GPIB library on the library path.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <ctime>
#include <unistd.h>

inline double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// VmRSS of this process in kB; -1 when it cannot be read.
inline long vmRssKb()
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

// The simulated GPIB library (gpibsim/ beside the executable) has to be on the library
// path from the start: restarts the process with it when it is not.
inline void ensureGpibSimOnPath(char **argv)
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
