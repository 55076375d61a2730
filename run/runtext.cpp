/*
 * Turns steps, numbers and instrument replies into text and back, and does the small time sums of
 * a run. The functions keep no state: what differs between instruments comes from the CommandTable
 * of the given command set, whose templates fill completes. Numbers meant for the instrument use a
 * point as the decimal sign, while text for display may use another one.
 */
#include "run/runtext.h"

#include "core/textfmt.h"

#include <charconv>

namespace {
// Marks a voltage or current that is not set. It is compared exactly, so it must be stored as this
// very value and not computed.
constexpr double kNotSet = -9999.0;

QString num(double v, const QString &pattern) { return formatNumberPoint(v, pattern); }

// A command template with "%1" (the output), "%2" and "%3" (the numbers) filled in.
QString fill(const QString &pattern, int n, const QString &v = QString(), const QString &i = QString())
{
    // All occurrences are replaced, and a placeholder whose number is not given vanishes. With
    // output 2 and voltage 5.00, a template "S%1:%2" would give "S2:5.00".
    QString text = pattern;
    text.replace(QLatin1String("%1"), QString::number(n));
    text.replace(QLatin1String("%2"), v);
    text.replace(QLatin1String("%3"), i);
    return text;
}
} // namespace

const QString kNoReading = QStringLiteral("n/a(*)");

bool outputActive(const _stepSet &set, int n, CommandSet cs)
{
    if (n < 1 || n > 3)
        return false;
    const int k = n - 1;
    // The fixed output needs a voltage alone; the others count as active when voltage and current
    // are both set.
    if (n == commandTable(cs).fixedOutput)
        return set.Vset[k] != kNotSet;
    return set.Vset[k] != kNotSet && set.Iset[k] != kNotSet;
}

QStringList programCommands(CommandSet cs, const _stepSet &set, const bool active[3], const QString &vPattern,
                            const QString &iPattern)
{
    const CommandTable &t = commandTable(cs);
    QStringList cmds;
    for (int k = 0; k < 3; ++k) {
        if (!active[k] || !programmableOutput(cs, k + 1))
            continue;
        const QString v = num(set.Vset[k], vPattern);
        const QString i = num(set.Iset[k], iPattern);
        for (const QString &c : t.programOutput)
            cmds << fill(c, k + 1, v, i);
    }
    // The commands are joined without a separator, so the templates must bring their own. With no
    // active output this gives a list of one empty text, where the answered case below gives an
    // empty list.
    if (!t.answered) // one text, also when it is empty
        return QStringList{cmds.join(QString())};
    return cmds;
}

QString fixedOutputCommand(CommandSet cs, double v)
{
    for (const FixedLevel &l : commandTable(cs).fixedLevels) {
        // Compares the formatted text rather than the doubles, so a value that differs only in its
        // last binary digits still finds its level. The first match wins; no match gives an empty
        // command.
        if (num(v, l.pattern) == l.reads)
            return l.command;
    }
    return QString();
}

bool replyValue(const QString &reply, Quantity q, CommandSet cs, double *value)
{
    const CommandTable &table = commandTable(cs);
    QString t = trimCtl(reply);
    const QString &unit = q == Quantity::Voltage ? table.voltageUnit : table.currentUnit;
    // Removes the first occurrence of the unit, wherever it stands; a reply without it is parsed
    // as it is. Other leftover text makes the strict parse fail.
    const int at = t.indexOf(unit);
    if (at >= 0)
        t.remove(at, unit.size());
    if (table.trimAfterUnit)
        t = trimCtl(t);
    return parseFloatStrict(t, QLatin1Char('.'), value);
}

QString readingText(double value, const QString &pattern) { return formatNumber(value, pattern); }

double readingValue(double value, const QString &pattern)
{
    double rounded = value;
    parseFloatStrict(num(value, pattern), QLatin1Char('.'), &rounded);
    return rounded;
}

