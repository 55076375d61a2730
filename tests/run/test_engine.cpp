// The run engine without any window (a core application, no widget): the order of the
// effects it tells its front end, the reading samples and moments it publishes, the
// logs it writes through the message sink, Stop, and a link that fails under a run.
// The instruments are the simulated GPIB library and psu-sim on a pseudo-terminal.
#include "core/globals.h"
#include "core/msglog.h"
#include "core/quitsignals.h"
#include "core/seams.h"
#include "link/comm.h"
#include "link/simproc.h"
#include "run/csvlog.h"
#include "run/engine.h"
#include "run/runrecord.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <functional>

namespace {

constexpr double N = -9999.0;

// Everything the engine tells its front end, its observers and its message sink, in
// one list, in order.
struct Recorder : RunFrontEnd, MessageSink {
    QStringList events;
    QList<int> positions;
    QStringList sysLines, outLines;
    QVector<_readingSample> samples;
    _runInfo info;
    std::function<void(const _readingSample &)> onSample;

    // front end
    void controlsLocked(bool locked) override { events << (locked ? "lock" : "unlock"); }
    void progressChanged(int position) override
    {
        events << "progress";
        positions << position;
    }
    void clockStarted() override { events << "clock start"; }
    void clockStopped() override { events << "clock stop"; }
    void loopStarted(int loop, int count, const QString &caption) override
    {
        events << QStringLiteral("loop %1/%2 %3").arg(loop).arg(count).arg(caption);
    }
    void stepNumbersReset(int endRow) override { events << QStringLiteral("numbers %1").arg(endRow); }
    void stepMarked(int step) override { events << QStringLiteral("marker %1").arg(step); }
    void runEnded(bool userBreak) override { events << QStringLiteral("front end: ended %1").arg(userBreak); }

    // sink
    void clearLogs() override
    {
        sysLines.clear();
        outLines.clear();
        events << "logs cleared";
    }
    void systemLine(const QString &text, bool) override { sysLines << text; }
    void outputLine(const QString &text) override { outLines << text; }
    void status(const QString &, int) override {}
};

// An observer that writes into the recorder's list.
struct Observer : RunObserver {
    Recorder *r = nullptr;
    QStringList &events() { return r->events; }
    QVector<_readingSample> samples;
    _runInfo info;
    std::function<void(const _readingSample &)> onSample;

    void runStarted(const _runInfo &i) override
    {
        info = i;
        events() << "observer: started";
    }
    void loopStarted(int loop) override { events() << QStringLiteral("observer: loop %1").arg(loop); }
    void stepStarted(int loop, int step, const _stepRec &rec, const bool active[3]) override
    {
        events() << QStringLiteral("observer: step %1.%2 %3ms %4%5%6")
                        .arg(loop)
                        .arg(step)
                        .arg(rec.periodMs)
                        .arg(int(active[0]))
                        .arg(int(active[1]))
                        .arg(int(active[2]));
    }
    void sample(const _readingSample &s) override
    {
        samples << s;
        events() << "sample";
        if (onSample)
            onSample(s);
    }
    void runEndedBy(RunEndedBy how) override
    {
        endedBy = how;
        RunObserver::runEndedBy(how); // and runEnded
    }
    void runEnded(bool userBreak) override { events() << QStringLiteral("observer: ended %1").arg(userBreak); }
    RunEndedBy endedBy = RunEndedBy::Finished;
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

_stepRec step(const QString &period, int32_t ms, double v1, double i1, double v2 = N, double i2 = N, double v3 = N,
              double i3 = N)
{
    _stepRec r;
    r.periodText = period;
    r.periodMs = ms;
    r.Vset1 = v1;
    r.Iset1 = i1;
    r.Vset2 = v2;
    r.Iset2 = i2;
    r.Vset3 = v3;
    r.Iset3 = i3;
    for (double *b : {&r.Vo1_H, &r.Vo1_L, &r.Io1_H, &r.Io1_L, &r.Vo2_H, &r.Vo2_L, &r.Io2_H, &r.Io2_L, &r.Vo3_H,
                      &r.Vo3_L, &r.Io3_H, &r.Io3_L})
        *b = N;
    return r;
}

} // namespace

class TestEngine : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    Recorder rec;
    Observer obs;
    _stepRec table[kStepGridRows];
    QStringList boxes;
    // The run's context: the KTR-720N's profile, quick times (the link waits the same
    // rback time), Stop.
    TimingSettings timing;
    StopToken stop;
    RunContext context() const { return RunContext{RunProfile{}, timing, stop}; }

