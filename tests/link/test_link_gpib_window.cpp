// The GPIB link under the real window (offscreen) and under the executable, through the
// simulated driver library or the simulated "++" adapter (PSU_TEST_GPIB): replies left
// unread before a run (by Write, or by another program) never answer the run's queries,
// and a quit signal during Connect's identity read ends the program without the wait
// spinning.
#include "core/quitsignals.h"
#include "link/stepscript.h"
#include "run/runfixture.h"

#include <QElapsedTimer>
#include <QLineEdit>

#include <csignal>
#include <ctime>

using namespace runfix;

namespace {

// CPU time of the calling thread, in ms.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The read-back lines of a report, by step ("Step#002 ====" ... "...\tVout1=6.00\tIout1=0.600").
QMap<int, QStringList> readbacksByStep(const QStringList &report)
{
    QMap<int, QStringList> out;
    int step = 0;
    for (const QString &line : report) {
        if (line.startsWith(QLatin1String("Step#")))
            step = line.mid(5, 3).toInt();
        else if (line.contains(QLatin1String("\tVout1=")))
            out[step] << line.section(QLatin1Char('\t'), -2);
    }
    return out;
}

} // namespace

class TestLinkGpibWindow : public Fixture
{
    Q_OBJECT

    // What names the adapter on the command line: its device (the ports/GPIB0 link) or
    // its host:port.
    QString adapterSpec() const
    {
        if (gpibBoard->kind == simtest::GpibBoard::AdapterPty)
            return gpibBoard->entry();
        QFile f(gpibBoard->entry());
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
    }

private slots:
    void initTestCase()
    {
        qInfo("GPIB board 0: %s", qPrintable(simtest::GpibBoard::kindName(simtest::GpibBoard::kindFromEnvironment())));
    }
    void init() { setUpWindow(); }
    void cleanup() { tearDown(); }

