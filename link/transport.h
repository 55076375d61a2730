#pragma once
// The transports under the link record: one kind of link each (a serial port, the GPIB
// library, a "++" GPIB adapter), behind one interface. comm_open, comm_io, comm_ioEx,
// comm_exchange and comm_clear (link/comm.h) are the facade: each call is a job, and the
// transport that carries the link works on it.
//
// Jobs (opens, closes, clears, exchanges) are carried out one after the other, in the
// order they were asked for: exchanges never interleave, and a link is never closed under
// a waiting exchange. A transport works on a job in steps. Between two steps the job may
// wait (LinkJob::wait: events are handled meanwhile, so any handler may run and ask for
// another job, which is then queued) or await a blocking call (LinkJob::post: on the
// driver's own thread while the window handles its events; in place on the command
// line). A step itself never handles events. Every job ends through one of the endings
// of LinkJob.
//
// Adding a transport: its own file (named in link/CMakeLists.txt) with a class derived
// from Transport and a function that gives its one object, and one line in
// link/transports.cpp that names the link mode it serves and that function.
#include "link/comm.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class DeviceLock;
class LinkJob;
namespace gpib {
class Call;
}

// The receive buffer of one exchange: a reply is at most one byte less.
constexpr int kInBuffSize = 4096;

// The link modes the link record selects (_comm::mode).
enum class LinkMode : int32_t { Gpib = 0, Serial = 1 };

// The result codes of a transport's open and close (comm_open returns them): each has its
// own, and its open and close lines ("COM3 initial ok", "Gpib addr#12 initial fail (-12)").
struct LinkCodes {
    int opened;    // "<name> initial ok"
    int closed;    // "<name> offline ok"
    int notOpened; // "<name> initial fail (<code>)": no device reached
    int refused;   // "<name> initial fail (<code>)": the device refused (settings, an error)
};

class Transport
{
public:
    virtual ~Transport() = default;

    // --- what the link is

    // The name of the link in its open and close lines ("COM3", "Gpib addr#12").
    virtual QString name(const _comm &dev) const = 0;
    // The name of the link in its exchange lines ("COM3", "Gpib0#12").
    virtual QString exchangeName(const _comm &dev) const = 0;
    virtual LinkCodes codes() const = 0;
    // Whether this transport takes a link of its mode that is being opened: the first of
    // the mode that does carries the link until it is closed.
    virtual bool takes(const _comm & /*dev*/) const { return true; }
    // Why no exchange can be made on the link as it stands (its port failed or was never
    // opened), as the text of the exchange that finds it so; empty when one can. A link
    // found so at the end of an exchange is lost.
    virtual QString unusable(const _comm & /*dev*/) const { return QString(); }

    // --- the jobs: each ends through an ending of LinkJob

    // Opens the link: sets dev->term and the link's handle or descriptor, and ends with
    // LinkJob::endWith (a code of codes(), and why it failed when known).
    virtual void open(LinkJob &job) = 0;
    // Closes it; ends with LinkJob::endWith(codes().closed). The lock on its device is
    // released then.
    virtual void close(LinkJob &job) = 0;
    // Drops what the instrument still holds unread, so that none of it answers a later
    // query; ends with LinkJob::cleared.
    virtual void discardInput(LinkJob &job) = 0;
    // Sends LinkJob::command() (its terminator included), or hands the sending to the
    // driver's thread (LinkJob::post). A write that fails ends the job (LinkJob::fail);
    // else read follows at once.
    virtual void write(LinkJob &job) = 0;
    // Awaits the reply of a query (or, for a plain write, the end of the sending) up to
    // the transport's deadline; ends with LinkJob::received, commandSent, fail or failNow.
    virtual void read(LinkJob &job) = 0;
};

// The transports (link/transports.cpp). The first registered for `mode` that takes `dev`
// (an opening asks); nullptr when no transport serves the mode.
Transport *transportTaking(const _comm &dev, int32_t mode);
// The one of `mode` that takes any link (the last registered for it): it carries the jobs
// of a link of that mode that is not open; nullptr when no transport serves the mode.
Transport *defaultTransport(int32_t mode);

// One open, close, clear or exchange, as a transport sees it.
class LinkJob
{
public:
    using Step = std::function<void(LinkJob &)>;

    // What is asked for.
    _comm &dev() const { return *link; }
    const QString &command() const { return cmd; } // an exchange's command, terminator included
    bool query() const { return isQuery; }
    // The tick at which the job began.
    uint32_t started() const { return startTick; }
    // The lock on the device the link drives, held from its open to its close (a failed
    // open or a close releases it).
    DeviceLock &lock();

    // --- waits and calls (each ends the step; `then` is the next one)

    // Waits `ms` from now (events are handled meanwhile), then goes on with `then`.
    void wait(uint32_t ms, Step then);
    // Waits until `ms` after the tick `since`.
    void waitFrom(uint32_t since, uint32_t ms, Step then);
    // Hands `task` to the driver's thread and returns at once (on the command line it runs
    // in place first); awaitCall then waits for it.
    void post(std::function<void()> task);
    // Waits for the task posted last (events are handled meanwhile), then goes on with `then`.
    void awaitCall(Step then);
    // post, then awaitCall.
    void call(std::function<void()> task, Step then);

    // --- the endings

    // Of an open or a close: its code (logged with its line) and, for an open that failed,
    // why (logged after the line when not empty).
    void endWith(int code, const QString &why = QString());
    // Of a clear: false when it failed.
    void cleared(bool ok);
    // Of an exchange: the reply as it came (logged as the exchange's "<" line up to its
    // first zero byte, trimmed); an empty reply is a failed exchange.
    void received(const QByteArray &bytes);
    // Of a plain write that went out.
    void commandSent();
    // Of an exchange that failed: `text` is logged at once and returned once the
    // read-back time, counted from the job's start, has passed (a failing instrument never
    // makes exchanges follow each other without a pause, and without events).
    void fail(const QString &text);
    // The same, returned at once (the read-back wait is over already).
    void failNow(const QString &text);
    // The link is gone (a GPIB write found no device): the exchange reports it lost.
    void markLinkLost() { lost = true; }

private:
    friend class LinkQueue;
    enum class Kind { Open, Close, Exchange, Clear };
    enum class State { Queued, Running, Waiting, Calling, Done };

    Kind kind = Kind::Exchange;
    _comm *link = nullptr;
    int32_t mode = 0; // the link mode when the job was asked for
    Transport *transport = nullptr;
    QString cmd;
    bool isQuery = false;
    State state = State::Queued;
    uint32_t startTick = 0;
    uint32_t waitStart = 0;
    uint32_t waitLen = 0;
    std::shared_ptr<gpib::Call> posted; // the driver call in progress
    Step next;                          // the step after the wait or the call
    ExchangeResult result;              // exchange: what it gave back; clear: failed
    bool lost = false;
    int code = 0;             // open/close: the result code
    bool unknownCode = false; // open/close: a code without a line
};
