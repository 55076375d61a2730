#include "link/comm.h"

#include "core/globals.h"
#include "core/seams.h"
#include "core/textfmt.h"
#include "link/devlock.h"
#include "link/gpib.h"
#include "link/gpibadapter.h"
#include "link/serial.h"
#include "core/msglog.h"

#include <QFileInfo>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

_comm theLink;

namespace {

constexpr int kInBuffSize = 4096; // the receive buffer of one exchange

// GPIB device settings of every open: board 0, no secondary address, time-out code 11
// (one second), EOI with the last byte of a write, no end-of-string character.
constexpr int kGpibBoard = 0;
constexpr int kGpibTimeout1s = 11;

// ---------------------------------------------------------------------------------
// Exchanges and opens/closes are jobs carried out one after the other, in the order
// they were asked for. A job goes through its steps; between two steps it may wait:
// a timed wait (the read-back wait of an exchange) or a GPIB driver call, which runs
// on the driver's own thread. While a job waits the window handles events; a handler
// that asks for another job meanwhile (a Query, Write or Offline click) queues it, and
// its call first completes the waiting job (at the end of that job's wait), then
// carries out its own. So exchanges never interleave and the link is never closed
// under a waiting exchange. Only waits handle events; the steps never do.

enum class JobKind { Open, Close, Exchange, Clear };
enum class JobState { Queued, Running, Waiting, Calling, Done };

struct Job;
using Step = void (*)(Job &);

// What a GPIB driver call hands back, written on the driver's thread and read once the
// call is done.
struct GpibResult {
    int ud = -1;
    int writeSta = 0; // after the write of an exchange
    int sta = 0;      // after the last other call
    QByteArray reply;
    QString why;      // open: why no descriptor came
};

struct Job {
    JobKind kind = JobKind::Exchange;
    _comm *dev = nullptr;
    int mode = 0;       // the interface kind when the job was asked for
    QString cmd;        // exchange: the command, terminator included
    int query = 0;
    JobState state = JobState::Queued;
    uint32_t started = 0;   // tick when the job began
    uint32_t waitStart = 0;
    uint32_t waitLen = 0;
    std::shared_ptr<gpib::Call> call;     // the driver call in progress
    std::shared_ptr<GpibResult> gpibResult;
    Step next = nullptr;    // the step after the wait or the call
    QString reply;      // exchange: the returned text
    bool failed = false; // exchange: no reply (an error, a time-out, nothing received)
    bool cut = false;    // exchange: the reply was cut at a zero byte (replyText)
    int rtnv = 0;       // open/close: the result code
    bool unknownRtnv = false; // open/close: a result code without a log line
    QString openWhy;    // open: why it failed, logged after the result line
    uint32_t replyWaitStart = 0; // serial query: when the wait for the reply's line end began
};

std::deque<std::shared_ptr<Job>> jobs;

// The lock on the device each open link drives (serial device, GPIB board and address),
// held from its open to its close.
std::map<const _comm *, std::unique_ptr<DeviceLock>> deviceLocks;

DeviceLock &lockOf(const _comm *dev)
{
    std::unique_ptr<DeviceLock> &l = deviceLocks[dev];
    if (!l)
        l = std::make_unique<DeviceLock>();
    return *l;
}

// GPIB links opened through an adapter whose first exchange is still to come: the adapter.
// An instrument that is not there shows at that exchange (the open asks nobody), which
// then says which adapter was tried.
std::map<const _comm *, QString> firstExchangeVia;

QString takeFirstExchangeVia(const _comm *dev)
{
    const auto it = firstExchangeVia.find(dev);
    if (it == firstExchangeVia.end())
        return QString();
    const QString via = it->second;
    firstExchangeVia.erase(it);
    return via;
}

QString portLabel(const _comm *dev)
{
    return QStringLiteral("COM") + QString::number(dev->rs232_port);
}

QString gpibLabel(const _comm *dev)
{
    return QStringLiteral("Gpib0#") + QString::number(dev->gpib_addr);
}

// The reply: up to its first zero byte, trimmed of codes 0..32 at both ends. *cut: the
// part after the zero byte held more than codes 0..32, so the text is only a fragment.
QString replyText(QByteArray bytes, bool *cut = nullptr)
{
    const int zero = bytes.indexOf('\0');
    if (zero >= 0) {
        if (cut) {
            for (int k = zero + 1; k < bytes.size() && !*cut; ++k)
                *cut = static_cast<unsigned char>(bytes.at(k)) > 32;
        }
        bytes.truncate(zero);
    }
    return trimCtl(QString::fromLatin1(bytes));
}

void done(Job &job, const QString &text, bool log)
{
    if (log)
        showMsg(text, 0);
    job.reply = text;
    job.state = JobState::Done;
}

void finished(Job &job) { job.state = JobState::Done; }

void startWait(Job &job, uint32_t ms, Step then)
{
    job.waitStart = seams::tickCount();
    job.waitLen = ms;
    job.next = then;
    job.state = JobState::Waiting;
}

void startCall(Job &job, std::function<void(GpibResult &)> task, Step then)
{
    auto result = std::make_shared<GpibResult>();
    job.gpibResult = result;
    job.call = gpib::post([result, task] { task(*result); });
    job.next = then;
    job.state = JobState::Calling;
}

uint32_t rbackMs(const Job &job)
{
    const int32_t ms = job.dev->timing ? job.dev->timing->rbackMs : TimingSettings().rbackMs;
    return ms > 0 ? uint32_t(ms) : 0u;
}

// An exchange that failed: its one log line at once; it returns the text once its
// read-back time, counted from its start, has passed, so that a failing instrument
// never makes exchanges follow each other without a pause (and without events).
void fail(Job &job, const QString &text)
{
    showMsg(text, 0);
    job.reply = text;
    job.failed = true;
    const uint32_t elapsed = seams::tickCount() - job.started;
    startWait(job, elapsed < rbackMs(job) ? rbackMs(job) - elapsed : 0u, finished);
}

QString serialFailure(const _comm *dev)
{
    return portLabel(dev) + QStringLiteral(" error: ") + serial::failure(dev->rs232_hComm);
}

// --- open and close ---------------------------------------------------------------

// The one line of an open or close; false for a code that has no line.
bool logResult(const _comm *dev, int rtnv)
{
    const QString gpib = QStringLiteral("Gpib addr#") + QString::number(dev->gpib_addr);
    const QString fail = QStringLiteral(" initial fail (") + QString::number(rtnv) + QLatin1Char(')');
    switch (rtnv) {
    case 10: showMsg(gpib + QStringLiteral(" initial ok"), 0); return true;
    case -11:
    case -12: showMsg(gpib + fail, 0); return true;
    case 11: showMsg(gpib + QStringLiteral(" offline ok"), 0); return true;
    case 20: showMsg(portLabel(dev) + QStringLiteral(" initial ok"), 0); return true;
    case -21:
    case -22: showMsg(portLabel(dev) + fail, 0); return true;
    case 21: showMsg(portLabel(dev) + QStringLiteral(" offline ok"), 0); return true;
    default: return false;
    }
}

void openClosed(Job &job)
{
    job.state = JobState::Done;
    job.unknownRtnv = !logResult(job.dev, job.rtnv);
    if (job.rtnv <= 0)
        lockOf(job.dev).release();
    if (!job.openWhy.isEmpty())
        showMsg(job.openWhy, 0);
}

void gpibOpened(Job &job)
{
    const GpibResult &r = *job.gpibResult;
    job.dev->gpib_ud = r.ud;
    if (r.ud == -1 && !r.why.isEmpty())
        job.openWhy = r.why;
    if (r.ud == -1)
        job.rtnv = -11;
    else if (r.sta & gpib::ERR)
        job.rtnv = -12; // the device has been taken offline again; gpib_ud keeps its value
    else
        job.rtnv = 10;
    if (job.rtnv != 10)
        firstExchangeVia.erase(job.dev);
    openClosed(job);
}

void gpibClosed(Job &job)
{
    job.rtnv = 11;
    lockOf(job.dev).release();
    openClosed(job);
}

void beginOpen(Job &job)
{
    _comm *dev = job.dev;
    if (job.mode == 0) {
        dev->term = 0;
        const int addr = dev->gpib_addr;
        // The address is locked on its bus: the library's board 0, or the adapter that stands
        // for it (a card and an adapter are two buses).
        const gpib::Controller bus = gpib::boardController();
        gpib::forgetAdapterOpenFailure();
        QString why;
        if (!lockOf(dev).acquire(gpib::busLockName(bus) + QStringLiteral("-%1").arg(addr), &why)) {
            // Another process (or link) drives this address: no descriptor is asked for.
            dev->gpib_ud = -1;
            job.rtnv = -11;
            job.openWhy = QStringLiteral("Gpib addr#%1 (%2): ").arg(QString::number(addr), gpib::busLabel(bus)) + why;
            return openClosed(job);
        }
        if (bus.kind != gpib::Controller::Library)
            firstExchangeVia[dev] = gpib::busLabel(bus);
        else
            firstExchangeVia.erase(dev);
        return startCall(
            job,
            [addr, bus](GpibResult &r) {
                r.ud = gpib::ibdevThrough(bus, kGpibBoard, addr, 0, kGpibTimeout1s, 1, 0);
                r.sta = gpib::ibsta();
                if (r.ud == -1)
                    r.why = gpib::openFailure();
                else if (r.sta & gpib::ERR)
                    gpib::ibonl(r.ud, 0); // a device that reported an error is given up
                else
                    gpib::ibclr(r.ud); // replies left unread (by another program) are dropped
            },
            gpibOpened);
    }
    dev->term = 1;
    dev->rs232_hComm = 0;
    // The device the port reaches, through any links: the lock (ours and the serial
    // layer's) is taken on it, so two names of one device never both open it.
    const QString mapped = comm_portPath(dev->rs232_port, dev->rs232_usb != 0);
    const QString resolved = QFileInfo(mapped).canonicalFilePath();
    const QString device = resolved.isEmpty() ? mapped : resolved;
    const QString where = portLabel(dev) + QStringLiteral(" (") + device + QStringLiteral("): ");
    serial::OpenResult result = serial::OpenResult::OpenFailed;
    QString why;
    if (QFileInfo::exists(device) && !lockOf(dev).acquire(DeviceLock::nameForDevice(device), &why)) {
        dev->rs232_hComm = INVALID_HANDLE_VALUE;
    } else {
        dev->rs232_hComm = serial::open(device, dev->rs232_baud, &result, &why);
    }
    if (result != serial::OpenResult::Ok && !why.isEmpty())
        job.openWhy = where + why;
    switch (result) {
    case serial::OpenResult::Ok: job.rtnv = 20; break;
    case serial::OpenResult::OpenFailed: job.rtnv = -21; break;
    case serial::OpenResult::SettingsRefused: job.rtnv = -22; break;
    }
    openClosed(job);
}

void beginClose(Job &job)
{
    _comm *dev = job.dev;
    if (job.mode == 0) {
        firstExchangeVia.erase(dev);
        if (dev->gpib_ud == -1)
            return gpibClosed(job);
        const int ud = dev->gpib_ud;
        return startCall(job, [ud](GpibResult &) { gpib::ibonl(ud, 0); }, gpibClosed);
    }
    if (dev->rs232_hComm != 0)
        serial::close(dev->rs232_hComm);
    lockOf(dev).release();
    job.rtnv = 21;
    openClosed(job);
}

// --- the device clear ---------------------------------------------------------------

void cleared(Job &job)
{
    job.failed = (job.gpibResult->sta & gpib::ERR) != 0;
    job.state = JobState::Done;
}

void beginClear(Job &job)
{
    _comm *dev = job.dev;
    if (job.mode != 0 || dev->gpib_ud == -1)
        return finished(job); // a serial exchange discards what waits before its write
    const int ud = dev->gpib_ud;
    startCall(
        job,
        [ud](GpibResult &r) {
            gpib::ibclr(ud);
            r.sta = gpib::ibsta();
        },
        cleared);
}

// --- the exchange -------------------------------------------------------------------

// Callers ask exchangeLinesKept() first: a line that no sink keeps is not formatted.
void logLine(const QString &label, const char *dir, const QString &text)
{
    showMsg(label + QLatin1String(dir) + text + QStringLiteral(" (") + logTimeStamp() + QLatin1Char(')'), 0);
}

// The rest of a message longer than the reply buffer is read and dropped, up to its
// end, and at most this much: a device that sends more is cleared, and what it sent is
// no reply (a message without end).
constexpr long kGpibDrainLimit = 1L << 20;

// On the driver's thread: one read of a reply, then the rest of its message.
void gpibRead(int ud, GpibResult &r)
{
    char inBuff[kInBuffSize];
    gpib::ibrd(ud, inBuff, kInBuffSize - 1);
    r.sta = gpib::ibsta();
    if (r.sta & gpib::ERR) {
        gpib::ibclr(ud); // a late answer must not answer the next query
        return;
    }
    const long count = qBound(0L, gpib::ibcntl(), long(kInBuffSize - 1));
    r.reply = QByteArray(inBuff, int(count));
    if (r.sta & gpib::END)
        return;
    std::vector<char> rest(64 * 1024);
    long drained = 0;
    for (;;) {
        gpib::ibrd(ud, rest.data(), long(rest.size()));
        const int sta = gpib::ibsta();
        drained += qMax(0L, gpib::ibcntl());
        if (sta & gpib::END)
            return;
        if (drained > kGpibDrainLimit) {
            gpib::ibclr(ud);
            r.sta = gpib::ERR;
            r.reply.clear();
            return;
        }
        if (sta & gpib::ERR) {
            gpib::ibclr(ud);
            return;
        }
    }
}

// A GPIB exchange that failed; the first through an adapter is followed by a line that
// names the adapter tried ("Gpib addr#20 (GPIB adapter 10.0.0.7:1234): no answer").
void gpibFail(Job &job, const QString &text, const QString &via)
{
    fail(job, text);
    if (via.isEmpty())
        return;
    const QString broken = gpib::adapterLinkFailure();
    showMsg(QStringLiteral("Gpib addr#%1 (%2): ").arg(QString::number(job.dev->gpib_addr), via)
                + (broken.isEmpty() ? QStringLiteral("no answer") : broken),
            0);
}

void gpibDone(Job &job)
{
    const GpibResult &r = *job.gpibResult;
    const QString via = takeFirstExchangeVia(job.dev);
    if (r.writeSta & gpib::ERR)
        return gpibFail(job, QStringLiteral("ibwrt error"), via);
    if (job.query == 0)
        return done(job, QStringLiteral("command sent"), false);
    if (r.sta & gpib::ERR)
        return gpibFail(job, QStringLiteral("ibrd error"), via);
    const QString reply = replyText(r.reply, &job.cut);
    if (exchangeLinesKept())
        logLine(gpibLabel(job.dev), " < ", reply);
    job.failed = r.reply.isEmpty();
    done(job, reply, false);
}

void gpibAwait(Job &job)
{
    job.next = gpibDone;
    job.state = JobState::Calling;
}

// The write and, for a query, the read are one task of the driver's thread. A query
// waits 1 ms meanwhile (handling events), then for the task; a plain write only for
// the task. The 1 ms counts from the hand-over, also when the task was done in place.
void beginGpib(Job &job)
{
    _comm *dev = job.dev;
    const uint32_t handedOver = seams::tickCount();
    if (exchangeLinesKept())
        logLine(gpibLabel(dev), " > ", trimCtl(job.cmd));
    const int ud = dev->gpib_ud;
    const QByteArray bytes = job.cmd.toLatin1();
    const bool query = job.query != 0;
    startCall(
        job,
        [ud, bytes, query](GpibResult &r) {
            gpib::ibwrt(ud, bytes.constData(), long(bytes.size()));
            r.writeSta = gpib::ibsta();
            if (!(r.writeSta & gpib::ERR) && query)
                gpibRead(ud, r);
        },
        gpibDone);
    if (query) {
        startWait(job, 1, gpibAwait);
        job.waitStart = handedOver;
    }
}

// --- the serial receive ----------------------------------------------------------
//
// After the read-back wait a query's reply is taken as it stands when it is complete:
// it ends with a line end (CR or LF), or it fills the receive buffer. A reply that is
// empty or still arriving is awaited, in short waits that handle events, until it is
// complete, at most kReplyGraceMs more. One still incomplete then is a failed exchange
// (never a number read from half a reply); what arrives of it later is discarded before
// the next write.

constexpr uint32_t kReplyGraceMs = 1000;
constexpr uint32_t kReplyPollMs = 5;

bool replyComplete(const QByteArray &bytes)
{
    if (bytes.size() >= kInBuffSize)
        return true;
    if (bytes.isEmpty())
        return false;
    const char last = bytes.back();
    return last == '\n' || last == '\r';
}

void takeReply(Job &job, qint64 cbInQue)
{
    _comm *dev = job.dev;
    const QByteArray bytes = serial::read(dev->rs232_hComm, cbInQue);
    const QString reply = replyText(bytes, &job.cut);
    if (exchangeLinesKept())
        logLine(portLabel(dev), " < ", reply);
    job.failed = bytes.isEmpty();
    done(job, reply, false);
}

// The bytes waiting, or -1 when the exchange has ended here (a port failure, or more
// than the receive buffer holds).
qint64 checkWaiting(Job &job)
{
    _comm *dev = job.dev;
    const qint64 cbInQue = serial::bytesWaiting(dev->rs232_hComm);
    job.failed = true;
    if (cbInQue < 0) {
        done(job, serialFailure(dev), true);
        return -1;
    }
    if (cbInQue > kInBuffSize) {
        serial::discardInput(dev->rs232_hComm);
        done(job, QStringLiteral("cs.cbInQue>sizeof(inBuff)"), true);
        return -1;
    }
    job.failed = false;
    return cbInQue;
}

void awaitLineEnd(Job &job)
{
    const qint64 cbInQue = checkWaiting(job);
    if (cbInQue < 0)
        return;
    const QByteArray bytes = serial::peek(job.dev->rs232_hComm, cbInQue);
    if (replyComplete(bytes))
        return takeReply(job, cbInQue);
    const uint32_t waited = seams::tickCount() - job.replyWaitStart;
    if (waited < kReplyGraceMs)
        return startWait(job, qMin(kReplyPollMs, kReplyGraceMs - waited), awaitLineEnd);
    if (bytes.isEmpty())
        return takeReply(job, 0); // silent: the empty reply, as without the grace
    serial::read(job.dev->rs232_hComm, cbInQue); // the part that came is dropped
    job.failed = true;
    done(job, portLabel(job.dev) + QStringLiteral(" error: incomplete reply: ") + replyText(bytes), true);
}

void finishSerial(Job &job)
{
    const qint64 cbInQue = checkWaiting(job);
    if (cbInQue < 0)
        return;
    if (job.query == 0)
        return done(job, QStringLiteral("command sent"), false);
    const QByteArray bytes = serial::peek(job.dev->rs232_hComm, cbInQue);
    if (replyComplete(bytes))
        return takeReply(job, cbInQue);
    job.replyWaitStart = seams::tickCount();
    startWait(job, kReplyPollMs, awaitLineEnd);
}

void beginSerial(Job &job)
{
    _comm *dev = job.dev;
    if (dev->rs232_hComm == INVALID_HANDLE_VALUE)
        return fail(job, QStringLiteral("dev->rs232_hComm==INVALID_HANDLE_VALUE"));
    // A port that failed (or was closed) says so once per exchange; nothing is sent.
    if (!serial::failure(dev->rs232_hComm).isEmpty())
        return fail(job, serialFailure(dev));
    if (exchangeLinesKept())
        logLine(portLabel(dev), " > ", trimCtl(job.cmd));
    // Whatever is still waiting (a late reply, bytes sent after a plain write) belongs to
    // no query of this exchange.
    serial::discardInput(dev->rs232_hComm);
    if (!serial::writeAll(dev->rs232_hComm, job.cmd.toLatin1()))
        return fail(job, serialFailure(dev));
    startWait(job, rbackMs(job), finishSerial);
}

// --- the queue ----------------------------------------------------------------------

void begin(Job &job)
{
    job.started = seams::tickCount();
    job.state = JobState::Running;
    switch (job.kind) {
    case JobKind::Open: beginOpen(job); break;
    case JobKind::Close: beginClose(job); break;
    case JobKind::Clear: beginClear(job); break;
    case JobKind::Exchange:
        if (job.mode == 0)
            beginGpib(job);
        else
            beginSerial(job);
        break;
    }
}

// Queues `mine` and carries out the jobs ahead of it and then it. A carry-out nested in
// one of its waits may finish the job being waited for and drop its parts; whatever a
// wait works on (the job, its driver call) is held here by shared ownership until that
// wait has returned.
void carryOut(const std::shared_ptr<Job> &mine)
{
    jobs.push_back(mine);
    while (mine->state != JobState::Done) {
        const std::shared_ptr<Job> head = jobs.front();
        switch (head->state) {
        case JobState::Queued:
            begin(*head);
            break;
        case JobState::Waiting: {
            const uint32_t elapsed = seams::tickCount() - head->waitStart;
            if (elapsed < head->waitLen) {
                waitMs(head->waitLen - elapsed); // handlers run here and may carry `head` on
                continue;
            }
            head->state = JobState::Running;
            head->next(*head);
            break;
        }
        case JobState::Calling:
            if (!head->call->done()) {
                // Handlers run inside the wait and may carry `head` on (and drop its call):
                // the wait keeps its own reference to the call until it returns.
                const std::shared_ptr<gpib::Call> call = head->call;
                gpib::wait(*call);
                continue;
            }
            head->call.reset();
            head->state = JobState::Running;
            head->next(*head);
            break;
        case JobState::Running: // every step ends in a wait, a call or done
        case JobState::Done:
            head->state = JobState::Done;
            break;
        }
        if (head->state == JobState::Done && !jobs.empty() && jobs.front() == head)
            jobs.pop_front();
    }
}

} // namespace

