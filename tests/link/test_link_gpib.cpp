// The link over GPIB through the simulated driver library (libgpib.so.0 found through
// LD_LIBRARY_PATH), or through the simulated "++" adapter on a pseudo-terminal or on TCP
// (PSU_TEST_GPIB, see simtest::GpibBoard), with a few instruments at their addresses.
#include "core/globals.h"
#include "core/seams.h"
#include "link/comm.h"
#include "link/gpibadapter.h"
#include "link/simproc.h"
#include "ui/log.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QString kIdn720 = QStringLiteral("CORVANE,KTR-720N,SN000123,V2.01");
const QString kDevices =
    QStringLiteral("12=KTR-720N,13=KTR-720N:silent,14=KTR-720N:flood=5000,15=KTR-720N:ibdev-err,"
                   "16=KTR-720N:fixed-reply=\\t 7.50V\\r\\n\\0junk,17=KTR-720N:late=2@1500,18=KTR-720N:latency=600,"
                   "19=KTR-720N:flood=5000,21=KTR-720N:gone-after=1");

QString floodText(int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar('A' + i % 26);
    return s;
}

} // namespace

class TestLinkGpib : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<simtest::GpibBoard> board;
    QPlainTextEdit sysLog, outLog;
    QStringList boxes;

    QStringList logLines() const { return simtest::logLinesOf(sysLog); }
    QStringList unstampedLog() const { return simtest::unstampedLinesOf(sysLog); }
    QStringList received(int addr) const
    {
        return simtest::commandsIn(tmp->path() + QStringLiteral("/gpib-%1.log").arg(addr));
    }
    void clearLogs()
    {
        showMsg(QString(), -1);
        boxes.clear();
    }
    TimingSettings timing; // the link's rback time
    void resetLink(int addr)
    {
        theLink = _comm();
        theLink.timing = &timing;
        theLink.mode = 0;
        theLink.gpib_addr = addr;
    }

private slots:
    void initTestCase()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        exeDir = tmp->path() + QLatin1Char('/');
        attachLogs(&sysLog, &outLog, {});
        seams::setMessageBoxHandler([this](const QString &t) { boxes << t; });
        board = std::make_unique<simtest::GpibBoard>(exeDir, tmp->path() + QStringLiteral("/gpib-%d.log"));
        qInfo("GPIB board 0: %s", qPrintable(simtest::GpibBoard::kindName(board->kind)));
        QVERIFY(board->setDevices(kDevices));
    }
    void cleanupTestCase() { board->stop(); }
    void init() { clearLogs(); }

    void open_data();
    void open();
    void absentInstrumentShowsAtTheFirstExchange();
    void exchangeTellsALostLink_data();
    void exchangeTellsALostLink();
    void addressInUse();
    void lockThatCannotBeTaken();
    void exchange_data();
    void exchange();
    void plainWriteDoesNotWaitForTheReply();
    void longReplyThenMoreQueries();
    void lateReplyThenMoreQueries();
    void silentInstrumentKeepsTheWindowLive();
    void failingExchangeLastsTheReadBackTime();
    void unpluggedAdapter();
    void adapterThatDoesNotAnswer();
    void specialBytesAndAdapterCommands();
    void handlersWaitInsideDriverWaits();
    void unreadRepliesAreCleared();
};

// Opening and closing: result codes, the log line, term and the descriptor. An address
// with nothing there opens, through the library and through an adapter alike.
void TestLinkGpib::open_data()
{
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("rtnv");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("idn"); // what the first exchange then returns
    QTest::newRow("address 12") << 12 << 10 << "Gpib addr#12 initial ok" << kIdn720;
    QTest::newRow("nobody at the address")
        << 20 << 10 << "Gpib addr#20 initial ok" << (board->adapter() ? "ibrd error" : "ibwrt error");
    if (!board->adapter()) // the library's driver may refuse a device
        QTest::newRow("driver reports an error") << 15 << -12 << "Gpib addr#15 initial fail (-12)"
                                                 << "ibwrt error";
}

