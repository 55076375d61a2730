// A "++" GPIB adapter that misbehaves (tests/link/adapterpeer.h, over TCP): one that sends
// without end, one that trickles a byte at a time and never an end mark, in place of its
// "++ver" answer or of a reply. Every read ends by its total time-out and within its byte
// cap, memory stays bounded and the exchange fails cleanly; a quit signal ends a read at
// once (made in place, as the command line makes its calls, or on the driver's thread, as
// the window does). And the real executable against such an adapter: SIGTERM during the
// identity read and during a run ends it with exit 130, the switch-off still sent.
#include "core/globals.h"
#include "core/quitsignals.h"
#include "core/seams.h"
#include "link/adapterpeer.h"
#include "link/comm.h"
#include "link/gpib.h"
#include "link/gpibadapter.h"
#include "link/simproc.h"
#include "link/stepscript.h"
#include "ui/log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

using peertest::AdapterPeer;

namespace {

const QString kIdn = QStringLiteral("CORVANE,KTR-720N,SN000123,V2.01");

// The peak resident size of this process so far (VmHWM), in KiB.
long long peakRssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class TestAdapterFaults : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp;
    QPlainTextEdit sysLog, outLog;
    QStringList boxes;

    QStringList logLines() const { return simtest::unstampedLinesOf(sysLog); }
    void resetLink()
    {
        theLink = _comm();
        theLink.mode = 0;
        theLink.gpib_addr = 12;
    }

    // The executable of the build folder, started with an adapter (no display needed).
    void startCli(QProcess &p, const AdapterPeer &peer, const QString &period)
    {
        const QString script = tmp->path() + QStringLiteral("/p.txt");
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(linktest::stepScript({{period, {{2, QStringLiteral("5")}, {3, QStringLiteral("1")}}}}));
        f.close();
        const QString out = tmp->path() + QStringLiteral("/reports");
        QVERIFY(QDir().mkpath(out));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(v));
        p.setProcessEnvironment(env);
        p.setProgram(QDir(simtest::buildDir()).filePath(QStringLiteral("psutool")));
        p.setArguments({"--run", script, "--model", "KTR-720N", "--gpib", "12", "--gpib-adapter", peer.spec(),
                        "--delay", "0", "--rback", "20", "--output", out});
        p.start();
        QVERIFY2(p.waitForStarted(5000), "psutool did not start");
    }

private slots:
    void initTestCase()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        exeDir = tmp->path() + QLatin1Char('/');
        attachLogs(&sysLog, &outLog, {});
        seams::setMessageBoxHandler([this](const QString &t) { boxes << t; });
    }
    void init()
    {
        showMsg(QString(), -1);
        boxes.clear();
    }
    void cleanup()
    {
        // A row that failed half-way leaves no open link to the next.
        if (theLink.gpib_ud > 0)
            comm_open(&theLink, false);
        gpib::setControllerOverride(QString());
    }

    void floodAndTrickle_data();
    void floodAndTrickle();
    void quitSignalEndsTheRead_data();
    void quitSignalEndsTheRead();
    void sigtermDuringTheIdentityRead();
    void sigtermDuringARunThatTrickles();
    void floodingAdapterRefusedByTheCommandLine();
};

// Each fault in place of the "++ver" answer fails the open (-11, and why); in place of a
// reply it fails the exchange ("ibrd error"). A flood is given up once the adapter has
// sent too much unasked (the link is lost: "ibwrt error" from then on); a trickle ends
// at the read's time-out, and the link stays usable for writes. Memory stays bounded.
void TestAdapterFaults::floodAndTrickle_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("where");
    QTest::addColumn<QString>("reason"); // the line after "initial fail (-11)", at the open
    QTest::newRow("flood in place of ++ver") << int(AdapterPeer::Flood) << int(AdapterPeer::AtVersion)
                                             << "the adapter sent more than 1024 bytes without a line end";
    QTest::newRow("trickle in place of ++ver")
        << int(AdapterPeer::Trickle) << int(AdapterPeer::AtVersion) << "no answer to ++ver";
    QTest::newRow("flood in place of a reply") << int(AdapterPeer::Flood) << int(AdapterPeer::AtReply) << "";
    QTest::newRow("trickle in place of a reply") << int(AdapterPeer::Trickle) << int(AdapterPeer::AtReply) << "";
}

