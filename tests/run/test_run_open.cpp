// Runs of the real window against the simulated GPIB supply, opened again from their files
// on the Readings page: a passing, a failing, a stopped and a killed run show what the live
// page showed at their end (the verdict table cell by cell, the verdict, the state, the info
// line, the title block); "Open run..." through the file dialog, a damaged file refused
// with a box naming it and the line; the next run brings the live run back; a second run
// compared with the opened one.
#include "run/documentchart.h"
#include "run/runload.h"
#include "runfixture.h"
#include "testfiles.h"
#include "ui/dialogseam.h"
#include "ui/readings.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTableView>

using namespace runfix;

namespace {
enum BoundCol { Vo1_H = 4, Vo1_L = 5, Io1_H = 6, Io1_L = 7, Vo2_H = 10, Vo2_L = 11 };

// What the Readings page shows, as text.
struct Shown {
    QStringList cells; // row by row, the hidden columns marked
    QString verdict, state, info;
    QStringList title;
};

Shown shownBy(TReadingsPage *page)
{
    page->redraw();
    Shown s;
    const TStepVerdictModel *m = page->mdlStepVerdicts;
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < m->columnCount(); ++c) {
            row << (page->tvStepVerdicts->isColumnHidden(c) ? QStringLiteral("(hidden)") : QString())
                       + m->data(m->index(r, c), Qt::DisplayRole).toString();
        }
        s.cells << row.join(QLatin1Char('|'));
    }
    s.verdict = page->lbRunVerdict->text();
    s.state = page->lbRunState->text();
    s.info = page->lbReadingsInfo->text();
    s.title = page->chartTitle();
    return s;
}

void compareShown(const Shown &got, const Shown &want)
{
    QCOMPARE(got.cells, want.cells);
    QCOMPARE(got.verdict, want.verdict);
    QCOMPARE(got.state, want.state);
    QCOMPARE(got.info, want.info);
    QCOMPARE(got.title, want.title);
}

// The four files of a run copied into `dir` as they are now; the copy's record.
QString copyRun(const QString &report, const QString &dir)
{
    QDir().mkpath(dir);
    const QString base = report.chopped(4);
    for (const QString &suffix :
         {QStringLiteral(".txt"), QStringLiteral(".csv"), QStringLiteral("_steps.csv"), QStringLiteral(".json")})
        QFile::copy(base + suffix, dir + QLatin1Char('/') + QFileInfo(base).fileName() + suffix);
    return dir + QLatin1Char('/') + QFileInfo(base).fileName() + QStringLiteral(".json");
}
} // namespace

class TestRunOpen : public Fixture
{
    Q_OBJECT

    // Step 1 drives outputs 1 and 2 and bounds them; step 2 drives output 1 without bounds.
    void setProcedure(const QString &period1, const QString &period2)
    {
        setStep(1, period1, {{Vset1, "5"}, {Iset1, "1"}, {Vset2, "12"}, {Iset2, "2"}});
        setStep(2, period2, {{Vset1, "3.3"}, {Iset1, "1"}});
        const QMap<int, QString> b{{Vo1_H, "5.1"}, {Vo1_L, "4.9"},  {Io1_H, "0.6"},
                                   {Io1_L, "0.4"}, {Vo2_H, "12.5"}, {Vo2_L, "11.5"}};
        for (auto it = b.begin(); it != b.end(); ++it)
            win->sgStep->setCells(it.key(), 1, it.value());
    }

    // The report of the run just made; "" when there is not exactly one.
    QString lastReport()
    {
        QString path;
        reportLines(&path);
        return path;
    }

    void clearOutput()
    {
        QDir out(exeDir + QStringLiteral("output"));
        for (const QString &f : out.entryList(QDir::Files))
            QVERIFY(out.remove(f)); // the next run may start within the same second
    }

private slots:
    void init()
    {
        setUpWindow();
        windowTiming.rbackMs = 20;
    }
    void cleanup()
    {
        seams::setFileDialogHandler(nullptr);
        tearDown();
    }

