#include "link/comm.h"

#include "core/globals.h"
#include "core/msglog.h"
#include "core/seams.h"
#include "core/textfmt.h"
#include "link/devlock.h"
#include "link/gpib.h"
#include "link/transport.h"

#include <deque>
#include <map>
#include <memory>

_comm theLink;

namespace {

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

// The transport chosen at each link's open, and the mode it was chosen for, until its close.
struct Carrier {
    Transport *transport = nullptr;
    int32_t mode = 0;
};
std::map<const _comm *, Carrier> carriers;

// The transport for a job on `dev` asked for in `mode`: the one chosen at its open, else
// the mode's default; nullptr when no transport serves the mode.
Transport *carrierOf(const _comm *dev, int32_t mode)
{
    const auto it = carriers.find(dev);
    if (it != carriers.end() && it->second.mode == mode)
        return it->second.transport;
    return defaultTransport(mode);
}

// The reply: up to its first zero byte, trimmed of codes 0..32 at both ends. *cut: the
// part after the zero byte held more than codes 0..32, so the text is only a fragment.
QString replyText(QByteArray bytes, bool *cut)
{
    const int zero = bytes.indexOf('\0');
    if (zero >= 0) {
        for (int k = zero + 1; k < bytes.size() && !*cut; ++k)
            *cut = static_cast<unsigned char>(bytes.at(k)) > 32;
        bytes.truncate(zero);
    }
    return trimCtl(QString::fromLatin1(bytes));
}

// Callers ask exchangeLinesKept() first: a line that no sink keeps is not formatted.
void logLine(const QString &label, const char *dir, const QString &text)
{
    showMsg(label + QLatin1String(dir) + text + QStringLiteral(" (") + logTimeStamp() + QLatin1Char(')'), 0);
}

} // namespace

// ---------------------------------------------------------------------------------
// The queue. A job goes through its steps; between two steps it may wait: a timed wait
// or a driver call, which runs on the driver's own thread. While a job waits the window
// handles events; a handler that asks for another job meanwhile (a Query, Write or
// Offline click) queues it, and its call first completes the waiting job (at the end of
// that job's wait), then carries out its own. Only waits handle events; the steps never do.

class LinkQueue
{
public:
    // An open (or close) of `dev`: its code, and whether it is one without a line.
    static int openOrClose(_comm *dev, bool open, bool *unknownCode)
    {
        const auto job = make(open ? LinkJob::Kind::Open : LinkJob::Kind::Close, dev);
        carryOut(job);
        *unknownCode = job->unknownCode;
        return job->code;
    }

    // An exchange of `cmd` (terminator included) on `dev`.
    static ExchangeResult exchange(_comm *dev, const QString &cmd, int query)
    {
        const auto job = make(LinkJob::Kind::Exchange, dev);
        job->cmd = cmd;
        job->isQuery = query != 0;
        carryOut(job);
        ExchangeResult r = job->result;
        // A link that can carry no more exchanges, as this one ended, is lost.
        r.linkLost = job->lost || !job->transport->unusable(*dev).isEmpty();
        return r;
    }

    // A clear of `dev`; false when it failed.
    static bool clear(_comm *dev)
    {
        const auto job = make(LinkJob::Kind::Clear, dev);
        carryOut(job);
        return !job->result.failed;
    }

private:
    static std::shared_ptr<LinkJob> make(LinkJob::Kind kind, _comm *dev)
    {
        auto job = std::make_shared<LinkJob>();
        job->kind = kind;
        job->link = dev;
        job->mode = dev->mode;
        return job;
    }

