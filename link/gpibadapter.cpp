#include "link/gpibadapter.h"

#include "core/globals.h"
#include "core/quitsignals.h"
#include "link/devlock.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace gpib {

// --- the choice -----------------------------------------------------------------------

namespace {

std::mutex choiceMutex;
QString overrideSpec; // guarded by choiceMutex

bool validPort(const QString &text, int *port)
{
    bool ok = false;
    const int p = text.toInt(&ok);
    if (!ok || p < 1 || p > 65535)
        return false;
    *port = p;
    return true;
}

} // namespace

Controller controllerFromSpec(const QString &spec)
{
    Controller c;
    const QString s = spec.trimmed();
    if (s.startsWith(QLatin1Char('/')) || s.startsWith(QLatin1Char('.'))) {
        c.kind = Controller::UsbAdapter;
        c.device = s;
        return c;
    }
    c.kind = Controller::EthernetAdapter;
    c.host = s;
    c.port = kAdapterTcpPort;
    // "host:port"; an address with more than one colon (IPv6) takes "[addr]:port".
    const int colon = s.lastIndexOf(QLatin1Char(':'));
    if (s.startsWith(QLatin1Char('['))) {
        const int close = s.indexOf(QLatin1Char(']'));
        if (close > 1) {
            c.host = s.mid(1, close - 1);
            const QString rest = s.mid(close + 1);
            if (rest.startsWith(QLatin1Char(':')) && !validPort(rest.mid(1), &c.port))
                c.error = QStringLiteral("'%1' is not a TCP port").arg(rest.mid(1));
            else if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
                c.error = QStringLiteral("'%1' is not host:port").arg(s);
        } else {
            c.error = QStringLiteral("'%1' is not host:port").arg(s);
        }
    } else if (colon >= 0 && s.indexOf(QLatin1Char(':')) == colon) {
        c.host = s.left(colon);
        if (!validPort(s.mid(colon + 1), &c.port))
            c.error = QStringLiteral("'%1' is not a TCP port").arg(s.mid(colon + 1));
    }
    if (c.error.isEmpty() && (c.host.isEmpty() || c.host.contains(QLatin1Char(' '))))
        c.error = QStringLiteral("'%1' is not host:port").arg(s);
    if (!c.error.isEmpty())
        c.kind = Controller::Unusable;
    return c;
}

Controller controllerFromEntry(const QString &path)
{
    const QFileInfo info(path);
    Controller c;
    if (info.isSymLink()) {
        c.kind = Controller::UsbAdapter;
        c.device = path;
    } else if (!info.exists()) {
        return c; // the library
    } else if (!info.isFile()) {
        c.kind = Controller::Unusable;
        c.error = QStringLiteral("neither a link to a serial device nor a file with host:port");
    } else {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            c.kind = Controller::Unusable;
            c.error = f.errorString();
        } else {
            const QString text = QString::fromLocal8Bit(f.read(4096)).section(QLatin1Char('\n'), 0, 0).trimmed();
            c = controllerFromSpec(text);
            if (c.kind == Controller::UsbAdapter) { // a file holds an address, not a device
                c.kind = Controller::Unusable;
                c.error = QStringLiteral("a file holds host:port; a device is named by a link");
            }
        }
    }
    c.entry = path;
    return c;
}

Controller configuredController()
{
    QString spec;
    {
        std::lock_guard<std::mutex> lock(choiceMutex);
        spec = overrideSpec;
    }
    if (!spec.isEmpty())
        return controllerFromSpec(spec);
    return controllerFromEntry(dataDir() + QStringLiteral("ports/GPIB0"));
}

void setControllerOverride(const QString &spec)
{
    std::lock_guard<std::mutex> lock(choiceMutex);
    overrideSpec = spec.trimmed();
}

