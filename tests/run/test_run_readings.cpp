// Runs of the real window against the simulated supplies, with bounds in the grid: the
// CSV file and the steps file beside the report field by field, the report unchanged by
// the bounds, the Readings page's verdicts (a stopped run reads as incomplete), and
// complete files after Stop and after the instrument hung up.
#include "run/runrecord.h"
#include "run/verdict.h"
#include "runfixture.h"
#include "testfiles.h"
#include "ui/readings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTabWidget>

using namespace runfix;

namespace {
// Grid columns of the bounds.
enum BoundCol { Vo1_H = 4, Vo1_L = 5, Io1_H = 6, Io1_L = 7, Vo2_H = 10, Vo2_L = 11, Vo3_H = 16 };

const QStringList kReadingsHeader{"time",  "elapsed_s", "loop",  "step",  "vout1",   "iout1",
                                  "vout2", "iout2",     "vout3", "iout3", "verdict", "failed"};

// The readings of a report readback line: "Vout1" -> "5.00", ...
QMap<QString, QString> lineReadings(const QString &line)
{
    QMap<QString, QString> m;
    const QStringList parts = line.split(QLatin1Char('\t'));
    for (int k = 1; k < parts.size(); ++k) {
        const int eq = parts[k].indexOf(QLatin1Char('='));
        m.insert(parts[k].left(eq), parts[k].mid(eq + 1));
    }
    return m;
}
} // namespace

class TestRunReadings : public Fixture
{
    Q_OBJECT

    // Step 1 drives outputs 1 and 2 and bounds them (and output 3, which it does not
    // drive); step 2 drives output 1 without bounds.
    void setProcedure(bool bounds, const QString &period2 = QStringLiteral("100ms"),
                      const QString &period1 = QStringLiteral("300ms"))
    {
        const QString none = QStringLiteral("*");
        setStep(1, period1, {{Vset1, "5"}, {Iset1, "1"}, {Vset2, "12"}, {Iset2, "2"}});
        setStep(2, period2, {{Vset1, "3.3"}, {Iset1, "1"}});
        const QMap<int, QString> b{{Vo1_H, "5.1"},  {Vo1_L, "4.9"},  {Io1_H, "0.6"}, {Io1_L, "0.4"},
                                   {Vo2_H, "12.5"}, {Vo2_L, "11.5"}, {Vo3_H, "3"}};
        for (auto it = b.begin(); it != b.end(); ++it)
            win->sgStep->setCells(it.key(), 1, bounds ? it.value() : none);
    }

    void connectSim(bool gpib, bool lowLoad2, const QStringList &extra = {})
    {
        if (gpib) {
            setGpibDevices(lowLoad2 ? QStringLiteral("12=KTR-720N:load2=1") : QStringLiteral("12=KTR-720N"));
        } else {
            windowTiming.rbackMs = 150; // room for a loaded machine: a late reply would read "n/a(*)"
            QStringList args = extra;
            if (lowLoad2)
                args << QStringLiteral("--load") << QStringLiteral("2=1");
            startSerialSim(QStringLiteral("KTR-720N"), args);
        }
        connectTo(QStringLiteral("KTR-720N"), gpib);
    }

    QString base(const QString &reportPath)
    {
        QString b = reportPath;
        b.chop(4); // ".txt"
        return b;
    }

