/*
 * Puts the step results of a tally in table order, works out the edits that bring a shown table up
 * to date, and words its cells. verdictTableRows gives the wanted keys and rowRemovals compares
 * them with the keys shown. rowInsertions must then get the rows left after those removals, since
 * it can only add.
 */
#include "run/verdicttable.h"

#include "core/textfmt.h"

#include <QStringList>

std::vector<VerdictRowKey> verdictTableRows(const VerdictTally &tally)
{
    std::vector<VerdictRowKey> rows;
    const size_t n = tally.rowCount();
    rows.reserve(n);
    size_t end = n;
    // Works back from the end one block of equal loop numbers at a time and copies each block
    // forwards: loops 1, 1, 2, 2 come out as 2, 2, 1, 1, with the steps inside a loop still in
    // tally order.
    while (end > 0) {
        size_t begin = end;
        const int loop = tally.rowAt(end - 1).loop;
        while (begin > 0 && tally.rowAt(begin - 1).loop == loop)
            --begin;
        for (size_t k = begin; k < end; ++k) {
            const _stepResult &r = tally.rowAt(k);
            rows.push_back(VerdictRowKey{r.loop, r.step, r.serial});
        }
        end = begin;
    }
    return rows;
}

std::vector<RowEdit> rowRemovals(const std::vector<VerdictRowKey> &have, const std::vector<VerdictRowKey> &want)
{
    // Both lists are in the same order; serials name the rows.
    auto before = [](const VerdictRowKey &a, const VerdictRowKey &b) {
        return a.loop != b.loop ? a.loop > b.loop : a.serial < b.serial;
    };
    std::vector<int> gone;
    size_t j = 0;
    for (size_t i = 0; i < have.size(); ++i) {
        // Wanted rows that sort before have[i] are new; they are passed over here and left to
        // rowInsertions.
        while (j < want.size() && before(want[j], have[i]))
            ++j;
        if (j < want.size() && want[j].serial == have[i].serial)
            ++j;
        else
            gone.push_back(int(i));
    }
    std::vector<RowEdit> edits;
    // Joins neighbouring indices from the back: gone {1, 2, 4} gives {4, 1}, then {1, 2}.
    for (int k = int(gone.size()) - 1; k >= 0;) {
        int last = gone[size_t(k)], first = last;
        while (k > 0 && gone[size_t(k - 1)] == first - 1)
            first = gone[size_t(--k)];
        --k;
        edits.push_back(RowEdit{first, last - first + 1});
    }
    return edits;
}

std::vector<RowEdit> rowInsertions(const std::vector<VerdictRowKey> &have, const std::vector<VerdictRowKey> &want)
{
    std::vector<RowEdit> edits;
    size_t h = 0;
    int row = 0;
    for (size_t j = 0; j < want.size();) {
        if (h < have.size() && have[h].serial == want[j].serial) {
            ++h;
            ++row;
            ++j;
            continue;
        }
        size_t k = j;
        // The run ends at the next row already shown: serials {7} in `have` and {8, 9, 7} in
        // `want` give the one edit {0, 2, 0}. A row of `have` that `want` lacks would hold h in
        // place, and all later rows would count as new.
        while (k < want.size() && !(h < have.size() && have[h].serial == want[k].serial))
            ++k;
        edits.push_back(RowEdit{row, int(k - j), j});
        row += int(k - j);
        j = k;
    }
    return edits;
}

QString readingRangeText(const _stepResult &r, int q, const QString &pattern)
{
    // Readings 0 and 1 share read[0], readings 2 and 3 share read[1].
    if (!r.read[q / 2] || r.cycles == 0)
        return QString();
    if (r.readings[q] == 0)
        return QStringLiteral("n/a(*)");
    const QString lo = formatNumber(r.min[q], pattern, QLatin1Char('.'));
    const QString hi = formatNumber(r.max[q], pattern, QLatin1Char('.'));
    // The texts are compared, not the numbers, so ends that differ only beyond the shown digits
    // give a single value.
    return lo == hi ? lo : lo + QStringLiteral(" \u2013 ") + hi;
}

QString readingBoundsTip(const _stepResult &r, int q)
{
    QStringList b;
    // Fifteen significant digits print 4.9 as "4.9"; seventeen would show its binary rounding.
    if (boundGiven(r.bounds.low[q]))
        b << lowBoundName(q) + QStringLiteral(" ") + QString::number(r.bounds.low[q], 'g', 15);
    if (boundGiven(r.bounds.high[q]))
        b << highBoundName(q) + QStringLiteral(" ") + QString::number(r.bounds.high[q], 'g', 15);
    if (b.isEmpty())
        return QStringLiteral("No bound given");
    return b.join(QStringLiteral(", "))
           + (r.read[q / 2] ? QString() : QStringLiteral(" (not checked: output not read)"));
}

QString stepChecksTip(const _stepResult &r)
{
    QStringList t;
    t << QStringLiteral("%1 checks").arg(r.checks);
    if (!r.failed.isEmpty())
        t << QStringLiteral("Failed: ") + r.failed.join(QLatin1Char(' '));
    if (!r.unchecked.isEmpty())
        t << QStringLiteral("Not checked (output not read): ") + r.unchecked.join(QLatin1Char(' '));
    return t.join(QLatin1Char('\n'));
}