QString describeController(const Controller &c)
{
    const QString from = c.entry.isEmpty() ? QString() : QFileInfo(c.entry).fileName();
    const QString where = c.entry.isEmpty() ? QString() : QStringLiteral("ports/") + from;
    switch (c.kind) {
    case Controller::Library:
        return QStringLiteral("the GPIB library (libgpib.so.0)");
    case Controller::UsbAdapter: {
        QString tip = QStringLiteral("a USB GPIB adapter on ") + c.device;
        const QFileInfo info(c.device);
        if (info.isSymLink())
            tip += QStringLiteral(" \u2192 ") + info.symLinkTarget();
        const QString device = info.canonicalFilePath();
        if (!device.isEmpty() && device != info.symLinkTarget() && device != c.device)
            tip += QStringLiteral(" \u2192 ") + device;
        if (!info.exists())
            tip += QStringLiteral(" (not present)");
        return tip;
    }
    case Controller::EthernetAdapter: {
        QString tip =
            QStringLiteral("an Ethernet GPIB adapter at ") + c.host + QLatin1Char(':') + QString::number(c.port);
        if (!where.isEmpty())
            tip += QStringLiteral(" (") + where + QLatin1Char(')');
        return tip;
    }
    case Controller::Unusable:
        break;
    }
    return QStringLiteral("no usable GPIB adapter") + (where.isEmpty() ? QString() : QStringLiteral(" in ") + where)
           + QStringLiteral(": ") + c.error;
}

QByteArray escapeData(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + 8);
    for (const char ch : bytes) {
        if (ch == '\r' || ch == '\n' || ch == '\x1b' || ch == '+')
            out += '\x1b';
        out += ch;
    }
    return out;
}

// --- the adapter ----------------------------------------------------------------------

namespace {

constexpr int kErr = 0x8000;
constexpr int kTimo = 0x4000;
constexpr int kEnd = 0x2000;
constexpr int kCmpl = 0x0100;

// The byte the adapter appends where a reply ended with EOI: one a reply of these
// instruments (text) never holds.
constexpr unsigned char kEotChar = 0xFF;
// Beyond the device's time-out, how long the host waits for the adapter to give up.
constexpr int kReadMarginMs = 250;
constexpr int kVerTimeoutMs = 1000;
constexpr int kConnectTimeoutMs = 3000;
constexpr int kWriteTimeoutMs = 3000;
// An answer of the adapter's own ("++ver", "++spoll") is a short line: one without a line
// end by this many bytes is none.
constexpr qsizetype kMaxLineBytes = 1024;
// What arrives unasked is dropped before each command; an adapter that has sent more than
// this without a pause sends without end.
constexpr qint64 kDiscardLimit = 1 << 20;
// Once a quit signal has come (the program is on its way out), a wait for the adapter
// ends within this time: a prompt reply (to the switch-off at the end of a run) still
// comes, an adapter that trickles or keeps silent is left at once.
constexpr int kSignalGraceMs = 100;

using Clock = std::chrono::steady_clock;

// The end of one wait for the adapter, counted from its start however the bytes come, and
// brought forward by a quit signal.
struct Deadline {
    explicit Deadline(int ms) : at(Clock::now() + std::chrono::milliseconds(ms)) {}
    // Looks for a quit signal; after one the wait ends within kSignalGraceMs.
    void look()
    {
        if (signalled || !quitSignalReceived())
            return;
        signalled = true;
        at = std::min(at, Clock::now() + std::chrono::milliseconds(kSignalGraceMs));
    }
    bool passed() const { return Clock::now() >= at; }

    Clock::time_point at;
    bool signalled = false;
};

// How a wait for the adapter ended.
enum class Got { Ready, TimedOut, Signal, Lost };

// ibdev's time-out codes (none, 10 us ... 1000 s) in ms; the adapter counts in ms up to 3 s.
int timeoutMs(int code)
{
    static const int table[] = {3000, 1,   1,    1,    1,     1,     3,      10,     30,
                                100,  300, 1000, 3000, 10000, 30000, 100000, 300000, 1000000};
    return code >= 0 && code <= 17 ? table[code] : 1000;
}

class Link
{
public:
    ~Link() { close(); }

