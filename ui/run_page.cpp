// The procedure run in the window: Test parses the grid, finds the steps and the loop
// count and hands the run to the run engine; the engine's events move the window's
// controls. Stop asks the run to end.
#include "ui/Main.h"

#include "core/globals.h"
#include "core/seams.h"
#include "core/textfmt.h"
#include "procedure/steps.h"
#include "ui/procedure_page.h"
#include "run/csvlog.h"
#include "run/engine.h"
#include "run/runtext.h"
#include "ui/log.h"
#include "ui/readings.h"
#include "ui/widgets.h"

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
    void clockStarted() override { w->Timer1->start(); }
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

const QString TfrmMain::kRunStoppingText = QStringLiteral("Stopping the run: the outputs are switched off after the current wait");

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

void TfrmMain::btnStopClick(QObject *) { userBreak = true; }

bool TfrmMain::runAllowsClose()
{
    if (!runEngine().active())
        return true;
    // End the run as Stop does; the window closes when the end sequence is done. Until
    // then the status bar says so, so that the wait is not taken for a hang.
    closeRequested = true;
    userBreak = true;
    sbMain->showMessage(kRunStoppingText);
    return false;
}

void TfrmMain::btnTestClick(QObject *)
{
    if (runEngine().active())
        return; // Test is disabled during a run
    userBreak = false;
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

    int loopCount = 1;
    if (!loopCountFrom(ckbxEnableLoop->isChecked(), cbxLoopTimes->currentText(), &loopCount)) {
        seams::messageBox(QStringLiteral("Loop time format error"));
        return;
    }

    _runSetup setup;
    setup.table = stepTable;
    setup.endRow = steps.endRow;
    setup.totalPeriod = steps.totalPeriod;
    setup.loopCount = loopCount;
    setup.model = cbxModel->currentText();
    setup.outputDir = dataDir() + QStringLiteral("output/");

    closeRequested = false;
    WindowFrontEnd frontEnd(this);
    RunEngine &engine = runEngine();
    engine.setFrontEnd(&frontEnd);
    // The readings of the run: the CSV files beside the report, the Readings page.
    CsvLog csvFiles;
    engine.addObserver(&csvFiles);
    pcMain_shReadings->setRunContext(connectedIdentity, procedureScript);
    engine.addObserver(pcMain_shReadings);
    engine.run(setup);
    engine.removeObserver(pcMain_shReadings);
    engine.removeObserver(&csvFiles);
    engine.setFrontEnd(nullptr);
}
