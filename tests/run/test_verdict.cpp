// Verdicts from the twelve bounds: one bound, one cycle, a step in a loop, the run; and the
// tally fed as a run feeds it.
#include "run/verdict.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {
// A reading the instrument gave no number for. NaN is unequal even to itself, so reported() has to
// look for it with std::isnan.
const double NA = std::numeric_limits<double>::quiet_NaN();
const double NV = NO_VALUE;

// Builds a step record in which only the named bounds are given. The pointers to members let a
// test name a bound by its field, and recWith({}) yields a record without bounds.
_stepRec recWith(std::initializer_list<std::pair<double _stepRec::*, double>> cells)
{
    _stepRec r;
    // All the bounds are cleared before the cells are applied; one left out here would keep
    // whatever _stepRec starts with and could count as given in tests that never named it.
    for (double *b : {&r.Vo1_H, &r.Vo1_L, &r.Io1_H, &r.Io1_L, &r.Vo2_H, &r.Vo2_L, &r.Io2_H, &r.Io2_L, &r.Vo3_H,
                      &r.Vo3_L, &r.Io3_H, &r.Io3_L})
        *b = NV;
    r.periodMs = 1000;
    for (const auto &c : cells)
        r.*(c.first) = c.second;
    return r;
}

// One cycle's readings, as (voltage, current) pairs in output order. Outputs past the end of the
// list keep the defaults of _readingSample. Pass no more than three pairs: k is not held against
// the array size.
_readingSample sampleOf(int loop, int step, std::initializer_list<std::pair<double, double>> outputs)
{
    _readingSample s;
    s.loop = loop;
    s.step = step;
    int k = 0;
    for (const auto &o : outputs) {
        // Only the voltage decides: {NOTREAD, 0} leaves the output unread and turns its current
        // into NA too. {NA, 1.1} is something else, an output that was read but whose voltage came
        // back without a number.
        s.read[k] = !(std::isinf(o.first)); // +inf marks "not read"
        s.v[k] = s.read[k] ? o.first : NA;
        s.i[k] = s.read[k] ? o.second : NA;
        ++k;
    }
    return s;
}
const double NOTREAD = std::numeric_limits<double>::infinity();

// The legacy flag switches the command set along with the model; the tests of unread output 3
// depend on the command set. stepCount stays 2 even for tallyKeepsEveryLoop, which feeds three
// steps a loop and expects a row for each.
_runInfo info(bool legacy = false)
{
    _runInfo i;
    i.model = legacy ? QStringLiteral("KTR-150") : QStringLiteral("KTR-720N");
    i.reportPath = QStringLiteral("/tmp/x.txt");
    i.commandSet = legacy ? CommandSet::Legacy : CommandSet::Normal;
    // Two decimals for voltages, three for currents: the tally gets its patterns from here, while
    // equalAsReported passes the same ones by hand.
    i.vFormat = QStringLiteral("0.00");
    i.iFormat = QStringLiteral("0.000");
    i.stepCount = 2;
    return i;
}
} // namespace

// QTest::addColumn and QFETCH carry these types through QVariant, which needs the declarations at
// global scope.
Q_DECLARE_METATYPE(BoundCheck)
Q_DECLARE_METATYPE(_stepRec)
Q_DECLARE_METATYPE(Verdict)

class TestVerdict : public QObject
{
    Q_OBJECT
private slots:
    void names()
    {
        // Quantities run voltage, current, output by output: index = 2 * (output - 1), plus 1 for
        // the current. So 5 is 2 * 2 + 1, the current of output 3. The bound names and the arrays
        // of _stepBounds use the same index.
        QCOMPARE(quantityName(0), QStringLiteral("vout1"));
        QCOMPARE(quantityName(5), QStringLiteral("iout3"));
        QCOMPARE(highBoundName(3), QStringLiteral("Io2_H"));
        QCOMPARE(lowBoundName(4), QStringLiteral("Vo3_L"));
        // Without a verdict the title is an en dash, but the word is empty.
        QCOMPARE(verdictTitle(Verdict::None), QString(QChar(0x2013)));
        QCOMPARE(verdictWord(Verdict::None), QString());
        QCOMPARE(verdictWord(Verdict::Fail), QStringLiteral("fail"));
    }

