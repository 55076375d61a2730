// The procedure run: Test runs the whole procedure on the connected instrument, step by
// step and loop by loop, writing the run report; Stop asks it to end.
#include "ui/Main.h"

#include "app/globals.h"
#include "app/seams.h"
#include "app/textfmt.h"
#include "link/comm.h"
#include "procedure/steps.h"
#include "run/report.h"
#include "run/runtext.h"
#include "ui/log.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

// The state of the run in progress.
struct _run {
    int endRow = 1;         // first grid row that is not a step
    int64_t totalPeriod = 0; // ms, sum of the steps' periods
    uint32_t loopStart = 0; // tick at the start of the current loop
    bool used[3] = {false, false, false};
    _report report;
};

bool runActive = false;     // between disabling the controls and enabling them again
bool closeRequested = false; // the window is to close once the run has ended

QString rowNumber(int row) { return formatNumber(row, QStringLiteral("000"), QLatin1Char('.')); }

void updateProgress(TfrmMain *w, const _run &run)
{
    w->pgbProcedure->setValue(progressPosition(seams::tickCount(), run.loopStart, run.totalPeriod));
}

// One step; false when it found userBreak set before starting.
bool runStep(TfrmMain *w, _run &run, int s)
{
    const _stepRec &rec = stepTable[s];
    const _stepSet set{{rec.Vset1, rec.Vset2, rec.Vset3}, {rec.Iset1, rec.Iset2, rec.Iset3}};
    const bool legacy = legacyCmdSet;
    bool active[3];
    for (int k = 0; k < 3; ++k) {
        active[k] = outputActive(set, k + 1, legacy);
        if (active[k])
            run.used[k] = true;
    }
    if (userBreak)
        return false;

    report_header(run.report, stepHeader(s));
    if (s > 1)
        w->sgStep->setCells(0, s - 1, rowNumber(s - 1));
    w->sgStep->setCells(0, s, stepMarkerText(s));

    // The command lines (and, with the legacy set, the first fixed-output command).
    QString combined;
    QStringList legacyCmds;
    QString vdd;
    if (!legacy) {
        combined = normalSetCommand(set, active, vFormat, iFormat);
        report_line(run.report, commandLine(logTimeStamp(), combined));
    } else {
        legacyCmds = legacySetCommands(set, active, vFormat, iFormat);
        for (const QString &c : legacyCmds)
            report_line(run.report, commandLine(logTimeStamp(), c));
        if (active[2]) {
            vdd = vddCommand(rec.Vset3);
            if (!vdd.isEmpty()) {
                comm_io(&theLink, vdd, 1);
                report_line(run.report, commandLine(logTimeStamp(), vdd));
            }
        }
    }

    const uint32_t t0 = seams::tickCount();

    if (!legacy) {
        comm_io(&theLink, combined, 0);
    } else {
        for (const QString &c : legacyCmds)
            comm_io(&theLink, c, 1);
        comm_io(&theLink, QStringLiteral("OUT1"), 1);
        if (!vdd.isEmpty())
            comm_io(&theLink, vdd, 1);
    }

    waitMs(uint32_t(qMax<int32_t>(0, delayTime)));

    // Readback cycles until the period has passed or Stop was pressed; at least one.
    for (;;) {
        updateProgress(w, run);
        _readings rd;
        int queries = 0;
        const int readable = legacy ? 2 : 3; // the fixed output is never read back
        for (int k = 0; k < readable; ++k) {
            if (!active[k])
                continue;
            rd.read[k] = true;
            rd.v[k] = replyReading(comm_io(&theLink, voltageQuery(k + 1), 1), Quantity::Voltage, legacy, vFormat);
            rd.i[k] = replyReading(comm_io(&theLink, currentQuery(k + 1), 1), Quantity::Current, legacy, iFormat);
            queries += 2;
        }
        report_line(run.report, readbackLine(logTimeStamp(), rd));
        const uint32_t wait = cycleWaitMs(measTime, rbackTime, queries);
        if (wait == 0 && queries == 0) {
            // No exchange and no wait in this cycle: handle the waiting events once, so
            // that Stop, the clock and the logs stay alive in a step without active output.
            QCoreApplication::processEvents();
        }
        waitMs(wait);
        if (!periodRunning(seams::tickCount(), t0, rec.periodMs) || userBreak)
            break;
    }
    return true;
}

