#pragma once
// The exit codes of a command-line run.

// Exit codes.
constexpr int kExitPass = 0;        // the run ended and passed, or no bound was given
constexpr int kExitFail = 1;        // the run ended with a failed verdict
constexpr int kExitNotStarted = 2;  // bad option, script, cell, port or identity: nothing was run
constexpr int kExitLinkFailed = 3;  // the link failed during the run
constexpr int kExitNotSaved = 4;    // a file of the results could not be created or written in full
constexpr int kExitSignal = 130;    // ended by SIGINT, SIGTERM or SIGHUP (outputs switched off)
