// psu-sim --gpib-adapter: a simulated "++"-protocol GPIB adapter (the commands of the
// Prologix GPIB-USB / GPIB-ETHERNET adapters) with simulated supplies behind it at
// their addresses, served on a pseudo-terminal (as a USB adapter) or on a TCP port of
// 127.0.0.1 (as an Ethernet adapter). See sim/README.md.

#include "sim/adaptersim.h"
#include "sim/gpibdevice.h"
#include "sim/stopsignals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace psusim {

namespace {

using Clock = std::chrono::steady_clock;

// The one thing the signal handler touches; a handler may write a volatile sig_atomic_t. serve()
// and the accept loop in adapterMain() look at it before each wait.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

struct AdapterOptions {
    std::string link, log, gpibLog, state, readyFile, devices;
    long tcpPort = -1;    // >= 0: serve TCP on 127.0.0.1 (0: any free port)
    long hangupAfter = 0; // > 0: after this many instrument commands, hang up and exit
    bool mute = false;    // answers nothing, not even ++ver
};

void usage(FILE *to)
{
    std::fputs("usage: psu-sim --gpib-adapter (--link PATH | --tcp PORT) --devices SPEC [options]\n"
               "  --link PATH          serve on a pseudo-terminal linked at PATH (a USB adapter)\n"
               "  --tcp PORT           serve on 127.0.0.1:PORT, 0 for any free port (an Ethernet adapter)\n"
               "  --devices SPEC       instruments: ADDR=MODEL[:option]... separated by ','\n"
               "  --log FILE           append every line the adapter receives (default: stdout)\n"
               "  --gpib-log PATTERN   append each instrument's commands ('%d': its address)\n"
               "  --state FILE         rewrite FILE with every instrument's state after each command\n"
               "  --ready-file FILE    write the ready line to FILE too\n"
               "  --hangup-after N     after the N-th instrument command hang up (unplugged) and exit\n"
               "  --mute               answer nothing at all\n",
               to);
}

// Fills `o` and returns 0, or reports the problem and returns 2, which adapterMain() passes on as
// the exit code. --help ends the process here with 0.
int parseOptions(int argc, char **argv, AdapterOptions &o)
{
    // Numbered from 1000 to stay clear of the character codes getopt_long returns itself, such as
    // '?' for an unknown option, which lands in the default case.
    enum {
        optAdapter = 1000,
        optLink,
        optTcp,
        optDevices,
        optLog,
        optGpibLog,
        optState,
        optReady,
        optHangup,
        optMute,
        optHelp
    };
    static const option longOptions[] = {
        {"gpib-adapter", no_argument, nullptr, optAdapter},
        {"link", required_argument, nullptr, optLink},
        {"tcp", required_argument, nullptr, optTcp},
        {"devices", required_argument, nullptr, optDevices},
        {"log", required_argument, nullptr, optLog},
        {"gpib-log", required_argument, nullptr, optGpibLog},
        {"state", required_argument, nullptr, optState},
        {"ready-file", required_argument, nullptr, optReady},
        {"hangup-after", required_argument, nullptr, optHangup},
        {"mute", no_argument, nullptr, optMute},
        {"help", no_argument, nullptr, optHelp},
        {nullptr, 0, nullptr, 0},
    };
    auto bad = [](const char *what, const char *value) {
        std::fprintf(stderr, "psu-sim: invalid %s: '%s'\n", what, value);
        return 2;
    };
    int c;
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (c) {
        case optAdapter:
            break;
        case optLink:
            o.link = optarg;
            break;
        case optTcp:
            if (!parseInt(optarg, o.tcpPort) || o.tcpPort < 0 || o.tcpPort > 65535)
                return bad("--tcp", optarg);
            break;
        case optDevices:
            o.devices = optarg;
            break;
        case optLog:
            o.log = optarg;
            break;
        case optGpibLog:
            o.gpibLog = optarg;
            break;
        case optState:
            o.state = optarg;
            break;
        case optReady:
            o.readyFile = optarg;
            break;
        case optHangup:
            if (!parseInt(optarg, o.hangupAfter) || o.hangupAfter <= 0)
                return bad("--hangup-after", optarg);
            break;
        case optMute:
            o.mute = true;
            break;
        case optHelp:
            usage(stdout);
            std::exit(0);
        default:
            usage(stderr);
            return 2;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "psu-sim: unexpected argument '%s'\n", argv[optind]);
        return 2;
    }
    // Both sides are true when neither option was given and both false when both were, so equality
    // covers the two errors. --tcp 0 counts as given, since only a negative port reads as absent;
    // that is why negative values are refused above.
    if ((o.link.empty()) == (o.tcpPort < 0)) {
        std::fprintf(stderr, "psu-sim: --gpib-adapter needs exactly one of --link and --tcp\n");
        return 2;
    }
    return 0;
}

