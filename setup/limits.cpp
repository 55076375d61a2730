/*
 * Gathers upper limits for the outputs' voltage and current, and checks command texts against
 * them. parseLimitsText reads them from a file's text and parseLimitArguments from program
 * arguments; loadOperatorLimits lays the second over the first and records why a file was not
 * used. On the checking side, programmedSettings splits a command text into settings, beyondLimit
 * judges one of them, and typedCommandRefusal words the first that fails. The command set passed
 * in decides which commands count as settings, so it must be the one the instrument uses.
 */
#include "setup/limits.h"

#include "core/textfmt.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

const QString kLimitsFileName = QStringLiteral("limits.conf");
const QString kMaxVOption = QStringLiteral("--max-v");
const QString kMaxIOption = QStringLiteral("--max-i");

OperatorLimits operatorLimits;
OutputLimits windowLimitOptions;

namespace {

// A limit's value: digits with an optional decimal point (no sign, no exponent), then
// optionally the unit of its kind.
bool parseLimitValue(LimitKind kind, const QString &raw, double *value, QString *text)
{
    QString t = raw.trimmed();
    const QString unit = limitUnit(kind);
    // Only the unit of this kind is taken off, in its exact case. For a voltage "5 V" becomes "5",
    // while "5 A" and "5 mV" keep a letter and fail the pattern below.
    if (t.endsWith(unit))
        t = t.left(t.size() - unit.size()).trimmed();
    // Takes "5", "5." and ".5"; refuses an empty text, "-5" and "1e3".
    static const QRegularExpression number(QStringLiteral("^(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (!number.match(t).hasMatch())
        return false;
    bool ok = false;
    const double v = t.toDouble(&ok);
    // A very long row of digits fits the pattern but overflows a double.
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    *text = t;
    return true;
}

QString optionName(LimitKind kind) { return kind == LimitKind::Voltage ? kMaxVOption : kMaxIOption; }

QString quantityWord(LimitKind kind)
{
    return kind == LimitKind::Voltage ? QStringLiteral("voltage") : QStringLiteral("current");
}

// The sources of a summary group: "limits.conf" for the file's lines, the option names.
QString origin(const _limit &l)
{
    if (!l.fromOption)
        return l.source.left(l.source.lastIndexOf(QStringLiteral(" line ")));
    return l.source.left(l.source.indexOf(QLatin1Char(' ')));
}

} // namespace

bool OutputLimits::any() const
{
    for (int k = 0; k < 3; ++k) {
        if (v[k].set || i[k].set)
            return true;
    }
    return false;
}

// An output outside 1 to 3 is clamped, not reported: 0 gives the limit of output 1 and 7 that of
// output 3. Callers that must tell a bad number apart have to check it first.
const _limit &OutputLimits::of(LimitKind kind, int output) const
{
    const int k = qBound(1, output, 3) - 1;
    return kind == LimitKind::Voltage ? v[k] : i[k];
}

_limit &OutputLimits::of(LimitKind kind, int output)
{
    const int k = qBound(1, output, 3) - 1;
    return kind == LimitKind::Voltage ? v[k] : i[k];
}

QString limitName(LimitKind kind, int output)
{
    return (kind == LimitKind::Voltage ? QStringLiteral("max_v") : QStringLiteral("max_i")) + QString::number(output);
}

QString limitUnit(LimitKind kind) { return kind == LimitKind::Voltage ? QStringLiteral("V") : QStringLiteral("A"); }

QString limitText(LimitKind kind, int output, const _limit &limit)
{
    return QStringLiteral("%1 = %2 %3 (%4)").arg(limitName(kind, output), limit.text, limitUnit(kind), limit.source);
}

bool parseLimitsText(const QByteArray &text, const QString &fileName, OutputLimits *out, QString *error)
{
    // Limits are gathered here and copied to *out only after the last line, so a bad line leaves
    // *out as it was.
    OutputLimits found;
    int lineNo = 0;
    for (QByteArray raw : text.split('\n')) {
        ++lineNo;
        // Lines ending in CR LF are split at the LF; the CR would otherwise show up in the quoted
        // line of an error.
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString whole = QString::fromUtf8(raw);
        // Quotes at most 80 characters of the line. The line and the reason go in with one arg()
        // call, so a "%3" written in the file is not taken for a placeholder.
        auto fail = [&](const QString &why) {
            *error = QStringLiteral("line %1 (\"%2\"): %3").arg(lineNo).arg(whole.left(80), why);
            return false;
        };
        QString line = whole;
        // The comment goes before the "=" is looked for: "# max_v1 = 5" becomes a blank line, and
        // "max_v1 = 5 # bench" still gives 5.
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return fail(QStringLiteral("not of the form name = value"));
        const QString name = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        LimitKind kind = LimitKind::Voltage;
        int output = 0;
        for (LimitKind k : {LimitKind::Voltage, LimitKind::Current}) {
            for (int n = 1; n <= 3; ++n) {
                // Names are compared exactly, so "MAX_V1" is unknown; output then stays 0, which
                // the test after the loops reports.
                if (name == limitName(k, n)) {
                    kind = k;
                    output = n;
                }
            }
        }
        if (output == 0)
            return fail(QStringLiteral("unknown name \"%1\" (the names are max_v1, max_v2, max_v3 in volts and "
                                       "max_i1, max_i2, max_i3 in amperes)")
                            .arg(name));
        _limit &l = found.of(kind, output);
        // `found` starts with nothing set, so a set limit can only come from an earlier line of
        // this text, and its source names that line.
        if (l.set)
            return fail(QStringLiteral("%1 is given twice (first on %2)").arg(name, l.source));
        double v = 0.0;
        QString valueText;
        if (!parseLimitValue(kind, value, &v, &valueText))
            return fail(
                QStringLiteral("\"%1\" is not a number of %2 from 0 with a decimal point")
                    .arg(value, kind == LimitKind::Voltage ? QStringLiteral("volts") : QStringLiteral("amperes")));
        l.set = true;
        l.value = v;
        l.text = valueText;
        l.source = QStringLiteral("%1 line %2").arg(fileName).arg(lineNo);
        l.fromOption = false;
    }
    *out = found;
    return true;
}

bool parseLimitOption(LimitKind kind, const QString &value, OutputLimits *out, QString *error)
{
    const QString opt = optionName(kind);
    const QString example =
        kind == LimitKind::Voltage ? QStringLiteral("--max-v 1=5") : QStringLiteral("--max-i 1=0.5");
    const int eq = value.indexOf(QLatin1Char('='));
    // The output is compared as text, so "01", "+1" and " 1" are refused although toInt would take
    // them.
    const QString n = eq < 0 ? QString() : value.left(eq);
    if (eq < 0 || (n != QLatin1String("1") && n != QLatin1String("2") && n != QLatin1String("3"))) {
        *error = QStringLiteral("%1: '%2' is not OUTPUT=%3 with an output from 1 to 3 (%4)")
                     .arg(opt, value, kind == LimitKind::Voltage ? QStringLiteral("VOLTS") : QStringLiteral("AMPERES"),
                          example);
        return false;
    }
    const int output = n.toInt();
    double v = 0.0;
    QString text;
    const QString number = value.mid(eq + 1);
    // parseLimitValue trims blanks, so they are looked for here first: "1=5V" is accepted, "1=5 V"
    // is not.
    const bool blank = std::any_of(number.begin(), number.end(), [](QChar c) { return c.unicode() <= 32; });
    if (blank || !parseLimitValue(kind, number, &v, &text)) {
        *error = QStringLiteral("%1: '%2' is not a number of %3 from 0 with a decimal point (%4)")
                     .arg(opt, number, kind == LimitKind::Voltage ? QStringLiteral("volts") : QStringLiteral("amperes"),
                          example);
        return false;
    }
    _limit &l = out->of(kind, output);
    // Only an earlier option counts as a duplicate; a limit that came from a file is replaced.
    if (l.set && l.fromOption) {
        *error = QStringLiteral("%1: output %2 is given twice").arg(opt).arg(output);
        return false;
    }
    l.set = true;
    l.value = v;
    l.text = text;
    // Built from the parsed parts, so "1=5V" is recorded as "--max-v 1=5". origin() relies on the
    // blank after the option name.
    l.source = QStringLiteral("%1 %2=%3").arg(opt).arg(output).arg(text);
    l.fromOption = true;
    return true;
}

bool isLimitArgument(const QString &arg)
{
    for (const QString &opt : {kMaxVOption, kMaxIOption}) {
        // The "=" is part of the prefix, so a longer name such as "--max-volts" does not match.
        if (arg == opt || arg.startsWith(opt + QLatin1Char('=')))
            return true;
    }
    return false;
}

// Options are written to *out as they are read: on false, those before the bad one are already
// set, unlike in parseLimitsText.
bool parseLimitArguments(const QStringList &args, OutputLimits *out, QString *error)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (!isLimitArgument(arg))
            continue;
        const LimitKind kind = arg.startsWith(kMaxVOption) ? LimitKind::Voltage : LimitKind::Current;
        QString value;
        if (arg.contains(QLatin1Char('='))) {
            // Cuts at the first "=" only: "--max-v=1=5" leaves "1=5" for parseLimitOption.
            value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
        } else {
            // A following argument that begins with "--" is taken as the next option, not as the
            // value.
            if (i + 1 >= args.size() || args.at(i + 1).startsWith(QLatin1String("--"))) {
                *error = QStringLiteral("option %1 needs a value").arg(arg);
                return false;
            }
            // Steps over the value, so that the loop does not look at it as an argument.
            value = args.at(++i);
        }
        if (!parseLimitOption(kind, value, out, error))
            return false;
    }
    return true;
}

