/*
 * Turns one command text into the instrument's reply, then optionally distorts that reply with
 * simulated faults. Instrument::handle counts and records the command, then passes it to one of
 * two dialects: the KTR-150's, with one command per exchange, or the one whose parts are split at
 * semicolons. Both read and change the same list of output states, from which voltage and current
 * are worked out on demand. A caller can pass the result through Quirks::shape to get the bytes to
 * send. The text helpers below serve the command parsing, the state listing and the log, and the
 * last function replaces a file in one step.
 */
#include "sim/simmodel.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace psusim {

namespace {

constexpr double kVdd3 = 3.3;
constexpr double kVdd5 = 5.0;

// Drops every byte up to code 32 at both ends, so CR, LF, TAB and NUL go as well as spaces. The
// cast keeps bytes from 0x80 up from counting as negative, and so as blanks, where char is signed.
// The result points into the caller's text and lives no longer than it.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32)
        s.remove_suffix(1);
    return s;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

// Splits "KEYWORD argument" at the first blank; the argument is trimmed.
void splitKeyword(std::string_view text, std::string_view &keyword, std::string_view &arg)
{
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) > 32)
        ++i;
    // Without a blank, i ends at the text's length and arg comes out empty, which is how the
    // handlers tell a query or plain command from a setting. "VSET1 5.00" gives "VSET1" and
    // "5.00"; "VOUT1?" gives itself and nothing.
    keyword = text.substr(0, i);
    arg = trim(text.substr(i));
}

// Matches keyword against stem + one digit 1..maxN + suffix ("VOUT" "2" "?"),
// case-insensitively; n gets the digit.
bool matchIndexed(std::string_view keyword, std::string_view stem, std::string_view suffix, int maxN, int &n)
{
    // The exact length makes the indexing below stay in range and refuses longer numbers: "VOUT2?"
    // is 4 + 1 + 1 characters, while "VOUT12?" has 7 and fails.
    if (keyword.size() != stem.size() + 1 + suffix.size())
        return false;
    if (!iequals(keyword.substr(0, stem.size()), stem))
        return false;
    const char d = keyword[stem.size()];
    // The comparison with '0' + maxN holds for a maxN of at most 9. With two outputs the last
    // accepted digit is '2'.
    if (d < '1' || d > '0' + maxN)
        return false;
    if (!iequals(keyword.substr(stem.size() + 1), suffix))
        return false;
    n = d - '0';
    return true;
}

// Writes out only for a finite number that is not negative, so a caller can pass a live setting
// directly and a refused argument leaves the old value in force.
bool parseSetting(std::string_view arg, double &out)
{
    double v = 0.0;
    if (!parseNumber(arg, v) || v < 0.0)
        return false;
    out = v;
    return true;
}

} // namespace

// ---------------------------------------------------------------- models

bool modelFromName(std::string_view name, Model &out)
{
    if (name == "KTR-150") {
        out = Model::KTR150;
        return true;
    }
    if (name == "KTR-720N") {
        out = Model::KTR720N;
        return true;
    }
    if (name == "DVX-6480") {
        out = Model::DVX6480;
        return true;
    }
    return false;
}

const char *modelName(Model m)
{
    switch (m) {
    case Model::KTR150:
        return "KTR-150";
    case Model::KTR720N:
        return "KTR-720N";
    case Model::DVX6480:
        return "DVX-6480";
    }
    return "?";
}

double OutputState::voltage() const
{
    if (!on)
        return 0.0;
    // The smaller value wins. With 5 V and 1 A set into 10 ohms, min(5, 10) gives 5 V, held by the
    // voltage setting; with 5 V and 0.5 A into 1 ohm, min(5, 0.5) gives 0.5 V, held by the current
    // setting.
    return std::min(vset, iset * load);
}

double OutputState::current() const
{
    if (!on)
        return 0.0;
    // The division relies on load being above zero, which the default of 10 and the check in
    // setLoad provide.
    return voltage() / load;
}