void TestLinkGpib::open()
{
    QFETCH(int, addr);
    QFETCH(int, rtnv);
    QFETCH(QString, line);
    QFETCH(QString, idn);
    resetLink(addr);
    theLink.term = 1;
    QCOMPARE(comm_open(&theLink, true), rtnv);
    QCOMPARE(logLines(), QStringList{line});
    QCOMPARE(theLink.term, 0);
    QVERIFY(theLink.gpib_ud != -1); // also after -12
    // A device that reported an error has been taken offline: its descriptor is gone.
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), idn);
    clearLogs();
    QCOMPARE(comm_open(&theLink, false), 11);
    QCOMPARE(logLines(), QStringList{QStringLiteral("Gpib addr#%1 offline ok").arg(addr)});
    QVERIFY(boxes.isEmpty());
}

// An address with nothing there opens as any other (the open asks nobody whether anyone
// listens: an instrument that ignores a serial poll connects too) and fails at its first
// exchange; through an adapter a line then names the adapter tried (a ports/GPIB0 left
// behind is found out here), once.
void TestLinkGpib::absentInstrumentShowsAtTheFirstExchange()
{
    QVERIFY(board->setDevices(kDevices));
    resetLink(20);
    QCOMPARE(comm_open(&theLink, true), 10);
    const QString failure = board->adapter() ? QStringLiteral("ibrd error") : QStringLiteral("ibwrt error");
    QStringList expected{"Gpib addr#20 initial ok", "Gpib0#20 > *IDN?", failure};
    if (board->adapter())
        expected << QStringLiteral("Gpib addr#20 (%1): no answer").arg(board->busLabel());
    bool failed = false;
    QCOMPARE(comm_ioEx(&theLink, QStringLiteral("*IDN?"), 1, &failed), failure);
    QVERIFY(failed);
    QCOMPARE(comm_io(&theLink, QStringLiteral("VOUT1?;"), 1), failure);
    QCOMPARE(comm_open(&theLink, false), 11);
    expected << "Gpib0#20 > VOUT1?;" << failure << "Gpib addr#20 offline ok";
    QCOMPARE(unstampedLog(), expected);
    if (board->adapter()) {
        QTRY_VERIFY_WITH_TIMEOUT(board->adapterLines().contains(QStringLiteral("++loc")), 3000);
        QVERIFY2(!board->adapterLines().contains(QStringLiteral("++spoll")),
                 qPrintable(board->adapterLines().join('|')));
    }
    QVERIFY(boxes.isEmpty());
}

// What an exchange gives back besides its text: a write that found no device tells that
// the link is lost (through an adapter the write reaches the adapter, and the read fails).
void TestLinkGpib::exchangeTellsALostLink_data()
{
    QTest::addColumn<int>("addr");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("lost");
    QTest::newRow("reply") << 12 << kIdn720 << false << false;
    if (board->adapter())
        QTest::newRow("nobody at the address") << 20 << "ibrd error" << true << false;
    else
        QTest::newRow("nobody at the address") << 20 << "ibwrt error" << true << true;
}

void TestLinkGpib::exchangeTellsALostLink()
{
    QFETCH(int, addr);
    QFETCH(QString, text);
    QFETCH(bool, failed);
    QFETCH(bool, lost);
    QVERIFY(board->setDevices(kDevices));
    resetLink(addr);
    QCOMPARE(comm_open(&theLink, true), 10);
    const ExchangeResult r = comm_exchange(&theLink, QStringLiteral("*IDN?"), 1);
    QCOMPARE(r.text, text);
    QCOMPARE(r.failed, failed);
    QCOMPARE(r.linkLost, lost);
    QCOMPARE(r.why, failed ? text : QString());
    QVERIFY(!r.cut);
    QCOMPARE(comm_open(&theLink, false), 11);
    QVERIFY(boxes.isEmpty());
}