int comm_open(_comm *dev, bool open)
{
    if (dev->mode != 0 && dev->mode != 1) {
        if (open) {
            showMsg(QStringLiteral("OOB-comm_open():dev->mode"), 1);
            return -1002;
        }
        showMsg(QStringLiteral("OOB-comm_open():dev->mode:offline"), 1);
        return -1001;
    }
    auto job = std::make_shared<Job>();
    job->kind = open ? JobKind::Open : JobKind::Close;
    job->dev = dev;
    job->mode = dev->mode;
    carryOut(job);
    if (job->unknownRtnv) { // the box waits for the operator, so it is shown outside the queue
        showMsg(QStringLiteral("OOB-comm_open():rtnv"), 1);
        showMsg(QString(), 0);
    }
    return job->rtnv;
}

QString comm_io(_comm *dev, QString cmd, int query)
{
    return comm_ioEx(dev, std::move(cmd), query, nullptr);
}

QString comm_ioEx(_comm *dev, QString cmd, int query, bool *failed, bool *cut)
{
    if (failed)
        *failed = true;
    if (cut)
        *cut = false;
    if (dev->term == 1) {
        cmd += QStringLiteral("\r\n");
    } else if (dev->term != 0) {
        const QString oob = QStringLiteral("OOB-comm_io():dev->term");
        showMsg(oob, 1);
        return oob;
    }
    if (dev->mode != 0 && dev->mode != 1) {
        const QString oob = QStringLiteral("OOB-comm_io():dev->mode");
        showMsg(oob, 1);
        return oob;
    }
    auto job = std::make_shared<Job>();
    job->kind = JobKind::Exchange;
    job->dev = dev;
    job->mode = dev->mode;
    job->cmd = cmd;
    job->query = query;
    carryOut(job);
    if (failed)
        *failed = job->failed;
    if (cut)
        *cut = job->cut;
    return job->reply;
}

bool comm_clear(_comm *dev)
{
    if (dev->mode != 0 && dev->mode != 1)
        return false;
    auto job = std::make_shared<Job>();
    job->kind = JobKind::Clear;
    job->dev = dev;
    job->mode = dev->mode;
    carryOut(job);
    return !job->failed;
}

QString comm_portPath(int32_t port, bool usb)
{
    const QString n = QString::number(port);
    const QString mapped = dataDir() + QStringLiteral("ports/COM") + n;
    const QFileInfo entry(mapped);
    if (entry.exists() || entry.isSymLink()) // a link whose device is gone still names the port
        return mapped;
    const QString index = QString::number(port - 1);
    if (!usb)
        return QStringLiteral("/dev/ttyS") + index;
    const QString ttyUsb = QStringLiteral("/dev/ttyUSB") + index;
    const QString ttyAcm = QStringLiteral("/dev/ttyACM") + index;
    if (!QFileInfo::exists(ttyUsb) && QFileInfo::exists(ttyAcm))
        return ttyAcm;
    return ttyUsb;
}
