#include "link/serial.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <map>
#include <memory>

namespace serial {

namespace {

struct Port {
    QSerialPort port;
    QString failure; // empty while the port works
    // What has been taken in from the device and not yet read. The port's own read
    // notifier is kept off: a reply arriving during the read-back wait would wake the
    // event loop (and the port would read it) for nothing; what arrived is taken in from
    // the device when the link asks for it.
    QByteArray in;
};

// Ports still open at exit stay open until the process ends (the system releases them):
// the table is never destroyed, so no port is torn down after the application object.
std::map<comm_handle, std::unique_ptr<Port>> &ports = *new std::map<comm_handle, std::unique_ptr<Port>>;
comm_handle nextHandle = 1;

const QString kNotOpen = QStringLiteral("port not open");

Port *find(comm_handle h)
{
    const auto it = ports.find(h);
    return it == ports.end() ? nullptr : it->second.get();
}

// Marks the port failed. Qt Serial Port keeps a vanished device open and repeats its
// error many times a second, so the port is closed: right away where the caller may,
// else (inside the port's own signal) as soon as the event loop runs again.
void fail(Port *p, const QString &why, bool closeNow)
{
    if (p->failure.isEmpty())
        p->failure = why.isEmpty() ? QStringLiteral("device error") : why;
    if (closeNow) {
        if (p->port.isOpen())
            p->port.close();
        return;
    }
    QSerialPort *port = &p->port;
    QMetaObject::invokeMethod(
        port,
        [port] {
            if (port->isOpen())
                port->close();
        },
        Qt::QueuedConnection);
}

// The port of `h` when it is open and working; a failed port is closed here.
Port *usable(comm_handle h)
{
    Port *p = find(h);
    if (!p)
        return nullptr;
    if (!p->failure.isEmpty()) {
        fail(p, p->failure, true);
        return nullptr;
    }
    if (!p->port.isOpen())
        return nullptr;
    return p;
}

// The failure named for the operator. A device that hung up reads as end of file,
// for which Qt's text quotes a stale system error, so the kind is named instead.
QString reason(QSerialPort::SerialPortError e, const QString &qtText)
{
    switch (e) {
    case QSerialPort::ReadError:
        return QStringLiteral("read failed");
    case QSerialPort::WriteError:
        return QStringLiteral("write failed");
    case QSerialPort::ResourceError:
        return QStringLiteral("device removed or hung up");
    default:
        return qtText;
    }
}

// Why an open failed, in the operator's words. A device that is there and may be read
// and written but refuses the open is held by another program (its lock or its
// exclusive open).
QString openFailure(const QString &path, QSerialPort::SerialPortError e, const QString &qtText)
{
    const QByteArray name = QFile::encodeName(path);
    switch (e) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("no such device");
    case QSerialPort::PermissionError:
        if (::access(name.constData(), R_OK | W_OK) == 0)
            return QStringLiteral("in use");
        return QStringLiteral("permission denied");
    default:
        if (!QFileInfo::exists(path))
            return QStringLiteral("no such device");
        return qtText;
    }
}

// Keeps the port's own read notifier off (it is its child; a Qt that names it otherwise
// keeps it on, and what it reads is taken from the port's buffer).
void quietReads(QSerialPort &port)
{
    for (QSocketNotifier *n : port.findChildren<QSocketNotifier *>()) {
        if (n->type() == QSocketNotifier::Read)
            n->setEnabled(false);
    }
}

// Takes in what the device holds, bounded, so that a device that never stops sending
// cannot keep us here. False when the port failed (it is then closed).
bool takeIn(Port *p)
{
    if (p->port.bytesAvailable() > 0)
        p->in += p->port.read(p->port.bytesAvailable()); // read by the port's own notifier
    const int fd = p->port.handle();
    if (fd < 0)
        return true;
    char chunk[4096];
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 && waiting <= 1024) {
        // The usual case, a short reply that has arrived: one read takes it. (More may
        // stand behind a fuller queue: the line discipline holds 4 KiB at a time.)
        const ssize_t n = ::read(fd, chunk, size_t(waiting));
        if (n == waiting) {
            p->in.append(chunk, int(n));
            return true;
        }
        if (n > 0)
            p->in.append(chunk, int(n));
    }
    for (int i = 0; i < 256; ++i) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            p->in.append(chunk, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n == 0) {
            // Nothing waiting, or a device that hung up: the latter reads as end of file
            // and polls as hung up.
            pollfd pf{fd, POLLIN, 0};
            if (::poll(&pf, 1, 0) <= 0)
                return true;
            if (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                fail(p, reason(QSerialPort::ResourceError, QString()), true);
                return false;
            }
            continue; // bytes arrived just now
        }
        const int e = errno;
        const QSerialPort::SerialPortError kind =
            e == EIO || e == EBADF || e == ENXIO || e == ENODEV ? QSerialPort::ResourceError : QSerialPort::ReadError;
        fail(p, reason(kind, QString::fromLocal8Bit(std::strerror(e))), true);
        return false;
    }
    return true;
}

} // namespace

