// The link over a serial port: psu-sim on a real pseudo-terminal linked at
// ports/COMn in a temporary exeDir (a bare pseudo-terminal where the exact bytes
// matter), driven through comm_open and comm_io, read back from the log widgets.
#include "core/globals.h"
#include "core/seams.h"
#include "core/textfmt.h"
#include "link/comm.h"
#include "link/devlock.h"
#include "link/simproc.h"
#include "ui/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using simtest::SerialSim;

namespace {

const QString kIdn720 = QStringLiteral("CORVANE,KTR-720N,SN000123,V2.01");

// "ABC...XYZABC..." as psu-sim floods.
QString floodText(int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar('A' + i % 26);
    return s;
}

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A bare pseudo-terminal linked at ports/COMn: the test is the instrument.
class RawPty
{
public:
    RawPty(const QString &exeDir, int comNo)
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        link = exeDir + QStringLiteral("ports/COM") + QString::number(comNo);
        QDir().mkpath(exeDir + QStringLiteral("ports"));
        QFile::remove(link);
        ok = QFile::link(QString::fromLocal8Bit(ptsname(master)), link);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~RawPty()
    {
        if (master >= 0)
            ::close(master);
        QFile::remove(link);
    }
    void send(const QByteArray &bytes)
    {
        QVERIFY(::write(master, bytes.constData(), size_t(bytes.size())) == bytes.size());
    }
    // Everything the tool has written so far.
    QByteArray received()
    {
        QByteArray got;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, int(n));
        }
        return got;
    }

    int master = -1;
    bool ok = false;
    QString link;
};

} // namespace

class TestLinkSerial : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp;
    QPlainTextEdit sysLog, outLog;
    QStringList boxes;

    QStringList logLines() const { return simtest::logLinesOf(sysLog); }
    QStringList unstampedLog() const { return simtest::unstampedLinesOf(sysLog); }
    // Every exchange line carries its time stamp.
    void verifyStamps(const QString &prefix) const
    {
        for (const QString &l : logLines())
            if (l.startsWith(prefix + QStringLiteral(" > ")) || l.startsWith(prefix + QStringLiteral(" < ")))
                QVERIFY2(simtest::stampAtEnd().match(l).hasMatch(), qPrintable(l));
    }
    TimingSettings timing; // the link's rback time
    void resetLink(int port)
    {
        theLink = _comm();
        theLink.timing = &timing;
        theLink.mode = 1;
        theLink.rs232_port = port;
        theLink.rs232_baud = 19200;
    }
    void clearLogs()
    {
        showMsg(QString(), -1);
        boxes.clear();
    }
    // Opens serial port `port` and checks the outcome; leaves the logs empty.
    void openPort(int port)
    {
        resetLink(port);
        QCOMPARE(comm_open(&theLink, true), 20);
        clearLogs();
    }

private slots:
    void initTestCase()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        exeDir = tmp->path() + QLatin1Char('/');
        QVERIFY(QDir().mkpath(exeDir + QStringLiteral("ports")));
        attachLogs(&sysLog, &outLog, {});
        seams::setMessageBoxHandler([this](const QString &t) { boxes << t; });
    }
    void init()
    {
        timing.rbackMs = 200;
        clearLogs();
    }

    void portMap_data();
    void portMap();
    void open_data();
    void open();
    void exchange_data();
    void exchange();
    void deviceInUse();
    void lockThatCannotBeTaken_data();
    void lockThatCannotBeTaken();
    void lateAndSplitReplies_data();
    void lateAndSplitReplies();
    void incompleteReplyFails();
    void discardedFloodLeavesNothing();
    void bytesOnTheWire_data();
    void bytesOnTheWire();
    void waitingBytesAreDiscardedBeforeTheWrite();
    void lateReplyAndTheNextQuery();
    void bytesLeftBeforeOfflineMissTheNextIdentity();
    void requestsDuringAWaitFollowIt();
    void instrumentHangsUp();
    void exchangeTellsALostLink_data();
    void exchangeTellsALostLink();
    void invalidHandle();
    void outOfBounds_data();
    void outOfBounds();
};

