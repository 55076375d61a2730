// The run controller on the real window: which rows run, the loop count and its caption,
// Stop in its three places, closing the window during a run, and the cases that do not
// start a run. The instrument is the simulated KTR-720N on the simulated GPIB library.
#include "core/msglog.h"
#include "core/quitsignals.h"
#include "run/report.h"
#include "runfixture.h"
#include "smallfs.h"
#include "ui/readings.h"

#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QStatusBar>

#include <csignal>

using namespace runfix;

class TestRunControl : public Fixture
{
    Q_OBJECT

    int connectedCommands = 0;
    QStringList runCommands() { return simCommands(simLog).mid(connectedCommands); }

    void connectGpib()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        connectTo(QStringLiteral("KTR-720N"), true);
        connectedCommands = simCommands(simLog).size();
    }

    // Records every caption lbProcess shows while the run goes on.
    QStringList *watchCaptions()
    {
        auto *seen = new QStringList;
        auto *poll = new QTimer(win.get());
        connect(poll, &QTimer::timeout, win.get(), [this, seen] {
            if (seen->isEmpty() || seen->last() != win->lbProcess->text())
                *seen << win->lbProcess->text();
        });
        connect(poll, &QObject::destroyed, [seen] { delete seen; });
        poll->start(2);
        return seen;
    }

    QStringList headers(const QStringList &lines)
    {
        QStringList h;
        for (const QString &l : lines) {
            if (l.startsWith(QLatin1String("Step#")) || l.startsWith(QLatin1String("\t[Loop#")))
                h << (l.startsWith(QLatin1String("Step#")) ? l.left(8) : l);
        }
        return h;
    }

    int markerRow()
    {
        for (int r = 1; r <= 300; ++r) {
            if (win->sgStep->cells(0, r).endsWith(QChar(0x25C6)))
                return r;
        }
        return 0;
    }

    // Offline, then Connect to a KTR-720N at address 13 whose every reply comes
    // `latencyMs` late (within the read time-out).
    void connectSlowGpib(int latencyMs)
    {
        win->btnConnectClick(win->btnConnect);
        QVERIFY(win->btnConnect->text() == QLatin1String("Connect"));
        setGpibDevices(QStringLiteral("12=KTR-720N,13=KTR-720N:latency=%1").arg(latencyMs));
        qputenv("PSU_GPIBSIM_TIMEOUT_MS", "1000");
        connectTo(QStringLiteral("KTR-720N"), true, 13);
        connectedCommands = simCommands(simLog).size();
    }

    // Every query line of the system log is followed by its own reply: "*IDN?" by the
    // identity, "VOUTn?;" by volts, "IOUTn?;" by amperes. Returns the identity replies.
    int verifyQueryReplyPairs()
    {
        const QStringList sys = sysLines();
        const QRegularExpression query("^Gpib0#\\d+ > (\\*IDN\\?|VOUT\\d\\?;|IOUT\\d\\?;) \\(");
        int identities = 0;
        for (int i = 0; i < sys.size(); ++i) {
            const QRegularExpressionMatch m = query.match(sys.at(i));
            if (!m.hasMatch())
                continue;
            const QString cmd = m.captured(1);
            const QString reply = i + 1 < sys.size() ? sys.at(i + 1) : QString();
            const QString expected = cmd == "*IDN?"        ? "< CORVANE,KTR-720N,SN000123,V2.01 ("
                                     : cmd.startsWith('V') ? "V ("
                                                           : "A (";
            if (!reply.contains(" < ") || !reply.contains(expected)) {
                qWarning("%s\n%s", qPrintable(sys.at(i)), qPrintable(reply));
                return -1;
            }
            identities += cmd == "*IDN?";
        }
        return identities;
    }

    void expectNothingStarted()
    {
        QVERIFY(reportFiles().isEmpty());
        QVERIFY(runControlsEnabled());
        QVERIFY(!win->Timer1->isActive());
        QCOMPARE(runCommands(), QStringList());
    }