// The number of outputs is settled here once; the command matching takes its highest accepted
// digit from it.
Instrument::Instrument(Model model) : model_(model), outputs_(model == Model::KTR150 ? 2 : 3) {}

const OutputState &Instrument::output(int n) const
{
    if (n < 1 || n > outputCount())
        throw std::out_of_range("output number");
    return outputs_[static_cast<std::size_t>(n - 1)];
}

bool Instrument::setLoad(int n, double ohms)
{
    // The isfinite test is needed for NaN, since NaN <= 0.0 is false and would pass the last test.
    if (n < 1 || n > outputCount() || !std::isfinite(ohms) || ohms <= 0.0)
        return false;
    outputs_[static_cast<std::size_t>(n - 1)].load = ohms;
    return true;
}

void Instrument::setHistoryLimit(std::size_t n)
{
    historyLimit_ = n;
    // Drops the oldest commands first. A limit of 0 empties the history and stops recording, while
    // the command count goes on.
    while (received_.size() > historyLimit_)
        received_.pop_front();
}

std::string Instrument::formatV(double v) const { return formatFixed(v, model_ == Model::DVX6480 ? 3 : 2); }

std::string Instrument::formatI(double i) const { return formatFixed(i, model_ == Model::DVX6480 ? 4 : 3); }

std::string Instrument::handle(std::string_view command) { return handle(command, std::chrono::system_clock::now()); }

std::string Instrument::handle(std::string_view command, WallTime when)
{
    ++count_;
    // With a limit of 0 the size test inside would hold for an empty deque, and pop_front on an
    // empty deque is undefined.
    if (historyLimit_ > 0) {
        if (received_.size() >= historyLimit_)
            received_.pop_front();
        // The text is copied because the view belongs to the caller and may not outlive this call.
        received_.push_back(ReceivedCommand{when, std::string(command)});
    }
    if (model_ == Model::KTR150)
        return handleLegacy(command);
    return handleCombined(command);
}

// KTR-150: one command per exchange; every known command is answered.
std::string Instrument::handleLegacy(std::string_view cmd)
{
    std::string_view text = trim(cmd);
    // One closing semicolon is tolerated; others stay in the text, so "OUT1;OUT0" is a single
    // keyword that matches nothing and gets no answer.
    if (!text.empty() && text.back() == ';')
        text = trim(text.substr(0, text.size() - 1));
    std::string_view kw, arg;
    splitKeyword(text, kw, arg);
    int n = 0;

    if (arg.empty()) {
        if (iequals(kw, "VERSION"))
            return "KTR-150 Version 1.20";
        if (iequals(kw, "OUT1") || iequals(kw, "OUT0")) {
            // The digit here is the new state and not an output number: OUT1 switches both outputs
            // on and OUT0 both off. In the combined dialect, "OUT1 0" addresses output 1. iequals
            // has already fixed the length at 4, so kw[3] exists.
            const bool on = kw[3] == '1';
            for (auto &o : outputs_)
                o.on = on;
            return "OK";
        }
        if (iequals(kw, "VDD0")) {
            vdd_ = 0.0;
            return "OK";
        }
        if (iequals(kw, "VDD3")) {
            vdd_ = kVdd3;
            return "OK";
        }
        if (iequals(kw, "VDD5")) {
            vdd_ = kVdd5;
            return "OK";
        }
        // The value and the OK are two lines of one reply; the CR LF between them belongs to the
        // reply, and the final line end is left to the caller.
        if (matchIndexed(kw, "VOUT", "?", outputCount(), n))
            return formatV(output(n).voltage()) + "\r\nOK";
        if (matchIndexed(kw, "IOUT", "?", outputCount(), n))
            return formatI(output(n).current()) + "\r\nOK";
        return std::string();
    }
    auto &outs = outputs_;
    if (matchIndexed(kw, "VSET", "", outputCount(), n)) {
        // matchIndexed has limited n to 1..outputCount(), so the index is in range. A bad number
        // changes nothing and is met with silence instead of OK.
        if (!parseSetting(arg, outs[static_cast<std::size_t>(n - 1)].vset))
            return std::string();
        return "OK";
    }
    if (matchIndexed(kw, "ISET", "", outputCount(), n)) {
        if (!parseSetting(arg, outs[static_cast<std::size_t>(n - 1)].iset))
            return std::string();
        return "OK";
    }
    return std::string();
}

