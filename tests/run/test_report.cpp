// The report lines and the report file: name, CR LF lines flushed one by one, appending,
// and what the logs say when the file is saved or cannot be created or written.
#include "run/report.h"
#include "run/runfiles.h"
#include "smallfs.h"
#include "ui/log.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

const QDateTime kStart(QDate(2009, 5, 18), QTime(14, 5, 9));
const QString kStem = QStringLiteral("KTR-720N_20090518_140509");

// The run's four file names for a base name.
QStringList runNames(const QString &base)
{
    return {base + ".csv", base + ".json", base + ".txt", base + "_steps.csv"};
}
} // namespace

class TestReport : public QObject
{
    Q_OBJECT
    QPlainTextEdit sysLog;
    QPlainTextEdit outLog;

    QStringList lines(const QPlainTextEdit &log)
    {
        flushLogs();
        if (logLineCount(&log) == 0)
            return {};
        return log.toPlainText().split(QLatin1Char('\n'));
    }

private slots:
    void initTestCase() { attachLogs(&sysLog, &outLog, {}); }
    void init() { showMsg(QString(), -1); }

    void fileName_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("name");
        QTest::newRow("KTR-720N") << "KTR-720N"
                                  << "/bench/output/KTR-720N_20090518_140509.txt";
        QTest::newRow("blanks around the model") << " \tDVX-6480  "
                                                 << "/bench/output/DVX-6480_20090518_140509.txt";
    }
    void fileName()
    {
        QFETCH(QString, model);
        QFETCH(QString, name);
        const QDateTime start(QDate(2009, 5, 18), QTime(14, 5, 9, 999));
        QCOMPARE(reportFileName(QStringLiteral("/bench/"), model, start), name);
    }

    void headers_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("start");
        QTest::newRow("1") << 1 << "Step#001 ===";
        QTest::newRow("12") << 12 << "Step#012 ===";
        QTest::newRow("300") << 300 << "Step#300 ===";
    }
    void headers()
    {
        QFETCH(int, step);
        QFETCH(QString, start);
        const QString h = stepHeader(step);
        QCOMPARE(h.size(), 115);
        QVERIFY(h.startsWith(start));
        QCOMPARE(h.count(QLatin1Char('=')), 106);
        QVERIFY(h.endsWith(QLatin1Char('=')));
    }

    void lineTexts()
    {
        QCOMPARE(loopHeader(1), QStringLiteral("\t[Loop#1]"));
        QCOMPARE(loopHeader(1234567), QStringLiteral("\t[Loop#1234567]"));
        QCOMPARE(commandLine("14:05:09:120", "VSET1 5.00;ISET1 1.000;OUT1 1;"),
                 QStringLiteral("(14:05:09:120)\tVSET1 5.00;ISET1 1.000;OUT1 1;"));
        QCOMPARE(commandLine("14:05:09:120", ""), QStringLiteral("(14:05:09:120)\t"));
    }

    void readback_data()
    {
        QTest::addColumn<int>("readMask");
        QTest::addColumn<QString>("line");
        QTest::newRow("none") << 0 << "(14:05:11:215)";
        QTest::newRow("output 1") << 1 << "(14:05:11:215)\tVout1=3.30\tIout1=0.341";
        QTest::newRow("outputs 1 and 2") << 3 << "(14:05:11:215)\tVout1=3.30\tIout1=0.341\tVout2=n/a(*)\tIout2=0.199";
        QTest::newRow("outputs 1 and 3") << 5 << "(14:05:11:215)\tVout1=3.30\tIout1=0.341\tVout3=5.00\tIout3=0.500";
    }
    void readback()
    {
        QFETCH(int, readMask);
        QFETCH(QString, line);
        _readings r;
        r.v[0] = "3.30";
        r.i[0] = "0.341";
        r.v[1] = "n/a(*)";
        r.i[1] = "0.199";
        r.v[2] = "5.00";
        r.i[2] = "0.500";
        for (int k = 0; k < 3; ++k)
            r.read[k] = readMask & (1 << k);
        QCOMPARE(readbackLine("14:05:11:215", r), line);
    }

    void writesLogAndFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("r.txt");
        _report r;
        QVERIFY(report_open(r, path));
        QCOMPARE(readAll(path), QByteArray());
        report_header(r, "\t[Loop#1]");
        report_line(r, "(14:05:09:120)\t");
        // flushed at once: on disk before the file is closed
        QCOMPARE(readAll(path), QByteArray("\r\n\t[Loop#1]\r\n(14:05:09:120)\t\r\n"));
        report_close(r);
        QCOMPARE(lines(outLog), QStringList({"", "\t[Loop#1]", "(14:05:09:120)\t"}));
        QCOMPARE(lines(sysLog), QStringList({"File: " + path + " saved."}));
    }

    // A name that is taken (another run of the model in the same second, maybe another
    // process) is never written to: the run takes the next free numbered name.
    void takenNameGetsANumber()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("KTR-720N_20090518_140509.txt");
        QCOMPARE(numberedPath(path, 2), dir.filePath("KTR-720N_20090518_140509_2.txt"));
        const QStringList expected{path, dir.filePath("KTR-720N_20090518_140509_2.txt"),
                                   dir.filePath("KTR-720N_20090518_140509_3.txt")};
        _report runs[3];
        for (int k = 0; k < 3; ++k) { // all three open at once, as three processes would be
            QVERIFY(report_open(runs[k], path));
            QCOMPARE(runs[k].path, expected[k]);
            report_line(runs[k], QStringLiteral("run %1").arg(k + 1));
        }
        for (_report &r : runs)
            report_close(r);
        for (int k = 0; k < 3; ++k)
            QCOMPARE(readAll(expected[k]), QStringLiteral("run %1\r\n").arg(k + 1).toLatin1());
        QCOMPARE(lines(sysLog).last(), "File: " + expected[2] + " saved.");
    }

    void emptyRunLeavesAnEmptyFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("r.txt");
        _report r;
        QVERIFY(report_open(r, path));
        report_close(r);
        QVERIFY(QFile::exists(path));
        QCOMPARE(readAll(path), QByteArray());
        QCOMPARE(lines(sysLog), QStringList({"File: " + path + " saved."}));
    }

    void fileThatCannotBeCreated()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("missing/r.txt");
        _report r;
        QVERIFY(!report_open(r, path));
        report_header(r, stepHeader(1));
        report_line(r, "(14:05:09:120)");
        report_close(r);
        QVERIFY(!QFile::exists(path));
        // the output log still gets every line; the system log says what went wrong when
        // it happens and again at the end, in place of "saved"
        QCOMPARE(lines(outLog), QStringList({"", stepHeader(1), "(14:05:09:120)"}));
        QCOMPARE(lines(sysLog),
                 QStringList({"File: " + path + " could not be created.", "File: " + path + " could not be created."}));
    }

    // A full file system: each line is written whole or not at all (a short write is cut
    // back), later lines try again, and the end message says how many are missing.
    void wholeLinesOnAFullDisk()
    {
        SmallFs fs;
        if (!fs.ok())
            QSKIP(qPrintable(fs.skipReason()));
        const QString path = fs.path() + QStringLiteral("r.txt");
        _report r;
        QVERIFY(report_open(r, path));
        report_line(r, QStringLiteral("first"));
        fs.fill(); // the file's page has room left; then the disk is full
        const QString line = QStringLiteral("(10:03:15:769)\tVout1=5.00\tIout1=0.500\tVout2=12.00\tIout2=0.120");
        int written = 1;
        for (int k = 0; k < 200; ++k) {
            report_line(r, line);
            const QByteArray all = readAll(path);
            QVERIFY2(all.endsWith("\r\n"), all.right(60).constData()); // never a torn line
            written = int(all.count('\n'));
        }
        QVERIFY(r.failed);
        QCOMPARE(r.missingLines(), 201 - written);
        fs.makeRoom();
        report_line(r, QStringLiteral("after"));
        QVERIFY(readAll(path).endsWith("\r\nafter\r\n"));
        report_close(r);
        QCOMPARE(lines(outLog).size(), 202); // the output log has every line
        const QStringList sys = lines(sysLog);
        QCOMPARE(sys.size(), 2);
        QCOMPARE(sys.first(),
                 "File: " + path + " could not be written (No space left on device); later lines are tried again.");
        QCOMPARE(sys.last(),
                 QStringLiteral("File: %1 could not be written: %2 lines missing (No space left on device).")
                     .arg(path)
                     .arg(201 - written));
    }

    // The run's files: one base name for all four, the first for which none exists.
    // Whatever holds one of the names (a file, a symlink, a folder) makes the run take the
    // next base; nothing at the names is opened, followed or changed.
    void runFilesTakeAFreeBase_data()
    {
        QTest::addColumn<QString>("planted"); // the name that is taken
        QTest::addColumn<QString>("kind");    // file, link, dangling, folder
        QTest::newRow("nothing") << QString() << "";
        QTest::newRow("report name: a file") << kStem + ".txt"
                                             << "file";
        QTest::newRow("readings CSV name: a symlink") << kStem + ".csv"
                                                      << "link";
        QTest::newRow("steps CSV name: a dangling symlink") << kStem + "_steps.csv"
                                                            << "dangling";
        QTest::newRow("record name: a symlink") << kStem + ".json"
                                                << "link";
        QTest::newRow("record name: a folder") << kStem + ".json"
                                               << "folder";
    }
    void runFilesTakeAFreeBase()
    {
        QFETCH(QString, planted);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("output")) + QLatin1Char('/');
        QVERIFY(QDir().mkpath(out));
        const QString victim = dir.filePath(QStringLiteral("victim"));
        writeFile(victim, "someone's file\n");
        if (kind == QLatin1String("file"))
            writeFile(out + planted, "an earlier run\n");
        else if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(victim, out + planted));
        else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), out + planted));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(out + planted));

        RunFiles files;
        QVERIFY(files.claim(out, QStringLiteral(" KTR-720N "), kStart));
        const QString base = planted.isEmpty() ? kStem : kStem + QStringLiteral("_2");
        QCOMPARE(files.path(RunFiles::Report), out + base + QStringLiteral(".txt"));
        QCOMPARE(files.name(RunFiles::Steps), base + QStringLiteral("_steps.csv"));
        for (int k = 0; k < RunFiles::Kinds; ++k)
            QVERIFY(files.created(RunFiles::Kind(k)));
        QStringList expected = runNames(base);
        if (!planted.isEmpty())
            expected << planted;
        expected.sort();
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name), expected);
        QCOMPARE(readAll(victim), QByteArray("someone's file\n"));
        if (kind == QLatin1String("file"))
            QCOMPARE(readAll(out + planted), QByteArray("an earlier run\n"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nowhere"))));

        // the report takes its file; the others nobody took are removed again
        _report r;
        QVERIFY(report_open(r, files));
        QCOMPARE(r.path, out + base + QStringLiteral(".txt"));
        report_line(r, QStringLiteral("one"));
        files.release();
        report_close(r);
        QCOMPARE(readAll(out + base + QStringLiteral(".txt")), QByteArray("one\r\n"));
        QVERIFY(!QFile::exists(out + base + QStringLiteral(".csv")));
        QVERIFY(!QFile::exists(out + base + QStringLiteral(".json")));
    }

    // Runs in the same second (as two processes would be): each its own base, no file
    // shared; and a claim removes the temporaries that killed runs left, not live ones.
    void runFilesOfRunsInOneSecond()
    {
        QTemporaryDir dir;
        const QString out = dir.path() + QLatin1Char('/');
        writeFile(out + kStem + QStringLiteral(".json.part-DEADDEADDEAD"), "{\"state\": \"runn");
        RunFiles a, b, c;
        QVERIFY(a.claim(out, QStringLiteral("KTR-720N"), kStart));
        QVERIFY(!QFile::exists(out + kStem + QStringLiteral(".json.part-DEADDEADDEAD")));
        QVERIFY(b.claim(out, QStringLiteral("KTR-720N"), kStart));
        QVERIFY(c.claim(out, QStringLiteral("KTR-720N"), kStart));
        QStringList all;
        for (RunFiles *f : {&a, &b, &c})
            for (int k = 0; k < RunFiles::Kinds; ++k)
                all << f->name(RunFiles::Kind(k));
        all.sort();
        const QStringList expected = QStringList(runNames(kStem) + runNames(kStem + "_2") + runNames(kStem + "_3"));
        QStringList sorted = expected;
        sorted.sort();
        QCOMPARE(all, sorted);
        QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), sorted);
    }

    // A folder that cannot be opened or written: no base is claimed, each file says why.
    void runFilesWithoutAFolder()
    {
        QTemporaryDir dir;
        RunFiles files;
        QVERIFY(!files.claim(dir.filePath(QStringLiteral("missing/")), QStringLiteral("KTR-720N"), kStart));
        QCOMPARE(files.error(RunFiles::Report), ENOENT);
        QCOMPARE(files.folder(), -1);
        QCOMPARE(files.path(RunFiles::Report),
                 dir.filePath(QStringLiteral("missing/")) + kStem + QStringLiteral(".txt"));
        _report r;
        QVERIFY(!report_open(r, files));
        report_close(r);
        QCOMPARE(lines(sysLog), QStringList({"File: " + files.path(RunFiles::Report) + " could not be created.",
                                             "File: " + files.path(RunFiles::Report) + " could not be created."}));

        UnwritableFolder ro;
        if (!ro.ok())
            QSKIP(qPrintable(ro.skipReason()));
        QVERIFY(!files.claim(ro.path(), QStringLiteral("KTR-720N"), kStart));
        QVERIFY(files.error(RunFiles::Report) == EROFS || files.error(RunFiles::Report) == EACCES);
        QVERIFY(!files.created(RunFiles::Record));
    }

    // The line file itself on a device that takes nothing: nothing written, all counted.
    void lineFileOnDevFull()
    {
        if (!QFile::exists("/dev/full"))
            QSKIP("no /dev/full");
        LineFile f;
        QVERIFY(f.open(QStringLiteral("/dev/full"), LineFile::Mode::Append));
        QVERIFY(!f.append("one\r\n"));
        QVERIFY(!f.append("two\r\nthree\r\n", 2));
        QCOMPARE(f.missingLines(), 3);
        QVERIFY(!f.error().isEmpty());
        LineFile taken;
        QVERIFY(!taken.open(QStringLiteral("/dev/full"), LineFile::Mode::Exclusive));
        QVERIFY(taken.nameTaken());
    }
};

QTEST_MAIN(TestReport)
#include "test_report.moc"
