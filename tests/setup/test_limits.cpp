// The operator's limits without a window: limits.conf and the --max-v / --max-i values,
// loading with options laid over the file, the texts that program an output in each
// command set, and a procedure checked with the texts its steps would send.
#include "procedure/steps.h"
#include "run/limitcheck.h"
#include "setup/limits.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// "max_v1=5@limits.conf line 1,max_i2=0.5@--max-i 2=0.5": the limits set, each with its source.
QString describe(const OutputLimits &l)
{
    // Entries come out by output number, voltage before current, so an expected text follows that
    // order and not the order of lines or arguments. The set flag decides, not the value: a limit
    // of 0 is listed too. Numbers print in their shortest form, so "12.0V" in a file shows as 12
    // and ".5" as 0.5.
    QStringList out;
    for (int n = 1; n <= 3; ++n) {
        for (LimitKind k : {LimitKind::Voltage, LimitKind::Current}) {
            const _limit &x = l.of(k, n);
            if (x.set)
                out << QStringLiteral("%1=%2@%3").arg(limitName(k, n)).arg(x.value).arg(x.source);
        }
    }
    return out.join(QLatin1Char(','));
}

// Builds the limits for the command and procedure tests from the text of a limits file. Empty text
// gives no limits. A bad text only warns: a failed parse leaves the result as it was, here with
// nothing set, and then a row that expects no refusal would pass without testing anything. So the
// texts given here must parse.
OutputLimits limitsFrom(const QByteArray &conf)
{
    OutputLimits l;
    QString error;
    // The name passed here becomes the source of each limit, which is why the refusals expected
    // below end in "limits.conf line N" although no file is read.
    if (!parseLimitsText(conf, kLimitsFileName, &l, &error))
        qWarning("bad limits in the test: %s", qPrintable(error));
    return l;
}

// A table of steps: each row "period|Vset1|Iset1|Vset2|Iset2|Vset3|Iset3" ("*" = not set).
void fillTable(_stepRec *table, const QStringList &rows)
{
    // Resets all kStepGridRows rows, so the caller must pass an array of at least that size.
    for (int r = 0; r < kStepGridRows; ++r)
        table[r] = _stepRec();
    for (int s = 0; s < rows.size(); ++s) {
        const QStringList f = rows[s].split(QLatin1Char('|'));
        // Steps are numbered from 1: the first text goes to table[1], and table[0] stays at its
        // defaults. There must therefore be fewer texts than kStepGridRows, as nothing here checks
        // the bound.
        _stepRec &rec = table[s + 1];
        // The period in the text is a placeholder that is never read; the steps filled here all
        // get 1000 ms.
        rec.periodMs = 1000;
        // The order must match the row format, since fields[k] takes the text at position k + 1,
        // just after the period.
        double *fields[6] = {&rec.Vset1, &rec.Iset1, &rec.Vset2, &rec.Iset2, &rec.Vset3, &rec.Iset3};
        for (int k = 0; k < 6; ++k) {
            // A short row is filled up with "*": "1|50|1" sets Vset1 to 50 and Iset1 to 1 and
            // leaves the other four at NO_VALUE.
            const QString t = f.value(k + 1, QStringLiteral("*"));
            *fields[k] = t == QLatin1String("*") ? double(NO_VALUE) : t.toDouble();
        }
    }
}

} // namespace