void setRunControlsEnabled(TfrmMain *w, bool on)
{
    for (QWidget *c : {static_cast<QWidget *>(w->btnTest), static_cast<QWidget *>(w->btnClrCell),
                       static_cast<QWidget *>(w->btnEdit), static_cast<QWidget *>(w->btnTPeditor_Load),
                       static_cast<QWidget *>(w->btnTPeditor_Save), static_cast<QWidget *>(w->gbxLoop),
                       static_cast<QWidget *>(w->btnConnect)})
        c->setEnabled(on);
}

void endRun(TfrmMain *w, _run &run, bool userBroke)
{
    const _switchOff off = switchOffCommands(legacyCmdSet, run.used);
    for (const QString &c : off.commands)
        comm_io(&theLink, c, off.query ? 1 : 0);
    report_close(run.report);
    showMsg(QString(), 2);
    showMsg(userBroke ? QStringLiteral("(USER BREAK)") : QStringLiteral("(PROCEDURE FINISHED)"), 2);
    w->Timer1->stop();
    setRunControlsEnabled(w, true);
    runActive = false;
    if (closeRequested) {
        closeRequested = false;
        QTimer::singleShot(0, w, &QWidget::close);
    }
}

} // namespace

void TfrmMain::bindRunHandlers()
{
    connect(btnTest, &QPushButton::clicked, this, [this] { btnTestClick(btnTest); });
    connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(btnStop); });
}

void TfrmMain::btnStopClick(QObject *) { userBreak = true; }

bool TfrmMain::runAllowsClose()
{
    if (!runActive)
        return true;
    // End the run as Stop does; the window closes when the end sequence is done.
    closeRequested = true;
    userBreak = true;
    return false;
}

void TfrmMain::btnTestClick(QObject *)
{
    if (runActive)
        return; // Test is disabled during a run
    userBreak = false;
    if (parseStepGrid() != 0)
        return;

    // Find the steps: rows 1 to endRow - 1.
    _run run;
    const int rowCount = sgStep->RowCount();
    run.endRow = rowCount;
    for (int row = 1; row <= rowCount - 1; ++row) {
        sgStep->setCells(0, row, rowNumber(row));
        if (trimCtl(sgStep->cells(1, row)) == QLatin1String("*") || stepTable[row].periodMs == 0) {
            run.endRow = row;
            break;
        }
        run.totalPeriod += stepTable[row].periodMs;
    }
    if (run.endRow == 1)
        return;
    for (int row = 1; row < run.endRow; ++row) {
        if (stepTable[row].periodMs < 0) {
            seams::messageBox(negativePeriodMessage(row));
            return;
        }
    }

    int loopCount = 1;
    if (!loopCountFrom(ckbxEnableLoop->isChecked(), cbxLoopTimes->currentText(), &loopCount)) {
        seams::messageBox(QStringLiteral("Loop time format error"));
        return;
    }

    runActive = true;
    closeRequested = false;
    setRunControlsEnabled(this, false);
    pgbProcedure->setValue(0);
    startTime = QDateTime::currentDateTime();
    Timer1->start();
    showMsg(QString(), -1);
    report_open(run.report, reportFileName(dataDir(), cbxModel->currentText(), QDateTime::currentDateTime()));

    bool userBroke = false;
    for (int64_t loop = 1; loop <= loopCount && !userBroke; ++loop) {
        run.loopStart = seams::tickCount();
        pgbProcedure->setValue(0);
        lbProcess->setText(loopCaption(int(loop), loopCount));
        for (int row = 1; row < run.endRow; ++row)
            sgStep->setCells(0, row, rowNumber(row));
        if (loopCount != 1)
            report_header(run.report, loopHeader(int(loop)));
        for (int s = 1; s < run.endRow; ++s) {
            if (!runStep(this, run, s)) {
                userBroke = true;
                break;
            }
        }
        if (!userBroke)
            pgbProcedure->setValue(10000);
    }
    endRun(this, run, userBroke);
}