OperatorLimits loadOperatorLimits(const QString &filePath, const OutputLimits &options)
{
    OperatorLimits result;
    result.filePath = filePath;
    OutputLimits fromFile;
    const QFileInfo info(filePath);
    auto notUsed = [&](const QString &why) { result.fileError = why; };
    // exists() follows a link, so a link to nothing would look like a missing file. A file that is
    // really missing matches neither branch and leaves fileError empty, which gives no message.
    if (info.isSymLink() && !info.exists()) {
        notUsed(QStringLiteral("it is a link to %1, which does not exist").arg(info.symLinkTarget()));
    } else if (info.exists()) {
        QFile file(filePath);
        if (!info.isFile()) {
            notUsed(QStringLiteral("it is not a file"));
        } else if (info.size() > kLimitsFileMaxBytes) {
            notUsed(QStringLiteral("it is larger than %1 bytes").arg(kLimitsFileMaxBytes));
        } else if (!file.open(QIODevice::ReadOnly)) {
            notUsed(QStringLiteral("it cannot be read (%1)").arg(file.errorString()));
        } else {
            const QByteArray text = file.read(kLimitsFileMaxBytes + 1);
            QString error;
            // read() returns what it got before an error, and a text cut short could parse with
            // some limits lost; the error is therefore tested before parsing.
            if (file.error() != QFileDevice::NoError)
                notUsed(QStringLiteral("it cannot be read (%1)").arg(file.errorString()));
            else if (!parseLimitsText(text, kLimitsFileName, &fromFile, &error))
                notUsed(error);
            else
                result.fileUsed = true;
        }
    }
    if (!result.fileUsed)
        fromFile = OutputLimits();
    for (LimitKind k : {LimitKind::Voltage, LimitKind::Current}) {
        for (int n = 1; n <= 3; ++n) {
            // A set option wins whether it is lower or higher than the file's value; limits
            // without an option keep the file's.
            if (options.of(k, n).set)
                fromFile.of(k, n) = options.of(k, n);
        }
    }
    result.limits = fromFile;
    return result;
}

