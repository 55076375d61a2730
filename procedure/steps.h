#pragma once
// The step record, the step table the run reads, and the step grid sgStep of the
// "Test Procedure Setting" page: its texts, column layouts, edit lock and parser.
#include <QChar>
#include <QString>
#include <cstdint>
#include <functional>

// One step of a procedure. The 18 doubles stand in the order of grid columns 2 to 19.
struct _stepRec {
    int32_t periodMs = 0; // step duration in ms; 0 when the period cell has no known unit
    QString periodText;   // the period cell as parsed (trimmed, "-9999" for an empty cell)
    double Vset1 = 0.0;
    double Iset1 = 0.0;
    double Vo1_H = 0.0;
    double Vo1_L = 0.0;
    double Io1_H = 0.0;
    double Io1_L = 0.0;
    double Vset2 = 0.0;
    double Iset2 = 0.0;
    double Vo2_H = 0.0;
    double Vo2_L = 0.0;
    double Io2_H = 0.0;
    double Io2_L = 0.0;
    double Vset3 = 0.0;
    double Iset3 = 0.0;
    double Vo3_H = 0.0;
    double Vo3_L = 0.0;
    double Io3_H = 0.0;
    double Io3_L = 0.0;
};

// A cell without a value.
constexpr int NO_VALUE = -9999;

// Grid geometry: row 0 is the header row, column 0 the step numbers.
constexpr int kStepGridCols = 20;
constexpr int kStepGridRows = 301;
constexpr int kStepCount = kStepGridRows - 1;

// Indexed by grid row; record 0 belongs to the header row and is never written.
// Only parseStepGrid() writes it.
extern _stepRec stepTable[kStepGridRows];

// The header text of grid column `col` (0 "Step", 1 "Period", 2 "Vset1" ... 19 "Io3_L").
QString stepColumnHeader(int col);
// The tooltip of grid column `col`'s header: what a bound column holds ("Vo1_H: highest
// Vout1 that passes; -9999 or * = not checked"); "" for the other columns.
QString stepColumnTip(int col);
// The tooltip of the period-unit label.
QString periodUnitTip();
// The double of `rec` that grid column `col` (2 to 19) fills; nullptr for other columns.
double *stepValueField(_stepRec &rec, int col);
// Column width of grid column `col` in layout `mode` (0, 1 or 3); -1 for any other mode.
int stepColumnWidth(int mode, int col);

// --- Cell conversions (no window) ---

// The cell text as the parser sees it: codes 0 to 32 trimmed at both ends, and "-9999"
// in place of an empty cell or "*".
QString stepCellText(const QString &cell);

enum class PeriodParse {
    NoUnit, // no known unit: the period is 0 ms, no error
    Ok,     // a unit and a whole number: *ms holds the period
    Bad     // a unit but the rest is not a whole number, or the period is beyond 32 bits
};
// Converts a prepared period text (see stepCellText). Units are searched in the order
// "ms", "sec", "min", "hr", case-sensitively; the first occurrence of the first unit
// found is removed and the rest must be an integer (leading blanks allowed). Periods
// beyond the signed 32-bit range of milliseconds are Bad.
PeriodParse parsePeriod(const QString &text, int32_t *ms);

// Converts a prepared value text with the given decimal separator.
bool parseStepValue(const QString &text, QChar decimalSep, double *value);

// Converts rows 1 to 300 of a procedure, whose cell texts `cell(col, row)` gives, into
// `table` with the grid's rules (values with `decimalSep`). 0 when every cell converted;
// -1 at the first cell that does not (earlier cells keep their new values), with its
// row and column in *badRow and *badCol.
int parseStepCells(const std::function<QString(int col, int row)> &cell, QChar decimalSep, _stepRec *table, int *badRow,
                   int *badCol);