void TestAdapterFaults::floodAndTrickle()
{
    QFETCH(int, fault);
    QFETCH(int, where);
    QFETCH(QString, reason);
    AdapterPeer peer(AdapterPeer::Fault(fault), AdapterPeer::Where(where), 0, 100);
    QVERIFY(peer.listening());
    gpib::setControllerOverride(peer.spec());
    const long long peakBefore = peakRssKiB();
    resetLink();
    if (where == AdapterPeer::AtVersion) {
        QCOMPARE(comm_open(&theLink, true), -11);
        QCOMPARE(logLines(),
                 (QStringList{"Gpib addr#12 initial fail (-11)", "GPIB adapter " + peer.spec() + ": " + reason}));
        QTRY_VERIFY(peer.faulting());
    } else {
        const int opened = comm_open(&theLink, true);
        QVERIFY2(opened == 10, qPrintable(logLines().join(QLatin1Char('\n'))));
        showMsg(QString(), -1);
        bool failed = false;
        QCOMPARE(comm_ioEx(&theLink, QStringLiteral("*IDN?"), 1, &failed), QStringLiteral("ibrd error"));
        QVERIFY(failed);
        // The first exchange's failure line is followed by what became of the adapter.
        const QString via = QStringLiteral("Gpib addr#12 (GPIB adapter ") + peer.spec() + QStringLiteral("): ");
        const QString flooding =
            via + QStringLiteral("the adapter sends without end (more than 1048576 bytes nobody asked for)");
        const QStringList lines = logLines();
        QCOMPARE(lines.mid(0, 2), (QStringList{"Gpib0#12 > *IDN?", "ibrd error"}));
        if (fault == AdapterPeer::Flood) {
            // The flood is given up once more than 1 MiB came unasked. How much came during
            // the first read depends on how fast the peer got to send (a loaded machine
            // slows it): then that read only timed out, and a later exchange gives it up.
            QVERIFY2(lines.size() == 3 && (lines[2] == flooding || lines[2] == via + QStringLiteral("no answer")),
                     qPrintable(lines.join(QLatin1Char('\n'))));
            QString reply;
            int tries = 0;
            while (tries < 50 && reply != QLatin1String("ibwrt error")) {
                reply = comm_io(&theLink, QStringLiteral("OUT1 0"), 0);
                ++tries;
            }
            qInfo("first read: %s; given up at write %d", qPrintable(lines[2].mid(via.size())), tries);
            QCOMPARE(reply, QStringLiteral("ibwrt error"));
            QVERIFY2(peer.faultBytes() > (1 << 20), qPrintable(QString::number(peer.faultBytes())));
        } else {
            QCOMPARE(lines, (QStringList{"Gpib0#12 > *IDN?", "ibrd error", via + QStringLiteral("no answer")}));
            QCOMPARE(comm_io(&theLink, QStringLiteral("VOUT1?;"), 1), QStringLiteral("ibrd error"));
            QCOMPARE(comm_io(&theLink, QStringLiteral("OUT1 0"), 0), QStringLiteral("command sent"));
            QTRY_VERIFY(peer.lines().contains(QStringLiteral("OUT1 0")));
        }
        QCOMPARE(comm_open(&theLink, false), 11);
    }
    const long long grew = peakRssKiB() - peakBefore;
    qInfo("%lld bytes from the adapter's fault; peak memory grew by %lld KiB", peer.faultBytes(), grew);
    QVERIFY2(grew < 64 * 1024, qPrintable(QString::number(grew)));
    QVERIFY(boxes.isEmpty());
}

// A quit signal that comes while a read waits for a trickling adapter ends that read at
// once (ERR without TIMO: not the time-out), whether the read is made in place on the
// thread whose event loop takes the signal (the command line) or on a thread of its own
// while that loop runs (the window). From then on the program is on its way out: a prompt
// reply (to the switch-off) still comes, a trickle is left at once.
void TestAdapterFaults::quitSignalEndsTheRead_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("in place") << true;
    QTest::newRow("on a thread of its own") << false;
}

