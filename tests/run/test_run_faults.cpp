// Runs whose instrument fails in the middle: a serial instrument that hangs up or falls
// silent, a GPIB instrument that is removed or falls silent. Whatever it does, the run
// keeps handling events: Stop is taken and ends the run with "(USER BREAK)", the clock
// goes on, every report line is on disk, and the processor is not kept busy.
#include "runfixture.h"

#include <QElapsedTimer>

#include <sys/resource.h>

using namespace runfix;

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto secs = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

// What the run did between the fault and the Stop click.
struct AfterFault {
    double cpuShare = -1; // process CPU time / wall time
    qint64 wallMs = 0;
    QStringList clockTexts; // the status-bar clock, as it changed
    int ticks = 0;          // of a 50 ms timer
    QStringList fileAtStop; // the report file when Stop was pressed
};

} // namespace

class TestRunFaults : public Fixture
{
    Q_OBJECT

    // Step 1: all three outputs, long; step 2 must never run.
    void threeOutputSteps()
    {
        setStep(1, "60sec", {{Vset1, "1"}, {Iset1, "1"}, {Vset2, "2"}, {Iset2, "1"}, {Vset3, "3"}, {Iset3, "1"}});
        setStep(2, "60sec", {{Vset1, "1"}, {Iset1, "1"}});
    }

    bool outLogHasFailedReading() const
    {
        flushLogs();
        return win->mmOut->toPlainText().contains(QLatin1String("n/a(*)"));
    }

    // Once `fault` holds, lets the run go on for `ms` and presses Stop; `seen` gets what
    // happened meanwhile.
    void stopAfterFault(std::function<bool()> fault, int ms, AfterFault *seen)
    {
        onceWhen(fault, [this, ms, seen] {
            const double cpu0 = cpuSeconds();
            auto wall = std::make_shared<QElapsedTimer>();
            wall->start();
            seen->clockTexts << sbMainPanel();
            auto *ticker = new QTimer(win.get());
            connect(ticker, &QTimer::timeout, win.get(), [this, seen] {
                ++seen->ticks;
                if (seen->clockTexts.last() != sbMainPanel())
                    seen->clockTexts << sbMainPanel();
            });
            ticker->start(50);
            QTimer::singleShot(ms, win.get(), [this, seen, cpu0, wall, ticker] {
                seen->wallMs = wall->elapsed();
                seen->cpuShare = (cpuSeconds() - cpu0) / (double(seen->wallMs) / 1000.0);
                seen->fileAtStop = reportLines();
                ticker->stop();
                win->btnStop->click();
            });
        });
    }

    QString sbMainPanel() const { return win->sbMainPanel0->text(); }

    // The run ended by Stop: the output log ends with "(USER BREAK)", the file holds
    // every line before it (and held the failed readings when Stop was pressed), the
    // second step never ran, and the processor was idle while the instrument failed.
    void verifyStoppedRun(const AfterFault &seen)
    {
        qInfo("after the fault: %lld ms, CPU %.1f %% of the wall time, %d ticks of 50 ms, clock %s", seen.wallMs,
              seen.cpuShare * 100.0, seen.ticks, qPrintable(seen.clockTexts.join(QLatin1Char(' '))));
        QVERIFY2(seen.cpuShare >= 0, "Stop was never pressed");
        QStringList out = outLines();
        QVERIFY(out.size() >= 2);
        QCOMPARE(out.mid(out.size() - 2), QStringList({QString(), QStringLiteral("(USER BREAK)")}));
        out.resize(out.size() - 2);
        QCOMPARE(reportLines(), out);
        QVERIFY(seen.fileAtStop.join(QLatin1Char('\n')).contains(QLatin1String("n/a(*)")));
        QCOMPARE(out.mid(0, seen.fileAtStop.size()), seen.fileAtStop);
        QVERIFY(!out.join(QLatin1Char('\n')).contains(QLatin1String("Step#002")));
        QVERIFY(runControlsEnabled());
        QVERIFY2(seen.cpuShare < 0.30, qPrintable(QString::number(seen.cpuShare)));
        QVERIFY2(seen.ticks >= 3, qPrintable(QString::number(seen.ticks)));
        QVERIFY2(seen.clockTexts.size() >= 2, qPrintable(seen.clockTexts.join(QLatin1Char(' '))));
    }

private slots:
    void init()
    {
        setUpWindow();
        windowTiming.rbackMs = 200; // the default
    }
    void cleanup() { tearDown(); }

