// The CSV files beside the report: fields, quoting, numbers whatever the locale, and the
// two files byte by byte from a run fed as the run feeds its observers.
#include "run/csvlog.h"
#include "smallfs.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {
// A quiet NaN stands for a value that was asked for but came back without a number. csvNumber
// turns it into an empty field.
const double NA = std::numeric_limits<double>::quiet_NaN();
// Stands for a bound that is not set. csvBound turns it into an empty field, never into a number.
const double NV = NO_VALUE;

// Opens without the Text flag so that line ends reach the comparison byte for byte. A file that
// cannot be opened gives a marker text instead of an empty array, so a missing file cannot pass
// for an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// Both times come from the same ms, so they stay in step: the clock starts at 14:05:09.042, and ms
// 412 gives 14:05:09.454 beside an elapsed 0.412.
_readingSample sampleAt(int64_t ms, int loop, int step)
{
    _readingSample s;
    s.elapsedMs = ms;
    s.wallClock = QDateTime(QDate(2009, 5, 18), QTime(14, 5, 9, 42), Qt::OffsetFromUTC, 7200).addMSecs(ms);
    s.loop = loop;
    s.step = step;
    return s;
}

// k counts from 0, so k 0 fills the vout1 and iout1 columns. An output set to NaN here still
// counts as read, which is not the same as an output left unset.
void setOutput(_readingSample &s, int k, double v, double i)
{
    s.read[k] = true;
    s.v[k] = v;
    s.i[k] = i;
}
} // namespace

