// The run record <report base>.json: runs of the real window against the simulated GPIB
// supply (a pass, a fail over two loops, a stopped run), a command-line run killed with
// SIGKILL mid-run against psu-sim, each record checked against run/runrecord.schema.json;
// and the record kept bounded in an endless run; the unit under test in the record and
// the JUnit file, and the checks of its fields.
#include "procedure/script.h"
#include "run/junit.h"
#include "run/runfixture.h"
#include "run/runrecord.h"
#include "run/runtext.h"
#include "schemacheck.h"
#include "testfiles.h"
#include "ui/dialogseam.h"
#include "ui/readings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QXmlStreamReader>

#include <csignal>

using namespace runfix;

namespace {

// One path shared by the tests that validate a record, so that they are held to the same schema.
const QString kSchema = sourcePath(QStringLiteral("run/runrecord.schema.json"));

// Returns an empty object when the file cannot be opened, when the JSON does not parse or when its
// top level is not an object; only the first two set an error. A caller that passes no error
// pointer therefore sees a half-written or absent file as a record without keys, which the polling
// in killedRun relies on.
QJsonObject readJson(const QString &path, QString *error = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot open ") + path;
        return {};
    }
    QJsonParseError pe;
    const QJsonDocument d = QJsonDocument::fromJson(f.readAll(), &pe);
    // The error is set to an empty string on success too, so a caller can test it with isEmpty()
    // whatever it held before.
    if (error)
        *error = pe.error == QJsonParseError::NoError ? QString() : pe.errorString();
    return d.object();
}