// Which device a COM number reaches.
void TestLinkSerial::portMap_data()
{
    QTest::addColumn<QString>("entry"); // what ports/COMn is: "", "file", "dangling"
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("usb");
    QTest::addColumn<QString>("expected"); // "@" stands for exeDir
    QTest::newRow("entry in ports/") << "file" << 3 << false << "@ports/COM3";
    QTest::newRow("USB entry in ports/") << "file" << 4 << true << "@ports/COM4";
    QTest::newRow("link whose device is gone") << "dangling" << 5 << false << "@ports/COM5";
    QTest::newRow("RS-232 without entry") << "" << 7 << false << "/dev/ttyS6";
    QTest::newRow("COM50 without entry") << "" << 50 << false << "/dev/ttyS49";
    QTest::newRow("USB without entry") << "" << 7 << true << "/dev/ttyUSB6";
}

void TestLinkSerial::portMap()
{
    QFETCH(QString, entry);
    QFETCH(int, port);
    QFETCH(bool, usb);
    QFETCH(QString, expected);
    const QString path = exeDir + QStringLiteral("ports/COM") + QString::number(port);
    QFile::remove(path);
    if (entry == QLatin1String("file"))
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    else if (entry == QLatin1String("dangling"))
        QVERIFY(QFile::link(exeDir + QStringLiteral("no-such-device"), path));
    if (expected == QLatin1String("/dev/ttyUSB6") && QFile::exists(QStringLiteral("/dev/ttyACM6")))
        QSKIP("this machine has /dev/ttyACM6");
    expected.replace(QLatin1Char('@'), exeDir);
    QCOMPARE(comm_portPath(port, usb), expected);
    QFile::remove(path);
}

// Opening and closing: result codes, the one log line each, term and handle.
void TestLinkSerial::open_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device"); // "sim", "dangling", "" (no entry)
    QTest::addColumn<int>("rtnv");
    QTest::addColumn<QString>("line");
    QTest::newRow("COM3") << 3 << "sim" << 20 << "COM3 initial ok";
    QTest::newRow("COM12 through the map") << 12 << "sim" << 20 << "COM12 initial ok";
    QTest::newRow("COM7 link without device") << 7 << "dangling" << -21 << "COM7 initial fail (-21)";
    QTest::newRow("COM50 no device") << 50 << "" << -21 << "COM50 initial fail (-21)";
}

void TestLinkSerial::open()
{
    QFETCH(int, port);
    QFETCH(QString, device);
    QFETCH(int, rtnv);
    QFETCH(QString, line);
    std::unique_ptr<SerialSim> sim;
    const QString path = exeDir + QStringLiteral("ports/COM") + QString::number(port);
    if (device == QLatin1String("sim")) {
        sim = std::make_unique<SerialSim>(exeDir, port, QStringLiteral("KTR-720N"));
        QVERIFY(sim->start());
    } else if (device == QLatin1String("dangling")) {
        QFile::remove(path);
        QVERIFY(QFile::link(exeDir + QStringLiteral("no-such-device"), path));
    } else if (QFile::exists(comm_portPath(port, false))) {
        QSKIP("this machine has the device");
    }
    resetLink(port);
    theLink.term = 0;
    QCOMPARE(comm_open(&theLink, true), rtnv);
    QCOMPARE(logLines().value(0), line);
    if (rtnv < 0) // and why, on a line of its own
        QVERIFY2(logLines().size() == 2 && logLines()[1].startsWith(line.left(line.indexOf(' ')) + " (")
                     && logLines()[1].endsWith(QStringLiteral("): no such device")),
                 qPrintable(logLines().join('\n')));
    else
        QCOMPARE(logLines().size(), 1);
    QCOMPARE(theLink.term, 1);
    if (rtnv < 0) {
        QCOMPARE(theLink.rs232_hComm, INVALID_HANDLE_VALUE);
        QFile::remove(path);
    } else {
        QVERIFY(theLink.rs232_hComm != 0 && theLink.rs232_hComm != INVALID_HANDLE_VALUE);
        // The port reached is the simulator's: it answers, and the command got CR LF.
        QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
        QCOMPARE(sim->commands(), QStringList{QStringLiteral("*IDN?")});
        clearLogs();
        QCOMPARE(comm_open(&theLink, false), 21);
        QCOMPARE(logLines(), QStringList{QStringLiteral("COM%1 offline ok").arg(port)});
    }
    QVERIFY(boxes.isEmpty());
}

