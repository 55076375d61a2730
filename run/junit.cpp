/*
 * Turns the record of a run into a JUnit-style XML report and saves it. Each step entry first
 * becomes a test case held in memory; cases about the run's end are appended when it was
 * incomplete or its link failed. Only then are failures, errors and skips counted, because the
 * totals are attributes of the opening elements and must be known before any case is written. The
 * suite's properties follow, then the cases in list order. The finished bytes go to the file in
 * one save, so building the XML needs no file at all.
 */
#include "run/junit.h"

#include "core/textfmt.h"
#include "core/wholefile.h"
#include "run/csvlog.h"
#include "run/runtext.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QXmlStreamWriter>

namespace {

// One test case between judging and writing. The kind selects the element written inside it;
// message becomes that element's attribute, and text its body, or the system-out of a passed case.
// A skipped case writes its message only.
struct _case {
    QString name;
    double seconds = 0;
    enum Kind { Pass, Failure, Error, Skipped } kind = Pass;
    QString message;
    QString text;
    QString type; // of an error or failure; empty: by its kind
};

QString seconds3(double s) { return QString::number(s, 'f', 3); }

// The readings that did not come in a step: "vout1 (3 of 5 cycles)".
QStringList missingReadings(const _stepResult &r)
{
    QStringList out;
    for (int q = 0; q < kQuantities; ++q) {
        // Quantities come in pairs per output, so q / 2 is the output's index: q = 2 and q = 3
        // both look at read[1]. Outputs that were not read cannot miss a reading.
        if (!r.read[q / 2])
            continue;
        // With 5 cycles and 2 readings, 3 are missing. A step without any cycle gives 0 here and
        // so is not reported as missing readings.
        const int missing = r.cycles - r.readings[q];
        if (missing > 0)
            out << QStringLiteral("%1 (%2 of %3 cycles)").arg(quantityName(q)).arg(missing).arg(r.cycles);
    }
    return out;
}

// What the step read against its bounds: "vout2 0.50 .. 0.50, Vo2_L 4.5".
QString stepDetails(const _stepResult &r, const QString &vFormat, const QString &iFormat)
{
    QStringList lines;
    for (int q = 0; q < kQuantities; ++q) {
        if (!r.read[q / 2])
            continue;
        // Within a pair the even quantity is the voltage and the odd one the current, which
        // decides the number pattern.
        const QString &pattern = q % 2 ? iFormat : vFormat;
        QString line = quantityName(q) + QStringLiteral(": ");
        // The minimum and maximum are used only when at least one reading was a number. The
        // decimal sign is fixed to a point, so the text does not vary with regional settings.
        if (r.readings[q] > 0)
            line += formatNumber(r.min[q], pattern, QLatin1Char('.')) + QStringLiteral(" .. ")
                    + formatNumber(r.max[q], pattern, QLatin1Char('.'));
        else
            line += QStringLiteral("no reading");
        QStringList b;
        // Fifteen significant digits print a bound such as 0.1 as "0.1"; seventeen would show its
        // binary rounding error.
        if (boundGiven(r.bounds.low[q]))
            b << lowBoundName(q) + QLatin1Char(' ') + QString::number(r.bounds.low[q], 'g', 15);
        if (boundGiven(r.bounds.high[q]))
            b << highBoundName(q) + QLatin1Char(' ') + QString::number(r.bounds.high[q], 'g', 15);
        if (!b.isEmpty())
            line += QStringLiteral("; ") + b.join(QStringLiteral(", "));
        lines << line;
    }
    if (!r.unchecked.isEmpty())
        lines << QStringLiteral("not checked (output not read): ") + r.unchecked.join(QLatin1Char(' '));
    lines << QStringLiteral("cycles: %1").arg(r.cycles);
    return lines.join(QLatin1Char('\n'));
}

QString interfaceText(const _recordFacts &f)
{
    // Only "gpib" and "usb" are told apart; any other interface kind is worded as RS-232.
    if (f.interfaceKind == QLatin1String("gpib"))
        return QStringLiteral("GPIB%1 address %2").arg(f.gpibBoard).arg(f.gpibAddress);
    return QStringLiteral("%1 COM%2 (%3) at %4 baud")
        .arg(f.interfaceKind == QLatin1String("usb") ? QStringLiteral("USB") : QStringLiteral("RS-232"))
        .arg(f.port)
        .arg(f.device)
        .arg(f.baud);
}

// How a run that did not finish ended, for its "run end" error.
QString endText(RunEndedBy how)
{
    // There is no default case, so a compiler that checks enum switches can point out an ending
    // added later. Finished leaves the switch and yields an empty text.
    switch (how) {
    case RunEndedBy::Stopped:
        return QStringLiteral("the run was stopped before its end");
    case RunEndedBy::Signal:
        return QStringLiteral("the run was ended by a signal before its end");
    case RunEndedBy::LinkLost:
        return QStringLiteral("the link was lost: the run ended before its end");
    case RunEndedBy::GaveUp:
        return QStringLiteral("the instrument stopped answering: the run gave up before its end");
    case RunEndedBy::Finished:
        break;
    }
    return QString();
}

QString stepName(int loop, int step)
{
    // The step is padded with zeros to at least three digits, so loop 2, step 7 gives "loop 2 step
    // 007" and names sort in step order up to step 999.
    return QStringLiteral("loop %1 step %2").arg(loop).arg(step, 3, 10, QLatin1Char('0'));
}

// The test case of one step entry: passed, a failure (a bound), an error (readings that
// did not come) or skipped (no bound checked).
_case stepCase(const _recordEntry &e, const _runInfo &info)
{
    const _stepResult &r = e.result;
    _case c;
    c.name = stepName(r.loop, r.step);
    c.seconds = double(e.durationMs) / 1000.0;
    c.text = stepDetails(r, info.vFormat, info.iFormat);
    const QStringList missing = missingReadings(r);
    QStringList bounds;
    // Entries ending in "=n/a" stand for no value, so they are kept out of the list of failed
    // bounds; the missing readings are worked out from the counts instead.
    for (const QString &f : r.failed) {
        if (!f.endsWith(QLatin1String("=n/a")))
            bounds << f;
    }
    // Missing readings are tested before the verdict: a step that lacks a reading is an error even
    // if a bound failed as well, and the failed bounds are then added to its message. A passing
    // verdict matches no branch and keeps the default kind.
    if (!missing.isEmpty()) {
        c.kind = _case::Error;
        c.message = QStringLiteral("no reading: ") + missing.join(QStringLiteral(", "));
        if (!bounds.isEmpty())
            c.message += QStringLiteral("; failed: ") + bounds.join(QLatin1Char(' '));
    } else if (r.verdict() == Verdict::Fail) {
        c.kind = _case::Failure;
        c.message = QStringLiteral("failed: ") + bounds.join(QLatin1Char(' '));
    } else if (r.verdict() == Verdict::None) {
        c.kind = _case::Skipped;
        c.message = r.cycles ? QStringLiteral("no bound given") : QStringLiteral("no read-back cycle");
    }
    return c;
}

// The cases after the steps: for a run that did not finish, the steps of its last loop
// that never ran, then how it ended; for one that finished with failed exchanges, that
// error when no step shows one.
void addEndCases(const RunRecord &rec, QList<_case> *cases)
{
    const _runInfo &info = rec.tally().info();
    const RunEndedBy how = rec.endInfo().how;
    if (how != RunEndedBy::Finished) {
        // Incomplete: the steps of the last loop that never ran, then how the run ended.
        const int loop = rec.loopsRun();
        const int last = rec.lastStepStarted();
        const int steps = info.stepCount;
        // If step 3 of 5 was the last one started, steps 4 and 5 are added as skipped. A run that
        // ended before its first loop has loop 0 and adds none. Loops that never began get no
        // cases of their own.
        for (int s = last + 1; loop > 0 && s <= steps; ++s) {
            _case c;
            c.name = stepName(loop, s);
            c.kind = _case::Skipped;
            c.message = QStringLiteral("not run: ") + endText(how);
            *cases << c;
        }
        _case c;
        c.name = QStringLiteral("run end");
        c.kind = _case::Error;
        c.type = QStringLiteral("incomplete");
        c.message = endText(how);
        c.text = QStringLiteral("ended by: %1\nloops run: %2").arg(runEndWord(how)).arg(loop);
        if (loop > 0)
            c.text += QStringLiteral("\nlast step started: %1 of %2").arg(last).arg(steps);
        // An endless run has no planned number of loops to compare with, so the line is left out.
        if (info.loopCount != kInfiniteLoops)
            c.text += QStringLiteral("\nloops: %1").arg(info.loopCount);
        *cases << c;
    } else if (rec.endInfo().linkFailed) {
        // A step that is already an error makes the link trouble visible. Without one, this extra
        // case keeps a finished run with a failed link from being reported without any error.
        bool anyError = false;
        for (const _case &c : *cases)
            anyError = anyError || c.kind == _case::Error;
        if (!anyError) {
            _case c;
            c.name = QStringLiteral("run end");
            c.kind = _case::Error;
            c.message = QStringLiteral("the link failed during the run");
            *cases << c;
        }
    }
}

// The run's facts as the suite's properties.
void writeProperties(QXmlStreamWriter &w, const RunRecord &rec)
{
    const _runInfo &info = rec.tally().info();
    const _recordFacts &facts = rec.facts();
    const QString verdict = rec.verdictName();
    QList<QPair<QString, QString>> props{
        {QStringLiteral("tool_version"), facts.toolVersion},
        {QStringLiteral("model"), info.model},
        {QStringLiteral("identity"), facts.identity},
        {QStringLiteral("interface"), interfaceText(facts)},
    };
    // the unit under test, the operator, the station: those given
    const QPair<QString, QString> unit[] = {{QStringLiteral("dut"), facts.unit.dut},
                                            {QStringLiteral("operator"), facts.unit.operatorName},
                                            {QStringLiteral("station"), facts.unit.station}};
    // Empty entries are left out here, whereas the other properties are written even when their
    // value is empty.
    for (const auto &u : unit) {
        if (!u.second.isEmpty())
            props << u;
    }
    props << QList<QPair<QString, QString>>{
        {QStringLiteral("script"), facts.scriptPath},
        {QStringLiteral("script_sha256"), facts.scriptSha256},
        {QStringLiteral("report"), info.reportPath},
        {QStringLiteral("record"), rec.path()},
        {QStringLiteral("start"), isoTimeMs(rec.start())},
        {QStringLiteral("end"), isoTimeMs(rec.end())},
        {QStringLiteral("ended_by"), runEndWord(rec.endInfo().how)},
        {QStringLiteral("verdict"), verdict},
        {QStringLiteral("loops_run"), QString::number(rec.loopsRun())},
        {QStringLiteral("steps_dropped"), QString::number(rec.dropped()[0] + rec.dropped()[1] + rec.dropped()[2])},
    };
    w.writeStartElement(QStringLiteral("properties"));
    for (const auto &p : props) {
        // The writer keeps an empty element open for attributes until something else is written,
        // so the two attributes must follow directly, and no end call belongs to it.
        w.writeEmptyElement(QStringLiteral("property"));
        w.writeAttribute(QStringLiteral("name"), p.first);
        w.writeAttribute(QStringLiteral("value"), p.second);
    }
    w.writeEndElement();
}

void writeCase(QXmlStreamWriter &w, const _case &c, const QString &className)
{
    w.writeStartElement(QStringLiteral("testcase"));
    w.writeAttribute(QStringLiteral("name"), c.name);
    w.writeAttribute(QStringLiteral("classname"), className);
    w.writeAttribute(QStringLiteral("time"), seconds3(c.seconds));
    switch (c.kind) {
    case _case::Pass:
        break;
    case _case::Skipped:
        w.writeEmptyElement(QStringLiteral("skipped"));
        w.writeAttribute(QStringLiteral("message"), c.message);
        break;
    case _case::Failure:
    case _case::Error:
        w.writeStartElement(c.kind == _case::Failure ? QStringLiteral("failure") : QStringLiteral("error"));
        w.writeAttribute(QStringLiteral("message"), c.message);
        // A type set by the case itself wins, as "incomplete" does for the run end; otherwise a
        // failure is typed "bounds" and an error "instrument".
        w.writeAttribute(QStringLiteral("type"), !c.type.isEmpty()          ? c.type
                                                 : c.kind == _case::Failure ? QStringLiteral("bounds")
                                                                            : QStringLiteral("instrument"));
        // The body must come after the attributes, since writing characters closes the start tag.
        // The writer escapes markup characters in it.
        w.writeCharacters(c.text);
        w.writeEndElement();
        break;
    }
    if (c.kind == _case::Pass && !c.text.isEmpty())
        w.writeTextElement(QStringLiteral("system-out"), c.text);
    w.writeEndElement();
}

} // namespace