    // The instrument hangs up in the middle of the first read-back cycle (Meas. 0): every
    // later exchange fails, each still lasting its Rback time.
    void serialHangUp()
    {
        startSerialSim(QStringLiteral("KTR-720N"), {QStringLiteral("--hangup-after"), QStringLiteral("6")});
        connectTo(QStringLiteral("KTR-720N"), false);
        threeOutputSteps();
        AfterFault seen;
        stopAfterFault([this] { return sim->state() == QProcess::NotRunning && outLogHasFailedReading(); }, 2500,
                       &seen);
        pressTest();
        verifyStoppedRun(seen);
        QVERIFY(sysLines().join(QLatin1Char('\n')).contains(QLatin1String("COM1 error: ")));
    }

    // The instrument falls silent in the middle of the run: empty replies, "n/a(*)".
    void serialSilent()
    {
        startSerialSim(QStringLiteral("KTR-720N"), {QStringLiteral("--silent-after"), QStringLiteral("6")});
        connectTo(QStringLiteral("KTR-720N"), false);
        threeOutputSteps();
        AfterFault seen;
        stopAfterFault([this] { return outLogHasFailedReading(); }, 2500, &seen);
        pressTest();
        verifyStoppedRun(seen);
        QVERIFY(sysLines().contains(QRegularExpression(QStringLiteral("^COM1 <  \\(\\d\\d:\\d\\d:\\d\\d:\\d{3}\\)$"))));
    }

    // A GPIB instrument removed during an endless run with Delay 0 and Meas. 0: every write
    // fails at once, yet each exchange lasts its Rback time and Stop is taken.
    void gpibRemovedDuringEndlessRun()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N:gone-after=6"));
        connectTo(QStringLiteral("KTR-720N"), true);
        setLoops(true, QStringLiteral("Infinite"));
        setStep(1, "300ms", {{Vset1, "1"}, {Iset1, "1"}, {Vset2, "2"}, {Iset2, "1"}, {Vset3, "3"}, {Iset3, "1"}});
        AfterFault seen;
        stopAfterFault([this] { return outLogHasFailedReading(); }, 2500, &seen);
        pressTest();
        verifyStoppedRun(seen);
        QVERIFY(sysLines().contains(QStringLiteral("ibwrt error")));
    }

    // A GPIB instrument that falls silent: each query waits the driver's one-second
    // time-out, on the driver's thread; the window handles its events meanwhile, so a
    // Stop pressed 300 ms into the first silent query is taken at once.
    void gpibSilentStopDuringTheTimeOut()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N:silent-after=3"));
        qunsetenv("PSU_GPIBSIM_TIMEOUT_MS"); // the one-second time-out of ibdev's code
        connectTo(QStringLiteral("KTR-720N"), true);
        qputenv("PSU_GPIBSIM_TIMEOUT_MS", "60");
        setStep(1, "60sec", {{Vset1, "1"}, {Iset1, "1"}});
        setStep(2, "60sec", {{Vset1, "1"}, {Iset1, "1"}});
        // Commands: *IDN? (connect), the set text, VOUT1?; (answered), IOUT1?; (silent).
        QElapsedTimer sinceSilent;
        qint64 stopPressedAt = -1;
        int ticks = 0;
        auto *ticker = new QTimer(win.get());
        connect(ticker, &QTimer::timeout, win.get(), [&] { ++ticks; });
        onceWhen([this] { return simCommands(simLog).size() >= 4; },
                 [&] {
                     sinceSilent.start();
                     ticker->start(50);
                     QTimer::singleShot(300, win.get(), [&] {
                         stopPressedAt = sinceSilent.elapsed();
                         win->btnStop->click();
                     });
                 });
        pressTest();
        const qint64 runEndedAt = sinceSilent.elapsed();
        ticker->stop(); // it counts into this function's `ticks`
        qInfo("Stop pressed %lld ms into the silent query (the run ended at %lld ms), %d ticks of 50 ms", stopPressedAt,
              runEndedAt, ticks);
        QVERIFY(stopPressedAt >= 0);
        QVERIFY2(stopPressedAt < 950, qPrintable(QString::number(stopPressedAt))); // during the time-out
        QVERIFY2(runEndedAt >= 900, qPrintable(QString::number(runEndedAt)));      // after it
        QVERIFY2(ticks >= 4, qPrintable(QString::number(ticks)));
        QStringList out = outLines();
        QCOMPARE(out.mid(out.size() - 2), QStringList({QString(), QStringLiteral("(USER BREAK)")}));
        out.resize(out.size() - 2);
        QCOMPARE(maskStamps(reportLines()),
                 QStringList({QString(), stepHeaderText(1), QStringLiteral("(T)\tVSET1 1.00;ISET1 1.000;OUT1 1;"),
                              QStringLiteral("(T)\tVout1=1.00\tIout1=n/a(*)")}));
        QCOMPARE(reportLines(), out);
        QVERIFY(sysLines().contains(QStringLiteral("ibrd error")));
    }
};

RUNFIX_MAIN(TestRunFaults)
#include "test_run_faults.moc"
