#pragma once
// Program-wide state of the tool. Every item exists once for the whole process.
#include <QDateTime>
#include <QString>
#include <cstdint>

class TfrmMain;

extern QString exeDir;        // folder of the executable, trailing '/' included
extern QString vFormat;       // number pattern for voltages
extern QString iFormat;       // number pattern for currents
extern bool legacyCmdSet;     // one command per exchange (KTR-150)
extern int gridLayout;        // column layout mode of the step grid
extern QDateTime startTime;   // reference point of the run clock
extern int32_t delayTime;     // ms, wait after a step's set commands
extern int32_t measTime;      // ms, spacing of read-back cycles
extern int32_t rbackTime;     // ms, wait after each serial write
extern bool userBreak;        // stop request of a running procedure

extern TfrmMain *frmMain;     // the one main window

// Sets exeDir from the executable's path (used by the entry point; tests set exeDir themselves).
void initExeDir();