// KTR-720N, DVX-6480: parts separated by ";"; settings answer nothing, each
// query part answers its value; several answers are joined with ";".
std::string Instrument::handleCombined(std::string_view cmd)
{
    std::string reply;
    std::size_t start = 0;
    // Parts take effect from left to right, so a query sees the settings before it in the same
    // command. From a fresh state, "VSET1 5;ISET1 1;OUT1 1;VOUT1?;IOUT1?" answers "5.00V;0.500A"
    // with the default 10 ohm load. Empty parts, as after a closing semicolon, add nothing to the
    // reply.
    while (start <= cmd.size()) {
        std::size_t end = cmd.find(';', start);
        if (end == std::string_view::npos)
            end = cmd.size();
        const std::string part = handleCombinedPart(trim(cmd.substr(start, end - start)));
        if (!part.empty()) {
            if (!reply.empty())
                reply += ';';
            reply += part;
        }
        // After the last part end equals the size, so start moves past it and the loop ends.
        start = end + 1;
    }
    return reply;
}

std::string Instrument::handleCombinedPart(std::string_view part)
{
    if (part.empty())
        return std::string();
    std::string_view kw, arg;
    splitKeyword(part, kw, arg);
    int n = 0;
    const int count = outputCount();

    if (arg.empty()) {
        if (iequals(kw, "*IDN?"))
            return model_ == Model::DVX6480 ? "CORVANE,DVX-6480,SN004807,V1.10" : "CORVANE,KTR-720N,SN000123,V2.01";
        // VOUT and IOUT report what the load gets, 0 while the output is off; VSET and ISET below
        // report the stored settings whether it is on or off.
        if (matchIndexed(kw, "VOUT", "?", count, n))
            return formatV(output(n).voltage()) + "V";
        if (matchIndexed(kw, "IOUT", "?", count, n))
            return formatI(output(n).current()) + "A";
        if (matchIndexed(kw, "VSET", "?", count, n))
            return formatV(output(n).vset) + "V";
        if (matchIndexed(kw, "ISET", "?", count, n))
            return formatI(output(n).iset) + "A";
        if (matchIndexed(kw, "OUT", "?", count, n))
            return output(n).on ? "1" : "0";
        return std::string();
    }
    auto &o = outputs_;
    // The result of parseSetting is not needed: settings in this dialect answer nothing, and a
    // refused value leaves the old one.
    if (matchIndexed(kw, "VSET", "", count, n))
        parseSetting(arg, o[static_cast<std::size_t>(n - 1)].vset);
    else if (matchIndexed(kw, "ISET", "", count, n))
        parseSetting(arg, o[static_cast<std::size_t>(n - 1)].iset);
    else if (matchIndexed(kw, "OUT", "", count, n)) {
        if (arg == "1" || iequals(arg, "ON"))
            o[static_cast<std::size_t>(n - 1)].on = true;
        else if (arg == "0" || iequals(arg, "OFF"))
            o[static_cast<std::size_t>(n - 1)].on = false;
    }
    return std::string();
}

