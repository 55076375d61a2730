#include "link/devlock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writableDir(const QString &dir)
{
    return !dir.isEmpty() && QFileInfo(dir).isDir() && ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

// "4711 (psutool)", or "4711" when its name cannot be read.
QString processText(const QByteArray &pidText)
{
    const QByteArray pid = pidText.trimmed();
    if (pid.isEmpty())
        return QStringLiteral("an unknown process");
    QFile comm(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/comm"));
    QString name;
    if (comm.open(QIODevice::ReadOnly))
        name = QString::fromLocal8Bit(comm.readAll().trimmed());
    return QStringLiteral("process ") + QString::fromLatin1(pid) + (name.isEmpty() ? QString() : QStringLiteral(" (") + name + QLatin1Char(')'));
}

} // namespace

QString DeviceLock::lockDir()
{
    const QString chosen = qEnvironmentVariable("PSU_LOCK_DIR");
    if (!chosen.isEmpty()) {
        QDir().mkpath(chosen);
        return chosen;
    }
    if (writableDir(QStringLiteral("/run/lock")))
        return QStringLiteral("/run/lock");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (writableDir(runtime))
        return runtime;
    return QStringLiteral("/tmp");
}

QString DeviceLock::nameForDevice(const QString &resolvedPath)
{
    QString name = resolvedPath;
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name;
}

bool DeviceLock::acquire(const QString &name, QString *why)
{
    release();
    const QString path = lockDir() + QStringLiteral("/psutool-") + name + QStringLiteral(".lock");
    const QByteArray file = QFile::encodeName(path);
    const int f = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (f < 0)
        return true; // no lock to be had: no refusal either
    int r;
    do {
        r = ::flock(f, LOCK_EX | LOCK_NB);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        char buf[32] = {};
        const ssize_t n = ::pread(f, buf, sizeof buf - 1, 0);
        ::close(f);
        if (why)
            *why = QStringLiteral("in use by ") + processText(QByteArray(buf, n > 0 ? int(n) : 0));
        return false;
    }
    // Someone may read it between the truncate and the write: they then name no process.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(f, 0) == 0 && ::pwrite(f, pid.constData(), size_t(pid.size()), 0) < 0) {
        // the lock holds without the pid
    }
    ::fchmod(f, 0666); // other users' programs may take it after us
    fd = f;
    return true;
}

void DeviceLock::release()
{
    if (fd < 0)
        return;
    ::close(fd);
    fd = -1;
}
