#include "link/comm.h"

#include "app/globals.h"
#include "app/seams.h"
#include "app/textfmt.h"
#include "link/gpib.h"
#include "link/serial.h"
#include "app/msglog.h"

#include <QFileInfo>

#include <deque>
#include <memory>

_comm theLink;

namespace {

constexpr int kInBuffSize = 4096; // the receive buffer of one exchange

// GPIB device settings of every open: board 0, no secondary address, time-out code 11
// (one second), EOI with the last byte of a write, no end-of-string character.
constexpr int kGpibBoard = 0;
constexpr int kGpibTimeout1s = 11;

// ---------------------------------------------------------------------------------
// Exchanges and opens/closes are jobs carried out one after the other, in the order
// they were asked for. A job that waits (the read-back wait of an exchange) lets the
// window handle events; a handler that asks for another job meanwhile (a Query, Write
// or Offline click) queues it, and its call first completes the waiting job, at the
// end of that job's wait, then carries out its own. So exchanges never interleave
// and the link is never closed under a waiting exchange. Only waits handle events;
// the other steps of a job never do.

enum class JobKind { Open, Close, Exchange };
enum class JobState { Queued, Waiting, Done };

struct Job {
    JobKind kind = JobKind::Exchange;
    _comm *dev = nullptr;
    int mode = 0;       // the interface kind when the job was asked for
    QString cmd;        // exchange: the command, terminator included
    int query = 0;
    JobState state = JobState::Queued;
    uint32_t waitStart = 0;
    uint32_t waitLen = 0;
    QString reply;      // exchange: the returned text
    int rtnv = 0;       // open/close: the result code
    bool unknownRtnv = false; // open/close: a result code without a log line
};

std::deque<std::shared_ptr<Job>> jobs;

QString portLabel(const _comm *dev)
{
    return QStringLiteral("COM") + QString::number(dev->rs232_port);
}

QString gpibLabel(const _comm *dev)
{
    return QStringLiteral("Gpib0#") + QString::number(dev->gpib_addr);
}

// The reply: up to its first zero byte, trimmed of codes 0..32 at both ends.
QString replyText(QByteArray bytes)
{
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return trimCtl(QString::fromLatin1(bytes));
}

void done(Job &job, const QString &text, bool log)
{
    if (log)
        showMsg(text, 0);
    job.reply = text;
    job.state = JobState::Done;
}

void startWait(Job &job, uint32_t ms)
{
    job.waitStart = seams::tickCount();
    job.waitLen = ms;
    job.state = JobState::Waiting;
}

QString serialFailure(const _comm *dev)
{
    return portLabel(dev) + QStringLiteral(" error: ") + serial::failure(dev->rs232_hComm);
}

// --- open and close ---------------------------------------------------------------

void runOpen(Job &job)
{
    _comm *dev = job.dev;
    if (job.mode == 0) {
        dev->term = 0;
        dev->gpib_ud = gpib::ibdev(kGpibBoard, dev->gpib_addr, 0, kGpibTimeout1s, 1, 0);
        if (dev->gpib_ud == -1)
            job.rtnv = -11;
        else if (gpib::ibsta() & gpib::ERR)
            job.rtnv = -12;
        else
            job.rtnv = 10;
    } else {
        dev->term = 1;
        dev->rs232_hComm = 0;
        serial::OpenResult result = serial::OpenResult::OpenFailed;
        dev->rs232_hComm =
            serial::open(comm_portPath(dev->rs232_port, dev->rs232_usb != 0), dev->rs232_baud, &result);
        switch (result) {
        case serial::OpenResult::Ok: job.rtnv = 20; break;
        case serial::OpenResult::OpenFailed: job.rtnv = -21; break;
        case serial::OpenResult::SettingsRefused: job.rtnv = -22; break;
        }
    }
}

void runClose(Job &job)
{
    _comm *dev = job.dev;
    if (job.mode == 0) {
        if (dev->gpib_ud != -1)
            gpib::ibonl(dev->gpib_ud, 0);
        job.rtnv = 11;
    } else {
        if (dev->rs232_hComm != 0)
            serial::close(dev->rs232_hComm);
        job.rtnv = 21;
    }
}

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

// --- the exchange -------------------------------------------------------------------

void logLine(const QString &label, const char *dir, const QString &text)
{
    showMsg(label + QLatin1String(dir) + text + QStringLiteral(" (") + logTimeStamp() + QLatin1Char(')'), 0);
}

void beginGpib(Job &job)
{
    _comm *dev = job.dev;
    logLine(gpibLabel(dev), " > ", trimCtl(job.cmd));
    const QByteArray bytes = job.cmd.toLatin1();
    gpib::ibwrt(dev->gpib_ud, bytes.constData(), long(bytes.size()));
    if (gpib::ibsta() & gpib::ERR)
        return done(job, QStringLiteral("ibwrt error"), true);
    if (job.query == 0)
        return done(job, QStringLiteral("command sent"), false);
    startWait(job, 1);
}

void finishGpib(Job &job)
{
    _comm *dev = job.dev;
    char inBuff[kInBuffSize];
    gpib::ibrd(dev->gpib_ud, inBuff, kInBuffSize - 1);
    if (gpib::ibsta() & gpib::ERR)
        return done(job, QStringLiteral("ibrd error"), true);
    const long count = qBound(0L, gpib::ibcntl(), long(kInBuffSize - 1));
    const QString reply = replyText(QByteArray(inBuff, int(count)));
    logLine(gpibLabel(dev), " < ", reply);
    done(job, reply, false);
}

void beginSerial(Job &job)
{
    _comm *dev = job.dev;
    if (dev->rs232_hComm == INVALID_HANDLE_VALUE)
        return done(job, QStringLiteral("dev->rs232_hComm==INVALID_HANDLE_VALUE"), true);
    // A port that failed (or was closed) says so once per exchange; nothing is sent.
    if (!serial::failure(dev->rs232_hComm).isEmpty())
        return done(job, serialFailure(dev), true);
    logLine(portLabel(dev), " > ", trimCtl(job.cmd));
    if (!serial::writeAll(dev->rs232_hComm, job.cmd.toLatin1()))
        return done(job, serialFailure(dev), true);
    startWait(job, rbackTime > 0 ? uint32_t(rbackTime) : 0u);
}

void finishSerial(Job &job)
{
    _comm *dev = job.dev;
    const qint64 cbInQue = serial::bytesWaiting(dev->rs232_hComm);
    if (cbInQue < 0)
        return done(job, serialFailure(dev), true);
    if (cbInQue > kInBuffSize) {
        serial::discardInput(dev->rs232_hComm);
        return done(job, QStringLiteral("cs.cbInQue>sizeof(inBuff)"), true);
    }
    if (job.query == 0)
        return done(job, QStringLiteral("command sent"), false);
    const QString reply = replyText(serial::read(dev->rs232_hComm, cbInQue));
    logLine(portLabel(dev), " < ", reply);
    done(job, reply, false);
}

// --- the queue ----------------------------------------------------------------------

void begin(Job &job)
{
    switch (job.kind) {
    case JobKind::Open:
        runOpen(job);
        job.state = JobState::Done;
        break;
    case JobKind::Close:
        runClose(job);
        job.state = JobState::Done;
        break;
    case JobKind::Exchange:
        if (job.mode == 0)
            beginGpib(job);
        else
            beginSerial(job);
        break;
    }
    if (job.state == JobState::Done && job.kind != JobKind::Exchange)
        job.unknownRtnv = !logResult(job.dev, job.rtnv);
}

void finish(Job &job)
{
    if (job.mode == 0)
        finishGpib(job);
    else
        finishSerial(job);
}

// Queues `mine` and carries out the jobs ahead of it and then it.
void carryOut(const std::shared_ptr<Job> &mine)
{
    jobs.push_back(mine);
    while (mine->state != JobState::Done) {
        const std::shared_ptr<Job> head = jobs.front();
        if (head->state == JobState::Queued) {
            begin(*head);
        } else if (head->state == JobState::Waiting) {
            const uint32_t elapsed = seams::tickCount() - head->waitStart;
            if (elapsed < head->waitLen) {
                waitMs(head->waitLen - elapsed); // handlers run here and may finish `head`
                continue;
            }
            finish(*head);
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
    return job->reply;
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