void TestAdapterFaults::quitSignalEndsTheRead()
{
    QFETCH(bool, inPlace);
    if (quitSignalReceived()) // it stays with the process
        QSKIP("a quit signal came earlier in this process: this row runs in a process of its own");
    int handled = 0;
    QVERIFY(installQuitSignals([&](int signo) {
        QCOMPARE(signo, SIGTERM);
        ++handled;
    }));
    struct Uninstall {
        ~Uninstall() { installQuitSignals(nullptr); } // the handler refers to this function's state
    } uninstall;
    AdapterPeer peer(AdapterPeer::Trickle, AdapterPeer::AtReply, 1); // one good reply per connection
    QVERIFY(peer.listening());
    peer.signalWhenFaulting(::getpid(), SIGTERM);
    gpib::setControllerOverride(peer.spec());
    // A query of `ud`: its status, and the reply in `reply`.
    auto query = [](int ud, const QByteArray &cmd, QByteArray *reply) {
        char buf[4096];
        gpib::ibwrt(ud, cmd.constData(), cmd.size());
        gpib::ibrd(ud, buf, sizeof buf - 1);
        const int sta = gpib::ibsta();
        *reply = QByteArray(buf, int(qBound(0L, gpib::ibcntl(), 4095L)));
        return sta;
    };
    int ud = gpib::ibdev(0, 12, 0, 11, 1, 0);
    QVERIFY(ud > 0);
    QByteArray reply;
    QCOMPARE(query(ud, "*IDN?", &reply) & (gpib::ERR | gpib::END), gpib::END);
    QCOMPARE(reply, kIdn.toLatin1());

    int sta = 0;
    if (inPlace) {
        sta = query(ud, "VOUT1?;", &reply); // the signal comes while this read waits
        QCOMPARE(handled, 0);               // not handled yet: the event loop has not run
    } else {
        std::atomic<bool> done{false};
        std::thread reader([&] {
            QByteArray r;
            sta = query(ud, "VOUT1?;", &r);
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000); // the event loop runs meanwhile
        reader.join();
    }
    QTRY_VERIFY(peer.faulting());
    QCOMPARE(sta & (gpib::ERR | gpib::TIMO), gpib::ERR); // ended by the signal, not by the time-out
    QTRY_COMPARE(handled, 1);
    gpib::ibonl(ud, 0);

    ud = gpib::ibdev(0, 12, 0, 11, 1, 0); // a new connection
    QVERIFY(ud > 0);
    QCOMPARE(peer.connections(), 2);
    QCOMPARE(query(ud, "*IDN?", &reply) & (gpib::ERR | gpib::END), gpib::END); // a prompt reply still comes
    QCOMPARE(reply, kIdn.toLatin1());
    QCOMPARE(query(ud, "VOUT1?;", &reply) & (gpib::ERR | gpib::TIMO), gpib::ERR); // a trickle is left at once
    gpib::ibonl(ud, 0);
}

// SIGTERM while the command line waits for the identity reply of an adapter that
// trickles: the read ends at once and the program ends with exit 130 (the system closes
// the connection; nothing but the identity query was sent); no run is started.
void TestAdapterFaults::sigtermDuringTheIdentityRead()
{
    AdapterPeer peer(AdapterPeer::Trickle, AdapterPeer::AtReply, 0);
    QVERIFY(peer.listening());
    QProcess p;
    startCli(p, peer, QStringLiteral("1sec"));
    if (QTest::currentTestFailed())
        return;
    peer.signalWhenFaulting(pid_t(p.processId()), SIGTERM);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(p.waitForFinished(30000));
    qInfo("ended %lld ms after it started", clock.elapsed());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QTRY_VERIFY(peer.faulting());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 130, qPrintable(QString::number(p.exitCode()) + QLatin1Char(' ') + err));
    QVERIFY2(err.contains(QStringLiteral("psutool: Terminated received before the run started: nothing was run")),
             qPrintable(err));
    const QStringList lines = peer.lines();
    QVERIFY2(lines.contains(QStringLiteral("*IDN?"))
                 && !lines.contains(QStringLiteral("VSET1 5.00;ISET1 1.000;OUT1 1;")),
             qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY(QDir(tmp->path() + QStringLiteral("/reports")).entryList(QDir::Files).isEmpty());
}

// An adapter that answers the identity and the first read-backs, then trickles: SIGTERM
// during the trickling read ends the run at once as Stop does, the switch-off is still
// sent (the adapter takes writes), exit 130.
void TestAdapterFaults::sigtermDuringARunThatTrickles()
{
    AdapterPeer peer(AdapterPeer::Trickle, AdapterPeer::AtReply, 3); // the identity, one cycle
    QVERIFY(peer.listening());
    QProcess p;
    startCli(p, peer, QStringLiteral("1hr"));
    if (QTest::currentTestFailed())
        return;
    peer.signalWhenFaulting(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QTRY_VERIFY(peer.faulting());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 130, qPrintable(QString::number(p.exitCode()) + QLatin1Char(' ') + err));
    QTRY_VERIFY(peer.lines().contains(QStringLiteral("++loc")));
    const QStringList lines = peer.lines();
    const int switchOff = lines.lastIndexOf(QStringLiteral("OUT1 0;"));
    QVERIFY2(switchOff > lines.indexOf(QStringLiteral("VSET1 5.00;ISET1 1.000;OUT1 1;")),
             qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY2(err.contains(QStringLiteral(", stopped by Terminated")), qPrintable(err));
}

// A command-line run whose adapter floods the identity reply: refused (exit 2) once the
// flood has been given up, not hung.
void TestAdapterFaults::floodingAdapterRefusedByTheCommandLine()
{
    AdapterPeer peer(AdapterPeer::Flood, AdapterPeer::AtReply, 0);
    QVERIFY(peer.listening());
    QProcess p;
    startCli(p, peer, QStringLiteral("1sec"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(p.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 2, qPrintable(err));
    QVERIFY2(
        err.contains(QStringLiteral("psutool: identity refused: the reply 'ibrd error' does not name the KTR-720N")),
        qPrintable(err));
    QVERIFY(peer.faultBytes() > (1 << 20));
}

QTEST_MAIN(TestAdapterFaults)
#include "test_adapter_faults.moc"
