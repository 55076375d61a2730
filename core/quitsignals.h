#pragma once
// SIGINT, SIGTERM and SIGHUP, taken in the event loop: the signal handler only writes
// the signal's number into a pipe; a socket notifier on the pipe's other end calls the
// handler given here, from the event loop (also inside a running wait).
#include <functional>

// Installs the three handlers (once per process; a second call replaces `onSignal`).
// Needs a QCoreApplication. False when the pipe could not be made.
bool installQuitSignals(std::function<void(int signo)> onSignal);

// Once a quit signal has come the program is on its way out. A wait that blocks outside
// the event loop (an instrument read made in place on the event loop's thread, where the
// signal cannot be handled until the wait returns, or on a thread of its own) looks at
// this and then ends soon.
bool quitSignalReceived();
// Becomes readable when the first quit signal comes, and stays so; -1 before the handlers
// are installed (poll() skips it). Poll it beside the wait's own descriptor, until
// quitSignalReceived() says a signal has come.
int quitSignalFd();
