// psu-sim: serves one simulated supply on a pseudo-terminal.
//
// The slave side of the pseudo-terminal is linked at --link PATH (for example
// build/ports/COM1), so the tool opens it like any serial port. Commands end
// with LF (a CR before it is dropped); every command is logged with a time
// stamp, handed to the model, and its reply is sent back after the latency.
// See sim/README.md for the options.

#include "sim/adaptersim.h"
#include "sim/simmodel.h"
#include "sim/stopsignals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using psusim::Instrument;
using psusim::Model;

// Set by the handler and tested at the top of the loop in Server::run; volatile sig_atomic_t is
// the type a signal handler may write safely.
volatile std::sig_atomic_t g_stop = 0;

// Sets only the flag, so that run() ends in the normal way and main still closes the terminal and
// removes the link.
void onSignal(int) { g_stop = 1; }

// Filled by parseOptions and then held by reference in Server, so the object must outlive the
// server. In the three "after" counts, zero means the option is not in force.
struct Options {
    Model model = Model::KTR720N;
    std::string link, log, state, readyFile;
    // Pairs of output number, counted from 1, and ohms. The parser lets 1 to 3 through;
    // Server::loadsValid compares them with the model's own output count.
    std::vector<std::pair<int, double>> loads;
    long latencyMs = 20;
    long splitGapMs = 0;
    long hangupAfter = 0;
    long silentAfter = 0;
    long faultsAfter = 0;
    bool nulInReadings = false;
    psusim::Quirks quirks;
};

void usage(FILE *to)
{
    std::fputs("usage: psu-sim [options]\n"
               "  --model KTR-150|KTR-720N|DVX-6480   model to simulate (default KTR-720N)\n"
               "  --link PATH          make PATH a symlink to the pseudo-terminal (parents created)\n"
               "  --log FILE           append one line per command to FILE (default: stdout)\n"
               "  --state FILE         rewrite FILE with the instrument state after each command\n"
               "  --ready-file FILE    write the ready line to FILE too\n"
               "  --load N=OHMS        load of output N (default 10 ohm; repeatable)\n"
               "  --latency MS         reply delay (default 20)\n"
               "  --split-gap MS       send each reply in two halves, MS apart\n"
               "  --silent             never answer\n"
               "  --garbage            answer random printable non-numeric bytes\n"
               "  --flood N            answer the next query with exactly N bytes, once\n"
               "  --fixed-reply STR    answer every query with STR (C escapes decoded, sent as is)\n"
               "  --hangup-after N     after the N-th command close the terminal and exit\n"
               "  --silent-after N     answer no command after the N-th\n"
               "  --nul-in-readings    put a NUL byte after the decimal point of every VOUTn?/IOUTn?\n"
               "                       reply (\"0.300A\" is sent as \"0.\\0300A\")\n"
               "  --faults-after N     the faults above (--silent, --garbage, --flood, --fixed-reply,\n"
               "                       --nul-in-readings) start after the N-th command\n"
               "psu-sim --gpib-adapter --help: the simulated GPIB adapter\n",
               to);
}

// Writes to `out` only on success, so a refused value leaves the default in place. Zero passes;
// options that need at least 1 test for it themselves.
bool parseNonNegative(const char *text, long &out)
{
    long v = 0;
    if (!psusim::parseInt(text, v) || v < 0)
        return false;
    out = v;
    return true;
}

