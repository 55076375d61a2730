#pragma once
// Everything a procedure run reads besides its steps: the model's profile (command set
// and number patterns), the timing settings and the stop request. The window fills one
// from its own state at each Test; a command-line run builds its own.
#include "core/timingsettings.h"
#include "setup/profiles.h"

// A request to stop a run: Stop (or a close, a signal) sets it; the run looks at it
// between read-back cycles and at the start of each step. Whoever starts a run clears it
// before.
class StopToken
{
public:
    void request() { asked_ = true; }
    void clear() { asked_ = false; }
    bool requested() const { return asked_; }

private:
    bool asked_ = false;
};

struct RunContext {
    RunProfile profile;
    // Read at each use: a time changed during the run takes effect at its next use.
    const TimingSettings &timing;
    const StopToken &stop;
};
