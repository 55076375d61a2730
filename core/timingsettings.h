#pragma once
// The three times of a procedure run. The window's timing bars change its one object
// while a run goes on; a command-line run has its own. Whoever reads a time reads it at
// each use, so that a new value takes effect at its next use.
#include <cstdint>

struct TimingSettings {
    int32_t delayMs = 300; // wait after a step's set commands
    int32_t measMs = 0;    // spacing of read-back cycles
    int32_t rbackMs = 200; // wait after each serial write (and the least a failed exchange lasts)
};