// Returns 0 when the options are fine, else the exit code.
int parseOptions(int argc, char **argv, Options &o)
{
    // The codes start at 1000, above any character value, so none can be mistaken for the '?' that
    // getopt_long returns for an unknown option or a missing argument.
    enum {
        optModel = 1000,
        optLink,
        optLog,
        optState,
        optReady,
        optLoad,
        optLatency,
        optSplit,
        optSilent,
        optGarbage,
        optFlood,
        optFixed,
        optHangup,
        optSilentAfter,
        optNul,
        optFaultsAfter,
        optHelp
    };
    static const option longOptions[] = {
        {"model", required_argument, nullptr, optModel},
        {"link", required_argument, nullptr, optLink},
        {"log", required_argument, nullptr, optLog},
        {"state", required_argument, nullptr, optState},
        {"ready-file", required_argument, nullptr, optReady},
        {"load", required_argument, nullptr, optLoad},
        {"latency", required_argument, nullptr, optLatency},
        {"split-gap", required_argument, nullptr, optSplit},
        {"silent", no_argument, nullptr, optSilent},
        {"garbage", no_argument, nullptr, optGarbage},
        {"flood", required_argument, nullptr, optFlood},
        {"fixed-reply", required_argument, nullptr, optFixed},
        {"hangup-after", required_argument, nullptr, optHangup},
        {"silent-after", required_argument, nullptr, optSilentAfter},
        {"nul-in-readings", no_argument, nullptr, optNul},
        {"faults-after", required_argument, nullptr, optFaultsAfter},
        {"help", no_argument, nullptr, optHelp},
        {nullptr, 0, nullptr, 0},
    };
    // Reports the value and yields exit code 2, which lets the cases below return its result
    // directly.
    auto bad = [](const char *what, const char *value) {
        std::fprintf(stderr, "psu-sim: invalid %s: '%s'\n", what, value);
        return 2;
    };
    int c;
    // The empty short-option string means only long options are known. getopt_long prints its own
    // message for an unknown one before the default case adds the usage.
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (c) {
        case optModel:
            if (!psusim::modelFromName(optarg, o.model))
                return bad("--model (KTR-150, KTR-720N or DVX-6480)", optarg);
            break;
        case optLink:
            o.link = optarg;
            break;
        case optLog:
            o.log = optarg;
            break;
        case optState:
            o.state = optarg;
            break;
        case optReady:
            o.readyFile = optarg;
            break;
        case optLoad: {
            const char *eq = std::strchr(optarg, '=');
            long n = 0;
            double ohms = 0.0;
            // The test for '=' has to come first, since the length of the number before it is
            // computed from that pointer. "2=4.7" gives n = 2 and ohms = 4.7, while "4=10" and
            // "2=0" are refused.
            if (!eq || !psusim::parseInt(std::string_view(optarg, static_cast<std::size_t>(eq - optarg)), n)
                || !psusim::parseNumber(eq + 1, ohms) || ohms <= 0.0 || n < 1 || n > 3)
                return bad("--load (N=OHMS)", optarg);
            o.loads.emplace_back(static_cast<int>(n), ohms);
            break;
        }
        case optLatency:
            if (!parseNonNegative(optarg, o.latencyMs))
                return bad("--latency", optarg);
            break;
        case optSplit:
            if (!parseNonNegative(optarg, o.splitGapMs))
                return bad("--split-gap", optarg);
            break;
        case optSilent:
            o.quirks.silent = true;
            break;
        case optGarbage:
            o.quirks.garbage = true;
            break;
        case optFlood:
            if (!parseNonNegative(optarg, o.quirks.flood) || o.quirks.flood == 0)
                return bad("--flood", optarg);
            break;
        case optFixed:
            // The escapes are decoded here, once, so a bad sequence stops the program at the start
            // and not at the first query.
            if (!psusim::unescapeC(optarg, o.quirks.fixedReply))
                return bad("--fixed-reply (escape sequence)", optarg);
            o.quirks.hasFixedReply = true;
            break;
        case optHangup:
            if (!parseNonNegative(optarg, o.hangupAfter) || o.hangupAfter == 0)
                return bad("--hangup-after", optarg);
            break;
        case optSilentAfter:
            if (!parseNonNegative(optarg, o.silentAfter) || o.silentAfter == 0)
                return bad("--silent-after", optarg);
            break;
        case optNul:
            o.nulInReadings = true;
            break;
        case optFaultsAfter:
            // Zero is accepted here, unlike with --hangup-after: it equals the default and lets
            // the faults act from the first command.
            if (!parseNonNegative(optarg, o.faultsAfter))
                return bad("--faults-after", optarg);
            break;
        case optHelp:
            usage(stdout);
            // Leaving from here is harmless because main parses the options before it opens the
            // log, the terminal or the link.
            std::exit(0);
        default:
            usage(stderr);
            return 2;
        }
    }
    // getopt_long moves arguments that are not options to the end of argv, so optind now stands at
    // the first of them, wherever it was typed.
    if (optind < argc) {
        std::fprintf(stderr, "psu-sim: unexpected argument '%s'\n", argv[optind]);
        return 2;
    }
    return 0;
}