    void opensAsTheLivePageShowed_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::addColumn<QString>("end"); // "": run to the end; "stop" or "kill" in loop 1 step 2
        QTest::addColumn<QString>("state");
        QTest::newRow("pass") << false << ""
                              << "Finished";
        QTest::newRow("fail") << true << ""
                              << "Finished";
        QTest::newRow("stopped") << true << "stop"
                                 << "Stopped";
        QTest::newRow("killed") << false << "kill"
                                << "Running";
    }
    void opensAsTheLivePageShowed()
    {
        QFETCH(bool, failing);
        QFETCH(QString, end);
        QFETCH(QString, state);
        setGpibDevices(failing ? QStringLiteral("12=KTR-720N:load2=1") : QStringLiteral("12=KTR-720N"));
        connectTo(QStringLiteral("KTR-720N"), true);
        setLoops(true, QStringLiteral("2"));
        setProcedure(QStringLiteral("100ms"), end.isEmpty() ? QStringLiteral("100ms") : QStringLiteral("1hr"));
        win->pcMain_shReadings->edDut->setText(QStringLiteral("SN-0042"));
        TReadingsPage *page = win->pcMain_shReadings;
        win->pcMain->setCurrentWidget(page);

        Shown live;
        QString opened; // the files to open
        if (!end.isEmpty()) {
            onceWhen(
                [&] {
                    const _stepResult *cur = page->tally().currentStep();
                    // (Stop in the last step of the last loop would let that step run on.)
                    return cur && cur->loop == 1 && cur->step == 2 && cur->cycles >= 3;
                },
                [&] {
                    if (end == QLatin1String("kill")) { // the files as a kill leaves them
                        live = shownBy(page);
                        opened = copyRun(page->tally().info().reportPath, exeDir + QStringLiteral("copy"));
                    }
                    win->btnStop->click();
                });
        }
        pressTest();
        if (opened.isEmpty()) {
            live = shownBy(page);
            opened = lastReport().chopped(4) + QStringLiteral(".csv");
        }
        QCOMPARE(live.state, state);
        QVERIFY(live.title.first().startsWith(QLatin1String("DUT: SN-0042")));

        QVERIFY2(page->openRun(opened), qPrintable(boxes.join('\n')));
        QVERIFY(page->openedRun());
        QCOMPARE(page->following(), end == QLatin1String("kill"));
        compareShown(shownBy(page), live);
        QVERIFY(page->btnCompareRun->isEnabled());
        const ChartContent c = page->shownContent();
        QVERIFY(dynamic_cast<const DocumentSeriesSource *>(c.source));
        QCOMPARE(c.marks.size(), page->openedRun()->steps().size());
        QCOMPARE(c.failing[quantityIndex(1, false)], failing);
        QCOMPARE(c.failedStretches.empty(), !failing);
        // Zoomed into a step, the chart is given every reading of it.
        const _stepResult *row = page->mdlStepVerdicts->row(0);
        QVERIFY(row);
        page->tvStepVerdicts->selectRow(0);
        QCOMPARE(page->shownStep(), row->serial);
        QVERIFY(page->isZoomed());
    }

    // "Open run..." through the file dialog; a damaged or foreign file is refused with a
    // box naming the file and the line, and the page keeps the run it showed. The unit
    // fields stay what the next run records; that run brings the live page back.
    void openRunAndBackToTheLiveRun()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        connectTo(QStringLiteral("KTR-720N"), true);
        setProcedure(QStringLiteral("100ms"), QStringLiteral("100ms"));
        TReadingsPage *page = win->pcMain_shReadings;
        win->pcMain->setCurrentWidget(page);
        page->edDut->setText(QStringLiteral("SN-1"));
        pressTest();
        const QString report = lastReport();
        QVERIFY(!report.isEmpty());
        const QString base = report.chopped(4);
        page->edDut->setText(QStringLiteral("SN-2"));

        QString folder;
        seams::setFileDialogHandler([&](QFileDialog *dlg) {
            folder = dlg->directory().absolutePath();
            return report;
        });
        QVERIFY(!page->btnCompareRun->isEnabled());
        page->btnOpenRun->click();
        QCOMPARE(folder, QDir(exeDir + QStringLiteral("output")).absolutePath());
        QVERIFY(page->openedRun());
        QCOMPARE(page->openedRun()->base(), base);
        QVERIFY(page->chartTitle().first().startsWith(QLatin1String("DUT: SN-1")));
        QCOMPARE(page->edDut->text(), QStringLiteral("SN-2"));
        QVERIFY(page->lbShownRun->text().startsWith(QFileInfo(base).fileName()));

        // A damaged readings file and a foreign record: a box each, the run stays.
        const QString damaged = copyRun(report, exeDir + QStringLiteral("damaged")).chopped(5);
        QStringList rows = fileLines(damaged + QStringLiteral(".csv"));
        rows[2] = QStringLiteral("a,b,c,d");
        QFile csv(damaged + QStringLiteral(".csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly | QIODevice::Truncate));
        csv.write((rows.join(QLatin1String("\r\n")) + QLatin1String("\r\n")).toUtf8());
        csv.close();
        const QString foreign = exeDir + QStringLiteral("settings.json");
        QFile json(foreign);
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write("{\n  \"name\": \"something else\"\n}\n");
        json.close();
        const Shown before = shownBy(page);
        const QString name = QFileInfo(damaged).fileName();
        const QStringList bad[][2] = {
            {{damaged + QStringLiteral(".txt")}, {name + ".csv line 3: 4 fields, 12 expected"}},
            {{foreign}, {"settings.json line 1: not a psutool run record"}}};
        for (const auto &b : bad) {
            boxes.clear();
            seams::setFileDialogHandler([&](QFileDialog *) { return b[0].first(); });
            page->btnOpenRun->click();
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.first().contains(b[1].first()), qPrintable(boxes.first()));
            QCOMPARE(page->openedRun()->base(), base);
            compareShown(shownBy(page), before);
        }

        // The next run: the live page again, with the unit it records.
        win->pcMain->setCurrentIndex(1);
        clearOutput();
        pressTest();
        QVERIFY(!page->openedRun());
        QVERIFY(!page->btnCompareRun->isEnabled());
        QVERIFY(page->lbShownRun->text().isEmpty());
        win->pcMain->setCurrentWidget(page);
        QVERIFY(page->chartTitle().first().startsWith(QLatin1String("DUT: SN-2")));
        QVERIFY(!dynamic_cast<const DocumentSeriesSource *>(page->shownContent().source)); // the live series
    }

    // A second run laid over the opened one: the chart gets it aligned as chosen, named by
    // its file.
    void comparesTwoRuns()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N:load2=1"));
        connectTo(QStringLiteral("KTR-720N"), true);
        setProcedure(QStringLiteral("100ms"), QStringLiteral("100ms"));
        TReadingsPage *page = win->pcMain_shReadings;
        pressTest();
        const QString failing = lastReport();
        QVERIFY(QDir().rename(exeDir + QStringLiteral("output"), exeDir + QStringLiteral("first")));
        QVERIFY(QDir().mkpath(exeDir + QStringLiteral("output")));
        win->btnEditClick(win->btnEdit);
        setStep(1, QStringLiteral("200ms"), {{Vset1, "5.5"}});
        pressTest();
        const QString other = lastReport();
        QVERIFY(!other.isEmpty());
        win->pcMain->setCurrentWidget(page);

        QVERIFY(page->openRun(exeDir + QStringLiteral("first/") + QFileInfo(failing).fileName()));
        QVERIFY(!page->shownContent().compare);
        QVERIFY(page->cbCompareAlign->isEnabled());
        seams::setFileDialogHandler([&](QFileDialog *) { return other; });
        page->btnCompareRun->click();
        QVERIFY(page->comparedRun());
        ChartContent c = page->shownContent();
        QVERIFY(c.compare);
        QCOMPARE(c.compareName, QFileInfo(other).completeBaseName());
        QVERIFY(page->lbShownRun->text().contains(QFileInfo(other).completeBaseName()));
        QCOMPARE(static_cast<const AlignedSeriesSource *>(c.compare)->align(), CompareAlign::RunTime);
        // The table: each step's differences, compared minus opened (output 1 set to 5.5 V in
        // the compared run's step 1, to 5 V in the opened one's).
        page->redraw();
        TStepVerdictModel *m = page->mdlStepVerdicts;
        QVERIFY(m->hasDifferences());
        QCOMPARE(m->row(0)->step, 1);
        QVERIFY(m->differenceAt(0));
        const int vout1 = TStepVerdictModel::ColFirstDifference + quantityIndex(0, false);
        QCOMPARE(m->data(m->index(0, vout1), Qt::DisplayRole).toString(), QStringLiteral("+0.50 / +0.50"));
        QVERIFY(!page->tvStepVerdicts->isColumnHidden(vout1));
        page->cbCompareAlign->setCurrentIndex(1);
        c = page->shownContent();
        QCOMPARE(static_cast<const AlignedSeriesSource *>(c.compare)->align(), CompareAlign::StepStart);
    }
};

RUNFIX_MAIN(TestRunOpen)
#include "test_run_open.moc"