    // Queues `mine` and carries out the jobs ahead of it and then it. A carry-out nested in
    // one of its waits may finish the job being waited for and drop its parts; whatever a
    // wait works on (the job, its driver call) is held here by shared ownership until that
    // wait has returned.
    static void carryOut(const std::shared_ptr<LinkJob> &mine)
    {
        jobs.push_back(mine);
        while (mine->state != LinkJob::State::Done) {
            const std::shared_ptr<LinkJob> head = jobs.front();
            switch (head->state) {
            case LinkJob::State::Queued:
                begin(*head);
                break;
            case LinkJob::State::Waiting: {
                const uint32_t elapsed = seams::tickCount() - head->waitStart;
                if (elapsed < head->waitLen) {
                    waitMs(head->waitLen - elapsed); // handlers run here and may carry `head` on
                    continue;
                }
                step(*head);
                break;
            }
            case LinkJob::State::Calling:
                if (!head->posted->done()) {
                    // Handlers run inside the wait and may carry `head` on (and drop its call):
                    // the wait keeps its own reference to the call until it returns.
                    const std::shared_ptr<gpib::Call> call = head->posted;
                    gpib::wait(*call);
                    continue;
                }
                head->posted.reset();
                step(*head);
                break;
            case LinkJob::State::Running: // every step ends in a wait, a call or an ending
            case LinkJob::State::Done:
                head->state = LinkJob::State::Done;
                break;
            }
            if (head->state == LinkJob::State::Done && !jobs.empty() && jobs.front() == head)
                jobs.pop_front();
        }
    }

    static void step(LinkJob &job)
    {
        job.state = LinkJob::State::Running;
        const LinkJob::Step next = std::move(job.next);
        job.next = nullptr;
        next(job);
    }

    static void begin(LinkJob &job)
    {
        job.startTick = seams::tickCount();
        job.state = LinkJob::State::Running;
        _comm *dev = job.link;
        switch (job.kind) {
        case LinkJob::Kind::Open:
            job.transport = transportTaking(*dev, job.mode);
            carriers[dev] = Carrier{job.transport, job.mode};
            job.transport->open(job);
            break;
        case LinkJob::Kind::Close:
            job.transport = carrierOf(dev, job.mode);
            carriers.erase(dev);
            job.transport->close(job);
            break;
        case LinkJob::Kind::Clear:
            job.transport = carrierOf(dev, job.mode);
            job.transport->discardInput(job);
            break;
        case LinkJob::Kind::Exchange: {
            job.transport = carrierOf(dev, job.mode);
            // A link that cannot carry an exchange says so once per exchange; nothing is sent.
            const QString unusable = job.transport->unusable(*dev);
            if (!unusable.isEmpty())
                return job.fail(unusable);
            if (exchangeLinesKept())
                logLine(job.transport->exchangeName(*dev), " > ", trimCtl(job.cmd));
            job.transport->write(job);
            if (job.state == LinkJob::State::Running)
                job.transport->read(job);
            break;
        }
        }
    }

    static std::deque<std::shared_ptr<LinkJob>> jobs;
};

std::deque<std::shared_ptr<LinkJob>> LinkQueue::jobs;

// --- what a transport sees of its job --------------------------------------------------

DeviceLock &LinkJob::lock() { return lockOf(link); }

void LinkJob::wait(uint32_t ms, Step then) { waitFrom(seams::tickCount(), ms, std::move(then)); }

void LinkJob::waitFrom(uint32_t since, uint32_t ms, Step then)
{
    waitStart = since;
    waitLen = ms;
    next = std::move(then);
    state = State::Waiting;
}

void LinkJob::post(std::function<void()> task) { posted = gpib::post(std::move(task)); }

void LinkJob::awaitCall(Step then)
{
    next = std::move(then);
    state = State::Calling;
}

void LinkJob::call(std::function<void()> task, Step then)
{
    post(std::move(task));
    awaitCall(std::move(then));
}