    _runSetup setup(int endRow, int loops)
    {
        _runSetup s;
        s.table = table;
        const _stepRange r = findSteps(table, kStepGridRows);
        s.endRow = endRow;
        s.totalPeriod = r.totalPeriod;
        s.loopCount = loops;
        s.model = QStringLiteral("KTR-720N");
        s.outputDir = tmp.path() + QStringLiteral("/output/");
        return s;
    }

    void openSerial(int port)
    {
        theLink.mode = 1;
        theLink.term = 1;
        theLink.rs232_port = port;
        theLink.rs232_usb = 0;
        theLink.rs232_baud = 9600;
        QVERIFY(comm_open(&theLink, true) > 0);
    }

    bool openGpib(const QString &devices, int addr)
    {
        qputenv("PSU_GPIBSIM_DEVICES", devices.toLatin1());
        qputenv("PSU_GPIBSIM_TIMEOUT_MS", "60");
        theLink.mode = 0;
        theLink.term = 0;
        theLink.gpib_addr = addr;
        return comm_open(&theLink, true) > 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(QDir(tmp.path()).mkpath(QStringLiteral("output")));
        QVERIFY(QDir(tmp.path()).mkpath(QStringLiteral("ports")));
        exeDir = tmp.path() + QLatin1Char('/');
        seams::setMessageBoxHandler([this](const QString &t) { boxes << t; });
    }
    void init()
    {
        rec = Recorder();
        obs = Observer();
        obs.r = &rec;
        setMessageSink(&rec);
        for (_stepRec &r : table)
            r = step(QStringLiteral("-9999"), 0, N, N);
        boxes.clear();
        timing = TimingSettings{0, 0, 25};
        stop.clear();
        theLink.timing = &timing;
    }
    void cleanup()
    {
        comm_open(&theLink, false);
        setMessageSink(nullptr);
        QDir(tmp.path() + QStringLiteral("/output")).removeRecursively();
        QDir(tmp.path()).mkpath(QStringLiteral("output"));
    }

    void findStepsOfATable()
    {
        table[1] = step("10ms", 10, 5, 1);
        table[2] = step("2sec", 2000, N, N);
        table[3] = step("-9999", 0, 5, 1);
        table[4] = step("5ms", 5, 5, 1);
        const _stepRange r = findSteps(table, kStepGridRows);
        QCOMPARE(r.endRow, 3);
        QCOMPARE(r.totalPeriod, qint64(2010));
        QCOMPARE(firstNegativeStep(table, 3), 0);
        table[2].periodMs = -5;
        QCOMPARE(firstNegativeStep(table, 3), 2);
        for (int row = 1; row < kStepGridRows; ++row)
            table[row] = step("1ms", 1, N, N);
        QCOMPARE(findSteps(table, kStepGridRows).endRow, kStepGridRows);
        QCOMPARE(findSteps(table, kStepGridRows).totalPeriod, qint64(300));
    }

