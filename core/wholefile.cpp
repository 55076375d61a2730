#include "core/wholefile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kTempMark[] = ".part-";
constexpr int kTempMarkLength = 6;
constexpr int kRandomChars = 12;
// Names tried before a save gives up making its temporary file.
constexpr int kNameTries = 64;

bool namedOnly = false;
std::function<QString()> randomSource;

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

QByteArray randomPart()
{
    if (randomSource)
        return randomSource().toLatin1();
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray out(kRandomChars, Qt::Uninitialized);
    for (char &c : out)
        c = alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))];
    return out;
}

QByteArray temporaryName(const QByteArray &name) { return name + kTempMark + randomPart(); }

bool isAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool temporaryNameBytes(const char *name, size_t length)
{
    if (length < size_t(kTempMarkLength + kRandomChars + 1))
        return false;
    const char *mark = name + length - kRandomChars - kTempMarkLength;
    if (std::memcmp(mark, kTempMark, kTempMarkLength) != 0)
        return false;
    for (const char *p = mark + kTempMarkLength; p < name + length; ++p) {
        if (!isAlnum(*p))
            return false;
    }
    return true;
}

// Whether `name` in `dirfd` is still the file open as `fd` (nobody removed or replaced it).
bool sameFile(int dirfd, const char *name, int fd)
{
    struct stat a {
    }, b{};
    return ::fstatat(dirfd, name, &a, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev
           && a.st_ino == b.st_ino;
}

int writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    size_t left = size_t(data.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        p += n;
        left -= size_t(n);
    }
    return 0;
}

int syncFile(int fd)
{
    if (::fsync(fd) == 0)
        return 0;
    return errno == EINVAL || errno == EROFS ? 0 : errno; // a file that cannot be synced: nothing to wait for
}

// The temporary file of one save: open, locked, and (once it has one) its name.
struct _temporary {
    UniqueFd fd;
    QByteArray name; // empty while it has none
};