void LinkJob::endWith(int rtnv, const QString &why)
{
    state = State::Done;
    code = rtnv;
    if (kind == Kind::Close)
        lockOf(link).release();
    const LinkCodes c = transport->codes();
    const QString name = transport->name(*link);
    if (rtnv == c.opened)
        showMsg(name + QStringLiteral(" initial ok"), 0);
    else if (rtnv == c.closed)
        showMsg(name + QStringLiteral(" offline ok"), 0);
    else if (rtnv == c.notOpened || rtnv == c.refused)
        showMsg(name + QStringLiteral(" initial fail (") + QString::number(rtnv) + QLatin1Char(')'), 0);
    else
        unknownCode = true;
    if (rtnv <= 0)
        lockOf(link).release();
    if (!why.isEmpty())
        showMsg(why, 0);
}

void LinkJob::cleared(bool ok)
{
    result.failed = !ok;
    state = State::Done;
}

void LinkJob::received(const QByteArray &bytes)
{
    const QString reply = replyText(bytes, &result.cut);
    if (exchangeLinesKept())
        logLine(transport->exchangeName(*link), " < ", reply);
    result.text = reply;
    result.failed = bytes.isEmpty();
    state = State::Done;
}

void LinkJob::commandSent()
{
    result.text = QStringLiteral("command sent");
    result.failed = false;
    state = State::Done;
}

void LinkJob::failNow(const QString &text)
{
    showMsg(text, 0);
    result.text = text;
    result.why = text;
    result.failed = true;
    state = State::Done;
}

void LinkJob::fail(const QString &text)
{
    showMsg(text, 0);
    result.text = text;
    result.why = text;
    result.failed = true;
    const uint32_t elapsed = seams::tickCount() - startTick;
    const uint32_t rback = comm_rbackMs(link);
    wait(elapsed < rback ? rback - elapsed : 0u, [](LinkJob &job) { job.state = State::Done; });
}

// --- the facade ---------------------------------------------------------------------

uint32_t comm_rbackMs(const _comm *dev)
{
    const int32_t ms = dev->timing ? dev->timing->rbackMs : TimingSettings().rbackMs;
    return ms > 0 ? uint32_t(ms) : 0u;
}

int comm_open(_comm *dev, bool open)
{
    if (!defaultTransport(dev->mode)) {
        if (open) {
            showMsg(QStringLiteral("OOB-comm_open():dev->mode"), 1);
            return -1002;
        }
        showMsg(QStringLiteral("OOB-comm_open():dev->mode:offline"), 1);
        return -1001;
    }
    bool unknownCode = false;
    const int rtnv = LinkQueue::openOrClose(dev, open, &unknownCode);
    if (unknownCode) { // the box waits for the operator, so it is shown outside the queue
        showMsg(QStringLiteral("OOB-comm_open():rtnv"), 1);
        showMsg(QString(), 0);
    }
    return rtnv;
}

QString comm_io(_comm *dev, QString cmd, int query) { return comm_exchange(dev, cmd, query).text; }

QString comm_ioEx(_comm *dev, QString cmd, int query, bool *failed, bool *cut)
{
    const ExchangeResult r = comm_exchange(dev, cmd, query);
    if (failed)
        *failed = r.failed;
    if (cut)
        *cut = r.cut;
    return r.text;
}

ExchangeResult comm_exchange(_comm *dev, const QString &cmd, int query)
{
    // An internal error: its box and line, and the link as it stands.
    const auto outOfBounds = [dev](const QString &oob) {
        showMsg(oob, 1);
        ExchangeResult r;
        r.text = oob;
        r.why = oob;
        if (Transport *t = carrierOf(dev, dev->mode))
            r.linkLost = !t->unusable(*dev).isEmpty();
        return r;
    };
    if (dev->term != 0 && dev->term != 1)
        return outOfBounds(QStringLiteral("OOB-comm_io():dev->term"));
    if (!defaultTransport(dev->mode))
        return outOfBounds(QStringLiteral("OOB-comm_io():dev->mode"));
    return LinkQueue::exchange(dev, dev->term == 1 ? cmd + QStringLiteral("\r\n") : cmd, query);
}

bool comm_clear(_comm *dev)
{
    if (!defaultTransport(dev->mode))
        return false;
    return LinkQueue::clear(dev);
}