// The tests share one temporary folder, and CsvLog refuses a name that exists, so a test that
// writes into "output" needs a report name of its own. Messages and the default locale are put
// back around each test.
class TestCsvLog : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QStringList messages;

    // The report itself is never created; its path only serves to derive the two CSV names. The
    // formats set the decimals of measured values: two for voltages, three for currents, so 0.5123
    // is written as 0.512.
    _runInfo runInfo(const QString &name = QStringLiteral("KTR-720N_20090518_140509.txt"))
    {
        _runInfo i;
        i.model = QStringLiteral("KTR-720N");
        i.reportPath = tmp.path() + QStringLiteral("/output/") + name;
        i.start = QDateTime(QDate(2009, 5, 18), QTime(14, 5, 9));
        i.loopCount = 2;
        i.stepCount = 2;
        i.vFormat = QStringLiteral("0.00");
        i.iFormat = QStringLiteral("0.000");
        return i;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // The folder must exist before a log starts, since CsvLog does not make it: cannotCreate
        // relies on that with a folder that is left out here.
        QDir(tmp.path()).mkpath(QStringLiteral("output"));
    }
    void init() { messages.clear(); }
    // The default locale holds for the whole process. Without this reset a German or Arabic locale
    // set by one test would carry over into the next, also after a failed check.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // Only a comma, a quote, a line feed or a carriage return makes a field quoted, and quotes
    // inside are doubled. Blanks and the signs < and > do not, so a list of failed bounds stays
    // bare.
    void field_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("plain") << "5.00"
                               << "5.00";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank inside") << "vout1>Vo1_H iout2<Io2_L"
                                      << "vout1>Vo1_H iout2<Io2_L";
        QTest::newRow("comma") << "a,b"
                               << "\"a,b\"";
        QTest::newRow("quote") << "say \"hi\""
                               << "\"say \"\"hi\"\"\"";
        QTest::newRow("line feed") << "a\nb"
                                   << "\"a\nb\"";
        QTest::newRow("carriage return") << "a\rb"
                                         << "\"a\rb\"";
        QTest::newRow("non-ASCII stays") << QString::fromUtf8("\u25C6") << QString::fromUtf8("\u25C6");
    }
    void field()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(csvField(in), out);
    }

    // A null string still takes its place between two commas, text goes out as UTF-8, and the row
    // ends in CR LF.
    void row()
    {
        QCOMPARE(csvRow({QStringLiteral("a"), QString(), QStringLiteral("x,y"), QString::fromUtf8("\u25C6")}),
                 QByteArray("a,,\"x,y\",\xE2\x97\x86\r\n"));
    }

    // A trailing .txt gives way to the suffix plus .csv; a report name without it just gets them
    // appended.
    void paths_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("csv");
        QTest::newRow("readings") << "/b/output/KTR-720N_20090518_140509.txt"
                                  << ""
                                  << "/b/output/KTR-720N_20090518_140509.csv";
        QTest::newRow("steps") << "/b/output/KTR-720N_20090518_140509.txt"
                               << "_steps"
                               << "/b/output/KTR-720N_20090518_140509_steps.csv";
        QTest::newRow("no .txt") << "/b/output/x"
                                 << ""
                                 << "/b/output/x.csv";
    }
    void paths()
    {
        QFETCH(QString, report);
        QFETCH(QString, suffix);
        QFETCH(QString, csv);
        QCOMPARE(csvPathBeside(report, suffix), csv);
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << "C";
        QTest::newRow("German (decimal comma)") << "de_DE";
        QTest::newRow("French") << "fr_FR";
    }
    void numbers()
    {
        QFETCH(QString, locale);
        // Under de_DE a locale-aware conversion would write 12,35, and that comma would split the
        // field in two.
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(csvNumber(12.3456, QStringLiteral("0.00")), QStringLiteral("12.35"));
        QCOMPARE(csvNumber(0.5, QStringLiteral("0.0000")), QStringLiteral("0.5000"));
        QCOMPARE(csvNumber(-1234.5, QStringLiteral("0.000")), QStringLiteral("-1234.500"));
        QCOMPARE(csvNumber(NA, QStringLiteral("0.00")), QString());
        QCOMPARE(csvBound(5.1), QStringLiteral("5.1"));
        QCOMPARE(csvBound(-0.25), QStringLiteral("-0.25"));
        // A bound is written with the digits it needs and no exponent; a plain six-digit %g
        // conversion would give 1e+06 here.
        QCOMPARE(csvBound(1000000), QStringLiteral("1000000"));
        QCOMPARE(csvBound(NV), QString());
        QCOMPARE(csvSeconds(0), QStringLiteral("0.000"));
        QCOMPARE(csvSeconds(12345), QStringLiteral("12.345"));
        // This count of milliseconds does not fit in 32 bits, so the value has to stay 64 bits
        // wide all the way.
        QCOMPARE(csvSeconds(3600000007LL), QStringLiteral("3600000.007"));
        // The sign needs care: -1005 divides into -1 and a remainder of -5, and the remainder must
        // come out as 005 without a second minus.
        QCOMPARE(csvSeconds(-1005), QStringLiteral("-1.005"));
        QCOMPARE(csvSeconds(7), QStringLiteral("0.007"));
    }

    // Offsets are in seconds: -12600 is 3 h 30 min west, hence -03:30. UTC is spelled +00:00, not
    // Z.
    void isoTime_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTC+2") << 7200 << "2009-05-18T14:05:09.042+02:00";
        QTest::newRow("UTC") << 0 << "2009-05-18T14:05:09.042+00:00";
        QTest::newRow("UTC-3:30") << -12600 << "2009-05-18T14:05:09.042-03:30";
    }
    void isoTime()
    {
        QFETCH(int, offset);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(QStringLiteral("ar_EG"))); // other digits must not leak in
        const QDateTime t(QDate(2009, 5, 18), QTime(14, 5, 9, 42), Qt::OffsetFromUTC, offset);
        QCOMPARE(isoTimeMs(t), text);
        // An invalid time gives an empty field rather than some placeholder text.
        QCOMPARE(isoTimeMs(QDateTime()), QString());
    }

    // A two-loop run, German locale: every field of both files.
    void wholeRun()
    {
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        CsvLog log([this](const QString &m) { messages << m; });
        const _runInfo info = runInfo();
        log.runStarted(info);
        const QString csv = tmp.path() + QStringLiteral("/output/KTR-720N_20090518_140509.csv");
        const QString steps = tmp.path() + QStringLiteral("/output/KTR-720N_20090518_140509_steps.csv");
        QCOMPARE(log.readingsPath(), csv);
        QCOMPARE(log.stepsPath(), steps);
        // the header is on disk at once
        QCOMPARE(readAll(csv), QByteArray("time,elapsed_s,loop,step,vout1,iout1,vout2,iout2,vout3,iout3,verdict,"
                                          "failed\r\n"));

        // A blank record has no bound set, so only the bounds assigned below can be checked or
        // appear in the steps file.
        _stepRec s1 = blankRec();
        s1.Vo1_H = 5.1;
        s1.Vo1_L = 4.9;
        s1.Io2_H = 0.3;
        s1.Vo3_H = 1; // output 3 not active: not checked
        const _stepRec s2 = blankRec();
        const bool act12[3] = {true, true, false};
        const bool act1[3] = {true, false, false};

        // The calls follow the order of a run: run, loop, step, then the samples of that step. A
        // step's row sums up the samples fed since its stepStarted.
        log.loopStarted(1);
        log.stepStarted(1, 1, s1, act12);
        // Both outputs keep their bounds: 5.0 lies between 4.9 and 5.1, and 0.2 is under 0.3. The
        // row passes.
        _readingSample a = sampleAt(412, 1, 1);
        setOutput(a, 0, 5.0, 0.5123);
        setOutput(a, 1, 12.0, 0.2);
        log.sample(a);
        // flushed row by row
        QCOMPARE(csvRows(csv).size(), 2);
        // Two bounds break at once, 5.2 over 5.1 and 0.35 over 0.3. The missing current of output
        // 1 does not count as a failure because no bound is set for it.
        _readingSample b = sampleAt(650, 1, 1);
        setOutput(b, 0, 5.2, NA);
        setOutput(b, 1, 12.0, 0.35);
        log.sample(b);
        log.stepStarted(1, 2, s2, act1);
        _readingSample c = sampleAt(1100, 1, 2);
        setOutput(c, 0, 3.3, 0.33);
        log.sample(c);
        log.loopStarted(2);
        log.stepStarted(2, 1, s1, act12);
        // Here the value without a number belongs to a voltage that has bounds, so it fails as
        // vout1=n/a instead of being passed over.
        _readingSample d = sampleAt(2412, 2, 1);
        setOutput(d, 0, NA, 0.5);
        setOutput(d, 1, 12.0, 0.2);
        log.sample(d);
        log.runEnded(true);

        const QList<QStringList> rows = csvRows(csv);
        QCOMPARE(rows.size(), 5);
        // Splits at each comma and knows nothing of quotes, which works because no expected field
        // holds a comma. Empty parts are kept, so trailing commas count as fields.
        auto row = [](const char *s) { return QString::fromLatin1(s).split(QLatin1Char(',')); };
        QCOMPARE(rows[1], row("2009-05-18T14:05:09.454+02:00,0.412,1,1,5.00,0.512,12.00,0.200,,,pass,"));
        QCOMPARE(rows[2], row("2009-05-18T14:05:09.692+02:00,0.650,1,1,5.20,,12.00,0.350,,,fail,"
                              "vout1>Vo1_H iout2>Io2_H"));
        // Step 2 has no bounds, so there is nothing to judge and the verdict stays empty rather
        // than reading pass.
        QCOMPARE(rows[3], row("2009-05-18T14:05:10.142+02:00,1.100,1,2,3.30,0.330,,,,,,"));
        QCOMPARE(rows[4], row("2009-05-18T14:05:11.454+02:00,2.412,2,1,,0.500,12.00,0.200,,,fail,vout1=n/a"));

        const QList<QStringList> srows = csvRows(steps);
        QCOMPARE(srows.size(), 5);
        QCOMPARE(srows[0], row("loop,step,cycles,vout1_min,vout1_max,iout1_min,iout1_max,vout2_min,vout2_max,"
                               "iout2_min,iout2_max,vout3_min,vout3_max,iout3_min,iout3_max,Vo1_H,Vo1_L,Io1_H,"
                               "Io1_L,Vo2_H,Vo2_L,Io2_H,Io2_L,Vo3_H,Vo3_L,Io3_H,Io3_L,verdict,failed,unchecked,"
                               "note"));
        // Two cycles: vout1 spans 5.00 to 5.20, while iout1 shows 0.512 twice because the reading
        // without a number is left out. Bounds keep their own digits, 5.1 and not 5.10. Vo3_H is
        // set but output 3 is not active, so it is listed as unchecked.
        QCOMPARE(srows[1], row("1,1,2,5.00,5.20,0.512,0.512,12.00,12.00,0.200,0.350,,,,,5.1,4.9,,,,,0.3,,1,,,,"
                               "fail,vout1>Vo1_H iout2>Io2_H,Vo3_H,"));
        QCOMPARE(srows[2], row("1,2,1,3.30,3.30,0.330,0.330,,,,,,,,,,,,,,,,,,,,,,,,"));
        // The same step in loop 2 starts afresh with one cycle. Its only vout1 reading had no
        // number, so minimum and maximum stay empty.
        QCOMPARE(srows[3], row("2,1,1,,,0.500,0.500,12.00,12.00,0.200,0.200,,,,,5.1,4.9,,,,,0.3,,1,,,,"
                               "fail,vout1=n/a,Vo3_H,"));
        // The run row adds up the cycles, 2 + 1 + 1 = 4, and fails because steps failed. The
        // argument true of runEnded gives the note stopped; false gives finished.
        QCOMPARE(srows[4], row("run,,4,,,,,,,,,,,,,,,,,,,,,,,,,fail,,,stopped"));
        // 31 columns: 3 for loop, step and cycles, 12 minima and maxima, 12 bounds, and 4 from
        // verdict to note. The run row is padded to the same width.
        for (const QStringList &r : srows)
            QCOMPARE(r.size(), 31);
        QVERIFY(messages.isEmpty());
        QCOMPARE(log.tally().runVerdict(), Verdict::Fail);
    }

    void passingRunEndsFinished()
    {
        CsvLog log;
        log.runStarted(runInfo(QStringLiteral("pass.txt")));
        log.loopStarted(1);
        _stepRec r = blankRec();
        // The current fed below is exactly this bound and must pass: a bound itself still belongs
        // to the allowed range.
        r.Io1_L = 0.1;
        const bool act[3] = {true, false, false};
        log.stepStarted(1, 1, r, act);
        _readingSample a = sampleAt(100, 1, 1);
        setOutput(a, 0, 5, 0.1);
        log.sample(a);
        log.runEnded(false);
        const QList<QStringList> srows = csvRows(log.stepsPath());
        QCOMPARE(srows.last().at(0), QStringLiteral("run"));
        QCOMPARE(srows.last().at(2), QStringLiteral("1"));
        // Counted from 0, column 27 is the verdict and column 30 the note.
        QCOMPARE(srows.last().at(27), QStringLiteral("pass"));
        QCOMPARE(srows.last().at(30), QStringLiteral("finished"));
        QCOMPARE(srows[1].at(27), QStringLiteral("pass"));
    }

    // A loop count of 0: both files hold their header, the steps file the run row.
    void noStep()
    {
        CsvLog log;
        log.runStarted(runInfo(QStringLiteral("empty.txt")));
        log.runEnded(false);
        QCOMPARE(csvRows(log.readingsPath()).size(), 1);
        const QList<QStringList> srows = csvRows(log.stepsPath());
        QCOMPARE(srows.size(), 2);
        QCOMPARE(srows[1].join(QLatin1Char(',')), QStringLiteral("run,,0,,,,,,,,,,,,,,,,,,,,,,,,,,,,finished"));
    }

    // Names that are taken are never written to: a second run under the same name (which
    // the run's own file names rule out) and a symlink planted at a name both find their
    // files created by someone else; nothing is appended, no link is followed.
    void takenNamesAreNeverWritten()
    {
        // The shortest full run, one step with one sample: it gives the readings file a header and
        // one row.
        auto oneRun = [this](CsvLog &log, const QString &name) {
            log.runStarted(runInfo(name));
            log.loopStarted(1);
            const bool act[3] = {true, false, false};
            log.stepStarted(1, 1, blankRec(), act);
            _readingSample a = sampleAt(100, 1, 1);
            setOutput(a, 0, 5, 0.1);
            log.sample(a);
            log.runEnded(false);
        };
        const QString base = tmp.path() + QStringLiteral("/output/same");
        {
            // The block ends the first log before its files are read back and before the second
            // log tries the same names.
            CsvLog first;
            oneRun(first, QStringLiteral("same.txt"));
        }
        const QByteArray readings = readAll(base + QStringLiteral(".csv"));
        const QByteArray steps = readAll(base + QStringLiteral("_steps.csv"));
        CsvLog second([this](const QString &m) { messages << m; });
        oneRun(second, QStringLiteral("same.txt"));
        QCOMPARE(messages,
                 (QStringList{QStringLiteral("File: ") + base + QStringLiteral(".csv could not be created."),
                              QStringLiteral("File: ") + base + QStringLiteral("_steps.csv could not be created.")}));
        QVERIFY(!second.readingsCreated() && !second.stepsCreated());
        // The header and the one sample row; rows meant for a file that was never created are
        // counted as missing too.
        QCOMPARE(second.readingsMissing(), 2);
        QCOMPARE(readAll(base + QStringLiteral(".csv")), readings);
        QCOMPARE(readAll(base + QStringLiteral("_steps.csv")), steps);
        QCOMPARE(csvRows(base + QStringLiteral(".csv")).size(), 2);

        // The link's target lies outside the output folder and has known content, so a write
        // through the link would show.
        const QString victim = tmp.path() + QStringLiteral("/victim.csv");
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("someone's file\r\n");
        v.close();
        QVERIFY(QFile::link(victim, tmp.path() + QStringLiteral("/output/linked.csv")));
        messages.clear();
        CsvLog third([this](const QString &m) { messages << m; });
        // Only the readings name is taken by the link. The steps file has a free name and must
        // still be created: one failure does not stop the other file.
        oneRun(third, QStringLiteral("linked.txt"));
        QCOMPARE(readAll(victim), QByteArray("someone's file\r\n"));
        QVERIFY(!third.readingsCreated());
        QVERIFY(third.stepsCreated());
        QCOMPARE(messages.first(),
                 QStringLiteral("File: ") + tmp.path() + QStringLiteral("/output/linked.csv could not be created."));
    }

    // No output folder: both files are named in the system message log, the run goes on.
    void cannotCreate()
    {
        CsvLog log([this](const QString &m) { messages << m; });
        _runInfo info = runInfo();
        info.reportPath = tmp.path() + QStringLiteral("/missing/KTR-720N_20090518_140509.txt");
        log.runStarted(info);
        log.loopStarted(1);
        const bool act[3] = {true, false, false};
        log.stepStarted(1, 1, blankRec(), act);
        _readingSample a = sampleAt(100, 1, 1);
        setOutput(a, 0, 5, 0.1);
        log.sample(a);
        log.runEnded(false);
        const QString base = tmp.path() + QStringLiteral("/missing/KTR-720N_20090518_140509");
        // Comparing the whole list also proves that later rows and the end of the run add no
        // further messages.
        QCOMPARE(messages,
                 (QStringList{QStringLiteral("File: ") + base + QStringLiteral(".csv could not be created."),
                              QStringLiteral("File: ") + base + QStringLiteral("_steps.csv could not be created.")}));
        QVERIFY(!QFile::exists(base + QStringLiteral(".txt")));
        // No bound is set, so there is no verdict; failing to write files does not turn the run
        // into a failed one.
        QCOMPARE(log.tally().runVerdict(), Verdict::None);
        QVERIFY(!log.savedInFull());
        QCOMPARE(log.readingsMissing(), 2); // header, one row
        QCOMPARE(log.stepsMissing(), 3);    // header, step, run
    }

    // A full file system: rows are whole or missing, later rows try again, and the end
    // says how many rows each file misses.
    void wholeRowsOnAFullDisk()
    {
        SmallFs fs;
        if (!fs.ok())
            QSKIP(qPrintable(fs.skipReason()));
        CsvLog log([this](const QString &m) { messages << m; });
        _runInfo info = runInfo();
        info.reportPath = fs.path() + QStringLiteral("KTR-720N_20090518_140509.txt");
        log.runStarted(info);
        log.loopStarted(1);
        const bool act[3] = {true, true, true};
        log.stepStarted(1, 1, blankRec(), act);
        // Filled only after the run has started, so the files exist and the readings header is
        // already on disk.
        fs.fill();
        // Each row takes about 80 bytes, so 300 rows come to some 24 KB, far more than could slip
        // into the unused rest of a file's last block of common size.
        for (int k = 0; k < 300; ++k) {
            _readingSample a = sampleAt(100 + k, 1, 1);
            for (int o = 0; o < 3; ++o)
                setOutput(a, o, 12.25, 0.125);
            log.sample(a);
            QFile f(log.readingsPath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll().endsWith("\r\n")); // never a torn row
        }
        QVERIFY(log.readingsMissing() > 0);
        // Taken before room is made, to show that ending the run neither loses more readings nor
        // writes the missed ones late.
        const int64_t missing = log.readingsMissing();
        fs.makeRoom();
        log.runEnded(false);
        QCOMPARE(log.readingsMissing(), missing);
        QVERIFY(!log.savedInFull());
        // The header plus the samples that were not missed: the count of missing rows has to agree
        // with what is really in the file.
        QCOMPARE(csvRows(log.readingsPath()).size(), 1 + 300 - int(missing));
        QCOMPARE(csvRows(log.stepsPath()).last().at(0), QStringLiteral("run")); // written again once there was room
        // However many rows failed, there are two messages and not one per row; the last gives the
        // total.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.last(),
                 QStringLiteral("File: %1 could not be written: %2 rows missing (No space left on device).")
                     .arg(log.readingsPath())
                     .arg(missing));
    }
};

QTEST_GUILESS_MAIN(TestCsvLog)
#include "test_csvlog.moc"
