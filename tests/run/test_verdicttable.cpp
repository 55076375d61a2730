// The verdict table without a window: its rows in table order from a tally fed as a run
// feeds it, the edits that move the table from one set of rows to the next (rows that stay
// are never removed, so a selection stays on its row), and the texts of its cells.
#include "run/verdicttable.h"

#include <QtTest>

#include <algorithm>

namespace {
// A record with no bound given. Every bound is set explicitly, so that the tips below do not
// depend on what _stepRec starts with.
_stepRec blankRec()
{
    _stepRec r;
    for (double *b : {&r.Vo1_H, &r.Vo1_L, &r.Io1_H, &r.Io1_L, &r.Vo2_H, &r.Vo2_L, &r.Io2_H, &r.Io2_L, &r.Vo3_H,
                      &r.Vo3_L, &r.Io3_H, &r.Io3_L})
        *b = NO_VALUE;
    r.periodMs = 1000;
    return r;
}

// Rows as "loop.serial" pairs, in table order.
std::vector<VerdictRowKey> keys(std::initializer_list<std::pair<int, int>> rows)
{
    // The step is 1 in every key, so rows differ by serial even within a loop.
    std::vector<VerdictRowKey> k;
    for (const auto &r : rows)
        k.push_back(VerdictRowKey{r.first, 1, uint64_t(r.second)});
    return k;
}

// Reduces rows to their serials, the identity by which the edit tests compare them; loop and step
// are left out.
QList<uint64_t> serials(const std::vector<VerdictRowKey> &rows)
{
    QList<uint64_t> s;
    for (const VerdictRowKey &r : rows)
        s << r.serial;
    return s;
}
} // namespace

// Needed for the have and want columns of rowEdits_data, which pass through QVariant.
Q_DECLARE_METATYPE(std::vector<VerdictRowKey>)

class TestVerdictTable : public QObject
{
    Q_OBJECT
private slots:
    // Loops newest first, the steps of a loop in the order they ran (the step in progress
    // last in its loop).
    void tableOrder()
    {
        VerdictTally tally;
        _runInfo info;
        info.vFormat = QStringLiteral("0.00");
        info.iFormat = QStringLiteral("0.000");
        info.loopCount = 3;
        info.stepCount = 2;
        tally.runStarted(info);
        const bool act[3] = {true, false, false};
        for (int loop = 1; loop <= 3; ++loop) {
            tally.loopStarted(loop);
            // Loop 3 gets just its first step and the run is not ended, so that step is still in
            // progress. No step has a sample: stepStarted alone makes a row.
            for (int step = 1; step <= (loop == 3 ? 1 : 2); ++step)
                tally.stepStarted(loop, step, blankRec(), act);
        }
        const std::vector<VerdictRowKey> rows = verdictTableRows(tally);
        QList<QPair<int, int>> got;
        for (const VerdictRowKey &r : rows)
            got << qMakePair(r.loop, r.step);
        // The extra parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE(got, (QList<QPair<int, int>>{{3, 1}, {2, 1}, {2, 2}, {1, 1}, {1, 2}}));
        // The serial in a key must still be known to the tally; the table needs it to get from a
        // key to its result.
        for (const VerdictRowKey &r : rows)
            QCOMPARE(tally.rowBySerial(r.serial)->loop, r.loop);
        // A tally that never saw a run gives an empty table, not an error.
        QVERIFY(verdictTableRows(VerdictTally()).empty());
    }