// One exchange against the simulator: returned text, log lines, what it received.
void TestLinkSerial::exchange_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<int>("query");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("log");      // without time stamps
    QTest::addColumn<QStringList>("received"); // as psu-sim logs them
    QTest::addColumn<bool>("failed");          // the exchange itself failed: no reply
    const QStringList none;
    const QStringList idn{QStringLiteral("*IDN?")};
    const QStringList idnSent{QStringLiteral("COM3 > *IDN?")};

    QTest::newRow("query, reply trimmed of CR LF")
        << none << "*IDN?" << 1 << kIdn720 << QStringList{"COM3 > *IDN?", "COM3 < " + kIdn720} << idn << false;
    QTest::newRow("blanks sent, not logged")
        << none << "  *IDN? " << 1 << kIdn720 << QStringList{"COM3 > *IDN?", "COM3 < " + kIdn720}
        << QStringList{"  *IDN? "} << false;
    QTest::newRow("silent instrument") << QStringList{"--silent"} << "*IDN?" << 1 << ""
                                       << QStringList{"COM3 > *IDN?", "COM3 < "} << idn << true;
    QTest::newRow("plain write") << none << "VSET1 5;ISET1 0.5" << 0 << "command sent"
                                 << QStringList{"COM3 > VSET1 5;ISET1 0.5"} << QStringList{"VSET1 5;ISET1 0.5"}
                                 << false;
    QTest::newRow("empty command") << none << "" << 1 << "" << QStringList{"COM3 > ", "COM3 < "} << QStringList{""}
                                   << true;
    QTest::newRow("blanks around the reply")
        << QStringList{"--fixed-reply", "\\t  12.00V \\r\\n"} << "VOUT1?;" << 1 << "12.00V"
        << QStringList{"COM3 > VOUT1?;", "COM3 < 12.00V"} << QStringList{"VOUT1?;"} << false;
    QTest::newRow("zero byte ends the reply")
        << QStringList{"--fixed-reply", " 5.00\\0V junk\\r\\n"} << "VOUT1?;" << 1 << "5.00"
        << QStringList{"COM3 > VOUT1?;", "COM3 < 5.00"} << QStringList{"VOUT1?;"} << false;
    QTest::newRow("4096 bytes waiting") << QStringList{"--flood", "4096"} << "*IDN?" << 1 << floodText(4096)
                                        << QStringList{"COM3 > *IDN?", "COM3 < " + floodText(4096)} << idn << false;
    QTest::newRow("4097 bytes waiting") << QStringList{"--flood", "4097"} << "*IDN?" << 1 << "cs.cbInQue>sizeof(inBuff)"
                                        << QStringList{"COM3 > *IDN?", "cs.cbInQue>sizeof(inBuff)"} << idn << true;
    QTest::newRow("4097 bytes after a plain write")
        << QStringList{"--flood", "4097"} << "*IDN?" << 0 << "cs.cbInQue>sizeof(inBuff)"
        << QStringList{"COM3 > *IDN?", "cs.cbInQue>sizeof(inBuff)"} << idn << true;
}

void TestLinkSerial::exchange()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QString, cmd);
    QFETCH(int, query);
    QFETCH(QString, reply);
    QFETCH(QStringList, log);
    QFETCH(QStringList, received);
    QFETCH(bool, failed);
    SerialSim sim(exeDir, 3, QStringLiteral("KTR-720N"), simArgs);
    QVERIFY(sim.start());
    openPort(3);
    bool didFail = !failed;
    QCOMPARE(comm_ioEx(&theLink, cmd, query, &didFail), reply);
    QCOMPARE(didFail, failed);
    QCOMPARE(unstampedLog(), log);
    verifyStamps(QStringLiteral("COM3"));
    QCOMPARE(sim.commands(), received);
    QVERIFY(boxes.isEmpty());
    QCOMPARE(comm_open(&theLink, false), 21);
}

