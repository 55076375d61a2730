/*
 * Fills the shared operatorLimits first, then refuses on a file error before looking at a step,
 * otherwise on whatever text stepsRefusal returns.
 */
#include "cli/guards.h"

#include "core/globals.h"
#include "run/limitcheck.h"
#include "setup/limits.h"

bool runWithinLimits(const CliOptions &o, const RunProfile &profile, const _stepRec *table, int endRow, QString *error,
                     QString *inForce)
{
    operatorLimits = loadOperatorLimits(dataDir() + kLimitsFileName, o.limits);
    inForce->clear();
    if (!operatorLimits.fileError.isEmpty()) {
        *error = limitsFileMessage(operatorLimits) + QStringLiteral(" The run is not started.");
        return false;
    }
    // Set before the steps are checked, so a refusal over a step still reports the limits.
    if (operatorLimits.limits.any())
        *inForce = limitsSummary(operatorLimits.limits);
    *error = stepsRefusal(table, endRow, profile.commandSet, profile.vFormat, profile.iFormat, operatorLimits.limits);
    return error->isEmpty();
}
