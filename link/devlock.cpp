#include "link/devlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

bool writableDir(const QString &dir)
{
    return !dir.isEmpty() && QFileInfo(dir).isDir() && ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The first `cap` bytes of a plain file, read without ever blocking: never through a
// symbolic link, and nothing but a regular file (a named pipe or a device planted there
// is not read). False when it cannot be read.
bool readSmallFile(const QByteArray &path, qsizetype cap, QByteArray *text)
{
    const int f = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f < 0)
        return false;
    struct stat st {
    };
    bool ok = ::fstat(f, &st) == 0 && S_ISREG(st.st_mode);
    text->clear();
    char buf[4096];
    while (ok && text->size() < cap) {
        const ssize_t n = ::read(f, buf, size_t(qMin<qsizetype>(qsizetype(sizeof buf), cap - text->size())));
        if (n > 0)
            text->append(buf, qsizetype(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            ok = false;
    }
    ::close(f);
    return ok;
}

// The process that holds the flock on the open file `f`, as the system lists it in
// /proc/locks; 0 when it lists none (or cannot be read).
qint64 flockHolder(int f)
{
    struct stat st {
    };
    QByteArray locks;
    if (::fstat(f, &st) != 0 || !readSmallFile("/proc/locks", 8 << 20, &locks))
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234567 0 EOF" (waiters: "1: -> FLOCK ...")
    for (const QByteArray &line : locks.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) != "FLOCK")
            continue;
        const QList<QByteArray> where = fields.at(5).split(':');
        bool okMaj = false, okMin = false, okIno = false;
        if (where.size() != 3 || where.at(0).toUInt(&okMaj, 16) != major(st.st_dev)
            || where.at(1).toUInt(&okMin, 16) != minor(st.st_dev) || where.at(2).toULongLong(&okIno) != st.st_ino
            || !okMaj || !okMin || !okIno)
            continue;
        const qint64 pid = DeviceLock::pidFromText(fields.at(4));
        if (pid > 0)
            return pid;
    }
    return 0;
}

// "process 4711 (psutool)", "process 4711" when its name cannot be read, "an unknown
// process" when no living process is known.
QString processText(qint64 pid)
{
    if (pid <= 0)
        return QStringLiteral("an unknown process");
    QByteArray comm;
    QString name;
    if (readSmallFile("/proc/" + QByteArray::number(pid) + "/comm", 64, &comm)) {
        for (char &c : comm)
            if (static_cast<unsigned char>(c) < 32 || c == 127)
                c = ' ';
        name = QString::fromLocal8Bit(comm.trimmed());
    } else if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
        return QStringLiteral("an unknown process"); // the file names a process that is gone
    }
    return QStringLiteral("process ") + QString::number(pid)
           + (name.isEmpty() ? QString() : QStringLiteral(" (") + name + QLatin1Char(')'));
}

// Why the lock file `path` in `dir` could not be opened (errno `err`).
QString openFailure(const QString &dir, const QString &path, int err)
{
    struct stat st {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("the lock folder ") + dir + QStringLiteral(" cannot be used: ") + errnoText(err);
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("the lock file ") + path + QStringLiteral(" is a symbolic link (not followed)");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("the lock file ") + path + QStringLiteral(" is not a regular file");
    return QStringLiteral("the lock file ") + path + QStringLiteral(" cannot be opened: ") + errnoText(err);
}

} // namespace

QString DeviceLock::lockDir()
{
    const QString chosen = qEnvironmentVariable("PSU_LOCK_DIR");
    if (!chosen.isEmpty()) {
        QDir().mkpath(chosen); // one that cannot be made is named by the refusal
        return chosen;
    }
    if (writableDir(QStringLiteral("/run/lock")))
        return QStringLiteral("/run/lock");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (writableDir(runtime))
        return runtime;
    return QStringLiteral("/tmp");
}

QString DeviceLock::pathFor(const QString &name)
{
    return lockDir() + QStringLiteral("/psutool-") + name + QStringLiteral(".lock");
}

QString DeviceLock::nameForDevice(const QString &resolvedPath)
{
    QString name = resolvedPath;
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name;
}

qint64 DeviceLock::pidFromText(const QByteArray &text)
{
    const QByteArray digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 10)
        return 0;
    for (const char c : digits)
        if (c < '0' || c > '9')
            return 0;
    const qint64 pid = digits.toLongLong();
    return pid > 0 && pid <= INT_MAX ? pid : 0;
}

bool DeviceLock::acquire(const QString &name, QString *why)
{
    release();
    const QString dir = lockDir();
    const QString path = dir + QStringLiteral("/psutool-") + name + QStringLiteral(".lock");
    const QByteArray file = QFile::encodeName(path);
    auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    // The name may be replaced under us (by its owner, in a shared folder): the lock counts
    // only when the name still leads to the file locked.
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool writable = true;
        int f = ::open(file.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
        if (f < 0 && errno == EACCES) { // another user's lock file: locked read-only
            writable = false;
            f = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (f < 0 && errno == ENOENT)
                errno = EACCES; // no file there: the folder refused its creation
        }
        if (f < 0)
            return refuse(openFailure(dir, path, errno));
        struct stat st {
        };
        if (::fstat(f, &st) != 0) {
            const int err = errno;
            ::close(f);
            return refuse(QStringLiteral("the lock file ") + path + QStringLiteral(" cannot be used: ")
                          + errnoText(err));
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(f);
            return refuse(QStringLiteral("the lock file ") + path + QStringLiteral(" is not a regular file"));
        }
        if (st.st_nlink > 1) {
            ::close(f);
            return refuse(QStringLiteral("the lock file ") + path + QStringLiteral(" has other names (hard links)"));
        }
        int r;
        do {
            r = ::flock(f, LOCK_EX | LOCK_NB);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            const int err = errno;
            if (err != EWOULDBLOCK) {
                ::close(f);
                return refuse(QStringLiteral("the lock file ") + path + QStringLiteral(" cannot be locked: ")
                              + errnoText(err));
            }
            // The holder as the system lists it; else as the file says (digits only).
            qint64 pid = flockHolder(f);
            if (pid == 0) {
                char buf[32] = {};
                const ssize_t n = ::pread(f, buf, sizeof buf - 1, 0);
                pid = pidFromText(QByteArray(buf, n > 0 ? int(n) : 0));
            }
            ::close(f);
            return refuse(QStringLiteral("in use by ") + processText(pid));
        }
        struct stat now {
        };
        if (::lstat(file.constData(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
            ::close(f); // replaced (or removed) meanwhile: again, with what is there now
            continue;
        }
        if (writable) {
            if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0644)
                ::fchmod(f, 0644); // others lock it read-only; the mask may have left less
            // Someone may read it between the truncate and the write: they then name the
            // holder the system lists.
            const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
            wrote = ::ftruncate(f, 0) == 0 && ::pwrite(f, pid.constData(), size_t(pid.size()), 0) == pid.size();
        }
        fd = f;
        return true;
    }
    return refuse(QStringLiteral("the lock file ") + path + QStringLiteral(" keeps being replaced"));
}

void DeviceLock::release()
{
    if (fd < 0)
        return;
    if (wrote && ::ftruncate(fd, 0) != 0) {
        // the text names a process that is gone: a refusal checks that it lives
    }
    wrote = false;
    ::close(fd);
    fd = -1;
}