// Creates the directories above the last path component: for /tmp/a/b it makes /tmp and /tmp/a,
// but not b. Directories that already exist are fine. The search starts at 1 so that a leading
// slash does not give an empty name.
bool makeParents(const std::string &path)
{
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        const std::string dir = path.substr(0, pos);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// The protocol side of the adapter, free of descriptors: take() queues received bytes, drain()
// cuts them into lines and runs them, step() completes a pending read, and replies collect in
// output() for serve() to send. At most one read is pending, and lines sent after a ++read are
// handled once it has ended.
class Adapter
{
public:
    // The options are held by reference and must outlive the adapter; the log file is borrowed and
    // not closed here.
    Adapter(const AdapterOptions &o, FILE *log) : opt_(o), log_(log), rng_(std::random_device{}()) {}

    bool configure() { return configureGpibDevices(opt_.devices, devices_, "psu-sim: --devices"); }

    // A new connection (TCP) starts from the adapter's defaults, input and output empty.
    void reset()
    {
        in_.clear();
        out_.clear();
        reading_ = false;
        escaped_ = false;
        line_.clear();
        plusSeen_ = 0;
        raw_.clear();
    }

    // Takes received bytes; false once the hang-up count is reached.
    bool take(const char *bytes, std::size_t n)
    {
        in_.append(bytes, n);
        return drain();
    }

    // Lines wait while a read is going on; false once the hang-up count is reached.
    bool drain()
    {
        while (!reading_ && !in_.empty()) {
            const char ch = in_.front();
            in_.erase(0, 1);
            raw_ += ch;
            // The byte after an ESC is data whatever it is, so an escaped line feed does not end
            // the line and an escaped '+' does not count towards "++".
            if (escaped_) {
                escaped_ = false;
                line_ += ch;
                continue;
            }
            if (ch == '\x1b') {
                escaped_ = true;
                continue;
            }
            if (ch == '\n') {
                const bool ok = lineDone();
                raw_.clear();
                line_.clear();
                plusSeen_ = 0;
                if (!ok)
                    return false;
                continue;
            }
            if (ch == '\r')
                continue;
            // The two numbers are equal only while the line consists of unescaped '+' alone.
            // "++addr 5" reaches a count of 2 and is a command; in "A++" the size is 1 and the
            // count 0, so both signs are dropped.
            if (ch == '+' && line_.size() == plusSeen_) { // unescaped: only "++" at the start counts
                ++plusSeen_;
                line_ += ch;
                continue;
            }
            if (ch == '+')
                continue; // an unescaped '+' in data is dropped, as the adapter does
            line_ += ch;
        }
        return true;
    }

    // Carries a read on; the time until something is due, or -1.
    long step()
    {
        if (!reading_)
            return -1;
        const auto now = Clock::now();
        GpibDevice *dev = deviceAt(addr_);
        // Only the oldest reply is looked at, so a delayed one holds back those behind it. It is
        // tested before the deadline, so a reply that is ready when the time runs out is still
        // delivered.
        if (dev && !dev->gone() && !dev->out.empty() && dev->out.front().ready <= now) {
            GpibMessage &m = dev->out.front();
            out_ += m.bytes.substr(m.pos);
            if (eotEnable_)
                out_ += static_cast<char>(eotChar_);
            dev->out.pop_front();
            reading_ = false;
            return 0;
        }
        // A reply that was not ready stays queued: with a latency of 800 ms and a time-out of 500
        // ms, the first ++read ends empty and a second one sent right after it fetches the reply.
        if (now >= readDeadline_) { // the read time-out: nothing more is sent
            reading_ = false;
            return 0;
        }
        auto until = readDeadline_;
        if (dev && !dev->gone() && !dev->out.empty())
            until = std::min(until, dev->out.front().ready);
        // The conversion to milliseconds rounds down, so 1 is added: 0.4 ms left gives 1, not a
        // zero wait that would spin. The result here is never 0, which serve() takes to mean that
        // a read has just ended.
        return std::max<long>(
            1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1);
    }

    std::string &output() { return out_; }
    bool reading() const { return reading_; }

    void writeState()
    {
        if (opt_.state.empty())
            return;
        std::string text;
        for (const auto &d : devices_)
            text += d.second->inst.stateText(std::to_string(d.first) + ".");
        if (!writeFileAtomic(opt_.state, text))
            std::fprintf(stderr, "psu-sim: cannot write state file %s: %s\n", opt_.state.c_str(), std::strerror(errno));
    }

private:
    GpibDevice *deviceAt(int pad)
    {
        const auto it = devices_.find(pad);
        return it == devices_.end() ? nullptr : it->second.get();
    }

    void reply(const std::string &text)
    {
        if (!opt_.mute)
            out_ += text + "\r\n";
    }

    // A setting with an optional value: "++eoi" asks, "++eoi 1" sets.
    void setting(const std::string &arg, long &value, long lo, long hi)
    {
        // A value that does not parse or is out of range changes nothing and gives no answer:
        // "++eos 4" leaves the setting as it was.
        long v = 0;
        if (arg.empty())
            reply(std::to_string(value));
        else if (parseInt(arg, v) && v >= lo && v <= hi)
            value = v;
    }

    // Logs the finished line, then runs it as an adapter command or passes it to the addressed
    // instrument. raw_ ends in the line feed that brought us here, so cutting its last character
    // cannot underflow. When muted it stops after the log, so such lines neither reach an
    // instrument nor count towards --hangup-after.
    bool lineDone()
    {
        const auto wall = std::chrono::system_clock::now();
        std::fputs(logLine(wall, raw_.substr(0, raw_.size() - 1)).c_str(), log_);
        std::fflush(log_);
        if (opt_.mute)
            return true;
        if (plusSeen_ >= 2) {
            command(line_.substr(2));
            return true;
        }
        // Data for the addressed instrument, sent with EOI on its last byte.
        GpibDevice *dev = deviceAt(addr_);
        if (!dev || dev->gone())
            return true;                                  // nobody listens: the bytes go nowhere
        const std::string data = line_.substr(plusSeen_); // a lone unescaped '+' is dropped
        logCommand(addr_, wall, data);
        dev->write(data, wall, rng_);
        writeState();
        ++commands_;
        // The N-th command has been logged, executed and saved to the state file before this
        // returns false. With --hangup-after 3 the third one still takes effect, but its reply can
        // no longer be read.
        return !(opt_.hangupAfter > 0 && commands_ >= opt_.hangupAfter);
    }

    void command(const std::string &text)
    {
        // Splits at the first blank: "addr 5 " gives the name "addr" and, once trailing blanks are
        // cut, the argument "5". Without a blank the argument stays empty, which setting() treats
        // as a question.
        const std::size_t blank = text.find(' ');
        const std::string name = text.substr(0, blank);
        std::string arg = blank == std::string::npos ? std::string() : text.substr(blank + 1);
        while (!arg.empty() && arg.back() == ' ')
            arg.pop_back();
        long v = 0;
        if (name == "ver") {
            reply("psu-sim GPIB adapter version 1.0");
        } else if (name == "mode") {
            setting(arg, mode_, 0, 1);
        } else if (name == "auto") {
            setting(arg, auto_, 0, 1);
        } else if (name == "eoi") {
            setting(arg, eoi_, 0, 1);
        } else if (name == "eos") {
            setting(arg, eos_, 0, 3);
        } else if (name == "eot_enable") {
            setting(arg, eotEnable_, 0, 1);
        } else if (name == "eot_char") {
            setting(arg, eotChar_, 0, 255);
        } else if (name == "read_tmo_ms") {
            setting(arg, readTmo_, 1, 3000);
        } else if (name == "addr") {
            // setting() works on a long, so addr_ goes through a copy; a question or a refused
            // value such as 31 puts the old address back.
            long a = addr_;
            setting(arg, a, 0, 30);
            addr_ = static_cast<int>(a);
        } else if (name == "read") {
            reading_ = true;
            readDeadline_ = Clock::now() + std::chrono::milliseconds(readTmo_);
        } else if (name == "clr") {
            if (GpibDevice *dev = deviceAt(addr_))
                dev->out.clear(); // the device clear: replies not read yet are dropped
        } else if (name == "spoll") {
            // Without an argument the current address is polled. Text that is no number becomes
            // -1, which belongs to no device, as configured addresses run from 1 to 30.
            const int pad = arg.empty() ? addr_ : (parseInt(arg, v) ? static_cast<int>(v) : -1);
            GpibDevice *dev = deviceAt(pad);
            if (dev && !dev->gone())
                reply(dev->out.empty() ? "0" : "16"); // MAV when a reply waits
            // nobody there: no answer, as after a time-out
        }
        // ++loc, ++ifc, ++rst, ++savecfg and the rest: taken, nothing to do here.
    }

    // Appends to the file for this address, opened and closed per command so that each line is on
    // file at once. The pattern gpib-%d.log gives gpib-5.log for address 5; without %d all
    // instruments share one file. If the file cannot be opened, the line is left out and the run
    // goes on.
    void logCommand(int pad, WallTime when, const std::string &cmd)
    {
        if (opt_.gpibLog.empty())
            return;
        std::string path = opt_.gpibLog;
        const std::size_t p = path.find("%d");
        if (p != std::string::npos)
            path.replace(p, 2, std::to_string(pad));
        FILE *f = std::fopen(path.c_str(), "a");
        if (!f)
            return;
        std::fputs(logLine(when, cmd).c_str(), f);
        std::fclose(f);
    }

    const AdapterOptions &opt_;
    FILE *log_;
    std::mt19937 rng_;
    GpibDevices devices_;
    std::string in_, out_, raw_, line_;
    std::size_t plusSeen_ = 0;
    bool escaped_ = false;
    bool reading_ = false;
    Clock::time_point readDeadline_;
    long commands_ = 0;
    long mode_ = 1, auto_ = 0, eoi_ = 1, eos_ = 0, eotEnable_ = 0, eotChar_ = 0, readTmo_ = 500;
    int addr_ = 0;
};

// Writes what is due and waits for input; false on a hang-up of the peer.
enum class Io { Ok, PeerGone, HungUp, Error };

// Serves one TCP connection or the pseudo-terminal until a stop signal, a hang-up or an error.
// Each round carries the pending read on, sends what it can, then waits for input.
Io serve(Adapter &a, int fd, const sigset_t &waitMask)
{
    for (;;) {
        if (g_stop)
            return Io::Ok;
        const long due = a.step();
        std::string &out = a.output();
        if (!out.empty()) {
            // send() is tried first because MSG_NOSIGNAL keeps a closed socket from raising
            // SIGPIPE; on a pseudo-terminal it fails with ENOTSOCK and write() takes over. Either
            // may take just part, and the rest stays in `out` for a later round.
            const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            const ssize_t m = n < 0 && errno == ENOTSOCK ? ::write(fd, out.data(), out.size()) : n;
            if (m > 0)
                out.erase(0, static_cast<std::size_t>(m));
            else if (m < 0 && errno != EAGAIN && errno != EINTR)
                return Io::PeerGone;
        }
        // A read has just ended, so go round again before waiting: lines it held back may already
        // be queued.
        if (due == 0)
            continue;
        if (!a.reading() && !a.drain())
            return Io::HungUp;
        pollfd pfd{fd, POLLIN, 0};
        // POLLOUT is asked for only with output left over; otherwise a writable descriptor would
        // end every wait at once.
        if (!out.empty())
            pfd.events |= POLLOUT;
        timespec ts{};
        timespec *timeout = nullptr;
        if (due > 0) {
            ts.tv_sec = due / 1000;
            ts.tv_nsec = (due % 1000) * 1000000;
            timeout = &ts;
        }
        // waitMask is in force only during the wait. A signal that ends it gives EINTR, and the
        // loop then looks at g_stop.
        const int r = ::ppoll(&pfd, 1, timeout, &waitMask);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return Io::Error;
        }
        if (pfd.revents & POLLIN) {
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n == 0)
                return Io::PeerGone;
            if (n > 0 && !a.take(buf, static_cast<std::size_t>(n)))
                return Io::HungUp;
        } else if (pfd.revents & (POLLHUP | POLLERR)) {
            ::usleep(10000); // a pseudo-terminal nobody has open: wait for the next open
        }
    }
}

} // namespace