    bool isOpen() const { return fd >= 0; }
    bool dead() const { return broken; }
    const QString &failure() const { return why; }

    bool openSerial(const QString &path)
    {
        close();
        const QByteArray p = QFile::encodeName(path);
        fd = ::open(p.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&tio, B115200); // USB adapters take any rate; AR488 boards expect this one
        ::cfsetospeed(&tio, B115200);
        if (::tcsetattr(fd, TCSANOW, &tio) != 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        ::tcflush(fd, TCIFLUSH);
        socket = false;
        return true;
    }

    bool openTcp(const QString &host, int port)
    {
        close();
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        const int rc =
            ::getaddrinfo(host.toLocal8Bit().constData(), QByteArray::number(port).constData(), &hints, &found);
        if (rc != 0)
            return fail(QString::fromLocal8Bit(::gai_strerror(rc)));
        QString last = QStringLiteral("no address");
        for (addrinfo *a = found; a; a = a->ai_next) {
            fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                last = QString::fromLocal8Bit(std::strerror(errno));
                continue;
            }
            int err = 0;
            if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                err = errno;
                if (err == EINPROGRESS) {
                    pollfd pfd{fd, POLLOUT, 0};
                    const int r = ::poll(&pfd, 1, kConnectTimeoutMs);
                    socklen_t len = sizeof err;
                    if (r <= 0)
                        err = r == 0 ? ETIMEDOUT : errno;
                    else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                        err = errno;
                }
            }
            if (err == 0) {
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                ::freeaddrinfo(found);
                socket = true;
                broken = false;
                return true;
            }
            last = QString::fromLocal8Bit(std::strerror(err));
            ::close(fd);
            fd = -1;
        }
        ::freeaddrinfo(found);
        return fail(last);
    }

    // The connected peer's numeric address and port ("127.0.0.1", "1234"); false when
    // not known.
    bool peer(QString *host, QString *port) const
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        char h[NI_MAXHOST], p[NI_MAXSERV];
        if (fd < 0 || !socket || ::getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0
            || ::getnameinfo(reinterpret_cast<sockaddr *>(&addr), len, h, sizeof h, p, sizeof p,
                             NI_NUMERICHOST | NI_NUMERICSERV)
                   != 0)
            return false;
        *host = QString::fromLatin1(h);
        *port = QString::fromLatin1(p);
        return true;
    }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        broken = false;
        in.clear();
    }

    bool writeAll(const QByteArray &bytes)
    {
        if (broken)
            return false;
        Deadline until(kWriteTimeoutMs);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = socket ? ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL)
                                     : ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return lost(QString::fromLocal8Bit(std::strerror(errno)));
            // A line cut short leaves the adapter in the middle of it: given up.
            switch (await(POLLOUT, until)) {
            case Got::Ready:
                break;
            case Got::TimedOut:
                return lost(QStringLiteral("the adapter takes no more bytes"));
            case Got::Signal:
                return lost(QStringLiteral("a write cut short by a quit signal"));
            case Got::Lost:
                return false;
            }
        }
        return true;
    }

    // Drops what has arrived and not been asked for (the rest of a reply given up, an
    // answer after a time-out), at most kDiscardLimit bytes: an adapter that sends more
    // without a pause sends without end, and is given up. False when the adapter is gone.
    bool discardInput()
    {
        in.clear();
        char buf[65536];
        qint64 dropped = 0;
        for (;;) {
            if (broken)
                return false;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                dropped += n;
                if (dropped > kDiscardLimit)
                    return lost(QStringLiteral("the adapter sends without end (more than %1 bytes nobody asked for)")
                                    .arg(kDiscardLimit));
                continue;
            }
            if (n == 0)
                return lost(QStringLiteral("the adapter closed the connection"));
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return true;
            return lost(QString::fromLocal8Bit(std::strerror(errno)));
        }
    }

    // Takes in what has arrived (at most 64 KiB a call), waiting for it until `until`:
    // Ready when bytes came; TimedOut, Signal (a quit signal ended the wait) or Lost.
    Got receive(Deadline &until)
    {
        char buf[65536];
        for (;;) {
            if (broken)
                return Got::Lost;
            until.look();
            if (until.passed()) // also when bytes keep coming
                return until.signalled ? Got::Signal : Got::TimedOut;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                in.append(buf, qsizetype(n));
                return Got::Ready;
            }
            if (n == 0) {
                lost(QStringLiteral("the adapter closed the connection"));
                return Got::Lost;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                lost(QString::fromLocal8Bit(std::strerror(errno)));
                return Got::Lost;
            }
            const Got got = await(POLLIN, until);
            if (got != Got::Ready)
                return got;
            // Readable, or POLLHUP / POLLERR: the read above tells what happened.
        }
    }

    // One line (up to LF, CR LF dropped) within `ms` in all and kMaxLineBytes; false when
    // none came (more bytes without a line end: the adapter is given up).
    bool readLine(int ms, QByteArray *line)
    {
        Deadline until(ms);
        for (;;) {
            const qsizetype lf = in.indexOf('\n');
            if (lf >= 0) {
                *line = in.left(lf);
                in.remove(0, lf + 1);
                if (line->endsWith('\r'))
                    line->chop(1);
                return true;
            }
            if (in.size() > kMaxLineBytes)
                return lost(
                    QStringLiteral("the adapter sent more than %1 bytes without a line end").arg(kMaxLineBytes));
            if (receive(until) != Got::Ready)
                return false;
        }
    }

    QByteArray in; // received, not yet taken

