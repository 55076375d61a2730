// The serial transport: RS-232 or a USB virtual COM port ("COMn"), through the serial
// layer (link/serial.h).
#include "core/globals.h"
#include "core/seams.h"
#include "core/textfmt.h"
#include "link/devlock.h"
#include "link/serial.h"
#include "link/transport.h"

#include <QFileInfo>

namespace {

// After the read-back wait a query's reply is taken as it stands when it is complete: it
// ends with a line end (CR or LF), or it fills the receive buffer. A reply that is empty
// or still arriving is awaited, in short waits that handle events, until it is complete,
// at most kReplyGraceMs more. One still incomplete then is a failed exchange (never a
// number read from half a reply); what arrives of it later is discarded before the next
// write.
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

// The reply's text as the failure line quotes it: up to its first zero byte, trimmed.
QString fragmentText(QByteArray bytes)
{
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return trimCtl(QString::fromLatin1(bytes));
}

class SerialTransport final : public Transport
{
public:
    QString name(const _comm &dev) const override { return QStringLiteral("COM") + QString::number(dev.rs232_port); }
    QString exchangeName(const _comm &dev) const override { return name(dev); }
    LinkCodes codes() const override { return {20, 21, -21, -22}; }

    QString unusable(const _comm &dev) const override
    {
        if (dev.rs232_hComm == INVALID_HANDLE_VALUE)
            return QStringLiteral("dev->rs232_hComm==INVALID_HANDLE_VALUE");
        // A port that failed (or was closed) says so once per exchange.
        const QString why = serial::failure(dev.rs232_hComm);
        return why.isEmpty() ? QString() : failureText(dev, why);
    }

    void open(LinkJob &job) override
    {
        _comm &dev = job.dev();
        dev.term = 1;
        dev.rs232_hComm = 0;
        // The device the port reaches, through any links: the lock (ours and the serial
        // layer's) is taken on it, so two names of one device never both open it.
        const QString mapped = comm_portPath(dev.rs232_port, dev.rs232_usb != 0);
        const QString resolved = QFileInfo(mapped).canonicalFilePath();
        const QString device = resolved.isEmpty() ? mapped : resolved;
        const QString where = name(dev) + QStringLiteral(" (") + device + QStringLiteral("): ");
        serial::OpenResult result = serial::OpenResult::OpenFailed;
        QString why;
        if (QFileInfo::exists(device) && !job.lock().acquire(DeviceLock::nameForDevice(device), &why)) {
            dev.rs232_hComm = INVALID_HANDLE_VALUE;
        } else {
            dev.rs232_hComm = serial::open(device, dev.rs232_baud, &result, &why);
        }
        const QString reason = result != serial::OpenResult::Ok && !why.isEmpty() ? where + why : QString();
        switch (result) {
        case serial::OpenResult::Ok:
            return job.endWith(20);
        case serial::OpenResult::OpenFailed:
            return job.endWith(-21, reason);
        case serial::OpenResult::SettingsRefused:
            return job.endWith(-22, reason);
        }
    }

    void close(LinkJob &job) override
    {
        const _comm &dev = job.dev();
        if (dev.rs232_hComm != 0)
            serial::close(dev.rs232_hComm);
        job.endWith(21);
    }

    // Each exchange discards what waits before it writes: nothing to clear.
    void discardInput(LinkJob &job) override { job.cleared(true); }

    void write(LinkJob &job) override
    {
        const _comm &dev = job.dev();
        // Whatever is still waiting (a late reply, bytes sent after a plain write) belongs
        // to no query of this exchange.
        serial::discardInput(dev.rs232_hComm);
        if (!serial::writeAll(dev.rs232_hComm, job.command().toLatin1()))
            job.fail(failureText(dev));
    }

    // An exchange lasts at least the read-back time, also when it fails.
    void read(LinkJob &job) override
    {
        job.wait(comm_rbackMs(&job.dev()), [this](LinkJob &j) { readBack(j); });
    }

private:
    static QString failureText(const _comm &dev, const QString &why)
    {
        return QStringLiteral("COM") + QString::number(dev.rs232_port) + QStringLiteral(" error: ") + why;
    }
    static QString failureText(const _comm &dev) { return failureText(dev, serial::failure(dev.rs232_hComm)); }

    // The bytes waiting, or -1 when the exchange has ended here (a port failure, or more
    // than the receive buffer holds).
    static qint64 checkWaiting(LinkJob &job)
    {
        const _comm &dev = job.dev();
        const qint64 cbInQue = serial::bytesWaiting(dev.rs232_hComm);
        if (cbInQue < 0) {
            job.failNow(failureText(dev));
            return -1;
        }
        if (cbInQue > kInBuffSize) {
            serial::discardInput(dev.rs232_hComm);
            job.failNow(QStringLiteral("cs.cbInQue>sizeof(inBuff)"));
            return -1;
        }
        return cbInQue;
    }

    static void take(LinkJob &job, qint64 cbInQue) { job.received(serial::read(job.dev().rs232_hComm, cbInQue)); }

    void readBack(LinkJob &job)
    {
        const qint64 cbInQue = checkWaiting(job);
        if (cbInQue < 0)
            return;
        if (!job.query())
            return job.commandSent();
        const QByteArray bytes = serial::peek(job.dev().rs232_hComm, cbInQue);
        if (replyComplete(bytes))
            return take(job, cbInQue);
        const uint32_t since = seams::tickCount();
        job.wait(kReplyPollMs, [this, since](LinkJob &j) { awaitLineEnd(j, since); });
    }

    // The reply's line end, awaited since the tick `since`.
    void awaitLineEnd(LinkJob &job, uint32_t since)
    {
        const qint64 cbInQue = checkWaiting(job);
        if (cbInQue < 0)
            return;
        const _comm &dev = job.dev();
        const QByteArray bytes = serial::peek(dev.rs232_hComm, cbInQue);
        if (replyComplete(bytes))
            return take(job, cbInQue);
        const uint32_t waited = seams::tickCount() - since;
        if (waited < kReplyGraceMs)
            return job.wait(qMin(kReplyPollMs, kReplyGraceMs - waited),
                            [this, since](LinkJob &j) { awaitLineEnd(j, since); });
        if (bytes.isEmpty())
            return take(job, 0);                // silent: the empty reply, as without the grace
        serial::read(dev.rs232_hComm, cbInQue); // the part that came is dropped
        job.failNow(name(dev) + QStringLiteral(" error: incomplete reply: ") + fragmentText(bytes));
    }
};

} // namespace

Transport &serialTransport()
{
    static SerialTransport t;
    return t;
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
