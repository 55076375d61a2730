/*
 * Fills, sizes and recolours the main window's step grid, and parses its cells into stepTable. The
 * functions work directly on frmMain->sgStep, so the window and its grid must exist before a call.
 */
#include "app/globals.h"
#include "app/seams.h"
#include "app/textfmt.h"
#include "procedure/steps.h"
#include "ui/Main.h"
#include "ui/widgets.h"

#include <QColor>

void resetStepGrid()
{
    TStringGrid *g = frmMain->sgStep;
    // Holds back repainting while the cells are rewritten; it must be switched on again at the
    // end.
    g->setUpdatesEnabled(false);
    for (int r = 0; r < kStepGridRows; ++r)
        for (int c = 0; c < kStepGridCols; ++c)
            g->setCells(c, r, QStringLiteral("*"));
    g->setCells(0, 0, stepColumnHeader(0));
    for (int r = 1; r < kStepGridRows; ++r)
        g->setCells(0, r, formatNumber(r, QStringLiteral("000")));
    for (int c = 1; c < kStepGridCols; ++c)
        g->setCells(c, 0, stepColumnHeader(c));
    g->setUpdatesEnabled(true);
}

void setGridLayout(int mode)
{
    gridLayout = mode;
    // A negative width for column 0 marks the whole mode as unknown.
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
    // Editing ends before the cells are read, and stays off when parsing fails.
    setGridEditMode(false);
    const TStringGrid *g = frmMain->sgStep;
    if (parseStepCells([g](int c, int r) { return g->cells(c, r); }, regionalDecimal(), stepTable, nullptr, nullptr)
        != 0) {
        seams::messageBox(QStringLiteral("Incorrect Data!"));
        return -1;
    }
    return 0;
}