private:
    // Waits until the adapter is ready for `events` (or hangs up), or `until` has passed.
    Got await(short events, Deadline &until)
    {
        for (;;) {
            until.look();
            const int left = remaining(until.at);
            if (left <= 0)
                return until.signalled ? Got::Signal : Got::TimedOut;
            // Until a quit signal has come, its descriptor wakes the wait when one comes.
            pollfd pfd[2] = {{fd, events, 0}, {quitSignalFd(), POLLIN, 0}};
            const int r = ::poll(pfd, until.signalled ? 1 : 2, left);
            if (r < 0 && errno != EINTR) {
                lost(QString::fromLocal8Bit(std::strerror(errno)));
                return Got::Lost;
            }
            if (r <= 0)
                continue; // a signal, or the time is up: looked at above
            if (pfd[0].revents & (events | POLLERR | POLLHUP | POLLNVAL)) {
                if ((pfd[0].revents & (POLLERR | POLLNVAL)) && events == POLLOUT) {
                    lost(QStringLiteral("the adapter is gone"));
                    return Got::Lost;
                }
                return Got::Ready;
            }
        }
    }

    static int remaining(Clock::time_point deadline)
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return ms <= 0 ? 0 : int(std::min<long long>(ms + 1, 1 << 30));
    }
    bool fail(const QString &text)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        why = text;
        return false;
    }
    bool lost(const QString &text)
    {
        broken = true;
        why = text;
        return false;
    }

    int fd = -1;
    bool socket = false;
    bool broken = false;
    QString why;
};

struct Device {
    int pad = 0;
    int tmoMs = 1000;
};

struct Adapter {
    std::mutex mutex;
    Link link;
    DeviceLock lock;       // on the adapter's device, or on its host:port, while the link is open
    Controller controller; // the one the link was opened for
    QString name;          // for the failure texts
    std::map<int, Device> uds;
    int nextUd = 1;
    int addr = -1;     // the address the adapter has selected
    int readTmo = -1;  // the adapter's read time-out as last set
    int readingUd = 0; // a reply being read, not yet to its end (0: none)
    QString openFailure;
};