// Formats the value once and returns the number that the text shows, so that text and number
// agree. The parse needs a point, so the separator is put in afterwards.
double readingOf(double value, const QString &pattern, QChar sep, QString *text)
{
    *text = formatNumberPoint(value, pattern);
    // The text is digits, at most one point and a sign (or NAN/INF): plain Latin-1.
    char buf[64];
    const int n = int(text->size());
    double rounded = value;
    if (n < int(sizeof buf)) {
        for (int k = 0; k < n; ++k)
            buf[k] = char(text->at(k).unicode());
        const std::from_chars_result r = std::from_chars(buf, buf + n, rounded);
        // A number followed by other characters would leave a partial value in rounded, so the
        // whole text must be used up or the unrounded value is returned.
        if (r.ec != std::errc() || r.ptr != buf + n)
            rounded = value;
    } else {
        parseFloatStrict(*text, QLatin1Char('.'), &rounded);
    }
    if (sep != QLatin1Char('.')) {
        const int dot = text->indexOf(QLatin1Char('.'));
        if (dot >= 0)
            (*text)[dot] = sep;
    }
    return rounded;
}

QString replyReading(const QString &reply, Quantity q, CommandSet cs, const QString &pattern)
{
    double v = 0;
    if (!replyValue(reply, q, cs, &v))
        return kNoReading;
    return readingText(v, pattern);
}

QString voltageQuery(CommandSet cs, int n) { return fill(commandTable(cs).voltageQuery, n); }

QString currentQuery(CommandSet cs, int n) { return fill(commandTable(cs).currentQuery, n); }

uint32_t cycleWaitMs(int32_t measTime, int32_t rbackTime, int queries)
{
    // The queries use up part of the measuring time and the rest is waited: 1000 ms with 3 queries
    // of 100 ms leaves 700. Readback longer than the period gives 0. The 64-bit product cannot
    // overflow.
    const int64_t w = int64_t(measTime) - int64_t(rbackTime) * queries;
    if (w <= 0)
        return 0;
    return w > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(w);
}

int progressPosition(uint32_t nowTick, uint32_t loopStartTick, int64_t totalPeriod)
{
    if (totalPeriod <= 0)
        return 10000;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 is
    // 512 ms. Of a period of 2048 ms that is position 2500 on the scale to 10000.
    const uint64_t elapsed = uint32_t(nowTick - loopStartTick);
    const uint64_t pos = elapsed * 10000u / uint64_t(totalPeriod);
    return pos > 10000u ? 10000 : int(pos);
}

bool periodRunning(uint32_t nowTick, uint32_t t0, int32_t periodMs)
{
    // Wraps like the progress above. A period of 0 is over at once; the period must not be
    // negative, since the cast would make it a very long one.
    return uint32_t(nowTick - t0) < uint32_t(periodMs);
}

// With looping off the count is 1 and the text is not looked at. The word for an endless run is
// matched with its exact case, and on text that is no number *count stays untouched.
bool loopCountFrom(bool enabled, const QString &text, int *count)
{
    if (!enabled) {
        *count = 1;
        return true;
    }
    if (trimCtl(text) == QLatin1String("Infinite")) {
        *count = kInfiniteLoops;
        return true;
    }
    int32_t n = 0;
    if (!parseIntStrict(text, &n))
        return false;
    *count = n;
    return true;
}

QString loopCaption(int loop, int count)
{
    const QString of = count == kInfiniteLoops ? QString(QChar(0x221E)) : QString::number(count);
    return QLatin1Char('(') + QString::number(loop) + QLatin1Char('/') + of + QLatin1Char(')');
}

QString stepMarkerText(int step)
{
    return formatNumber(step, QStringLiteral("000"), QLatin1Char('.')) + QStringLiteral("  ") + QChar(0x25C6);
}

_switchOff switchOffCommands(CommandSet cs, const bool used[3])
{
    const CommandTable &t = commandTable(cs);
    QStringList cmds;
    // Outputs that were used are switched off one by one where the table has a command for it,
    // then the general command follows in any case. The flag returned tells whether the commands
    // are answered.
    if (!t.switchOffOutput.isEmpty()) {
        for (int k = 0; k < 3; ++k) {
            if (used[k])
                cmds << fill(t.switchOffOutput, k + 1);
        }
    }
    cmds << t.switchOffAll;
    if (!t.answered) // one text, also when it is empty
        return {{cmds.join(QString())}, false};
    return {cmds, true};
}

QString negativePeriodMessage(int step)
{
    return QStringLiteral("Step ") + formatNumber(step, QStringLiteral("000"), QLatin1Char('.'))
           + QStringLiteral(": negative period, the procedure is not started.");
}
