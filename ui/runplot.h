#pragma once
// A run's chart written to a file without a display: the Readings page, offscreen, shows
// the run from its files (and a second run over it) and saves its chart with the title
// block, as "Save chart" does in the window.
#include <QString>

enum class PlotOutcome {
    Written,    // the file was written whole
    BadRun,     // a run file could not be read, or the run has no such step
    NotWritten, // the image could not be written
};

struct PlotRequest {
    QString run;     // any one of the run's files
    QString output;  // the image: SVG for a name ending in ".svg", else PNG
    int step = 0;    // the stretch of this step (0: the whole run)
    QString compare; // a run laid over it (empty: none)
};

// Needs an application object. *message: the line to print (the file written, or why not).
PlotOutcome plotRunChart(const PlotRequest &request, QString *message);

// The whole command: the offscreen platform chosen before the application object is
// made, the chart written, a line naming the file on standard output or the reason on
// standard error.
PlotOutcome runPlotCommand(int argc, char **argv, const PlotRequest &request);