int adapterMain(int argc, char **argv)
{
    AdapterOptions opt;
    if (const int rc = parseOptions(argc, argv, opt))
        return rc;
    FILE *log = stdout;
    if (!opt.log.empty() && !(log = std::fopen(opt.log.c_str(), "a"))) {
        std::fprintf(stderr, "psu-sim: cannot open log %s: %s\n", opt.log.c_str(), std::strerror(errno));
        return 1;
    }
    Adapter adapter(opt, log);
    if (!adapter.configure())
        return 2;

    const sigset_t waitMask = psusim::installStopSignals(onSignal);

    std::string ready;
    int master = -1, slaveFd = -1, listener = -1;
    std::string slave;
    if (!opt.link.empty()) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[256];
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0
            || ::ptsname_r(master, name, sizeof name) != 0) {
            std::fprintf(stderr, "psu-sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
            return 1;
        }
        slave = name;
        // Our own descriptor of the slave keeps the terminal up while the tool closes it.
        slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Raw mode, so that the terminal neither echoes the adapter's output back to it nor
        // changes line ends or control characters.
        termios tio{};
        if (slaveFd < 0 || ::tcgetattr(slaveFd, &tio) != 0) {
            std::fprintf(stderr, "psu-sim: cannot open %s: %s\n", name, std::strerror(errno));
            return 1;
        }
        ::cfmakeraw(&tio);
        ::tcsetattr(slaveFd, TCSANOW, &tio);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        struct stat st {
        };
        // lstat() looks at the link itself, so a stale link is found even when its target is gone,
        // and is replaced. Anything else at that path is left alone and ends the run.
        if (::lstat(opt.link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                std::fprintf(stderr, "psu-sim: %s exists and is not a symlink\n", opt.link.c_str());
                return 1;
            }
            ::unlink(opt.link.c_str());
        }
        if (!makeParents(opt.link) || ::symlink(name, opt.link.c_str()) != 0) {
            std::fprintf(stderr, "psu-sim: cannot create link %s: %s\n", opt.link.c_str(), std::strerror(errno));
            return 1;
        }
        ready = "ready " + slave + "\n";
    } else {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(opt.tcpPort));
        socklen_t len = sizeof addr;
        // With port 0 the system picks one at bind(), and getsockname() reads it back into `addr`
        // for the ready line.
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            std::fprintf(stderr, "psu-sim: cannot listen on 127.0.0.1:%ld: %s\n", opt.tcpPort, std::strerror(errno));
            return 1;
        }
        ready = "ready 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "\n";
    }
    // The state is written before the ready line goes out, so whoever waits for that line can read
    // it at once. The line itself comes when the link or the listening socket is already in place.
    adapter.writeState();
    if (!opt.readyFile.empty() && !writeFileAtomic(opt.readyFile, ready)) {
        std::fprintf(stderr, "psu-sim: cannot write %s: %s\n", opt.readyFile.c_str(), std::strerror(errno));
        return 1;
    }
    std::fputs(ready.c_str(), stdout);
    std::fflush(stdout);

    int rc = 0;
    if (master >= 0) {
        const Io io = serve(adapter, master, waitMask);
        rc = io == Io::Error ? 1 : 0;
        ::close(master); // the tool's side sees the hang-up
        char target[4096];
        // readlink() adds no terminating zero, so the string is built from the returned length.
        // The link is removed only if it still points at our own terminal; one redirected in the
        // meantime stays.
        const ssize_t n = ::readlink(opt.link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slave)
            ::unlink(opt.link.c_str());
        ::close(slaveFd);
    } else {
        // One client is served at a time, and others wait in the listen queue. When a client
        // leaves, the next is accepted; a stop signal ends ppoll() early and the loop condition
        // then ends the run.
        while (!g_stop) {
            pollfd pfd{listener, POLLIN, 0};
            if (::ppoll(&pfd, 1, nullptr, &waitMask) <= 0)
                continue;
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0)
                continue;
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            adapter.reset();
            const Io io = serve(adapter, client, waitMask);
            ::close(client);
            if (io == Io::HungUp)
                break; // unplugged: the connection drops and nothing answers any more
        }
        ::close(listener);
    }
    if (log != stdout)
        std::fclose(log);
    return rc;
}

} // namespace psusim