// Creates the folders above the last component: "build/ports/COM1" makes "build" and then
// "build/ports". The search starts at index 1 so that the leading slash of an absolute path does
// not yield an empty name. A folder that exists already is no failure.
bool makeParents(const std::string &path)
{
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        const std::string dir = path.substr(0, pos);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Removes the link only if it still leads to our terminal, so that a newer
// simulator that took over the same path keeps its link.
void removeLink(const std::string &link, const std::string &slave)
{
    if (link.empty())
        return;
    char target[4096];
    // readlink does not terminate the text, hence the byte kept free for the NUL set below. A
    // negative result means the link is gone or is no longer a symlink, and then it is left alone.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0)
        return;
    target[n] = '\0';
    // Comparing text is enough, because main created the link with exactly this slave name as its
    // target.
    if (slave == target)
        ::unlink(link.c_str());
}

// A reply or half of one with the time it may be sent. command() queues these in order of `due`,
// so run() need only look at the front.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

// Runs the instrument in a single thread. Bytes from the master collect in run()'s input,
// takeLines() cuts them into commands, command() asks the model and queues the reply in pending_,
// and run() moves due chunks to out_ and writes them. The descriptors and the log are borrowed:
// main opens and closes them.
class Server
{
public:
    Server(const Options &o, int master, int watch, FILE *log)
        : opt_(o), inst_(o.model), master_(master), watch_(watch), log_(log), rng_(std::random_device{}())
    {
        for (const auto &l : o.loads)
            inst_.setLoad(l.first, l.second);
        quirks_ = o.quirks;
    }

    // Checked after parsing because --model may follow --load on the command line: "3=10" passes
    // the parser but is refused here for a model with fewer than three outputs.
    bool loadsValid() const
    {
        for (const auto &l : opt_.loads)
            if (l.first > inst_.outputCount())
                return false;
        return true;
    }

    // A failed write is only reported; the simulation goes on without a current state file.
    void writeState()
    {
        if (!opt_.state.empty() && !psusim::writeFileAtomic(opt_.state, inst_.stateText()))
            std::fprintf(stderr, "psu-sim: cannot write state file %s: %s\n", opt_.state.c_str(), std::strerror(errno));
    }

    // Runs until a signal or the hang-up count; returns the exit code.
    int run(const sigset_t &waitMask)
    {
        // Lives across reads, because a command can arrive in pieces: "VOU" and then "T1?\n"
        // become one line.
        std::string input;
        while (!g_stop) {
            const auto now = Clock::now();
            // A chunk that falls due is taken off the queue even while the port is closed; it is
            // then dropped, not saved for the next open.
            while (!pending_.empty() && pending_.front().due <= now) {
                if (portOpen_)
                    out_ += pending_.front().bytes;
                pending_.pop_front();
            }
            if (!out_.empty()) {
                // The master is non-blocking, so a write may take only part of out_. The rest
                // stays at the front for a later pass, and EAGAIN is no error but a reason to wait
                // for POLLOUT.
                const ssize_t n = ::write(master_, out_.data(), out_.size());
                if (n > 0)
                    out_.erase(0, static_cast<std::size_t>(n));
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    std::fprintf(stderr, "psu-sim: write: %s\n", std::strerror(errno));
            }

            pollfd fds[2] = {{master_, POLLIN, 0}, {watch_, POLLIN, 0}};
            pollfd &pfd = fds[0];
            // Asked for only while bytes wait: an idle terminal is nearly always writable, and
            // ppoll would return at once and keep the loop spinning.
            if (!out_.empty())
                pfd.events |= POLLOUT;
            timespec ts{};
            // A null timeout waits without limit, which is right when no reply has a due time to
            // wake up for.
            timespec *timeout = nullptr;
            if (!pending_.empty()) {
                // Clamped at zero because the due time may have passed since `now` was taken, and
                // ppoll rejects a negative timeout. A wait of 1500 ms becomes tv_sec 1 and tv_nsec
                // 500000000.
                const auto wait = std::max(Clock::duration::zero(), pending_.front().due - Clock::now());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
                ts.tv_sec = static_cast<time_t>(ns / 1000000000);
                ts.tv_nsec = static_cast<long>(ns % 1000000000);
                timeout = &ts;
            }
            // The wait mask holds only for the duration of the call. A stop signal that arrived
            // after the test of g_stop therefore interrupts ppoll, and the EINTR branch leads back
            // to that test. Without a watch only the first entry is passed.
            const int r = ::ppoll(fds, watch_ >= 0 ? 2 : 1, timeout, &waitMask);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                std::fprintf(stderr, "psu-sim: poll: %s\n", std::strerror(errno));
                return 1;
            }
            // Before any command of a new session is read, so before its reply.
            if (watch_ >= 0 && (fds[1].revents & POLLIN))
                portEvents();
            if (pfd.revents & POLLIN) {
                char buf[4096];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) {
                    input.append(buf, static_cast<std::size_t>(n));
                    // On a hang-up the loop ends at once: replies still queued are not sent, and
                    // lines left in `input` are not handled.
                    if (!takeLines(input))
                        return 0; // hung up
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    // Cannot happen while we hold the slave open; do not spin.
                    ::usleep(10000);
                }
            } else if (pfd.revents & (POLLHUP | POLLERR)) {
                ::usleep(10000);
            }
        }
        return 0;
    }

