#include "link/gpibtransport.h"

#include "link/devlock.h"
#include "link/gpib.h"

#include <QtGlobal>

#include <vector>

namespace {

// GPIB device settings of every open: board 0, no secondary address, time-out code 11
// (one second), EOI with the last byte of a write, no end-of-string character.
constexpr int kGpibBoard = 0;
constexpr int kGpibTimeout1s = 11;

// The rest of a message longer than the reply buffer is read and dropped, up to its
// end, and at most this much: a device that sends more is cleared, and what it sent is
// no reply (a message without end).
constexpr long kGpibDrainLimit = 1L << 20;

} // namespace

// What a driver task hands back, written on the driver's thread and read once the task
// is done.
struct GpibTransport::Outcome {
    int ud = -1;
    int writeSta = 0; // after the write of an exchange
    int sta = 0;      // after the last other call
    QByteArray reply;
    QString why; // open: why no descriptor came
};

// On the driver's thread: one read of a reply, then the rest of its message.
void GpibTransport::readReply(int ud, Outcome &r)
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

QString GpibTransport::name(const _comm &dev) const
{
    return QStringLiteral("Gpib addr#") + QString::number(dev.gpib_addr);
}

QString GpibTransport::exchangeName(const _comm &dev) const
{
    return QStringLiteral("Gpib0#") + QString::number(dev.gpib_addr);
}

void GpibTransport::open(LinkJob &job)
{
    _comm &dev = job.dev();
    dev.term = 0;
    const int addr = dev.gpib_addr;
    // The address is locked on its bus: the library's board 0, or the adapter that stands
    // for it (a card and an adapter are two buses).
    const gpib::Controller bus = gpib::boardController();
    gpib::forgetAdapterOpenFailure();
    QString why;
    if (!job.lock().acquire(gpib::busLockName(bus) + QStringLiteral("-%1").arg(addr), &why)) {
        // Another process (or link) drives this address: no descriptor is asked for.
        dev.gpib_ud = -1;
        return job.endWith(-11,
                           QStringLiteral("Gpib addr#%1 (%2): ").arg(QString::number(addr), gpib::busLabel(bus)) + why);
    }
    opening(dev, bus);
    auto r = std::make_shared<Outcome>();
    job.call(
        [addr, bus, r] {
            r->ud = gpib::ibdevThrough(bus, kGpibBoard, addr, 0, kGpibTimeout1s, 1, 0);
            r->sta = gpib::ibsta();
            if (r->ud == -1)
                r->why = gpib::openFailure();
            else if (r->sta & gpib::ERR)
                gpib::ibonl(r->ud, 0); // a device that reported an error is given up
            else
                gpib::ibclr(r->ud); // replies left unread (by another program) are dropped
        },
        [this, r](LinkJob &j) { opened(j, *r); });
}

void GpibTransport::opened(LinkJob &job, const Outcome &r)
{
    _comm &dev = job.dev();
    dev.gpib_ud = r.ud;
    int rtnv = 10;
    if (r.ud == -1)
        rtnv = -11;
    else if (r.sta & gpib::ERR)
        rtnv = -12; // the device has been taken offline again; gpib_ud keeps its value
    if (rtnv != 10)
        forget(dev);
    job.endWith(rtnv, r.ud == -1 ? r.why : QString());
}

void GpibTransport::close(LinkJob &job)
{
    const _comm &dev = job.dev();
    forget(dev);
    if (dev.gpib_ud == -1)
        return job.endWith(11);
    const int ud = dev.gpib_ud;
    job.call([ud] { gpib::ibonl(ud, 0); }, [](LinkJob &j) { j.endWith(11); });
}

void GpibTransport::discardInput(LinkJob &job)
{
    const int ud = job.dev().gpib_ud;
    if (ud == -1)
        return job.cleared(true);
    auto sta = std::make_shared<int>(0);
    job.call(
        [ud, sta] {
            gpib::ibclr(ud);
            *sta = gpib::ibsta();
        },
        [sta](LinkJob &j) { j.cleared((*sta & gpib::ERR) == 0); });
}

// The write and, for a query, the read are one task of the driver's thread.
void GpibTransport::write(LinkJob &job)
{
    const int ud = job.dev().gpib_ud;
    const QByteArray bytes = job.command().toLatin1();
    const bool query = job.query();
    auto r = std::make_shared<Outcome>();
    pending = r;
    job.post([ud, bytes, query, r] {
        gpib::ibwrt(ud, bytes.constData(), long(bytes.size()));
        r->writeSta = gpib::ibsta();
        if (!(r->writeSta & gpib::ERR) && query)
            readReply(ud, *r);
    });
}

// A query waits 1 ms (handling events), then for the task; a plain write only for the
// task. The 1 ms counts from the hand-over at the exchange's start, also when the task
// was done in place.
void GpibTransport::read(LinkJob &job)
{
    std::shared_ptr<Outcome> r = std::move(pending);
    const auto done = [this, r](LinkJob &j) { exchanged(j, *r); };
    if (!job.query())
        return job.awaitCall(done);
    job.waitFrom(job.started(), 1, [done](LinkJob &j) { j.awaitCall(done); });
}

void GpibTransport::exchanged(LinkJob &job, const Outcome &r)
{
    QString failure;
    if (r.writeSta & gpib::ERR) {
        failure = QStringLiteral("ibwrt error");
        job.markLinkLost(); // no device took the command: the instrument is gone
        job.fail(failure);
    } else if (!job.query()) {
        job.commandSent();
    } else if (r.sta & gpib::ERR) {
        failure = QStringLiteral("ibrd error");
        job.fail(failure);
    } else {
        job.received(r.reply);
    }
    exchangeEnded(job, failure);
}

Transport &gpibLibraryTransport()
{
    static GpibTransport t;
    return t;
}
