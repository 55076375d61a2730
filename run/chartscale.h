#pragma once
// The arithmetic and the texts of the Readings chart that need no window: axis ticks on
// 1-2-5 steps, the file a chosen name is saved as (PNG or SVG), and the lines of the
// title block above a saved chart.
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

// What a chosen name is saved as: a name ending in ".svg" (any case) is an SVG drawing, one
// ending in ".png" a PNG image; any other name gets ".png" added.
enum class ChartFormat { Png, Svg };
QString chartFilePath(const QString &chosen, ChartFormat *format);

// The state of the run in words: "Running", "Stopping" (Stop pressed, the run ends after
// its current wait), "Finished", "Stopped", each with ", link lost" when the link failed
// under the run; "" before the first run.
QString runStateText(bool running, bool stopAsked, bool ended, bool stopped, bool linkLost);

// What the title block of a saved chart says.
struct _chartTitle {
    QString model;      // "KTR-720N"
    QString identity;   // the identity reply the instrument gave at Connect
    QString script;     // the procedure script last loaded or saved ("" when none)
    QDateTime start;    // start of the run (invalid: no run yet)
    Verdict verdict = Verdict::None;
    int failedSteps = 0;
    QString state;      // "Finished", "Stopped", ...
};
// Four lines: model and identity, script, start time (ISO 8601 with offset), verdict.
QStringList chartTitleLines(const _chartTitle &t);