    // The CSV rows against the report's readback lines, field by field; returns the rows
    // (header removed) for further checks.
    QList<QStringList> checkReadings(const QString &reportPath, const QStringList &report)
    {
        const QList<QStringList> rows = csvRows(base(reportPath) + QStringLiteral(".csv"));
        if (rows.isEmpty() || rows.first() != kReadingsHeader) {
            qWarning() << "header" << rows.value(0);
            return {};
        }
        // readback lines of the report and the step they belong to
        QStringList readback;
        QList<int> stepOf;
        int step = 0;
        for (const QString &l : report) {
            if (l.startsWith(QLatin1String("Step#")))
                step = l.mid(5, 3).toInt();
            else if (l.startsWith(QLatin1Char('(')) && !l.contains(QLatin1Char(';'))) { // not a command line
                readback << l;
                stepOf << step;
            }
        }
        const QList<QStringList> body = rows.mid(1);
        if (body.size() != readback.size()) {
            qWarning() << "rows" << body.size() << "readback lines" << readback.size();
            return {};
        }
        const QRegularExpression iso(
            QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d)T(\\d\\d:\\d\\d:\\d\\d)\\.(\\d{3})[+-]\\d\\d:\\d\\d$"));
        double lastElapsed = -1;
        for (int k = 0; k < body.size(); ++k) {
            const QStringList &r = body[k];
            const QString where = QStringLiteral("row %1: ").arg(k + 1) + r.join(QLatin1Char(','));
            if (r.size() != 12) {
                qWarning() << where;
                return {};
            }
            // the time of the row is the time stamp of its report line
            const QRegularExpressionMatch m = iso.match(r[0]);
            const QString stamp = readback[k].mid(1, 12);
            if (!m.hasMatch() || m.captured(2) + QLatin1Char(':') + m.captured(3) != stamp) {
                qWarning() << where << "stamp" << stamp;
                return {};
            }
            const double elapsed = r[1].toDouble();
            if (!QRegularExpression(QStringLiteral("^\\d+\\.\\d{3}$")).match(r[1]).hasMatch()
                || elapsed < lastElapsed) {
                qWarning() << where;
                return {};
            }
            lastElapsed = elapsed;
            if (r[2] != QLatin1String("1") || r[3] != QString::number(stepOf[k])) {
                qWarning() << where;
                return {};
            }
            const QMap<QString, QString> rd = lineReadings(readback[k]);
            for (int q = 0; q < 6; ++q) {
                QString text = rd.value(quantityTitle(q));
                if (text == QLatin1String("n/a(*)"))
                    text.clear();
                if (r[4 + q] != text) {
                    qWarning() << where << quantityTitle(q) << "report" << text;
                    return {};
                }
            }
        }
        return body;
    }

private slots:
    void init()
    {
        setUpWindow();
        windowTiming.rbackMs = 20;
    }
    void cleanup() { tearDown(); }

    // Bounds that pass and bounds that fail on output 2 (its load moves its voltage far
    // below Vo2_L), over both interfaces; then the same procedure without bounds writes the
    // same report.
    void verdictRun_data()
    {
        QTest::addColumn<bool>("gpib");
        QTest::addColumn<bool>("fail");
        QTest::newRow("serial, pass") << false << false;
        QTest::newRow("serial, fail on output 2") << false << true;
        QTest::newRow("GPIB, pass") << true << false;
        QTest::newRow("GPIB, fail on output 2") << true << true;
    }
    void verdictRun()
    {
        QFETCH(bool, gpib);
        QFETCH(bool, fail);
        connectSim(gpib, fail);
        setProcedure(true);
        pressTest();

        QString path;
        const QStringList report = reportLines(&path);
        const QList<QStringList> rows = checkReadings(path, report);
        QVERIFY(!rows.isEmpty());
        int cycles[3] = {0, 0, 0};
        for (const QStringList &r : rows) {
            const int step = r[3].toInt();
            ++cycles[step];
            if (step == 1) {
                QCOMPARE(r.mid(4, 6),
                         (QStringList{"5.00", "0.500", fail ? "2.00" : "12.00", fail ? "2.000" : "1.200", "", ""}));
                QCOMPARE(r[10], fail ? QStringLiteral("fail") : QStringLiteral("pass"));
                QCOMPARE(r[11], fail ? QStringLiteral("vout2<Vo2_L") : QString());
            } else {
                QCOMPARE(r.mid(4, 6), (QStringList{"3.30", "0.330", "", "", "", ""}));
                QCOMPARE(r[10], QString()); // no bound in step 2
                QCOMPARE(r[11], QString());
            }
        }
        QVERIFY(cycles[1] >= 1 && cycles[2] >= 1);

        const QList<QStringList> steps = csvRows(base(path) + QStringLiteral("_steps.csv"));
        QCOMPARE(steps.size(), 4);
        QCOMPARE(steps[0].size(), 31);
        QCOMPARE(steps[0].first(), QStringLiteral("loop"));
        const QString v2 = fail ? QStringLiteral("2.00") : QStringLiteral("12.00");
        const QString i2 = fail ? QStringLiteral("2.000") : QStringLiteral("1.200");
        QCOMPARE(steps[1], (QStringList{"1",
                                        "1",
                                        QString::number(cycles[1]),
                                        "5.00",
                                        "5.00",
                                        "0.500",
                                        "0.500",
                                        v2,
                                        v2,
                                        i2,
                                        i2,
                                        "",
                                        "",
                                        "",
                                        "",
                                        "5.1",
                                        "4.9",
                                        "0.6",
                                        "0.4",
                                        "12.5",
                                        "11.5",
                                        "",
                                        "",
                                        "3",
                                        "",
                                        "",
                                        "",
                                        fail ? "fail" : "pass",
                                        fail ? "vout2<Vo2_L" : "",
                                        "Vo3_H",
                                        ""}));
        QCOMPARE(steps[2], (QStringList{"1",     "2",    QString::number(cycles[2]),
                                        "3.30",  "3.30", "0.330",
                                        "0.330", "",     "",
                                        "",      "",     "",
                                        "",      "",     "",
                                        "",      "",     "",
                                        "",      "",     "",
                                        "",      "",     "",
                                        "",      "",     "",
                                        "",      "",     "",
                                        ""}));
        QStringList runRow(31);
        runRow[0] = "run";
        runRow[2] = QString::number(rows.size());
        runRow[27] = fail ? "fail" : "pass";
        runRow[30] = "finished";
        QCOMPARE(steps[3], runRow);

        // The Readings page.
        TReadingsPage *page = win->pcMain_shReadings;
        QCOMPARE(win->pcMain->tabText(2), TReadingsPage::tabText(fail ? Verdict::Fail : Verdict::Pass, true));
        QCOMPARE(page->tally().runVerdict(), fail ? Verdict::Fail : Verdict::Pass);
        win->pcMain->setCurrentWidget(page);
        QTRY_COMPARE(page->mdlStepVerdicts->rowCount(), 2);
        QCOMPARE(page->lbRunVerdict->text(),
                 fail ? QStringLiteral("Run verdict: FAIL") : QStringLiteral("Run verdict: PASS"));
    }