std::string Instrument::stateText(const std::string &prefix) const
{
    std::string s;
    auto line = [&](const std::string &key, const std::string &value) {
        s += prefix;
        s += key;
        s += '=';
        s += value;
        s += '\n';
    };
    line("model", modelName(model_));
    line("commands", std::to_string(count_));
    // Escaping keeps a command that holds a line feed on its one line. With recording switched off
    // this value is empty although the count above still grows.
    line("last", received_.empty() ? std::string() : escapeBytes(received_.back().text));
    for (int n = 1; n <= outputCount(); ++n) {
        const OutputState &o = output(n);
        const std::string k = "out" + std::to_string(n) + ".";
        line(k + "on", o.on ? "1" : "0");
        line(k + "vset", formatShort(o.vset));
        line(k + "iset", formatShort(o.iset));
        line(k + "load", formatShort(o.load));
        line(k + "v", formatShort(o.voltage()));
        line(k + "i", formatShort(o.current()));
    }
    line("vdd", formatShort(vdd_));
    return s;
}

// ---------------------------------------------------------------- quirks

std::string floodBytes(long n)
{
    std::string s;
    if (n <= 0)
        return s;
    s.resize(static_cast<std::size_t>(n));
    // The letters repeat after 26, so 28 bytes run from A to Z and then A, B. The pattern lets a
    // receiver tell where bytes were lost.
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>('A' + i % 26);
    return s;
}

// Looks at the whole command and not at its single parts, so the "?" and the VOUT or IOUT may
// stand in different parts of a combined command.
bool isReadingQuery(std::string_view command)
{
    std::string up(command);
    for (char &c : up)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return up.find('?') != std::string::npos
           && (up.find("VOUT") != std::string::npos || up.find("IOUT") != std::string::npos);
}

std::string withNulAfterPoint(const std::string &reply)
{
    const std::size_t point = reply.find('.');
    if (point == std::string::npos)
        return reply;
    std::string out = reply;
    // The count-and-character form of insert is used because "\0" given as a C string would count
    // as empty. In a joined reply only the first value is affected.
    out.insert(point + 1, 1, '\0');
    return out;
}

std::string Quirks::shape(const std::string &modelReply, const std::string &lineEnd, std::mt19937 &rng)
{
    // This comes before the flood test, so a command the model leaves unanswered, or one met while
    // silent, does not use up a pending flood.
    if (modelReply.empty() || silent)
        return std::string();
    if (flood > 0) {
        const long n = flood;
        flood = 0;
        return floodBytes(n);
    }
    if (hasFixedReply)
        return fixedReply;
    if (garbage) {
        // Printable, and nothing a number parser could take: no digits, signs,
        // points, blanks, no 'e'/'E' (exponent) and no 'n'/'N' ("nan", "inf").
        static const char kChars[] = "ABCDFGHIJKLMOPQRSTUWXYZabcdfghijklmopqrstuwxyz!#$%&()*/:<=>?@[]^_{|}~";
        std::uniform_int_distribution<int> len(4, 24);
        // Both bounds are inclusive and sizeof counts the closing NUL, so the last usable index is
        // sizeof - 2.
        std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
        std::string g;
        const int n = len(rng);
        for (int i = 0; i < n; ++i)
            g += kChars[pick(rng)];
        return g + lineEnd;
    }
    return modelReply + lineEnd;
}

// ---------------------------------------------------------------- text helpers

bool parseNumber(std::string_view text, double &out)
{
    std::string_view s = trim(text);
    // from_chars accepts no leading plus sign, so it is removed here. The second test refuses
    // "+-5", which would otherwise be read as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-')
            return false;
    }
    if (s.empty())
        return false;
    double v = 0.0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // The end pointer must reach the end of the text, or "5V" would pass as 5. from_chars also
    // accepts "inf" and "nan", which the last test refuses.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool parseInt(std::string_view text, long &out)
{
    std::string_view s = trim(text);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-')
            return false;
    }
    if (s.empty())
        return false;
    long v = 0;
    // A value outside the range of long sets an error code, so it is refused and not wrapped.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return false;
    out = v;
    return true;
}

std::string formatFixed(double v, int decimals)
{
    if (v == 0.0)
        v = 0.0; // no "-0.00"
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    // Fixed notation writes out every digit, so a huge value such as 1e100 does not fit the buffer
    // and gives "?".
    if (r.ec != std::errc())
        return "?";
    return std::string(buf, r.ptr);
}