// The verdicts of the record's entries: "1/1 pass", "1/2 fail", ...
QStringList entryVerdicts(const QJsonObject &rec)
{
    // A missing "steps" gives an empty list and a missing number counts as 0, so a damaged record
    // shows up as a plain mismatch in the comparison with the expected list.
    QStringList out;
    for (const QJsonValue &v : rec.value("steps").toArray()) {
        const QJsonObject e = v.toObject();
        out << QStringLiteral("%1/%2 %3")
                   .arg(e.value("loop").toInt())
                   .arg(e.value("step").toInt())
                   .arg(e.value("verdict").toString());
    }
    return out;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each of its data rows. The
// window tests share one order: set the simulated devices, connect, set loops and steps, arm any
// onceWhen action, pressTest(), and only then look for the record.
class TestRunRecord : public Fixture
{
    Q_OBJECT

    QString recordOfTheRun(QString *report = nullptr)
    {
        // Only the path that reportLines() fills in is of use here, its lines are ignored; the
        // record's name is derived from the report's. It needs a run that has already left its
        // report.
        QString path;
        reportLines(&path);
        if (report)
            *report = path;
        return recordPathBeside(path);
    }

private slots:
    void init() { setUpWindow(); }
    void cleanup()
    {
        tearDown();
        // windowScript installs a handler that captures one of its local variables by reference.
        // Qt Test runs cleanup() after a failed check as well, so resetting it here keeps a later
        // test from calling it once that variable is gone.
        seams::setFileDialogHandler(nullptr);
    }

    // The validator itself: it rejects what the schema forbids (so a pass means something).
    void schemaRejectsABrokenRecord()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bad.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"record": "psutool run record", "record_version": 1, "state": "runnin",)"
                R"( "unit": {"dut": "SN\u0007", "station": " x"}})");
        // Closing writes out the buffered text before the validator opens the file by its path.
        f.close();
        // The five checks below search this one text, so the validator has to report all the
        // errors of a file and not stop at the first.
        const QString errors = jsonSchemaErrors(kSchema, {path});
        QVERIFY2(errors.contains(QStringLiteral("'runnin' is not one of")), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("'tool' is a required property")), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("/record_version: 2 was expected")), qPrintable(errors));
        // The doubled backslash stands for a single one in the message, where the control
        // character is printed as the four characters \x07.
        QVERIFY2(errors.contains(QStringLiteral("/unit/dut: 'SN\\x07' does not match")), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("/unit/station: ' x' should not be valid")), qPrintable(errors));
    }

    // Window runs over GPIB: the record beside the report, valid, and saying what happened.
    void windowRun_data()
    {
        QTest::addColumn<QString>("loops"); // "" = looping off
        QTest::addColumn<bool>("stop");     // Stop once step 2 shows its marker
        QTest::addColumn<QString>("endedBy");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("failed"); // the failed bound of step 2, "" none
        QTest::newRow("pass") << "" << false << "finished"
                              << "pass" << QStringList{"1/1 pass", "1/2 pass"} << "";
        // The failure of step 2 in loop 1 does not end the run: loop 2 is still expected to run
        // both steps, which gives four entries.
        QTest::newRow("fail, two loops") << "2" << false << "finished"
                                         << "fail" << QStringList{"1/1 pass", "1/2 fail", "2/1 pass", "2/2 fail"}
                                         << "vout2<Vo2_L";
        // stopped before its end: never a plain pass
        QTest::newRow("stopped") << "" << true << "stopped"
                                 << "incomplete" << QStringList{"1/1 pass", "1/2 pass"} << "";
    }
    // One body serves the three rows. The action that clicks Stop has to be armed before
    // pressTest(), because the code after that call already reads the record of the ended run.
    void windowRun()
    {
        QFETCH(QString, loops);
        QFETCH(bool, stop);
        QFETCH(QString, endedBy);
        QFETCH(QString, verdict);
        QFETCH(QStringList, entries);
        QFETCH(QString, failed);
        // The expected failure also chooses the simulated load, so the set-up and the expected
        // values of a row cannot drift apart.
        const bool failing = !failed.isEmpty();
        // output 2: 1 ohm when failing, so 0.50 V at 0.5 A against its low bound 4.5
        setGpibDevices(failing ? QStringLiteral("12=KTR-720N:load2=1") : QStringLiteral("12=KTR-720N"));
        connectTo(QStringLiteral("KTR-720N"), true);
        setLoops(!loops.isEmpty(), loops);
        // Column numbers of the bounds in the step grid, used as keys for setStep() beside Vset1
        // and Iset1. They are written out here, so a change in the order of the grid's columns has
        // to be made here too.
        const int Vo1_H = 4, Vo1_L = 5, Vo2_L = 11;
        // 5 V lies between the bounds 4.9 and 5.1, so step 1 passes in each row and a failing run
        // fails through step 2 alone.
        setStep(1, "10ms", {{Vset1, "5"}, {Iset1, "1"}, {Vo1_H, "5.1"}, {Vo1_L, "4.9"}});
        // Output 2 has only a low bound: 5.0 V passes 4.5, and 0.5 V fails it. Output 3 gets a
        // voltage but neither a current nor a bound, for the check that it is not read. With one
        // hour the step cannot end by itself before Stop.
        setStep(2, stop ? "1hr" : "10ms", {{Vset2, "5"}, {Iset2, "0.5"}, {Vo2_L, "4.5"}, {Vset3, "1"}});
        if (stop) // a step after it, so that Stop ends the run as a user break
            setStep(3, "10ms", {{Vset1, "1"}, {Iset1, "1"}});
        // Waits until the cell in column 0 of row 2 ends with the marker, then clicks Stop 100 ms
        // later. The "stopped" row expects a pass and a minimum of 5.0 V for step 2, so a reading
        // has to be in before the click.
        if (stop)
            onceWhen([&] { return win->sgStep->cells(0, 2).endsWith(QChar(0x25C6)); },
                     [&] { QTimer::singleShot(100, win.get(), [&] { win->btnStop->click(); }); });
        pressTest();

        QString report;
        const QString path = recordOfTheRun(&report);
        QVERIFY2(QFile::exists(path), qPrintable(path));
        const QString errors = jsonSchemaErrors(kSchema, {path});
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        QString error;
        const QJsonObject rec = readJson(path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(rec.value("state").toString(), QStringLiteral("ended"));
        QCOMPARE(rec.value("ended_by").toString(), endedBy);
        // In the "stopped" row both entries are passes and the run as a whole is still
        // "incomplete", so the verdict of a run cannot be worked out from its entries alone.
        QCOMPARE(rec.value("verdict").toString(), verdict);
        QCOMPARE(entryVerdicts(rec), entries);
        QCOMPARE(rec.value("tool").toObject().value("front_end").toString(), QStringLiteral("window"));
        QCOMPARE(rec.value("model").toString(), QStringLiteral("KTR-720N"));
        QVERIFY(rec.value("identity").toString().contains(QStringLiteral("KTR-720N")));
        // The whole object is compared, so an extra key fails the test as well as a wrong value.
        // The address 12 comes from the device string given to setGpibDevices().
        QCOMPARE(rec.value("interface").toObject(), QJsonObject({{"kind", "gpib"}, {"board", 0}, {"address", 12}}));
        // A default QJsonValue is null, while a missing key reads as undefined, and the two are
        // not equal: the key has to be there with the value null.
        QCOMPARE(rec.value("script").toObject().value("path"), QJsonValue()); // never loaded or saved
        // With looping off the record counts one loop. The value is a JSON number, not the text of
        // the field: "2" becomes 2.
        QCOMPARE(rec.value("settings").toObject().value("loops"), QJsonValue(loops.isEmpty() ? 1 : loops.toInt()));
        // isNull() is false for a missing key, so this asks for an "exit_code" that is present and
        // null in a run from the window.
        QVERIFY(rec.value("exit_code").isNull());
        QVERIFY(!rec.value("link_failed").toBool());
        QVERIFY(QDateTime::fromString(rec.value("start").toString(), Qt::ISODateWithMs)
                <= QDateTime::fromString(rec.value("end").toString(), Qt::ISODateWithMs));

        // step 2: output 2 read, its bound, output 3's voltage set but not read
        const QJsonObject step2 = rec.value("steps").toArray().at(1).toObject();
        // Index 1 of the entries is loop 1, step 2 in all three rows, the stopped one included, so
        // these checks need no case for the row.
        QCOMPARE(step2.value("outputs_read").toArray(), QJsonArray({2}));
        QCOMPARE(step2.value("bounds").toObject(), QJsonObject({{"Vo2_L", 4.5}}));
        const QJsonObject vout2 = step2.value("readings").toObject().value("vout2").toObject();
        QCOMPARE(vout2.value("min").toDouble(), failing ? 0.5 : 5.0);
        QCOMPARE(vout2.value("no_reading").toInt(), 0);
        QCOMPARE(step2.value("failed").toArray(), failing ? QJsonArray({failed}) : QJsonArray());
        if (failing) {
            // Step 2 fails in both loops: one item with the count 2 and the loop numbers 1 and 2,
            // not one item for each failure.
            QCOMPARE(rec.value("failed_steps").toArray(),
                     QJsonArray({QJsonObject{{"step", 2}, {"loops", 2}, {"first_loops", QJsonArray{1, 2}}}}));
        }

        // the files: the report and the CSV pair, whole
        QStringList kinds;
        for (const QJsonValue &v : rec.value("files").toArray()) {
            const QJsonObject f = v.toObject();
            kinds << f.value("kind").toString();
            QVERIFY(QFile::exists(f.value("path").toString()));
            // The default of -1 makes a missing "lines_missing" fail; with the usual default of 0
            // it would look like a whole file.
            QCOMPARE(f.value("lines_missing").toInt(-1), 0);
        }
        // The order counts too: the next check takes the first file to be the report.
        QCOMPARE(kinds, QStringList({"report", "readings csv", "steps csv"}));
        QCOMPARE(rec.value("files").toArray().first().toObject().value("path").toString(), report);
    }

    // A loop count below 1 in the window runs no loop: the record counts 0 loops (its
    // schema has no negative count).
    void windowLoopCountBelowOne_data()
    {
        QTest::addColumn<QString>("loops");
        QTest::newRow("0") << "0";
        QTest::newRow("-1") << "-1";
        // The lowest 32-bit integer: negating it or taking 1 from it would overflow, so it tests
        // the handling of the count harder than -1 does.
        QTest::newRow("lowest") << "-2147483648";
    }
    void windowLoopCountBelowOne()
    {
        QFETCH(QString, loops);
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        connectTo(QStringLiteral("KTR-720N"), true);
        setLoops(true, loops);
        setStep(1, "10ms", {{Vset1, "5"}, {Iset1, "1"}});
        pressTest();
        // A count below 1 is no error for the user: no message box is expected, and the run ends
        // with the usual last line.
        QVERIFY(boxes.isEmpty());
        QCOMPARE(outLines().last(), QStringLiteral("(PROCEDURE FINISHED)"));
        const QString path = recordOfTheRun();
        const QString errors = jsonSchemaErrors(kSchema, {path});
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        const QJsonObject rec = readJson(path);
        // The record holds 0 for each row, so "-1" is recorded neither as -1 nor as the 1 that
        // stands for looping off.
        QCOMPARE(rec.value("settings").toObject().value("loops"), QJsonValue(0));
        QCOMPARE(rec.value("loops_run"), QJsonValue(0));
        QCOMPARE(rec.value("steps").toArray(), QJsonArray());
        QCOMPARE(rec.value("ended_by").toString(), QStringLiteral("finished"));
    }

    // A script loaded into the window: its path and SHA-256; an edit after the load says so.
    void windowScript()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        // A table of the full grid size: headers in row 0, step numbers in column 0 and "*"
        // elsewhere, after which three cells of step 1 are overwritten.
        ScriptTable rows(kStepGridRows);
        for (int r = 0; r < kStepGridRows; ++r)
            for (int c = 0; c < kStepGridCols; ++c)
                rows[r] << (r == 0 ? stepColumnHeader(c) : c == 0 ? QString::number(r) : QStringLiteral("*"));
        rows[1][Period] = QStringLiteral("10ms");
        rows[1][Vset1] = QStringLiteral("5");
        rows[1][Iset1] = QStringLiteral("1");
        // The bytes are kept, because the expected SHA-256 is worked out from just what is written
        // to the file.
        const QByteArray text = scriptText(rows);
        const QString script = exeDir + QStringLiteral("script/p.txt");
        QVERIFY(QDir().mkpath(exeDir + QStringLiteral("script")));
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
        f.close();
        connectTo(QStringLiteral("KTR-720N"), true);
        // The handler answers the file dialog with the script's path, so it has to be in place
        // before Load is clicked.
        seams::setFileDialogHandler([&](QFileDialog *) { return script; });
        win->btnTPeditor_LoadClick(win->btnTPeditor_Load);

        pressTest();
        QJsonObject rec = readJson(recordOfTheRun());
        QCOMPARE(rec.value("script").toObject(),
                 QJsonObject({{"path", script}, {"sha256", sha256Hex(text)}, {"edited", false}}));

        // The folder is emptied and made again between the two runs, so that recordOfTheRun()
        // cannot find the files of the first one.
        QDir(exeDir + QStringLiteral("output")).removeRecursively();
        QVERIFY(QDir().mkpath(exeDir + QStringLiteral("output")));
        win->btnEditClick(win->btnEdit);
        // Column Vset1 of row 1 goes from 5 to 4 after the load, so the grid no longer matches the
        // file.
        win->sgStep->setCells(Vset1, 1, QStringLiteral("4"));
        pressTest();
        rec = readJson(recordOfTheRun());
        QCOMPARE(rec.value("script").toObject().value("edited"), QJsonValue(true));
        // The hash stays that of the file as loaded, not of the grid with the 4 in it; "edited" is
        // what tells a reader that the two differ.
        QCOMPARE(rec.value("script").toObject().value("sha256").toString(), sha256Hex(text));
    }

    // The unit fields of the Readings page in the record of a window run: those given (the
    // spaces at the ends dropped), no "unit" when all are empty; the fields are locked while
    // the run goes on, and the chart's title block names the DUT.
    void windowUnitFields_data()
    {
        QTest::addColumn<QString>("dut");
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QString>("station");  // "<as filled in>": the page's own (the host name)
        QTest::addColumn<QJsonObject>("unit"); // empty: no "unit"
        // The host name may be empty. The last row then expects no "unit" at all, so the test does
        // not depend on how the machine is set up.
        const QString host = defaultStation();
        QTest::newRow("all three") << "SN-0042"
                                   << "Zo\u00eb O'Neil"
                                   << "bench <3>"
                                   << QJsonObject{{"dut", "SN-0042"},
                                                  {"operator", "Zo\u00eb O'Neil"},
                                                  {"station", "bench <3>"}};
        // "  SN-7 " is recorded as "SN-7", and the empty station leaves no key behind, not an
        // empty string.
        QTest::newRow("spaces at the ends") << "  SN-7 "
                                            << " Ann"
                                            << "" << QJsonObject{{"dut", "SN-7"}, {"operator", "Ann"}};
        // The station has to be emptied on purpose here, because the page fills it in by itself.
        QTest::newRow("none") << ""
                              << ""
                              << "" << QJsonObject();
        QTest::newRow("the station as filled in")
            << ""
            << ""
            << "<as filled in>" << (host.isEmpty() ? QJsonObject() : QJsonObject{{"station", host}});
    }
    void windowUnitFields()
    {
        QFETCH(QString, dut);
        QFETCH(QString, operatorName);
        QFETCH(QString, station);
        QFETCH(QJsonObject, unit);
        TReadingsPage *page = win->pcMain_shReadings;
        QLineEdit *const edits[3] = {page->edDut, page->edOperator, page->edStation};
        page->edDut->setText(dut);
        page->edOperator->setText(operatorName);
        // For the marker text the field is left alone, so that the page's own station reaches the
        // record.
        if (station != QLatin1String("<as filled in>"))
            page->edStation->setText(station);
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        connectTo(QStringLiteral("KTR-720N"), true);
        // one long step, stopped once its first reading is in, the fields seen meanwhile
        setStep(1, "1hr", {{Vset1, "5"}, {Iset1, "1"}});
        // -1 means that the action below never ran, which the check after the run can thus tell
        // from 0, no field locked.
        int lockedDuringTheRun = -1;
        // currentStep() is tested before it is used, since the condition may be asked when no step
        // is under way. One full cycle shows that the run is really going on.
        onceWhen([&] { return page->tally().currentStep() && page->tally().currentStep()->cycles >= 1; },
                 [&] {
                     // Counts the disabled fields, 1 for each, so 3 means that all are locked. The
                     // count has to come before Stop is clicked, because the fields are enabled
                     // again once the run has ended.
                     lockedDuringTheRun = 0;
                     for (QLineEdit *e : edits)
                         lockedDuringTheRun += !e->isEnabled();
                     win->btnStop->click();
                 });
        pressTest();
        QCOMPARE(lockedDuringTheRun, 3);
        for (QLineEdit *e : edits)
            QVERIFY(e->isEnabled());
        QVERIFY(boxes.isEmpty());

        const QString path = recordOfTheRun();
        const QString errors = jsonSchemaErrors(kSchema, {path});
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        const QJsonObject rec = readJson(path);
        // Tells a missing "unit" from an empty one, which the next comparison cannot do:
        // toObject() gives an empty object for both.
        QCOMPARE(rec.contains("unit"), !unit.isEmpty());
        QCOMPARE(rec.value("unit").toObject(), unit);
        // The first line of the title block names the DUT if there is one; an operator or a
        // station alone leaves it starting with the model.
        const QString title = page->chartTitle().first();
        if (unit.contains("dut"))
            QVERIFY2(title.startsWith(QStringLiteral("DUT: ") + unit.value("dut").toString()), qPrintable(title));
        else
            QVERIFY2(title.startsWith(QStringLiteral("Model: ")), qPrintable(title));
    }

    // A command-line run killed with SIGKILL between steps: the record holds the state of
    // its last step end, whole and valid; no half-written file is left under its name.
    void killedRun()
    {
        QTemporaryDir bin; // a copy of the executable, so that its ports/ is ours
        QVERIFY(QFile::copy(buildDir() + QStringLiteral("/psutool"), bin.filePath(QStringLiteral("psutool"))));
        QVERIFY(QDir(bin.path()).mkpath(QStringLiteral("ports")));
        startSerialSim(QStringLiteral("KTR-720N"));
        // Gives the copied executable the simulator's port as its own COM1, the port that "--com
        // 1" selects and that the record is expected to name.
        QVERIFY(QFile::link(exeDir + QStringLiteral("ports/COM1"), bin.filePath(QStringLiteral("ports/COM1"))));

        ScriptTable rows(kStepGridRows);
        for (int r = 0; r < kStepGridRows; ++r)
            for (int c = 0; c < kStepGridCols; ++c)
                rows[r] << (r == 0 ? stepColumnHeader(c) : c == 0 ? QString::number(r) : QStringLiteral("*"));
        // Three steps of 30 ms at 1, 2 and 3 V: step ends come quickly, so the record is rewritten
        // many times within the time limits below.
        for (int r = 1; r <= 3; ++r) {
            rows[r][Period] = QStringLiteral("30ms");
            rows[r][Vset1] = QString::number(r);
            rows[r][Iset1] = QStringLiteral("1");
        }
        const QString script = exeDir + QStringLiteral("k.txt");
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(scriptText(rows));
        f.close();
        // A folder of its own, empty at the start, so that the one record found in it is surely
        // that of this run.
        const QString out = exeDir + QStringLiteral("killed");
        QVERIFY(QDir().mkpath(out));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child does not inherit the display platform set for the tests, so the command-line
        // run has to start without that setting.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        // With infinite loops the run does not finish by itself, so the kill finds it still going
        // however slow the machine is.
        p.start(bin.filePath(QStringLiteral("psutool")),
                {"--run", script, "--model", "KTR-720N", "--com", "1", "--loops", "infinite", "--delay", "0", "--rback",
                 "20", "--output", out, "--quiet"});
        QVERIFY(p.waitForStarted(5000));
        // Matches only names that end in .json. The temporaries used below have ".part-" after it,
        // so they are not counted as records.
        auto records = [&] { return QDir(out).entryList({QStringLiteral("*.json")}, QDir::Files); };
        QTRY_VERIFY_WITH_TIMEOUT(records().size() == 1, 10000);
        const QString path = out + QLatin1Char('/') + records().first();
        // The fourth entry belongs to loop 2, so the kill comes after at least one full loop.
        // While the file cannot be read, the size is 0 and the poll goes on.
        QTRY_VERIFY_WITH_TIMEOUT(readJson(path).value("steps").toArray().size() >= 4, 20000);
        ::kill(pid_t(p.processId()), SIGKILL);
        QVERIFY(p.waitForFinished(5000));
        // Confirms that the signal ended the process; a run that had stopped by itself would make
        // the checks below meaningless.
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);

        const QString errors = jsonSchemaErrors(kSchema, {path});
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        QString error;
        const QJsonObject rec = readJson(path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // What the last rewrite before the kill left: still "running", with the end, the reason
        // and the exit code present as null.
        QCOMPARE(rec.value("state").toString(), QStringLiteral("running"));
        QVERIFY(rec.value("end").isNull());
        QVERIFY(rec.value("ended_by").isNull());
        QVERIFY(rec.value("exit_code").isNull());
        QCOMPARE(rec.value("settings").toObject().value("loops").toString(), QStringLiteral("infinite"));
        QCOMPARE(rec.value("tool").toObject().value("front_end").toString(), QStringLiteral("command line"));
        QCOMPARE(rec.value("interface").toObject().value("port").toString(), QStringLiteral("COM1"));
        // The record names the pseudo-terminal behind the COM1 link as well as the port's own
        // name.
        QVERIFY(rec.value("interface").toObject().value("device").toString().startsWith(QStringLiteral("/dev/pts/")));
        QCOMPARE(rec.value("script").toObject().value("path").toString(), script);
        const QJsonArray steps = rec.value("steps").toArray();
        // With three steps in a loop, index 2 is step 3 and index 3 is step 1 again. A lost or
        // repeated entry would shift the pattern.
        for (int k = 0; k < steps.size(); ++k) // in order: loop 1 step 1, 2, 3, loop 2 step 1 ...
            QCOMPARE(steps.at(k).toObject().value("step").toInt(), k % 3 + 1);
        // every file in the folder is the report, the CSV pair or the record (a temporary
        // file of a rewrite may stay only if the kill came between naming and renaming it)
        const QStringList files = QDir(out).entryList(QDir::Files);
        // One report, two CSV files and one record make 4; a temporary left by the kill makes 5.
        QVERIFY2(files.size() == 4 || files.size() == 5, qPrintable(files.join(' ')));

        // The next run in the folder removes what killed runs left (a temporary whose
        // writer is gone), and neither follows nor removes a symlink with such a name.
        const QString dead = path + QStringLiteral(".part-DEADDEADDEAD");
        QFile d(dead);
        QVERIFY(d.open(QIODevice::WriteOnly));
        // The text breaks off inside a string, as a write cut short would, and the file is closed,
        // so no process is writing it any more.
        d.write("{\n  \"record\": \"psutool run rec");
        d.close();
        // The target lies outside the output folder, so a change to it could only come from
        // following the link.
        const QString victim = exeDir + QStringLiteral("victim");
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("someone's file\n");
        v.close();
        const QString link = path + QStringLiteral(".part-LINKLINKLINK");
        QVERIFY(QFile::link(victim, link));
        QProcess next;
        next.setProcessEnvironment(env);
        // Without "--loops" this run ends by itself, so its exit code can be checked.
        next.start(bin.filePath(QStringLiteral("psutool")),
                   {"--run", script, "--model", "KTR-720N", "--com", "1", "--delay", "0", "--rback", "20", "--output",
                    out, "--quiet"});
        QVERIFY(next.waitForFinished(30000));
        QCOMPARE(next.exitCode(), 0);
        QVERIFY(!QFile::exists(dead));
        QVERIFY(QFileInfo(link).isSymLink());
        QFile vr(victim);
        QVERIFY(vr.open(QIODevice::ReadOnly));
        // The link is still there and its target still has its text, so the clean-up went neither
        // through the link nor against it.
        QCOMPARE(vr.readAll(), QByteArray("someone's file\n"));
        // QDir::System makes the listing include links whose target is gone. The planted link is
        // then taken out, since it has to stay; a temporary from the kill itself has to be gone
        // too.
        QStringList temporaries = QDir(out).entryList({QStringLiteral("*.part*")}, QDir::Files | QDir::System);
        temporaries.removeAll(QFileInfo(link).fileName());
        QVERIFY2(temporaries.isEmpty(), qPrintable(temporaries.join(' ')));
        // The killed run's record is kept beside the new one; the clean-up takes only temporaries.
        QCOMPARE(records().size(), 2);
    }

    // A field of the unit under test as it is taken: plain text of at most 200 characters.
    void unitFields_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("value"); // as taken
        QTest::addColumn<QString>("why");   // empty: taken
        // One character but two UTF-16 units, so it shows whether lengths and positions are
        // counted in characters or in QChars.
        const QString emoji = QString::fromUcs4(U"\U0001F50B");
        QTest::newRow("plain") << "SN-0042"
                               << "SN-0042"
                               << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("spaces only") << "   "
                                     << ""
                                     << "";
        QTest::newRow("spaces at the ends") << "  bench 3 "
                                            << "bench 3"
                                            << "";
        QTest::newRow("what JSON and XML escape") << "<a & \"b\"> 'c' \\"
                                                  << "<a & \"b\"> 'c' \\"
                                                  << "";
        QTest::newRow("letters of any script") << "Zoë Ørsted 王"
                                               << "Zoë Ørsted 王"
                                               << "";
        QTest::newRow("200 characters") << QString(200, 'x') << QString(200, 'x') << "";
        // 200 characters are 400 QChars here and are still accepted: the limit counts characters,
        // not size().
        QTest::newRow("200 characters beyond the BMP") << emoji.repeated(200) << emoji.repeated(200) << "";
        QTest::newRow("201 characters") << QString(201, 'x') << ""
                                        << "201 characters are more than the 200 allowed";
        // The text has 203 characters as given and 201 once trimmed; the message names the second
        // number, so the spaces go before the length is checked.
        QTest::newRow("201 after the spaces are dropped") << " " + QString(201, 'x') + " "
                                                          << ""
                                                          << "201 characters are more than the 200 allowed";
        QTest::newRow("TAB") << "a\tb"
                             << ""
                             << "the character U+0009 at position 2 is a control character";
        // Only spaces are dropped at the ends. A line feed there is refused, not trimmed, and
        // positions count from 1: S, N, 1, then the line feed at 4.
        QTest::newRow("line feed at the end") << "SN1\n"
                                              << ""
                                              << "the character U+000A at position 4 is a control character";
        // The length is given because a C string would otherwise end at the NUL, and the field
        // would be a plain "a".
        QTest::newRow("NUL") << QString::fromLatin1("a\0", 2) << ""
                             << "the character U+0000 at position 2";
        QTest::newRow("DEL") << "a\x7f"
                             << ""
                             << "the character U+007F at position 2 is a control character";
        QTest::newRow("C1 CSI") << QString(QChar(0x9b)) + "2J"
                                << ""
                                << "the character U+009B at position 1";
        QTest::newRow("line separator") << "a" + QString(QChar(0x2028)) << ""
                                        << "the character U+2028 at position 2 is a line or paragraph separator";
        // The emoji before it counts as one position, so the control is at 2 although it is the
        // third QChar.
        QTest::newRow("right-to-left override") << emoji + QChar(0x202e) << ""
                                                << "the character U+202E at position 2 is a bidirectional control";
        QTest::newRow("isolate") << QString(QChar(0x2066)) << ""
                                 << "U+2066 at position 1 is a bidirectional control";
        QTest::newRow("noncharacter") << QString(QChar(0xfffe)) << ""
                                      << "U+FFFE at position 1 is a noncharacter";
        QTest::newRow("lone surrogate") << "ab" + QString(QChar(0xd83d)) << ""
                                        << "the text at position 3 is not a valid character";
    }
    void unitFields()
    {
        QFETCH(QString, given);
        QFETCH(QString, value);
        QFETCH(QString, why);
        // A marker value: a refused field has to leave the caller's variable as it was, which the
        // other branch checks.
        QString got = QStringLiteral("unchanged"), gotWhy;
        const bool taken = takeUnitField(given, &got, &gotWhy);
        QCOMPARE(taken, why.isEmpty());
        if (taken) {
            QCOMPARE(got, value);
        } else {
            QCOMPARE(got, QStringLiteral("unchanged"));
            // Some rows give only the start of the message and others only its end, so either
            // match is enough.
            QVERIFY2(gotWhy.endsWith(why) || gotWhy.startsWith(why), qPrintable(gotWhy));
        }
    }

    // The unit under test in the record and the JUnit file: the fields given, none when
    // none was; both files valid against their schemas, the text as given.
    void unitInRecordAndJunit_data()
    {
        QTest::addColumn<QString>("dut");
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QString>("station");
        QTest::newRow("none") << ""
                              << ""
                              << "";
        QTest::newRow("DUT only") << "SN-0042"
                                  << ""
                                  << "";
        QTest::newRow("station only") << ""
                                      << ""
                                      << "bench-pc-3";
        // Characters that JSON or XML has to escape, among them the quotes, the backslash and
        // "]]>", which XML does not allow as plain text.
        QTest::newRow("all three, escaped") << "SN <1> & \"2\" \\ 3"
                                            << "Zoë O'Neil"
                                            << "bench ]]> 3";
        QTest::newRow("200 characters each") << QString(200, 'd') << QString(200, 'o') << QString(200, 's');
    }
    void unitInRecordAndJunit()
    {
        QFETCH(QString, dut);
        QFETCH(QString, operatorName);
        QFETCH(QString, station);
        // The record is filled by hand through the calls of a run, with no window and no
        // instrument: runStarted, loopStarted, stepStarted, runEnded, then setEnd with the exit
        // code. Only after that are the two files made from it.
        _recordFacts facts;
        facts.toolVersion = QStringLiteral("1.0.0");
        facts.frontEnd = QStringLiteral("command line");
        facts.interfaceKind = QStringLiteral("gpib");
        facts.gpibAddress = 12;
        facts.unit = UnitInfo{dut, operatorName, station};
        RunRecord rec(facts);
        _runInfo info;
        info.model = QStringLiteral("KTR-720N");
        info.stepCount = 1;
        info.vFormat = QStringLiteral("0.00");
        info.iFormat = QStringLiteral("0.000");
        info.start = QDateTime::currentDateTime();
        rec.runStarted(info); // no report path: nothing is written
        rec.loopStarted(1);
        const bool active[3] = {true, false, false};
        rec.stepStarted(1, 1, blankRec(), active);
        rec.runEnded(false);
        _recordEnd end;
        end.exitCode = 0;
        rec.setEnd(end);

        QTemporaryDir dir;
        const QString json = dir.filePath(QStringLiteral("r.json"));
        const QString xml = dir.filePath(QStringLiteral("r.xml"));
        QFile j(json);
        QVERIFY(j.open(QIODevice::WriteOnly) && j.write(rec.json()) > 0);
        // The file is closed first, so that the validator and readJson() see all of it.
        j.close();
        QVERIFY(writeJunitFile(xml, rec));
        const QString jsonErrors = jsonSchemaErrors(kSchema, {json});
        QVERIFY2(jsonErrors.isEmpty(), qPrintable(jsonErrors));
        const QString xmlErrors = xsdErrors(sourcePath(QStringLiteral("tests/cli/junit.xsd")), {xml});
        QVERIFY2(xmlErrors.isEmpty(), qPrintable(xmlErrors));

        const QString given[3] = {dut, operatorName, station};
        const char *const keys[3] = {"dut", "operator", "station"};
        const QJsonObject o = readJson(json);
        QCOMPARE(o.value("record_version").toInt(), kRecordVersion);
        QCOMPARE(o.contains("unit"), !facts.unit.isEmpty());
        const QJsonObject unit = o.value("unit").toObject();
        QMap<QString, QString> props;
        QFile x(xml);
        QVERIFY(x.open(QIODevice::ReadOnly));
        QXmlStreamReader r(&x);
        QString suite;
        // atEnd() is also true after a parse error, so the loop ends on a broken file; the
        // hasError() check after it is what tells the two cases apart.
        while (!r.atEnd()) {
            if (r.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (r.name() == QLatin1String("testsuite"))
                suite = r.attributes().value(QLatin1String("name")).toString();
            else if (r.name() == QLatin1String("property"))
                props.insert(r.attributes().value(QLatin1String("name")).toString(),
                             r.attributes().value(QLatin1String("value")).toString());
        }
        QVERIFY2(!r.hasError(), qPrintable(r.errorString()));
        QCOMPARE(suite, QStringLiteral("procedure on KTR-720N")); // named as without the unit
        for (int k = 0; k < 3; ++k) {
            // An empty field has to be missing, not present and empty. value() alone gives an
            // empty string in both cases, hence the contains() checks on both files.
            QCOMPARE(unit.contains(QLatin1String(keys[k])), !given[k].isEmpty());
            QCOMPARE(unit.value(QLatin1String(keys[k])).toString(), given[k]);
            QCOMPARE(props.contains(QLatin1String(keys[k])), !given[k].isEmpty());
            QCOMPARE(props.value(QLatin1String(keys[k])), given[k]);
        }
        // The number of keys also rules out any beyond the three known ones.
        QCOMPARE(unit.size(), int(!dut.isEmpty()) + int(!operatorName.isEmpty()) + int(!station.isEmpty()));
    }

    // An endless run keeps a bounded record: every failure while there is room, the
    // latest entries, and the count of what was dropped.
    void boundedInEndlessRuns()
    {
        RunRecord rec(_recordFacts{});
        _runInfo info;
        info.model = QStringLiteral("KTR-720N");
        info.loopCount = kInfiniteLoops;
        info.stepCount = 2;
        info.vFormat = QStringLiteral("0.00");
        info.iFormat = QStringLiteral("0.000");
        rec.runStarted(info); // no report path: nothing is written
        _stepRec r = blankRec();
        r.Vo1_H = 5.1;
        const bool active[3] = {true, false, false};
        // As many loops as the record has room for entries; at 2 steps a loop that makes twice the
        // room, so half of the entries have to go.
        const int loops = kRecordEntries; // 2 steps a loop: twice the room
        for (int loop = 1; loop <= loops; ++loop) {
            rec.loopStarted(loop);
            for (int step = 1; step <= 2; ++step) {
                rec.stepStarted(loop, step, r, active);
                _readingSample s;
                s.loop = loop;
                s.step = step;
                s.read[0] = true;
                // The upper bound of output 1 is 5.1, so 6.0 V fails and 5.0 V passes; each
                // hundred loops hold one failure.
                s.v[0] = (step == 2 && loop % 100 == 1) ? 6.0 : 5.0; // step 2 fails in loops 1, 101, ...
                s.i[0] = 1.0;
                rec.sample(s);
            }
        }
        // true marks a run that was stopped, seen below as "stopped" in the JSON.
        rec.runEnded(true);
        QCOMPARE(int(rec.entries().size()), kRecordEntries);
        // Holds only while kRecordEntries is a multiple of 100. With 1000 loops the failures are
        // loops 1, 101 to 901, which is 10; with 1024 loop 1001 would fail too and the division
        // would be one short.
        const int failures = loops / 100;
        int failedKept = 0;
        for (const _recordEntry &e : rec.entries())
            failedKept += e.result.verdict() == Verdict::Fail;
        // All failures are still there, the one from loop 1 included, although newer entries
        // needed the room: passes are dropped before them.
        QCOMPARE(failedKept, failures);
        // Index 0 counts the dropped passes and index 1 the dropped failures. Two entries a loop
        // less those kept have to be accounted for as passes alone.
        QCOMPARE(rec.dropped()[0], int64_t(2 * loops - kRecordEntries));
        QCOMPARE(rec.dropped()[1], int64_t(0));
        QCOMPARE(rec.entries().back().result.loop, loops); // the latest are kept
        QCOMPARE(rec.failedSteps().at(2).loops, failures);
        // The count above covers all failing loops, while the list is expected to hold just the
        // first five of them.
        QCOMPARE(rec.failedSteps().at(2).firstLoops, QVector<int>({1, 101, 201, 301, 401}));
        const QJsonObject o = QJsonDocument::fromJson(rec.json()).object();
        QCOMPARE(o.value("steps").toArray().size(), kRecordEntries);
        QCOMPARE(o.value("steps_dropped").toObject().value("pass").toInt(), 2 * loops - kRecordEntries);
        QCOMPARE(o.value("ended_by").toString(), QStringLiteral("stopped"));
    }
};

// The class with Q_OBJECT is declared in this .cpp file, so the moc output has to be included
// below for its meta-object code to be compiled.
RUNFIX_MAIN(TestRunRecord)
#include "test_runrecord.moc"
