// The simulated GPIB instruments, shared by the simulated GPIB library and the simulated
// "++" adapter (psu-sim --gpib-adapter): one instrument per address with its faults, set
// up from entries "ADDR=MODEL[:option]..." (see sim/README.md). No Qt.
#pragma once

#include "sim/simmodel.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace psusim {

struct GpibMessage {
    std::string bytes;
    std::size_t pos = 0;
    std::chrono::steady_clock::time_point ready;
};

struct GpibDevice {
    GpibDevice(const std::string &s, Model m) : spec(s), inst(m) {}
    std::string spec; // the configuration entry, to notice a change
    Instrument inst;
    Quirks quirks;
    bool ibdevErr = false;
    bool gone() const { return goneAfter > 0 && commands >= goneAfter; }
    long latencyMs = 0;
    long commands = 0;    // commands received since the entry was configured
    long silentAfter = 0; // > 0: commands after this many get no answer
    long goneAfter = 0;   // > 0: after this many commands the instrument is gone
    long lateNth = 0;     // > 0: the reply to this command comes lateMs late
    long lateMs = 0;
    long ibonlMs = 0;            // ibonl takes this long
    long ibdevMs = 0;            // ibdev takes this long (a slow open)
    std::deque<GpibMessage> out; // replies not yet read, each ended by EOI

    // Takes one command (a trailing LF or CR LF dropped): counts it, hands it to the
    // model and queues the reply as one message, due after the latency.
    void write(std::string cmd, WallTime when, std::mt19937 &rng);
};

using GpibDevices = std::map<int, std::unique_ptr<GpibDevice>>;

// Sets `devices` from `config` ("12=KTR-720N,13=KTR-720N:silent"): unchanged entries keep
// their instrument, changed or new ones start afresh, dropped ones are gone. A bad entry
// is reported on stderr (after `who`) and skipped; false when there was one.
bool configureGpibDevices(const std::string &config, GpibDevices &devices, const char *who);

} // namespace psusim