// Two port names that reach one device: the second open is refused, and says why and
// who holds it; the specified line stays as it is.
void TestLinkSerial::deviceInUse()
{
    SerialSim sim(exeDir, 3, QStringLiteral("KTR-720N"));
    QVERIFY(sim.start());
    const QString second = exeDir + QStringLiteral("ports/COM4");
    QFile::remove(second);
    QVERIFY(QFile::link(sim.link, second)); // COM4 -> COM3 -> the terminal
    openPort(3);
    _comm other;
    other.mode = 1;
    other.rs232_port = 4;
    other.rs232_baud = 19200;
    QCOMPARE(comm_open(&other, true), -21);
    QCOMPARE(other.rs232_hComm, INVALID_HANDLE_VALUE);
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("COM4 initial fail (-21)"));
    const QString device = QFileInfo(second).canonicalFilePath();
    QVERIFY(device.startsWith(QStringLiteral("/dev/pts/")));
    QVERIFY2(lines[1].startsWith(
                 QStringLiteral("COM4 (%1): in use by process %2").arg(device).arg(QCoreApplication::applicationPid())),
             qPrintable(lines[1]));
    // the first link still works; after its close the second opens
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
    QCOMPARE(comm_open(&theLink, false), 21);
    QCOMPARE(comm_open(&other, true), 20);
    QCOMPARE(comm_open(&other, false), 21);
    QFile::remove(second);
    QVERIFY(boxes.isEmpty());
}

// A lock that cannot be taken refuses the open, and the line after the specified one says
// why: a lock folder that cannot be used, a symbolic link at the lock's name (never
// followed), a named pipe there (never waited on). Nothing reaches the instrument; once
// the obstacle is gone the port opens.
void TestLinkSerial::lockThatCannotBeTaken_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("lock folder under a file") << "folder";
    QTest::newRow("symbolic link at the lock's name") << "symlink";
    QTest::newRow("named pipe at the lock's name") << "fifo";
}