QString limitsFileMessage(const OperatorLimits &l)
{
    // Empty both for a file that was used and for one that does not exist.
    if (l.fileError.isEmpty())
        return QString();
    return QStringLiteral("The limits file %1 is not used: %2. No limit of it is in force.")
        .arg(l.filePath, l.fileError);
}

QString limitsSummary(const OutputLimits &limits)
{
    // Groups in the order of their first limit, the limits in the order max_v1, max_i1, max_v2 ...
    QStringList groups;
    // items[g] holds the limits of groups[g]; the two lists must grow together.
    QList<QStringList> items;
    for (int n = 1; n <= 3; ++n) {
        for (LimitKind k : {LimitKind::Voltage, LimitKind::Current}) {
            const _limit &l = limits.of(k, n);
            if (!l.set)
                continue;
            const QString from = origin(l);
            int g = groups.indexOf(from);
            if (g < 0) {
                groups << from;
                items << QStringList();
                g = int(groups.size()) - 1;
            }
            items[g] << QStringLiteral("%1 %2 %3").arg(limitName(k, n), l.text, limitUnit(k));
        }
    }
    if (groups.isEmpty())
        return QStringLiteral("none");
    QStringList parts;
    for (int g = 0; g < groups.size(); ++g)
        parts << items[g].join(QStringLiteral(", ")) + QStringLiteral(" (") + groups[g] + QLatin1Char(')');
    return parts.join(QStringLiteral("; "));
}

// --- Texts that program an output ---

