#pragma once
// A procedure against the operator's limits, before a run sends anything: every setting
// that a step would send, in the texts the run builds for it, is checked as a typed
// command is (setup/limits.h).
#include "procedure/steps.h"
#include "setup/limits.h"

#include <QString>

// One setting of a step beyond its limit.
struct _stepBeyondLimit {
    int step = 0;        // the grid row
    QString cell;        // "Vset1" ... "Iset3"
    _programmed setting; // as the run would send it
};

// Every setting of steps 1 .. endRow - 1 beyond a limit, in the order of the steps and of
// their commands, with the command set and the number patterns of the model. Only the
// outputs a step drives send settings: an output left out of a step is not checked.
QVector<_stepBeyondLimit> stepsBeyondLimits(const _stepRec *table, int endRow, CommandSet cs, const QString &vPattern,
                                            const QString &iPattern, const OutputLimits &limits);

// The message that refuses a procedure: the first setting beyond its limit, with the step,
// the cell, the value sent and the limit with where it came from, and how many more there
// are ("Step 003, Vset1: 50.00 V is above the limit max_v1 = 5 V (limits.conf line 2).
// The procedure is not started."); empty when every step is within the limits.
QString stepsRefusal(const _stepRec *table, int endRow, CommandSet cs, const QString &vPattern, const QString &iPattern,
                     const OutputLimits &limits);