private:
    // Follows the opens and closes of the port by others (the tool): a
    // reply that falls due while the port is closed is lost, as on a real
    // line. Bytes already in the terminal when the port closes stay there
    // and come out after the next open.
    void portEvents()
    {
        // The kernel fills the buffer with inotify_event records that are read in place below, so
        // it needs their alignment.
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        // Reads until the non-blocking descriptor is empty, so portOpen_ ends up reflecting the
        // latest event.
        while ((n = ::read(watch_, buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buf + i);
                if (ev->mask & IN_OPEN) {
                    portOpen_ = true;
                } else if (ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                    portOpen_ = false;
                    // Drops only bytes that were due but not yet written. Chunks in pending_ stay
                    // and are judged when they fall due, so a reply is still sent if the port is
                    // open again by then.
                    out_.clear();
                }
                // Records vary in length: `len` counts the name bytes that may follow the fixed
                // part.
                i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    }

    // Handles every complete line; false once the hang-up count is reached.
    bool takeLines(std::string &input)
    {
        std::size_t lf;
        // One read can hold several commands: "A\r\nB\nC" runs "A" and "B" and leaves "C" for the
        // next read. An empty line counts as a command too.
        while ((lf = input.find('\n')) != std::string::npos) {
            std::string cmd = input.substr(0, lf);
            input.erase(0, lf + 1);
            if (!cmd.empty() && cmd.back() == '\r')
                cmd.pop_back();
            if (!command(cmd))
                return false;
        }
        // Keeps `input` from growing without bound. The swap empties it, so the bytes that follow
        // start a new command.
        if (input.size() > 65536) { // no line end in sight: take it as one command
            std::string cmd;
            cmd.swap(input);
            return command(cmd);
        }
        return true;
    }

    // Carries out one command and returns false only for a hang-up. The log, the model and the
    // state file come before the checks for hang-up and silence, so a command that gets no answer
    // still takes effect and is recorded.
    bool command(const std::string &cmd)
    {
        const auto wall = std::chrono::system_clock::now();
        const auto now = Clock::now();
        const std::string line = psusim::logLine(wall, cmd);
        std::fputs(line.c_str(), log_);
        // Flushed per command, so whoever follows the log finds the line there before the reply
        // goes out.
        std::fflush(log_);
        std::string reply = inst_.handle(cmd, wall);
        // The count is read after handle(). With --faults-after 2, counts 1 and 2 take this branch
        // and 3 is the first to go through the faults.
        if (opt_.faultsAfter > 0 && inst_.commandCount() <= static_cast<std::uint64_t>(opt_.faultsAfter)) {
            // A command without a reply must stay without one; a bare line end would look like an
            // answer.
            if (!reply.empty())
                reply += "\r\n"; // before the faults: the model's own reply
        } else {
            // Done before shape(), which is given the line end to use and so works on the already
            // altered reading.
            if (opt_.nulInReadings && psusim::isReadingQuery(cmd))
                reply = psusim::withNulAfterPoint(reply);
            reply = quirks_.shape(reply, "\r\n", rng_);
        }
        writeState();
        // Compare the two limits: with --hangup-after 3 the third command is itself left
        // unanswered, while with --silent-after 3 the third is still answered and the fourth is
        // not.
        if (opt_.hangupAfter > 0 && inst_.commandCount() >= static_cast<std::uint64_t>(opt_.hangupAfter))
            return false;
        if (opt_.silentAfter > 0 && inst_.commandCount() > static_cast<std::uint64_t>(opt_.silentAfter))
            reply.clear();
        if (reply.empty())
            return true;
        // Caps the unsent data at 8 MiB, counting out_ as well as pending_. A reply over the limit
        // is dropped whole, so the reader does not get a fragment, and the server carries on.
        if (pendingBytes() + reply.size() > (8u << 20)) {
            std::fprintf(stderr, "psu-sim: nobody reads the replies; %zu bytes dropped\n", reply.size());
            return true;
        }
        // No reply may overtake an earlier one. With a latency of 20 ms and a split gap of 50 ms,
        // a command at 0 is sent at 20 and 70; one at 10 would be due at 30 but moves to 70, with
        // its second half at 120.
        auto due = std::max(now + std::chrono::milliseconds(opt_.latencyMs), lastDue_);
        // Two bytes are the least that give two non-empty halves; with an odd size the second is
        // longer, so 7 bytes go as 3 and 4.
        if (opt_.splitGapMs > 0 && reply.size() >= 2) {
            const std::size_t half = reply.size() / 2;
            pending_.push_back(Chunk{due, reply.substr(0, half)});
            due += std::chrono::milliseconds(opt_.splitGapMs);
            pending_.push_back(Chunk{due, reply.substr(half)});
        } else {
            pending_.push_back(Chunk{due, reply});
        }
        lastDue_ = due;
        return true;
    }

    std::size_t pendingBytes() const
    {
        std::size_t n = out_.size();
        for (const auto &c : pending_)
            n += c.bytes.size();
        return n;
    }

    const Options &opt_;
    Instrument inst_;
    psusim::Quirks quirks_;
    int master_;
    int watch_;                  // inotify on the slave, or -1
    // Initialised from watch_, so it must stay declared after it. With a watch it starts closed
    // and waits for the first open event.
    bool portOpen_ = watch_ < 0; // without the watch: always taken as open
    FILE *log_;
    std::mt19937 rng_;
    std::deque<Chunk> pending_;
    std::string out_;
    // Starts at the clock's epoch, so it does not delay the first reply.
    Clock::time_point lastDue_{};
};

} // namespace