std::string formatShort(double v)
{
    if (std::isfinite(v))
        v = std::round(v * 1e6) / 1e6;
    // Rounding a tiny negative value such as -1e-7 gives negative zero, which would be written as
    // "-0".
    if (v == 0.0)
        v = 0.0;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec != std::errc())
        return "?";
    return std::string(buf, r.ptr);
}

std::string escapeBytes(std::string_view bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size());
    for (const char ch : bytes) {
        // Where char is signed, a byte such as 0x9B would be negative and the shift below would
        // index outside the hex table.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\r':
            s += "\\r";
            break;
        case '\n':
            s += "\\n";
            break;
        case '\t':
            s += "\\t";
            break;
        // Doubling the backslash keeps the text unambiguous, so unescapeC can turn it back into
        // the same bytes.
        case '\\':
            s += "\\\\";
            break;
        default:
            if (c < 32 || c >= 127) {
                s += "\\x";
                s += hex[c >> 4];
                s += hex[c & 15];
            } else {
                s += ch;
            }
        }
    }
    return s;
}

// The result is collected in a local string and handed over at the end, so out keeps its old
// content when an escape is refused.
bool unescapeC(std::string_view text, std::string &out)
{
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string s;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            s += c;
            continue;
        }
        if (++i >= text.size())
            return false; // lone backslash at the end
        const char e = text[i];
        switch (e) {
        case '\\':
            s += '\\';
            break;
        case '\'':
            s += '\'';
            break;
        case '"':
            s += '"';
            break;
        case '?':
            s += '?';
            break;
        case 'a':
            s += '\a';
            break;
        case 'b':
            s += '\b';
            break;
        case 'f':
            s += '\f';
            break;
        case 'n':
            s += '\n';
            break;
        case 'r':
            s += '\r';
            break;
        case 't':
            s += '\t';
            break;
        case 'v':
            s += '\v';
            break;
        case 'x': {
            int v = 0, digits = 0;
            // At most two digits are taken, unlike C, where \x takes all hex digits that follow:
            // "\x41B" gives "A" and then "B". The index stays on the last digit used, since the
            // for loop steps past it.
            while (digits < 2 && i + 1 < text.size() && hexValue(text[i + 1]) >= 0) {
                v = v * 16 + hexValue(text[++i]);
                ++digits;
            }
            if (digits == 0)
                return false;
            s += static_cast<char>(v);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                int v = e - '0', digits = 1;
                while (digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
                    v = v * 8 + (text[++i] - '0');
                    ++digits;
                }
                // Three octal digits can reach 511, so "\377" (255) is the highest that fits a
                // byte and "\400" (256) is refused.
                if (v > 255)
                    return false;
                s += static_cast<char>(v);
            } else {
                return false;
            }
        }
    }
    out = s;
    return true;
}

std::string logTime(WallTime t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    long milli = static_cast<long>(ms % 1000);
    // Division truncates toward zero, so times before the epoch leave a negative rest: -1 ms gives
    // second 0 and -1, turned here into second -1 and 999.
    if (milli < 0) {
        milli += 1000;
        --secs;
    }
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03ld", tm.tm_hour, tm.tm_min, tm.tm_sec, milli);
    return buf;
}

std::string logLine(WallTime t, std::string_view command) { return logTime(t) + "\t" + escapeBytes(command) + "\n"; }

bool writeFileAtomic(const std::string &path, const std::string &text)
{
    // The temporary file lies in the target's folder because rename cannot cross file systems. The
    // process number keeps two processes writing the same path from sharing it.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // write may take only part of the text, so the loop goes on from done; a call interrupted
        // by a signal before writing anything is simply repeated.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // close and unlink can overwrite errno, so the cause of the failure is kept and put
            // back for the caller.
            const int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            errno = e;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close. In that case rename is not reached,
    // and the earlier file at path stays as it was.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        return false;
    }
    return true;
}

} // namespace psusim
