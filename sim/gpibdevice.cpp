/*
 * Builds simulated instruments from a configuration text and turns the commands written to them
 * into queued replies. configureGpibDevices() cuts the text into entries, keeps devices whose
 * entry is unchanged and has makeDevice() build the others. write() then runs a command and queues
 * its reply with the time from which it may be read; nothing here waits for that time.
 */
#include "sim/gpibdevice.h"

#include <cstdio>
#include <vector>

namespace psusim {

namespace {

// Gives at least one part even for an empty text, so fields[0] in makeDevice() exists. Empty parts
// are kept: "a,,b" gives three.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(sep, start);
        parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Builds a device from "MODEL[:option...]"; false with a reason on error.
bool makeDevice(const std::string &entry, const std::string &spec, std::unique_ptr<GpibDevice> &dev, std::string &why)
{
    const std::vector<std::string> fields = split(spec, ':');
    Model model;
    if (!modelFromName(fields[0], model)) {
        why = "unknown model '" + fields[0] + "'";
        return false;
    }
    // Built aside and handed over only at the end, so `dev` stays untouched when an option is
    // refused.
    auto d = std::make_unique<GpibDevice>(entry, model);
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::string &f = fields[i];
        const std::size_t eq = f.find('=');
        const std::string key = f.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : f.substr(eq + 1);
        long n = 0;
        double ohms = 0.0;
        // Flags must come without '='. A known option with a bad value fails its own test and
        // falls through to the last branch, so "silent=1" and "flood=0" are both refused there.
        if (key == "silent" && eq == std::string::npos) {
            d->quirks.silent = true;
        } else if (key == "garbage" && eq == std::string::npos) {
            d->quirks.garbage = true;
        } else if (key == "ibdev-err" && eq == std::string::npos) {
            d->ibdevErr = true;
        } else if (key == "flood" && parseInt(value, n) && n > 0) {
            d->quirks.flood = n;
        } else if (key == "ibonl-ms" && parseInt(value, n) && n >= 0) {
            d->ibonlMs = n;
        } else if (key == "ibdev-ms" && parseInt(value, n) && n >= 0) {
            d->ibdevMs = n;
        } else if (key == "latency" && parseInt(value, n) && n >= 0) {
            d->latencyMs = n;
        } else if (key == "silent-after" && parseInt(value, n) && n > 0) {
            d->silentAfter = n;
        } else if (key == "gone-after" && parseInt(value, n) && n > 0) {
            d->goneAfter = n;
        } else if (key == "late" && value.find('@') != std::string::npos
                   && parseInt(value.substr(0, value.find('@')), n) && n > 0
                   && parseInt(value.substr(value.find('@') + 1), d->lateMs) && d->lateMs >= 0) {
            // "late=3@2000" delays the reply to the third command by 2000 ms; the condition above
            // has already stored the 2000 in lateMs.
            d->lateNth = n;
        } else if (key == "fixed-reply" && eq != std::string::npos) {
            if (!unescapeC(value, d->quirks.fixedReply)) {
                why = "bad escape in '" + f + "'";
                return false;
            }
            d->quirks.hasFixedReply = true;
        } else if (key.size() == 5 && key.compare(0, 4, "load") == 0 && key[4] >= '1' && key[4] <= '3'
                   && parseNumber(value, ohms) && d->inst.setLoad(key[4] - '0', ohms)) {
            // load set
        } else {
            why = "unknown or bad option '" + f + "'";
            return false;
        }
    }
    dev = std::move(d);
    return true;
}

} // namespace

void GpibDevice::write(std::string cmd, WallTime when, std::mt19937 &rng)
{
    if (!cmd.empty() && cmd.back() == '\n') { // a line end is taken as the terminator
        cmd.pop_back();
        if (!cmd.empty() && cmd.back() == '\r')
            cmd.pop_back();
    }
    // Counted from 1, before the limit is tested: with silent-after=2 the third command is the
    // first without a reply. The instrument still handles it.
    ++commands;
    std::string reply = quirks.shape(inst.handle(cmd, when), std::string(), rng);
    if (silentAfter > 0 && commands > silentAfter)
        reply.clear();
    // With latency=50 and late=3@2000 the third reply is held for 2050 ms and the others for 50
    // ms.
    const long delayMs = latencyMs + (commands == lateNth ? lateMs : 0);
    if (!reply.empty())
        out.push_back(GpibMessage{reply, 0, std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs)});
}

bool configureGpibDevices(const std::string &config, GpibDevices &devices, const char *who)
{
    GpibDevices next;
    bool allGood = true;
    for (const std::string &raw : split(config, ',')) {
        if (raw.empty())
            continue;
        const std::size_t eq = raw.find('=');
        long pad = 0;
        std::string why;
        std::unique_ptr<GpibDevice> dev;
        if (eq == std::string::npos || !parseInt(raw.substr(0, eq), pad) || pad < 1 || pad > 30) {
            why = "address must be 1..30";
        } else {
            // An entry whose text is unchanged moves over as the same object, with its state and
            // waiting replies. If an address occurs twice, the later entry takes the place of the
            // earlier.
            auto old = devices.find(static_cast<int>(pad));
            if (old != devices.end() && old->second->spec == raw) {
                next[static_cast<int>(pad)] = std::move(old->second);
                devices.erase(old);
                continue;
            }
            if (makeDevice(raw, raw.substr(eq + 1), dev, why)) {
                next[static_cast<int>(pad)] = std::move(dev);
                continue;
            }
        }
        // A bad entry is skipped and the rest still take effect; the false result leaves it to the
        // caller whether to go on.
        std::fprintf(stderr, "%s: ignoring '%s': %s\n", who, raw.c_str(), why.c_str());
        allGood = false;
    }
    // After the swap `next` holds the devices no longer configured, and they are destroyed on
    // return.
    devices.swap(next);
    return allGood;
}

} // namespace psusim
