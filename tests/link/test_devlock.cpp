// The lock files of the instrument locks, in a lock folder shared with others: what a
// lock file becomes, what is found at a lock's name instead of one (a symbolic link, a
// named pipe, a folder, a second name of another file), a lock file whose text is not a
// process id, a lock held by another process, and a lock folder that cannot be used.
#include "link/devlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray contentsOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

mode_t modeOf(const QString &path)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(07777);
}

QString ownName() { return QString::fromLatin1(contentsOf(QStringLiteral("/proc/self/comm")).trimmed()); }

// The lock file of `name`, in the lock folder of this test (kept from run to run): nothing
// there yet.
QString lockPath(const QString &name)
{
    const QString path = DeviceLock::pathFor(name);
    const QByteArray p = QFile::encodeName(path);
    if (::unlink(p.constData()) != 0)
        ::rmdir(p.constData());
    return path;
}

} // namespace

class TestDevLock : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp;

private slots:
    void initTestCase()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        QVERIFY(!qEnvironmentVariable("PSU_LOCK_DIR").isEmpty()); // each test its own folder
        QVERIFY(QDir().mkpath(DeviceLock::lockDir()));
    }

    void fileIsOwnersAlone_data();
    void fileIsOwnersAlone();
    void symlinkAtTheName_data();
    void symlinkAtTheName();
    void notAFileAtTheName_data();
    void notAFileAtTheName();
    void holderComesFromTheSystem_data();
    void holderComesFromTheSystem();
    void pidFromText_data();
    void pidFromText();
    void unusableLockFolder_data();
    void unusableLockFolder();
};

// A lock file is 0644 whatever the process's file mode mask (others lock it read-only,
// only its owner writes it), also one an older version left world-writable; it holds the
// holder's process id while held.
void TestDevLock::fileIsOwnersAlone_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("before"); // the mode of a file left there; -1: none
    QTest::newRow("mask 022") << 022 << -1;
    QTest::newRow("mask 077") << 077 << -1;
    QTest::newRow("mask 000") << 000 << -1;
    QTest::newRow("left world-writable") << 022 << 0666;
}

void TestDevLock::fileIsOwnersAlone()
{
    QFETCH(int, mask);
    QFETCH(int, before);
    const QString name =
        QStringLiteral("mode-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString path = lockPath(name);
    if (before >= 0) {
        QVERIFY(writeFile(path, "1\n"));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(before)) == 0);
    }
    const mode_t old = ::umask(mode_t(mask));
    DeviceLock lock;
    QString why;
    const bool taken = lock.acquire(name, &why);
    ::umask(old);
    QVERIFY2(taken, qPrintable(why));
    QCOMPARE(int(modeOf(path)), 0644);
    QCOMPARE(contentsOf(path), QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    lock.release();
    QCOMPARE(int(modeOf(path)), 0644);
}

// A symbolic link at a lock's name is never followed: the lock is refused and says so,
// and what the link leads to stays as it was (or is not made).
void TestDevLock::symlinkAtTheName_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("to someone's file") << true;
    QTest::newRow("dangling") << false;
}

void TestDevLock::symlinkAtTheName()
{
    QFETCH(bool, targetExists);
    const QString name = targetExists ? QStringLiteral("link-to-file") : QStringLiteral("link-dangling");
    const QString path = lockPath(name);
    const QString target = tmp->filePath(name + QStringLiteral("-target"));
    QFile::remove(target);
    if (targetExists) {
        QVERIFY(writeFile(target, "precious\n"));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0600) == 0);
    }
    QVERIFY(QFile::link(target, path));
    DeviceLock lock;
    QString why;
    QVERIFY(!lock.acquire(name, &why));
    QVERIFY(!lock.held());
    QCOMPARE(why, QStringLiteral("the lock file %1 is a symbolic link (not followed)").arg(path));
    if (targetExists) {
        QCOMPARE(contentsOf(target), QByteArray("precious\n"));
        QCOMPARE(int(modeOf(target)), 0600);
    } else {
        QVERIFY(!QFileInfo::exists(target));
    }
    QVERIFY(QFileInfo(path).isSymLink());
}