    // Two loops of two steps: every effect in order, the samples and the logs.
    void orderOfEffects()
    {
        QVERIFY(openGpib(QStringLiteral("12=KTR-720N"), 12));
        table[1] = step("1ms", 1, 5, 1);
        table[2] = step("1ms", 1, N, N, 12, 0.6);
        RunEngine engine;
        engine.setFrontEnd(&rec);
        engine.addObserver(&obs);
        const bool broke = engine.run(setup(3, 2), context());
        QVERIFY(!broke);
        QVERIFY(!engine.active());
        QVERIFY(engine.reportSaved());
        QVERIFY(!engine.linkFailed());
        QCOMPARE(rec.events, QStringList({"lock",
                                          "progress",
                                          "clock start",
                                          "logs cleared",
                                          "observer: started",
                                          "progress",
                                          "loop 1/2 (1/2)",
                                          "numbers 3",
                                          "observer: loop 1",
                                          "marker 1",
                                          "observer: step 1.1 1ms 100",
                                          "progress",
                                          "sample",
                                          "marker 2",
                                          "observer: step 1.2 1ms 010",
                                          "progress",
                                          "sample",
                                          "progress",
                                          "progress",
                                          "loop 2/2 (2/2)",
                                          "numbers 3",
                                          "observer: loop 2",
                                          "marker 1",
                                          "observer: step 2.1 1ms 100",
                                          "progress",
                                          "sample",
                                          "marker 2",
                                          "observer: step 2.2 1ms 010",
                                          "progress",
                                          "sample",
                                          "progress",
                                          "observer: ended 0",
                                          "clock stop",
                                          "unlock",
                                          "front end: ended 0"}));
        // 0 at the start and at each loop's start, full at each loop's end
        QCOMPARE(rec.positions.size(), 9);
        QCOMPARE(rec.positions[0], 0);
        QCOMPARE(rec.positions[1], 0);
        QCOMPARE(rec.positions[4], 10000);
        QCOMPARE(rec.positions[5], 0);
        QCOMPARE(rec.positions[8], 10000);

        // the run's information
        QCOMPARE(obs.info.model, QStringLiteral("KTR-720N"));
        QCOMPARE(obs.info.reportPath, engine.reportPath());
        QCOMPARE(obs.info.loopCount, 2);
        QCOMPARE(obs.info.stepCount, 2);
        QCOMPARE(obs.info.vFormat, QStringLiteral("0.00"));
        QCOMPARE(obs.info.commandSet, CommandSet::Normal);

        // one sample per read-back cycle: numbers, texts, loop, step, times
        QCOMPARE(obs.samples.size(), 4);
        const _readingSample &a = obs.samples[0];
        QCOMPARE(a.loop, 1);
        QCOMPARE(a.step, 1);
        QVERIFY(a.read[0] && !a.read[1] && !a.read[2]);
        QCOMPARE(a.v[0], 5.0);
        QCOMPARE(a.i[0], 0.5); // 10 ohm load
        QCOMPARE(a.vText[0], QStringLiteral("5.00"));
        QCOMPARE(a.iText[0], QStringLiteral("0.500"));
        QVERIFY(std::isnan(a.v[1]) && std::isnan(a.i[2]));
        const _readingSample &d = obs.samples[3];
        QCOMPARE(d.loop, 2);
        QCOMPARE(d.step, 2);
        QVERIFY(!d.read[0] && d.read[1]);
        QCOMPARE(d.v[1], 6.0); // 0.6 A limit x 10 ohm
        QCOMPARE(d.iText[1], QStringLiteral("0.600"));
        for (int k = 1; k < obs.samples.size(); ++k)
            QVERIFY(obs.samples[k].elapsedMs >= obs.samples[k - 1].elapsedMs);

        // the report file, and the output log: the same lines, then the end lines
        const QStringList file = fileLines(engine.reportPath());
        QCOMPARE(rec.outLines, file + QStringList({"", "(PROCEDURE FINISHED)"}));
        QCOMPARE(file.size(), 2 * (2 + 2 * 4));
        // each sample's wall clock is the time stamp of its readback line
        QCOMPARE(file.at(5), "(" + a.wallClock.toString("hh:mm:ss:zzz") + ")\tVout1=5.00\tIout1=0.500");
        QCOMPARE(rec.sysLines.last(), "File: " + engine.reportPath() + " saved.");
        QVERIFY(boxes.isEmpty());
    }

    // Stop (the context's stop token) found between cycles and at the next step.
    void stopFromAnObserver()
    {
        QVERIFY(openGpib(QStringLiteral("12=KTR-720N"), 12));
        table[1] = step("1hr", 3600000, 5, 1);
        table[2] = step("1ms", 1, 5, 1);
        obs.onSample = [this](const _readingSample &s) {
            if (s.step == 1)
                stop.request();
        };
        RunEngine engine;
        engine.setFrontEnd(&rec);
        engine.addObserver(&obs);
        QVERIFY(engine.run(setup(3, 1), context()));
        QCOMPARE(obs.samples.size(), 1);
        QVERIFY(rec.events.contains("observer: ended 1"));
        QVERIFY(rec.positions.last() < 10000); // the loop did not end
        QCOMPARE(rec.events.last(), QStringLiteral("front end: ended 1"));
        QCOMPARE(rec.outLines.last(), QStringLiteral("(USER BREAK)"));
        QVERIFY(!rec.events.contains("marker 2"));
    }

    // No reply: "n/a(*)" texts and not-a-number values.
    void noReadingIsNotANumber()
    {
        QVERIFY(openGpib(QStringLiteral("13=KTR-720N:silent"), 13));
        table[1] = step("1ms", 1, 5, 1);
        RunEngine engine;
        engine.addObserver(&obs);
        engine.run(setup(2, 1), context());
        QCOMPARE(obs.samples.size(), 1);
        QVERIFY(obs.samples[0].read[0]);
        QVERIFY(std::isnan(obs.samples[0].v[0]) && std::isnan(obs.samples[0].i[0]));
        QCOMPARE(obs.samples[0].vText[0], QStringLiteral("n/a(*)"));
        QVERIFY(!engine.linkLost());           // a silent instrument is no lost link
        QCOMPARE(engine.failedExchanges(), 2); // but its two queries failed
        QVERIFY(engine.linkFailed());
        QCOMPARE(engine.howEnded(), RunEnd::Finished);
    }

