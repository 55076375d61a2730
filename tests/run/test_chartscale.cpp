// The chart's arithmetic and texts without a window: 1-2-5 tick steps and round axis
// ends, few ticks on any axis and in any change of axis, the file a chosen name is saved
// as, the run state and verdict in words, the title block.
#include "run/chartscale.h"

#include <QtTest>

#include <cmath>
#include <limits>

// Checks the chart's number and text helpers by calling them directly and comparing the results
// with worked tables; no chart is drawn. Qt Test runs the private slots: one ending in _data fills
// a table, and the slot of the same name then runs once per row, fetching its columns by name. The
// static helpers above the slots are not run as tests; they give an independent check of a step,
// an independent tick count and a chain of zooms. The axis tests build on each other: ticksShown
// is first held against a real count, then used where counting would take millions of turns. No
// state is kept between slots, so their order does not matter.
class TestChartScale : public QObject
{
    Q_OBJECT

    static bool oneTwoFive(double step)
    {
        // The 1e-9 keeps an exact power of ten in its own decade: if log10(0.001) came out a hair
        // below -3, floor would give -4 and the factor would be 10, not 1. For 0.02 the decade is
        // 0.01 and the factor 2.
        const double mag = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        const double f = step / mag;
        return std::fabs(f - 1) < 1e-9 || std::fabs(f - 2) < 1e-9 || std::fabs(f - 5) < 1e-9;
    }

    // The ticks as the chart counts them: from the first tick at or above lo, adding the
    // step until past hi; -1 when that would not end (more than `limit`).
    static int countedTicks(const _axisScale &s, int limit = 1000)
    {
        // Works with the anchor on either side of lo, because floor rounds towards minus infinity.
        // With anchor 0, lo 0.5 and step 2, floor(-0.25) is -1 and the first tick is 2.
        const double first = s.anchor - std::floor((s.anchor - s.lo) / s.step) * s.step;
        int n = 0;
        for (double v = first; v <= s.hi; v += s.step) {
            // The limit also ends the loop when the step is too small to change v at all, which
            // would otherwise go on for ever.
            if (++n > limit)
                return -1;
        }
        return n;
    }