    void bounds()
    {
        // Each cell has its own number, so a swapped high and low or a shifted index shows up at
        // once. H below L does no harm, as stepBounds is only asked to sort the cells into its
        // arrays.
        const _stepRec r = recWith({{&_stepRec::Vo1_H, 1},
                                    {&_stepRec::Vo1_L, 2},
                                    {&_stepRec::Io1_H, 3},
                                    {&_stepRec::Io1_L, 4},
                                    {&_stepRec::Vo2_H, 5},
                                    {&_stepRec::Io3_L, 12}});
        const _stepBounds b = stepBounds(r);
        QCOMPARE(b.high[0], 1.0);
        QCOMPARE(b.low[0], 2.0);
        QCOMPARE(b.high[1], 3.0);
        QCOMPARE(b.low[1], 4.0);
        QCOMPARE(b.high[2], 5.0);
        QCOMPARE(b.low[5], 12.0);
        // Index 2 is vout2, whose H was given above: the two bounds of a quantity are given or
        // missing independently.
        QVERIFY(!boundGiven(b.low[2]));
    }

    void oneBound_data()
    {
        QTest::addColumn<double>("reading");
        QTest::addColumn<double>("high");
        QTest::addColumn<double>("low");
        QTest::addColumn<BoundCheck>("hi");
        QTest::addColumn<BoundCheck>("lo");
        QTest::newRow("no bound") << 5.0 << NV << NV << BoundCheck::NotGiven << BoundCheck::NotGiven;
        QTest::newRow("inside") << 5.0 << 5.1 << 4.9 << BoundCheck::Pass << BoundCheck::Pass;
        // Bounds are inclusive on both sides; only a reading strictly outside fails.
        QTest::newRow("equal to H") << 5.1 << 5.1 << 4.9 << BoundCheck::Pass << BoundCheck::Pass;
        QTest::newRow("equal to L") << 4.9 << 5.1 << 4.9 << BoundCheck::Pass << BoundCheck::Pass;
        QTest::newRow("above") << 5.11 << 5.1 << 4.9 << BoundCheck::Above << BoundCheck::Pass;
        QTest::newRow("below") << 4.89 << 5.1 << 4.9 << BoundCheck::Pass << BoundCheck::Below;
        QTest::newRow("only H, far below") << -100.0 << 5.1 << NV << BoundCheck::Pass << BoundCheck::NotGiven;
        // NaN compares false with everything, so a plain reading > high would let n/a pass. Where
        // a bound is given, the result has to be NoReading; where none is, NotGiven wins, as the
        // next row shows.
        QTest::newRow("n/a, both given") << NA << 5.1 << 4.9 << BoundCheck::NoReading << BoundCheck::NoReading;
        QTest::newRow("n/a, none given") << NA << NV << NV << BoundCheck::NotGiven << BoundCheck::NotGiven;
        // A large negative reading is still a number to compare and not a mark for a missing one:
        // -9999 < 0 gives Below.
        QTest::newRow("reading -9999 against L 0") << -9999.0 << NV << 0.0 << BoundCheck::NotGiven << BoundCheck::Below;
        // Signed comparison, not by magnitude: -1.0 lies under H = -0.5 and over L = -1.5.
        QTest::newRow("negative bounds") << -1.0 << -0.5 << -1.5 << BoundCheck::Pass << BoundCheck::Pass;
    }
    void oneBound()
    {
        QFETCH(double, reading);
        QFETCH(double, high);
        QFETCH(double, low);
        QFETCH(BoundCheck, hi);
        QFETCH(BoundCheck, lo);
        QCOMPARE(checkHigh(reading, high), hi);
        QCOMPARE(checkLow(reading, low), lo);
    }