// One address, two links: the second open is refused with the address and the process
// holding it, and gets no descriptor; once the first goes offline, it opens.
void TestLinkGpib::addressInUse()
{
    resetLink(12);
    QCOMPARE(comm_open(&theLink, true), 10);
    _comm other;
    other.mode = 0;
    other.gpib_addr = 12;
    clearLogs();
    QCOMPARE(comm_open(&other, true), -11);
    QCOMPARE(other.gpib_ud, -1);
    const QString holder = QStringLiteral("in use by process %1").arg(QCoreApplication::applicationPid());
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("Gpib addr#12 initial fail (-11)"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("Gpib addr#12 (%1): ").arg(board->busLabel()) + holder),
             qPrintable(lines[1]));
    // another address is free
    _comm third;
    third.mode = 0;
    third.gpib_addr = 13;
    QCOMPARE(comm_open(&third, true), 10);
    QCOMPARE(comm_open(&third, false), 11);
    QCOMPARE(comm_open(&theLink, false), 11);
    QCOMPARE(comm_open(&other, true), 10);
    QCOMPARE(comm_open(&other, false), 11);
    QVERIFY(boxes.isEmpty());
}

// A lock folder that cannot be used refuses the open, and the line after the specified one
// says so (it is no silent "no lock"): nothing is opened, nothing sent.
void TestLinkGpib::lockThatCannotBeTaken()
{
    QVERIFY(board->setDevices(kDevices));
    if (board->adapter()) {
        // The adapter serves one connection after another, and the last lines of the one
        // before reach it a moment after that close: a short link on address 13 of its own
        // marks where the earlier traffic ends.
        resetLink(13);
        QCOMPARE(comm_open(&theLink, true), 10);
        QCOMPARE(comm_open(&theLink, false), 11);
        QTRY_VERIFY_WITH_TIMEOUT(board->adapterLines().endsWith(QStringLiteral("++loc"))
                                     && board->adapterLines().lastIndexOf(QStringLiteral("++addr 13"))
                                            > board->adapterLines().lastIndexOf(QStringLiteral("++addr 12")),
                                 3000);
        clearLogs();
    }
    const int adapterLinesBefore = board->adapterLines().size();
    const QString file = tmp->path() + QStringLiteral("/not-a-folder");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    const QByteArray before = qgetenv("PSU_LOCK_DIR");
    qputenv("PSU_LOCK_DIR", QFile::encodeName(file + QStringLiteral("/locks")));
    resetLink(12);
    const int opened = comm_open(&theLink, true);
    qputenv("PSU_LOCK_DIR", before);
    QCOMPARE(opened, -11);
    QCOMPARE(theLink.gpib_ud, -1);
    QCOMPARE(unstampedLog(),
             (QStringList{"Gpib addr#12 initial fail (-11)",
                          QStringLiteral("Gpib addr#12 (%1): the lock folder %2/locks cannot be used: Not a directory")
                              .arg(board->busLabel(), file)}));
    QCOMPARE(board->adapterLines().size(), adapterLinesBefore);
    QCOMPARE(comm_open(&theLink, false), 11);
    QVERIFY(boxes.isEmpty());
}

