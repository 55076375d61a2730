#pragma once
// The exit codes of a command-line run, and which one a run's outcome gives.

// Exit codes.
constexpr int kExitPass = 0;       // the run ended and passed, or no bound was given
constexpr int kExitFail = 1;       // the run ended with a failed verdict
constexpr int kExitNotStarted = 2; // bad option, script, cell, port or identity: nothing was run
constexpr int kExitLinkFailed = 3; // an exchange failed during the run, or the link was lost
constexpr int kExitNotSaved = 4;   // a result file (report, CSV, run record, JUnit) not created or not written in full
constexpr int kExitSignal = 130;   // ended by SIGINT, SIGTERM or SIGHUP (outputs switched off)

// What a run came to; several may hold at once.
struct CliOutcome {
    bool signal = false;     // ended by a signal
    bool notStarted = false; // nothing was run
    bool notSaved = false;   // a result file is missing lines
    bool linkFailed = false; // an exchange failed, the link was lost, or the run gave up
    bool failedBounds = false;
};

// The exit code: the first that holds of 130, 2, 4, 3, 1, else 0.
inline int exitCodeFor(const CliOutcome &o)
{
    if (o.signal)
        return kExitSignal;
    if (o.notStarted)
        return kExitNotStarted;
    if (o.notSaved)
        return kExitNotSaved;
    if (o.linkFailed)
        return kExitLinkFailed;
    if (o.failedBounds)
        return kExitFail;
    return kExitPass;
}

// What an exit code says, for the last line of a run: "the device failed its bounds".
inline const char *exitMeaning(int code)
{
    switch (code) {
    case kExitPass:
        return "passed, or no bound given";
    case kExitFail:
        return "the device failed its bounds";
    case kExitNotStarted:
        return "not started";
    case kExitLinkFailed:
        return "the instrument or the link failed during the run";
    case kExitNotSaved:
        return "the results were not saved in full";
    case kExitSignal:
        return "stopped by a signal";
    default:
        return "";
    }
}