    void reported_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<double>("expected");
        QTest::newRow("rounded down") << 5.004 << "0.00" << 5.0;
        // The double nearest 5.005 lies slightly under it, so rounding its exact binary value
        // would give 5.00. The expected 5.01 needs rounding on the decimal value.
        QTest::newRow("half away from zero") << 5.005 << "0.00" << 5.01;
        QTest::newRow("four decimals") << 0.51234 << "0.0000" << 0.5123;
        QTest::newRow("negative") << -0.0005 << "0.000" << -0.001;
    }
    void reported()
    {
        QFETCH(double, value);
        QFETCH(QString, pattern);
        QFETCH(double, expected);
        QCOMPARE(reportedValue(value, pattern), expected);
        // n/a must survive the rounding as NaN; if it became a number, the bound checks after it
        // could no longer tell that there was no reading.
        QVERIFY(std::isnan(reportedValue(NA, pattern)));
    }

    // A reading that the report shows equal to the bound passes, also when the instrument
    // sent more decimals.
    void equalAsReported()
    {
        const _stepBounds b = stepBounds(recWith({{&_stepRec::Vo1_H, 5.0}, {&_stepRec::Io1_L, 0.5}}));
        // With the patterns used below, 5.004 becomes 5.00, not above 5.0, and 0.4996 becomes
        // 0.500, not below 0.5. Compared raw, both would fail.
        _readingSample s = sampleOf(1, 1, {{5.004, 0.4996}});
        QCOMPARE(checkSample(b, s, QStringLiteral("0.00"), QStringLiteral("0.000")).verdict(), Verdict::Pass);
        // 5.006 rounds to 5.01 and is now above the bound. The current is unchanged and still
        // passes, so one text is expected in failed.
        s.v[0] = 5.006;
        const _cycleCheck c = checkSample(b, s, QStringLiteral("0.00"), QStringLiteral("0.000"));
        QCOMPARE(c.verdict(), Verdict::Fail);
        QCOMPARE(c.failed, QStringList{QStringLiteral("vout1>Vo1_H")});
    }

    // checks counts the bounds compared, failures the bounds not met, and failed holds the texts
    // for the user. The last two can differ in size, because an n/a reading fails each of its
    // bounds but is listed once.
    void cycle_data()
    {
        QTest::addColumn<_stepRec>("rec");
        QTest::addColumn<QList<bool>>("read");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<int>("checks");
        QTest::addColumn<int>("failures");
        QTest::addColumn<QStringList>("failed");

        const _stepRec none = recWith({});
        const _stepRec all = recWith({{&_stepRec::Vo1_H, 5.1},
                                      {&_stepRec::Vo1_L, 4.9},
                                      {&_stepRec::Io1_H, 1},
                                      {&_stepRec::Io1_L, 0},
                                      {&_stepRec::Vo2_H, 12.1},
                                      {&_stepRec::Vo2_L, 11.9},
                                      {&_stepRec::Io2_H, 2},
                                      {&_stepRec::Io2_L, 0},
                                      {&_stepRec::Vo3_H, 3.4},
                                      {&_stepRec::Vo3_L, 3.2},
                                      {&_stepRec::Io3_H, 1},
                                      {&_stepRec::Io3_L, 0}});
        // Every output read, with values inside all the bounds of the full record; the other rows
        // mostly change one thing from here.
        const QList<bool> r123{true, true, true};
        const QList<double> good{5.0, 0.5, 12.0, 1.2, 3.3, 0.33};

        QTest::newRow("no bound given") << none << r123 << good << 0 << 0 << QStringList();
        QTest::newRow("all given, all inside") << all << r123 << good << 12 << 0 << QStringList();
        // 5.2 > 5.1 and -0.1 < 0. All 12 bounds are still counted: a failure does not end the
        // cycle's checks early.
        QTest::newRow("vout1 above, iout2 below")
            << all << r123 << QList<double>{5.2, 0.5, 12.0, -0.1, 3.3, 0.33} << 12 << 2
            << QStringList{QStringLiteral("vout1>Vo1_H"), QStringLiteral("iout2<Io2_L")};
        // vout3 has both H and L, hence two failures but the single text vout3=n/a.
        QTest::newRow("vout3 n/a fails both its bounds") << all << r123 << QList<double>{5.0, 0.5, 12.0, 1.2, NA, 0.33}
                                                         << 12 << 2 << QStringList{QStringLiteral("vout3=n/a")};
        QTest::newRow("n/a without bounds is no failure")
            << recWith({{&_stepRec::Vo1_H, 5.1}}) << r123 << QList<double>{5.0, NA, NA, NA, NA, NA} << 1 << 0
            << QStringList();
        // An unread output takes its four bounds (H and L of voltage and current) out of the
        // count: 12 - 4 = 8. Its NaN values are not failures, unlike n/a on an output that was
        // read.
        QTest::newRow("output 2 not read: its bounds not checked")
            << all << QList<bool>{true, false, true} << QList<double>{5.0, 0.5, NA, NA, 3.3, 0.33} << 8 << 0
            << QStringList();
        // Zero checks leave the verdict at None, so a cycle in which nothing was compared does not
        // pass.
        QTest::newRow("nothing read") << all << QList<bool>{false, false, false}
                                      << QList<double>{NA, NA, NA, NA, NA, NA} << 0 << 0 << QStringList();
        QTest::newRow("only L given, far above passes")
            << recWith({{&_stepRec::Io1_L, 0.1}}) << r123 << QList<double>{5.0, 99.0, 0, 0, 0, 0} << 1 << 0
            << QStringList();
    }
    void cycle()
    {
        QFETCH(_stepRec, rec);
        QFETCH(QList<bool>, read);
        QFETCH(QList<double>, values);
        QFETCH(int, checks);
        QFETCH(int, failures);
        QFETCH(QStringList, failed);
        // checkCycle takes plain arrays, one flag per output and one value per quantity index. It
        // gets no number patterns, unlike checkSample, so the values here are compared as written.
        const bool rd[3] = {read[0], read[1], read[2]};
        double v[kQuantities];
        for (int q = 0; q < kQuantities; ++q)
            v[q] = values[q];
        const _cycleCheck c = checkCycle(stepBounds(rec), rd, v);
        QCOMPARE(c.checks, checks);
        QCOMPARE(c.failures, failures);
        QCOMPARE(c.failed, failed);
        // One failure outweighs any number of passed checks; Pass needs at least one check, and
        // None is left for no checks at all.
        QCOMPARE(c.verdict(), failures ? Verdict::Fail : checks ? Verdict::Pass : Verdict::None);
    }

    void unchecked_data()
    {
        QTest::addColumn<QList<bool>>("active");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QStringList>("unchecked");
        QTest::newRow("all active") << QList<bool>{true, true, true} << false << QStringList();
        // Only bounds that were given are listed: Vo2_H and Io2_L are in the record below, Vo2_L
        // and Io2_H are not.
        QTest::newRow("output 2 inactive")
            << QList<bool>{true, false, true} << false << QStringList{QStringLiteral("Vo2_H"), QStringLiteral("Io2_L")};
        // Output 3 is marked active here, yet the legacy command set alone is enough to leave its
        // bounds unchecked.
        QTest::newRow("KTR-150: fixed output 3 never read")
            << QList<bool>{true, true, true} << true << QStringList{QStringLiteral("Vo3_H"), QStringLiteral("Vo3_L")};
    }
    void unchecked()
    {
        QFETCH(QList<bool>, active);
        QFETCH(bool, legacy);
        QFETCH(QStringList, unchecked);
        const _stepRec r = recWith({{&_stepRec::Vo1_H, 5},
                                    {&_stepRec::Vo2_H, 5},
                                    {&_stepRec::Io2_L, 0},
                                    {&_stepRec::Vo3_H, 3.4},
                                    {&_stepRec::Vo3_L, 3.2}});
        const bool a[3] = {active[0], active[1], active[2]};
        const CommandSet cs = legacy ? CommandSet::Legacy : CommandSet::Normal;
        QCOMPARE(uncheckedBounds(stepBounds(r), a, cs), unchecked);
        // Index 2 is output 3, active in every row, so the command set decides the outcome.
        QCOMPARE(outputRead(2, a, cs), a[2] && !legacy);
    }

    // A KTR-150 run: output 3 bounds listed as unchecked, the others checked.
    void tallyLegacy()
    {
        VerdictTally t;
        // The tally depends on being fed in run order: run, loop, step, the samples of that step,
        // then the end.
        t.runStarted(info(true));
        t.loopStarted(1);
        // Output 2 is inactive but has no bound in the record, so it must not turn up among the
        // unchecked ones.
        const bool act[3] = {true, false, true};
        t.stepStarted(1, 1, recWith({{&_stepRec::Vo1_H, 5.1}, {&_stepRec::Vo3_H, 3.4}}), act);
        t.sample(sampleOf(1, 1, {{5.0, 0.5}, {NOTREAD, 0}, {NOTREAD, 0}}));
        t.runEnded(false);
        // Held in a local because r refers into it. The rows of the last loop can still be asked
        // for after runEnded.
        const std::vector<_stepResult> loop = t.currentLoop();
        QCOMPARE(loop.size(), size_t(1));
        const _stepResult &r = loop.front();
        QCOMPARE(r.unchecked, QStringList{QStringLiteral("Vo3_H")});
        // Vo1_H alone counts. The unchecked Vo3_H neither adds a check nor keeps the step from
        // passing.
        QCOMPARE(r.checks, 1);
        QCOMPARE(r.verdict(), Verdict::Pass);
        QCOMPARE(t.runVerdict(), Verdict::Pass);
    }

    // Steps per loop, min and max, the run verdict and its stopped mark.
    void tallyRun()
    {
        VerdictTally t;
        QList<_stepResult> done;
        // Set before the run starts, so that no finished step is missed. There is no call for the
        // end of a step: the tally closes it when the next step, loop or run end arrives.
        t.onStepDone = [&](const _stepResult &r) { done << r; };
        t.runStarted(info());
        const bool act[3] = {true, true, false};
        const _stepRec bounded = recWith({{&_stepRec::Vo1_H, 5.1}, {&_stepRec::Vo1_L, 4.9}});
        const _stepRec free = recWith({});
        // loop 1: step 1 passes, step 2 has no bound
        t.loopStarted(1);
        t.stepStarted(1, 1, bounded, act);
        t.sample(sampleOf(1, 1, {{5.0, 0.5}, {12.0, 1.2}}));
        // 5.1 equals Vo1_H and passes. The n/a on vout2 has no bound to fail, but it is left out
        // of that quantity's readings, min and max.
        t.sample(sampleOf(1, 1, {{5.1, 0.6}, {NA, 1.1}}));
        QCOMPARE(t.lastCycle().verdict(), Verdict::Pass);
        t.stepStarted(1, 2, free, act);
        t.sample(sampleOf(1, 2, {{1.0, 0.1}, {2.0, 0.2}}));
        // The step without bounds has no verdict of its own and leaves the Pass of step 1 standing
        // for the run.
        QCOMPARE(t.runVerdict(), Verdict::Pass);
        // loop 2: step 1 fails once, then Stop
        t.loopStarted(2);
        // Opening loop 2 has closed step 2 of loop 1, so both its steps are reported by now.
        QCOMPARE(done.size(), 2);
        // currentLoop() follows the loop just opened, which has no row until its first
        // stepStarted.
        QVERIFY(t.currentLoop().empty());
        t.stepStarted(2, 1, bounded, act);
        t.sample(sampleOf(2, 1, {{5.0, 0.5}, {12.0, 1.2}}));
        t.sample(sampleOf(2, 1, {{5.3, 0.5}, {12.0, 1.2}}));
        QCOMPARE(t.lastCycle().failed, QStringList{QStringLiteral("vout1>Vo1_H")});
        QCOMPARE(t.runVerdict(), Verdict::Fail); // already while the step runs
        // A good cycle after the bad one: lastCycle() recovers, while the step and the run stay
        // failed, as checked below.
        t.sample(sampleOf(2, 1, {{5.0, 0.5}, {12.0, 1.2}}));
        QCOMPARE(t.lastCycle().verdict(), Verdict::Pass);
        // true marks the run as stopped. The step in progress is closed and reported as well,
        // which makes the third result.
        t.runEnded(true);

        QCOMPARE(done.size(), 3);
        const _stepResult &s11 = done[0];
        QCOMPARE(s11.cycles, 2);
        // Two cycles times the two given bounds, Vo1_H and Vo1_L.
        QCOMPARE(s11.checks, 4);
        QCOMPARE(s11.verdict(), Verdict::Pass);
        QCOMPARE(s11.min[0], 5.0);
        QCOMPARE(s11.max[0], 5.1);
        QCOMPARE(s11.readings[2], 1); // vout2: one n/a
        QCOMPARE(s11.min[2], 12.0);
        QCOMPARE(s11.readings[4], 0); // output 3 not read
        QCOMPARE(done[1].verdict(), Verdict::None);
        QCOMPARE(done[2].verdict(), Verdict::Fail);
        QCOMPARE(done[2].failed, QStringList{QStringLiteral("vout1>Vo1_H")});
        QCOMPARE(done[2].max[0], 5.3);
        // Counts steps, not cycles or bounds.
        QCOMPARE(t.run().failedSteps, 1);
        QVERIFY(t.run().stopped);
        QVERIFY(t.run().ended);
        // Stop leaves the verdict alone; it is kept apart in run().stopped.
        QCOMPARE(t.runVerdict(), Verdict::Fail);
        QCOMPARE(t.currentLoop().size(), size_t(1));
    }

    // Every loop's rows stay, in the order they ran, also when Stop came at the start of
    // the next loop (its loop header written, no step run); each row knows its stretch.
    void tallyKeepsEveryLoop()
    {
        VerdictTally t;
        t.runStarted(info());
        const bool act[3] = {true, false, false};
        const _stepRec bounded = recWith({{&_stepRec::Vo1_H, 5.1}});
        // One clock for the whole run, never reset between steps or loops, as the start and end
        // times below rely on it.
        int64_t ms = 0;
        for (int loop = 1; loop <= 2; ++loop) {
            t.loopStarted(loop);
            for (int step = 1; step <= 3; ++step) {
                t.stepStarted(loop, step, bounded, act);
                for (int c = 0; c < 2; ++c) {
                    // Just the second cycle of loop 1, step 2 exceeds 5.1; that step becomes row
                    // 1.
                    _readingSample s = sampleOf(loop, step, {{loop == 1 && step == 2 && c == 1 ? 5.3 : 5.0, 0.5}});
                    // Advances the clock first, then stamps the sample: two cycles add 200 ms to
                    // every step.
                    s.elapsedMs = ms += 100;
                    t.sample(s);
                }
            }
        }
        t.loopStarted(3); // Stop found at the first step of loop 3
        t.runEnded(true);
        // Two loops of three steps. Loop 3 was opened but ran no step, so it adds no row and only
        // empties currentLoop().
        QCOMPARE(t.rowCount(), size_t(6));
        QVERIFY(t.currentLoop().empty());
        for (size_t k = 0; k < 6; ++k) {
            const _stepResult &r = t.rowAt(k);
            QCOMPARE(r.loop, int(k / 3) + 1);
            QCOMPARE(r.step, int(k % 3) + 1);
            // Serials count the run's steps from 1 and do not restart with a loop.
            QCOMPARE(r.serial, uint64_t(k + 1));
            // Compares addresses: both lookups must lead to the same stored row, not to equal
            // copies.
            QCOMPARE(t.rowBySerial(r.serial), &r);
            QCOMPARE(r.endMs, int64_t(200 * (k + 1)));
            // A step starts where the last sample of the step before it ended, the first one at 0.
            // Row 2 runs from 400 to 600 ms.
            QCOMPARE(r.startMs, int64_t(200 * k));
        }
        QCOMPARE(t.rowAt(1).verdict(), Verdict::Fail);
        QCOMPARE(t.rowAt(1).failed, QStringList{QStringLiteral("vout1>Vo1_H")});
        QCOMPARE(t.run().failedSteps, 1);
        QCOMPARE(t.droppedRows(), int64_t(0));
        QVERIFY(t.outputUsed(0));
        QVERIFY(!t.outputUsed(1));
        // One past the last serial: an unknown serial gives a null pointer, which callers have to
        // test for.
        QVERIFY(!t.rowBySerial(7));
    }

    // An endless run: the last kLoopsKept loops whole, every failed row before them, the
    // other rows counted.
    void tallyBoundedHistory()
    {
        VerdictTally t;
        t.runStarted(info());
        const bool act[3] = {true, false, false};
        const _stepRec bounded = recWith({{&_stepRec::Vo1_H, 5.1}});
        // 150 loops more than are kept whole, so loops 1 to 150 have to be thinned out.
        const int loops = VerdictTally::kLoopsKept + 150;
        for (int loop = 1; loop <= loops; ++loop) {
            t.loopStarted(loop);
            for (int step = 1; step <= 2; ++step) {
                t.stepStarted(loop, step, bounded, act);
                // One failure lies in the loops to be thinned out, the other within the last
                // loops, where it must not be stored a second time as an old failure.
                const bool fail = (loop == 5 && step == 2) || (loop == loops - 3 && step == 1);
                t.sample(sampleOf(loop, step, {{fail ? 6.0 : 5.0, 0.5}}));
            }
        }
        t.runEnded(false);
        QCOMPARE(t.rowCount(), size_t(1 + 2 * VerdictTally::kLoopsKept));
        // 150 loops of two steps make 300 rows; the failed one is kept, so 299 are counted as
        // dropped.
        QCOMPARE(t.droppedRows(), int64_t(2 * 150 - 1));
        QCOMPARE(t.rowAt(0).loop, 5); // the old failure first, then the last loops in order
        QCOMPARE(t.rowAt(0).step, 2);
        QCOMPARE(t.rowAt(1).loop, 151);
        QCOMPARE(t.rowAt(t.rowCount() - 1).loop, loops);
        // Serials have gaps once rows are let go: loop 5 step 2 is the 10th step, the next row is
        // the 301st. A lookup that took the serial for a position would miss.
        QCOMPARE(t.rowBySerial(t.rowAt(0).serial), &t.rowAt(0));
        QCOMPARE(t.rowBySerial(t.rowAt(1).serial), &t.rowAt(1));
        QVERIFY(!t.rowBySerial(1)); // loop 1 step 1: passed, let go
        // Both failures count, whether the row is old or recent.
        QCOMPARE(t.run().failedSteps, 2);
    }

    void tallyNoBounds()
    {
        VerdictTally t;
        t.runStarted(info());
        t.loopStarted(1);
        const bool act[3] = {true, false, false};
        t.stepStarted(1, 1, recWith({{&_stepRec::Vo2_H, 3}}), act); // bound of an output not read
        t.sample(sampleOf(1, 1, {{5.0, 0.5}}));
        t.runEnded(false);
        // The only bound belongs to an unread output, so nothing was compared and the run ends
        // without a verdict instead of passing.
        QCOMPARE(t.runVerdict(), Verdict::None);
        QVERIFY(!t.run().stopped);
        // a new run starts from nothing
        t.runStarted(info());
        // The same tally object is reused: runStarted has to clear the rows, the counts and the
        // ended mark of the run before.
        QVERIFY(t.currentLoop().empty());
        QCOMPARE(t.run().checks, 0);
        QVERIFY(!t.run().ended);
    }
};

// Runs on QCoreApplication, so no display is needed. The moc include after it is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestVerdict)
#include "test_verdict.moc"