// Nothing but a plain file of one name is taken as a lock file: a named pipe (never opened
// to wait for a writer), a folder, a second name of another file (its text would be ours
// to write).
void TestDevLock::notAFileAtTheName_data()
{
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("says");
    QTest::newRow("named pipe") << "fifo"
                                << "is not a regular file";
    QTest::newRow("folder") << "folder"
                            << "is not a regular file";
    QTest::newRow("second name of a file") << "hardlink"
                                           << "has other names (hard links)";
}

void TestDevLock::notAFileAtTheName()
{
    QFETCH(QString, make);
    QFETCH(QString, says);
    const QString name = QStringLiteral("odd-") + make;
    const QString path = lockPath(name);
    const QByteArray p = QFile::encodeName(path);
    const QString other = tmp->filePath(QStringLiteral("other-file"));
    if (make == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(p.constData(), 0666) == 0);
    } else if (make == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else {
        QVERIFY(writeFile(other, "someone's text\n"));
        QVERIFY(::link(QFile::encodeName(other).constData(), p.constData()) == 0);
    }
    DeviceLock lock;
    QString why;
    QVERIFY(!lock.acquire(name, &why));
    QCOMPARE(why, QStringLiteral("the lock file %1 %2").arg(path, says));
    if (make == QLatin1String("hardlink"))
        QCOMPARE(contentsOf(other), QByteArray("someone's text\n"));
}

// A refusal names the process the system lists as the lock's holder, whatever text the
// lock file holds: text that is not a process id is never taken as a path (one leading to
// a named pipe would hang the refusal), nor is a process id that someone wrote there.
void TestDevLock::holderComesFromTheSystem_data()
{
    QTest::addColumn<bool>("otherProcess"); // else a second lock of this process
    QTest::addColumn<QByteArray>("text");   // what the lock file holds once taken; "FIFO": a path to a pipe
    for (bool other : {false, true}) {
        const char *who = other ? "held by another process" : "held by this process";
        QTest::addRow("%s, its own id", who) << other << QByteArray();
        QTest::addRow("%s, text", who) << other << QByteArray("not a number\n");
        QTest::addRow("%s, path to a named pipe", who) << other << QByteArray("FIFO");
        QTest::addRow("%s, another process's id", who) << other << QByteArray("1\n");
        QTest::addRow("%s, digits then text", who) << other << QByteArray("12abc");
        QTest::addRow("%s, empty", who) << other << QByteArray("\n");
    }
}

void TestDevLock::holderComesFromTheSystem()
{
    QFETCH(bool, otherProcess);
    QFETCH(QByteArray, text);
    const QString name = QStringLiteral("held");
    const QString path = lockPath(name);
    DeviceLock first;
    QProcess holder;
    qint64 holderPid = QCoreApplication::applicationPid();
    QString holderName = ownName();
    if (otherProcess) {
        QVERIFY(writeFile(path, QByteArray()));
        // flock holds the lock while `cat` (which does not get it) waits for its input to end.
        holder.setProgram(QStringLiteral("flock"));
        holder.setArguments({QStringLiteral("-o"), path, QStringLiteral("cat")});
        holder.start();
        if (!holder.waitForStarted(5000))
            QSKIP("the flock command is not available");
        holderPid = holder.processId();
        holderName = QStringLiteral("flock");
        // Held once a lock of ours is refused.
        QTRY_VERIFY_WITH_TIMEOUT(!DeviceLock().acquire(name, nullptr), 10000);
    } else {
        QString why;
        QVERIFY2(first.acquire(name, &why), qPrintable(why));
    }
    if (text == "FIFO") {
        // "/proc/" + this text + "/comm" would be a named pipe nobody writes.
        const QString dir = tmp->filePath(QStringLiteral("trap"));
        QVERIFY(QDir().mkpath(dir));
        const QByteArray fifo = QFile::encodeName(dir + QStringLiteral("/comm"));
        QVERIFY(QFile::exists(dir + QStringLiteral("/comm")) || ::mkfifo(fifo.constData(), 0600) == 0);
        text = "../" + QFile::encodeName(dir).mid(1) + '\n';
    }
    if (!text.isEmpty())
        QVERIFY(writeFile(path, text));
    DeviceLock second;
    QString why;
    QVERIFY(!second.acquire(name, &why));
    QCOMPARE(why, QStringLiteral("in use by process %1 (%2)").arg(holderPid).arg(holderName));
    if (otherProcess) {
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
    }
    first.release();
    QTRY_VERIFY_WITH_TIMEOUT(second.acquire(name, &why), 10000); // the holder gone, the lock is free
}