    // Write clicked twice with "*IDN?" after Connect, then Test: each step reads its own
    // voltage (5, 6, 7 V), never a reply of the Writes.
    void writesLeftUnreadBeforeTest()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        connectTo(QStringLiteral("KTR-720N"), true);
        win->lbedCmd->setText(QStringLiteral("*IDN?"));
        win->btnMcmd_Write->click();
        win->btnMcmd_Write->click();
        int idn = 0;
        for (const QString &l : sysLines())
            idn += l.startsWith(QLatin1String("Gpib0#12 > *IDN? (")) ? 1 : 0;
        QCOMPARE(idn, 3); // the identity check's query, then the two writes
        setStep(1, QStringLiteral("100ms"), {{Vset1, "5"}, {Iset1, "1"}});
        setStep(2, QStringLiteral("100ms"), {{Vset1, "6"}, {Iset1, "1"}});
        setStep(3, QStringLiteral("100ms"), {{Vset1, "7"}, {Iset1, "1"}});
        pressTest();
        const QMap<int, QStringList> readings = readbacksByStep(reportLines());
        QCOMPARE(readings.keys(), (QList<int>{1, 2, 3}));
        const QStringList want{"Vout1=5.00\tIout1=0.500", "Vout1=6.00\tIout1=0.600", "Vout1=7.00\tIout1=0.700"};
        for (int step = 1; step <= 3; ++step) {
            for (const QString &r : readings[step])
                QCOMPARE(r, want[step - 1]);
        }
        QVERIFY(boxes.isEmpty());
    }

    // Another program left replies unread on the adapter (it queried and went): a run of
    // the executable on the same adapter reads only its own replies, and passes.
    void repliesLeftByAnotherProgram()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        if (!gpibBoard->adapter())
            QSKIP("the simulated library's instruments live in the process that loads it");
        theLink = _comm();
        theLink.mode = 0;
        theLink.gpib_addr = 12;
        QCOMPARE(comm_open(&theLink, true), 10);
        for (const char *cmd : {"VSET1 7;ISET1 1;OUT1 1", "*IDN?", "VOUT1?;", "IOUT1?;"})
            QCOMPARE(comm_io(&theLink, QString::fromLatin1(cmd), 0), QStringLiteral("command sent"));
        QCOMPARE(comm_open(&theLink, false), 11); // three replies left unread

        const QString script = exeDir + QStringLiteral("p.txt");
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(linktest::stepScript({{QStringLiteral("200ms"), {{Vset1, "5"}, {Iset1, "1"}}}}));
        f.close();
        const QString out = exeDir + QStringLiteral("output");
        QVERIFY(QDir().mkpath(out));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.start(QDir(buildDir()).filePath(QStringLiteral("psutool")),
                {"--run", script, "--model", "KTR-720N", "--gpib", "12", "--gpib-adapter", adapterSpec(), "--delay",
                 "0", "--rback", "20", "--output", out});
        QVERIFY(p.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(err));
        const QMap<int, QStringList> readings = readbacksByStep(reportLines());
        QVERIFY(!readings.value(1).isEmpty());
        for (const QString &r : readings.value(1))
            QCOMPARE(r, QStringLiteral("Vout1=5.00\tIout1=0.500"));
    }

    // SIGTERM while Connect waits for a slow identity reply (800 ms): the window closes
    // and the application is asked to quit inside that wait; the wait goes on blocking
    // (it does not spin) until the driver's call is done (the library: the reply; an
    // adapter: left at once), then Connect returns and the application's loop ends.
    // Last in this process: the signal stays with it.
    void quitDuringTheIdentityRead()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N:latency=800"));
        qputenv("PSU_GPIBSIM_TIMEOUT_MS", "3000"); // the library's read outlasts the reply
        win->cbxModel->setCurrentIndex(win->cbxModel->findText(QStringLiteral("KTR-720N")));
        win->cbxModelChange(win->cbxModel);
        win->rdbGpib->setChecked(true);
        win->cbxGpibAddr->setCurrentIndex(win->cbxGpibAddr->findText(QStringLiteral("12")));

        double cpuAtSignal = -1, cpuInWait = -1;
        QElapsedTimer sinceSignal;
        qint64 waitedMs = -1;
        QVERIFY(installQuitSignals([&](int) { // as the window's entry point does, then the quit it leads to
            win->close();
            QCoreApplication::quit();
            cpuAtSignal = threadCpuMs();
            sinceSignal.start();
        }));
        struct Uninstall {
            ~Uninstall() { installQuitSignals(nullptr); } // the handler refers to this function's state
        } uninstall;
        onceWhen([&] { return sysLines().value(sysLines().size() - 1).contains(QLatin1String("Gpib0#12 > *IDN?")); },
                 [] { ::kill(::getpid(), SIGTERM); });
        bool connectReturned = false;
        QTimer::singleShot(0, win.get(), [&] {
            win->btnConnectClick(win->btnConnect);
            connectReturned = true;
            if (cpuAtSignal >= 0) {
                cpuInWait = threadCpuMs() - cpuAtSignal;
                waitedMs = sinceSignal.elapsed();
            }
        });
        QTimer::singleShot(30000, qApp, &QCoreApplication::quit); // should the signal never come
        QCoreApplication::exec(); // ends once the quit was asked and Connect has returned
        linkOpen = win->btnConnect->text() == QLatin1String("Offline");
        qInfo("after the signal: Connect waited %lld ms more, using %.1f ms of the thread's CPU", waitedMs, cpuInWait);
        QVERIFY(connectReturned);
        QVERIFY(cpuAtSignal >= 0);
        QVERIFY(!win->isVisible());
        // A wait that spins uses the thread for most of the time (under load, still a good part
        // of it); one that blocks, next to nothing.
        QVERIFY2(cpuInWait < 0.05 * double(waitedMs) + 10.0, qPrintable(QString::number(cpuInWait)));
        if (gpibBoard->adapter()) // left at once: the identity read failed, the link is closed again
            QVERIFY(!linkOpen);
    }
};

RUNFIX_MAIN(TestLinkGpibWindow)
#include "test_link_gpib_window.moc"