private slots:
    void init()
    {
        setUpWindow();
        connectGpib();
        windowTiming.measMs = 5;
    }
    void cleanup() { tearDown(); }

    // Off, "1" and "3": loop headers only when the count is not 1, the caption per loop.
    void loops_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QStringList>("captions");
        const QString s1 = QStringLiteral("Step#001");
        QTest::newRow("off") << false << "3" << QStringList{s1} << QStringList{"(1/1)"};
        QTest::newRow("1") << true << "1" << QStringList{s1} << QStringList{"(1/1)"};
        QTest::newRow("3") << true << "3" << QStringList{"\t[Loop#1]", s1, "\t[Loop#2]", s1, "\t[Loop#3]", s1}
                           << QStringList{"(1/3)", "(2/3)", "(3/3)"};
    }
    void loops()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, text);
        QFETCH(QStringList, headers);
        QFETCH(QStringList, captions);
        setLoops(enabled, text);
        setStep(1, "40ms", {{Vset1, "5"}, {Iset1, "1"}});
        QStringList *seen = watchCaptions();
        pressTest();
        QCOMPARE(this->headers(reportLines()), headers);
        QCOMPARE(seen->mid(seen->indexOf(captions.first())), captions);
        QCOMPARE(outLines().last(), QStringLiteral("(PROCEDURE FINISHED)"));
        QVERIFY(runControlsEnabled());
    }

    // "0": no step runs, yet the file is created (empty), the outputs are switched off and
    // the run ends normally.
    void loopCountZero()
    {
        setLoops(true, QStringLiteral("0"));
        setStep(1, "40ms", {{Vset1, "5"}, {Iset1, "1"}});
        showMsg(QStringLiteral("before"), 2);
        pressTest();
        QString path;
        QCOMPARE(reportLines(&path), QStringList());
        QVERIFY(QFile::exists(path));
        QCOMPARE(runCommands(), QStringList({""})); // the (empty) switch-off of no used output
        QCOMPARE(outLines(), QStringList({"", "(PROCEDURE FINISHED)"}));
        QCOMPARE(sysLines().last(), "File: " + path + " saved.");
        QVERIFY(runControlsEnabled());
    }

    // A loop count that is no number: the box, nothing disabled, no file, nothing sent.
    void loopCountNotANumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("abc") << "abc";
        QTest::newRow("2x") << "2x";
    }
    void loopCountNotANumber()
    {
        QFETCH(QString, text);
        setLoops(true, text);
        setStep(1, "40ms", {{Vset1, "5"}, {Iset1, "1"}});
        const QStringList sysBefore = sysLines();
        pressTest();
        QCOMPARE(boxes, QStringList({"Loop time format error"}));
        expectNothingStarted();
        QCOMPARE(sysLines(), sysBefore);
    }

    // A unit field of the Readings page that is not plain text of at most 200 characters:
    // the box names the field and why, nothing disabled, no file, nothing sent; once the
    // field is put right, Test runs.
    void unitFieldRefused_data()
    {
        QTest::addColumn<QString>("field"); // the line edit
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("box");
        const QString tail = QStringLiteral(". The test is not started.");
        QTest::newRow("DUT with a TAB") << "edDut"
                                        << "SN\t42"
                                        << "The DUT field of the Readings page is refused: the character U+0009 at "
                                           "position 3 is a control character"
                                               + tail;
        QTest::newRow("operator too long") << "edOperator" << QString(201, 'o')
                                           << "The Operator field of the Readings page is refused: 201 characters are "
                                              "more than the 200 allowed"
                                                  + tail;
        QTest::newRow("station with a direction override")
            << "edStation"
            << "bench" + QString(QChar(0x202e)) + "3"
            << "The Station field of the Readings page is refused: the character U+202E at position 6 is a "
               "bidirectional control"
                   + tail;
    }
    void unitFieldRefused()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, box);
        auto *edit = win->pcMain_shReadings->findChild<QLineEdit *>(field);
        QVERIFY(edit);
        edit->setText(value);
        QCOMPARE(edit->text(), value);
        setStep(1, "40ms", {{Vset1, "5"}, {Iset1, "1"}});
        const QStringList sysBefore = sysLines();
        pressTest();
        QCOMPARE(boxes, QStringList({box}));
        expectNothingStarted();
        QCOMPARE(sysLines(), sysBefore);
        QVERIFY(edit->isEnabled());

        boxes.clear();
        edit->setText(QStringLiteral("bench 3"));
        pressTest();
        QCOMPARE(boxes, QStringList());
        QCOMPARE(reportFiles().size(), 1);
        QVERIFY(edit->isEnabled());
    }

    // "Infinite": the caption shows the infinity sign; Stop during the one step of loop 3
    // lets loop 4 start (caption, header) and end the run there.
    void infiniteEndedByStop()
    {
        setLoops(true, QStringLiteral("Infinite"));
        setStep(1, "20ms", {{Vset1, "5"}, {Iset1, "1"}});
        const QString inf = QString(QChar(0x221E));
        QStringList *seen = watchCaptions();
        onceWhen([&] { return win->lbProcess->text() == "(3/" + inf + ")"; }, [&] { win->btnStop->click(); });
        pressTest();
        if (seen->last() != win->lbProcess->text()) // loop 4 ends before the next look
            *seen << win->lbProcess->text();
        QCOMPARE(seen->mid(seen->indexOf("(1/" + inf + ")")),
                 QStringList({"(1/" + inf + ")", "(2/" + inf + ")", "(3/" + inf + ")", "(4/" + inf + ")"}));
        const QStringList lines = reportLines();
        QCOMPARE(lines.last(), QStringLiteral("\t[Loop#4]"));
        QCOMPARE(headers(lines), QStringList({"\t[Loop#1]", "Step#001", "\t[Loop#2]", "Step#001", "\t[Loop#3]",
                                              "Step#001", "\t[Loop#4]"}));
        QCOMPARE(outLines().mid(outLines().size() - 3), QStringList({"\t[Loop#4]", "", "(USER BREAK)"}));
        QCOMPARE(runCommands().last(), QStringLiteral("OUT1 0;"));
        QCOMPARE(markerRow(), 0); // loop 4 cleared the marker and ran no step
        QVERIFY(runControlsEnabled());
    }

    // Stop in its three places, and during the delay.
    void stop_data()
    {
        QTest::addColumn<QString>("loops");  // "" = looping off
        QTest::addColumn<int>("stopInStep"); // Stop once this step's marker shows
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("lastLine"); // pattern of the report's last line
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QString>("endLine");
        QTest::addColumn<QString>("switchOff");
        QTest::addColumn<int>("progress"); // -1: not full
        QTest::newRow("middle step") << "" << 2 << 0 << "^\\(.*\\)\\tVout2=2.00\\tIout2=0.200$"
                                     << QStringList{"Step#001", "Step#002"} << "(USER BREAK)"
                                     << "OUT1 0;OUT2 0;OUT3 0;" << -1;
        QTest::newRow("last step, loops left")
            << "2" << 3 << 0 << "^\\t\\[Loop#2\\]$"
            << QStringList{"\t[Loop#1]", "Step#001", "Step#002", "Step#003", "\t[Loop#2]"} << "(USER BREAK)"
            << "OUT1 0;OUT2 0;OUT3 0;" << -1;
        QTest::newRow("last step of the last loop")
            << "" << 3 << 0 << "^\\(.*\\)\\tVout3=3.00\\tIout3=0.300$"
            << QStringList{"Step#001", "Step#002", "Step#003"} << "(PROCEDURE FINISHED)"
            << "OUT1 0;OUT2 0;OUT3 0;" << 10000;
        QTest::newRow("during the delay") << "" << 2 << 400 << "^\\(.*\\)\\tVout2=2.00\\tIout2=0.200$"
                                          << QStringList{"Step#001", "Step#002"} << "(USER BREAK)"
                                          << "OUT1 0;OUT2 0;OUT3 0;" << -1;
    }
    void stop()
    {
        QFETCH(QString, loops);
        QFETCH(int, stopInStep);
        QFETCH(int, delay);
        QFETCH(QString, lastLine);
        QFETCH(QStringList, headers);
        QFETCH(QString, endLine);
        QFETCH(QString, switchOff);
        QFETCH(int, progress);
        setLoops(!loops.isEmpty(), loops);
        windowTiming.delayMs = delay;
        // Steps after step 1 last an hour: only Stop ends them in time.
        setStep(1, "10ms", {{Vset1, "5"}, {Iset1, "1"}});
        setStep(2, stopInStep == 2 ? "1hr" : "10ms", {{Vset2, "2"}, {Iset2, "1"}});
        setStep(3, "1hr", {{Vset3, "3"}, {Iset3, "1"}});
        onceWhen([&] { return markerRow() == stopInStep; }, [&] { win->btnStop->click(); });
        pressTest();
        const QStringList lines = reportLines();
        QVERIFY2(QRegularExpression(lastLine).match(lines.last()).hasMatch(), qPrintable(lines.last()));
        QCOMPARE(this->headers(lines), headers);
        QCOMPARE(outLines().last(), endLine);
        QCOMPARE(runCommands().last(), switchOff);
        if (progress >= 0)
            QCOMPARE(win->pgbProcedure->value(), progress);
        else
            QVERIFY(win->pgbProcedure->value() < 10000);
        if (delay > 0) { // the delay and one readback cycle still ran
            const int header = lines.indexOf(QRegularExpression("Step#002 =+"));
            QVERIFY2(lines.size() - header == 3, qPrintable(lines.join('\n')));
        }
        QVERIFY(runControlsEnabled());
    }

    // A step without active output and measTime 0 makes no exchange and no wait; the
    // window still handles its events once per cycle, so Stop ends an hour-long step.
    void stopInStepWithoutExchange()
    {
        windowTiming.measMs = 0;
        setStep(1, "1hr");
        onceWhen([&] { return markerRow() == 1; }, [&] { win->btnStop->click(); });
        pressTest();
        const QStringList lines = reportLines();
        QCOMPARE(lines.mid(0, 3), QStringList({"", stepHeaderText(1), lines.at(2).left(14) + "\t"}));
        QVERIFY(lines.size() >= 4);
        QCOMPARE(outLines().last(), QStringLiteral("(PROCEDURE FINISHED)"));
        QCOMPARE(runCommands(), QStringList({"", ""}));
    }

    // More than 1000 report lines: the output log starts again from empty, the file keeps
    // every line.
    void longRunLogCap()
    {
        windowTiming.measMs = 0;
        setStep(1, "400ms");
        pressTest();
        const QStringList file = reportLines();
        QVERIFY2(file.size() > 1100, qPrintable(QString::number(file.size())));
        QStringList out = outLines();
        QCOMPARE(out.mid(out.size() - 2), QStringList({"", "(PROCEDURE FINISHED)"}));
        out.resize(out.size() - 2);
        QVERIFY(out.size() <= 1001);
        QCOMPARE(out, file.mid(file.size() - out.size()));
    }

    // Stop while no run is going on does not touch the next run.
    void stopWhileIdle()
    {
        win->btnStop->click();
        setStep(1, "10ms", {{Vset1, "5"}, {Iset1, "1"}});
        setStep(2, "10ms", {{Vset2, "5"}, {Iset2, "1"}});
        pressTest();
        QCOMPARE(headers(reportLines()), QStringList({"Step#001", "Step#002"}));
        QCOMPARE(outLines().last(), QStringLiteral("(PROCEDURE FINISHED)"));
    }

    // No first step: Test only parses (and locks) the grid and renumbers row 1.
    void noStep_data()
    {
        QTest::addColumn<QString>("period");
        QTest::newRow("*") << "*";
        QTest::newRow("empty") << "";
        QTest::newRow("no unit") << "5";
    }
    void noStep()
    {
        QFETCH(QString, period);
        setStep(1, period, {{Vset1, "5"}, {Iset1, "1"}});
        setStep(2, "10ms", {{Vset1, "5"}, {Iset1, "1"}});
        win->sgStep->setCells(0, 1, QStringLiteral("001  ") + QChar(0x25C6));
        showMsg(QStringLiteral("out"), 2);
        const QStringList sysBefore = sysLines();
        pressTest();
        expectNothingStarted();
        QVERIFY(boxes.isEmpty());
        QCOMPARE(outLines(), QStringList({"out"}));
        QCOMPARE(sysLines(), sysBefore);
        QCOMPARE(win->sgStep->cells(0, 1), QStringLiteral("001"));
        QVERIFY(!win->sgStep->isEditing());
    }

    // A "*" in row 5 ends the procedure at step 4; the outputs used are switched off together.
    void procedureEndsAtStar()
    {
        setStep(1, "10ms", {{Vset1, "5"}, {Iset1, "1"}});
        setStep(2, "10ms", {{Vset2, "5"}, {Iset2, "1"}});
        setStep(3, "10ms");
        setStep(4, "10ms");
        setStep(5, "*", {{Vset3, "5"}, {Iset3, "1"}});
        setStep(6, "10ms", {{Vset3, "5"}, {Iset3, "1"}});
        pressTest();
        QCOMPARE(headers(reportLines()), QStringList({"Step#001", "Step#002", "Step#003", "Step#004"}));
        QCOMPARE(runCommands().last(), QStringLiteral("OUT1 0;OUT2 0;"));
        QVERIFY(!runCommands().join('|').contains(QLatin1String("OUT3")));
    }

    // A negative period does not start the procedure.
    void negativePeriod()
    {
        setStep(1, "10ms", {{Vset1, "5"}, {Iset1, "1"}});
        setStep(2, "10ms");
        setStep(3, "-5sec", {{Vset1, "5"}, {Iset1, "1"}});
        pressTest();
        QCOMPARE(boxes, QStringList({"Step 003: negative period, the procedure is not started."}));
        expectNothingStarted();
    }

    // Closing the window during a run ends the run as Stop does, then closes the window.
    void closeDuringRun()
    {
        setStep(1, "10ms", {{Vset1, "5"}, {Iset1, "1"}});
        setStep(2, "1hr", {{Vset2, "5"}, {Iset2, "1"}});
        setStep(3, "10ms", {{Vset3, "5"}, {Iset3, "1"}});
        bool visibleAfterClose = false;
        onceWhen([&] { return markerRow() == 2; },
                 [&] {
                     win->close();
                     visibleAfterClose = win->isVisible();
                 });
        pressTest();
        QVERIFY(visibleAfterClose); // the close waited for the run to end
        QTRY_VERIFY(!win->isVisible());

        QString path;
        const QStringList file = reportLines(&path);
        QCOMPARE(outLines(), file + QStringList({"", "(USER BREAK)"}));
        QCOMPARE(headers(file), QStringList({"Step#001", "Step#002"}));
        QCOMPARE(sysLines().last(), "File: " + path + " saved.");
        QCOMPARE(runCommands().last(), QStringLiteral("OUT1 0;OUT2 0;OUT3 0;"));
        const auto state = simState(simStatePath);
        QCOMPARE(state.value("12.out1.on"), QStringLiteral("0"));
        QCOMPARE(state.value("12.out2.on"), QStringLiteral("0"));
        QVERIFY(!win->Timer1->isActive());
        QVERIFY(runControlsEnabled());
    }

    // Queries clicked all through a run with a slow instrument (every reply 100 ms late),
    // arriving inside every kind of wait (the delay, the read-back wait, an exchange's
    // short wait and its wait for the driver): each is carried out between the run's
    // exchanges, the run ends normally, every reading is its output's own, and the
    // switch-off is the run's last command.
    void queriesDuringARun()
    {
        connectSlowGpib(100);
        windowTiming.delayMs = 150;
        windowTiming.measMs = 40;
        setStep(1, "1500ms", {{Vset1, "5"}, {Iset1, "1"}});
        setStep(2, "1500ms", {{Vset2, "2"}, {Iset2, "0.5"}});
        win->lbedCmd->setText(QStringLiteral("*IDN?"));
        int clicks = 0;
        QTimer clicker;
        clicker.setInterval(70);
        connect(&clicker, &QTimer::timeout, this, [&] {
            ++clicks;
            win->btnMcmd_Query->click();
        });
        clicker.start();
        pressTest();
        clicker.stop();
        QVERIFY2(clicks >= 10, qPrintable(QString::number(clicks)));
        QCOMPARE(outLines().last(), QStringLiteral("(PROCEDURE FINISHED)"));
        int readbacks = 0;
        for (const QString &l : reportLines()) {
            if (!l.contains(QLatin1String("\tVout")))
                continue;
            ++readbacks;
            QVERIFY2(l.endsWith(QLatin1String("\tVout1=5.00\tIout1=0.500"))
                         || l.endsWith(QLatin1String("\tVout2=2.00\tIout2=0.200")),
                     qPrintable(l));
        }
        QVERIFY(readbacks >= 4);
        QCOMPARE(verifyQueryReplyPairs(), clicks);
        QStringList runOwn = runCommands();
        runOwn.removeAll(QStringLiteral("*IDN?"));
        QCOMPARE(runOwn.last(), QStringLiteral("OUT1 0;OUT2 0;"));
        QCOMPARE(runOwn.count(QStringLiteral("OUT1 0;OUT2 0;")), 1);
        QCOMPARE(simState(simStatePath).value("13.out1.on"), QStringLiteral("0"));
        QCOMPARE(simState(simStatePath).value("13.out2.on"), QStringLiteral("0"));
        QVERIFY(runControlsEnabled());
    }

    // "Save chart" during a run: the dialog does not hold the run up (the read-back lines
    // go on, nothing is modal, Stop works); the PNG is written once the name is chosen.
    void saveChartDuringARun()
    {
        windowTiming.measMs = 30;
        setStep(1, "1hr", {{Vset1, "5"}, {Iset1, "1"}});
        QString png; // the name the dialog proposes: the report's, in output/
        QFileDialog *dialog = nullptr;
        int linesAtOpen = -1, linesBeforeAccept = -1;
        bool shown = false, modal = true;
        onceWhen([&] { return markerRow() == 1 && outLines().size() >= 4; },
                 [&] {
                     win->pcMain_shReadings->btnSaveChart->click(); // returns at once
                     dialog = win->pcMain_shReadings->findChild<QFileDialog *>(QStringLiteral("sdlgChart"));
                     linesAtOpen = outLines().size();
                     QTimer::singleShot(800, win.get(), [&] {
                         linesBeforeAccept = outLines().size();
                         shown = dialog && dialog->isVisible();
                         modal = QApplication::activeModalWidget() != nullptr;
                         png = dialog->selectedFiles().value(0);
                         QMetaObject::invokeMethod(dialog, "accept"); // the operator's Save
                         win->btnStop->click();
                     });
                 });
        pressTest();
        QVERIFY(dialog);
        QVERIFY(shown);
        QVERIFY(!modal);
        QVERIFY2(linesBeforeAccept >= linesAtOpen + 3,
                 qPrintable(QString("%1 %2").arg(linesAtOpen).arg(linesBeforeAccept)));
        QFile f(png);
        QString report;
        reportLines(&report);
        QCOMPARE(png, report.chopped(4) + ".png");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
        QVERIFY(sysLines().contains("File: " + png + " saved."));
        QCOMPARE(outLines().last(), QStringLiteral("(PROCEDURE FINISHED)"));
        QVERIFY(!dialog->isVisible());
    }

    // A stop that cannot wait (the window closing, SIGTERM as the window takes it) inside
    // every kind of wait of a run whose waits last 30 minutes: the wait ends at once, an
    // exchange in progress (the run's, or a Query's inside the read-back wait) completes,
    // then the run ends as Stop does (switch-off, report closed, end lines) and the
    // window closes. The clock stays in view beside the status bar's message.
    void stopThatCannotWait_data()
    {
        QTest::addColumn<QString>("how");   // "close" or "SIGTERM"
        QTest::addColumn<QString>("where"); // "delay", "read-back wait", "exchange", "Query"
        for (const char *how : {"close", "SIGTERM"}) {
            for (const char *where : {"delay", "read-back wait", "exchange", "Query"})
                QTest::addRow("%s in the %s", how, where) << how << where;
        }
    }
    void stopThatCannotWait()
    {
        QFETCH(QString, how);
        QFETCH(QString, where);
        const int thirtyMinutes = 1800000;
        connectSlowGpib(where == "exchange" || where == "Query" ? 300 : 0);
        windowTiming.delayMs = where == "delay" ? thirtyMinutes : 0;
        windowTiming.measMs = where == "delay" ? 0 : thirtyMinutes;
        setStep(1, "1hr", {{Vset1, "5"}, {Iset1, "1"}});
        setStep(2, "10ms", {{Vset2, "2"}, {Iset2, "0.5"}}); // not run; switched off as at Stop
        installQuitSignals([this](int) { win->close(); });  // as the window's entry point does
        QElapsedTimer sinceStop;
        bool stoppingShown = false;
        auto stop = [&] {
            sinceStop.start();
            if (how == "close")
                win->close();
            else
                ::kill(::getpid(), SIGTERM); // taken in the event loop, inside the wait
            QTRY_VERIFY(runWaitsCut());
            stoppingShown = win->sbMain->currentMessage() == TfrmMain::kRunStoppingText
                            && win->sbMainPanel0->isVisible() && win->sbMainPanel0->geometry() == QRect(2, 3, 80, 14);
        };
        auto lastSys = [&] { return sysLines().value(sysLines().size() - 1); };
        if (where == "delay") {
            onceWhen([&] { return lastSys().contains("> VSET1"); }, stop);
        } else if (where == "read-back wait") {
            onceWhen([&] { return lastSys().contains("< 0.500A"); }, stop);
        } else if (where == "exchange") {
            onceWhen([&] { return lastSys().contains("> VOUT1?;"); }, stop);
        } else {
            onceWhen([&] { return lastSys().contains("< 0.500A"); },
                     [&] {
                         win->lbedCmd->setText(QStringLiteral("*IDN?"));
                         QTimer::singleShot(100, win.get(), stop); // inside the Query's wait
                         win->btnMcmd_Query->click();
                     });
        }
        pressTest();
        const qint64 took = sinceStop.isValid() ? sinceStop.elapsed() : -1;
        installQuitSignals(nullptr);
        qInfo("the run ended %lld ms after the stop", took);
        QVERIFY(took >= 0);
        QVERIFY2(took < 15000, qPrintable(QString::number(took))); // the waits last 30 minutes
        QVERIFY(stoppingShown);
        QTRY_VERIFY(!win->isVisible());

        QString path;
        const QStringList file = reportLines(&path);
        QCOMPARE(outLines(), file + QStringList({"", "(USER BREAK)"}));
        QCOMPARE(headers(file), QStringList({"Step#001"}));
        if (where == "delay") // no read-back after the cut delay
            QVERIFY2(file.last().contains("\tVSET1 "), qPrintable(file.last()));
        else // the cycle in progress completed
            QVERIFY2(file.last().endsWith("\tVout1=5.00\tIout1=0.500"), qPrintable(file.last()));
        QCOMPARE(sysLines().last(), "File: " + path + " saved.");
        QVERIFY(verifyQueryReplyPairs() == (where == "Query" ? 1 : 0));
        QStringList runOwn = runCommands();
        runOwn.removeAll(QStringLiteral("*IDN?"));
        QCOMPARE(runOwn.last(), QStringLiteral("OUT1 0;OUT2 0;"));
        const auto state = simState(simStatePath);
        for (const char *key : {"13.out1.on", "13.out2.on"})
            QCOMPARE(state.value(key), QStringLiteral("0"));
        QVERIFY(!win->Timer1->isActive());
        QVERIFY(runControlsEnabled());
    }

    // The window closes at once when no run is going on.
    void closeWhileIdle()
    {
        win->close();
        QVERIFY(!win->isVisible());
    }

    // A report file that cannot be created: said in the system log, the run goes on.
    void reportNotCreatable()
    {
        QVERIFY(QDir(exeDir).rmdir(QStringLiteral("output")));
        setStep(1, "10ms", {{Vset1, "5"}, {Iset1, "1"}});
        pressTest();
        QVERIFY(!QDir(exeDir + "output").exists());
        const QStringList sys = sysLines();
        const int i =
            sys.indexOf(QRegularExpression("^File: .*/output/KTR-720N_\\d{8}_\\d{6}\\.txt could not be created\\.$"));
        QVERIFY2(i == 0, qPrintable(sys.join('\n')));                // the first line after the logs were cleared
        QVERIFY(sys.indexOf(QRegularExpression(".* saved\\.")) < 0); // (whole-line match)
        QCOMPARE(sys.last(), sys.first());                           // said again at the end, in place of "saved"
        QCOMPARE(headers(outLines()), QStringList({"Step#001"}));
        QCOMPARE(outLines().last(), QStringLiteral("(PROCEDURE FINISHED)"));
        QCOMPARE(runCommands().last(), QStringLiteral("OUT1 0;"));
    }

    // A report whose lines cannot be written (a full disk): the run goes on, and its last
    // report line in the system log names the failure and the lines missing in place of
    // "saved".
    void reportNotWritable()
    {
        SmallFs fs;
        if (!fs.ok())
            QSKIP(qPrintable(fs.skipReason()));
        const QString output = exeDir + QStringLiteral("output");
        QVERIFY(QDir(output).removeRecursively());
        QVERIFY(QFile::link(fs.path(), output));
        fs.fill();
        setStep(1, "10ms", {{Vset1, "5"}, {Iset1, "1"}});
        pressTest();
        QFile::remove(output);
        QVERIFY(QDir().mkpath(output));
        const QStringList sys = sysLines();
        const QString name = "^File: .*/output/KTR-720N_\\d{8}_\\d{6}\\.txt ";
        const QRegularExpression first(
            name + "could not be written \\(No space left on device\\); later lines are tried again\\.$");
        const QRegularExpression last(name
                                      + "could not be written: \\d+ lines missing \\(No space left on device\\)\\.$");
        QCOMPARE(sys.filter(first).size(), 1);
        QCOMPARE(sys.filter(last).size(), 1);
        QVERIFY(sys.indexOf(QRegularExpression(".* saved\\.")) < 0);
        QCOMPARE(headers(outLines()), QStringList({"Step#001"}));
        QCOMPARE(outLines().last(), QStringLiteral("(PROCEDURE FINISHED)"));
        QCOMPARE(runCommands().last(), QStringLiteral("OUT1 0;"));
    }
};

RUNFIX_MAIN(TestRunControl)
#include "test_run_control.moc"