void TestLinkSerial::lockThatCannotBeTaken()
{
    QFETCH(QString, obstacle);
    SerialSim sim(exeDir, 6, QStringLiteral("KTR-720N"));
    QVERIFY(sim.start());
    const QString device = QFileInfo(sim.link).canonicalFilePath();
    const QString lockFile = DeviceLock::pathFor(DeviceLock::nameForDevice(device));
    QFile::remove(lockFile); // left by another test on a terminal of the same number
    const QString target = exeDir + QStringLiteral("lock-target");
    const QByteArray lockDirBefore = qgetenv("PSU_LOCK_DIR");
    QString why;
    if (obstacle == QLatin1String("folder")) {
        QFile f(exeDir + QStringLiteral("plain-file"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        qputenv("PSU_LOCK_DIR", QFile::encodeName(f.fileName() + QStringLiteral("/locks")));
        why = QStringLiteral("the lock folder %1/locks cannot be used: Not a directory").arg(f.fileName());
    } else if (obstacle == QLatin1String("symlink")) {
        QFile::remove(target);
        QVERIFY(QFile::link(target, lockFile)); // dangling: it would make the file
        why = QStringLiteral("the lock file %1 is a symbolic link (not followed)").arg(lockFile);
    } else {
        QVERIFY(::mkfifo(QFile::encodeName(lockFile).constData(), 0666) == 0);
        why = QStringLiteral("the lock file %1 is not a regular file").arg(lockFile);
    }
    resetLink(6);
    const int opened = comm_open(&theLink, true);
    qputenv("PSU_LOCK_DIR", lockDirBefore);
    QFile::remove(lockFile);
    QCOMPARE(opened, -21);
    QCOMPARE(theLink.rs232_hComm, INVALID_HANDLE_VALUE);
    QCOMPARE(logLines(), (QStringList{"COM6 initial fail (-21)", QStringLiteral("COM6 (%1): ").arg(device) + why}));
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(comm_open(&theLink, false), 21);
    QCOMPARE(comm_open(&theLink, true), 20);
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
    QCOMPARE(sim.commands(), QStringList{QStringLiteral("*IDN?")});
    QCOMPARE(comm_open(&theLink, false), 21);
    QVERIFY(boxes.isEmpty());
}

// Replies late or in two halves, at Rback 200: each query waits for its own reply's
// line end, so every reading is its own output's; a reply complete within the read-back
// time comes back at its end, as always.
void TestLinkSerial::lateAndSplitReplies_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::newRow("350 ms late") << QStringList{"--latency", "350"};
    QTest::newRow("two halves 300 ms apart") << QStringList{"--latency", "20", "--split-gap", "300"};
    QTest::newRow("in time") << QStringList{"--latency", "20"};
}

void TestLinkSerial::lateAndSplitReplies()
{
    QFETCH(QStringList, simArgs);
    SerialSim sim(exeDir, 3, QStringLiteral("KTR-720N"), simArgs + QStringList{"--load", "2=100"});
    QVERIFY(sim.start());
    openPort(3);
    timing.rbackMs = 200;
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
    comm_io(&theLink, QStringLiteral("VSET1 5.00;ISET1 1.000;OUT1 1;VSET2 12.00;ISET2 0.200;OUT2 1;"), 0);
    const QList<QPair<QString, QString>> expected{
        {"VOUT1?;", "5.00V"}, {"IOUT1?;", "0.500A"}, {"VOUT2?;", "12.00V"}, {"IOUT2?;", "0.120A"}};
    const bool inTime = !simArgs.contains(QStringLiteral("--split-gap")) && simArgs.value(1) == QLatin1String("20");
    uint32_t longest = 0, shortest = UINT32_MAX;
    for (int cycle = 0; cycle < 2; ++cycle) {
        for (const auto &q : expected) {
            const uint32_t t0 = seams::tickCount();
            bool failed = true;
            QCOMPARE(comm_ioEx(&theLink, q.first, 1, &failed), q.second);
            QVERIFY(!failed);
            const uint32_t took = seams::tickCount() - t0;
            longest = qMax(longest, took);
            shortest = qMin(shortest, took);
            QVERIFY2(took >= 200, qPrintable(QString::number(took)));
            if (inTime) // taken at the end of the read-back time, no later (generous bound)
                QVERIFY2(took < 600, qPrintable(QString::number(took)));
        }
    }
    qInfo("query times at Rback 200: %u to %u ms", shortest, longest);
    QCOMPARE(comm_open(&theLink, false), 21);
}

// A reply still without its line end a second after the read-back time is a failed
// exchange, never the number its first half reads as.
void TestLinkSerial::incompleteReplyFails()
{
    SerialSim sim(exeDir, 3, QStringLiteral("KTR-720N"), {"--latency", "0", "--split-gap", "2500"});
    QVERIFY(sim.start());
    openPort(3);
    timing.rbackMs = 200;
    const uint32_t t0 = seams::tickCount();
    bool failed = false;
    const QString text = comm_ioEx(&theLink, QStringLiteral("*IDN?"), 1, &failed);
    const uint32_t took = seams::tickCount() - t0;
    const QString full = kIdn720 + QStringLiteral("\r\n");
    QCOMPARE(text, QStringLiteral("COM3 error: incomplete reply: ") + trimCtl(full.left(int(full.size()) / 2)));
    QVERIFY(failed);
    QVERIFY2(took >= 1200 && took < 2400, qPrintable(QString::number(took)));
    QCOMPARE(unstampedLog(), (QStringList{"COM3 > *IDN?", text}));
    QCOMPARE(comm_open(&theLink, false), 21);
}

// Discarding more than 4096 bytes empties the queue: the next reply is clean.
void TestLinkSerial::discardedFloodLeavesNothing()
{
    SerialSim sim(exeDir, 3, QStringLiteral("KTR-720N"), {"--flood", "10000"});
    QVERIFY(sim.start());
    openPort(3);
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), QStringLiteral("cs.cbInQue>sizeof(inBuff)"));
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
    QCOMPARE(comm_open(&theLink, false), 21);
}

