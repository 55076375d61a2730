// Model of the three simulated supplies (KTR-150, KTR-720N, DVX-6480), free of
// any GUI or Qt: one command text in, the instrument's reply out.
//
// Shared by the serial simulator (psu-sim) and the simulated GPIB driver
// library (libgpib.so.0). Numbers are parsed and written with a decimal point
// whatever the locale of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace psusim {

enum class Model { KTR150, KTR720N, DVX6480 };

// "KTR-150", "KTR-720N", "DVX-6480" (exact). Returns false for anything else.
bool modelFromName(std::string_view name, Model &out);
const char *modelName(Model m);

using WallTime = std::chrono::system_clock::time_point;

struct OutputState {
    bool on = false;
    double vset = 0.0;  // volts
    double iset = 0.0;  // amperes
    double load = 10.0; // ohms, always > 0
    // Constant voltage or constant current into the resistive load:
    // on: V = min(Vset, Iset * R), I = V / R; off: 0 and 0.
    double voltage() const;
    double current() const;
};

struct ReceivedCommand {
    WallTime when;
    std::string text; // the command bytes exactly as received (no terminator)
};

class Instrument
{
public:
    explicit Instrument(Model model);

    Model model() const { return model_; }
    // Programmable outputs: 2 on the KTR-150 (plus its fixed output), 3 otherwise.
    int outputCount() const { return static_cast<int>(outputs_.size()); }

    // Takes one command (without terminator), updates the state and returns the
    // reply without any line end; an empty result means "no answer".
    std::string handle(std::string_view command);
    std::string handle(std::string_view command, WallTime when);

    // n is 1-based; out-of-range n throws std::out_of_range.
    const OutputState &output(int n) const;
    // Sets output n's load; false (nothing changed) when n or ohms is invalid.
    bool setLoad(int n, double ohms);

    // The KTR-150's fixed output: 0, 3.3 or 5 volts (VDD0 / VDD3 / VDD5).
    // Always 0 on the other models.
    double vdd() const { return vdd_; }

    // The most recent commands with their arrival times (oldest first), at most
    // historyLimit() of them; commandCount() counts every command ever handled.
    const std::deque<ReceivedCommand> &received() const { return received_; }
    std::uint64_t commandCount() const { return count_; }
    std::size_t historyLimit() const { return historyLimit_; }
    void setHistoryLimit(std::size_t n);

    // The state as "key=value" lines (see sim/README.md), each line ending in
    // LF; every key is preceded by prefix (e.g. "12." for a GPIB address).
    std::string stateText(const std::string &prefix = std::string()) const;

private:
    std::string handleLegacy(std::string_view cmd);
    std::string handleCombined(std::string_view cmd);
    std::string handleCombinedPart(std::string_view part);
    std::string formatV(double v) const;
    std::string formatI(double i) const;

    Model model_;
    std::vector<OutputState> outputs_;
    double vdd_ = 0.0;
    std::deque<ReceivedCommand> received_;
    std::uint64_t count_ = 0;
    std::size_t historyLimit_ = 10000;
};

// Faults a simulated instrument can be told to show. Applied to every reply
// the model gives (commands the model does not answer stay unanswered):
// silent > flood > fixed reply > garbage > the model's reply.
struct Quirks {
    bool silent = false; // never answers
    long flood = 0;      // > 0: the next reply is exactly this many bytes, once
    bool hasFixedReply = false;
    std::string fixedReply; // sent as is, instead of every reply
    bool garbage = false;   // random printable non-numeric bytes instead

    // Shapes the model's reply into the bytes to send. lineEnd is appended to
    // the model's reply and to garbage (CR LF on serial, nothing on GPIB); a
    // flood and a fixed reply are sent exactly as they are.
    std::string shape(const std::string &modelReply, const std::string &lineEnd, std::mt19937 &rng);
};

// The bytes of a flood of n bytes: "ABC...XYZABC..." (no blanks, no line end).
std::string floodBytes(long n);

// A read-back query: a command holding "VOUT" or "IOUT" (any case) and a "?".
bool isReadingQuery(std::string_view command);
// The reply with a NUL byte after its first decimal point ("0.300A" -> "0.\0" "300A");
// a reply without a point is returned as it is.
std::string withNulAfterPoint(const std::string &reply);

// Text helpers (locale independent).
bool parseNumber(std::string_view text, double &out);      // "5", "5.00", "1e-3"; blanks around allowed
bool parseInt(std::string_view text, long &out);           // decimal digits, optional sign
std::string formatFixed(double v, int decimals);           // "5.00"
std::string formatShort(double v);                         // shortest text of v rounded to 1e-6: "5", "0.2"
std::string escapeBytes(std::string_view bytes);           // \r \n \t \\ \xNN for control and non-ASCII bytes
bool unescapeC(std::string_view text, std::string &out);   // C escapes: \\ \r \n \t \0 \xNN \NNN ...
std::string logTime(WallTime t);                           // local "hh:mm:ss.zzz"
std::string logLine(WallTime t, std::string_view command); // "hh:mm:ss.zzz\t<escaped command>\n"

// Writes text to path through a temporary file and a rename, so that a reader
// never sees half a file. Returns false on failure (errno set).
bool writeFileAtomic(const std::string &path, const std::string &text);

} // namespace psusim
