#pragma once
// The arithmetic and the texts of the Readings chart that need no window: axis ticks on
// 1-2-5 steps (never more than a few per axis, whatever the range), the file a chosen name
// is saved as (PNG or SVG), the run verdict in words and the lines of the title block
// above a saved chart.
#include "run/unitinfo.h"
#include "run/verdict.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// The step between ticks over [lo, hi]: 1, 2 or 5 times a power of ten, the smallest that
// gives at most `maxIntervals` intervals. An empty or reversed range counts as one unit wide.
double niceTickStep(double lo, double hi, int maxIntervals = 8);

// [lo, hi] widened to whole tick steps: *niceLo <= lo, *niceHi >= hi, both multiples of
// *step (a step from niceTickStep).
void niceRange(double lo, double hi, int maxIntervals, double *niceLo, double *niceHi, double *step);

// The first tick at or above `lo` on a scale of `step` (0 stays 0, not -0).
double firstTick(double lo, double step);

// An axis as the chart draws it: its ends, the step between its ticks and the tick the
// steps are counted from.
struct _axisScale {
    double lo = 0;
    double hi = 1;
    double step = 0.2;
    double anchor = 0;
};

// The axis for the values [lo, hi]: the ends widened to whole steps of 1, 2 or 5 times a
// power of ten, at most `maxIntervals` of them; with `exact` the ends stay as given and
// the ticks fall on the steps between them. Whatever comes in (reversed, empty, not
// finite, huge, or far narrower than its distance from 0), the axis is at least `minSpan`
// wide and at least a billionth of its distance from 0, so that its ticks are few and can
// be counted by adding steps.
_axisScale axisScale(double lo, double hi, int maxIntervals, bool exact, double minSpan = 0);

// The ticks an axis over [lo, hi] shows with one every `step` counted from `anchor`: the
// first at or above lo, then every step up to hi. Infinite for a step that is not
// positive or too small to move the value (the chart would never finish counting).
double ticksShown(double lo, double hi, double step, double anchor);

// An axis goes from one scale to another in two calls, the step and the range, and the
// chart lays the axis out (creating its tick items) after a call. True when the step is
// to be set first: the order whose state in between shows fewer ticks.
bool stepBeforeRange(const _axisScale &from, const _axisScale &to);

// The printf pattern of an axis's tick labels: "%g", or fixed decimals when the ticks need
// more than the six significant digits of "%g" to tell them apart (a narrow zoom far
// from 0: "%.5f" for 12.00002).
QString tickLabelFormat(const _axisScale &s);

// What a chosen name is saved as: a name ending in ".svg" (any case) is an SVG drawing, one
// ending in ".png" a PNG image; any other name gets ".png" added.
enum class ChartFormat { Png, Svg };
QString chartFilePath(const QString &chosen, ChartFormat *format);

// The state of the run in words: "Running", "Stopping" (Stop pressed, the run ends after
// its current wait), "Finished", "Stopped", each with ", link lost" when the link failed
// under the run; "" before the first run.
QString runStateText(bool running, bool stopAsked, bool ended, bool stopped, bool linkLost);

// The run verdict on the Readings page: "Run verdict: PASS", "Run verdict: FAIL",
// "Run verdict: \u2013" for a run that ran to its end; a run that ended before (Stop, a
// close, a signal, the link lost, given up) is incomplete, never a plain PASS: "Run
// verdict: INCOMPLETE (stopped)" (`how`: how it ended, in words), or "Run verdict: FAIL
// (incomplete)" once a bound failed.
QString runVerdictText(Verdict v, bool incomplete, const QString &how);

// What the title block of a saved chart says.
struct _chartTitle {
    QString model;    // "KTR-720N"
    QString identity; // the identity reply the instrument gave at Connect
    QString script;   // the procedure script last loaded or saved ("" when none)
    QDateTime start;  // start of the run (invalid: no run yet)
    Verdict verdict = Verdict::None;
    bool incomplete = false; // the run ended before its last step
    int failedSteps = 0;
    QString state; // "Finished", "Stopped", ...
    UnitInfo unit; // the unit under test, the operator, the station
};
// Four lines: model and identity, script, start time (ISO 8601 with offset), verdict.
// When a DUT is given, a line before them names it, with the operator and the station
// that are given ("DUT: SN-0042    Operator: Ann    Station: bench-3").
QStringList chartTitleLines(const _chartTitle &t);

// The Readings page's tab: "          ◆Readings          ", with " ✔" or " ✘" after the
// word once a run has ended with a verdict (never a ✔ for a run that ended before its last
// step).
QString readingsTabText(Verdict v, bool ended, bool incomplete);

// Where a run is, on the Readings page: "KTR-720N  Loop 2/∞  Step 003/012\n1234 cycles",
// and how many passed rows the verdict table let go (`droppedRows`), if any.
QString readingsInfoText(const _runInfo &info, int loop, int step, int64_t cycles, int64_t droppedRows);
// Its tip: what the table keeps, when it let rows go; "" when not.
QString readingsInfoTip(int64_t droppedRows);
