// Runs of the real window against the simulated supplies: the report file on disk, the
// output log and the commands the instrument received, for both command sets.
#include "runfixture.h"

using namespace runfix;

class TestRunReport : public Fixture
{
    Q_OBJECT

    int connectedCommands = 0; // commands the instrument had received before the run

    void markCommands() { connectedCommands = simCommands(simLog).size(); }
    QStringList runCommands() { return simCommands(simLog).mid(connectedCommands); }

    // The report file's lines, time stamps checked and masked; the output log must show the
    // same lines followed by the end lines.
    QStringList checkedReport(const QString &endLine, QString *path = nullptr)
    {
        const QStringList file = reportLines(path);
        QStringList expectedOut = file;
        expectedOut << QString() << endLine;
        if (outLines() != expectedOut) {
            qWarning() << "output log:" << outLines();
            qWarning() << "file:" << file;
            return {QStringLiteral("<output log differs from the file>")};
        }
        return maskStamps(file);
    }

private slots:
    void init() { setUpWindow(); }
    void cleanup() { tearDown(); }

    // Normal set: the two-step example report, line by line.
    void normalSetExample()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N:load2=100"));
        connectTo(QStringLiteral("KTR-720N"), true);
        markCommands();
        // Cycles start every ~500 ms: two cycles in 750 ms, one in 150 ms.
        windowTiming.rbackMs = 1;
        windowTiming.measMs = 502;
        windowTiming.delayMs = 0;
        setStep(1, "750ms", {{Vset1, "5"}, {Iset1, "1"}});
        setStep(2, "150ms", {{Vset1, "3.3"}, {Iset1, "0.5"}, {Vset2, "12"}, {Iset2, "0.2"}});
        const QDateTime before = QDateTime::currentDateTime();
        pressTest();

        QString path;
        const QStringList expected{
            "",
            stepHeaderText(1),
            "(T)\tVSET1 5.00;ISET1 1.000;OUT1 1;",
            "(T)\tVout1=5.00\tIout1=0.500",
            "(T)\tVout1=5.00\tIout1=0.500",
            "",
            stepHeaderText(2),
            "(T)\tVSET1 3.30;ISET1 0.500;OUT1 1;VSET2 12.00;ISET2 0.200;OUT2 1;",
            "(T)\tVout1=3.30\tIout1=0.330\tVout2=12.00\tIout2=0.120",
        };
        QCOMPARE(checkedReport(QStringLiteral("(PROCEDURE FINISHED)"), &path), expected);

