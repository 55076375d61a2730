#include "ui/procedure_page.h"
#include "core/globals.h"
#include "core/seams.h"
#include "core/textfmt.h"
#include "procedure/script.h"
#include "procedure/steps.h"
#include "procedure/timing.h"
#include "run/runrecord.h"
#include "ui/Main.h"
#include "ui/dialogseam.h"
#include "ui/log.h"
#include "ui/widgets.h"
#include "ui/windowstate.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>

// --- The step grid ---

void resetStepGrid()
{
    TStringGrid *g = frmMain->sgStep;
    g->setUpdatesEnabled(false);
    // One change for the views rather than one per cell (6000 of them at every start).
    QAbstractItemModel *model = g->model();
    const bool wasBlocked = model->blockSignals(true);
    for (int r = 0; r < kStepGridRows; ++r)
        for (int c = 0; c < kStepGridCols; ++c)
            g->setCells(c, r, QStringLiteral("*"));
    g->setCells(0, 0, stepColumnHeader(0));
    for (int r = 1; r < kStepGridRows; ++r)
        g->setCells(0, r, formatNumber(r, QStringLiteral("000")));
    for (int c = 1; c < kStepGridCols; ++c)
        g->setCells(c, 0, stepColumnHeader(c));
    model->blockSignals(wasBlocked);
    if (!wasBlocked) {
        emit model->headerDataChanged(Qt::Horizontal, 0, model->columnCount() - 1);
        emit model->headerDataChanged(Qt::Vertical, 0, model->rowCount() - 1);
        emit model->dataChanged(model->index(0, 0), model->index(model->rowCount() - 1, model->columnCount() - 1));
    }
    g->setUpdatesEnabled(true);
}

void setGridLayout(int mode)
{
    gridLayout = mode;
    if (stepColumnWidth(mode, 0) < 0)
        return; // an unknown mode changes no width
    for (int c = 0; c < kStepGridCols; ++c)
        frmMain->sgStep->setColWidth(c, stepColumnWidth(mode, c));
}

void setGridEditMode(bool editable)
{
    TStringGrid *g = frmMain->sgStep;
    if (editable)
        g->setGridColors(QColor(255, 251, 240), QColor(160, 160, 164), QColor(0, 0, 128));
    else
        g->setGridColors(QColor(0, 0, 0), QColor(128, 0, 0), QColor(255, 255, 0));
    g->setEditing(editable);
}

int parseStepGrid()
{
    setGridEditMode(false);
    TStringGrid *g = frmMain->sgStep;
    int badRow = 0, badCol = 0;
    if (parseStepCells([g](int c, int r) { return g->cells(c, r); }, regionalDecimal(), stepTable, &badRow, &badCol)
        != 0) {
        seams::messageBox(QStringLiteral("Incorrect Data!"));
        showStepCell(badCol, badRow);
        return -1;
    }
    return 0;
}

void showStepCell(int col, int row)
{
    TStringGrid *g = frmMain->sgStep;
    if (col < 1 || col >= g->ColCount() || row < 1 || row >= g->RowCount())
        return;
    // (The widths stay: a cell of a hidden column shows as its selected row.)
    g->setCurrentCell(row - 1, col - 1, QItemSelectionModel::ClearAndSelect);
    g->scrollToItem(g->item(row - 1, col - 1), QAbstractItemView::EnsureVisible);
}

// --- The handlers ---

namespace {

ScriptTable gridTexts(const TStringGrid *g)
{
    ScriptTable rows(kStepGridRows);
    for (int r = 0; r < kStepGridRows; ++r) {
        rows[r].reserve(kStepGridCols);
        for (int c = 0; c < kStepGridCols; ++c)
            rows[r] << g->cells(c, r);
    }
    return rows;
}

void setGridTexts(TStringGrid *g, const ScriptTable &rows)
{
    g->setUpdatesEnabled(false);
    for (int r = 0; r < kStepGridRows && r < rows.size(); ++r)
        for (int c = 0; c < kStepGridCols && c < rows[r].size(); ++c)
            g->setCells(c, r, rows[r][c]);
    g->setUpdatesEnabled(true);
}

} // namespace

bool gridMatchesScript()
{
    if (frmMain->scriptPath.isEmpty())
        return false;
    ScriptTable rows = gridTexts(frmMain->sgStep);
    normaliseScriptTable(rows);
    return rows == frmMain->scriptTable;
}