// The exact bytes that leave the port: the command as given plus CR LF.
void TestLinkSerial::bytesOnTheWire_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<int>("query");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");
    QTest::newRow("blanks kept") << " *IDN? " << 1 << QByteArray(" *IDN? \r\n") << "COM9 > *IDN?";
    QTest::newRow("empty command: CR LF alone") << "" << 1 << QByteArray("\r\n") << "COM9 > ";
    QTest::newRow("plain write") << "OUT1 1;" << 0 << QByteArray("OUT1 1;\r\n") << "COM9 > OUT1 1;";
}

void TestLinkSerial::bytesOnTheWire()
{
    QFETCH(QString, cmd);
    QFETCH(int, query);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    RawPty pty(exeDir, 9);
    QVERIFY(pty.ok);
    openPort(9);
    timing.rbackMs = 20;
    comm_io(&theLink, cmd, query);
    QCOMPARE(pty.received(), bytes);
    QCOMPARE(unstampedLog().value(0), line);
    QCOMPARE(comm_open(&theLink, false), 21);
}

// Bytes waiting before an exchange writes (a reply that came too late, bytes sent after a
// plain write) are discarded: each query returns only what came after its own write.
void TestLinkSerial::waitingBytesAreDiscardedBeforeTheWrite()
{
    RawPty pty(exeDir, 9);
    QVERIFY(pty.ok);
    openPort(9);
    timing.rbackMs = 100;
    pty.send("stale\r\n");
    QCOMPARE(comm_io(&theLink, QStringLiteral("OUT1 1;"), 0), QStringLiteral("command sent"));
    pty.send("late\r\n");
    QTimer::singleShot(30, [&] { pty.send("1\r\n"); }); // the answer, during the wait
    QCOMPARE(comm_io(&theLink, QStringLiteral("OUT1?"), 1), QStringLiteral("1"));
    QCOMPARE(pty.received(), QByteArray("OUT1 1;\r\nOUT1?\r\n"));
    QCOMPARE(unstampedLog(), (QStringList{"COM9 > OUT1 1;", "COM9 > OUT1?", "COM9 < 1"}));
    QCOMPARE(comm_open(&theLink, false), 21);
}

// A reply that comes after its query's wait (and the second of grace) does not open
// the next query's reply.
void TestLinkSerial::lateReplyAndTheNextQuery()
{
    SerialSim sim(exeDir, 3, QStringLiteral("KTR-720N"), {"--latency", "1300"});
    QVERIFY(sim.start());
    openPort(3);
    timing.rbackMs = 50;
    QCOMPARE(comm_io(&theLink, QStringLiteral("VOUT1?;"), 1), QString()); // too late
    waitMs(400);                                                          // it has come now
    timing.rbackMs = 1000;
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
    QCOMPARE(comm_io(&theLink, QStringLiteral("VOUT1?;"), 1), QStringLiteral("0.00V"));
    QCOMPARE(comm_open(&theLink, false), 21);
}

// Bytes left unread when the link goes offline stay in the terminal; the identity
// query of the next Connect does not see them.
void TestLinkSerial::bytesLeftBeforeOfflineMissTheNextIdentity()
{
    SerialSim sim(exeDir, 3, QStringLiteral("KTR-720N"), {"--latency", "1200"});
    QVERIFY(sim.start());
    openPort(3);
    timing.rbackMs = 20;
    QCOMPARE(comm_io(&theLink, QStringLiteral("VOUT1?;"), 1), QString());
    ::usleep(400 * 1000); // the late reply comes; no event takes it in: it waits in the terminal
    QCOMPARE(comm_open(&theLink, false), 21);
    QCOMPARE(comm_open(&theLink, true), 20);
    clearLogs();
    timing.rbackMs = 1000;
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
    QCOMPARE(unstampedLog(), (QStringList{"COM3 > *IDN?", "COM3 < " + kIdn720}));
    QCOMPARE(comm_open(&theLink, false), 21);
}

