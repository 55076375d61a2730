#pragma once
// A small file system that the test can fill: a tmpfs mounted on a temporary folder
// (needs root; otherwise ok() is false and skipReason() says why). On tmpfs space comes
// in pages, so a file whose last page is full and a file system that is full make the
// next write short, as a full disk does.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

class SmallFs
{
public:
    explicit SmallFs(int kilobytes = 64)
    {
        if (::geteuid() != 0) {
            why = QStringLiteral("not root: no small file system can be mounted for the full-disk case");
            return;
        }
        if (!dir.isValid()) {
            why = QStringLiteral("no temporary folder");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
        if (::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
            why = QStringLiteral("mounting a tmpfs failed: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted = true;
    }
    ~SmallFs()
    {
        if (mounted)
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
    bool ok() const { return mounted; }
    QString skipReason() const { return why; }
    // The mount point, trailing '/' included.
    QString path() const { return dir.path() + QLatin1Char('/'); }

    // Fills every free page with a filler file.
    void fill()
    {
        const int fd = ::open(QFile::encodeName(path() + QStringLiteral(".filler")).constData(),
                              O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0)
            return;
        const QByteArray block(4096, 'x');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        ::close(fd);
    }
    // Fills it, then frees `pages` pages again.
    void fillLeaving(int pages)
    {
        fill();
        const QString filler = path() + QStringLiteral(".filler");
        QFile f(filler);
        f.resize(qMax<qint64>(0, f.size() - qint64(pages) * 4096));
    }
    // Makes room again.
    void makeRoom() { QFile::remove(path() + QStringLiteral(".filler")); }
    // Makes it read-only: no file can be made in it, whoever asks.
    bool makeReadOnly()
    {
        return mounted
               && ::mount(nullptr, QFile::encodeName(dir.path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr)
                      == 0;
    }

private:
    QTemporaryDir dir;
    bool mounted = false;
    QString why;
};

// A folder in which no file can be made: a read-only small file system as root (who may
// write anywhere else), otherwise a folder without write permission.
class UnwritableFolder
{
public:
    UnwritableFolder()
    {
        if (::geteuid() == 0) {
            if (!fs.ok())
                why = fs.skipReason();
            else if (!fs.makeReadOnly())
                why = QStringLiteral("a small file system could not be made read-only: ")
                      + QString::fromLocal8Bit(std::strerror(errno));
            else
                where = fs.path();
            return;
        }
        if (!tmp.isValid() || !QDir(tmp.path()).mkdir(QStringLiteral("ro"))) {
            why = QStringLiteral("no temporary folder");
            return;
        }
        where = tmp.path() + QStringLiteral("/ro/");
        QFile::setPermissions(where, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    ~UnwritableFolder()
    {
        if (!tmp.path().isEmpty())
            QFile::setPermissions(tmp.path() + QStringLiteral("/ro"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool ok() const { return !where.isEmpty(); }
    QString skipReason() const { return why; }
    // The folder, trailing '/' included.
    QString path() const { return where; }

private:
    SmallFs fs{16};
    QTemporaryDir tmp;
    QString where;
    QString why;
};