// Only digits are a process id; anything else names no process.
void TestDevLock::pidFromText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("pid");
    QTest::newRow("id and line end") << QByteArray("4711\n") << qint64(4711);
    QTest::newRow("blanks around") << QByteArray(" 42 \r\n") << qint64(42);
    QTest::newRow("largest") << QByteArray("2147483647") << qint64(2147483647);
    QTest::newRow("empty") << QByteArray() << qint64(0);
    QTest::newRow("zero") << QByteArray("0\n") << qint64(0);
    QTest::newRow("negative") << QByteArray("-5") << qint64(0);
    QTest::newRow("plus sign") << QByteArray("+5") << qint64(0);
    QTest::newRow("digits then text") << QByteArray("12abc") << qint64(0);
    QTest::newRow("two numbers") << QByteArray("4 7") << qint64(0);
    QTest::newRow("a path") << QByteArray("../../tmp/x") << qint64(0);
    QTest::newRow("self") << QByteArray("self") << qint64(0);
    QTest::newRow("beyond a process id") << QByteArray("2147483648") << qint64(0);
    QTest::newRow("many digits") << QByteArray("99999999999999999999") << qint64(0);
    QTest::newRow("zero byte inside") << QByteArray("47\0"
                                                    "11",
                                                    5)
                                      << qint64(0);
}

void TestDevLock::pidFromText()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, pid);
    QCOMPARE(DeviceLock::pidFromText(text), pid);
}

// A lock folder that cannot be used refuses the lock and says so; it is not taken as
// "no lock needed".
void TestDevLock::unusableLockFolder_data()
{
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("says");
    QTest::newRow("under a file") << "under-file"
                                  << "Not a directory";
    QTest::newRow("read-only folder") << "read-only"
                                      << "Permission denied";
}

void TestDevLock::unusableLockFolder()
{
    QFETCH(QString, make);
    QFETCH(QString, says);
    QString dir;
    if (make == QLatin1String("under-file")) {
        QVERIFY(writeFile(tmp->filePath(QStringLiteral("a-file")), "x"));
        dir = tmp->filePath(QStringLiteral("a-file/locks"));
    } else {
        if (::geteuid() == 0)
            QSKIP("the superuser writes in a read-only folder");
        dir = tmp->filePath(QStringLiteral("read-only"));
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0555) == 0);
    }
    const QByteArray before = qgetenv("PSU_LOCK_DIR");
    qputenv("PSU_LOCK_DIR", QFile::encodeName(dir));
    DeviceLock lock;
    QString why;
    const bool taken = lock.acquire(QStringLiteral("dev_ttyS0"), &why);
    qputenv("PSU_LOCK_DIR", before);
    QVERIFY(!taken);
    QCOMPARE(why, QStringLiteral("the lock folder %1 cannot be used: %2").arg(dir, says));
}

QTEST_GUILESS_MAIN(TestDevLock)
#include "test_devlock.moc"