// One exchange: returned text, log lines, what the instrument received.
void TestLinkGpib::exchange_data()
{
    QTest::addColumn<int>("addr");
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<int>("query");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("log"); // without time stamps
    QTest::addColumn<QStringList>("received");
    QTest::addColumn<bool>("failed"); // the exchange itself failed: no reply
    const QStringList idn{QStringLiteral("*IDN?")};
    // The first exchange through an adapter that fails names the adapter (an absent
    // instrument shows there, not at the open).
    auto viaAdapter = [this](int addr) {
        return board->adapter()
                   ? QStringList{QStringLiteral("Gpib addr#%1 (%2): no answer").arg(addr).arg(board->busLabel())}
                   : QStringList{};
    };

    QTest::newRow("query") << 12 << "*IDN?" << 1 << kIdn720 << QStringList{"Gpib0#12 > *IDN?", "Gpib0#12 < " + kIdn720}
                           << idn << false;
    QTest::newRow("blanks sent, not logged")
        << 12 << " *IDN?  " << 1 << kIdn720 << QStringList{"Gpib0#12 > *IDN?", "Gpib0#12 < " + kIdn720}
        << QStringList{" *IDN?  "} << false;
    QTest::newRow("plain write") << 12 << "VSET1 5;OUT1 1" << 0 << "command sent"
                                 << QStringList{"Gpib0#12 > VSET1 5;OUT1 1"} << QStringList{"VSET1 5;OUT1 1"} << false;
    QTest::newRow("empty command: a 0-byte write")
        << 12 << "" << 0 << "command sent" << QStringList{"Gpib0#12 > "} << QStringList{""} << false;
    QTest::newRow("time-out") << 13 << "*IDN?" << 1 << "ibrd error"
                              << QStringList{"Gpib0#13 > *IDN?", "ibrd error"} + viaAdapter(13) << idn << true;
    QTest::newRow("reply cut to 4095 bytes")
        << 14 << "*IDN?" << 1 << floodText(4095) << QStringList{"Gpib0#14 > *IDN?", "Gpib0#14 < " + floodText(4095)}
        << idn << false;
    QTest::newRow("trimmed, cut at the zero byte")
        << 16 << "VOUT1?;" << 1 << "7.50V" << QStringList{"Gpib0#16 > VOUT1?;", "Gpib0#16 < 7.50V"}
        << QStringList{"VOUT1?;"} << false;
    QTest::newRow("instrument gone after the write: read fails")
        << 21 << "*IDN?" << 1 << "ibrd error" << QStringList{"Gpib0#21 > *IDN?", "ibrd error"} + viaAdapter(21) << idn
        << true;
    if (board->adapter()) // no write handshake: the read finds nobody there
        QTest::newRow("no instrument: read fails")
            << 20 << "*IDN?" << 1 << "ibrd error" << QStringList{"Gpib0#20 > *IDN?", "ibrd error"} + viaAdapter(20)
            << QStringList{} << true;
    else
        QTest::newRow("no instrument: write fails")
            << 20 << "*IDN?" << 1 << "ibwrt error" << QStringList{"Gpib0#20 > *IDN?", "ibwrt error"} << QStringList{}
            << true;
}

void TestLinkGpib::exchange()
{
    QFETCH(int, addr);
    QFETCH(QString, cmd);
    QFETCH(int, query);
    QFETCH(QString, reply);
    QFETCH(QStringList, log);
    QFETCH(QStringList, received);
    QFETCH(bool, failed);
    QFile::remove(tmp->path() + QStringLiteral("/gpib-%1.log").arg(addr));
    resetLink(addr);
    QCOMPARE(comm_open(&theLink, true), 10);
    clearLogs();
    bool didFail = !failed;
    QCOMPARE(comm_ioEx(&theLink, cmd, query, &didFail), reply);
    QCOMPARE(didFail, failed);
    QCOMPARE(unstampedLog(), log);
    for (const QString &l : logLines())
        if (l.startsWith(QStringLiteral("Gpib0#")))
            QVERIFY2(simtest::stampAtEnd().match(l).hasMatch(), qPrintable(l));
    QTRY_COMPARE_WITH_TIMEOUT(this->received(addr), received, 3000); // an adapter passes a write on a moment later
    QVERIFY(boxes.isEmpty());
    QCOMPARE(comm_open(&theLink, false), 11);
}

// The instrument keeps the replies nobody read (a Write of a query, a program that went
// offline without reading): they would answer the next queries. Opening clears the
// device, and so does comm_clear (which a run makes before it starts).
void TestLinkGpib::unreadRepliesAreCleared()
{
    QVERIFY(board->setDevices(kDevices + QStringLiteral(",10=KTR-720N")));
    resetLink(10);
    QCOMPARE(comm_open(&theLink, true), 10);
    QCOMPARE(comm_io(&theLink, QStringLiteral("VSET1 3;ISET1 1;OUT1 1"), 0), QStringLiteral("command sent"));
    // The fault that the clear mends: a reply left unread answers the next query.
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 0), QStringLiteral("command sent"));
    QCOMPARE(comm_io(&theLink, QStringLiteral("VOUT1?;"), 1), kIdn720);
    QCOMPARE(comm_io(&theLink, QStringLiteral("IOUT1?;"), 1), QStringLiteral("3.00V"));
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), QStringLiteral("0.300A"));

    // Two replies left unread, then the clear: every query gets its own reply.
    for (int k = 0; k < 2; ++k)
        QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 0), QStringLiteral("command sent"));
    clearLogs();
    QVERIFY(comm_clear(&theLink));
    QVERIFY(logLines().isEmpty()); // the clear logs nothing
    QCOMPARE(comm_io(&theLink, QStringLiteral("VOUT1?;"), 1), QStringLiteral("3.00V"));
    QCOMPARE(comm_io(&theLink, QStringLiteral("IOUT1?;"), 1), QStringLiteral("0.300A"));

    // Replies left by a session that went offline without reading them: the next open
    // clears them, so the identity check reads its own reply.
    for (int k = 0; k < 2; ++k)
        QCOMPARE(comm_io(&theLink, QStringLiteral("VOUT1?;"), 0), QStringLiteral("command sent"));
    QCOMPARE(comm_open(&theLink, false), 11);
    QCOMPARE(comm_open(&theLink, true), 10);
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
    QCOMPARE(comm_io(&theLink, QStringLiteral("VOUT1?;"), 1), QStringLiteral("3.00V"));
    QCOMPARE(comm_open(&theLink, false), 11);
    QVERIFY(boxes.isEmpty());
}