    // removals and insertions count edits, each a stretch of adjacent rows, not single rows: two
    // new rows next to each other are one insertion.
    void rowEdits_data()
    {
        QTest::addColumn<std::vector<VerdictRowKey>>("have");
        QTest::addColumn<std::vector<VerdictRowKey>>("want");
        QTest::addColumn<int>("removals");
        QTest::addColumn<int>("insertions");
        QTest::newRow("first rows") << keys({}) << keys({{1, 1}, {1, 2}}) << 0 << 1;
        QTest::newRow("unchanged") << keys({{1, 1}, {1, 2}}) << keys({{1, 1}, {1, 2}}) << 0 << 0;
        QTest::newRow("next step") << keys({{1, 1}}) << keys({{1, 1}, {1, 2}}) << 0 << 1;
        QTest::newRow("next loop on top") << keys({{1, 1}, {1, 2}}) << keys({{2, 3}, {1, 1}, {1, 2}}) << 0 << 1;
        // Serials 7 5 6 3 4 1 2 become 9 7 6 2. Row 5 goes alone and 3 4 1 go together, since 6
        // stays between them: two removals. Then 9 goes in on top.
        QTest::newRow("old loops let go") << keys({{4, 7}, {3, 5}, {3, 6}, {2, 3}, {2, 4}, {1, 1}, {1, 2}})
                                          << keys({{5, 9}, {4, 7}, {3, 6}, {1, 2}}) << 2 << 1;
        // No row in common: everything is removed in one stretch and inserted in another.
        QTest::newRow("every row new") << keys({{1, 1}, {1, 2}}) << keys({{2, 3}, {2, 4}}) << 1 << 1;
        QTest::newRow("a new run") << keys({{1, 1}, {1, 2}}) << keys({}) << 1 << 0;
    }
    // The removals, then the insertions, make the table's rows the wanted ones; a row in
    // both is never removed.
    void rowEdits()
    {
        QFETCH(std::vector<VerdictRowKey>, have);
        QFETCH(std::vector<VerdictRowKey>, want);
        QFETCH(int, removals);
        QFETCH(int, insertions);
        std::vector<VerdictRowKey> rows = have;
        const std::vector<RowEdit> gone = rowRemovals(rows, want);
        QCOMPARE(int(gone.size()), removals);
        for (const RowEdit &e : gone) {
            // Each edit is applied before the next is looked at, so its row must be right for the
            // table as the earlier edits left it, not for the table at the start.
            QVERIFY(e.count > 0 && e.row >= 0 && e.row + e.count <= int(rows.size()));
            for (int k = e.row; k < e.row + e.count; ++k)
                QVERIFY(!serials(want).contains(rows[size_t(k)].serial));
            rows.erase(rows.begin() + e.row, rows.begin() + e.row + e.count);
        }
        // Worked out from the rows that remain after the removals; positions taken from the
        // original rows would be off by those removed above them.
        const std::vector<RowEdit> added = rowInsertions(rows, want);
        QCOMPARE(int(added.size()), insertions);
        for (const RowEdit &e : added) {
            // row may equal the size here, which appends at the end; a removal has to lie wholly
            // inside.
            QVERIFY(e.count > 0 && e.row >= 0 && e.row <= int(rows.size()));
            // Two different indexes: row is the place in the table, from the place in want where
            // the count new rows are taken.
            rows.insert(rows.begin() + e.row, want.begin() + ptrdiff_t(e.from),
                        want.begin() + ptrdiff_t(e.from) + e.count);
        }
        QCOMPARE(serials(rows), serials(want));
    }

    void rangeTexts_data()
    {
        QTest::addColumn<bool>("read");
        QTest::addColumn<int>("readings");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<QString>("text");
        QTest::newRow("not read") << false << 0 << 0.0 << 0.0 << "";
        // The output was read but never gave a number: readings is 0, so min and max mean nothing
        // and must not be shown as 0.00.
        QTest::newRow("no number") << true << 0 << 0.0 << 0.0 << "n/a(*)";
        // 5.001 and 5.004 both show as 5.00, so the range shrinks to one text: the formatted ends
        // decide, not the raw values.
        QTest::newRow("one value") << true << 3 << 5.001 << 5.004 << "5.00";
        QTest::newRow("a range") << true << 3 << 4.98 << 5.02 << "4.98 \u2013 5.02";
    }
    void rangeTexts()
    {
        QFETCH(bool, read);
        QFETCH(int, readings);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(QString, text);
        _stepResult r;
        r.cycles = 3;
        r.read[0] = read;
        r.readings[0] = readings;
        r.min[0] = min;
        r.max[0] = max;
        QCOMPARE(readingRangeText(r, 0, QStringLiteral("0.00")), text);
    }

    void tips()
    {
        _stepResult r;
        // The same result is built up from here on, and each expectation relies on the fields set
        // before it.
        r.bounds = stepBounds(blankRec());
        QCOMPARE(readingBoundsTip(r, 0), QStringLiteral("No bound given"));
        r.bounds.low[0] = 4.9;
        r.bounds.high[0] = 5.1;
        // read[0] has not been set yet, so the tip names the bounds but says they were not
        // checked; setting it below removes that remark.
        QCOMPARE(readingBoundsTip(r, 0), QStringLiteral("Vo1_L 4.9, Vo1_H 5.1 (not checked: output not read)"));
        r.read[0] = true;
        QCOMPARE(readingBoundsTip(r, 0), QStringLiteral("Vo1_L 4.9, Vo1_H 5.1"));

        r.checks = 4;
        QCOMPARE(stepChecksTip(r), QStringLiteral("4 checks"));
        r.failed = QStringList{QStringLiteral("vout1>Vo1_H")};
        r.unchecked = QStringList{QStringLiteral("Vo3_H"), QStringLiteral("Vo3_L")};
        // Each part gets a line of its own, and only when it has something to list: with both
        // lists empty, the tip above was the count alone.
        QCOMPARE(stepChecksTip(r),
                 QStringLiteral("4 checks\nFailed: vout1>Vo1_H\nNot checked (output not read): Vo3_H Vo3_L"));
    }
};

// Row order, edits and cell texts are plain functions, so the test does without a GUI application.
QTEST_GUILESS_MAIN(TestVerdictTable)
#include "test_verdicttable.moc"