// A Query and an Offline that arrive while an exchange waits are carried out after it,
// in order; an exchange asked for after the close finds the port closed.
void TestLinkSerial::requestsDuringAWaitFollowIt()
{
    SerialSim sim(exeDir, 3, QStringLiteral("KTR-720N"));
    QVERIFY(sim.start());
    openPort(3);
    QString second, afterClose;
    int closed = 0;
    QTimer::singleShot(40, [&] { second = comm_io(&theLink, QStringLiteral("VOUT1?;"), 1); });
    QTimer::singleShot(80, [&] { closed = comm_open(&theLink, false); });
    QTimer::singleShot(120, [&] { afterClose = comm_io(&theLink, QStringLiteral("*IDN?"), 1); });
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
    QCOMPARE(second, QStringLiteral("0.00V"));
    QCOMPARE(closed, 21);
    QCOMPARE(afterClose, QStringLiteral("COM3 error: port not open"));
    QCOMPARE(unstampedLog(), (QStringList{"COM3 > *IDN?", "COM3 < " + kIdn720, "COM3 > VOUT1?;", "COM3 < 0.00V",
                                          "COM3 offline ok", "COM3 error: port not open"}));
    QCOMPARE(sim.commands(), (QStringList{"*IDN?", "VOUT1?;"}));
}

// The instrument hangs up in the middle of a session: each later exchange returns the
// failure text and logs it once; nothing spins; the link can still go offline.
void TestLinkSerial::instrumentHangsUp()
{
    SerialSim sim(exeDir, 3, QStringLiteral("KTR-720N"), {"--hangup-after", "2"});
    QVERIFY(sim.start());
    openPort(3);
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
    clearLogs();
    const QString failed = comm_io(&theLink, QStringLiteral("*IDN?"), 1); // the simulator hangs up on this one
    QVERIFY(sim.waitEnded(3000));
    qInfo("failure text: %s", qPrintable(failed));
    QVERIFY2(failed.startsWith(QStringLiteral("COM3 error: ")) && failed.size() > 12, qPrintable(failed));
    QCOMPARE(unstampedLog(), (QStringList{"COM3 > *IDN?", failed}));
    // Each later exchange still lasts its read-back time, handling events meanwhile.
    timing.rbackMs = 150;
    for (int query : {1, 0, 1}) {
        clearLogs();
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(10);
        const uint32_t t0 = seams::tickCount();
        bool didFail = false;
        QCOMPARE(comm_ioEx(&theLink, QStringLiteral("VOUT1?;"), query, &didFail), failed);
        QVERIFY2(seams::tickCount() - t0 >= 150, qPrintable(QString::number(seams::tickCount() - t0)));
        QVERIFY(ticks > 0);
        QVERIFY(didFail);
        QCOMPARE(logLines(), QStringList{failed});
    }
    // No busy loop behind the scenes: a second of waiting costs little CPU.
    const double cpu0 = cpuSeconds();
    waitMs(1000);
    const double share = cpuSeconds() - cpu0;
    qInfo("CPU during 1 s of waiting after the hang-up: %.1f %%", share * 100.0);
    QVERIFY2(share < 0.25, qPrintable(QString::number(share)));
    clearLogs();
    QCOMPARE(comm_open(&theLink, false), 21);
    QCOMPARE(logLines(), QStringList{"COM3 offline ok"});
    QVERIFY(boxes.isEmpty());
}

// What an exchange gives back besides its text: a failed exchange on a port that still
// works leaves the link as it was; one whose port failed, hung up or never opened tells
// that the link is lost, and why.
void TestLinkSerial::exchangeTellsALostLink_data()
{
    QTest::addColumn<QStringList>("simArgs"); // {"none"}: no simulator, the open failed
    QTest::addColumn<QString>("text");        // "COM3 error: *": any failure text of the port
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("lost");
    QTest::newRow("reply") << QStringList() << kIdn720 << false << false;
    QTest::newRow("silent instrument") << QStringList{"--silent"} << "" << true << false;
    QTest::newRow("instrument hangs up") << QStringList{"--hangup-after", "1"} << "COM3 error: *" << true << true;
    QTest::newRow("port never opened") << QStringList{"none"} << "dev->rs232_hComm==INVALID_HANDLE_VALUE" << true
                                       << true;
}

