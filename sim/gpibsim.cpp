// Simulated GPIB driver library, built as libgpib.so.0 in build/gpibsim/.
//
// It offers the ib* calls the tool uses and answers with the simulated
// supplies of sim/simmodel.h. Which model answers at which address comes from
// environment variables that only this library reads (see sim/README.md):
//   PSU_GPIBSIM_DEVICES     "12=KTR-720N,5=DVX-6480,13=KTR-720N:silent,..."
//   PSU_GPIBSIM_TIMEOUT_MS  read time-out in ms (else taken from ibdev's tmo code)
//   PSU_GPIBSIM_LOG         log file ("%d" in it is replaced by the address)
//   PSU_GPIBSIM_STATE       state file of all configured instruments
// They are read again at every ibdev. The instruments live in the process that
// loaded the library and keep their state as long as their entry is unchanged.

#include "sim/gpibdevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define GPIBSIM_EXPORT __attribute__((visibility("default")))

namespace {

// Status bits and error codes as the driver interface defines them.
constexpr int kErr = 0x8000;
constexpr int kTimo = 0x4000;
constexpr int kEnd = 0x2000;
constexpr int kCmpl = 0x0100;
constexpr int kEdvr = 0; // invalid descriptor
constexpr int kEnol = 2; // no listener
constexpr int kEarg = 4; // invalid argument
constexpr int kEabo = 6; // aborted (time-out)

using Clock = std::chrono::steady_clock;

using Device = psusim::GpibDevice;

struct Descriptor {
    int pad = 0;
    long timeoutMs = 1000;
};

std::mutex g_mutex;
psusim::GpibDevices g_devices; // by primary address
std::map<int, Descriptor> g_descriptors;
int g_nextUd = 1;
std::string g_logPath;
std::string g_statePath;
std::mt19937 g_rng{std::random_device{}()};

thread_local int t_ibsta = 0;
thread_local long t_ibcntl = 0;
thread_local int t_iberr = 0;

} // namespace

extern "C" {
GPIBSIM_EXPORT int ibsta = 0;
GPIBSIM_EXPORT long ibcntl = 0;
GPIBSIM_EXPORT int iberr = 0;
}