comm_handle open(const QString &path, int32_t baud, OpenResult *result, QString *why)
{
    auto p = std::make_unique<Port>();
    p->port.setPortName(path);
    if (!p->port.open(QIODevice::ReadWrite)) {
        *result = OpenResult::OpenFailed;
        if (why)
            *why = openFailure(path, p->port.error(), p->port.errorString());
        return INVALID_HANDLE_VALUE;
    }
    const comm_handle h = nextHandle++;
    const bool set = p->port.setBaudRate(baud) && p->port.setDataBits(QSerialPort::Data8)
                     && p->port.setParity(QSerialPort::NoParity) && p->port.setStopBits(QSerialPort::OneStop);
    if (!set) {
        p->port.close();
        *result = OpenResult::SettingsRefused;
        return h; // closed again: the handle names no open port
    }
    p->port.clearError();
    quietReads(p->port);
    Port *raw = p.get();
    QObject::connect(&raw->port, &QSerialPort::errorOccurred, &raw->port, [raw](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError)
            return;
        fail(raw, reason(e, raw->port.errorString()), false);
    });
    ports[h] = std::move(p);
    *result = OpenResult::Ok;
    return h;
}

void close(comm_handle h)
{
    const auto it = ports.find(h);
    if (it == ports.end())
        return;
    std::unique_ptr<Port> p = std::move(it->second);
    ports.erase(it);
    p->port.disconnect();
    if (p->port.isOpen())
        p->port.close();
}

QString failure(comm_handle h)
{
    Port *p = find(h);
    if (!p)
        return kNotOpen;
    if (!p->failure.isEmpty())
        return p->failure;
    return p->port.isOpen() ? QString() : kNotOpen;
}

bool writeAll(comm_handle h, const QByteArray &bytes)
{
    Port *p = usable(h);
    if (!p)
        return false;
    if (bytes.isEmpty())
        return true;
    // Straight to the device while nothing waits in the port's own buffer: one system
    // call, where the buffered write wakes the event loop, polls and writes. What the
    // device does not take at once (or a refusal to take more now) goes the buffered way;
    // an error is the one the port would report for it.
    qint64 sent = 0;
    if (p->port.bytesToWrite() == 0 && p->port.handle() >= 0) {
        while (sent < bytes.size()) {
            const ssize_t w = ::write(p->port.handle(), bytes.constData() + sent, size_t(bytes.size() - sent));
            if (w > 0) {
                sent += w;
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                // As the port names it: EIO and EBADF are a vanished device, the rest a write error.
                const int e = errno;
                const QSerialPort::SerialPortError kind =
                    e == EIO || e == EBADF ? QSerialPort::ResourceError : QSerialPort::WriteError;
                fail(p, reason(kind, QString::fromLocal8Bit(std::strerror(e))), true);
                return false;
            }
            break; // the device takes no more now
        }
        if (sent == bytes.size())
            return true;
    }
    const QByteArray rest = sent == 0 ? bytes : bytes.mid(int(sent));
    const qint64 n = p->port.write(rest);
    if (n != rest.size()) {
        fail(p, n < 0 ? reason(p->port.error(), p->port.errorString()) : QStringLiteral("incomplete write"), true);
        return false;
    }
    // Room for the transfer at the port's rate (10 bits a byte), twice over, plus a second.
    const qint32 rate = qMax<qint32>(p->port.baudRate(), 50);
    const qint64 limitMs = 1000 + 2 * (rest.size() * 10 * 1000) / rate;
    QElapsedTimer clock;
    clock.start();
    while (p->failure.isEmpty() && p->port.isOpen() && p->port.bytesToWrite() > 0) {
        const qint64 left = limitMs - clock.elapsed();
        if (left <= 0) {
            fail(p, QStringLiteral("write timed out"), true);
            break;
        }
        p->port.waitForBytesWritten(int(left));
    }
    if (!p->failure.isEmpty()) {
        fail(p, p->failure, true);
        return false;
    }
    p->port.clearError();
    return true;
}

qint64 bytesWaiting(comm_handle h)
{
    Port *p = usable(h);
    if (!p)
        return -1;
    if (!takeIn(p) || !p->failure.isEmpty()) {
        fail(p, p->failure, true);
        return -1;
    }
    p->port.clearError();
    return p->in.size();
}

void discardInput(comm_handle h)
{
    if (Port *p = usable(h)) {
        p->port.clear(QSerialPort::Input);
        if (p->port.bytesAvailable() > 0)
            p->port.readAll(); // read by the port's own notifier
        p->in.clear();
        p->port.clearError();
    }
}

QByteArray peek(comm_handle h, qint64 n)
{
    Port *p = usable(h);
    if (!p || n <= 0)
        return QByteArray();
    return p->in.left(int(qMin<qint64>(n, p->in.size())));
}

QByteArray read(comm_handle h, qint64 n)
{
    Port *p = usable(h);
    if (!p || n <= 0)
        return QByteArray();
    const int count = int(qMin<qint64>(n, p->in.size()));
    const QByteArray bytes = p->in.left(count);
    p->in.remove(0, count);
    return bytes;
}

} // namespace serial
