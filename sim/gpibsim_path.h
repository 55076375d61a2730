#pragma once
// The simulated GPIB library (gpibsim/ in the build folder) has to be on the library path
// when a program that uses it starts: the loader reads LD_LIBRARY_PATH only then.
#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

#include <unistd.h>

// Starts this program again with <buildDir>/gpibsim on LD_LIBRARY_PATH when it is not
// there yet; `buildDir` empty: the executable's folder. Returns when nothing had to be
// done (or when the program cannot be started again).
inline void ensureGpibSimOnPath(char **argv, QByteArray buildDir = QByteArray())
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    if (buildDir.isEmpty()) {
        buildDir = QByteArray(self);
        buildDir.truncate(buildDir.lastIndexOf('/'));
    }
    const QByteArray lib = buildDir + "/gpibsim";
    const QByteArray cur = qgetenv("LD_LIBRARY_PATH");
    if (cur.split(':').contains(lib))
        return;
    qputenv("LD_LIBRARY_PATH", cur.isEmpty() ? lib : lib + ':' + cur);
    ::execv(self, argv);
}