    // The bounds change nothing in the report: the same procedure (one cycle per step, two
    // loops) with and without bounds writes the same lines, time stamps aside.
    void reportUnchangedByBounds_data()
    {
        QTest::addColumn<bool>("gpib");
        QTest::newRow("serial") << false;
        QTest::newRow("GPIB") << true;
    }
    void reportUnchangedByBounds()
    {
        QFETCH(bool, gpib);
        connectSim(gpib, true);
        setLoops(true, QStringLiteral("2"));
        QStringList reports[2];
        for (int run = 0; run < 2; ++run) {
            const bool bounds = run == 0;
            win->btnEditClick(win->btnEdit);
            setProcedure(bounds, QStringLiteral("1ms"), QStringLiteral("1ms"));
            pressTest();
            QString path;
            reports[run] = maskStamps(reportLines(&path));
            const QList<QStringList> steps = csvRows(base(path) + QStringLiteral("_steps.csv"));
            QCOMPARE(steps.size(), 6); // header, 2 loops x 2 steps, run
            QCOMPARE(steps.last().at(27), bounds ? QStringLiteral("fail") : QString());
            QCOMPARE(win->pcMain->tabText(2), TReadingsPage::tabText(bounds ? Verdict::Fail : Verdict::None, true));
            // the table keeps both loops, the newest first, loop 1's failure included
            TReadingsPage *page = win->pcMain_shReadings;
            win->pcMain->setCurrentWidget(page);
            QTRY_COMPARE(page->mdlStepVerdicts->rowCount(), 4);
            const int order[4][2] = {{2, 1}, {2, 2}, {1, 1}, {1, 2}};
            for (int r = 0; r < 4; ++r) {
                QCOMPARE(page->mdlStepVerdicts->row(r)->loop, order[r][0]);
                QCOMPARE(page->mdlStepVerdicts->row(r)->step, order[r][1]);
            }
            QCOMPARE(page->mdlStepVerdicts->row(2)->verdict(), bounds ? Verdict::Fail : Verdict::None);
            QCOMPARE(page->lbRunState->text(), QStringLiteral("Finished"));
            win->pcMain->setCurrentIndex(1);
            // the next run may start within the same second
            QDir out(exeDir + QStringLiteral("output"));
            for (const QString &f : out.entryList(QDir::Files))
                QVERIFY(out.remove(f));
        }
        QCOMPARE(reports[0].size(), 20);
        QCOMPARE(reports[0], reports[1]);
    }