        // The file's name: model and start time, in output/.
        const QString name = QFileInfo(path).fileName();
        QVERIFY2(QRegularExpression("^KTR-720N_\\d{8}_\\d{6}\\.txt$").match(name).hasMatch(), qPrintable(name));
        const QDateTime named = QDateTime::fromString(name.mid(9, 15), QStringLiteral("yyyyMMdd_HHmmss"));
        QVERIFY(named.isValid());
        QVERIFY(qAbs(named.secsTo(before)) <= 2);
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(exeDir + "output").absolutePath());
        QCOMPARE(sysLines().last(), QStringLiteral("File: ") + path + QStringLiteral(" saved."));

        QTRY_COMPARE(runCommands(),
                     QStringList({"VSET1 5.00;ISET1 1.000;OUT1 1;", "VOUT1?;", "IOUT1?;", "VOUT1?;", "IOUT1?;",
                                  "VSET1 3.30;ISET1 0.500;OUT1 1;VSET2 12.00;ISET2 0.200;OUT2 1;", "VOUT1?;", "IOUT1?;",
                                  "VOUT2?;", "IOUT2?;", "OUT1 0;OUT2 0;"}));
        QTRY_COMPARE(simState(simStatePath).value("12.out1.on"), QStringLiteral("0")); // an adapter's: a moment later
        QCOMPARE(simState(simStatePath).value("12.out2.on"), QStringLiteral("0"));

        // After the run: controls back, bar full, caption, marker on the last step, clock off.
        QVERIFY(runControlsEnabled());
        QCOMPARE(win->pgbProcedure->value(), 10000);
        QCOMPARE(win->lbProcess->text(), QStringLiteral("(1/1)"));
        QCOMPARE(win->sgStep->cells(0, 1), QStringLiteral("001"));
        QCOMPARE(win->sgStep->cells(0, 2), QStringLiteral("002  ") + QChar(0x25C6));
        QVERIFY(!win->Timer1->isActive());
        QVERIFY(boxes.isEmpty());
    }

    // Legacy set: loop count 2, outputs 1 and 3, Vset3 3.3.
    void legacySetExample()
    {
        startSerialSim(QStringLiteral("KTR-150"));
        connectTo(QStringLiteral("KTR-150"), false);
        markCommands();
        setLoops(true, QStringLiteral("2"));
        setStep(1, "1ms", {{Vset1, "5"}, {Iset1, "1"}, {Vset3, "3.3"}});
        QStringList captions;
        auto *poll = new QTimer(win.get());
        connect(poll, &QTimer::timeout, this, [&] {
            if (captions.isEmpty() || captions.last() != win->lbProcess->text())
                captions << win->lbProcess->text();
        });
        poll->start(2);
        pressTest();
        poll->stop();

        QStringList loop;
        loop << "" << stepHeaderText(1) << "(T)\tVSET1 5.00"
             << "(T)\tISET1 1.000"
             << "(T)\tVDD3"
             << "(T)\tVout1=5.00\tIout1=0.500";
        const QStringList expected = QStringList{"", "\t[Loop#1]"} + loop + QStringList{"", "\t[Loop#2]"} + loop;
        QCOMPARE(checkedReport(QStringLiteral("(PROCEDURE FINISHED)")), expected);

        const QStringList step{"VDD3", "VSET1 5.00", "ISET1 1.000", "OUT1", "VDD3", "VOUT1?;", "IOUT1?;"};
        const QStringList expectedCommands = step + step + QStringList{"OUT0", "VDD0"};
        QTRY_COMPARE(runCommands(), expectedCommands);
        const auto state = simState(simStatePath);
        QCOMPARE(state.value("out1.on"), QStringLiteral("0"));
        QCOMPARE(state.value("vdd"), QStringLiteral("0"));
        QVERIFY(captions.contains(QStringLiteral("(1/2)")));
        QCOMPARE(win->lbProcess->text(), QStringLiteral("(2/2)"));
    }

    // Legacy set, only the fixed output active: the VDD command (twice) when Vset3 selects
    // one, "OUT1" always, no query, time-stamp-only readback lines.
    void legacyFixedOutput()
    {
        startSerialSim(QStringLiteral("KTR-150"));
        connectTo(QStringLiteral("KTR-150"), false);
        markCommands();
        const QList<QPair<QString, QString>> cases{{"3.3", "VDD3"}, {"3.25", "VDD3"}, {"4.5", "VDD5"}, {"3.35", ""},
                                                   {"0", ""},       {"12", ""},       {"5", "VDD5"}};
        QStringList expectedReport, expectedCommands;
        for (int i = 0; i < cases.size(); ++i) {
            setStep(i + 1, "1ms", {{Vset3, cases[i].first}}); // Iset3 stays empty
            expectedReport << "" << stepHeaderText(i + 1);
            const QString vdd = cases[i].second;
            if (!vdd.isEmpty()) {
                expectedReport << "(T)\t" + vdd;
                expectedCommands << vdd << "OUT1" << vdd;
            } else {
                expectedCommands << "OUT1";
            }
            expectedReport << "(T)";
        }
        pressTest();
        QCOMPARE(checkedReport(QStringLiteral("(PROCEDURE FINISHED)")), expectedReport);
        expectedCommands << "OUT0"
                         << "VDD0";
        QTRY_COMPARE(runCommands(), expectedCommands);
        QCOMPARE(simState(simStatePath).value("vdd"), QStringLiteral("0"));
    }

    // Normal set: Vset1 without Iset1 is no active output; the step then sends and reports
    // an empty command text and reads nothing back.
    void normalSetNoActiveOutput()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        connectTo(QStringLiteral("KTR-720N"), true);
        markCommands();
        windowTiming.measMs = 20;
        setStep(1, "200ms", {{Vset1, "5"}, {Vset2, "*"}, {Iset2, "1"}});
        pressTest();
        const QStringList report = checkedReport(QStringLiteral("(PROCEDURE FINISHED)"));
        QVERIFY2(report.size() >= 5, qPrintable(report.join('|'))); // several cycles
        QCOMPARE(report.mid(0, 3), QStringList({"", stepHeaderText(1), "(T)\t"}));
        for (const QString &l : report.mid(3))
            QCOMPARE(l, QStringLiteral("(T)"));
        // the empty set command, then the empty switch-off: nothing else
        QTRY_COMPARE(runCommands(), QStringList({"", ""}));
    }

    // Under a comma locale the readings in the report file and the output log carry the
    // regional comma; the command texts and the replies keep the point.
    void commaLocaleReadings()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        connectTo(QStringLiteral("KTR-720N"), true);
        markCommands();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        struct Restore {
            ~Restore() { QLocale::setDefault(QLocale::c()); }
        } restore;
        setStep(1, "1ms", {{Vset1, "5,5"}, {Iset1, "1"}}); // the grid reads the regional comma
        pressTest();
        QCOMPARE(checkedReport(QStringLiteral("(PROCEDURE FINISHED)")),
                 QStringList(
                     {"", stepHeaderText(1), "(T)\tVSET1 5.50;ISET1 1.000;OUT1 1;", "(T)\tVout1=5,50\tIout1=0,550"}));
        QTRY_COMPARE(runCommands(), QStringList({"VSET1 5.50;ISET1 1.000;OUT1 1;", "VOUT1?;", "IOUT1?;", "OUT1 0;"}));
        QVERIFY2(!sysLines().filter(QRegularExpression("^Gpib0#12 < 5\\.50*V")).isEmpty(),
                 qPrintable(sysLines().join(QLatin1Char('\n'))));
    }

    // A reply with the unit in front reads as the number; a reply that is no number reads n/a(*).
    void unitInFront()
    {
        startSerialSim(QStringLiteral("KTR-720N"), {QStringLiteral("--fixed-reply"), QStringLiteral("V12.000\\r\\n")});
        openDirect(QStringLiteral("KTR-720N"), false);
        setStep(1, "1ms", {{Vset1, "12"}, {Iset1, "1"}});
        pressTest();
        // "V12.000" to IOUT1?; has no "A" to remove and is no number
        QCOMPARE(checkedReport(QStringLiteral("(PROCEDURE FINISHED)")),
                 QStringList({"", stepHeaderText(1), "(T)\tVSET1 12.00;ISET1 1.000;OUT1 1;",
                              "(T)\tVout1=12.00\tIout1=n/a(*)"}));
    }

    // No reply at all (serial: empty text; GPIB: "ibrd error") reads n/a(*); the run goes on.
    void noReply_data()
    {
        QTest::addColumn<bool>("gpib");
        QTest::newRow("serial, empty reply") << false;
        QTest::newRow("GPIB, ibrd error") << true;
    }
    void noReply()
    {
        QFETCH(bool, gpib);
        if (gpib) {
            setGpibDevices(QStringLiteral("13=KTR-720N:silent"));
            openDirect(QStringLiteral("KTR-720N"), true, 13);
        } else {
            startSerialSim(QStringLiteral("KTR-720N"), {QStringLiteral("--silent")});
            openDirect(QStringLiteral("KTR-720N"), false);
        }
        setStep(1, "1ms", {{Vset1, "5"}, {Iset1, "1"}});
        setStep(2, "1ms", {{Vset3, "5"}, {Iset3, "1"}});
        pressTest();
        QCOMPARE(checkedReport(QStringLiteral("(PROCEDURE FINISHED)")),
                 QStringList({"", stepHeaderText(1), "(T)\tVSET1 5.00;ISET1 1.000;OUT1 1;",
                              "(T)\tVout1=n/a(*)\tIout1=n/a(*)", "", stepHeaderText(2),
                              "(T)\tVSET3 5.00;ISET3 1.000;OUT3 1;", "(T)\tVout3=n/a(*)\tIout3=n/a(*)"}));
        if (gpib)
            QVERIFY(sysLines().contains(QStringLiteral("ibrd error")));
    }
};

RUNFIX_MAIN(TestRunReport)
#include "test_run_report.moc"
