#pragma once
// SIGINT, SIGTERM and SIGHUP, taken in the event loop: the signal handler only writes
// the signal's number into a pipe; a socket notifier on the pipe's other end calls the
// handler given here, from the event loop (also inside a running wait).
#include <functional>

// Installs the three handlers (once per process; a second call replaces `onSignal`).
// Needs a QCoreApplication. False when the pipe could not be made.
bool installQuitSignals(std::function<void(int signo)> onSignal);

// How many of the three signals have arrived since the handlers were installed, counted
// the moment each arrives (before the event loop hands it to `onSignal`). A run that was
// stopped while this count grew was ended by a signal.
unsigned quitSignalsReceived();