Adapter &theAdapter()
{
    static Adapter a;
    return a;
}

int status(int s, long n, int &sta, long &cnt)
{
    sta = s;
    cnt = n;
    return s;
}

// "++addr N" and "++read_tmo_ms T" where they differ from what the adapter has.
QByteArray selectCommands(Adapter &a, const Device &d)
{
    QByteArray cmds;
    if (a.addr != d.pad) {
        cmds += "++addr " + QByteArray::number(d.pad) + '\n';
        a.addr = d.pad;
    }
    const int tmo = qBound(1, d.tmoMs, 3000);
    if (a.readTmo != tmo) {
        cmds += "++read_tmo_ms " + QByteArray::number(tmo) + '\n';
        a.readTmo = tmo;
    }
    return cmds;
}

// "GPIB adapter /dev/ttyUSB0", "GPIB adapter 10.0.0.7:1234 (ports/GPIB0)".
QString adapterName(const Controller &c)
{
    if (c.kind == Controller::UsbAdapter)
        return QStringLiteral("GPIB adapter ") + c.device;
    const QString host = c.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + c.host + QLatin1Char(']') : c.host;
    QString name = QStringLiteral("GPIB adapter ") + host + QLatin1Char(':') + QString::number(c.port);
    if (!c.entry.isEmpty())
        name += QStringLiteral(" (ports/") + QFileInfo(c.entry).fileName() + QLatin1Char(')');
    return name;
}

void closeAdapter(Adapter &a)
{
    a.link.close();
    a.lock.release();
}

// Locks the adapter (the device or the address it is reached at) for the life of the link:
// another program on it would select its own instrument between our command and its reply.
bool lockAdapter(Adapter &a, const QString &name)
{
    QString why;
    if (a.lock.acquire(name, &why))
        return true;
    a.openFailure = a.name + QStringLiteral(": ") + why;
    return false;
}

bool openAdapter(Adapter &a, const Controller &c)
{
    a.addr = -1;
    a.readTmo = -1;
    a.readingUd = 0;
    a.controller = c;
    bool opened = false;
    if (c.kind == Controller::UsbAdapter) {
        a.name = adapterName(c);
        // The device it reaches (the lock a serial link to it takes, too), before it is
        // opened: opening resets some adapters.
        const QString device = QFileInfo(c.device).canonicalFilePath();
        if (!device.isEmpty() && !lockAdapter(a, DeviceLock::nameForDevice(device)))
            return false;
        opened = a.link.openSerial(c.device);
    } else if (c.kind == Controller::EthernetAdapter) {
        a.name = adapterName(c);
        opened = a.link.openTcp(c.host, c.port);
        // Named by the address connected to, so that two names of one adapter are one lock;
        // nothing has been sent yet.
        QString host, port;
        if (opened && !a.link.peer(&host, &port)) {
            host = c.host.toLower();
            port = QString::number(c.port);
        }
        if (opened
            && !lockAdapter(a, QStringLiteral("tcp-") + host.replace(QLatin1Char('/'), QLatin1Char('_'))
                                   + QLatin1Char('-') + port)) {
            a.link.close();
            return false;
        }
    } else {
        a.openFailure = describeController(c);
        return false;
    }
    if (!opened) {
        a.openFailure = a.name + QStringLiteral(": ") + a.link.failure();
        a.lock.release();
        return false;
    }
    // An adapter that has just been plugged in (or reset by the open) may miss the first
    // line: it is asked twice.
    QByteArray version;
    bool answered = false;
    for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
        if (!a.link.discardInput() || !a.link.writeAll("++ver\n"))
            break;
        answered = a.link.readLine(kVerTimeoutMs, &version) && !version.trimmed().isEmpty();
    }
    if (!answered) {
        a.openFailure =
            a.name + QStringLiteral(": ") + (a.link.dead() ? a.link.failure() : QStringLiteral("no answer to ++ver"));
        closeAdapter(a);
        return false;
    }
    // Controller; no read after write; EOI with the last byte; no termination characters
    // added; the end of a reply marked with a byte that a reply never holds.
    const QByteArray setup =
        "++mode 1\n++auto 0\n++eoi 1\n++eos 3\n++eot_enable 1\n++eot_char " + QByteArray::number(kEotChar) + '\n';
    if (!a.link.writeAll(setup)) {
        a.openFailure = a.name + QStringLiteral(": ") + a.link.failure();
        closeAdapter(a);
        return false;
    }
    return true;
}

} // namespace