    // Give up: an endless run whose instrument gives no reading, by answering nothing or
    // by answering what is no number, ends after that many read-back cycles in a row
    // without a reading, switching off. Every reading asked for failed.
    void givesUpWithoutReadings_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("failedExchanges"); // per cycle
        QTest::newRow("silent") << "13=KTR-720N:silent" << 2;
        QTest::newRow("answers ERR") << "13=KTR-720N:fixed-reply=ERR" << 0;
        QTest::newRow("answers garbage") << "13=KTR-720N:garbage" << 0;
    }
    void givesUpWithoutReadings()
    {
        QFETCH(QString, device);
        QFETCH(int, failedExchanges);
        QVERIFY(openGpib(device, 13));
        table[1] = step("1hr", 3600000, 5, 1);
        RunEngine engine;
        engine.setFrontEnd(&rec);
        engine.addObserver(&obs);
        _runSetup s = setup(2, 999999999);
        s.giveUpCycles = 3;
        engine.run(s, context());
        QCOMPARE(obs.samples.size(), 3);
        QVERIFY(engine.gaveUp());
        QCOMPARE(engine.howEnded(), RunEnd::GaveUp);
        QCOMPARE(obs.endedBy, RunEndedBy::GaveUp);
        QVERIFY(!engine.linkLost());
        QCOMPARE(engine.readingsAsked(), 6);
        QCOMPARE(engine.failedReadings(), 6);
        QCOMPARE(engine.failedExchanges(), 3 * failedExchanges);
        QCOMPARE(rec.outLines.last(), QStringLiteral("(USER BREAK)"));
        QVERIFY(rec.events.contains("observer: ended 1"));
        QVERIFY2(rec.sysLines.contains(QStringLiteral(
                     "No reading in 3 read-back cycles in a row (no reply was a number): the run ends.")),
                 qPrintable(rec.sysLines.join('\n')));
    }

    // A reply that held a zero byte is cut there, and its log line shows the cut text as
    // always; but the fragment is no reading ("0." of "0.\0300A" is not 0.000 A): n/a(*),
    // counted as a failed reading, not as a failed exchange.
    void replyCutAtAZeroByteIsNoReading()
    {
        simtest::SerialSim sim(exeDir, 1, QStringLiteral("KTR-720N"),
                               {QStringLiteral("--latency"), QStringLiteral("0"), QStringLiteral("--nul-in-readings")});
        QVERIFY(sim.start());
        openSerial(1);
        table[1] = step("1ms", 1, 3, 1); // 3.00 V, 0.300 A into 10 ohm
        CsvLog csv;
        RunEngine engine;
        engine.addObserver(&obs);
        engine.addObserver(&csv);
        engine.run(setup(2, 1), context());
        QCOMPARE(obs.samples.size(), 1);
        const _readingSample &smp = obs.samples[0];
        QCOMPARE(smp.vText[0], QStringLiteral("n/a(*)"));
        QCOMPARE(smp.iText[0], QStringLiteral("n/a(*)"));
        QVERIFY(std::isnan(smp.v[0]) && std::isnan(smp.i[0]));
        QCOMPARE(fileLines(engine.reportPath()).last().section(QLatin1Char('\t'), 1),
                 QStringLiteral("Vout1=n/a(*)\tIout1=n/a(*)"));
        QCOMPARE(engine.failedReadings(), 2);
        QCOMPARE(engine.failedExchanges(), 0);
        // the exchange lines as specified: the reply up to its zero byte
        QVERIFY2(rec.sysLines.filter(QRegularExpression(QStringLiteral("^COM1 < 3\\. \\(\\d"))).size() == 1,
                 qPrintable(rec.sysLines.join('\n')));
        QVERIFY2(rec.sysLines.filter(QRegularExpression(QStringLiteral("^COM1 < 0\\. \\(\\d"))).size() == 1,
                 qPrintable(rec.sysLines.join('\n')));
        QCOMPARE(csvRows(csv.readingsPath()).value(1).mid(4, 2), QStringList({QString(), QString()}));
    }

    // Where the zero byte is: a reply cut before its number ended is no reading; one whose
    // zero byte has only more zero bytes and its line end after it lost nothing by the cut.
    void zeroByteInACurrentReply_data()
    {
        QTest::addColumn<QString>("reply"); // C escapes, as psu-sim takes them
        QTest::addColumn<QString>("reading");
        QTest::newRow("inside the number") << "0.\\x00300A\\r\\n"
                                           << "n/a(*)";
        QTest::newRow("after the unit") << "0.300A\\x00\\r\\n"
                                        << "0.300";
        QTest::newRow("more zero bytes and the line end after it") << "0.300A\\x00\\x00\\r\\n"
                                                                   << "0.300";
        QTest::newRow("before everything") << "\\x000.300A\\r\\n"
                                           << "n/a(*)";
    }
    void zeroByteInACurrentReply()
    {
        QFETCH(QString, reply);
        QFETCH(QString, reading);
        simtest::SerialSim sim(
            exeDir, 1, QStringLiteral("KTR-720N"),
            {QStringLiteral("--latency"), QStringLiteral("0"), QStringLiteral("--fixed-reply"), reply});
        QVERIFY(sim.start());
        openSerial(1);
        table[1] = step("1ms", 1, 3, 1);
        RunEngine engine;
        engine.addObserver(&obs);
        engine.run(setup(2, 1), context());
        QCOMPARE(obs.samples.size(), 1);
        QCOMPARE(obs.samples[0].iText[0], reading); // the same reply to the voltage query is no voltage
        QCOMPARE(engine.failedReadings(), reading == QLatin1String("n/a(*)") ? 2 : 1);
    }

    // A stop that cuts the last step of the last loop short: the output log ends with
    // "(PROCEDURE FINISHED)" as always, but the run did not finish: its observers, the
    // steps file and the engine say it was stopped, or ended by a signal when one came.
    void stopInTheLastStepIsIncomplete_data()
    {
        QTest::addColumn<bool>("bySignal");
        QTest::addColumn<QString>("endWord");
        QTest::newRow("Stop") << false << "stopped";
        QTest::newRow("SIGTERM") << true << "signal";
    }
    void stopInTheLastStepIsIncomplete()
    {
        QFETCH(bool, bySignal);
        QFETCH(QString, endWord);
        QVERIFY(openGpib(QStringLiteral("12=KTR-720N"), 12));
        table[1] = step("1ms", 1, 5, 1);
        table[2] = step("1hr", 3600000, 5, 1);
        table[2].Vo1_H = 5.1; // a bound that passes
        installQuitSignals([this](int) {
            stop.request();
            cutRunWaits();
        });
        obs.onSample = [this, bySignal](const _readingSample &s) {
            if (s.step != 2 || stop.requested())
                return;
            if (bySignal)
                ::raise(SIGTERM); // taken in the event loop, during the next wait
            else
                stop.request();
        };
        CsvLog csv;
        RunEngine engine;
        engine.setFrontEnd(&rec);
        engine.addObserver(&obs);
        engine.addObserver(&csv);
        timing.measMs = 200;
        const bool stopped = engine.run(setup(3, 1), context());
        installQuitSignals(nullptr);
        QVERIFY(stopped);
        QCOMPARE(rec.outLines.last(), QStringLiteral("(PROCEDURE FINISHED)"));
        QCOMPARE(engine.howEnded(), bySignal ? RunEndedBy::Signal : RunEndedBy::Stopped);
        QVERIFY(engine.incomplete());
        QCOMPARE(obs.endedBy, engine.howEnded());
        QVERIFY(rec.events.contains("observer: ended 1"));
        QCOMPARE(rec.events.last(), QStringLiteral("front end: ended 1"));
        const QStringList run = csvRows(csv.stepsPath()).last();
        QCOMPARE(run.first(), QStringLiteral("run"));
        QCOMPARE(run.last(), endWord);
        QCOMPARE(run.at(run.size() - 4), QStringLiteral("incomplete")); // never a plain pass
    }

    // The same procedure run to its end: finished, and the steps file's verdict is "pass".
    void runToItsEndIsFinished()
    {
        QVERIFY(openGpib(QStringLiteral("12=KTR-720N"), 12));
        table[1] = step("1ms", 1, 5, 1);
        table[1].Vo1_H = 5.1;
        CsvLog csv;
        RunEngine engine;
        engine.addObserver(&obs);
        engine.addObserver(&csv);
        QVERIFY(!engine.run(setup(2, 1), context()));
        QCOMPARE(engine.howEnded(), RunEndedBy::Finished);
        QCOMPARE(obs.endedBy, RunEndedBy::Finished);
        const QStringList run = csvRows(csv.stepsPath()).last();
        QCOMPARE(run.last(), QStringLiteral("finished"));
        QCOMPARE(run.at(run.size() - 4), QStringLiteral("pass"));
    }

    // The name of the report is the run's own: when it is taken, the run writes a numbered
    // one, and the CSV files beside it follow that name.
    void takenReportNameIsNumbered()
    {
        QVERIFY(openGpib(QStringLiteral("12=KTR-720N"), 12));
        table[1] = step("1ms", 1, 5, 1);
        const QDateTime now = QDateTime::currentDateTime();
        for (int sec = 0; sec < 10; ++sec) { // every name of the next seconds is taken
            QFile f(
                reportFilePath(tmp.path() + QStringLiteral("/output/"), QStringLiteral("KTR-720N"), now.addSecs(sec)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("other run\r\n");
        }
        CsvLog csv;
        RunEngine engine;
        engine.addObserver(&csv);
        engine.run(setup(2, 1), context());
        QVERIFY2(engine.reportPath().endsWith(QStringLiteral("_2.txt")), qPrintable(engine.reportPath()));
        QVERIFY(engine.reportSaved());
        QCOMPARE(fileLines(engine.reportPath()).value(1), stepHeader(1));
        const QString base = engine.reportPath().chopped(4);
        QCOMPARE(csv.readingsPath(), base + QStringLiteral(".csv"));
        QCOMPARE(csv.stepsPath(), base + QStringLiteral("_steps.csv"));
        QCOMPARE(csvRows(csv.readingsPath()).size(), 2);
        QCOMPARE(rec.sysLines.last(), "File: " + engine.reportPath() + " saved.");
    }

    // Symlinks planted at the names of the CSV files and the record (not at the report's):
    // the run takes a base name of its own for all its files; nothing is written through
    // a link, and the links' targets stay as they were.
    void plantedLinksAreNotFollowed()
    {
        QVERIFY(openGpib(QStringLiteral("12=KTR-720N"), 12));
        table[1] = step("1ms", 1, 5, 1);
        const QString out = tmp.path() + QStringLiteral("/output/");
        const QString victim = tmp.path() + QStringLiteral("/victim");
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("someone's file\n");
        v.close();
        const QDateTime now = QDateTime::currentDateTime();
        QStringList links;
        for (int sec = 0; sec < 10; ++sec) { // the names of the next seconds
            const QString report = reportFilePath(out, QStringLiteral("KTR-720N"), now.addSecs(sec));
            links << csvPathBeside(report) << csvPathBeside(report, QStringLiteral("_steps"))
                  << recordPathBeside(report);
        }
        for (const QString &l : links)
            QVERIFY(QFile::link(victim, l));
        CsvLog csv;
        RunRecord record(_recordFacts{});
        RunEngine engine;
        engine.addObserver(&csv);
        engine.addObserver(&record);
        engine.run(setup(2, 1), context());
        QVERIFY2(engine.reportPath().endsWith(QStringLiteral("_2.txt")), qPrintable(engine.reportPath()));
        const QString base = engine.reportPath().chopped(4);
        QCOMPARE(csv.readingsPath(), base + QStringLiteral(".csv"));
        QCOMPARE(csv.stepsPath(), base + QStringLiteral("_steps.csv"));
        QCOMPARE(record.path(), base + QStringLiteral(".json"));
        QVERIFY(csv.savedInFull());
        QVERIFY(record.written());
        for (const QString &f : {engine.reportPath(), csv.readingsPath(), csv.stepsPath(), record.path()})
            QVERIFY2(QFileInfo(f).isFile() && !QFileInfo(f).isSymLink(), qPrintable(f));
        QCOMPARE(csvRows(csv.readingsPath()).size(), 2);
        QCOMPARE(QJsonDocument::fromJson(readFile(record.path())).object().value("state").toString(),
                 QStringLiteral("ended"));
        QCOMPARE(readFile(victim), QByteArray("someone's file\n"));
        for (const QString &l : links)
            QVERIFY(QFileInfo(l).isSymLink());
    }

    // The output folder moved away and its path made a symlink to another folder during
    // the run: every file of the run, the record's last rewrite included, stays in the
    // folder the run started in.
    void outputFolderReplacedUnderTheRun()
    {
        QVERIFY(openGpib(QStringLiteral("12=KTR-720N"), 12));
        table[1] = step("1ms", 1, 5, 1);
        table[2] = step("1ms", 1, 5, 1);
        const QString out = tmp.path() + QStringLiteral("/output");
        const QString moved = tmp.path() + QStringLiteral("/moved");
        const QString other = tmp.path() + QStringLiteral("/other");
        QVERIFY(QDir().mkpath(other));
        CsvLog csv;
        RunRecord record(_recordFacts{});
        RunEngine engine;
        engine.addObserver(&csv);
        engine.addObserver(&record);
        engine.addObserver(&obs);
        bool swapped = false;
        obs.onSample = [&](const _readingSample &) {
            if (swapped)
                return;
            swapped = QDir().rename(out, moved) && QFile::link(other, out);
        };
        engine.run(setup(3, 1), context());
        QVERIFY(swapped);
        QVERIFY(QFile::remove(out)); // the link
        QVERIFY(QDir().rename(moved, out));
        QVERIFY(QDir(other).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        const QString base = QFileInfo(engine.reportPath()).completeBaseName();
        QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name),
                 QStringList({base + ".csv", base + ".json", base + ".txt", base + "_steps.csv"}));
        QCOMPARE(csvRows(out + "/" + base + ".csv").size(), 3); // the header and both steps' rows
        QCOMPARE(csvRows(out + "/" + base + "_steps.csv").last().value(0), QStringLiteral("run"));
        QCOMPARE(fileLines(out + "/" + base + ".txt").filter(QStringLiteral("Step#")).size(), 2);
        const QJsonObject rec = QJsonDocument::fromJson(readFile(out + "/" + base + ".json")).object();
        QCOMPARE(rec.value("state").toString(), QStringLiteral("ended"));
        QCOMPARE(rec.value("steps").toArray().size(), 2);
        QCOMPARE(rec.value("ended_by").toString(), QStringLiteral("finished"));
    }

    // Fast steps: the record is rewritten at most about once a second (and at the start and
    // the end), not at every step end; a step end that came too soon after a rewrite
    // reaches the file from the run's waits (the event loop inside the run) while a long
    // step goes on. Counted by the record's writes, bounded by the run's own length.
    void recordRewrittenAboutOnceASecond()
    {
        QVERIFY(openGpib(QStringLiteral("12=KTR-720N"), 12));
        timing.rbackMs = 1;                 // each query's wait handles events
        const int fast = kStepGridRows - 2; // 299 steps of 1 ms
        for (int s = 1; s <= fast; ++s)
            table[s] = step("1ms", 1, 5, 1);
        table[fast + 1] = step("1hr", 3600000, 5, 1);
        RunRecord record(_recordFacts{});
        RunEngine engine;
        engine.addObserver(&record);
        engine.addObserver(&obs);
        QElapsedTimer clock;
        int writesBeforeLong = -1;
        int stepsOnDisk = -1;
        obs.onSample = [&](const _readingSample &s) {
            if (s.step != fast + 1)
                return;
            if (writesBeforeLong < 0)
                writesBeforeLong = record.writes();
            // the long step: stop once the file holds every fast step (or after long)
            stepsOnDisk = QJsonDocument::fromJson(readFile(record.path())).object().value("steps").toArray().size();
            if (stepsOnDisk == fast || clock.elapsed() > 60000)
                stop.request();
        };
        clock.start();
        engine.run(setup(fast + 2, 1), context());
        const qint64 elapsedMs = clock.elapsed();
        qInfo("record: %d rewrites for %d step ends in %lld ms", record.writes(), fast + 1, elapsedMs);
        QCOMPARE(stepsOnDisk, fast); // written by the timer while the long step waited
        // one at the start, at most one per second after it, the run's end
        QVERIFY2(record.writes() <= 2 + elapsedMs / kRecordRewriteMs + 1,
                 qPrintable(QStringLiteral("%1 writes in %2 ms").arg(record.writes()).arg(elapsedMs)));
        QVERIFY2(writesBeforeLong < fast / 4, qPrintable(QString::number(writesBeforeLong)));
        const QJsonObject last = QJsonDocument::fromJson(readFile(record.path())).object();
        QCOMPARE(last.value("state").toString(), QStringLiteral("ended"));
        QCOMPARE(last.value("steps").toArray().size(), fast + 1);
    }

    // A serial instrument that hangs up under the run: the run goes on to its end and
    // says that the link failed.
    void linkFailsUnderTheRun()
    {
        simtest::SerialSim sim(
            exeDir, 1, QStringLiteral("KTR-720N"),
            {QStringLiteral("--latency"), QStringLiteral("0"), QStringLiteral("--hangup-after"), QStringLiteral("3")});
        QVERIFY(sim.start());
        theLink.mode = 1;
        theLink.term = 1;
        theLink.rs232_port = 1;
        theLink.rs232_usb = 0;
        theLink.rs232_baud = 9600;
        QVERIFY(comm_open(&theLink, true) > 0);
        table[1] = step("300ms", 300, 5, 1);
        RunEngine engine;
        engine.addObserver(&obs);
        QVERIFY(!engine.run(setup(2, 1), context()));
        QVERIFY(engine.linkFailed());
        QVERIFY(engine.linkLost());
        QVERIFY(!obs.samples.isEmpty());
        QCOMPARE(obs.samples.last().vText[0], QStringLiteral("n/a(*)"));
        QCOMPARE(rec.outLines.last(), QStringLiteral("(PROCEDURE FINISHED)"));
        QCOMPARE(engine.howEnded(), RunEnd::Finished);
    }

    // A run set to end on a lost link (the command line) ends at once, endless as it is:
    // the cycle in progress asks nothing more, the switch-off is attempted.
    void lostLinkEndsAnEndlessRun()
    {
        simtest::SerialSim sim(
            exeDir, 1, QStringLiteral("KTR-720N"),
            {QStringLiteral("--latency"), QStringLiteral("0"), QStringLiteral("--hangup-after"), QStringLiteral("4")});
        QVERIFY(sim.start());
        theLink.mode = 1;
        theLink.term = 1;
        theLink.rs232_port = 1;
        theLink.rs232_usb = 0;
        theLink.rs232_baud = 9600;
        QVERIFY(comm_open(&theLink, true) > 0);
        table[1] = step("1hr", 3600000, 5, 1, 12, 0.5);
        RunEngine engine;
        engine.addObserver(&obs);
        _runSetup s = setup(2, 999999999);
        s.endOnLinkLoss = true;
        QElapsedTimer t;
        t.start();
        engine.run(s, context());
        QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(engine.linkLost());
        QCOMPARE(engine.howEnded(), RunEnd::LinkLost);
        QVERIFY(engine.linkLostText().startsWith(QStringLiteral("COM1 error: ")));
        // commands 1-3: set, VOUT1?, IOUT1?; the 4th (VOUT2?) is hung up on
        QCOMPARE(obs.samples.size(), 1);
        QCOMPARE(obs.samples[0].vText[0], QStringLiteral("5.00"));
        QCOMPARE(obs.samples[0].vText[1], QStringLiteral("n/a(*)"));
        QCOMPARE(obs.samples[0].iText[1], QStringLiteral("n/a(*)"));
        QCOMPARE(rec.outLines.last(), QStringLiteral("(USER BREAK)"));
        QVERIFY(rec.sysLines.filter(QStringLiteral("the run ends.")).size() == 1);
    }

    // Replies late or in halves at Rback 200: every reading is its own output's value.
    void lateSerialRepliesReadRight_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::newRow("350 ms late") << QStringList{"--latency", "350"};
        QTest::newRow("halves 300 ms apart") << QStringList{"--latency", "20", "--split-gap", "300"};
    }
    void lateSerialRepliesReadRight()
    {
        QFETCH(QStringList, simArgs);
        simtest::SerialSim sim(exeDir, 2, QStringLiteral("KTR-720N"), simArgs + QStringList{"--load", "2=100"});
        QVERIFY(sim.start());
        theLink.mode = 1;
        theLink.term = 1;
        theLink.rs232_port = 2;
        theLink.rs232_usb = 0;
        theLink.rs232_baud = 9600;
        QVERIFY(comm_open(&theLink, true) > 0);
        timing.rbackMs = 200;
        table[1] = step("2sec", 2000, 5, 1, 12, 0.2);
        RunEngine engine;
        engine.addObserver(&obs);
        engine.run(setup(2, 1), context());
        QVERIFY(obs.samples.size() >= 1);
        for (const _readingSample &smp : obs.samples) {
            QCOMPARE(smp.vText[0], QStringLiteral("5.00"));
            QCOMPARE(smp.iText[0], QStringLiteral("0.500"));
            QCOMPARE(smp.vText[1], QStringLiteral("12.00"));
            QCOMPARE(smp.iText[1], QStringLiteral("0.120"));
        }
        QCOMPARE(engine.failedExchanges(), 0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // no window system at all
    TestEngine tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "test_engine.moc"