bool nameless(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// A temporary file without a name (O_TMPFILE): nothing is left behind if the process
// dies before it is linked. 0, ENOTSUP when the file system has no such files, or errno.
int makeNamelessTemporary(int dirfd, _temporary *t)
{
    const int fd = ::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return nameless(errno) ? EOPNOTSUPP : errno;
    t->fd.reset(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno;
    return 0;
}

// Gives the nameless temporary an unpredictable name beside the target (still locked).
int nameTemporary(int dirfd, const QByteArray &target, _temporary *t)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(t->fd.get());
    for (int k = 0; k < kNameTries; ++k) {
        const QByteArray name = temporaryName(target);
        int r = ::linkat(AT_FDCWD, self.constData(), dirfd, name.constData(), AT_SYMLINK_FOLLOW);
        if (r != 0 && errno == ENOENT) // no /proc: the same by the descriptor (needs the right to)
            r = ::linkat(t->fd.get(), "", dirfd, name.constData(), AT_EMPTY_PATH);
        if (r == 0) {
            t->name = name;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// A temporary file created exclusively under an unpredictable name, and locked. A name
// that exists (or is a symlink) is never opened; a file that a cleaner holds or removed
// meanwhile is given up for another name.
int makeNamedTemporary(int dirfd, const QByteArray &target, _temporary *t)
{
    for (int k = 0; k < kNameTries; ++k) {
        const QByteArray name = temporaryName(target);
        const int fd = ::openat(dirfd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        UniqueFd file(fd);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !sameFile(dirfd, name.constData(), fd))
            continue; // taken for a dead temporary in the moment between: it removes it
        t->fd = std::move(file);
        t->name = name;
        return 0;
    }
    return EEXIST;
}

void removeTemporary(int dirfd, const _temporary &t)
{
    if (!t.name.isEmpty() && t.fd.valid() && sameFile(dirfd, t.name.constData(), t.fd.get()))
        ::unlinkat(dirfd, t.name.constData(), 0);
}

} // namespace

QString _saveResult::tail() const
{
    switch (stage) {
    case Saved:
        return QStringLiteral(" saved.");
    case NotCreated:
        return QStringLiteral(" could not be created.");
    case NotWritten:
        break;
    }
    return QStringLiteral(" could not be written (") + reason + QStringLiteral(").");
}

_saveResult _saveResult::failed(Stage stage, int error)
{
    _saveResult r;
    r.stage = stage;
    r.reason = errnoText(error);
    return r;
}

QString fileMessage(const QString &path, const _saveResult &result)
{
    return QStringLiteral("File: ") + path + result.tail();
}

UniqueFd &UniqueFd::operator=(UniqueFd &&o) noexcept
{
    if (this != &o)
        reset(o.release());
    return *this;
}

int UniqueFd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

int openFolder(const QString &path, int *error)
{
    const QByteArray name = QFile::encodeName(path.isEmpty() ? QStringLiteral(".") : path);
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (error)
        *error = fd < 0 ? errno : 0;
    return fd;
}

int syncFolder(int dirfd) { return syncFile(dirfd); }

namespace {
// One try of a save; `named`: no nameless temporary. *linkFailed: the nameless file
// could not be given a name (no /proc and no right to link by descriptor).
_saveResult saveOnce(int dirfd, const QByteArray &target, const QByteArray &data, bool sync, bool named,
                     bool *linkFailed)
{
    _temporary t;
    int err = named ? EOPNOTSUPP : makeNamelessTemporary(dirfd, &t);
    if (err == EOPNOTSUPP) {
        t = _temporary();
        err = makeNamedTemporary(dirfd, target, &t);
    }
    if (err)
        return _saveResult::failed(_saveResult::NotCreated, err);
    err = writeAll(t.fd.get(), data);
    if (!err && sync)
        err = syncFile(t.fd.get());
    if (!err && t.name.isEmpty()) {
        err = nameTemporary(dirfd, target, &t);
        *linkFailed = err == ENOENT || err == EPERM;
    }
    if (!err && ::renameat(dirfd, t.name.constData(), dirfd, target.constData()) != 0)
        err = errno;
    if (err) {
        removeTemporary(dirfd, t);
        return _saveResult::failed(_saveResult::NotWritten, err);
    }
    // The lock goes with the last descriptor, after the rename: until then no cleaner
    // takes the temporary for a dead one.
    t.fd.reset();
    if (sync && (err = syncFolder(dirfd)) != 0)
        return _saveResult::failed(_saveResult::NotWritten, err);
    return _saveResult();
}
} // namespace

_saveResult saveWholeFileAt(int dirfd, const QString &name, const QByteArray &data, bool sync)
{
    const QByteArray target = QFile::encodeName(name);
    if (dirfd < 0)
        return _saveResult::failed(_saveResult::NotCreated, EBADF);
    if (target.isEmpty() || target.contains('/') || target == "." || target == "..")
        return _saveResult::failed(_saveResult::NotCreated, EINVAL);
    bool linkFailed = false;
    const _saveResult r = saveOnce(dirfd, target, data, sync, namedOnly, &linkFailed);
    if (linkFailed)
        return saveOnce(dirfd, target, data, sync, true, &linkFailed);
    return r;
}

_saveResult saveWholeFile(const QString &path, const QByteArray &data, bool sync)
{
    const QFileInfo info(path);
    int err = 0;
    UniqueFd dir(openFolder(info.path(), &err));
    if (!dir.valid())
        return _saveResult::failed(_saveResult::NotCreated, err);
    return saveWholeFileAt(dir.get(), info.fileName(), data, sync);
}

int folderWritable(int dirfd)
{
    if (dirfd < 0)
        return EBADF;
    _temporary t;
    int err = namedOnly ? EOPNOTSUPP : makeNamelessTemporary(dirfd, &t);
    if (err == EOPNOTSUPP) {
        t = _temporary();
        err = makeNamedTemporary(dirfd, "psutool-probe", &t);
        removeTemporary(dirfd, t);
    }
    return err;
}

int removeDeadTemporaries(int dirfd)
{
    const int listFd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return 0;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return 0;
    }
    QList<QByteArray> candidates;
    while (const dirent *e = ::readdir(dir)) {
        if (temporaryNameBytes(e->d_name, std::strlen(e->d_name)))
            candidates << QByteArray(e->d_name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const QByteArray &name : candidates) {
        UniqueFd fd(::openat(dirfd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {
        };
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // its writer lives
        // Still that file under that name (not renamed into place meanwhile): remove it.
        if (sameFile(dirfd, name.constData(), fd.get()) && ::unlinkat(dirfd, name.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

bool isTemporaryName(const QString &name)
{
    const QByteArray n = QFile::encodeName(name);
    return temporaryNameBytes(n.constData(), size_t(n.size()));
}

void setNamedTemporariesForTest(bool named, std::function<QString()> next)
{
    namedOnly = named;
    randomSource = std::move(next);
}