// A plain GPIB write returns once the bytes are written; it does not wait for what the
// instrument may answer (600 ms late here), a query does.
void TestLinkGpib::plainWriteDoesNotWaitForTheReply()
{
    resetLink(18);
    QCOMPARE(comm_open(&theLink, true), 10);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 0), QStringLiteral("command sent"));
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    clock.restart();
    QCOMPARE(comm_io(&theLink, QStringLiteral("OUT1?"), 1), kIdn720); // the reply to the write
    QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(comm_open(&theLink, false), 11);
}

// A reply longer than the buffer is returned cut; the rest of its message is read and
// dropped, so the next queries get their own replies.
void TestLinkGpib::longReplyThenMoreQueries()
{
    resetLink(19); // floods its first query with 5000 bytes
    QCOMPARE(comm_open(&theLink, true), 10);
    comm_io(&theLink, QStringLiteral("VSET1 2;ISET1 1;OUT1 1"), 0);
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), floodText(4095));
    QCOMPARE(comm_io(&theLink, QStringLiteral("VOUT1?;"), 1), QStringLiteral("2.00V"));
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
    QCOMPARE(comm_io(&theLink, QStringLiteral("IOUT1?;"), 1), QStringLiteral("0.200A"));
    QCOMPARE(comm_open(&theLink, false), 11);
}

// A reply that comes after the read time-out never answers a later query: the device is
// cleared after the time-out.
void TestLinkGpib::lateReplyThenMoreQueries()
{
    qputenv("PSU_GPIBSIM_TIMEOUT_MS", "200");
    resetLink(17); // the reply to its second command comes 1.5 s late
    QCOMPARE(comm_open(&theLink, true), 10);
    qunsetenv("PSU_GPIBSIM_TIMEOUT_MS");
    QCOMPARE(comm_io(&theLink, QStringLiteral("VSET1 3;ISET1 1;OUT1 1"), 0), QStringLiteral("command sent"));
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), QStringLiteral("ibrd error"));
    waitMs(1600); // the late reply would be there now
    QCOMPARE(comm_io(&theLink, QStringLiteral("VOUT1?;"), 1), QStringLiteral("3.00V"));
    QCOMPARE(comm_io(&theLink, QStringLiteral("IOUT1?;"), 1), QStringLiteral("0.300A"));
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
    QCOMPARE(unstampedLog().mid(2),
             (QStringList{"Gpib0#17 > *IDN?", "ibrd error", "Gpib0#17 > VOUT1?;", "Gpib0#17 < 3.00V",
                          "Gpib0#17 > IOUT1?;", "Gpib0#17 < 0.300A", "Gpib0#17 > *IDN?", "Gpib0#17 < " + kIdn720}));
    QCOMPARE(comm_open(&theLink, false), 11);
}