void TfrmMain::bindProcedureHandlers()
{
    connect(btnClrCell, &QPushButton::clicked, this, [this] { btnClrCellClick(btnClrCell); });
    connect(btnEdit, &QPushButton::clicked, this, [this] { btnEditClick(btnEdit); });
    connect(lbPeriodUnit, &TDblClickLabel::doubleClicked, this, [this] { lbPeriodUnitDblClick(lbPeriodUnit); });
    connect(btnTPeditor_Load, &QPushButton::clicked, this, [this] { btnTPeditor_LoadClick(btnTPeditor_Load); });
    connect(btnTPeditor_Save, &QPushButton::clicked, this, [this] { btnTPeditor_SaveClick(btnTPeditor_Save); });
    for (QScrollBar *bar : {sbDelayTime, sbMeasTime, sbRbackTime})
        connect(bar, &QScrollBar::valueChanged, this, [this, bar] { sbDelayTimeChange(bar); });
    // Like a check box's click event, this also follows a change made from code.
    connect(ckbxEnableLoop, &QCheckBox::toggled, this, [this] { ckbxEnableLoopClick(ckbxEnableLoop); });
}

// Start-up preparation of the step grid (after the first model profile was applied).
void TfrmMain::prepareStepGrid()
{
    resetStepGrid();
    setGridLayout(gridLayout);
    // What the bound columns hold, and how to show them.
    lbPeriodUnit->setToolTip(periodUnitTip());
    for (int c = 1; c < sgStep->ColCount(); ++c)
        sgStep->horizontalHeaderItem(c - 1)->setToolTip(stepColumnTip(c));
}

// "New": an empty procedure, editable. No confirmation.
void TfrmMain::btnClrCellClick(QObject *)
{
    resetStepGrid();
    setGridEditMode(true);
}

// "Edit": unlock the grid, cells unchanged.
void TfrmMain::btnEditClick(QObject *) { setGridEditMode(true); }

// Double click on the period-unit label: compact view <-> every column.
void TfrmMain::lbPeriodUnitDblClick(QObject *) { setGridLayout(gridLayout == 0 ? 1 : 0); }

// "Load": all or nothing. Any error shows its box and leaves the grid and the lock as
// they were. Only regular files up to kScriptFileLimit are read.
void TfrmMain::btnTPeditor_LoadClick(QObject *)
{
    const QString path = seams::chooseFile(odlgStepScript);
    if (path.isEmpty())
        return;
    ListBox1->clear();
    QByteArray data;
    if (!readScriptFile(path, &data)) {
        seams::messageBox(QStringLiteral("Cannot open file %1").arg(path));
        return;
    }
    const QStringList fields = readScriptFields(data);
    ListBox1->addItems(fields);

    ScriptTable rows;
    QString error;
    if (!scriptTableFromFields(fields, &rows, &error)) {
        seams::messageBox(error);
        return;
    }
    setGridTexts(sgStep, rows);
    scriptPath = QFileInfo(path).absoluteFilePath();
    scriptSha256 = sha256Hex(data);
    normaliseScriptTable(rows);
    scriptTable = rows;
    showMsg(QStringLiteral("File: ") + path + QStringLiteral(" loaded."), 0);
    setGridEditMode(false);
}

// "Save as": the whole grid, written to a file whose name carries a time stamp. The file
// holds exactly this table, also when a save within the same second made it already; it
// is replaced in one step, so it never holds half a table, and a save that fails (a full
// disk) leaves an earlier file of that name as it was and says what failed. The step numbers and the "*"
// of blank cells reach the grid whether or not the file could be written.
void TfrmMain::btnTPeditor_SaveClick(QObject *)
{
    const QString chosen = seams::chooseFile(sdlgStepScript);
    if (chosen.isEmpty())
        return;
    const QString name = scriptSaveName(chosen, QDateTime::currentDateTime());
    ScriptTable rows = gridTexts(sgStep);
    normaliseScriptTable(rows);
    setGridTexts(sgStep, rows); // step numbers rewritten, blank cells show "*"
    const QByteArray text = scriptText(rows);
    const _saveResult saved = writeScriptFile(name, text);
    showMsg(fileMessage(name, saved), 0); // " saved." only for a file written whole and synced
    if (!saved.ok())
        return;
    scriptPath = QFileInfo(name).absoluteFilePath();
    scriptSha256 = sha256Hex(text);
    scriptTable = rows;
    setGridEditMode(false);
}

// The one change handler of the three timing bars.
void TfrmMain::sbDelayTimeChange(QObject *Sender)
{
    if (Sender == sbDelayTime) {
        windowTiming.delayMs = sbDelayTime->value();
        lbDelayTime->setText(timeLabelText(QStringLiteral("Delay time: "), windowTiming.delayMs, regionalDecimal()));
    } else if (Sender == sbMeasTime) {
        windowTiming.measMs = sbMeasTime->value();
        sbMeasTime->setPageStep(measLargeChange(windowTiming.measMs));
        lbMeasTime->setText(measLabelText(windowTiming.measMs));
    } else if (Sender == sbRbackTime) {
        windowTiming.rbackMs = sbRbackTime->value();
        lbRbackTime->setText(timeLabelText(QStringLiteral("Rback time: "), windowTiming.rbackMs, regionalDecimal()));
    }
}

// "Enable": the loop-count box follows the check box; its text stays.
void TfrmMain::ckbxEnableLoopClick(QObject *) { cbxLoopTimes->setEnabled(ckbxEnableLoop->isChecked()); }