int main(int argc, char **argv)
{
    // Looked for before the normal parsing, which does not know this option. The adapter gets the
    // full argument list, so its --help reaches it and not usage() here.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gpib-adapter") == 0)
            return psusim::adapterMain(argc, argv);
    Options opt;
    if (const int rc = parseOptions(argc, argv, opt))
        return rc;

    FILE *log = stdout;
    if (!opt.log.empty()) {
        // Append mode keeps the lines of earlier runs.
        log = std::fopen(opt.log.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "psu-sim: cannot open log %s: %s\n", opt.log.c_str(), std::strerror(errno));
            return 1;
        }
    }

    // Signals are blocked except while waiting in ppoll, so none is missed.
    const sigset_t waitMask = psusim::installStopSignals(onSignal);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slaveName[256];
    // The order matters: the slave can be opened only after grantpt and unlockpt have succeeded on
    // the master.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0
        || ::ptsname_r(master, slaveName, sizeof slaveName) != 0) {
        std::fprintf(stderr, "psu-sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string slave = slaveName;
    // Our own slave descriptor keeps the terminal alive while the tool closes
    // and reopens the port, so the master never sees a hang-up.
    const int slaveFd = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    // The settings read here are the base for the raw mode set next. With echo left on, replies
    // written to the master would come back as input and be taken for commands.
    if (slaveFd < 0 || ::tcgetattr(slaveFd, &tio) != 0) {
        std::fprintf(stderr, "psu-sim: cannot open %s: %s\n", slaveName, std::strerror(errno));
        return 1;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    ::tcsetattr(slaveFd, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    // Opens and closes of the slave by others are watched (Server::portEvents);
    // without inotify every reply is sent, whether the port is open or not.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Added after our own open of the slave, so that open raises no event and is not taken for the
    // tool's.
    if (watch >= 0 && ::inotify_add_watch(watch, slaveName, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        std::fprintf(stderr, "psu-sim: cannot watch %s: %s\n", slaveName, std::strerror(errno));
        ::close(watch);
        // Selects the fallback in Server: ppoll then gets the master alone and the port counts as
        // open throughout.
        watch = -1;
    }

    Server server(opt, master, watch, log);
    // Tested before the link is touched, so a wrong --load neither leaves a link behind nor
    // removes an existing one.
    if (!server.loadsValid()) {
        std::fprintf(stderr, "psu-sim: --load names an output that %s does not have\n", psusim::modelName(opt.model));
        return 2;
    }

    if (!opt.link.empty()) {
        struct stat st {
        };
        // lstat looks at the link itself, so a link whose terminal has gone is found too. Anything
        // other than a symlink is left untouched and ends the start.
        if (::lstat(opt.link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                std::fprintf(stderr, "psu-sim: %s exists and is not a symlink\n", opt.link.c_str());
                return 1;
            }
            ::unlink(opt.link.c_str()); // a stale link of an earlier run
        }
        // Made only once the terminal is raw and the watch is set, so a program that opens the
        // link at once finds both in place.
        if (!makeParents(opt.link) || ::symlink(slaveName, opt.link.c_str()) != 0) {
            std::fprintf(stderr, "psu-sim: cannot create link %s: %s\n", opt.link.c_str(), std::strerror(errno));
            return 1;
        }
    }
    // Written before the ready line, so the file can be read as soon as readiness is announced.
    server.writeState();

    const std::string ready = "ready " + slave + "\n";
    if (!opt.readyFile.empty() && !psusim::writeFileAtomic(opt.readyFile, ready)) {
        std::fprintf(stderr, "psu-sim: cannot write %s: %s\n", opt.readyFile.c_str(), std::strerror(errno));
        // This exit bypasses the clean-up at the end of main, so the link has to be removed here.
        removeLink(opt.link, slave);
        return 1;
    }
    std::fputs(ready.c_str(), stdout);
    // Stdout is normally fully buffered when it is a pipe; without the flush a waiting parent
    // process might not see the line.
    std::fflush(stdout);

    const int rc = server.run(waitMask);

    ::close(master); // the tool's side sees the hang-up
    removeLink(opt.link, slave);
    ::close(slaveFd);
    if (log != stdout)
        std::fclose(log);
    // Zero after a stop signal or a planned hang-up, 1 when polling failed.
    return rc;
}
