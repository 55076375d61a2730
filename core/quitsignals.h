#pragma once
// SIGINT, SIGTERM and SIGHUP, taken in the event loop: the signal handler only writes
// the signal's number into a pipe; a socket notifier on the pipe's other end calls the
// handler given here, from the event loop (also inside a running wait).
#include <functional>

// Catches the three signals from now on, before anything else exists (no application
// object needed): a signal that comes before a handler is installed is kept for it, and
// the three are unblocked should the program have been started with them blocked. Once
// per process; false when the pipe could not be made (the signals then keep their
// default action).
bool catchQuitSignals();

// The first of the three signals caught so far; 0 when none came.
int quitSignalCaught();

// Installs the handler (catching the signals first if that was not done; a second call
// replaces `onSignal`). Needs a QCoreApplication. Signals caught before are handed to it
// from the event loop, as later ones are. False when the pipe could not be made.
bool installQuitSignals(std::function<void(int signo)> onSignal);

// How many of the three signals have arrived since the handlers were installed, counted
// the moment each arrives (before the event loop hands it to `onSignal`). A run that was
// stopped while this count grew was ended by a signal.
unsigned quitSignalsReceived();

// Once a quit signal has come the program is on its way out. A wait that blocks outside
// the event loop (an instrument read made in place on the event loop's thread, where the
// signal cannot be handled until the wait returns, or on a thread of its own) looks at
// this and then ends soon.
bool quitSignalReceived();
// Becomes readable when the first quit signal comes, and stays so; -1 before the handlers
// are caught (poll() skips it). Poll it beside the wait's own descriptor, until
// quitSignalReceived() says a signal has come.
int quitSignalFd();
