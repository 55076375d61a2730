/*
 * Turns the text cells of the step grid into step records and supplies the grid's headers, widths
 * and tooltips. parseStepCells walks the grid row by row: a cell's text goes through stepCellText,
 * then column 1 to parsePeriod and the later columns to parseStepValue, which writes into the
 * record field that stepValueField picks. The tables are indexed by grid column, so a new or moved
 * column has to change in the headers, the field list and both width tables together.
 */
#include "procedure/steps.h"

#include "core/textfmt.h"

#include <QLatin1String>

_stepRec stepTable[kStepGridRows];

namespace {

const char *const kHeaders[kStepGridCols] = {"Step",  "Period", "Vset1", "Iset1", "Vo1_H", "Vo1_L", "Io1_H",
                                             "Io1_L", "Vset2",  "Iset2", "Vo2_H", "Vo2_L", "Io2_H", "Io2_L",
                                             "Vset3", "Iset3",  "Vo3_H", "Vo3_L", "Io3_H", "Io3_L"};

// Entry 0 is grid column 2, since columns 0 and 1 hold no double. Out of step with kHeaders, a
// value would land silently in another field.
double _stepRec::*const kValueFields[kStepGridCols - 2] = {
    &_stepRec::Vset1, &_stepRec::Iset1, &_stepRec::Vo1_H, &_stepRec::Vo1_L, &_stepRec::Io1_H, &_stepRec::Io1_L,
    &_stepRec::Vset2, &_stepRec::Iset2, &_stepRec::Vo2_H, &_stepRec::Vo2_L, &_stepRec::Io2_H, &_stepRec::Io2_L,
    &_stepRec::Vset3, &_stepRec::Iset3, &_stepRec::Vo3_H, &_stepRec::Vo3_L, &_stepRec::Io3_H, &_stepRec::Io3_L};

// Column widths of the three layouts: 0 compact (settings only), 1 every column,
// 3 compact without Iset3 (the single-output-3 model).
const int kWidths0[kStepGridCols] = {47, 47, 109, 109, 0, 0, 0, 0, 109, 109, 0, 0, 0, 0, 109, 109, 0, 0, 0, 0};
const int kWidths3[kStepGridCols] = {47, 47, 109, 109, 0, 0, 0, 0, 109, 109, 0, 0, 0, 0, 109, 0, 0, 0, 0, 0};

struct PeriodUnit {
    const char *name;
    int64_t factor;
};
// The order decides when a text holds two unit names: "5 msec" matches "ms" first, and the
// leftover "5 ec" is no integer, so the period is Bad.
const PeriodUnit kUnits[] = {{"ms", 1}, {"sec", 1000}, {"min", 60000}, {"hr", 3600000}};

} // namespace

QString stepColumnHeader(int col)
{
    if (col < 0 || col >= kStepGridCols)
        return QString();
    return QLatin1String(kHeaders[col]);
}

double *stepValueField(_stepRec &rec, int col)
{
    if (col < 2 || col >= kStepGridCols)
        return nullptr;
    return &(rec.*kValueFields[col - 2]);
}

int stepColumnWidth(int mode, int col)
{
    if (col < 0 || col >= kStepGridCols)
        return -1;
    switch (mode) {
    case 0:
        return kWidths0[col];
    case 1:
        return 47;
    case 3:
        return kWidths3[col];
    default:
        return -1;
    }
}

QString stepCellText(const QString &cell)
{
    const QString t = trimCtl(cell);
    if (t.isEmpty() || t == QLatin1String("*"))
        return QString::number(NO_VALUE);
    return t;
}

PeriodParse parsePeriod(const QString &text, int32_t *ms)
{
    for (const PeriodUnit &u : kUnits) {
        const QLatin1String unit(u.name);
        const int at = text.indexOf(unit); // case-sensitive
        if (at < 0)
            continue;
        QString rest = text;
        rest.remove(at, unit.size());
        int32_t n = 0;
        if (!parseIntStrict(rest, &n))
            return PeriodParse::Bad;
        // Multiplied in 64 bits so that the range check sees the true period: 596 hr is 2145600000
        // ms and fits, 597 hr is 2149200000 ms and is Bad.
        const int64_t product = int64_t(n) * u.factor;
        if (product > INT32_MAX || product < INT32_MIN)
            return PeriodParse::Bad;
        *ms = int32_t(product);
        return PeriodParse::Ok;
    }
    return PeriodParse::NoUnit;
}

bool parseStepValue(const QString &text, QChar decimalSep, double *value)
{
    return parseFloatStrict(text, decimalSep, value);
}

int parseStepCells(const std::function<QString(int col, int row)> &cell, QChar decimalSep, _stepRec *table, int *badRow,
                   int *badCol)
{
    for (int r = 1; r < kStepGridRows; ++r) {
        _stepRec &rec = table[r];
        for (int c = 1; c < kStepGridCols; ++c) {
            const QString t = stepCellText(cell(c, r));
            bool ok = true;
            if (c == 1) {
                // Stored before the parse, so the record holds the new text even when the period
                // turns out Bad; periodMs then keeps its old value.
                rec.periodText = t;
                int32_t ms = 0;
                switch (parsePeriod(t, &ms)) {
                case PeriodParse::NoUnit:
                    // An empty cell arrives here as "-9999", which has no unit, so it becomes 0 ms
                    // rather than an error.
                    rec.periodMs = 0;
                    break;
                case PeriodParse::Ok:
                    rec.periodMs = ms;
                    break;
                case PeriodParse::Bad:
                    ok = false;
                    break;
                }
            } else {
                ok = parseStepValue(t, decimalSep, stepValueField(rec, c));
            }
            if (!ok) {
                if (badRow)
                    *badRow = r;
                if (badCol)
                    *badCol = c;
                return -1;
            }
        }
    }
    return 0;
}

QString stepColumnTip(int col)
{
    // Bound columns: 4-7, 10-13, 16-19 (H and L of the voltage, then of the current).
    if (col < 2 || col > 19)
        return QString();
    // Six columns belong to an output: column 11 gives 9 / 6 = 1 and 9 % 6 = 3, so output 2,
    // voltage, lowest, which is Vo2_L.
    const int output = (col - 2) / 6;
    const int k = (col - 2) % 6;
    if (k < 2)
        return QString();
    const bool current = k >= 4;
    const bool high = k % 2 == 0;
    return QStringLiteral("%1: %2 %3%4 that passes; -9999 or * = not checked")
        .arg(stepColumnHeader(col), high ? QStringLiteral("highest") : QStringLiteral("lowest"),
             current ? QStringLiteral("Iout") : QStringLiteral("Vout"))
        .arg(output + 1);
}

QString periodUnitTip() { return QStringLiteral("Double-click shows or hides the bound columns (Vo1_H ... Io3_L)"); }