// The name of the procedure without the time stamps at the end of its file name, so that runs of
// stamped copies share one suite and class name.
QString procedureName(const QString &scriptPath)
{
    if (scriptPath.isEmpty())
        return QStringLiteral("procedure");
    const QString base = QFileInfo(scriptPath).completeBaseName();
    // One or more stamps of eight and six digits are matched, at the end only:
    // "psu_12345678_123456" becomes "psu", while a stamp in the middle of a name stays. The
    // expression is static, so it is built once.
    static const QRegularExpression stamps(QStringLiteral("(_\\d{8}_\\d{6})+$"));
    QString name = base;
    name.remove(stamps);
    // A name made of nothing but stamps would become empty, so it is then kept whole.
    return name.isEmpty() ? base : name;
}

QByteArray junitXml(const RunRecord &rec)
{
    const _runInfo &info = rec.tally().info();
    const _recordFacts &facts = rec.facts();
    QList<_case> cases;
    for (const _recordEntry &e : rec.entries())
        cases << stepCase(e, info);
    addEndCases(rec, &cases);

    int failures = 0, errors = 0, skipped = 0;
    for (const _case &c : cases) {
        // Each comparison adds 0 or 1. A case has a single kind, so it is counted at most once;
        // passed cases are in the total only.
        failures += c.kind == _case::Failure;
        errors += c.kind == _case::Error;
        skipped += c.kind == _case::Skipped;
    }
    // The time is that between the run's start and end, not the sum of the steps, so it includes
    // what happened outside them. If either time is invalid it is 0.
    const double total =
        rec.start().isValid() && rec.end().isValid() ? double(rec.start().msecsTo(rec.end())) / 1000.0 : 0.0;
    const QString scriptBase = procedureName(facts.scriptPath);
    // Readers of such reports commonly split class names at dots, so dots in the script's name
    // become underscores: "a.b" gives "psutool.a_b". The replacement works on a copy, as the
    // suite's name below keeps the original.
    QString className = QStringLiteral("psutool.") + QString(scriptBase).replace(QLatin1Char('.'), QLatin1Char('_'));

    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("testsuites"));
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("psutool"));
    w.writeAttribute(QStringLiteral("tests"), QString::number(cases.size()));
    w.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    w.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    w.writeAttribute(QStringLiteral("time"), seconds3(total));

    w.writeStartElement(QStringLiteral("testsuite"));
    w.writeAttribute(QStringLiteral("name"), scriptBase + QStringLiteral(" on ") + info.model);
    w.writeAttribute(QStringLiteral("tests"), QString::number(cases.size()));
    w.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    w.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    w.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    w.writeAttribute(QStringLiteral("time"), seconds3(total));
    w.writeAttribute(QStringLiteral("timestamp"), rec.start().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    w.writeAttribute(QStringLiteral("hostname"), QSysInfo::machineHostName());
    writeProperties(w, rec);
    for (const _case &c : cases)
        writeCase(w, c, className);
    w.writeEndElement(); // testsuite
    w.writeEndElement(); // testsuites
    w.writeEndDocument();
    return out;
}

bool writeJunitFile(const QString &path, const RunRecord &record, _saveResult *result)
{
    // The result is handed out on success and on failure alike, so a caller can pass a pointer to
    // learn the details, or null if the returned bool is enough.
    const _saveResult r = saveWholeFile(path, junitXml(record));
    if (result)
        *result = r;
    return r.ok();
}
