#pragma once
// The verdict table of the Readings page without a window: its rows in table order (loops
// newest first, the steps of a loop in the order they ran), the edits that take a table
// from the rows it shows to the tally's rows now (so that a selection stays on its row),
// and the texts of its cells.
#include "run/verdict.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// A row of the table: a step of a loop, named by the serial of its step result.
struct VerdictRowKey {
    int loop;
    int step;
    uint64_t serial;
};

// The rows the tally keeps, in table order.
std::vector<VerdictRowKey> verdictTableRows(const VerdictTally &tally);

// An edit of the rows: `count` rows at `row` removed, or the rows want[from, from + count)
// inserted at `row`.
struct RowEdit {
    int row;
    int count;
    size_t from = 0;
};
// The removals that leave of `have` only the rows `want` still has (by serial): runs of
// neighbouring rows, from the bottom up, so that each applies to the rows the one before
// left. Both lists in table order.
std::vector<RowEdit> rowRemovals(const std::vector<VerdictRowKey> &have, const std::vector<VerdictRowKey> &want);
// The insertions that make `have` (the rows after the removals, in the order of `want`)
// into `want`, from the top down.
std::vector<RowEdit> rowInsertions(const std::vector<VerdictRowKey> &have, const std::vector<VerdictRowKey> &want);

// A reading cell: "4.98 – 5.02", "5.00" when both ends agree, "n/a(*)" when the quantity
// was read but gave no number, "" when it was not read. `pattern`: its number pattern.
QString readingRangeText(const _stepResult &r, int q, const QString &pattern);
// The tip of a reading cell: its bounds ("Vo1_L 4.9, Vo1_H 5.1", "No bound given"), and
// whether they went unchecked for an output not read.
QString readingBoundsTip(const _stepResult &r, int q);
// The tip of a verdict cell: the checks, the failed and the unchecked bounds, a line each.
QString stepChecksTip(const _stepResult &r);
