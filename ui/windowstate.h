#pragma once
// The window's own state for procedure runs, program-wide like the window: what the model
// list, the timing bars, Stop and the run clock set. Each Test fills the run's context
// (run/runcontext.h) from it; nothing outside the window reads it.
#include "core/timingsettings.h"
#include "run/runcontext.h"
#include "setup/commandset.h"

#include <QDateTime>
#include <QString>

extern QString vFormat;             // number pattern for voltages (the model's)
extern QString iFormat;             // number pattern for currents
extern CommandSet commandSet;       // the model's command set
extern TimingSettings windowTiming; // the three timing bars' values
extern StopToken userBreak;         // Stop, a close: the running procedure is to end
extern QDateTime startTime;         // reference point of the run clock (the run's start)

// The model's part of a run's context, from the state above.
RunProfile windowRunProfile();
