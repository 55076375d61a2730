/*
 * Keeps one descriptor and appends to it with unbuffered writes, undoing a write that stops
 * partway. open() and adopt() drop the file held before and start the counts afresh; append() adds
 * to the missing count when it fails, and close() marks the loss as unknown when the sync or the
 * close fails.
 */
#include "run/linefile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }
} // namespace

bool LineFile::open(const QString &path, Mode mode)
{
    // Closed before the resets below, because a failing close sets error_ and lossUnknown for the
    // old file.
    close();
    path_ = path;
    taken = false;
    lossUnknown = false;
    missing = 0;
    error_.clear();
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    if (mode == Mode::Exclusive)
        flags |= O_EXCL;
    const QByteArray name = QFile::encodeName(path);
    do {
        fd = ::open(name.constData(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        taken = errno == EEXIST;
        error_ = errnoText(errno);
        return false;
    }
    return true;
}

void LineFile::adopt(int file, const QString &path)
{
    close();
    path_ = path;
    taken = false;
    lossUnknown = false;
    missing = 0;
    error_.clear();
    fd = file;
}

int64_t LineFile::size() const
{
    if (fd < 0)
        return 0;
    struct stat st {
    };
    return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
}

bool LineFile::append(const QByteArray &bytes, int lines)
{
    if (fd < 0) {
        missing += lines;
        return false;
    }
    const char *p = bytes.constData();
    size_t left = size_t(bytes.size());
    int err = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so it is given ENOSPC and ends the loop. The
            // reason is kept here since lseek and ftruncate may change errno.
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    if (left == 0)
        return true;
    // Cut back to the last whole line, so that the file never holds a torn line: the
    // file is appended to, so the line began where the end is now less what was written.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    // With 1000 bytes in the file and 30 of an 80-byte line written, end is 1030, left is 50 and
    // before is 1000.
    const off_t before = end - off_t(bytes.size() - left);
    if (end >= 0 && before >= 0) {
        int r;
        do {
            r = ::ftruncate(fd, before);
        } while (r < 0 && errno == EINTR);
    }
    missing += lines;
    error_ = errnoText(err);
    return false;
}

bool LineFile::close()
{
    if (fd < 0)
        return true;
    int err = 0;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) // EINVAL, EROFS: a file with nothing to sync
        err = errno;
    // close() runs even after a failed sync, so the descriptor is given up either way; the sync's
    // error is the one kept.
    if (::close(fd) != 0 && errno != EINTR && !err)
        err = errno;
    fd = -1;
    if (err) {
        error_ = errnoText(err);
        lossUnknown = true;
        return false;
    }
    return true;
}