QString adapterOpenFailure()
{
    Adapter &a = theAdapter();
    std::lock_guard<std::mutex> lock(a.mutex);
    return a.openFailure;
}

void forgetAdapterOpenFailure()
{
    Adapter &a = theAdapter();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.openFailure.clear();
}

QString adapterLinkFailure()
{
    Adapter &a = theAdapter();
    std::lock_guard<std::mutex> lock(a.mutex);
    return a.link.isOpen() && a.link.dead() ? a.link.failure() : QString();
}

QString busLockName(const Controller &c)
{
    switch (c.kind) {
    case Controller::Library:
        return QStringLiteral("gpib0");
    case Controller::UsbAdapter: {
        const QString device = QFileInfo(c.device).canonicalFilePath();
        return QStringLiteral("gpib-")
               + DeviceLock::nameForDevice(device.isEmpty() ? QFileInfo(c.device).absoluteFilePath() : device);
    }
    case Controller::EthernetAdapter:
        return QStringLiteral("gpib-tcp-") + QString(c.host.toLower()).replace(QLatin1Char('/'), QLatin1Char('_'))
               + QLatin1Char('-') + QString::number(c.port);
    case Controller::Unusable:
        break;
    }
    return QStringLiteral("gpib-unusable");
}

QString busLabel(const Controller &c)
{
    switch (c.kind) {
    case Controller::Library:
        return QStringLiteral("board 0");
    case Controller::UsbAdapter:
    case Controller::EthernetAdapter:
        return adapterName(c);
    case Controller::Unusable:
        break;
    }
    return describeController(c);
}