    // The zooms of an operator over a long run, in hours: the whole run, four drags each
    // to a small part of the view, then a double click for the whole run again.
    static QList<_axisScale> zoomChain()
    {
        QList<_axisScale> chain;
        chain << axisScale(0, 10, 8, false); // 10 h
        double lo = 0, hi = 10;
        for (int k = 0; k < 4; ++k) {
            const double span = hi - lo;
            // lo moves first and hi is taken from the new lo, so each view lies inside the last
            // one: 0..10 becomes 3.7..3.82. The spans shrink to 0.12, 0.00144, 1.728e-5 and
            // 2.07e-7 h.
            lo += span * 0.37;
            hi = lo + span * 0.012; // a drag of a few pixels
            // The smallest span is 1 ms in hours, about 2.78e-7. The fourth drag asks for 2.07e-7
            // h, some 0.75 ms, so the last zoom also goes through the widening.
            chain << axisScale(lo, hi, 6, true, 1.0 / 3600000.0);
        }
        chain << axisScale(0, 10, 8, false);
        return chain;
    }

private slots:
    void tickStep_data()
    {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("intervals");
        QTest::addColumn<double>("step");
        // The span over the intervals, rounded up to the next 1, 2 or 5 times a power of ten: 1 /
        // 8 = 0.125 gives 0.2. The number of intervals is thus an upper limit, not a count to be
        // met.
        QTest::newRow("0..1") << 0.0 << 1.0 << 8 << 0.2;
        QTest::newRow("0..1 in 5") << 0.0 << 1.0 << 5 << 0.2;
        QTest::newRow("0..1 in 10") << 0.0 << 1.0 << 10 << 0.1;
        // 0.111112 / 8 is about 0.0139, so the step is 0.02.
        QTest::newRow("around 1 V") << 0.977778 << 1.08889 << 8 << 0.02;
        QTest::newRow("0..12.6") << 0.0 << 12.6 << 8 << 2.0;
        QTest::newRow("0..7200 s") << 0.0 << 7200.0 << 8 << 1000.0;
        QTest::newRow("negative") << -3.0 << -1.0 << 8 << 0.5;
        // A range without width still needs a step above 0; it gets the same one as 0..1.
        QTest::newRow("empty") << 5.0 << 5.0 << 8 << 0.2;
        // 0.0003 / 6 is just 0.00005, so a rounding error in the subtraction must not push the
        // step up to 0.0001.
        QTest::newRow("tiny") << 0.5001 << 0.5004 << 6 << 0.00005;
    }
    void tickStep()
    {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, intervals);
        QFETCH(double, step);
        // The comparison is relative, so it is as strict for 0.00005 as for 1000. It would not
        // work for an expected step of 0.
        QVERIFY(qFuzzyCompare(niceTickStep(lo, hi, intervals), step));
    }

    // Round ends on the steps, at most the intervals asked for, every range covered.
    void roundRanges()
    {
        const double ranges[][2] = {{0, 1},       {0.977778, 1.08889}, {4.6, 5.4},   {0, 12.62},   {0.33, 0.331},
                                    {-0.1, 0.05}, {0, 7199},           {11.5, 12.5}, {1e-4, 3e-4}, {3.3, 3.3}};
        for (const auto &r : ranges) {
            double lo, hi, step;
            niceRange(r[0], r[1], 8, &lo, &hi, &step);
            const QString what =
                QStringLiteral("%1..%2 -> %3..%4 step %5").arg(r[0]).arg(r[1]).arg(lo).arg(hi).arg(step);
            QVERIFY2(oneTwoFive(step), qPrintable(what));
            QVERIFY2(lo <= r[0] && hi >= r[1] && hi > lo, qPrintable(what));
            const double n = (hi - lo) / step;
            // Moving the ends out to round values must not cost more intervals than allowed:
            // 0.977778..1.08889 in steps of 0.02 becomes 0.96..1.10, which is 7.
            QVERIFY2(std::fabs(n - std::round(n)) < 1e-6 && std::round(n) <= 8, qPrintable(what));
            // The lower end is itself a multiple of the step, so the ticks fall on round values
            // and not merely at even distances.
            QVERIFY2(std::fabs(lo / step - std::round(lo / step)) < 1e-6, qPrintable(what));
            // Refuses a negative zero, which compares equal to 0 but which printf formats such as
            // %g write as "-0".
            QVERIFY2(!std::signbit(firstTick(lo, step)) || firstTick(lo, step) != 0, qPrintable(what));
        }
        // The first multiple of the step at or above the value: 0.977778 / 0.02 is 48.9, so the
        // 49th, 0.98.
        QCOMPARE(firstTick(0.977778, 0.02), 0.98);
        QCOMPARE(firstTick(-0.01, 0.02), 0.0);
    }

    // Any range gives a proper axis with a few ticks the chart can count to its end.
    void axisScales_data()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<bool>("exact");
        QTest::addColumn<double>("minSpan");
        QTest::newRow("volts") << 0.0 << 12.6 << false << 0.0;
        QTest::newRow("volts, exact") << 4.93 << 5.07 << true << 1e-4;
        QTest::newRow("reversed") << 5.0 << 1.0 << false << 0.0;
        QTest::newRow("empty") << 3.3 << 3.3 << false << 0.0;
        QTest::newRow("empty, exact, 1 ms in hours") << 2.5 << 2.5 << true << 1.0 / 3600000.0;
        // Near 12, neighbouring doubles lie about 1.8e-15 apart, so these two ends are adjacent
        // numbers with no room for a tick between them.
        QTest::newRow("far narrower than its place") << 12.0 << 12.0 + 1e-15 << true << 0.0;
        QTest::newRow("narrower than a zoom goes") << 12.0 << 12.00000001 << true << 1e-4;
        QTest::newRow("a year in hours, zoomed to 1 ms")
            << 8000.0 << 8000.0 + 1.0 / 3600000.0 << true << 1.0 / 3600000.0;
        QTest::newRow("negative") << -0.013 << -0.002 << false << 0.0;
        QTest::newRow("not a number") << nan << 1.0 << false << 0.0;
        QTest::newRow("infinite") << -inf << inf << true << 0.0;
        QTest::newRow("huge") << -1e300 << 1e300 << false << 0.0;
        // At this size adding 1 changes nothing, so an empty range can only be widened in
        // proportion to its value.
        QTest::newRow("huge, exact") << 1e200 << 1e200 << true << 0.0;
    }
    void axisScales()
    {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(bool, exact);
        QFETCH(double, minSpan);
        // The two limits zoomChain uses: 6 for a zoomed view, 8 for the whole run.
        for (int intervals : {6, 8}) {
            const _axisScale s = axisScale(lo, hi, intervals, exact, minSpan);
            const QString what = QStringLiteral("%1..%2 step %3 anchor %4")
                                     .arg(s.lo, 0, 'g', 17)
                                     .arg(s.hi, 0, 'g', 17)
                                     .arg(s.step, 0, 'g', 17)
                                     .arg(s.anchor, 0, 'g', 17);
            QVERIFY2(std::isfinite(s.lo) && std::isfinite(s.hi) && s.hi > s.lo, qPrintable(what));
            QVERIFY2(s.hi - s.lo >= minSpan * (1 - 1e-9), qPrintable(what));
            QVERIFY2(oneTwoFive(s.step), qPrintable(what));
            // The anchor lies within one step above the lower end, give or take rounding, so
            // counting starts at the edge of the view and not far outside it.
            QVERIFY2(s.anchor >= s.lo - s.step * 1e-6 && s.anchor <= s.lo + s.step * (1 + 1e-6), qPrintable(what));
            // Only ordinary ranges must be shown as asked. Those that are not finite, huge,
            // narrower than minSpan or at most 1e-6 wide may be moved or widened, and need only
            // meet the checks above.
            if (std::isfinite(lo) && std::isfinite(hi) && std::fabs(lo) < 1e12 && std::fabs(hi) < 1e12
                && std::fabs(hi - lo) >= minSpan && std::fabs(hi - lo) > 1e-6) {
                QVERIFY2(s.lo <= std::min(lo, hi) && s.hi >= std::max(lo, hi), qPrintable(what)); // all in view
                // An exact axis keeps the ends to the last bit, only put in order; otherwise they
                // may move outwards to round values.
                if (exact)
                    QVERIFY2(s.lo == std::min(lo, hi) && s.hi == std::max(lo, hi), qPrintable(what));
            }
            const int n = countedTicks(s);
            // n intervals have n + 1 ticks. The lower limit also catches the -1 of a count that
            // did not end.
            QVERIFY2(n >= 1 && n <= intervals + 1, qPrintable(what + QStringLiteral(": %1 ticks").arg(n)));
            // Ties the computed count to the one made by stepping, so that ticksShown can stand in
            // for it below.
            QCOMPARE(ticksShown(s.lo, s.hi, s.step, s.anchor), double(n));
        }
    }

    void ticksShownLimits()
    {
        QCOMPARE(ticksShown(0, 10, 2, 0), 6.0);
        QCOMPARE(ticksShown(0.5, 10, 2, 0), 5.0);
        // The multiples of 2 on either side are 0 and 2, so nothing falls in view; zero ticks is a
        // valid answer.
        QCOMPARE(ticksShown(1, 1.5, 2, 0), 0.0);
        // 36000 * 256 = 9216000 steps, plus the tick at 0. A step of 1/256 is exact in binary, so
        // no rounding blurs the count.
        QCOMPARE(ticksShown(0, 36000, 1.0 / 256, 0), 9216001.0);    // a whole run in a narrow zoom's step
        QVERIFY(std::isinf(ticksShown(0, 1, 0, 0)));                // the axis's first step
        QVERIFY(std::isinf(ticksShown(12, 12 + 1e-14, 1e-16, 12))); // adding it does not move 12
    }

    // Zoom, zoom again and back to the whole run: whichever order the step and the range
    // are set in, the state in between shows a few ticks (setting the range first when
    // going back to the whole run showed it with the step of the last zoom: millions).
    void axisChangesShowFewTicks()
    {
        const QList<_axisScale> chain = zoomChain();
        for (int k = 1; k < chain.size(); ++k) {
            const _axisScale &from = chain[k - 1], &to = chain[k];
            const bool stepFirst = stepBeforeRange(from, to);
            // Step and range are set one after the other, so one mixed state is drawn: the old
            // range with the new step and anchor, or the new range with the old ones. Zooming in
            // wants the range first: 3.7..3.82 h in the whole run's step of 2 h has no tick at
            // all.
            const double between = stepFirst ? ticksShown(from.lo, from.hi, to.step, to.anchor)
                                             : ticksShown(to.lo, to.hi, from.step, from.anchor);
            const double other = stepFirst ? ticksShown(to.lo, to.hi, from.step, from.anchor)
                                           : ticksShown(from.lo, from.hi, to.step, to.anchor);
            const QString what =
                QStringLiteral("change %1: %2 ticks between (the other order %3)").arg(k).arg(between).arg(other);
            QVERIFY2(between <= 10, qPrintable(what));
            QVERIFY2(countedTicks(to) <= 9, qPrintable(what));
        }
        // the way back to the whole run sets the step first; the range first would show
        // the whole run in steps of the last zoom
        QVERIFY(stepBeforeRange(chain[chain.size() - 2], chain.last()));
        QVERIFY(ticksShown(chain.last().lo, chain.last().hi, chain[chain.size() - 2].step, 0) > 1e6);
        // from an axis that has no step yet: the step first
        _axisScale fresh;
        // A step of 0 counts as endless ticks, so setting the range first would leave the axis in
        // that state.
        fresh.step = 0;
        QVERIFY(stepBeforeRange(fresh, chain.first()));
    }

    void labelFormats_data()
    {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<QString>("format");
        QTest::newRow("volts") << 0.0 << 12.6 << "%g";
        QTest::newRow("amperes") << 0.977778 << 1.08889 << "%g";
        QTest::newRow("hours") << 0.0 << 10.0 << "%g";
        // %g writes six significant digits, so 12 and 12.00002 would both read "12". The step is
        // 0.0001 / 6 rounded up to 0.00002, which takes five decimals.
        QTest::newRow("narrow, far from 0") << 12.0 << 12.0001 << "%.5f";
        // 1 ms is 2.78e-7 h; a sixth of it rounds up to 5e-8, hence eight decimals.
        QTest::newRow("1 ms of a 10 h run") << 7.3 << 7.3 + 1.0 / 3600000.0 << "%.8f";
    }
    void labelFormats()
    {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(QString, format);
        const _axisScale s = axisScale(lo, hi, 6, true);
        QCOMPARE(tickLabelFormat(s), format);
        // neighbouring ticks read differently
        const QByteArray f = format.toLatin1();
        QVERIFY(QString::asprintf(f.constData(), s.anchor) != QString::asprintf(f.constData(), s.anchor + s.step));
    }

    void verdictTexts_data()
    {
        QTest::addColumn<int>("verdict");
        QTest::addColumn<bool>("incomplete");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("text");
        QTest::newRow("pass") << int(Verdict::Pass) << false << ""
                              << "Run verdict: PASS";
        QTest::newRow("fail") << int(Verdict::Fail) << false << ""
                              << "Run verdict: FAIL";
        QTest::newRow("no bound") << int(Verdict::None) << false << ""
                                  << "Run verdict: \u2013";
        // An early end takes away a pass, since the steps not run might have failed, and the
        // reason is named.
        QTest::newRow("pass, stopped") << int(Verdict::Pass) << true << "stopped"
                                       << "Run verdict: INCOMPLETE (stopped)";
        QTest::newRow("no bound, signal") << int(Verdict::None) << true << "signal"
                                          << "Run verdict: INCOMPLETE (signal)";
        QTest::newRow("pass, link lost") << int(Verdict::Pass) << true << "link lost"
                                         << "Run verdict: INCOMPLETE (link lost)";
        // A failure stands however the run ended; the reason then gives way to the bare word
        // "incomplete".
        QTest::newRow("fail, stopped") << int(Verdict::Fail) << true << "stopped"
                                       << "Run verdict: FAIL (incomplete)";
    }
    void verdictTexts()
    {
        QFETCH(int, verdict);
        QFETCH(bool, incomplete);
        QFETCH(QString, how);
        QFETCH(QString, text);
        QCOMPARE(runVerdictText(Verdict(verdict), incomplete, how), text);
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("svg");
        QTest::newRow("png") << "/o/a.png"
                             << "/o/a.png" << false;
        QTest::newRow("PNG") << "/o/a.PNG"
                             << "/o/a.PNG" << false;
        QTest::newRow("svg") << "/o/a.svg"
                             << "/o/a.svg" << true;
        QTest::newRow("SVG") << "/o/a.SVG"
                             << "/o/a.SVG" << true;
        QTest::newRow("no suffix") << "/o/a"
                                   << "/o/a.png" << false;
        // An unknown suffix is kept and .png added after it, so a dot inside a run's name does not
        // cost part of the name.
        QTest::newRow("other suffix") << "/o/KTR-720N_20261216_120000.run1"
                                      << "/o/KTR-720N_20261216_120000.run1.png" << false;
        // Only the suffix of the file's own name counts, not a dot in its folder.
        QTest::newRow("svg in the folder") << "/o.svg/a"
                                           << "/o.svg/a.png" << false;
    }
    void fileNames()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, path);
        QFETCH(bool, svg);
        // Left without a value on purpose of the call: chartFilePath has to set the format on
        // every path, also for a name without a suffix.
        ChartFormat f;
        QCOMPARE(chartFilePath(chosen, &f), path);
        QCOMPARE(f == ChartFormat::Svg, svg);
    }

    void stateWords_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("stopAsked");
        QTest::addColumn<bool>("ended");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("lost");
        QTest::addColumn<QString>("text");
        QTest::newRow("no run") << false << false << false << false << false << "";
        // A Stop that was asked for matters only while a run is going; without a run there is
        // nothing to say.
        QTest::newRow("no run, old Stop") << false << true << false << false << false << "";
        QTest::newRow("running") << true << false << false << false << false << "Running";
        QTest::newRow("stopping") << true << true << false << false << false << "Stopping";
        QTest::newRow("finished") << false << false << true << false << false << "Finished";
        // Once the run has ended, the stopped flag decides between "Stopped" and "Finished", not
        // the request, which may have come too late.
        QTest::newRow("finished after a late Stop") << false << true << true << false << false << "Finished";
        QTest::newRow("stopped") << false << true << true << true << false << "Stopped";
        QTest::newRow("running, link lost") << true << false << false << false << true << "Running, link lost";
        QTest::newRow("stopped, link lost") << false << true << true << true << true << "Stopped, link lost";
    }
    void stateWords()
    {
        QFETCH(bool, running);
        QFETCH(bool, stopAsked);
        QFETCH(bool, ended);
        QFETCH(bool, stopped);
        QFETCH(bool, lost);
        QFETCH(QString, text);
        QCOMPARE(runStateText(running, stopAsked, ended, stopped, lost), text);
    }

    void titleLines()
    {
        _chartTitle t;
        t.model = QStringLiteral("KTR-720N");
        t.identity = QStringLiteral("CORVANE,KTR-720N,SN0001,1.0");
        t.script = QStringLiteral("/data/script/burnin_20261216_101500.txt");
        // The offset is 3600 s, written as +01:00; the 456 ms do not appear in the title.
        t.start = QDateTime(QDate(2026, 12, 16), QTime(10, 20, 30, 456), Qt::OffsetFromUTC, 3600);
        t.verdict = Verdict::Fail;
        t.failedSteps = 2;
        t.state = QStringLiteral("Stopped");
        QCOMPARE(chartTitleLines(t),
                 (QStringList{QStringLiteral("Model: KTR-720N    Identity: CORVANE,KTR-720N,SN0001,1.0"),
                              QStringLiteral("Script: /data/script/burnin_20261216_101500.txt"),
                              QStringLiteral("Start: 2026-12-16T10:20:30+01:00"),
                              QStringLiteral("Verdict: FAIL, 2 failed steps (Stopped)")}));
        // a run that ended before its last step
        t.incomplete = true;
        QCOMPARE(chartTitleLines(t).last(), QStringLiteral("Verdict: FAIL (incomplete), 2 failed steps (Stopped)"));
        t.verdict = Verdict::Pass;
        t.failedSteps = 0;
        // With no failed step the count is left out, and the state serves as the reason in
        // brackets.
        QCOMPARE(chartTitleLines(t).last(), QStringLiteral("Verdict: INCOMPLETE (Stopped)"));
        // A title with nothing filled in still gives all four lines, with a placeholder for each
        // missing value, so the block keeps its height.
        _chartTitle none;
        QCOMPARE(chartTitleLines(none), (QStringList{QStringLiteral("Model: -    Identity: -"),
                                                     QStringLiteral("Script: (the grid, not saved)"),
                                                     QStringLiteral("Start: -"), QStringLiteral("Verdict: \u2013")}));
    }

    // The unit under test: a line of its own before the others when a DUT is given, with
    // the operator and the station that are given; without a DUT the block is as before.
    void titleUnitLine_data()
    {
        QTest::addColumn<QString>("dut");
        QTest::addColumn<QString>("operatorName");
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("line"); // "": no line
        QTest::newRow("none") << ""
                              << ""
                              << ""
                              << "";
        QTest::newRow("DUT only") << "SN-0042"
                                  << ""
                                  << ""
                                  << "DUT: SN-0042";
        QTest::newRow("all three") << "SN-0042"
                                   << "Zo\u00eb O'Neil"
                                   << "bench-3"
                                   << "DUT: SN-0042    Operator: Zo\u00eb O'Neil    Station: bench-3";
        QTest::newRow("DUT and station") << "SN-0042"
                                         << ""
                                         << "bench-3"
                                         << "DUT: SN-0042    Station: bench-3";
        // The DUT alone decides whether the line exists; operator and station do not bring it
        // about.
        QTest::newRow("no DUT, operator and station") << ""
                                                      << "Ann"
                                                      << "bench-3"
                                                      << "";
    }
    void titleUnitLine()
    {
        QFETCH(QString, dut);
        QFETCH(QString, operatorName);
        QFETCH(QString, station);
        QFETCH(QString, line);
        _chartTitle t;
        t.model = QStringLiteral("KTR-720N");
        // Taken before the unit is set, so the same title gives the block to compare with.
        const QStringList without = chartTitleLines(t);
        // All three fields are strings, so a swapped order would still compile; the "all three"
        // row would show it.
        t.unit = UnitInfo{dut, operatorName, station};
        const QStringList lines = chartTitleLines(t);
        if (line.isEmpty()) {
            QCOMPARE(lines, without);
        } else {
            // The unit's line plus the four usual ones, which must follow unchanged.
            QCOMPARE(lines.size(), 5);
            QCOMPARE(lines.first(), line);
            QCOMPARE(lines.mid(1), without);
        }
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The .moc include below has to
// stay, because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestChartScale)
#include "test_chartscale.moc"