namespace {

// The fixed output's level that a command selects ("VDD3", "vdd 5"), nullptr for none.
const FixedLevel *fixedLevelOf(const CommandTable &t, const QString &part)
{
    static const QRegularExpression level(QStringLiteral("^([A-Z]+)\\s*(\\d+)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = level.match(part);
    if (!m.hasMatch())
        return nullptr;
    // "vdd 5" is put together again as "VDD5" before the comparison. Other commands such as
    // "VSET1" fit the pattern too but name no level, and a set without fixed levels gives nullptr
    // for all.
    const QString command = m.captured(1).toUpper() + m.captured(2);
    for (const FixedLevel &l : t.fixedLevels) {
        if (l.command == command)
            return &l;
    }
    return nullptr;
}

} // namespace

QVector<_programmed> programmedSettings(const QString &text, CommandSet set)
{
    // Splits "VSET1 50" into "VSET", "1" and " 50". The dot also matches line breaks, so a part
    // with one inside is kept as a setting instead of failing the match.
    static const QRegularExpression setting(QStringLiteral("^(VSET|ISET)\\s*(\\d+)(.*)$"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    const CommandTable &table = commandTable(set);
    QVector<_programmed> out;
    for (const QString &rawPart : text.split(QLatin1Char(';'))) {
        const QString part = trimCtl(rawPart);
        if (part.isEmpty())
            continue;
        // A level has no argument, so its value comes from the table: "VDD3" is a voltage of 3.3
        // on the fixed output.
        if (const FixedLevel *l = fixedLevelOf(table, part)) {
            _programmed p;
            p.kind = LimitKind::Voltage;
            p.output = table.fixedOutput;
            p.part = part;
            p.argument = l->reads;
            p.isNumber = true;
            p.value = p.argument.toDouble();
            out << p;
            continue;
        }
        const QRegularExpressionMatch m = setting.match(part);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const int n = m.captured(2).toInt(&ok);
        // ok is false when the digits overflow an int. With the legacy set "VSET3 5" is passed
        // over as well, as output 3 takes only its levels.
        if (!ok || !programmableOutput(set, n))
            continue; // not an output of this command set
        const QString rest = trimCtl(m.captured(3));
        if (rest.isEmpty() || rest.startsWith(QLatin1Char('?')))
            continue; // a query, or no value: nothing is programmed
        _programmed p;
        p.kind = m.captured(1).toUpper() == QLatin1String("VSET") ? LimitKind::Voltage : LimitKind::Current;
        p.output = n;
        p.part = part;
        // The value after the keyword: after blanks, or a ':', ',' or '=' some instruments take.
        QString arg = rest;
        // Takes off any mix of these characters: " 5", ":5" and ", 5" all leave "5". If nothing is
        // left, the setting is kept with an empty argument that is not a number.
        while (!arg.isEmpty()
               && (arg.at(0).unicode() <= 32 || arg.at(0) == QLatin1Char(':') || arg.at(0) == QLatin1Char(',')
                   || arg.at(0) == QLatin1Char('=')))
            arg.remove(0, 1);
        p.argument = arg;
        // Unlike a limit's value, an argument may have a sign and an exponent: "5e1" is 50.
        // "1e999" fits the pattern but is out of range, so isNumber stays false.
        if (number.match(arg).hasMatch()) {
            const double v = arg.toDouble(&ok);
            p.isNumber = ok && std::isfinite(v);
            p.value = v;
        }
        out << p;
    }
    return out;
}

bool beyondLimit(const _programmed &p, const OutputLimits &limits)
{
    const _limit &l = limits.of(p.kind, p.output);
    if (!l.set)
        return false;
    // The limit itself is allowed: with a limit of 5, "5" passes and "5.01" is beyond.
    return !p.isNumber || p.value > l.value;
}

QString typedCommandRefusal(const QString &text, CommandSet set, const OutputLimits &limits)
{
    // With no limit set, the text is not taken apart at all.
    if (!limits.any())
        return QString();
    for (const _programmed &p : programmedSettings(text, set)) {
        if (!beyondLimit(p, limits))
            continue;
        const QString what = QStringLiteral("the %1 of output %2").arg(quantityWord(p.kind)).arg(p.output);
        const QString limit = limitText(p.kind, p.output, limits.of(p.kind, p.output));
        // One arg() call fills in all the texts, so a "%1" in the typed command is shown as typed.
        if (p.isNumber)
            return QStringLiteral("Not sent: \"%1\" sets %2 to %3 %4, above the limit %5.")
                .arg(p.part, what, p.argument, limitUnit(p.kind), limit);
        return QStringLiteral("Not sent: \"%1\" sets %2 to \"%3\", which cannot be checked against the limit %4.")
            .arg(p.part, what, p.argument, limit);
    }
    return QString();
}