namespace {

int setStatus(int sta, long cnt, int err = 0)
{
    ibsta = t_ibsta = sta;
    ibcntl = t_ibcntl = cnt;
    if (sta & kErr)
        iberr = t_iberr = err;
    return sta;
}

std::string envText(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Time-out codes of ibdev (T10us .. T1000s); 0 means "none", which the
// simulator takes as "do not wait".
bool timeoutFromCode(int code, long &ms)
{
    static const long table[] = {0,   0,   0,    0,    0,     1,     3,      10,     30,
                                 100, 300, 1000, 3000, 10000, 30000, 100000, 300000, 1000000};
    if (code < 0 || code > 17)
        return false;
    ms = table[code];
    return true;
}

// Re-reads PSU_GPIBSIM_DEVICES: unchanged entries keep their instrument,
// changed or new ones start afresh, dropped ones are gone.
void reconfigure()
{
    psusim::configureGpibDevices(envText("PSU_GPIBSIM_DEVICES"), g_devices, "gpibsim: PSU_GPIBSIM_DEVICES");
    g_logPath = envText("PSU_GPIBSIM_LOG");
    g_statePath = envText("PSU_GPIBSIM_STATE");
}

void writeState()
{
    if (g_statePath.empty())
        return;
    std::string text;
    for (const auto &d : g_devices)
        text += d.second->inst.stateText(std::to_string(d.first) + ".");
    if (!psusim::writeFileAtomic(g_statePath, text))
        std::fprintf(stderr, "gpibsim: cannot write state file %s: %s\n", g_statePath.c_str(), std::strerror(errno));
}

void logCommand(int pad, psusim::WallTime when, const std::string &cmd)
{
    if (g_logPath.empty())
        return;
    std::string path = g_logPath;
    const std::size_t p = path.find("%d");
    if (p != std::string::npos)
        path.replace(p, 2, std::to_string(pad));
    FILE *f = std::fopen(path.c_str(), "a");
    if (!f) {
        std::fprintf(stderr, "gpibsim: cannot open log %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    std::fputs(psusim::logLine(when, cmd).c_str(), f);
    std::fclose(f);
}

Device *deviceAt(int pad)
{
    const auto it = g_devices.find(pad);
    return it == g_devices.end() ? nullptr : it->second.get();
}

} // namespace

extern "C" {

GPIBSIM_EXPORT int ThreadIbsta(void) { return t_ibsta; }
GPIBSIM_EXPORT long ThreadIbcntl(void) { return t_ibcntl; }
GPIBSIM_EXPORT int ThreadIberr(void) { return t_iberr; }

GPIBSIM_EXPORT int ibdev(int board, int pad, int sad, int tmo, int eot, int eos)
{
    (void)eot;
    (void)eos;
    std::unique_lock<std::mutex> lock(g_mutex);
    reconfigure();
    long timeoutMs = 0;
    if (board != 0 || pad < 1 || pad > 30 || (sad != 0 && (sad < 0x60 || sad > 0x7e))
        || !timeoutFromCode(tmo, timeoutMs)) {
        setStatus(kErr | kCmpl, 0, kEarg);
        return -1;
    }
    const std::string forced = envText("PSU_GPIBSIM_TIMEOUT_MS");
    long n = 0;
    if (!forced.empty()) {
        if (psusim::parseInt(forced, n) && n >= 0)
            timeoutMs = n;
        else
            std::fprintf(stderr, "gpibsim: PSU_GPIBSIM_TIMEOUT_MS: ignoring '%s'\n", forced.c_str());
    }
    const int ud = g_nextUd++;
    g_descriptors[ud] = Descriptor{pad, timeoutMs};
    writeState();
    const Device *dev = deviceAt(pad);
    const bool err = dev && dev->ibdevErr;
    if (dev && dev->ibdevMs > 0) { // a slow open: the others' calls go on meanwhile
        const long ms = dev->ibdevMs;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    if (err)
        setStatus(kErr | kCmpl, 0, kEnol); // a descriptor, but with ERR set
    else
        setStatus(kCmpl, 0);
    return ud;
}

GPIBSIM_EXPORT int ibwrt(int ud, const void *buf, long count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_descriptors.find(ud);
    if (it == g_descriptors.end())
        return setStatus(kErr | kCmpl, 0, kEdvr);
    if (count < 0 || (count > 0 && !buf))
        return setStatus(kErr | kCmpl, 0, kEarg);
    const int pad = it->second.pad;
    Device *dev = deviceAt(pad);
    if (!dev || dev->gone())
        return setStatus(kErr | kCmpl, 0, kEnol);

    std::string cmd(static_cast<const char *>(buf), static_cast<std::size_t>(count));
    const auto when = std::chrono::system_clock::now();
    std::string logged = cmd;
    if (!logged.empty() && logged.back() == '\n') {
        logged.pop_back();
        if (!logged.empty() && logged.back() == '\r')
            logged.pop_back();
    }
    logCommand(pad, when, logged);
    dev->write(cmd, when, g_rng);
    writeState();
    return setStatus(kCmpl, count);
}

GPIBSIM_EXPORT int ibrd(int ud, void *buf, long count)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    auto it = g_descriptors.find(ud);
    if (it == g_descriptors.end())
        return setStatus(kErr | kCmpl, 0, kEdvr);
    if (count < 0 || (count > 0 && !buf))
        return setStatus(kErr | kCmpl, 0, kEarg);
    const int pad = it->second.pad;
    const auto deadline = Clock::now() + std::chrono::milliseconds(it->second.timeoutMs);

    // Wait (unlocked) for the next reply to be ready, at most the time-out.
    Device *dev = deviceAt(pad);
    if (dev && dev->gone())
        return setStatus(kErr | kCmpl, 0, kEnol);
    const bool comes = dev && !dev->out.empty() && dev->out.front().ready <= deadline;
    const auto until = comes ? dev->out.front().ready : deadline;
    if (until > Clock::now()) {
        lock.unlock();
        std::this_thread::sleep_until(until);
        lock.lock();
        dev = g_descriptors.count(ud) ? deviceAt(pad) : nullptr;
    }
    if (!dev || dev->out.empty() || dev->out.front().ready > Clock::now())
        return setStatus(kErr | kTimo | kCmpl, 0, kEabo);

    psusim::GpibMessage &m = dev->out.front();
    const std::size_t left = m.bytes.size() - m.pos;
    const std::size_t n = std::min(left, static_cast<std::size_t>(count));
    if (n > 0)
        std::memcpy(buf, m.bytes.data() + m.pos, n);
    m.pos += n;
    int sta = kCmpl;
    if (m.pos == m.bytes.size()) { // the message's last byte came with EOI
        sta |= kEnd;
        dev->out.pop_front();
    }
    return setStatus(sta, static_cast<long>(n));
}

GPIBSIM_EXPORT int ibclr(int ud)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_descriptors.find(ud);
    if (it == g_descriptors.end())
        return setStatus(kErr | kCmpl, 0, kEdvr);
    Device *dev = deviceAt(it->second.pad);
    if (!dev || dev->gone())
        return setStatus(kErr | kCmpl, 0, kEnol);
    // The device clear: replies not read yet, and those still to come, are dropped.
    dev->out.clear();
    return setStatus(kCmpl, 0);
}

GPIBSIM_EXPORT int ibonl(int ud, int v)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    auto it = g_descriptors.find(ud);
    if (it == g_descriptors.end())
        return setStatus(kErr | kCmpl, 0, kEdvr);
    const Device *slow = deviceAt(it->second.pad);
    if (slow && slow->ibonlMs > 0) {
        const long ms = slow->ibonlMs;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        lock.lock();
        it = g_descriptors.find(ud);
        if (it == g_descriptors.end())
            return setStatus(kErr | kCmpl, 0, kEdvr);
    }
    if (v == 0) // the descriptor goes; the instrument keeps its unread replies (only a clear drops them)
        g_descriptors.erase(it);
    return setStatus(kCmpl, 0);
}

} // extern "C"
