/*
 * Claims one base name for a run's files by creating all of them exclusively in a folder held
 * open; if any name exists, the whole base is given up and the next number tried. The descriptors
 * stay in the object until take() hands them to a writer. release() closes the rest and deletes
 * those still empty, so files must be taken before release() or another claim().
 */
#include "run/runfiles.h"

#include "core/textfmt.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Base names tried after the first: far more runs than can start in one second.
constexpr int kMaxNumberedNames = 9999;

// Removes `name` if it is still the file open as `fd` and nothing was written to it.
void removeIfOurEmptyFile(int dirfd, const QByteArray &name, int fd)
{
    struct stat a {
    }, b{};
    // The name may point to another file by now, so device and inode must match the open
    // descriptor before unlinking; a symlink is compared as itself, not as its target.
    if (::fstatat(dirfd, name.constData(), &a, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev
        && a.st_ino == b.st_ino && b.st_size == 0)
        ::unlinkat(dirfd, name.constData(), 0);
}
} // namespace

QString runFileName(const QString &base, RunFiles::Kind k)
{
    switch (k) {
    case RunFiles::Report:
        return base + QStringLiteral(".txt");
    case RunFiles::Readings:
        return base + QStringLiteral(".csv");
    case RunFiles::Steps:
        return base + QStringLiteral("_steps.csv");
    case RunFiles::Record:
    case RunFiles::Kinds:
        break;
    }
    return base + QStringLiteral(".json");
}

bool RunFiles::claim(const QString &outputDir, const QString &model, const QDateTime &start)
{
    release();
    for (int k = 0; k < Kinds; ++k) {
        takenFd[k] = false;
        errors[k] = 0;
    }
    dirPath = outputDir;
    const QString stem = trimCtl(model) + fileTimeStamp(start);
    base = stem;
    int err = 0;
    dir.reset(openFolder(outputDir, &err));
    if (!dir.valid()) {
        for (int &e : errors)
            e = err;
        return false;
    }
    removeDeadTemporaries(dir.get());

    // n = 1 is the bare stem, n = 2 gives "_2", and the last try is "_10000": 9999 numbered names.
    for (int n = 1; n <= kMaxNumberedNames + 1; ++n) {
        base = n == 1 ? stem : stem + QLatin1Char('_') + QString::number(n);
        bool taken = false;
        for (int k = 0; k < Kinds && !taken; ++k) {
            const QByteArray file = QFile::encodeName(name(Kind(k)));
            int fd;
            do {
                fd = ::openat(dir.get(), file.constData(),
                              O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
            } while (fd < 0 && errno == EINTR);
            fds[k].reset(fd);
            errors[k] = fd < 0 ? errno : 0;
            // Only EEXIST rejects the base. Another error, such as EACCES, stays in errors[k]
            // while the remaining files are still tried, so claim() can succeed with some files
            // lacking.
            taken = fd < 0 && errno == EEXIST; // a file, a folder, a symlink (dangling or not), a pipe ...
        }
        if (!taken)
            return created(Report) || created(Readings) || created(Steps) || created(Record);
        // One of the names exists: none of this base is ours; the next one.
        for (int k = 0; k < Kinds; ++k) {
            if (fds[k].valid())
                removeIfOurEmptyFile(dir.get(), QFile::encodeName(name(Kind(k))), fds[k].get());
            fds[k].reset();
            errors[k] = 0;
        }
    }
    base = stem;
    for (int &e : errors)
        e = EEXIST;
    return false;
}

QString RunFiles::name(Kind k) const { return runFileName(base, k); }

QString RunFiles::path(Kind k) const { return dirPath + name(k); }

int RunFiles::take(Kind k)
{
    if (!fds[k].valid())
        return -1;
    // Keeps created() true once the descriptor has left.
    takenFd[k] = true;
    return fds[k].release();
}

void RunFiles::release()
{
    for (int k = 0; k < Kinds; ++k) {
        // Must precede both resets, as the check needs the file's descriptor and the folder's.
        if (fds[k].valid() && dir.valid())
            removeIfOurEmptyFile(dir.get(), QFile::encodeName(name(Kind(k))), fds[k].get());
        fds[k].reset();
    }
    dir.reset();
}
