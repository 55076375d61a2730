#pragma once
// The operator's limits: upper limits for the voltage and the current that each output may
// be programmed to (max_v1, max_i1 ... max_v3, max_i3), from the file limits.conf of the
// data folder and the options --max-v N=V / --max-i N=A, and the texts that program an
// output in each command set, so that a typed command or a run can be checked against
// them before anything is sent.
#include "setup/commandset.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

enum class LimitKind { Voltage, Current };

// One upper limit: not set, or a value with the place it came from.
struct _limit {
    bool set = false;
    double value = 0.0; // volts or amperes
    QString text;       // the value as written ("5", "1.25")
    QString source;     // "limits.conf line 3", "--max-v 1=5"
    bool fromOption = false;
};

struct OutputLimits {
    _limit v[3];
    _limit i[3];
    // Any limit set.
    bool any() const;
    // The limit of output 1..3.
    const _limit &of(LimitKind kind, int output) const;
    _limit &of(LimitKind kind, int output);
};

// "max_v1" ... "max_i3".
QString limitName(LimitKind kind, int output);
// "V" or "A".
QString limitUnit(LimitKind kind);
// "max_v1 = 5 V (limits.conf line 2)".
QString limitText(LimitKind kind, int output, const _limit &limit);

// The name of the file in the data folder.
extern const QString kLimitsFileName; // "limits.conf"
// Larger files are refused (no limits file is anywhere near this).
constexpr qint64 kLimitsFileMaxBytes = 64 * 1024;

// The text of limits.conf: one "name = value" per line, the names max_v1 ... max_i3, the
// value a number from 0 with a decimal point, optionally followed by its unit (V for
// max_v, A for max_i); "#" begins a comment (a whole line or the rest of one); blank lines
// are allowed; each name at most once. The limits found are set in *out with the source
// "<fileName> line N". False at the first line that breaks a rule: *error names the
// file, the line number, the line and what is wrong with it.
bool parseLimitsText(const QByteArray &text, const QString &fileName, OutputLimits *out, QString *error);

// The value of an option --max-v (kind Voltage) or --max-i (Current): "N=VALUE", N an
// output from 1 to 3, VALUE as in the file. Sets the limit with the source "--max-v N=V".
// False when the value is not of that form or the output was given that option before;
// *error names the option.
bool parseLimitOption(LimitKind kind, const QString &value, OutputLimits *out, QString *error);

// The option names.
extern const QString kMaxVOption; // "--max-v"
extern const QString kMaxIOption; // "--max-i"
// True for "--max-v", "--max-i", "--max-v=..." and "--max-i=...".
bool isLimitArgument(const QString &arg);
// The limit options among program arguments (each "--max-v N=V" or "--max-v=N=V", same
// for --max-i); every other argument is passed over. False at the first bad one.
bool parseLimitArguments(const QStringList &args, OutputLimits *out, QString *error);

// What the program works with: the limits in force and what became of limits.conf.
struct OperatorLimits {
    OutputLimits limits;
    QString filePath; // the limits.conf looked for
    bool fileUsed = false;
    QString fileError; // not empty: the file exists but was not used, and why
};
// Reads `filePath` (missing: no limit from it; unreadable or with a bad line: not used, the
// reason in fileError) and lays `options` over it (an option replaces the file's value of
// the same limit).
OperatorLimits loadOperatorLimits(const QString &filePath, const OutputLimits &options);
// The message at start about a limits file that was not used.
QString limitsFileMessage(const OperatorLimits &l);
// The limits in force, grouped by where they came from: "max_v1 5 V, max_i1 1 A
// (limits.conf); max_v2 12 V (--max-v)"; "none" when no limit is set.
QString limitsSummary(const OutputLimits &limits);

// The program's limits (set at start by the window or the command line) and the limit
// options the window was started with.
extern OperatorLimits operatorLimits;
extern OutputLimits windowLimitOptions;

// --- Texts that program an output ---

// One setting programmed by a command text.
struct _programmed {
    LimitKind kind = LimitKind::Voltage;
    int output = 0;   // 1..3
    QString part;     // the command that programs it ("VSET1 50", "VDD5")
    QString argument; // the value as sent ("50", "5" for VDD5)
    bool isNumber = false;
    double value = 0.0; // when isNumber
};

// The settings a command text programs with a command set. Both sets take commands
// without regard to case and separate several by ";". The normal set programs with
// "VSETn x" and "ISETn x" (n 1 to 3); the legacy set with "VSETn x" and "ISETn x" for
// outputs 1 and 2, and with "VDD3" and "VDD5", which set the fixed output 3 to 3.3 V
// and 5 V. Queries ("VSET1?") program nothing. An argument that is not a plain number
// ("MAX", "5V") is kept with isNumber false.
QVector<_programmed> programmedSettings(const QString &text, CommandSet set);

// Whether a programmed setting is beyond its limit (a setting that is not a plain number
// is beyond any limit set for it: it cannot be checked).
bool beyondLimit(const _programmed &p, const OutputLimits &limits);

// A typed command that programs beyond a limit: the message that refuses it (the first
// setting beyond its limit, the command, the limit and where it came from); empty when
// the text is within every limit.
QString typedCommandRefusal(const QString &text, CommandSet set, const OutputLimits &limits);