    // Stop in the middle of step 2, the last step, of the first of two loops: the run
    // writes the loop header of loop 2 and ends at its first step. Both files complete,
    // the verdict of what ran, marked stopped, and the Readings table still shows loop 1.
    // (Stop in the last step of the last loop lets the run finish as usual: it is not a
    // user break.)
    void stopLeavesCompleteFiles()
    {
        connectSim(true, true);
        setLoops(true, QStringLiteral("2"));
        setProcedure(true, QStringLiteral("1hr"));
        int rowsAtStop = 0;
        onceWhen(
            [&] {
                return win->sgStep->cells(0, 2).endsWith(QChar(0x25C6)) && win->pcMain_shReadings->tally().currentStep()
                       && win->pcMain_shReadings->tally().currentStep()->cycles >= 3;
            },
            [&] {
                rowsAtStop = win->pcMain_shReadings->tally().currentStep()->cycles;
                win->btnStop->click();
            });
        pressTest();
        QVERIFY(rowsAtStop >= 3);
        QString path;
        const QStringList report = reportLines(&path);
        const QList<QStringList> rows = checkReadings(path, report);
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows.last()[3], QStringLiteral("2"));
        const QList<QStringList> steps = csvRows(base(path) + QStringLiteral("_steps.csv"));
        QCOMPARE(steps.size(), 4);
        QCOMPARE(steps[2][1], QStringLiteral("2"));
        QCOMPARE(steps[2][2].toInt(), int(rows.size()) - steps[1][2].toInt());
        QCOMPARE(steps[3][27], QStringLiteral("fail"));
        QCOMPARE(steps[3][30], QStringLiteral("stopped"));
        QCOMPARE(win->pcMain->tabText(2), TReadingsPage::tabText(Verdict::Fail, true));
        win->pcMain->setCurrentWidget(win->pcMain_shReadings);
        QVERIFY(report.contains(QStringLiteral("\t[Loop#2]")));
        TReadingsPage *page = win->pcMain_shReadings;
        QTRY_COMPARE(page->lbRunVerdict->text(), QStringLiteral("Run verdict: FAIL (incomplete)"));
        QCOMPARE(page->lbRunState->text(), QStringLiteral("Stopped"));
        TStepVerdictModel *m = page->mdlStepVerdicts;
        QTRY_COMPARE(m->rowCount(), 2);
        auto cell = [m](int r, int c) { return m->data(m->index(r, c), Qt::DisplayRole).toString(); };
        QCOMPARE(cell(0, TStepVerdictModel::ColLoop), QStringLiteral("1"));
        QCOMPARE(cell(0, TStepVerdictModel::ColStep), QStringLiteral("001"));
        QCOMPARE(cell(0, TStepVerdictModel::ColVerdict), QStringLiteral("FAIL"));
        QCOMPARE(cell(0, TStepVerdictModel::ColFailed), QStringLiteral("Vout2 2.00 < Vo2_L 11.50"));
        QCOMPARE(cell(1, TStepVerdictModel::ColStep), QStringLiteral("002"));
        QCOMPARE(cell(1, TStepVerdictModel::ColCycles).toInt(), steps[2][2].toInt());
    }

    // Stop in step 1 of 2, every bound passed so far: the run did not finish, and the page
    // says so (no green PASS, no tick on the tab); the record says it was stopped.
    void stopBeforeTheLastStepIsIncomplete()
    {
        connectSim(true, false);
        setProcedure(true, QStringLiteral("100ms"), QStringLiteral("1hr"));
        TReadingsPage *page = win->pcMain_shReadings;
        onceWhen([&] { return page->tally().currentStep() && page->tally().currentStep()->cycles >= 2; },
                 [&] {
                     win->pcMain->setCurrentWidget(page); // pressed on the Readings page
                     page->btnReadingsStop->click();
                 });
        pressTest();
        QCOMPARE(page->tally().runVerdict(), Verdict::Pass);
        QVERIFY(page->runIncomplete());
        QTRY_COMPARE(page->lbRunVerdict->text(), QStringLiteral("Run verdict: INCOMPLETE (stopped)"));
        QCOMPARE(page->lbRunVerdict->palette().color(QPalette::Window), QColor(240, 170, 0));
        QCOMPARE(page->lbRunState->text(), QStringLiteral("Stopped"));
        QCOMPARE(win->pcMain->tabText(2), TReadingsPage::tabText());
        QVERIFY(page->chartTitle().last().startsWith(QStringLiteral("Verdict: INCOMPLETE")));
        QString path;
        reportLines(&path);
        QFile f(recordPathBeside(path));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(f.readAll()).object().value("ended_by").toString(), QStringLiteral("stopped"));

        // the same procedure run to its end: a plain PASS again
        win->btnEditClick(win->btnEdit);
        setProcedure(true, QStringLiteral("100ms"), QStringLiteral("100ms"));
        QDir out(exeDir + QStringLiteral("output"));
        for (const QString &file : out.entryList(QDir::Files))
            QVERIFY(out.remove(file)); // the next run may start within the same second
        pressTest();
        QVERIFY(!page->runIncomplete());
        QTRY_COMPARE(page->lbRunVerdict->text(), QStringLiteral("Run verdict: PASS"));
        QCOMPARE(win->pcMain->tabText(2), TReadingsPage::tabText(Verdict::Pass, true));
    }

    // The instrument hangs up during the run: the readings become "n/a(*)", the bounds of
    // step 1 fail for want of a reading, and both files are complete.
    void hangUpLeavesCompleteFiles()
    {
        // Connect sends "*IDN?", step 1 its set command and 4 queries a cycle: the 7th
        // command is the first query of the second cycle.
        connectSim(false, false, {QStringLiteral("--hangup-after"), QStringLiteral("7")});
        windowTiming.rbackMs = 100;
        setProcedure(true, QStringLiteral("100ms"), QStringLiteral("2sec"));
        pressTest();
        QString path;
        const QStringList report = reportLines(&path);
        const QList<QStringList> rows = checkReadings(path, report);
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows.first()[10], QStringLiteral("pass"));
        QCOMPARE(rows.last()[3], QStringLiteral("2"));
        QCOMPARE(rows.last().mid(4, 2), (QStringList{"", ""})); // no reading any more
        bool sawNoReading = false;
        for (const QStringList &r : rows)
            sawNoReading |= r[3] == QLatin1String("1") && r[11].contains(QLatin1String("=n/a"));
        QVERIFY(sawNoReading);
        const QList<QStringList> steps = csvRows(base(path) + QStringLiteral("_steps.csv"));
        QCOMPARE(steps.size(), 4);
        QCOMPARE(steps[1][27], QStringLiteral("fail"));
        QVERIFY(steps[1][28].contains(QLatin1String("vout1=n/a")));
        QCOMPARE(steps[2][3], QString()); // step 2 read nothing: no min
        QCOMPARE(steps[3][27], QStringLiteral("fail"));
        QCOMPARE(steps[3][30], QStringLiteral("finished"));
        // the Readings page says the link was lost
        win->pcMain->setCurrentWidget(win->pcMain_shReadings);
        QTRY_COMPARE(win->pcMain_shReadings->lbRunState->text(), QStringLiteral("Finished, link lost"));
    }

    // No output folder: the report and both CSV files are named in the system message log;
    // the run goes on.
    void filesNotCreatable()
    {
        connectSim(true, false);
        QVERIFY(QDir(exeDir).rmdir(QStringLiteral("output")));
        setProcedure(true);
        pressTest();
        const QStringList sys = sysLines();
        const QString pat = QStringLiteral("^File: .*/output/KTR-720N_\\d{8}_\\d{6}%1 could not be created\\.$");
        QCOMPARE(sys.indexOf(QRegularExpression(pat.arg(QStringLiteral("\\.txt")))), 0);
        QCOMPARE(sys.indexOf(QRegularExpression(pat.arg(QStringLiteral("\\.csv")))), 1);
        QCOMPARE(sys.indexOf(QRegularExpression(pat.arg(QStringLiteral("_steps\\.csv")))), 2);
        QCOMPARE(outLines().last(), QStringLiteral("(PROCEDURE FINISHED)"));
        QCOMPARE(win->pcMain_shReadings->tally().runVerdict(), Verdict::Pass);
    }
};

RUNFIX_MAIN(TestRunReadings)
#include "test_run_readings.moc"