// Runs on tables: Qt Test calls each _data slot first, then the slot of the same name once per
// row, where QFETCH picks the columns by name and type, so a renamed column must be changed in
// both. The limits, step tables and folders are built anew for each row and nothing is kept in the
// class, so rows can be added, reordered or run alone.
class TestLimits : public QObject
{
    Q_OBJECT

private slots:
    // limits.conf: what it sets, and the first bad line named with what is wrong.
    void limitsFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("limits"); // describe(); "!" + part of the error for a bad file
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("comments and blank lines") << QByteArray("# bench 3\n\n   \n# max_v1 = 1\n") << "";
        QTest::newRow("all six, CR LF, units, comments")
            << QByteArray("max_v1 = 5\r\nmax_i1=1.5 A\r\n  max_v2 =12.0V # the 12 V rail\r\nmax_i2 = .5\r\n"
                          "max_v3 = 3.3\r\nmax_i3 = 0\r\n")
            << "max_v1=5@limits.conf line 1,max_i1=1.5@limits.conf line 2,max_v2=12@limits.conf line 3,"
               "max_i2=0.5@limits.conf line 4,max_v3=3.3@limits.conf line 5,max_i3=0@limits.conf line 6";
        QTest::newRow("no final line end") << QByteArray("max_v2 = 7") << "max_v2=7@limits.conf line 1";
        QTest::newRow("unknown name") << QByteArray("max_v1 = 5\nmax_v4 = 5\n")
                                      << "!line 2 (\"max_v4 = 5\"): unknown name \"max_v4\"";
        QTest::newRow("name in capitals") << QByteArray("MAX_V1 = 5\n") << "!line 1 (\"MAX_V1 = 5\"): unknown name";
        QTest::newRow("no equals sign") << QByteArray("# limits\nmax_v1 5\n")
                                        << "!line 2 (\"max_v1 5\"): not of the form name = value";
        QTest::newRow("given twice") << QByteArray("max_i1 = 1\n\nmax_i1 = 2\n")
                                     << "!line 3 (\"max_i1 = 2\"): max_i1 is given twice (first on limits.conf line 1)";
        QTest::newRow("decimal comma") << QByteArray("max_v1 = 5,5\n")
                                       << "!line 1 (\"max_v1 = 5,5\"): \"5,5\" is not a number of volts";
        QTest::newRow("negative") << QByteArray("max_v1 = -1\n") << "!\"-1\" is not a number of volts from 0";
        // The unit has to fit the name: "1.5 A" is accepted for max_i1 above, "2 V" is not.
        QTest::newRow("wrong unit") << QByteArray("max_i1 = 2 V\n") << "!\"2 V\" is not a number of amperes";
        QTest::newRow("no value") << QByteArray("max_v1 =\n") << "!line 1 (\"max_v1 =\")";
        // Exponents are refused in the file, although a typed command such as "VSET1:5e1" is read
        // as 50.
        QTest::newRow("exponent") << QByteArray("max_v1 = 1e1\n") << "!\"1e1\" is not a number";
        QTest::newRow("text") << QByteArray("max_v1 = five\n") << "!\"five\" is not a number";
    }
    void limitsFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, limits);
        OutputLimits l;
        l.v[0].set = true; // a failed parse leaves *out alone
        QString error;
        const bool ok = parseLimitsText(text, kLimitsFileName, &l, &error);
        // The mark cannot be confused with a list of limits, because a list starts with a limit's
        // name or is empty.
        if (limits.startsWith(QLatin1Char('!'))) {
            QVERIFY(!ok);
            QVERIFY2(error.contains(limits.mid(1)), qPrintable(error));
            // Had the flag not been set before the call, a parser that cleared its output and then
            // failed would pass unnoticed.
            QVERIFY(l.v[0].set);
        } else {
            QVERIFY2(ok, qPrintable(error));
            QCOMPARE(describe(l), limits);
        }
    }

    // --max-v / --max-i values among the arguments (the window's and the command line's).
    void limitArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("limits"); // as in limitsFile
        // Arguments that belong to something else are passed over without an error.
        QTest::newRow("none") << QStringList{"-platform", "offscreen"} << "";
        // The value may be the next argument or follow an equals sign; "--max-i=2=0.25" is split
        // at the first one into the option and "2=0.25". The source is written the same way for
        // both forms and without the unit, so "--max-v=3=3.3V" is reported as "--max-v 3=3.3".
        QTest::newRow("both kinds, both forms")
            << QStringList{"--max-v", "1=5", "--max-i=2=0.25", "--max-v=3=3.3V"}
            << "max_v1=5@--max-v 1=5,max_i2=0.25@--max-i 2=0.25,max_v3=3.3@--max-v 3=3.3";
        QTest::newRow("two outputs") << QStringList{"--max-v", "1=5", "--max-v", "2=12"}
                                     << "max_v1=5@--max-v 1=5,max_v2=12@--max-v 2=12";
        // Two options for one output conflict and are refused, unlike an option that meets a value
        // from the file, which replaces it (see loading).
        QTest::newRow("an output twice") << QStringList{"--max-v", "1=5", "--max-v", "1=6"}
                                         << "!--max-v: output 1 is given twice";
        QTest::newRow("output 4") << QStringList{"--max-i", "4=1"} << "!--max-i: '4=1' is not OUTPUT=AMPERES";
        QTest::newRow("no output") << QStringList{"--max-v", "5"} << "!--max-v: '5' is not OUTPUT=VOLTS";
        QTest::newRow("no value") << QStringList{"--max-v"} << "!option --max-v needs a value";
        // The next argument is itself an option, so it is not swallowed as the value: the error
        // names --max-v, the one left without.
        QTest::newRow("an option for a value")
            << QStringList{"--max-v", "--max-i", "1=1"} << "!option --max-v needs a value";
        // Stricter than the file, where blanks around the equals sign are allowed.
        QTest::newRow("blank") << QStringList{"--max-v", "1= 5"} << "!--max-v: ' 5' is not a number of volts";
        QTest::newRow("sign") << QStringList{"--max-v", "1=+5"} << "!--max-v: '+5' is not a number of volts";
        QTest::newRow("comma") << QStringList{"--max-i", "1=0,5"} << "!--max-i: '0,5' is not a number of amperes";
    }
    void limitArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, limits);
        OutputLimits l;
        QString error;
        const bool ok = parseLimitArguments(args, &l, &error);
        if (limits.startsWith(QLatin1Char('!'))) {
            QVERIFY(!ok);
            QVERIFY2(error.contains(limits.mid(1)), qPrintable(error));
        } else {
            QVERIFY2(ok, qPrintable(error));
            QCOMPARE(describe(l), limits);
        }
    }

    // The file in the data folder with the options over it; a file that cannot be used is
    // not used at all, and the message names it and its bad line.
    void loading_data()
    {
        QTest::addColumn<QString>("kind"); // "none", "file", "folder", "dangling link"
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("limits");
        QTest::addColumn<QString>("error"); // part of fileError; empty: none
        QTest::addColumn<QString>("summary");
        // A missing file is a normal case: there is no error and no message, just no limits from
        // it.
        QTest::newRow("no file, no option") << "none" << QByteArray() << QStringList() << ""
                                            << ""
                                            << "none";
        QTest::newRow("file") << "file" << QByteArray("max_v1 = 5\nmax_i1 = 1\n") << QStringList()
                              << "max_v1=5@limits.conf line 1,max_i1=1@limits.conf line 2"
                              << ""
                              << "max_v1 5 V, max_i1 1 A (limits.conf)";
        // The overlay works limit by limit: max_v2 goes from 12 to 6, while max_v1 keeps the
        // file's 5. In the summary, neighbours with the same source share one bracket and a change
        // of source starts a new group after ";".
        QTest::newRow("an option replaces the file's value")
            << "file" << QByteArray("max_v1 = 5\nmax_v2 = 12\n") << QStringList{"--max-v", "2=6", "--max-i", "3=0.1"}
            << "max_v1=5@limits.conf line 1,max_v2=6@--max-v 2=6,max_i3=0.1@--max-i 3=0.1"
            << ""
            << "max_v1 5 V (limits.conf); max_v2 6 V (--max-v); max_i3 0.1 A (--max-i)";
        QTest::newRow("bad line: the file is not used, the options are")
            << "file" << QByteArray("max_v1 = 5\nmax_v2 = 12 volts\n") << QStringList{"--max-i", "1=2"}
            << "max_i1=2@--max-i 1=2"
            << "line 2 (\"max_v2 = 12 volts\")"
            << "max_i1 2 A (--max-i)";
        QTest::newRow("a folder") << "folder" << QByteArray() << QStringList() << ""
                                  << "it is not a file"
                                  << "none";
        // Something does stand at the path, so this must be reported and not be taken for the case
        // of no file, which passes silently.
        QTest::newRow("a dangling link") << "dangling link" << QByteArray() << QStringList() << ""
                                         << "it is a link to"
                                         << "none";
        // The text is one long comment line that would parse without error, so nothing but its
        // size, one byte over the maximum, can get it refused.
        QTest::newRow("too large") << "file" << QByteArray(kLimitsFileMaxBytes + 1, '#') << QStringList() << ""
                                   << "larger than"
                                   << "none";
    }
    void loading()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, text);
        QFETCH(QStringList, options);
        QFETCH(QString, limits);
        QFETCH(QString, error);
        QFETCH(QString, summary);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(kLimitsFileName);
        if (kind == QLatin1String("file")) {
            // The file object ends with this block, which closes the file and writes out its
            // buffer before loadOperatorLimits reads it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(text), text.size());
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(dir.path()).mkdir(kLimitsFileName));
        } else if (kind == QLatin1String("dangling link")) {
            // The target gone.conf is never created, which makes the link dangle.
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone.conf")), path));
        }
        OutputLimits opts;
        QString optError;
        QVERIFY(parseLimitArguments(options, &opts, &optError));
        const OperatorLimits l = loadOperatorLimits(path, opts);
        QCOMPARE(l.filePath, path);
        QCOMPARE(describe(l.limits), limits);
        QCOMPARE(limitsSummary(l.limits), summary);
        if (error.isEmpty()) {
            QVERIFY2(l.fileError.isEmpty(), qPrintable(l.fileError));
            // No error does not mean that a file was used: with kind "none" both the error and
            // fileUsed must be unset.
            QCOMPARE(l.fileUsed, kind == QLatin1String("file"));
            QVERIFY(limitsFileMessage(l).isEmpty());
        } else {
            QVERIFY(!l.fileUsed);
            QVERIFY2(l.fileError.contains(error), qPrintable(l.fileError));
            const QString message = limitsFileMessage(l);
            QVERIFY2(message.startsWith(QStringLiteral("The limits file %1 is not used: ").arg(path)),
                     qPrintable(message));
            QVERIFY(message.contains(error));
        }
    }

    // What a typed text programs, by command set: commands without regard to case,
    // several separated by ";", queries and other commands passed over.
    void programmed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("settings"); // "V1=50" / "I2=?MAX" (not a number), joined by ","
        QTest::newRow("normal: one") << "VSET1 50" << false << "V1=50";
        // The OUT parts are passed over, and the ";" at the end adds no empty entry.
        QTest::newRow("normal: a step's text")
            << "VSET1 5.00;ISET1 1.000;OUT1 1;VSET3 2.50;ISET3 0.100;OUT3 1;" << false << "V1=5,I1=1,V3=2.5,I3=0.1";
        QTest::newRow("normal: lower case, blanks") << "  vset2   12.5 ; iset2 0.5" << false << "V2=12.5,I2=0.5";
        QTest::newRow("normal: colon, exponent") << "VSET1:5e1" << false << "V1=50";
        QTest::newRow("normal: queries") << "VSET1?;ISET2?;VOUT1?;*IDN?" << false << "";
        // Kept with its argument rather than dropped, so that the limit check can refuse what it
        // cannot compare. "2A" is no number here, although limits.conf accepts a unit.
        QTest::newRow("normal: not a number") << "VSET1 MAX;ISET1 2A" << false << "V1=?MAX,I1=?2A";
        QTest::newRow("normal: no output 4") << "VSET4 50" << false << "";
        QTest::newRow("normal: VDD is not of this set") << "VDD5" << false << "";
        QTest::newRow("legacy: one command") << "VSET1 5.00" << true << "V1=5";
        // The voltage is part of the command's name: VDD5 means 5 V and VDD3 means 3.3 V, not 3,
        // both on output 3.
        QTest::newRow("legacy: fixed output") << "VDD5;vdd3" << true << "V3=5,V3=3.3";
        QTest::newRow("legacy: no output 3 to set") << "VSET3 50" << true << "";
        QTest::newRow("legacy: switching") << "OUT1;VDD0;OUT0" << true << "";
    }
    void programmed()
    {
        QFETCH(QString, text);
        QFETCH(bool, legacy);
        QFETCH(QString, settings);
        QStringList got;
        // For an argument that is not a number the value is not looked at; "?" and the argument's
        // text stand in its place.
        for (const _programmed &p : programmedSettings(text, legacy ? CommandSet::Legacy : CommandSet::Normal))
            got << QStringLiteral("%1%2=%3")
                       .arg(p.kind == LimitKind::Voltage ? QLatin1Char('V') : QLatin1Char('I'))
                       .arg(p.output)
                       .arg(p.isNumber ? QString::number(p.value) : QLatin1Char('?') + p.argument);
        QCOMPARE(got.join(QLatin1Char(',')), settings);
    }

    // A typed command beyond a limit: the message names the command, the output, the value
    // and the limit with where it came from; equal to a limit is within it.
    void typedCommand_data()
    {
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("refusal"); // empty: sent
        const QByteArray conf("max_v1 = 5\nmax_i1 = 1\nmax_v3 = 3.3\n");
        QTest::newRow("no limit") << QByteArray() << "VSET1 50" << false << "";
        QTest::newRow("within") << conf << "VSET1 4.99;ISET1 1.000;OUT1 1" << false << "";
        QTest::newRow("at the limit") << conf << "VSET1 5.00" << false << "";
        QTest::newRow("above") << conf << "VSET1 50" << false
                               << "Not sent: \"VSET1 50\" sets the voltage of output 1 to 50 V, above the limit "
                                  "max_v1 = 5 V (limits.conf line 1).";
        // The first part equals its limit and passes. The message quotes just the offending part,
        // as it was typed, yet the whole text is held back.
        QTest::newRow("second part above") << conf << "VSET1 5;iset1 1.5" << false
                                           << "Not sent: \"iset1 1.5\" sets the current of output 1 to 1.5 A, above "
                                              "the limit max_i1 = 1 A (limits.conf line 2).";
        QTest::newRow("output without a limit") << conf << "VSET2 50" << false << "";
        // A value that cannot be compared is refused, not let through.
        QTest::newRow("not a number") << conf << "VSET1 MAX" << false
                                      << "Not sent: \"VSET1 MAX\" sets the voltage of output 1 to \"MAX\", which "
                                         "cannot be checked against the limit max_v1 = 5 V (limits.conf line 1).";
        QTest::newRow("query") << conf << "VSET1?" << false << "";
        QTest::newRow("legacy above") << conf << "VSET1 5.01" << true
                                      << "Not sent: \"VSET1 5.01\" sets the voltage of output 1 to 5.01 V";
        QTest::newRow("legacy VDD5 above 3.3") << conf << "VDD5" << true
                                               << "Not sent: \"VDD5\" sets the voltage of output 3 to 5 V, above the "
                                                  "limit max_v3 = 3.3 V (limits.conf line 3).";
        QTest::newRow("legacy VDD3 at 3.3") << conf << "VDD3" << true << "";
    }
    void typedCommand()
    {
        QFETCH(QByteArray, conf);
        QFETCH(QString, text);
        QFETCH(bool, legacy);
        QFETCH(QString, refusal);
        const CommandSet cs = legacy ? CommandSet::Legacy : CommandSet::Normal;
        const QString got = typedCommandRefusal(text, cs, limitsFrom(conf));
        if (refusal.isEmpty())
            QCOMPARE(got, QString());
        else
            QVERIFY2(got.startsWith(refusal), qPrintable(got));
    }

    // A procedure: the settings each step would send (the values as the model's patterns
    // write them), only for the outputs it drives; the message names the first step, cell
    // and limit and counts the others.
    void procedure_data()
    {
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("vPattern");
        QTest::addColumn<QString>("refusal"); // empty: runs
        const QByteArray conf("max_v1 = 5\nmax_i1 = 1\nmax_v2 = 12\nmax_v3 = 3.3\n");
        QTest::newRow("no limit") << QByteArray() << QStringList{"1|50|1"} << false << "0.00"
                                  << "";
        QTest::newRow("within") << conf << QStringList{"1|5|1|12|3", "1|1|0.5"} << false << "0.00"
                                << "";
        QTest::newRow("step 2 above")
            << conf << QStringList{"1|5|1", "1|50|1"} << false << "0.00"
            << "Step 002, Vset1: 50.00 V is above the limit max_v1 = 5 V (limits.conf line 1). The procedure is not "
               "started.";
        // The check uses the number as the pattern writes it: with "0.00", 5.004 becomes 5.00,
        // which equals the limit, while 5.005 in the next row becomes 5.01 and is above it.
        QTest::newRow("rounds as sent: 5.004 is 5.00") << conf << QStringList{"1|5.004|1"} << false << "0.00"
                                                       << "";
        QTest::newRow("rounds as sent: 5.005 is 5.01")
            << conf << QStringList{"1|5.005|1"} << false << "0.00"
            << "Step 001, Vset1: 5.01 V is above the limit max_v1 = 5 V (limits.conf line 1).";
        // Three decimals make the check finer: 5.0004 is still sent as 5.000.
        QTest::newRow("DVX-6480 decimals: 5.0004 is 5.000") << conf << QStringList{"1|5.0004|1"} << false << "0.000"
                                                            << "";
        // Three settings are beyond a limit: 1.5 A on output 1 in step 1, 13 V on output 2 in step
        // 2 and 4 V on output 3 in step 3. The first is named and the other two are counted. The
        // currents of outputs 2 and 3 have no limit in this file.
        QTest::newRow("current, and more")
            << conf << QStringList{"1|5|1.5", "1|*|*|13|1", "1|1|1|1|1|4|1"} << false << "0.00"
            << "Step 001, Iset1: 1.500 A is above the limit max_i1 = 1 A (limits.conf line 2). 2 more settings are "
               "beyond a limit. The procedure is not started.";
        // In this command set an output is driven when both its voltage and its current are given.
        // Step 1 lacks the current and step 2 the voltage, so even 50 V is not refused.
        QTest::newRow("output not driven: not sent, not checked")
            << conf << QStringList{"1|50|*", "1|*|*|*|*|*|1"} << false << "0.00"
            << "";
        // Here the voltage alone is enough for output 3, as it is switched by a VDD command
        // without a current. The message shows that command's fixed 5 V, not a value written with
        // the pattern.
        QTest::newRow("legacy: output 3 is VDD5")
            << conf << QStringList{"1|1|0.1", "1|*|*|*|*|5|*"} << true << "0.00"
            << "Step 002, Vset3: 5 V (VDD5) is above the limit max_v3 = 3.3 V (limits.conf line 4). The procedure "
               "is not started.";
        QTest::newRow("legacy: VDD3 within 3.3") << conf << QStringList{"1|*|*|*|*|3.3|*"} << true << "0.00"
                                                 << "";
        // 12 is above the 3.3 V limit, but no VDD command stands for it, so nothing would be sent
        // and nothing is refused.
        QTest::newRow("legacy: 12 sends no VDD") << conf << QStringList{"1|*|*|*|*|12|*"} << true << "0.00"
                                                 << "";
        QTest::newRow("legacy: output 2")
            << conf << QStringList{"1|*|*|12.5|1"} << true << "0.00"
            << "Step 001, Vset2: 12.50 V is above the limit max_v2 = 12 V (limits.conf line 3).";
    }
    void procedure()
    {
        QFETCH(QByteArray, conf);
        QFETCH(QStringList, steps);
        QFETCH(bool, legacy);
        QFETCH(QString, vPattern);
        QFETCH(QString, refusal);
        // Sized for the full grid because fillTable resets all of its rows, however few steps are
        // given.
        auto table = std::make_unique<_stepRec[]>(kStepGridRows);
        fillTable(table.get(), steps);
        const CommandSet cs = legacy ? CommandSet::Legacy : CommandSet::Normal;
        // The count includes the unused row 0: two steps give 3, for the rows 1 and 2. The pattern
        // for currents is the same in all rows, hence "1.500 A" in the expected text.
        const QString got =
            stepsRefusal(table.get(), int(steps.size()) + 1, cs, vPattern, QStringLiteral("0.000"), limitsFrom(conf));
        if (refusal.isEmpty())
            QCOMPARE(got, QString());
        else
            QVERIFY2(got.startsWith(refusal), qPrintable(got));
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLimits)
#include "test_limits.moc"
