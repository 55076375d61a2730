#pragma once
// The pieces of a procedure run that need no window: which outputs a step drives, the
// command texts it sends, how replies become readings, the waits and the progress
// position, the loop count and its caption, and the switch-off at the end.
#include "setup/commandset.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// The six settings of one step that a run reads (volts and amperes; -9999.0 = not set).
struct _stepSet {
    double Vset[3];
    double Iset[3];
};

// Output n (1..3) is active when its voltage and current are both set; the fixed output
// of a command set (the KTR-150's output 3) is active as soon as its voltage is set.
bool outputActive(const _stepSet &set, int n, CommandSet cs);

// The commands that program a step's active outputs, in the order they are logged and
// sent. The normal set: one text ("VSET1 5.00;ISET1 1.000;OUT1 1;" for each active
// output in the order 1, 2, 3), empty when no output is active. The legacy set: the
// voltage and current commands of outputs 1 and 2 when active, in order ("VSET1 5.00",
// "ISET1 1.000", "VSET2 ...", "ISET2 ..."). Numbers always with a decimal point.
QStringList programCommands(CommandSet cs, const _stepSet &set, const bool active[3], const QString &vPattern,
                            const QString &iPattern);

// The command that sets the fixed output to the voltage `v`: with the legacy set "VDD3"
// when it reads "3.3" with the pattern "0.0", "VDD5" when it reads "5" with the pattern
// "0"; else (and always with a set without a fixed output) empty.
QString fixedOutputCommand(CommandSet cs, double v);

// The number in a reply: "V" (voltage) or "A" (current) removed once with the normal
// set, "OK" removed once with the legacy set, then read as a number with a decimal point
// (whatever the regional settings). False when it is not a number.
enum class Quantity { Voltage, Current };
bool replyValue(const QString &reply, Quantity q, CommandSet cs, double *value);
// The reading text of a reply: its number formatted with `pattern` and the regional
// decimal separator (the operator reads it), or "n/a(*)" when it is not a number.
QString replyReading(const QString &reply, Quantity q, CommandSet cs, const QString &pattern);
// The reading text of a number: `pattern` with the regional decimal separator.
QString readingText(double value, const QString &pattern);
// The number a reading text shows: `value` rounded to the decimals of `pattern`.
double readingValue(double value, const QString &pattern);
// Both at once, formatting once: returns readingValue(value, pattern) and sets *text to
// readingText(value, pattern) written with `sep` (the regional separator, asked once
// per run).
double readingOf(double value, const QString &pattern, QChar sep, QString *text);
extern const QString kNoReading; // "n/a(*)"

// The readback queries of output n: "VOUTn?;" and "IOUTn?;".
QString voltageQuery(CommandSet cs, int n);
QString currentQuery(CommandSet cs, int n);

// The wait after a readback cycle: measTime - rbackTime x queries, never below 0.
uint32_t cycleWaitMs(int32_t measTime, int32_t rbackTime, int queries);

// The progress bar position: (now - loopStart, modulo 2^32) x 10000 / totalPeriod in
// 64-bit unsigned arithmetic, at most 10000 (10000 too when totalPeriod is not positive).
int progressPosition(uint32_t nowTick, uint32_t loopStartTick, int64_t totalPeriod);

// True while a step goes on with another readback cycle: the time since T0 (modulo 2^32)
// is below the period, both compared as unsigned 32-bit numbers.
bool periodRunning(uint32_t nowTick, uint32_t t0, int32_t periodMs);

// The loop count: 1 when looping is off; 999999999 for "Infinite" (blanks around it
// allowed); otherwise the text as an integer. False for a text that is not one.
constexpr int kInfiniteLoops = 999999999;
bool loopCountFrom(bool enabled, const QString &text, int *count);

// The caption of lbProcess: "(2/3)", or "(7/\u221E)" for the endless loop count.
QString loopCaption(int loop, int count);

// The step number with the step marker: "004  \u25C6".
QString stepMarkerText(int step);

// The switch-off at the end of a run: the legacy set sends "OUT0" and "VDD0" as queries;
// the normal set sends one text "OUT1 0;OUT2 0;OUT3 0;" of the used outputs (possibly
// empty) as a plain write. `query` tells which.
struct _switchOff {
    QStringList commands;
    bool query;
};
_switchOff switchOffCommands(CommandSet cs, const bool used[3]);

// The message box text for a procedure that does not start: "Step 003: negative period,
// the procedure is not started."
QString negativePeriodMessage(int step);