// The driver's calls run off the window's thread: during the one-second read time-out
// of a silent instrument a timer keeps ticking and a posted Stop-like event is handled
// as soon as it comes.
void TestLinkGpib::silentInstrumentKeepsTheWindowLive()
{
    resetLink(13);
    QCOMPARE(comm_open(&theLink, true), 10); // time-out code 11: one second
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(50);
    QElapsedTimer clock;
    clock.start();
    qint64 stopTakenAt = -1;
    QTimer::singleShot(200, [&] { stopTakenAt = clock.elapsed(); });
    QCOMPARE(comm_io(&theLink, QStringLiteral("VOUT1?;"), 1), QStringLiteral("ibrd error"));
    const qint64 took = clock.elapsed();
    qInfo("exchange %lld ms, %d ticks of 50 ms, stop taken at %lld ms", took, ticks, stopTakenAt);
    QVERIFY2(took >= 950, qPrintable(QString::number(took)));
    QVERIFY2(ticks >= 4, qPrintable(QString::number(ticks)));
    QVERIFY(stopTakenAt >= 0);
    QVERIFY2(stopTakenAt < took - 300, qPrintable(QString::number(stopTakenAt))); // not only at the end
    QCOMPARE(comm_open(&theLink, false), 11);
}

// A GPIB exchange that fails at once still lasts its read-back time, handling events.
void TestLinkGpib::failingExchangeLastsTheReadBackTime()
{
    if (board->adapter()) // an adapter that hangs up after the first command
        QVERIFY(
            board->setDevices(QStringLiteral("12=KTR-720N"), {QStringLiteral("--hangup-after"), QStringLiteral("1")}));
    resetLink(board->adapter() ? 12 : 20); // library: nothing there, every write fails
    QCOMPARE(comm_open(&theLink, true), 10);
    if (board->adapter()) {
        QCOMPARE(comm_io(&theLink, QStringLiteral("OUT1 0"), 0), QStringLiteral("command sent"));
        QVERIFY(board->waitEnded(5000));
    }
    timing.rbackMs = 150;
    for (int query : {1, 0}) {
        bool handled = false;
        QTimer::singleShot(0, [&] { handled = true; });
        const uint32_t t0 = seams::tickCount();
        QCOMPARE(comm_io(&theLink, QStringLiteral("VOUT1?;"), query), QStringLiteral("ibwrt error"));
        QVERIFY2(seams::tickCount() - t0 >= 150, qPrintable(QString::number(seams::tickCount() - t0)));
        QVERIFY(handled);
    }
    timing.rbackMs = 200;
    QCOMPARE(comm_open(&theLink, false), 11);
    QVERIFY(board->setDevices(kDevices));
}

// The adapter unplugged in the middle of a session: the next exchange fails at once
// ("ibwrt error", which ends a command-line run), the link goes offline as usual, and the
// next open fails as a missing library does, with a line that says why.
void TestLinkGpib::unpluggedAdapter()
{
    if (!board->adapter())
        QSKIP("the library has no adapter to unplug");
    QVERIFY(board->setDevices(QStringLiteral("12=KTR-720N"), {QStringLiteral("--hangup-after"), QStringLiteral("2")}));
    resetLink(12);
    QCOMPARE(comm_open(&theLink, true), 10);
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
    QCOMPARE(comm_io(&theLink, QStringLiteral("VSET1 1"), 0), QStringLiteral("command sent")); // then it hangs up
    QVERIFY(board->waitEnded(5000));
    clearLogs();
    QElapsedTimer clock;
    clock.start();
    bool failed = false;
    QCOMPARE(comm_ioEx(&theLink, QStringLiteral("VOUT1?;"), 1, &failed), QStringLiteral("ibwrt error"));
    QVERIFY(failed);
    QVERIFY2(clock.elapsed() < 900, qPrintable(QString::number(clock.elapsed()))); // no time-out awaited
    QCOMPARE(comm_io(&theLink, QStringLiteral("OUT1 0"), 0), QStringLiteral("ibwrt error"));
    QCOMPARE(comm_open(&theLink, false), 11);
    QCOMPARE(unstampedLog(), (QStringList{"Gpib0#12 > VOUT1?;", "ibwrt error", "Gpib0#12 > OUT1 0", "ibwrt error",
                                          "Gpib addr#12 offline ok"}));
    clearLogs();
    QCOMPARE(comm_open(&theLink, true), -11);
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("Gpib addr#12 initial fail (-11)"));
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("GPIB adapter ")), qPrintable(lines.at(1)));
    QVERIFY(boxes.isEmpty());
    QVERIFY(board->setDevices(kDevices));
}

