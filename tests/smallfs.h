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

private:
    QTemporaryDir dir;
    bool mounted = false;
    QString why;
};