namespace adapter {

int openDescriptors()
{
    Adapter &a = theAdapter();
    std::lock_guard<std::mutex> lock(a.mutex);
    return int(a.uds.size());
}

Controller openController()
{
    Adapter &a = theAdapter();
    std::lock_guard<std::mutex> lock(a.mutex);
    return a.controller;
}

int ibdev(const Controller &c, int board, int pad, int sad, int tmo, int &sta, long &cnt)
{
    Adapter &a = theAdapter();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.openFailure.clear();
    if (board != 0 || pad < 0 || pad > 30 || sad != 0) {
        status(kErr | kCmpl, 0, sta, cnt);
        return -1;
    }
    if (a.link.isOpen() && a.link.dead()) { // gone under descriptors still open: start again
        closeAdapter(a);
        a.uds.clear();
    }
    if (!a.link.isOpen() && !openAdapter(a, c)) {
        status(kErr | kCmpl, 0, sta, cnt);
        return -1;
    }
    const int ud = a.nextUd++;
    Device &d = a.uds[ud];
    d.pad = pad;
    d.tmoMs = timeoutMs(tmo);
    // Nothing is sent: as the library's, the open asks nobody whether anyone listens (an
    // instrument that is not there, or that ignores a serial poll, shows at its first
    // exchange). The address is selected with the first command.
    status(kCmpl, 0, sta, cnt);
    return ud;
}

int ibwrt(int ud, const void *buf, long count, int &sta, long &cnt)
{
    Adapter &a = theAdapter();
    std::lock_guard<std::mutex> lock(a.mutex);
    const auto it = a.uds.find(ud);
    if (it == a.uds.end() || count < 0 || (count > 0 && !buf) || !a.link.isOpen())
        return status(kErr | kCmpl, 0, sta, cnt);
    a.readingUd = 0; // what is left of an earlier reply belongs to no later query
    if (!a.link.discardInput())
        return status(kErr | kCmpl, 0, sta, cnt);
    QByteArray out = selectCommands(a, it->second);
    out += escapeData(QByteArray::fromRawData(static_cast<const char *>(buf), qsizetype(count)));
    out += '\n';
    if (!a.link.writeAll(out))
        return status(kErr | kCmpl, 0, sta, cnt);
    return status(kCmpl, count, sta, cnt);
}

int ibrd(int ud, void *buf, long count, int &sta, long &cnt)
{
    Adapter &a = theAdapter();
    std::lock_guard<std::mutex> lock(a.mutex);
    const auto it = a.uds.find(ud);
    if (it == a.uds.end() || count < 0 || (count > 0 && !buf) || !a.link.isOpen())
        return status(kErr | kCmpl, 0, sta, cnt);
    const Device &d = it->second;
    // The whole call ends by the device's time-out (and the adapter's margin), however
    // the bytes come: an instrument that trickles a reply without its end is given up.
    Deadline until(d.tmoMs + kReadMarginMs);
    if (a.readingUd != ud) {
        if (!a.link.discardInput() || !a.link.writeAll(selectCommands(a, d) + "++read eoi\n")) {
            a.readingUd = 0;
            return status(kErr | kCmpl, 0, sta, cnt);
        }
        a.readingUd = ud;
    }
    QByteArray &in = a.link.in;
    for (;;) {
        const qsizetype eot = in.indexOf(char(kEotChar));
        const qsizetype avail = eot >= 0 ? eot : in.size();
        if (eot >= 0 && eot <= count) { // the end of the reply
            std::memcpy(buf, in.constData(), size_t(eot));
            in.remove(0, eot + 1);
            a.readingUd = 0;
            return status(kCmpl | kEnd, long(eot), sta, cnt);
        }
        if (avail >= count) { // the buffer is full before the end
            if (count > 0)
                std::memcpy(buf, in.constData(), size_t(count));
            in.remove(0, qsizetype(count));
            return status(kCmpl, count, sta, cnt);
        }
        const Got got = a.link.receive(until);
        if (got != Got::Ready) { // TIMO for a time-out; a quit signal or a lost adapter: ERR alone
            a.readingUd = 0;
            in.clear();
            return status(got == Got::TimedOut ? kErr | kTimo | kCmpl : kErr | kCmpl, 0, sta, cnt);
        }
    }
}

int ibclr(int ud, int &sta, long &cnt)
{
    Adapter &a = theAdapter();
    std::lock_guard<std::mutex> lock(a.mutex);
    const auto it = a.uds.find(ud);
    if (it == a.uds.end() || !a.link.isOpen())
        return status(kErr | kCmpl, 0, sta, cnt);
    a.readingUd = 0;
    if (!a.link.discardInput() || !a.link.writeAll(selectCommands(a, it->second) + "++clr\n"))
        return status(kErr | kCmpl, 0, sta, cnt);
    return status(kCmpl, 0, sta, cnt);
}

int ibonl(int ud, int v, int &sta, long &cnt)
{
    Adapter &a = theAdapter();
    std::lock_guard<std::mutex> lock(a.mutex);
    const auto it = a.uds.find(ud);
    if (it == a.uds.end())
        return status(kErr | kCmpl, 0, sta, cnt);
    if (v != 0)
        return status(kCmpl, 0, sta, cnt);
    if (a.link.isOpen() && !a.link.dead()) {
        a.link.discardInput();
        a.link.writeAll(selectCommands(a, it->second) + "++loc\n");
    }
    if (a.readingUd == ud)
        a.readingUd = 0;
    a.uds.erase(it);
    if (a.uds.empty())
        closeAdapter(a);
    return status(kCmpl, 0, sta, cnt);
}

} // namespace adapter

} // namespace gpib
