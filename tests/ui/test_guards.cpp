// The operator's guards in the real window, offscreen, against psu-sim on a pseudo-terminal:
// limits.conf and the window's --max-v / --max-i (a step beyond a limit refused by one box,
// a typed Write or Query beyond one not sent, a bad file named at start, the limits on the
// Readings page) and the keys of the main actions (each does what its click does, only
// while its control is enabled, also during a run; Ctrl+Tab leaves the grid).
#include "run/runfixture.h"
#include "setup/limits.h"
#include "testfiles.h"
#include "ui/dialogseam.h"
#include "ui/readings.h"

#include <QLineEdit>
#include <QShortcut>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>

using namespace runfix;

class TestGuards : public Fixture
{
    Q_OBJECT

    // A new window whose data folder holds limits.conf with `conf` (a null text: no file),
    // started with the limit options `options`.
    void restartWindow(const QByteArray &conf, const QStringList &options = {})
    {
        win.reset();
        boxes.clear();
        const QString path = exeDir + kLimitsFileName;
        QFile::remove(path);
        if (!conf.isNull()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(conf), conf.size());
        }
        windowLimitOptions = OutputLimits();
        QString error;
        QVERIFY2(parseLimitArguments(options, &windowLimitOptions, &error), qPrintable(error));
        win = std::make_unique<TfrmMain>();
        win->show();
        win->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(win.get()));
    }

    QStringList commandsSince(int n) { return simCommands(simLog).mid(n); }

    // What the instrument received after its first `n` commands and before a query sent
    // now as a mark: the link keeps the order, so whatever went out before is there.
    QStringList sentBeforeMark(int n)
    {
        const QString mark = theLink.id_query;
        comm_io(&theLink, mark, 1);
        QStringList got;
        if (!QTest::qWaitFor(
                [&] {
                    got = commandsSince(n);
                    return !got.isEmpty() && got.last() == mark;
                },
                5000))
            return {QStringLiteral("<the mark did not arrive>")};
        got.removeLast();
        return got;
    }

    // A key pressed where the focus is, as the operator presses it.
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QWidget *to = QApplication::focusWidget() ? QApplication::focusWidget() : win.get();
        QTest::keyClick(to, Qt::Key(key), mods);
    }

    QLabel *limitsView() { return win->pcMain_shReadings->findChild<QLabel *>(QStringLiteral("lbLimits")); }

