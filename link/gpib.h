#pragma once
// The GPIB driver calls: libgpib.so.0 (the Linux GPIB user library) is loaded at the
// first call and its entry points are looked up by name. Without the library, or with
// an entry point missing, ibdev gives -1 and the other calls report an error. ibclr
// is optional: without it, the device clear does nothing.
//
// Board 0 may instead be a "++"-protocol GPIB adapter (link/gpibadapter.h): whenever the
// board is opened with no descriptor open, ports/GPIB0 in the data folder (or the adapter
// the command line names) says which; the calls and their status bits stay the same.
//
// The driver's status word and byte count belong to the thread that made the call, and
// a call blocks for as long as the instrument takes (a silent one: the whole time-out).
// So every call is made on the driver's own thread (post), and the window's thread
// waits for it in its event loop (wait), handling events meanwhile. The command line,
// which has no window, makes its calls in place (setCallsInPlace).
#include <QString>

#include <functional>
#include <memory>

namespace gpib {

// Status bits.
constexpr int ERR = 0x8000;
constexpr int TIMO = 0x4000; // with ERR: the call's time-out passed
constexpr int END = 0x2000;  // the last byte read came with the end of the message

int ibdev(int board, int pad, int sad, int tmo, int eot, int eos);
int ibwrt(int ud, const void *buf, long count);
int ibrd(int ud, void *buf, long count);
int ibonl(int ud, int v);
int ibclr(int ud);

// Why this thread's last ibdev gave -1, as one line: the library not found (and where it
// was looked for), not loadable or lacking an entry point; the adapter not reached or not
// answering. Empty after an ibdev that gave a descriptor.
QString openFailure();

// Status word and byte count of the last call made on this thread.
int ibsta();
long ibcntl();

// A task handed to the driver's thread.
class Call
{
public:
    virtual ~Call() = default;
    virtual bool done() const = 0;
};

// Runs `task` on the driver's thread, after the tasks posted before it; returns at once.
// With calls made in place, it runs `task` on the calling thread and returns it done.
std::shared_ptr<Call> post(std::function<void()> task);
// Makes every later call in place, on the thread that posts it: for a front end with no
// window to keep painting (the command line), where the thread hand-over per call costs
// more than the call. Events that arrive during a call are then handled after it: by the
// 1 ms wait of a query, or, when the call blocked that long, by the wait for the call (one
// pass of the event loop). Change it only while no call is in progress.
void setCallsInPlace(bool inPlace);

// Returns once `call` is done. On the application's thread it waits in the event loop,
// so every event that arrives meanwhile is handled (re-entrantly, as waitMs does), and
// it blocks there also once the application has been asked to quit; elsewhere, or
// without an application object, it blocks.
void wait(const Call &call);

} // namespace gpib