void TestLinkSerial::exchangeTellsALostLink()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QString, text);
    QFETCH(bool, failed);
    QFETCH(bool, lost);
    std::unique_ptr<SerialSim> sim;
    if (simArgs == QStringList{QStringLiteral("none")}) {
        resetLink(3);
        theLink.term = 1;
        theLink.rs232_hComm = INVALID_HANDLE_VALUE;
    } else {
        sim = std::make_unique<SerialSim>(exeDir, 3, QStringLiteral("KTR-720N"), simArgs);
        QVERIFY(sim->start());
        openPort(3);
    }
    const ExchangeResult r = comm_exchange(&theLink, QStringLiteral("*IDN?"), 1);
    if (text.endsWith(QLatin1Char('*')))
        QVERIFY2(r.text.startsWith(text.chopped(1)) && r.text.size() > text.size(), qPrintable(r.text));
    else
        QCOMPARE(r.text, text);
    QCOMPARE(r.failed, failed);
    QCOMPARE(r.linkLost, lost);
    QCOMPARE(r.why, lost ? r.text : QString());
    QVERIFY(!r.cut);
    if (sim)
        QCOMPARE(comm_open(&theLink, false), 21);
    QVERIFY(boxes.isEmpty());
}

// An open that failed leaves the invalid handle: the exchange says so, once, no box.
void TestLinkSerial::invalidHandle()
{
    resetLink(50);
    theLink.term = 1;
    theLink.rs232_hComm = INVALID_HANDLE_VALUE;
    const QString text = QStringLiteral("dev->rs232_hComm==INVALID_HANDLE_VALUE");
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), text);
    QCOMPARE(logLines(), QStringList{text});
    QVERIFY(boxes.isEmpty());
}

// Internal errors: a box and one log line with the same text, nothing else.
void TestLinkSerial::outOfBounds_data()
{
    QTest::addColumn<QString>("call"); // "open", "close", "io"
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("term");
    QTest::addColumn<int>("rtnv");
    QTest::addColumn<QString>("text");
    QTest::newRow("open, mode 2") << "open" << 2 << 1 << -1002 << "OOB-comm_open():dev->mode";
    QTest::newRow("open, mode -1") << "open" << -1 << 0 << -1002 << "OOB-comm_open():dev->mode";
    QTest::newRow("close, mode 2") << "close" << 2 << 1 << -1001 << "OOB-comm_open():dev->mode:offline";
    QTest::newRow("exchange, term 2") << "io" << 1 << 2 << 0 << "OOB-comm_io():dev->term";
    QTest::newRow("exchange, mode 2") << "io" << 2 << 1 << 0 << "OOB-comm_io():dev->mode";
    QTest::newRow("exchange, mode 2, term 0") << "io" << 2 << 0 << 0 << "OOB-comm_io():dev->mode";
}

void TestLinkSerial::outOfBounds()
{
    QFETCH(QString, call);
    QFETCH(int, mode);
    QFETCH(int, term);
    QFETCH(int, rtnv);
    QFETCH(QString, text);
    resetLink(3);
    theLink.mode = mode;
    theLink.term = term;
    theLink.rs232_hComm = 77;
    if (call == QLatin1String("io")) {
        QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), text);
    } else {
        QCOMPARE(comm_open(&theLink, call == QLatin1String("open")), rtnv);
        QCOMPARE(theLink.term, term); // the record is left unchanged
        QCOMPARE(theLink.rs232_hComm, comm_handle(77));
    }
    QCOMPARE(logLines(), QStringList{text});
    QCOMPARE(boxes, QStringList{text});
}

QTEST_MAIN(TestLinkSerial)
#include "test_link_serial.moc"