private slots:
    void init()
    {
        setUpWindow();
        win->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(win.get()));
    }
    void cleanup()
    {
        windowLimitOptions = OutputLimits();
        seams::setFileDialogHandler(nullptr);
        tearDown();
    }

    // --- limits ---

    // Test with a step beyond a limit: one box naming the step, the cell and the limit; no
    // run (the instrument received nothing after the identity check, no report, the
    // controls as they were).
    void stepBeyondALimitIsNotRun_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("steps"); // "period|col=value|..."
        QTest::addColumn<QString>("box");
        QTest::newRow("KTR-720N, Vset1")
            << "KTR-720N" << QByteArray("max_v1 = 5\n") << QStringList() << QStringList{"1sec|2=50|3=1"}
            << "Step 001, Vset1: 50.00 V is above the limit max_v1 = 5 V (limits.conf line 1). The procedure is not "
               "started.";
        QTest::newRow("an option over the file")
            << "KTR-720N" << QByteArray("# bench 3\nmax_v1 = 60\n") << QStringList{"--max-v", "1=5"}
            << QStringList{"1sec|2=50|3=1"}
            << "Step 001, Vset1: 50.00 V is above the limit max_v1 = 5 V (--max-v 1=5). The procedure is not started.";
        QTest::newRow("DVX-6480, step 2, Iset2")
            << "DVX-6480" << QByteArray("max_i2 = 0.5\n") << QStringList()
            << QStringList{"1sec|2=5|3=1", "1sec|8=5|9=0.6"}
            << "Step 002, Iset2: 0.6000 A is above the limit max_i2 = 0.5 A (limits.conf line 1). The procedure is "
               "not started.";
        QTest::newRow("KTR-150, fixed output at 5 V")
            << "KTR-150" << QByteArray("max_v3 = 3.3\n") << QStringList() << QStringList{"1sec|2=1|3=0.1", "1sec|14=5"}
            << "Step 002, Vset3: 5 V (VDD5) is above the limit max_v3 = 3.3 V (limits.conf line 1). The procedure is "
               "not started.";
    }
    void stepBeyondALimitIsNotRun()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, conf);
        QFETCH(QStringList, options);
        QFETCH(QStringList, steps);
        QFETCH(QString, box);
        restartWindow(conf, options);
        QCOMPARE(boxes, QStringList());
        startSerialSim(model);
        connectTo(model, false);
        const int connected = simCommands(simLog).size();
        QCOMPARE(connected, 1); // the identity query
        for (int s = 0; s < steps.size(); ++s) {
            const QStringList f = steps[s].split(QLatin1Char('|'));
            QMap<int, QString> cells;
            for (const QString &c : f.mid(1))
                cells.insert(c.section(QLatin1Char('='), 0, 0).toInt(), c.section(QLatin1Char('='), 1));
            setStep(s + 1, f.first(), cells);
        }
        pressTest();
        QCOMPARE(boxes, QStringList{box});
        QCOMPARE(sentBeforeMark(connected), QStringList());
        QCOMPARE(reportFiles(), QStringList());
        QCOMPARE(outLines(), QStringList());
        QVERIFY(runControlsEnabled());
        QVERIFY(!win->Timer1->isActive());
    }

    // Within the limits (equal to one included) a run goes as it always has.
    void stepWithinTheLimitsRuns()
    {
        restartWindow("max_v1 = 5\nmax_i1 = 1\n");
        startSerialSim(QStringLiteral("KTR-720N"));
        connectTo(QStringLiteral("KTR-720N"), false);
        const int connected = simCommands(simLog).size();
        setStep(1, QStringLiteral("1ms"), {{Vset1, QStringLiteral("5")}, {Iset1, QStringLiteral("1")}});
        pressTest();
        QCOMPARE(boxes, QStringList());
        const QStringList sent = commandsSince(connected);
        QVERIFY2(sent.value(0) == QLatin1String("VSET1 5.00;ISET1 1.000;OUT1 1;"), qPrintable(sent.join('|')));
        QCOMPARE(sent.last(), QStringLiteral("OUT1 0;"));
        QCOMPARE(reportFiles().size(), 1);
    }

    // A typed Write or Query that programs an output beyond a limit, in the chosen model's
    // command set: a box, and nothing sent. Anything else goes out as typed.
    void typedCommandBeyondALimit_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("conf"); // null: no file
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("write");
        QTest::addColumn<QString>("box"); // empty: sent
        const QByteArray conf("max_v1 = 5\nmax_i1 = 1\nmax_v3 = 3.3\n");
        QTest::newRow("no limits file: sent") << "KTR-720N" << QByteArray() << "VSET1 50" << true << "";
        QTest::newRow("Write beyond") << "KTR-720N" << conf << "VSET1 50" << true
                                      << "Not sent: \"VSET1 50\" sets the voltage of output 1 to 50 V, above the limit "
                                         "max_v1 = 5 V (limits.conf line 1).";
        QTest::newRow("Query with a setting beyond")
            << "KTR-720N" << conf << "vset1 1;iset1 2;VSET1?" << false
            << "Not sent: \"iset1 2\" sets the current of output 1 to 2 A, above the limit max_i1 = 1 A (limits.conf "
               "line 2).";
        QTest::newRow("Write within") << "KTR-720N" << conf << "VSET1 5;ISET1 1" << true << "";
        QTest::newRow("Query of a setting") << "KTR-720N" << conf << "VSET1?" << false << "";
        QTest::newRow("Write of a value that cannot be checked")
            << "DVX-6480" << conf << "VSET1 MAX" << true
            << "Not sent: \"VSET1 MAX\" sets the voltage of output 1 to \"MAX\", which cannot be checked against the "
               "limit max_v1 = 5 V (limits.conf line 1).";
        QTest::newRow("KTR-150: VDD5 beyond") << "KTR-150" << conf << "VDD5" << true
                                              << "Not sent: \"VDD5\" sets the voltage of output 3 to 5 V, above the "
                                                 "limit max_v3 = 3.3 V (limits.conf line 3).";
        QTest::newRow("KTR-150: VSET1 beyond") << "KTR-150" << conf << "VSET1 5.5" << false
                                               << "Not sent: \"VSET1 5.5\" sets the voltage of output 1 to 5.5 V";
        QTest::newRow("KTR-150: VDD3 within") << "KTR-150" << conf << "VDD3" << true << "";
    }
    void typedCommandBeyondALimit()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, conf);
        QFETCH(QString, text);
        QFETCH(bool, write);
        QFETCH(QString, box);
        restartWindow(conf);
        startSerialSim(model);
        connectTo(model, false);
        const int connected = simCommands(simLog).size();
        const QStringList logBefore = sysLines();
        win->lbedCmd->setText(text);
        (write ? win->btnMcmd_Write : win->btnMcmd_Query)->click();
        if (box.isEmpty()) {
            QCOMPARE(boxes, QStringList());
            QTRY_COMPARE_WITH_TIMEOUT(commandsSince(connected), QStringList{text}, 5000);
        } else {
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.first().startsWith(box), qPrintable(boxes.first()));
            QCOMPARE(sysLines(), logBefore); // no exchange logged
            QCOMPARE(sentBeforeMark(connected), QStringList());
        }
    }

    // A limits file with a bad line: named in a box once the window is up; the file is not
    // used (a step it would have refused runs; the options still hold), and the Readings
    // page says so.
    void badLimitsFileIsNamed()
    {
        restartWindow("max_v1 = 5\nmax_v1 = 6\n", {"--max-i", "2=1"});
        QTRY_COMPARE(boxes.size(), 1);
        const QString path = exeDir + kLimitsFileName;
        QCOMPARE(boxes.first(),
                 QStringLiteral("The limits file %1 is not used: line 2 (\"max_v1 = 6\"): max_v1 is given "
                                "twice (first on limits.conf line 1). No limit of it is in force.")
                     .arg(path));
        QVERIFY(!operatorLimits.limits.v[0].set);
        QVERIFY(operatorLimits.limits.i[1].set);
        QLabel *view = limitsView();
        QVERIFY(view && view->isVisibleTo(win->pcMain_shReadings));
        QVERIFY2(view->text().contains(QStringLiteral("max_i2 1 A (--max-i)")), qPrintable(view->text()));
        QVERIFY2(view->text().contains(QStringLiteral("limits.conf not used: line 2")), qPrintable(view->text()));
        QApplication::processEvents();
        QCOMPARE(boxes.size(), 1); // once
    }

    // The Readings page: the limits in force and where each came from, above the verdict
    // table; with no file and no option, the page exactly as it was.
    void readingsPageShowsTheLimits()
    {
        TReadingsPage *page = win->pcMain_shReadings;
        const QRect tableAsBuilt = page->tvStepVerdicts->geometry();
        QVERIFY(!limitsView() || !limitsView()->isVisibleTo(page));

        restartWindow("max_v1 = 5\nmax_i1 = 0.5 A\n", {"--max-v", "2=12"});
        page = win->pcMain_shReadings;
        win->pcMain->setCurrentWidget(page);
        QLabel *view = limitsView();
        QVERIFY(view);
        QTRY_VERIFY(view->isVisible());
        QCOMPARE(view->text(),
                 QStringLiteral("Limits in force: max_v1 5 V, max_i1 0.5 A (limits.conf); max_v2 12 V (--max-v)"));
        QVERIFY(view->toolTip().contains(exeDir + kLimitsFileName));
        QVERIFY(view->toolTip().contains(QStringLiteral("max_v2 = 12 V (--max-v 2=12)")));
        const QRect table = page->tvStepVerdicts->geometry();
        QVERIFY(page->rect().contains(view->geometry()));
        QVERIFY(!view->geometry().intersects(table));
        QVERIFY(!view->geometry().intersects(page->chvReadings->geometry()));
        QCOMPARE(table.bottom(), tableAsBuilt.bottom());
        QVERIFY(table.top() > tableAsBuilt.top());
        QVERIFY(view->fontMetrics().horizontalAdvance(view->text()) <= view->width()); // nothing cut off

        restartWindow("# no limit on this bench\n");
        QVERIFY(limitsView()->text().contains(QStringLiteral("none (limits.conf sets none)")));
        restartWindow(QByteArray());
        QVERIFY(!limitsView()->isVisibleTo(win->pcMain_shReadings));
        QCOMPARE(win->pcMain_shReadings->tvStepVerdicts->geometry(), tableAsBuilt);
        QCOMPARE(boxes, QStringList());
    }

    // --- keys ---

    // Each key clicks its button while the button is enabled, wherever the focus is in the
    // window, and does nothing while it is disabled. The tooltip names the key.
    void keysClickTheirButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<QString>("keyText");
        QTest::newRow("F5 Test") << "btnTest" << int(Qt::Key_F5) << 0 << "F5";
        QTest::newRow("Shift+F5 Stop") << "btnStop" << int(Qt::Key_F5) << int(Qt::ShiftModifier) << "Shift+F5";
        QTest::newRow("Ctrl+N New") << "btnClrCell" << int(Qt::Key_N) << int(Qt::ControlModifier) << "Ctrl+N";
        QTest::newRow("Ctrl+E Edit") << "btnEdit" << int(Qt::Key_E) << int(Qt::ControlModifier) << "Ctrl+E";
        QTest::newRow("Ctrl+O Load") << "btnTPeditor_Load" << int(Qt::Key_O) << int(Qt::ControlModifier) << "Ctrl+O";
        QTest::newRow("Ctrl+S Save as") << "btnTPeditor_Save" << int(Qt::Key_S) << int(Qt::ControlModifier) << "Ctrl+S";
        QTest::newRow("Ctrl+Enter Query")
            << "btnMcmd_Query" << int(Qt::Key_Return) << int(Qt::ControlModifier) << "Ctrl+Enter";
        QTest::newRow("Ctrl+Enter (keypad) Query")
            << "btnMcmd_Query" << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << "Ctrl+Enter";
        QTest::newRow("Ctrl+Shift+Enter Write") << "btnMcmd_Write" << int(Qt::Key_Return)
                                                << int(Qt::ControlModifier | Qt::ShiftModifier) << "Ctrl+Shift+Enter";
    }
    void keysClickTheirButtons()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(QString, keyText);
        auto *b = win->findChild<QPushButton *>(button);
        QVERIFY(b);
        const QString caption = b->text();
        QVERIFY2(b->toolTip().endsWith(QStringLiteral("(%1)").arg(keyText)), qPrintable(b->toolTip()));
        seams::setFileDialogHandler([](QFileDialog *) { return QString(); }); // Load, Save as: cancelled
        QSignalSpy clicks(b, &QAbstractButton::clicked);
        // from each page, the focus on a control of it
        const QList<QWidget *> focusOn{win->lbedCmd, win->sgStep, win->pcMain_shReadings->tvStepVerdicts};
        for (int page = 0; page < 3; ++page) {
            win->pcMain->setCurrentIndex(page);
            focusOn[page]->setFocus();
            QTRY_VERIFY(focusOn[page]->hasFocus());
            b->setEnabled(true);
            press(key, Qt::KeyboardModifiers(mods));
            QCOMPARE(clicks.count(), 1);
            clicks.clear();
            b->setEnabled(false);
            press(key, Qt::KeyboardModifiers(mods));
            QCOMPARE(clicks.count(), 0);
        }
        b->setEnabled(true);
        QCOMPARE(b->text(), caption);
        userBreak.clear();
    }

    // What the keys do is what the clicks do: New empties the grid and unlocks it, Edit
    // unlocks it, Query and Write send the command (and Write refuses beyond a limit), and
    // Ctrl+1 .. Ctrl+3 show the pages (not a disabled one).
    void keysDoWhatTheClicksDo()
    {
        restartWindow("max_v1 = 5\n");
        startSerialSim(QStringLiteral("KTR-720N"));
        win->sgStep->setCells(Period, 1, QStringLiteral("1ms")); // a step that drives no output
        win->pcMain->setCurrentIndex(1);
        win->sgStep->setFocus();
        QTRY_VERIFY(win->sgStep->hasFocus());
        press(Qt::Key_F5); // Test: disabled while offline
        QVERIFY(win->sgStep->isEditing());
        connectTo(QStringLiteral("KTR-720N"), false);
        press(Qt::Key_F5); // Test: the run (returns when it has ended) and the lock it leaves
        QCOMPARE(reportFiles().size(), 1);
        QVERIFY(!win->sgStep->isEditing());
        press(Qt::Key_E, Qt::ControlModifier);
        QVERIFY(win->sgStep->isEditing());
        QCOMPARE(win->sgStep->cells(Period, 1), QStringLiteral("1ms"));
        press(Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(win->sgStep->cells(Period, 1), QStringLiteral("*"));

        // the pages
        press(Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(win->pcMain->currentIndex(), 0);
        press(Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(win->pcMain->currentWidget(), static_cast<QWidget *>(win->pcMain_shReadings));
        press(Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(win->pcMain->currentIndex(), 1);
        win->pcMain->setTabEnabled(0, false);
        press(Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(win->pcMain->currentIndex(), 1);
        win->pcMain->setTabEnabled(0, true);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(win->pcMain->tabToolTip(i), QStringLiteral("Ctrl+%1").arg(i + 1));
        QVERIFY(win->lbedCmd->toolTip().contains(QStringLiteral("Ctrl+Enter")));

        // Query and Write from the command field
        press(Qt::Key_1, Qt::ControlModifier);
        const int connected = simCommands(simLog).size();
        win->lbedCmd->setFocus();
        QTRY_VERIFY(win->lbedCmd->hasFocus());
        win->lbedCmd->setText(QStringLiteral("*IDN?"));
        press(Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE(commandsSince(connected), QStringList{"*IDN?"});
        QVERIFY(sysLines().last().contains(QStringLiteral("KTR-720N"))); // the reply was read
        win->lbedCmd->setText(QStringLiteral("VSET1 4"));
        press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(commandsSince(connected), (QStringList{"*IDN?", "VSET1 4"}));
        win->lbedCmd->setText(QStringLiteral("VSET1 40"));
        press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes.first().startsWith(QStringLiteral("Not sent: \"VSET1 40\"")));
        QCOMPARE(sentBeforeMark(connected), (QStringList{"*IDN?", "VSET1 4"}));
        QCOMPARE(win->lbedCmd->text(), QStringLiteral("VSET1 40")); // the key typed nothing
    }

    // Keys pressed while a run waits (inside F5's run): F5 and Ctrl+N do nothing (their
    // buttons are disabled), Shift+F5 stops the run as Stop does (step 1 ends, step 2 does
    // not start).
    void keysDuringARun()
    {
        startSerialSim(QStringLiteral("KTR-720N"));
        connectTo(QStringLiteral("KTR-720N"), false);
        const int connected = simCommands(simLog).size();
        setStep(1, QStringLiteral("1hr"), {{Vset1, QStringLiteral("5")}, {Iset1, QStringLiteral("1")}});
        setStep(2, QStringLiteral("1hr"), {{Vset1, QStringLiteral("5")}, {Iset1, QStringLiteral("1")}});
        win->pcMain->setCurrentIndex(1);
        win->sgStep->setFocus();
        QTRY_VERIFY(win->sgStep->hasFocus());
        bool pressedInside = false;
        bool testWasDisabled = false;
        onceWhen([&] { return commandsSince(connected).contains(QStringLiteral("VOUT1?;")); },
                 [&] {
                     pressedInside = true;
                     testWasDisabled = !win->btnTest->isEnabled();
                     press(Qt::Key_F5);                     // a second run: no
                     press(Qt::Key_N, Qt::ControlModifier); // New: no
                     press(Qt::Key_F5, Qt::ShiftModifier);  // Stop
                 });
        press(Qt::Key_F5); // returns when the run has ended
        QVERIFY(pressedInside);
        QVERIFY(testWasDisabled);
        QCOMPARE(outLines().last(), QStringLiteral("(USER BREAK)"));
        QCOMPARE(reportFiles().size(), 1);
        QCOMPARE(win->sgStep->cells(Period, 1), QStringLiteral("1hr"));
        QCOMPARE(commandsSince(connected).last(), QStringLiteral("OUT1 0;"));
        QCOMPARE(commandsSince(connected).count(QStringLiteral("VSET1 5.00;ISET1 1.000;OUT1 1;")), 1);
        QVERIFY(runControlsEnabled());
    }

    // Tab moves between the grid's cells; Ctrl+Tab and Ctrl+Shift+Tab leave the grid for the
    // next and the previous control, also from a cell being typed into (its text is kept).
    void ctrlTabLeavesTheGrid()
    {
        win->pcMain->setCurrentIndex(1);
        TStringGrid *g = win->sgStep;
        QVERIFY(g->toolTip().contains(QStringLiteral("Ctrl+Tab")));
        g->setFocus();
        g->setCurrentCell(0, 0);
        QTRY_VERIFY(g->hasFocus());
        press(Qt::Key_Tab);
        QVERIFY(g->hasFocus());
        QCOMPARE(g->currentColumn(), 1);

        press(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(win->mmOut));

        g->setFocus();
        QTRY_VERIFY(g->hasFocus());
        press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QWidget *before = QApplication::focusWidget();
        QVERIFY(before && before != g && !g->isAncestorOf(before));
        QCOMPARE(before, static_cast<QWidget *>(win->ckbxEnableLoop)); // the loop box is disabled
        // and Tab from there comes back to the grid
        press(Qt::Key_Tab);
        QTRY_VERIFY(g->hasFocus() || g->isAncestorOf(QApplication::focusWidget()));

        // typing into a cell, then Ctrl+Tab: the text is taken, the focus is out
        g->setFocus();
        g->setCurrentCell(0, 0); // step 001, Period
        QTRY_VERIFY(g->hasFocus());
        QTest::keyClick(g, Qt::Key_7); // opens the cell's editor
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("sec"));
        QVERIFY(g->indexWidget(g->currentIndex())); // the cell's editor is open
        press(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(win->mmOut));
        QTRY_VERIFY(!g->indexWidget(g->model()->index(0, 0)));
        QCOMPARE(g->cells(Period, 1), QStringLiteral("7sec"));
    }

    // The manual page lists every key and the limits.
    void manualPageListsTheKeys()
    {
        QFile f(QStringLiteral(PSU_SOURCE_DIR "/dist/psutool.1"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString page = QString::fromUtf8(f.readAll());
        for (const char *k :
             {"F5", "Shift+F5", "Ctrl+N", "Ctrl+E", "Ctrl+O", "Ctrl+S", "Ctrl+Enter", "Ctrl+Shift+Enter", "Ctrl+1",
              "Ctrl+2", "Ctrl+3", "Ctrl+Tab", "Ctrl+Shift+Tab", "limits.conf", "\\-\\-max\\-v", "\\-\\-max\\-i"})
            QVERIFY2(page.contains(QLatin1String(k)), k);
    }
};

RUNFIX_MAIN(TestGuards)
#include "test_guards.moc"
