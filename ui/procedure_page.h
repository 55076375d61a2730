#pragma once
// The procedure page: the step grid frmMain->sgStep and its handlers (bound by
// TfrmMain::bindProcedureHandlers).
// Fills the grid with an empty procedure: headers, "001".."300", "*" elsewhere.
void resetStepGrid();
// Stores `mode` in gridLayout and applies its column widths (modes 0, 1, 3).
void setGridLayout(int mode);
// true unlocks the grid for editing (cream / medium grey / navy); false locks it
// (black / maroon / yellow, whole-row selection, no editing).
void setGridEditMode(bool editable);
// Locks the grid, then converts rows 1 to 300 into stepTable. 0 when every cell
// converted; -1 after the "Incorrect Data!" box (earlier cells keep their new values).
int parseStepGrid();
// Makes grid cell (col, row) the current, selected cell and scrolls it into view (its
// row when its column is hidden).
void showStepCell(int col, int row);
