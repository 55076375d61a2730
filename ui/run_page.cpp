// The procedure run in the window: Test parses the grid, finds the steps and the loop
// count and hands the run to the run engine; the engine's events move the window's
// controls. Stop asks the run to end.
#include "ui/Main.h"

#include "link/comm.h"

#include "core/globals.h"
#include "core/msglog.h"
#include "core/seams.h"
#include "core/textfmt.h"
#include "core/version.h"
#include "procedure/steps.h"
#include "run/csvlog.h"
#include "run/engine.h"
#include "run/runrecord.h"
#include "run/runtext.h"
#include "ui/guards.h"
#include "ui/log.h"
#include "ui/procedure_page.h"
#include "ui/readings.h"
#include "ui/widgets.h"
#include "ui/windowstate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

namespace {

bool closeRequested = false; // the window is to close once the run has ended

QString rowNumber(int row) { return formatNumber(row, QStringLiteral("000"), QLatin1Char('.')); }

// How a window run ended: a signal that ends the window too, else as the engine saw it.
RunEndedBy windowRunEnd(const RunEngine &engine, bool signalled)
{
    return signalled ? RunEndedBy::Signal : engine.howEnded();
}

// The window as the front end of the run engine.
class WindowFrontEnd : public RunFrontEnd
{
public:
    explicit WindowFrontEnd(TfrmMain *window) : w(window) {}

    void controlsLocked(bool locked) override
    {
        for (QWidget *c : {static_cast<QWidget *>(w->btnTest), static_cast<QWidget *>(w->btnClrCell),
                           static_cast<QWidget *>(w->btnEdit), static_cast<QWidget *>(w->btnTPeditor_Load),
                           static_cast<QWidget *>(w->btnTPeditor_Save), static_cast<QWidget *>(w->gbxLoop),
                           static_cast<QWidget *>(w->btnConnect)})
            c->setEnabled(!locked);
    }
    void progressChanged(int position) override { w->pgbProcedure->setValue(position); }
    void clockStarted() override
    {
        startTime = w->runEngine().clockStart();
        w->Timer1->start();
    }
    void clockStopped() override { w->Timer1->stop(); }
    void loopStarted(int, int, const QString &caption) override { w->lbProcess->setText(caption); }
    void stepNumbersReset(int endRow) override
    {
        for (int row = 1; row < endRow; ++row)
            w->sgStep->setCells(0, row, rowNumber(row));
    }
    void stepMarked(int s) override
    {
        if (s > 1)
            w->sgStep->setCells(0, s - 1, rowNumber(s - 1));
        w->sgStep->setCells(0, s, stepMarkerText(s));
    }
    void runEnded(bool) override
    {
        w->sbMain->clearMessage();
        if (closeRequested) {
            closeRequested = false;
            QTimer::singleShot(0, w, &QWidget::close);
        }
    }

private:
    TfrmMain *w;
};

} // namespace

const QString TfrmMain::kRunStoppingText =
    QStringLiteral("Stopping the run: the outputs are switched off, then the window closes");

RunEngine &TfrmMain::runEngine()
{
    static RunEngine engine;
    return engine;
}

void TfrmMain::bindRunHandlers()
{
    connect(btnTest, &QPushButton::clicked, this, [this] { btnTestClick(btnTest); });
    connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(btnStop); });
    // The Readings page's Stop is the procedure page's Stop, pressed from there.
    connect(pcMain_shReadings->btnReadingsStop, &QPushButton::clicked, this, [this] {
        btnStop->click();
        pcMain_shReadings->redraw(); // "Stopping" at once
    });
    pcMain_shReadings->linkLost = [this] { return runEngine().linkFailed(); };
}

void TfrmMain::btnStopClick(QObject *) { userBreak.request(); }

bool TfrmMain::runAllowsClose()
{
    if (!runEngine().active())
        return true;
    // End the run at once (the delay or read-back wait in progress is cut, an exchange in
    // progress completes), as Stop does; the window closes when the end sequence is done.
    // Until then the status bar says so, so that the wait is not taken for a hang.
    closeRequested = true;
    userBreak.request();
    cutRunWaits();
    sbMain->showMessage(kRunStoppingText);
    return false;
}

void TfrmMain::btnTestClick(QObject *)
{
    if (runEngine().active())
        return; // Test is disabled during a run
    userBreak.clear();
    if (parseStepGrid() != 0)
        return;

    // Find the steps: rows 1 to endRow - 1; the rows looked at show their numbers.
    const int rowCount = sgStep->RowCount();
    const _stepRange steps = findSteps(stepTable, rowCount);
    for (int row = 1; row <= qMin(steps.endRow, rowCount - 1); ++row)
        sgStep->setCells(0, row, rowNumber(row));
    if (steps.endRow == 1)
        return;
    if (const int negative = firstNegativeStep(stepTable, steps.endRow)) {
        seams::messageBox(negativePeriodMessage(negative));
        return;
    }
    if (!procedureWithinLimits(stepTable, steps.endRow))
        return;

    int loopCount = 1;
    if (!loopCountFrom(ckbxEnableLoop->isChecked(), cbxLoopTimes->currentText(), &loopCount)) {
        seams::messageBox(QStringLiteral("Loop time format error"));
        return;
    }
    // A count below 1 runs no loop at all: the run (and its record) counts 0 loops.
    loopCount = qMax(0, loopCount);
    UnitInfo unit;
    if (!pcMain_shReadings->takeUnit(&unit))
        return;

    _runSetup setup;
    setup.table = stepTable;
    setup.endRow = steps.endRow;
    setup.totalPeriod = steps.totalPeriod;
    setup.loopCount = loopCount;
    setup.model = cbxModel->currentText();
    setup.outputDir = dataDir() + QStringLiteral("output/");

    // The facts of the run record beside the report.
    _recordFacts facts;
    facts.toolVersion = QStringLiteral(PSU_VERSION);
    facts.frontEnd = QStringLiteral("window");
    facts.identity = identityReply;
    recordInterface(theLink, &facts);
    facts.scriptPath = scriptPath;
    facts.scriptSha256 = scriptSha256;
    facts.scriptEdited = !scriptPath.isEmpty() && !gridMatchesScript();
    facts.delayMs = windowTiming.delayMs;
    facts.measMs = windowTiming.measMs;
    facts.rbackMs = windowTiming.rbackMs;
    facts.unit = unit;

    closeRequested = false;
    quitSignalled = false;
    WindowFrontEnd frontEnd(this);
    RunEngine &engine = runEngine();
    engine.setFrontEnd(&frontEnd);
    // The readings of the run: the CSV files beside the report, the Readings page, the record.
    CsvLog csvFiles;
    RunRecord record(facts);
    engine.addObserver(&csvFiles);
    pcMain_shReadings->setRunContext(identityReply, scriptPath, facts.unit);
    engine.addObserver(pcMain_shReadings);
    engine.addObserver(&record);
    engine.run(setup, RunContext{windowRunProfile(), windowTiming, userBreak});
    engine.removeObserver(&record);
    engine.removeObserver(pcMain_shReadings);
    engine.removeObserver(&csvFiles);
    engine.setFrontEnd(nullptr);

    _recordEnd end;
    end.how = windowRunEnd(engine, quitSignalled);
    pcMain_shReadings->setRunEnd(end.how);
    end.linkFailed = engine.linkFailed();
    end.files = recordRunFiles(engine, csvFiles);
    record.finish(end);
}