// An adapter that does not answer "++ver" is not taken: -11 and the reason.
void TestLinkGpib::adapterThatDoesNotAnswer()
{
    if (!board->adapter())
        QSKIP("adapter only");
    QVERIFY(board->setDevices(QStringLiteral("12=KTR-720N"), {QStringLiteral("--mute")}));
    resetLink(12);
    QCOMPARE(comm_open(&theLink, true), -11);
    QCOMPARE(theLink.gpib_ud, -1);
    const QStringList lines = unstampedLog();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("Gpib addr#12 initial fail (-11)"));
    QVERIFY2(lines.at(1).endsWith(QStringLiteral(": no answer to ++ver")), qPrintable(lines.at(1)));
    QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), QStringLiteral("ibwrt error"));
    QVERIFY(board->setDevices(kDevices));
}

// Bytes that the adapter's protocol gives a meaning (CR, LF, ESC, '+') reach the
// instrument as they were sent. Through the adapter: what the adapter was told, its set-up
// once, the address, the escaped data ended by LF, the read up to the end of the reply,
// and going to local at the end.
void TestLinkGpib::specialBytesAndAdapterCommands()
{
    QVERIFY(board->setDevices(kDevices + QStringLiteral(",11=KTR-720N")));
    QFile::remove(tmp->path() + QStringLiteral("/gpib-11.log"));
    resetLink(11);
    QCOMPARE(comm_open(&theLink, true), 10);
    QCOMPARE(comm_io(&theLink, QStringLiteral("VSET1 2"), 0), QStringLiteral("command sent"));
    QCOMPARE(comm_io(&theLink, QStringLiteral("X+\x1b\r\nY"), 0), QStringLiteral("command sent"));
    QCOMPARE(comm_io(&theLink, QStringLiteral("VSET1?"), 1), QStringLiteral("2.00V"));
    QCOMPARE(comm_open(&theLink, false), 11);
    QCOMPARE(received(11), (QStringList{"VSET1 2", "X+\\x1B\\r\\nY", "VSET1?"}));
    if (board->adapter()) // the last line reaches the adapter a moment after the close
        QTRY_COMPARE_WITH_TIMEOUT(board->adapterLines(),
                                  (QStringList{"++ver", "++mode 1", "++auto 0", "++eoi 1", "++eos 3", "++eot_enable 1",
                                               "++eot_char 255", "++addr 11", "++read_tmo_ms 1000", "++clr", "VSET1 2",
                                               "X\\x1B+\\x1B\\x1B\\x1B\\r\\x1B\\nY", "VSET1?", "++read eoi", "++loc"}),
                                  3000);
    QVERIFY(board->setDevices(kDevices));
}

QTEST_MAIN(TestLinkGpib)
// A click that arrives while an exchange waits for the driver runs there and may wait
// itself, and even ask for an exchange: the waits nest (a timed wait inside the driver
// wait, a driver wait inside that), every wait is reused at its depth, the click's
// exchange follows the waiting one, and each gets its own reply. Twice, so the second
// pass runs on the waits the first one left.
void TestLinkGpib::handlersWaitInsideDriverWaits()
{
    resetLink(18); // answers after 600 ms
    QCOMPARE(comm_open(&theLink, true), 10);
    comm_io(&theLink, QStringLiteral("VSET1 4;ISET1 1;OUT1 1"), 0);
    for (int pass = 0; pass < 2; ++pass) {
        QString inner;
        bool innerDone = false;
        int ticksInInner = 0;
        QTimer::singleShot(100, [&] {
            QTimer tick;
            connect(&tick, &QTimer::timeout, [&] { ++ticksInInner; });
            tick.start(20);
            const uint32_t t0 = seams::tickCount();
            waitMs(50);
            QVERIFY(seams::tickCount() - t0 >= 50);
            inner = comm_io(&theLink, QStringLiteral("VOUT1?;"), 1);
            innerDone = true;
        });
        QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
        QVERIFY(innerDone); // the waiting call returned only after the one started inside it
        QCOMPARE(inner, QStringLiteral("4.00V"));
        QVERIFY2(ticksInInner >= 3, qPrintable(QString::number(ticksInInner)));
    }
    QCOMPARE(comm_open(&theLink, false), 11);
}

#include "test_link_gpib.moc"
