#pragma once
// The operator's limits for a command-line run: limits.conf of the data folder with the
// --max-v / --max-i options laid over it, and the procedure checked against them before
// the link is opened.
#include "cli/options.h"
#include "procedure/steps.h"

#include <QString>

// Loads the limits into operatorLimits and checks steps 1 .. endRow - 1 with the model's
// command set and number patterns (`profile`). False when the run must not start: a
// limits file that is not used (a bad line: a run without the bench's limits is not
// started), or a step beyond a limit; *error says which.
// *inForce: the limits in force ("max_v1 5 V (limits.conf)"), empty when none.
bool runWithinLimits(const CliOptions &o, const RunProfile &profile, const _stepRec *table, int endRow, QString *error,
                     QString *inForce);
