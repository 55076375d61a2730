// Command-line runs: the options (checked before anything is opened), and the real
// executable started as a process, with no display, against psu-sim on a pseudo-terminal
// and the simulated GPIB library: exit codes, what the instrument received, the report,
// SIGTERM mid-run, and the report of the same script run from the window.
#include "cli/cli.h"
#include "cli/progress.h"
#include "link/stepscript.h"
#include "procedure/script.h"
#include "run/junit.h"
#include "run/runfixture.h"
#include "run/runrecord.h"
#include "schemacheck.h"
#include "smallfs.h"
#include "testfiles.h"
#include "ui/dialogseam.h"
#include "ui/readings.h"
#include "ui/svgwriter.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStatusBar>
#include <QSysInfo>
#include <QXmlStreamReader>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace runfix;

namespace {

// The test cases of a JUnit file: "name kind message" ("loop 1 step 002 failure failed:
// vout2<Vo2_L", "loop 1 step 001 pass"), and the attributes of its test suite.
QStringList junitCases(const QString &path, QMap<QString, QString> *suite = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<missing>")};
    QXmlStreamReader x(&f);
    QStringList cases;
    QString name, kind, message;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            if (x.name() == QLatin1String("testsuite") && suite) {
                for (const QXmlStreamAttribute &a : x.attributes())
                    suite->insert(a.name().toString(), a.value().toString());
            } else if (x.name() == QLatin1String("testcase")) {
                name = x.attributes().value(QLatin1String("name")).toString();
                kind = QStringLiteral("pass");
                message.clear();
            } else if (x.name() == QLatin1String("failure") || x.name() == QLatin1String("error")
                       || x.name() == QLatin1String("skipped")) {
                kind = x.name().toString();
                message = x.attributes().value(QLatin1String("message")).toString();
            }
        } else if (x.isEndElement() && x.name() == QLatin1String("testcase")) {
            cases << (name + QLatin1Char(' ') + kind + (message.isEmpty() ? QString() : QLatin1Char(' ') + message));
        }
    }
    if (x.hasError())
        cases << QStringLiteral("<xml error: %1>").arg(x.errorString());
    return cases;
}

// The class names of a JUnit file's test cases, and its properties.
QStringList junitClassNames(const QString &path, QMap<QString, QString> *properties)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader x(&f);
    QStringList names;
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement())
            continue;
        if (x.name() == QLatin1String("testcase"))
            names << x.attributes().value(QLatin1String("classname")).toString();
        else if (x.name() == QLatin1String("property"))
            properties->insert(x.attributes().value(QLatin1String("name")).toString(),
                               x.attributes().value(QLatin1String("value")).toString());
    }
    return names;
}

QJsonObject jsonFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

class TestCli : public Fixture
{
    Q_OBJECT
    QTemporaryDir bin; // a copy of the executable, so that its exeDir (ports/, output/) is ours
    QString exe;
    QString stderrText;
    QByteArray stderrBytes; // as written, before any decoding
    QString stdoutText;

    QString writeScript(const QByteArray &text, const QString &name = QStringLiteral("p.txt"))
    {
        const QString path = exeDir + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return QString();
        return path;
    }

    // psu-sim at the copy's ports/COM1 (the fixture's simulator, linked there).
    void startSimForCli(const QString &model, const QStringList &extra = {})
    {
        startSerialSim(model, extra);
        QFile::remove(bin.path() + QStringLiteral("/ports/COM1"));
        QVERIFY(QFile::link(exeDir + QStringLiteral("ports/COM1"), bin.path() + QStringLiteral("/ports/COM1")));
    }

    // No display and no platform chosen: the command line must need neither.
    static QProcessEnvironment bareEnvironment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(v));
        return env;
    }

    void startCli(QProcess &p, const QStringList &args)
    {
        p.setProcessEnvironment(bareEnvironment());
        p.setProgram(exe);
        p.setArguments(args);
        p.start();
        QVERIFY2(p.waitForStarted(5000), "psutool did not start");
    }

    int runCli(const QStringList &args, int timeoutMs = 30000)
    {
        QProcess p;
        startCli(p, args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        stderrBytes = p.readAllStandardError();
        stderrText = QString::fromLocal8Bit(stderrBytes);
        stdoutText = QString::fromLocal8Bit(p.readAllStandardOutput());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    }

    QStringList stderrLines() const { return stderrText.trimmed().split(QLatin1Char('\n')); }

    // The reports in `dir` (the CSV files beside them aside).
    QStringList outputFiles(const QString &dir)
    {
        return QDir(dir).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    }

    // Starts a command-line run of one endless step (output 1 at 5 V, 1 A) on GPIB 12 with
    // the given timings; *path is its report, once the first read-back cycle is in it.
    void startEndlessGpibRun(QProcess &p, const QStringList &timings, int firstCycleMs, QString *path)
    {
        const QString script = writeScript(linktest::stepScript({{"1hr", {{Vset1, "5"}, {Iset1, "1"}}}}));
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        startCli(p, QStringList{"--run", script, "--model", "KTR-720N", "--gpib", "12"} + timings
                        + QStringList{"--output", out});
        QTRY_VERIFY_WITH_TIMEOUT(!outputFiles(out).isEmpty(), 10000);
        *path = out + QLatin1Char('/') + outputFiles(out).first();
        QTRY_VERIFY_WITH_TIMEOUT(fileLines(*path).size() >= 4, firstCycleMs); // the first cycle
    }

    // The window of the copy, offscreen; it writes its process number into `ready` once
    // it is up.
    void startWindow(QProcess &p, const QString &ready)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PSUTOOL_READY_FILE"), ready);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(exe, {});
        QVERIFY2(p.waitForStarted(5000), "psutool did not start");
    }

    // The text of a file ("" when there is none).
    static QString textOf(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Whether process `pid` has a handler for signal `signo` (its SigCgt mask).
    static bool catchesSignal(qint64 pid, int signo)
    {
        for (const QString &line : textOf(QStringLiteral("/proc/%1/status").arg(pid)).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("SigCgt:")))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signo - 1)) & 1;
        }
        return false;
    }

    // SIGTERM: the run ends within `limitMs` as Stop ends it, exit 130, output 1 switched
    // off by the last command.
    void sigtermEndsTheRun(QProcess &p, qint64 limitMs)
    {
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        p.terminate(); // SIGTERM
        QVERIFY(p.waitForFinished(30000));
        const qint64 took = sinceSignal.elapsed();
        qInfo("exit %lld ms after SIGTERM", took);
        QVERIFY2(took < limitMs, qPrintable(QString::number(took)));
        stderrText = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 130);
        QCOMPARE(simState(simStatePath).value("12.out1.on"), QStringLiteral("0"));
        QCOMPARE(simCommands(simLog).last(), QStringLiteral("OUT1 0;"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(bin.isValid());
        exe = bin.path() + QStringLiteral("/psutool");
        QVERIFY(QFile::copy(buildDir() + QStringLiteral("/psutool"), exe));
        // its SVG writer beside it, as in the build folder (--plot to SVG)
        const QString svg = QLatin1Char('/') + QLatin1String(kSvgWriterModule);
        QVERIFY(QFile::copy(buildDir() + svg, bin.path() + svg));
        QVERIFY(QDir(bin.path()).mkpath(QStringLiteral("ports")));
    }
    void init() { setUpWindow(); }
    void cleanup() { tearDown(); }

    // --- options, no process ---

    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error"); // empty: accepted
        const QStringList base{"--run", "p.txt", "--model", "KTR-720N"};
        QTest::newRow("com") << base + QStringList{"--com", "3"} << "";
        QTest::newRow("gpib 30") << base + QStringList{"--gpib", "30"} << "";
        QTest::newRow("usb with its baud") << base + QStringList{"--usb", "2", "--baud", "38400"} << "";
        QTest::newRow("all times and loops") << base + QStringList{"--com", "1",      "--loops", "infinite", "--delay",
                                                                   "0",     "--meas", "1800000", "--rback",  "1"}
                                             << "";
        QTest::newRow("inline values") << QStringList{"--run=p.txt", "--model=DVX-6480", "--gpib=5"} << "";
        QTest::newRow("unknown option") << base + QStringList{"--com", "1", "--colour"} << "unknown option '--colour'";
        QTest::newRow("no script") << QStringList{"--model", "KTR-720N", "--com", "1"} << "--run";
        QTest::newRow("model not in the list")
            << QStringList{"--run", "p.txt", "--model", "KTR-7", "--com", "1"} << "--model";
        QTest::newRow("address 0") << base + QStringList{"--gpib", "0"} << "--gpib";
        QTest::newRow("address 31") << base + QStringList{"--gpib", "31"} << "--gpib";
        QTest::newRow("port 51") << base + QStringList{"--com", "51"} << "--com";
        QTest::newRow("port abc") << base + QStringList{"--usb", "abc"} << "--usb";
        QTest::newRow("baud not in the list") << base + QStringList{"--com", "1", "--baud", "38400"} << "--baud";
        QTest::newRow("KTR-150 at 9600") << QStringList{"--run", "p", "--model", "KTR-150",
                                                        "--com", "1", "--baud",  "9600"}
                                         << "--baud";
        QTest::newRow("KTR-150 on GPIB") << QStringList{"--run", "p", "--model", "KTR-150", "--gpib", "1"} << "--gpib";
        QTest::newRow("two interfaces") << base + QStringList{"--com", "1", "--gpib", "1"} << "--gpib";
        QTest::newRow("no interface") << base << "--com";
        QTest::newRow("loops") << base + QStringList{"--com", "1", "--loops", "3x"} << "--loops";
        QTest::newRow("delay beyond the bar") << base + QStringList{"--com", "1", "--delay", "3001"} << "--delay";
        QTest::newRow("rback 0") << base + QStringList{"--com", "1", "--rback", "0"} << "--rback";
        QTest::newRow("value missing") << base + QStringList{"--com"} << "--com";
        QTest::newRow("USB adapter") << base + QStringList{"--gpib", "5", "--gpib-adapter", "/dev/ttyACM0"} << "";
        QTest::newRow("Ethernet adapter") << base + QStringList{"--gpib", "5", "--gpib-adapter", "10.0.0.7:1234"} << "";
        QTest::newRow("adapter without GPIB")
            << base + QStringList{"--com", "1", "--gpib-adapter", "h"} << "--gpib-adapter";
        QTest::newRow("adapter port") << base + QStringList{"--gpib", "5", "--gpib-adapter", "h:99999"}
                                      << "--gpib-adapter";
        QTest::newRow("JUnit file") << base + QStringList{"--com", "1", "--junit", "r.xml"} << "";
        QTest::newRow("JUnit without a file")
            << base + QStringList{"--com", "1", "--junit="} << "--junit: no file given";
        QTest::newRow("give-up 0") << base + QStringList{"--com", "1", "--give-up", "0"} << "";
        QTest::newRow("give-up negative") << base + QStringList{"--com", "1", "--give-up", "-1"} << "--give-up";
        // bad invocations
        QTest::newRow("loops 0") << base + QStringList{"--com", "1", "--loops", "0"} << "--loops";
        QTest::newRow("option given twice")
            << base + QStringList{"--com", "1", "--com", "2"} << "option --com is given twice";
        QTest::newRow("flag given twice") << base + QStringList{"--com", "1", "--quiet", "--quiet"} << "--quiet";
        QTest::newRow("a value for a flag")
            << base + QStringList{"--com", "1", "--quiet=no"} << "option --quiet takes no value";
        QTest::newRow("plus sign") << base + QStringList{"--com", "+1"} << "--com";
        QTest::newRow("blank in a number") << base + QStringList{"--com", " 1"} << "--com";
        QTest::newRow("blank after a number") << base + QStringList{"--com", "1", "--rback", "20 "} << "--rback";
        QTest::newRow("plus sign in the loops") << base + QStringList{"--com", "1", "--loops", "+2"} << "--loops";
        QTest::newRow("--run without its script")
            << QStringList{"--run", "--model", "KTR-720N", "--com", "1"} << "--run needs a script";
        QTest::newRow("--run last") << QStringList{"--model", "KTR-720N", "--com", "1", "--run"}
                                    << "--run needs a script";
        // the operator's limits: once per output and kind
        QTest::newRow("limits") << base
                                       + QStringList{"--com", "1", "--max-v", "1=5", "--max-v=2=12", "--max-i", "1=0.5"}
                                << "";
        QTest::newRow("limit given twice for an output")
            << base + QStringList{"--com", "1", "--max-i", "1=1", "--max-i", "1=2"}
            << "--max-i: output 1 is given twice";
        QTest::newRow("limit for output 4")
            << base + QStringList{"--com", "1", "--max-v", "4=5"} << "--max-v: '4=5' is not OUTPUT=VOLTS";
        QTest::newRow("limit with a sign")
            << base + QStringList{"--com", "1", "--max-v", "1=-5"} << "--max-v: '-5' is not a number of volts";
        QTest::newRow("limit without its value")
            << base + QStringList{"--com", "1", "--max-v"} << "option --max-v needs a value";
        // the unit under test: plain text of at most 200 characters
        QTest::newRow("unit fields")
            << base + QStringList{"--com", "1", "--dut", "SN-0042", "--operator=A. Lee", "--station", "bench 3"} << "";
        QTest::newRow("DUT with a BEL") << base + QStringList{"--com", "1", "--dut", "SN\a1"}
                                        << "--dut: the character U+0007 at position 3 is a control character";
        QTest::newRow("operator with a line feed")
            << base + QStringList{"--com", "1", "--operator=A\nB"} << "--operator: the character U+000A at position 2";
        QTest::newRow("station with an escape sequence") << base + QStringList{"--com", "1", "--station", "\x1b[2Jx"}
                                                         << "--station: the character U+001B at position 1";
        QTest::newRow("DUT with a bidirectional override")
            << base + QStringList{"--com", "1", "--dut", QString("SN") + QChar(0x202e) + "24"}
            << "--dut: the character U+202E at position 3 is a bidirectional control";
        QTest::newRow("station of 201 characters") << base + QStringList{"--com", "1", "--station", QString(201, 'x')}
                                                   << "--station: 201 characters are more than the 200 allowed";
        QTest::newRow("DUT given twice") << base + QStringList{"--com", "1", "--dut", "a", "--dut", "b"}
                                         << "option --dut is given twice";
        QTest::newRow("operator without its value")
            << base + QStringList{"--com", "1", "--operator"} << "option --operator needs a value";
    }
    void limitOptions()
    {
        CliOptions o;
        QString error;
        QCOMPARE(parseCliOptions(
                     {"--run", "p.txt", "--model", "KTR-720N", "--com", "1", "--max-v", "2=12.5", "--max-i=3=0.1"}, &o,
                     &error),
                 CliAction::Run);
        QCOMPARE(limitsSummary(o.limits), QStringLiteral("max_v2 12.5 V (--max-v); max_i3 0.1 A (--max-i)"));
    }

    // The limit options alone leave the window to start; any other option of ours asks for
    // the command line.
    void commandLineOrWindow_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("commandLine");
        QTest::newRow("nothing") << QStringList() << false;
        QTest::newRow("Qt's own") << QStringList{"-platform", "offscreen"} << false;
        QTest::newRow("limits") << QStringList{"--max-v", "1=5", "--max-i=2=1"} << false;
        QTest::newRow("limits and Qt's") << QStringList{"-platform", "xcb", "--max-v", "1=5"} << false;
        QTest::newRow("a limit without its value, then --run") << QStringList{"--max-v", "--run", "x"} << true;
        QTest::newRow("--run") << QStringList{"--max-v", "1=5", "--run", "x"} << true;
        QTest::newRow("--help") << QStringList{"--help"} << true;
        QTest::newRow("-h") << QStringList{"-h"} << true;
        QTest::newRow("unknown") << QStringList{"--colour"} << true;
    }
    void commandLineOrWindow()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, commandLine);
        QList<QByteArray> bytes{"psutool"};
        for (const QString &a : args)
            bytes << a.toLocal8Bit();
        std::vector<char *> argv;
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        QCOMPARE(wantsCommandLine(int(argv.size()), argv.data()), commandLine);
    }
    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        CliOptions o;
        QString got;
        const CliAction a = parseCliOptions(args, &o, &got);
        if (error.isEmpty()) {
            QCOMPARE(a, CliAction::Run);
        } else {
            QCOMPARE(a, CliAction::Error);
            QVERIFY2(got.contains(error), qPrintable(got));
        }
    }

    // --open and --plot: a run shown in the window or plotted, with only their own options.
    void viewerOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action"); // CliAction
        QTest::addColumn<QString>("error");
        const int open = int(CliAction::Open), plot = int(CliAction::Plot), error = int(CliAction::Error);
        QTest::newRow("open") << QStringList{"--open", "r.json"} << open << "";
        QTest::newRow("open with limits") << QStringList{"--open=r.csv", "--max-v", "1=5"} << open << "";
        QTest::newRow("open without a file") << QStringList{"--open"} << error << "--open needs a run file";
        QTest::newRow("open with a run") << QStringList{"--open", "r.json", "--run", "p.txt"} << error
                                         << "--run: not an option of --open";
        QTest::newRow("plot svg") << QStringList{"--plot", "r.json", "--output", "c.svg"} << plot << "";
        QTest::newRow("plot png, step, compare")
            << QStringList{"--plot", "r.txt", "--output=c.PNG", "--step", "2", "--compare", "s.json"} << plot << "";
        QTest::newRow("plot without output") << QStringList{"--plot", "r.json"} << error << "--plot needs the image";
        QTest::newRow("plot to a text file")
            << QStringList{"--plot", "r.json", "--output", "c.txt"} << error << "ends in neither .svg nor .png";
        QTest::newRow("step 0") << QStringList{"--plot", "r.json", "--output", "c.svg", "--step", "0"} << error
                                << "--step: '0' is not a step number from 1 to 300";
        QTest::newRow("plot with a model")
            << QStringList{"--plot", "r.json", "--output", "c.svg", "--model", "KTR-720N"} << error
            << "--model: not an option of --plot";
        QTest::newRow("open and plot") << QStringList{"--open", "a.json", "--plot", "b.json", "--output", "c.svg"}
                                       << error << "give one of them";
        QTest::newRow("step without plot")
            << QStringList{"--run", "p.txt", "--model", "KTR-720N", "--com", "1", "--step", "1"} << error
            << "--step: only with --plot";
    }
    void viewerOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QFETCH(QString, error);
        CliOptions o;
        QString got;
        QCOMPARE(int(parseCliOptions(args, &o, &got)), action);
        QVERIFY2(got.contains(error), qPrintable(got));
        QList<QByteArray> bytes{"psutool"};
        for (const QString &a : args)
            bytes << a.toLocal8Bit();
        std::vector<char *> argv;
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        QCOMPARE(wantsRunViewer(int(argv.size()), argv.data()), args.first() != QLatin1String("--run"));
    }

    // Several outcomes at once: the first of 130, 2, 4, 3, 1 that holds.
    void exitCodePrecedence_data()
    {
        QTest::addColumn<QString>("holds"); // s signal, n not started, w not saved, l link, f bounds
        QTest::addColumn<int>("code");
        QTest::newRow("nothing") << "" << 0;
        QTest::newRow("bounds") << "f" << 1;
        QTest::newRow("link and bounds") << "lf" << 3;
        QTest::newRow("not saved, link, bounds") << "wlf" << 4;
        QTest::newRow("not started, not saved") << "nw" << 2;
        QTest::newRow("signal and all") << "snwlf" << 130;
    }
    void exitCodePrecedence()
    {
        QFETCH(QString, holds);
        QFETCH(int, code);
        CliOutcome o;
        o.signal = holds.contains('s');
        o.notStarted = holds.contains('n');
        o.notSaved = holds.contains('w');
        o.linkFailed = holds.contains('l');
        o.failedBounds = holds.contains('f');
        QCOMPARE(exitCodeFor(o), code);
    }

    void optionDefaults()
    {
        CliOptions o;
        QString error;
        QCOMPARE(parseCliOptions({"--run", "p", "--model", "KTR-720N", "--com", "2"}, &o, &error), CliAction::Run);
        QCOMPARE(o.mode, 1);
        QCOMPARE(o.port, 2);
        QCOMPARE(o.baud, 19200); // the window's RS-232 entry for the model
        QCOMPARE(o.loops, 1);
        QCOMPARE(o.delay, 300);
        QCOMPARE(o.meas, 0);
        QCOMPARE(o.rback, 200);
        QCOMPARE(o.giveUp, 10);
        QCOMPARE(parseCliOptions({"--run", "p", "--model", "KTR-150", "--com", "2"}, &o, &error), CliAction::Run);
        QCOMPARE(o.baud, 2400);
        QCOMPARE(parseCliOptions({"--run", "p", "--model", "DVX-6480", "--usb", "2"}, &o, &error), CliAction::Run);
        QCOMPARE(o.baud, 38400);
        QCOMPARE(parseCliOptions({"--version"}, &o, &error), CliAction::Version);
        QCOMPARE(parseCliOptions({"--run", "p", "--help"}, &o, &error), CliAction::Help);
    }

    // --dut, --operator, --station as the run takes them: spaces at the ends dropped, the
    // station the host name unless given ("" records none).
    void unitOptions_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QStringList>("unit"); // dut, operator, station; "<host>": the host name
        QTest::newRow("none given") << QStringList() << QStringList{"", "", "<host>"};
        QTest::newRow("all three") << QStringList{"--dut", "SN-0042", "--operator", "Zoë Ørsted", "--station=bench 3"}
                                   << QStringList{"SN-0042", "Zoë Ørsted", "bench 3"};
        QTest::newRow("spaces at the ends")
            << QStringList{"--dut", "  SN 1  ", "--operator", " "} << QStringList{"SN 1", "", "<host>"};
        QTest::newRow("no station") << QStringList{"--station", ""} << QStringList{"", "", ""};
        QTest::newRow("200 characters") << QStringList{"--dut", QString(200, 'x')}
                                        << QStringList{QString(200, 'x'), "", "<host>"};
        const QString emoji = QString::fromUcs4(U"\U0001F50B"); // two UTF-16 units, one character
        QTest::newRow("200 characters beyond the BMP")
            << QStringList{"--operator", emoji.repeated(200)} << QStringList{"", emoji.repeated(200), "<host>"};
    }
    void unitOptions()
    {
        QFETCH(QStringList, extra);
        QFETCH(QStringList, unit);
        CliOptions o;
        QString error;
        QCOMPARE(parseCliOptions(QStringList{"--run", "p", "--model", "KTR-720N", "--com", "2"} + extra, &o, &error),
                 CliAction::Run);
        const QString host = QSysInfo::machineHostName();
        QVERIFY(!host.isEmpty());
        QCOMPARE(o.unit.dut, unit[0]);
        QCOMPARE(o.unit.operatorName, unit[1]);
        QCOMPARE(o.unit.station, unit[2] == QLatin1String("<host>") ? host : unit[2]);
    }

    // The verdict texts of the progress lines and of the last line.
    void verdictTexts_data()
    {
        QTest::addColumn<int>("verdict");        // 0 none, 1 pass, 2 fail
        QTest::addColumn<QList<int>>("failing"); // step, loops, first loops ...
        QTest::addColumn<QString>("soFar");
        QTest::addColumn<QString>("lastOneLoop");
        QTest::addColumn<QString>("lastLoops");
        QTest::newRow("nothing checked") << 0 << QList<int>{} << "no bound checked"
                                         << ""
                                         << "";
        QTest::newRow("passing") << 1 << QList<int>{} << "PASS so far"
                                 << ""
                                 << "";
        QTest::newRow("one step, one loop") << 2 << QList<int>{2, 1, 1} << "FAIL at step 002"
                                            << "step 002"
                                            << "step 002 (loop 1)";
        QTest::newRow("two steps") << 2 << QList<int>{2, 2, 1, 3, 12, 1, 2} << "FAIL at steps 002, 012"
                                   << "step 002, step 012"
                                   << "step 002 (loops 1, 3), step 012 (loop 2)";
        QTest::newRow("many loops") << 2 << QList<int>{7, 12, 1, 2, 3, 4, 5} << "FAIL at step 007"
                                    << "step 007"
                                    << "step 007 (loops 1, 2, 3, 4, 5 and 7 more)";
        QTest::newRow("many steps") << 2 << QList<int>{1, 1, 1, 2, 1, 1, 3, 1, 1, 4, 1, 1, 5, 1, 1, 6, 1, 1}
                                    << "FAIL at steps 001, 002, 003, 004, 005, ..."
                                    << ""
                                    << "";
    }
    void verdictTexts()
    {
        QFETCH(int, verdict);
        QFETCH(QList<int>, failing);
        QFETCH(QString, soFar);
        QFETCH(QString, lastOneLoop);
        QFETCH(QString, lastLoops);
        std::map<int, _failedStep> failed;
        for (int k = 0; k < failing.size();) {
            _failedStep &f = failed[failing[k]];
            f.loops = failing[k + 1];
            const int named = qMin(f.loops, kNamedLoops);
            for (int j = 0; j < named; ++j)
                f.firstLoops << failing[k + 2 + j];
            k += 2 + named;
        }
        const Verdict v = verdict == 2 ? Verdict::Fail : verdict == 1 ? Verdict::Pass : Verdict::None;
        QCOMPARE(verdictSoFar(v, failed), soFar);
        if (!lastOneLoop.isEmpty() || failed.empty()) {
            QCOMPARE(failedStepsText(failed, true), lastOneLoop);
            QCOMPARE(failedStepsText(failed, false), lastLoops);
        }
    }

    // What the console shows of a text: control characters escaped, the rest as it is.
    void terminalTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "Verdict: PASS. Report: /x/KTR-720N_1.txt"
                               << "Verdict: PASS. Report: /x/KTR-720N_1.txt";
        QTest::newRow("TAB kept") << "a\tb"
                                  << "a\tb";
        QTest::newRow("title and colour") << "ID\x1b]0;x\x07\x1b[31m"
                                          << "ID\\x1B]0;x\\x07\\x1B[31m";
        QTest::newRow("CR LF") << "5.00\r\nOK"
                               << "5.00\\x0D\\x0AOK";
        QTest::newRow("NUL and DEL") << QString::fromLatin1("a\0b\x7f", 4) << "a\\x00b\\x7F";
        QTest::newRow("C1 CSI") << QString(QChar(0x9b)) + "2J"
                                << "\\x9B2J";
        QTest::newRow("not a control") << QString(QChar(0xe9)) + QChar(0x221e) << QString(QChar(0xe9)) + QChar(0x221e);
    }
    void terminalTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(terminalText(text), shown);
    }

    // The JUnit suite's name: the procedure, without the time stamps "Save as" adds.
    void procedureNames_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("name");
        QTest::newRow("saved") << "/x/script/burnin_20261216_101500.txt"
                               << "burnin";
        QTest::newRow("saved under a saved name") << "burnin_20261216_101500_20261217_080000.txt"
                                                  << "burnin";
        QTest::newRow("not saved by the window") << "/x/soak.txt"
                                                 << "soak";
        QTest::newRow("a stamp inside") << "/x/a_20261216_101500_b.txt"
                                        << "a_20261216_101500_b";
        QTest::newRow("not a stamp") << "/x/run_2026121_101500.txt"
                                     << "run_2026121_101500";
        QTest::newRow("only a stamp") << "/x/_20261216_101500.txt"
                                      << "_20261216_101500";
        QTest::newRow("dots") << "/x/my.proc_20261216_101500.txt"
                              << "my.proc";
        QTest::newRow("no script") << ""
                                   << "procedure";
    }
    void procedureNames()
    {
        QFETCH(QString, script);
        QFETCH(QString, name);
        QCOMPARE(procedureName(script), name);
    }

    // The model lists of --help, the manual page, the bash completion and the package
    // description name the models of the profile table, in its order.
    void modelListsFollowTheProfiles()
    {
        QStringList names;
        for (const ModelProfile &p : modelProfiles())
            names << p.name;
        auto sourceText = [](const char *path) {
            QFile f(QStringLiteral(PSU_SOURCE_DIR "/") + QLatin1String(path));
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        auto sentence = [&](const QString &last) { // "A, B or C"
            return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + last + names.last();
        };

        // --help: "  --model MODEL     KTR-150, KTR-720N or DVX-6480"
        const QRegularExpression helpLine(QStringLiteral("\n  --model MODEL +([^\n]*)\n"));
        const QRegularExpressionMatch help = helpLine.match(cliUsage());
        QVERIFY(help.hasMatch());
        QCOMPARE(help.captured(1), sentence(QStringLiteral(" or ")));

        // The manual page: the --model entry (".BR KTR\-150 ," ".B KTR\-720N" "or" ...)
        // and the description's list.
        const QString page = sourceText("dist/psutool.1");
        const QStringList lines = page.split(QLatin1Char('\n'));
        const int entry = int(lines.indexOf(QStringLiteral(".BI \\-\\-model \" MODEL\"")));
        QVERIFY(entry >= 0);
        QStringList inPage;
        for (int k = entry + 1; k < lines.size() && !lines[k].startsWith(QLatin1String(".TP")); ++k) {
            const QStringList words = lines[k].split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.size() >= 2 && (words[0] == QLatin1String(".B") || words[0] == QLatin1String(".BR")))
                inPage << QString(words[1]).replace(QStringLiteral("\\-"), QStringLiteral("-"));
        }
        QCOMPARE(inPage, names);
        const QString described = sentence(QStringLiteral(" and ")).replace(QStringLiteral("-"), QStringLiteral("\\-"));
        QVERIFY(page.contains(QStringLiteral("DC power supplies ") + described + QLatin1Char('\n')));

        // The completion: the words offered after --model.
        const QRegularExpression offered(
            QStringLiteral("--model\\)\\s*\\n\\s*COMPREPLY=\\(\\$\\(compgen -W \\$'([^']*)'"));
        const QRegularExpressionMatch completion = offered.match(sourceText("dist/psutool.bash-completion"));
        QVERIFY(completion.hasMatch());
        QCOMPARE(completion.captured(1).split(QStringLiteral("\\n")), names);

        // The package description.
        const QString package = sourceText("dist/CMakeLists.txt");
        QVERIFY(package.contains(QStringLiteral("Connects to a ") + sentence(QStringLiteral(" or "))));
    }

    // --- the executable ---

    void helpAndVersion()
    {
        QCOMPARE(runCli({"--help"}), 0);
        QCOMPARE(runCli({"--version"}), 0);
    }

    // A passing run (no bound given) over GPIB: exit 0, one progress line per step (not a
    // terminal), the last line with the verdict and the report.
    void passingRun()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        const QString script = writeScript(
            linktest::stepScript({{"1ms", {{Vset1, "5"}, {Iset1, "1"}}}, {"1ms", {{Vset2, "12"}, {Iset2, "0.5"}}}}));
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--gpib", "12", "--loops", "2", "--delay", "0",
                         "--rback", "25", "--output", out}),
                 0);
        const QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 4); // the report, the two CSV files and the record beside it
        QCOMPARE(outputFiles(out).size(), 1);
        const QString path = out + QLatin1Char('/') + outputFiles(out).first();
        const QString base = out + QLatin1Char('/') + QFileInfo(path).completeBaseName();
        QVERIFY(files.contains(QFileInfo(path).completeBaseName() + ".csv"));
        QVERIFY(files.contains(QFileInfo(path).completeBaseName() + "_steps.csv"));
        const QStringList lines = stderrLines();
        QCOMPARE(lines.last(), "Verdict: none (no bound given). Report: " + path + ". Also written: " + base + ".csv, "
                                   + base + "_steps.csv, " + base + ".json");
        QCOMPARE(
            lines.filter(QRegularExpression("^loop \\d/2 step 00\\d/002 .*\\| step none \\| run no bound checked$"))
                .size(),
            4);
        QVERIFY(lines.contains("File: " + path + " saved."));
        QCOMPARE(maskStamps(fileLines(path)).mid(0, 6),
                 QStringList({"", "\t[Loop#1]", "", stepHeaderText(1), "(T)\tVSET1 5.00;ISET1 1.000;OUT1 1;",
                              "(T)\tVout1=5.00\tIout1=0.500"}));
        const QStringList cmds = simCommands(simLog);
        QCOMPARE(cmds.first(), QStringLiteral("*IDN?"));
        QCOMPARE(cmds.last(), QStringLiteral("OUT1 0;OUT2 0;"));

        // the record of a command-line run: valid, with its exit code
        const QString record = base + QStringLiteral(".json");
        const QString errors = jsonSchemaErrors(sourcePath("run/runrecord.schema.json"), {record});
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        QCOMPARE(o.value("exit_code").toInt(-1), 0);
        QCOMPARE(o.value("ended_by").toString(), QStringLiteral("finished"));
        QFile s(script);
        QVERIFY(s.open(QIODevice::ReadOnly));
        QCOMPARE(o.value("script").toObject().value("sha256").toString(), sha256Hex(s.readAll()));

        // --quiet: the result only
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--gpib", "12", "--delay", "0", "--output", out,
                         "--quiet"}),
                 0);
        QCOMPARE(stderrLines().size(), 1);
        QVERIFY(stderrLines().first().startsWith("Verdict: none (no bound given). Report: " + out));
    }

    // Bounds on the readings: a run whose readings stay inside them passes (exit 0); one
    // whose output 2 reads below its low bound fails (exit 1), and the steps file says so.
    void verdictFromBounds()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N:load2=1")); // output 2: 1 ohm, so 0.50 V at 0.5 A
        const int Vo1_H = 4, Vo1_L = 5, Vo2_L = 11;
        const QString passing =
            writeScript(linktest::stepScript({{"1ms", {{Vset1, "5"}, {Iset1, "1"}, {Vo1_H, "5.1"}, {Vo1_L, "4.9"}}}}),
                        QStringLiteral("pass.txt"));
        const QString failing =
            writeScript(linktest::stepScript({{"1ms", {{Vset1, "5"}, {Iset1, "1"}, {Vo1_H, "5.1"}}},
                                              {"1ms", {{Vset2, "5"}, {Iset2, "0.5"}, {Vo2_L, "4.5"}}}}),
                        QStringLiteral("fail.txt"));
        const QString out = exeDir + QStringLiteral("verdicts");
        QVERIFY(QDir().mkpath(out));
        QCOMPARE(runCli({"--run", passing, "--model", "KTR-720N", "--gpib", "12", "--delay", "0", "--output", out}), 0);
        QVERIFY(stderrLines().last().startsWith("Verdict: PASS. Report: " + out));
        QVERIFY(QDir(out).removeRecursively() && QDir().mkpath(out));

        QCOMPARE(runCli({"--run", failing, "--model", "KTR-720N", "--gpib", "12", "--delay", "0", "--output", out}), 1);
        QVERIFY(stderrLines().last().startsWith("Verdict: FAIL at step 002. Report: " + out));
        const QStringList steps = QDir(out).entryList({QStringLiteral("*_steps.csv")}, QDir::Files);
        QCOMPARE(steps.size(), 1);
        const QStringList rows = fileLines(out + QLatin1Char('/') + steps.first());
        QVERIFY(rows.size() >= 4); // header, step 1, step 2, run
        QVERIFY(rows.at(1).startsWith(QStringLiteral("1,1,")));
        QVERIFY(rows.at(1).contains(QStringLiteral(",pass,")));
        QVERIFY(rows.at(2).startsWith(QStringLiteral("1,2,")));
        QVERIFY(rows.at(2).contains(QStringLiteral("vout2<Vo2_L")));
        QVERIFY(rows.last().startsWith(QStringLiteral("run,")));
        QVERIFY(rows.last().contains(QStringLiteral(",fail,")));
    }

    // Could not start: exit 2, the message says which, and the instrument received nothing
    // (the identity refusal: nothing but the identity query).
    void notStarted_data()
    {
        QTest::addColumn<QByteArray>("script"); // empty: no such file
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("received");
        const QByteArray good = linktest::stepScript({{"10ms", {{Vset1, "5"}, {Iset1, "1"}}}});
        QTest::newRow("bad cell") << linktest::stepScript(
            {{"10ms", {{Vset1, "5"}, {Iset1, "1"}}}, {"10ms", {{Vset2, "1..2"}}}})
                                  << QStringList() << "KTR-720N"
                                  << "psutool: Incorrect Data! (step 002, column Vset2: '1..2')" << QStringList();
        QTest::newRow("bad period") << linktest::stepScript({{"5xsec", {}}}) << QStringList() << "KTR-720N"
                                    << "psutool: Incorrect Data! (step 001, column Period: '5xsec')" << QStringList();
        QTest::newRow("unreadable script") << QByteArray() << QStringList() << "KTR-720N"
                                           << "psutool: Cannot open file" << QStringList();
        QTest::newRow("script too short") << QByteArray("Step\tPeriod\r\n") << QStringList() << "KTR-720N"
                                          << "List index out of bounds" << QStringList();
        QTest::newRow("no step") << linktest::stepScript({}) << QStringList() << "KTR-720N"
                                 << "no step to run" << QStringList();
        QTest::newRow("unknown option") << good << QStringList{"--colour", "red"} << "KTR-720N"
                                        << "psutool: unknown option '--colour'" << QStringList();
        QTest::newRow("identity refused") << good << QStringList() << "DVX-6480"
                                          << "psutool: identity refused" << QStringList{"*IDN?"};
        QTest::newRow("JUnit folder missing")
            << good << QStringList{"--junit", "/nonexistent/folder/j.xml"} << "KTR-720N"
            << "psutool: --junit: /nonexistent/folder/j.xml cannot be written" << QStringList();
        QTest::newRow("no identity reply")
            << good << QStringList{"--sim", "--silent"} << "KTR-720N"
            << "psutool: identity refused: the reply '' does not name the KTR-720N" << QStringList{"*IDN?"};
        QTest::newRow("DUT with a control character")
            << good << QStringList{"--dut", "SN\x1b]0;owned\x07"} << "KTR-720N"
            << "psutool: --dut: the character U+001B at position 3 is a control character" << QStringList();
    }
    void notStarted()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, extra);
        QFETCH(QString, model);
        QFETCH(QString, message);
        QFETCH(QStringList, received);
        QStringList simExtra;
        if (extra.value(0) == QLatin1String("--sim")) { // options of the simulator, not of the tool
            simExtra = extra.mid(1);
            extra.clear();
        }
        startSimForCli(QStringLiteral("KTR-720N"), simExtra);
        const QString path = script.isEmpty() ? exeDir + QStringLiteral("missing.txt") : writeScript(script);
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        QCOMPARE(runCli(QStringList{"--run", path, "--model", model, "--com", "1", "--output", out} + extra), 2);
        QVERIFY2(stderrText.contains(message), qPrintable(stderrText));
        QCOMPARE(simCommands(simLog), received);
        QVERIFY(outputFiles(out).isEmpty());
    }

    // The operator's limits (limits.conf in the data folder, --max-v, --max-i): a step beyond
    // one, or a limits file with a bad line, does not start the run: exit 2, the message
    // names the step, the cell and the limit (or the file's line), and the instrument
    // received nothing at all (the check comes before the link is opened).
    void limitsRefuseTheRun_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("conf"); // null: no file
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("message");
        const QByteArray at12 =
            linktest::stepScript({{"10ms", {{Vset1, "5"}, {Iset1, "1"}}}, {"10ms", {{Vset2, "12"}, {Iset2, "1"}}}});
        QTest::newRow("file: step 2, Vset2")
            << "KTR-720N" << QByteArray("max_v1 = 5\nmax_v2 = 10\n") << QStringList() << at12
            << "psutool: Step 002, Vset2: 12.00 V is above the limit max_v2 = 10 V (limits.conf line 2). The procedure "
               "is not started.";
        QTest::newRow("option: step 1, Iset1")
            << "KTR-720N" << QByteArray() << QStringList{"--max-i", "1=0.9"} << at12
            << "psutool: Step 001, Iset1: 1.000 A is above the limit max_i1 = 0.9 A (--max-i 1=0.9).";
        QTest::newRow("option over the file")
            << "DVX-6480" << QByteArray("max_v2 = 20\n") << QStringList{"--max-v", "2=11.99"} << at12
            << "psutool: Step 002, Vset2: 12.000 V is above the limit max_v2 = 11.99 V (--max-v 2=11.99).";
        QTest::newRow("KTR-150, the fixed output")
            << "KTR-150" << QByteArray("max_v3 = 3.3\n") << QStringList()
            << linktest::stepScript({{"10ms", {{Vset1, "1"}, {Iset1, "0.1"}, {Vset3, "5"}}}})
            << "psutool: Step 001, Vset3: 5 V (VDD5) is above the limit max_v3 = 3.3 V (limits.conf line 1).";
        QTest::newRow("a bad line in the file")
            << "KTR-720N" << QByteArray("max_v1 = 5\nmax_v2 = 12 volts\n") << QStringList{"--max-v", "1=30"} << at12
            << "limits.conf is not used: line 2 (\"max_v2 = 12 volts\"): \"12 volts\" is not a number of volts from 0 "
               "with a decimal point. No limit of it is in force. The run is not started.";
    }
    void limitsRefuseTheRun()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, conf);
        QFETCH(QStringList, extra);
        QFETCH(QByteArray, script);
        QFETCH(QString, message);
        const QString confPath = bin.path() + QStringLiteral("/limits.conf");
        struct Remove {
            QString path;
            ~Remove() { QFile::remove(path); }
        } remove{confPath};
        if (!conf.isNull()) {
            QFile f(confPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(conf), conf.size());
        }
        startSimForCli(model);
        const QString path = writeScript(script);
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        QCOMPARE(runCli(QStringList{"--run", path, "--model", model, "--com", "1", "--output", out} + extra), 2);
        QVERIFY2(stderrText.contains(message), qPrintable(stderrText));
        QVERIFY(outputFiles(out).isEmpty());
        // A mark: a run of another model that sends its identity query and stops there. The
        // port keeps the order: whatever the refused run sent would come before it.
        const QString other =
            model == QLatin1String("KTR-720N") ? QStringLiteral("DVX-6480") : QStringLiteral("KTR-720N");
        QFile::remove(confPath);
        QCOMPARE(runCli({"--run", path, "--model", other, "--com", "1", "--output", out}), 2);
        QTRY_COMPARE(simCommands(simLog), QStringList{"*IDN?"});
    }

    // Within the limits the run goes as always, and the limits in force are said first.
    void limitsInForceAreSaid()
    {
        const QString confPath = bin.path() + QStringLiteral("/limits.conf");
        struct Remove {
            QString path;
            ~Remove() { QFile::remove(path); }
        } remove{confPath};
        QFile f(confPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("# bench 3\nmax_v1 = 5\n");
        f.close();
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        const QString script = writeScript(linktest::stepScript({{"1ms", {{Vset1, "5"}, {Iset1, "1"}}}}));
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--gpib", "12", "--delay", "0", "--max-i", "1=1"}), 0);
        QCOMPARE(stderrLines().first(),
                 QStringLiteral("psutool: limits in force: max_v1 5 V (limits.conf); max_i1 1 A (--max-i)"));
        QCOMPARE(simCommands(simLog).value(1), QStringLiteral("VSET1 5.00;ISET1 1.000;OUT1 1;"));
    }

    // The window's limit options are checked before anything else: a bad one ends the
    // program with exit 2 and the option named, display or not.
    void windowLimitOptionRefused()
    {
        QCOMPARE(runCli({"--max-v", "1=5", "--max-i", "9=1"}), 2);
        QVERIFY2(stderrText.startsWith("psutool: --max-i: '9=1' is not OUTPUT=AMPERES"), qPrintable(stderrText));
        QCOMPARE(runCli({"--max-v", "1=5"}), 2); // good ones: the window, which needs a display
        QVERIFY2(stderrText.contains("needs a display"), qPrintable(stderrText));
    }

    // --junit: one suite, one test case per loop and step: a failed bound is a failure that
    // names it, a step without bounds is skipped; checked against the JUnit schema. The
    // progress lines carry the step's verdict and the run's so far; the last line names the
    // failing step with its loops and every file written.
    void junitAndProgress()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N:load2=1")); // output 2: 0.50 V at 0.5 A
        const int Vo1_H = 4, Vo1_L = 5, Vo2_L = 11;
        const QString script =
            writeScript(linktest::stepScript({{"1ms", {{Vset1, "5"}, {Iset1, "1"}, {Vo1_H, "5.1"}, {Vo1_L, "4.9"}}},
                                              {"1ms", {{Vset2, "5"}, {Iset2, "0.5"}, {Vo2_L, "4.5"}}},
                                              {"1ms", {{Vset1, "3"}, {Iset1, "1"}}}}));
        const QString out = exeDir + QStringLiteral("reports");
        const QString junit = exeDir + QStringLiteral("ci/bench.xml");
        QVERIFY(QDir().mkpath(out) && QDir().mkpath(exeDir + QStringLiteral("ci")));
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--gpib", "12", "--loops", "2", "--delay", "0",
                         "--rback", "25", "--output", out, "--junit", junit}),
                 1);
        const QString errors = xsdErrors(sourcePath("tests/cli/junit.xsd"), {junit});
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        QMap<QString, QString> suite;
        QCOMPARE(
            junitCases(junit, &suite),
            QStringList({"loop 1 step 001 pass", "loop 1 step 002 failure failed: vout2<Vo2_L",
                         "loop 1 step 003 skipped no bound given", "loop 2 step 001 pass",
                         "loop 2 step 002 failure failed: vout2<Vo2_L", "loop 2 step 003 skipped no bound given"}));
        QCOMPARE(suite.value("tests"), QStringLiteral("6"));
        QCOMPARE(suite.value("failures"), QStringLiteral("2"));
        QCOMPARE(suite.value("errors"), QStringLiteral("0"));
        QCOMPARE(suite.value("skipped"), QStringLiteral("2"));

        const QStringList lines = stderrLines();
        const QStringList step1 = lines.filter(QRegularExpression("^loop 1/2 step 001/003 "));
        const QStringList step2 = lines.filter(QRegularExpression("^loop 1/2 step 002/003 "));
        const QStringList step3 = lines.filter(QRegularExpression("^loop 2/2 step 003/003 "));
        QCOMPARE(step1.size(), 1);
        QCOMPARE(step2.size(), 1);
        QCOMPARE(step3.size(), 1);
        QVERIFY2(step1.first().endsWith(" | step PASS | run PASS so far"), qPrintable(step1.first()));
        QVERIFY2(step2.first().endsWith(" | step FAIL (vout2<Vo2_L) | run FAIL at step 002"),
                 qPrintable(step2.first()));
        QVERIFY2(step3.first().endsWith(" | step none | run FAIL at step 002"), qPrintable(step3.first()));
        QCOMPARE(outputFiles(out).size(), 1);
        const QString report = out + QLatin1Char('/') + outputFiles(out).first();
        const QString base = report.chopped(4);
        QCOMPARE(lines.last(), "Verdict: FAIL at step 002 (loops 1, 2). Report: " + report + ". Also written: " + base
                                   + ".csv, " + base + "_steps.csv, " + base + ".json, " + junit
                                   + " [exit 1: the device failed its bounds]");
    }

    // An instrument that hangs up under the run: the steps without readings are errors in
    // the JUnit file (not failures), and the record says how the run ended and its exit code.
    void junitInstrumentError()
    {
        startSimForCli(QStringLiteral("KTR-720N"), {QStringLiteral("--hangup-after"), QStringLiteral("4")});
        const int Vo1_H = 4;
        const QString script =
            writeScript(linktest::stepScript({{"200ms", {{Vset1, "5"}, {Iset1, "1"}, {Vo1_H, "5.1"}}}}));
        const QString out = exeDir + QStringLiteral("reports");
        const QString junit = exeDir + QStringLiteral("j.xml");
        QVERIFY(QDir().mkpath(out));
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--com", "1", "--delay", "0", "--rback", "20",
                         "--output", out, "--junit", junit}),
                 3);
        const QString errors = xsdErrors(sourcePath("tests/cli/junit.xsd"), {junit});
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        const QStringList cases = junitCases(junit);
        QCOMPARE(cases.size(), 2);
        QVERIFY2(cases.first().startsWith("loop 1 step 001 error no reading: "), qPrintable(cases.first()));
        QCOMPARE(cases.last(), QStringLiteral("run end error the link was lost: the run ended before its end"));

        const QString record = out + QLatin1Char('/') + outputFiles(out).first().chopped(4) + QStringLiteral(".json");
        const QString jsonErrors = jsonSchemaErrors(sourcePath("run/runrecord.schema.json"), {record});
        QVERIFY2(jsonErrors.isEmpty(), qPrintable(jsonErrors));
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        QCOMPARE(o.value("exit_code").toInt(), 3);
        QCOMPARE(o.value("link_failed").toBool(), true);
        QCOMPARE(o.value("ended_by").toString(), QStringLiteral("link lost"));
        QCOMPARE(o.value("files").toArray().last().toObject().value("kind").toString(), QStringLiteral("junit"));
    }

    // The unit under test on a real run: the record (valid against its schema) has the
    // fields given and no others, the JUnit file (valid against the XSD) has them as
    // properties, the suite keeps the procedure's name; text that JSON and XML must escape
    // comes back as given.
    void unitOnTheRecordAndJunit_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QStringList>("unit"); // dut, operator, station; "<host>": the host name
        QTest::newRow("all three") << QStringList{"--dut",           "SN <0042> & \"7\"", "--operator",
                                                  "Zoë O'Neil \\ B", "--station",         "bench 3"}
                                   << QStringList{"SN <0042> & \"7\"", "Zoë O'Neil \\ B", "bench 3"};
        QTest::newRow("the station by default") << QStringList{"--dut", "SN-1"} << QStringList{"SN-1", "", "<host>"};
        QTest::newRow("none recorded") << QStringList{"--station="} << QStringList{"", "", ""};
    }
    void unitOnTheRecordAndJunit()
    {
        QFETCH(QStringList, extra);
        QFETCH(QStringList, unit);
        if (unit[2] == QLatin1String("<host>"))
            unit[2] = QSysInfo::machineHostName();
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        const QString script = writeScript(linktest::stepScript({{"1ms", {{Vset1, "5"}, {Iset1, "1"}}}}),
                                           QStringLiteral("unit_20261216_101500.txt"));
        const QString out = exeDir + QStringLiteral("reports");
        const QString junit = exeDir + QStringLiteral("unit.xml");
        QVERIFY(QDir().mkpath(out));
        QCOMPARE(runCli(QStringList{"--run", script, "--model", "KTR-720N", "--gpib", "12", "--delay", "0", "--rback",
                                    "25", "--output", out, "--junit", junit, "--quiet"}
                        + extra),
                 0);
        QCOMPARE(outputFiles(out).size(), 1);
        const QString record = out + QLatin1Char('/') + outputFiles(out).first().chopped(4) + QStringLiteral(".json");
        const QString jsonErrors = jsonSchemaErrors(sourcePath("run/runrecord.schema.json"), {record});
        QVERIFY2(jsonErrors.isEmpty(), qPrintable(jsonErrors));
        const QJsonObject o = jsonFile(record);
        QCOMPARE(o.value("record_version").toInt(), kRecordVersion);
        const char *const keys[3] = {"dut", "operator", "station"};
        QJsonObject expected;
        for (int k = 0; k < 3; ++k) {
            if (!unit[k].isEmpty())
                expected.insert(QLatin1String(keys[k]), unit[k]);
        }
        QCOMPARE(o.contains("unit"), !expected.isEmpty());
        QCOMPARE(o.value("unit").toObject(), expected);

        const QString xmlErrors = xsdErrors(sourcePath("tests/cli/junit.xsd"), {junit});
        QVERIFY2(xmlErrors.isEmpty(), qPrintable(xmlErrors));
        QMap<QString, QString> props;
        junitClassNames(junit, &props);
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(props.contains(QLatin1String(keys[k])), !unit[k].isEmpty());
            QCOMPARE(props.value(QLatin1String(keys[k])), unit[k]);
        }
        QMap<QString, QString> suite;
        QCOMPARE(junitCases(junit, &suite), QStringList{"loop 1 step 001 skipped no bound given"});
        QCOMPARE(suite.value("name"), QStringLiteral("unit on KTR-720N"));
    }

    // Read-back replies that are no numbers: an instrument that answers "ERR" or garbage
    // once it has identified itself, or readings cut at a zero byte ("0.\0300A" must not
    // read as 0.000 A): every reading n/a(*), never a number read from a fragment. The run
    // gives up after --give-up cycles in a row without a reading, switches off, exits 3,
    // and its last line says how many readings failed.
    void readingsThatAreNoNumbers_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::newRow("ERR") << QStringList{"--fixed-reply", "ERR\\r\\n", "--faults-after", "1"};
        QTest::newRow("garbage") << QStringList{"--garbage", "--faults-after", "1"};
        QTest::newRow("a zero byte in each reading") << QStringList{"--nul-in-readings"};
    }
    void readingsThatAreNoNumbers()
    {
        QFETCH(QStringList, simArgs);
        startSimForCli(QStringLiteral("KTR-720N"), simArgs);
        const QString script =
            writeScript(linktest::stepScript({{"1hr", {{Vset1, "3"}, {Iset1, "1"}}}})); // 3.00 V, 0.300 A
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--com", "1", "--delay", "0", "--rback", "20",
                         "--loops", "infinite", "--give-up", "3", "--output", out},
                        60000),
                 3);
        const QString last = stderrLines().last();
        QVERIFY2(last.startsWith("Verdict: none (no bound given), gave up after 3 read-back cycles in a row without a "
                                 "reading, 6 of 6 readings failed (n/a(*)). Report: ")
                     && last.endsWith(" [exit 3: the instrument or the link failed during the run]"),
                 qPrintable(stderrText));
        const QStringList lines = fileLines(out + QLatin1Char('/') + outputFiles(out).first());
        QCOMPARE(lines.filter(QRegularExpression("^\\(.*\\)\\tVout1=")).size(), 3);
        QCOMPARE(lines.filter(QRegularExpression("\\tVout1=n/a\\(\\*\\)\\tIout1=n/a\\(\\*\\)$")).size(), 3);
        QCOMPARE(simCommands(simLog).last(), QStringLiteral("OUT1 0;"));
    }

    // `psutool --run ... 2>&1 | head -3`: the reader of the output goes away during the
    // run. The run is not killed by SIGPIPE: it goes on silently to its end, switches the
    // outputs off, writes its files whole and exits as it would have with the output there.
    // Then closing the terminal as well (`... | cat`, SIGHUP): the run ends as Stop does.
    void outputReaderGoesAway_data()
    {
        QTest::addColumn<bool>("hangUp");
        QTest::newRow("the run goes on to its end") << false;
        QTest::newRow("then SIGHUP") << true;
    }
    void outputReaderGoesAway()
    {
        QFETCH(bool, hangUp);
        startSimForCli(QStringLiteral("KTR-720N"));
        const int Vo1_H = 4;
        const QMap<int, QString> cells{{Vset1, "5"}, {Iset1, "1"}, {Vo1_H, "5.1"}};
        const QString script =
            writeScript(linktest::stepScript({{"200ms", cells}, {"200ms", cells}, {"200ms", cells}}));
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        const QString fifo = exeDir + QStringLiteral("output.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The reader: open first, so that the program's side opens at once.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        QProcess p;
        p.setStandardOutputFile(fifo);
        p.setStandardErrorFile(fifo); // 2>&1
        startCli(p, {"--run", script, "--model", "KTR-720N", "--com", "1", "--delay", "0", "--rback", "20", "--loops",
                     hangUp ? "infinite" : "2", "--output", out});
        // Read up to the run's first line, then go away, as `head` does.
        QByteArray got;
        QElapsedTimer waited;
        waited.start();
        while (!got.contains("\nRunning ") && waited.elapsed() < 30000) {
            pollfd pfd{reader, POLLIN, 0};
            ::poll(&pfd, 1, 100);
            char buf[512];
            const ssize_t n = ::read(reader, buf, sizeof buf);
            if (n > 0)
                got.append(buf, int(n));
        }
        ::close(reader);
        QVERIFY2(got.contains(hangUp ? "\nRunning 3 step(s), endless loop(s)" : "\nRunning 3 step(s), 2 loop(s)"),
                 got.constData());
        const QString report = out + QLatin1Char('/') + outputFiles(out).first();
        if (hangUp) {
            // once a step has ended, so that its line found no reader
            QTRY_VERIFY_WITH_TIMEOUT(fileLines(report).filter(QRegularExpression("^Step#002 ")).size() == 1, 20000);
            QCOMPARE(::kill(pid_t(p.processId()), SIGHUP), 0);
        }
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit); // no death by SIGPIPE
        QCOMPARE(p.exitCode(), hangUp ? 130 : 0);
        QCOMPARE(simCommands(simLog).last(), QStringLiteral("OUT1 0;"));
        if (!hangUp)
            QCOMPARE(fileLines(report).filter(QRegularExpression("^Step#00\\d ")).size(), 6);
        const QString base = report.chopped(4);
        QCOMPARE(csvRows(base + "_steps.csv").last().last(),
                 hangUp ? QStringLiteral("signal") : QStringLiteral("finished"));
        const QJsonObject rec = jsonFile(base + ".json");
        QCOMPARE(rec.value("state").toString(), QStringLiteral("ended"));
        QCOMPARE(rec.value("exit_code").toInt(-1), hangUp ? 130 : 0);
        QCOMPARE(rec.value("verdict").toString(), hangUp ? QStringLiteral("incomplete") : QStringLiteral("pass"));
    }

    // A signal while the link opens or the identity is checked (nothing sent but the
    // identity query, no file made): the program ends at once with exit 130, whatever
    // the open or the exchange in progress would have come to (here: a failed open, 2).
    void signalDuringTheOpen_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("GPIB open that takes a minute, then fails") << "gpib";
        QTest::newRow("silent serial instrument, identity query") << "serial";
    }
    void signalDuringTheOpen()
    {
        QFETCH(QString, kind);
        const QString script = writeScript(linktest::stepScript({{"10ms", {{Vset1, "5"}, {Iset1, "1"}}}}));
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        QStringList args{"--run", script, "--model", "KTR-720N", "--output", out};
        std::function<bool()> opening;
        if (kind == QLatin1String("gpib")) {
            setGpibDevices(QStringLiteral("12=KTR-720N:ibdev-ms=60000:ibdev-err"));
            QFile::remove(simStatePath);
            args << "--gpib"
                 << "12";
            opening = [this] { return QFile::exists(simStatePath); }; // written as the open begins
        } else {
            startSimForCli(QStringLiteral("KTR-720N"), {"--silent"});
            args << "--com"
                 << "1"
                 << "--rback"
                 << "1000";
            opening = [this] { return simCommands(simLog).contains(QStringLiteral("*IDN?")); };
        }
        QProcess p;
        startCli(p, args);
        QTRY_VERIFY_WITH_TIMEOUT(opening(), 20000);
        p.terminate();                                                 // SIGTERM
        QVERIFY2(p.waitForFinished(20000), "the open was waited for"); // far less than the open's minute
        stderrText = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 130);
        QVERIFY2(stderrLines().last().endsWith(" received before the run started: nothing was run [exit 130: stopped "
                                               "by a signal]"),
                 qPrintable(stderrText));
        QVERIFY(QDir(out).entryList(QDir::Files).isEmpty());
        if (kind == QLatin1String("serial"))
            QCOMPARE(simCommands(simLog), QStringList{QStringLiteral("*IDN?")});
    }

    // A run ended by a signal before its end is incomplete, whether the signal came in
    // the middle of a loop or in its last step: the JUnit file (valid, read back) lists
    // the steps of the loop that never ran as skipped and ends with an error case saying
    // how the run ended; the steps file, the record and the JUnit file agree on it; no
    // file says a plain pass. The suite is named after the procedure, not its save time.
    void interruptedRunIsIncomplete_data()
    {
        QTest::addColumn<int>("steps"); // the signal comes in the last of them... or in step 2 of 3
        QTest::addColumn<QStringList>("cases");
        const QString end = QStringLiteral("the run was ended by a signal before its end");
        QTest::newRow("step 2 of 3, loop 1 of 2")
            << 3
            << QStringList{"loop 1 step 001 pass", "loop 1 step 002 pass", "loop 1 step 003 skipped not run: " + end,
                           "run end error " + end};
        QTest::newRow("the last step") << 1 << QStringList{"loop 1 step 001 pass", "run end error " + end};
    }
    void interruptedRunIsIncomplete()
    {
        QFETCH(int, steps);
        QFETCH(QStringList, cases);
        startSimForCli(QStringLiteral("KTR-720N"));
        const int Vo1_H = 4;
        const QMap<int, QString> cells{{Vset1, "5"}, {Iset1, "1"}, {Vo1_H, "5.1"}};
        const int stopIn = steps == 1 ? 1 : 2;
        QList<QPair<QString, QMap<int, QString>>> procedure;
        for (int k = 1; k <= steps; ++k)
            procedure << qMakePair(QString::fromLatin1(k == stopIn ? "1hr" : "200ms"), cells);
        const QString script =
            writeScript(linktest::stepScript(procedure), QStringLiteral("burnin_20261216_101500.txt"));
        const QString out = exeDir + QStringLiteral("reports");
        const QString junit = exeDir + QStringLiteral("j.xml");
        QVERIFY(QDir().mkpath(out));
        QProcess p;
        startCli(p, {"--run", script, "--model", "KTR-720N", "--com", "1", "--delay", "0", "--rback", "20", "--loops",
                     steps == 1 ? "1" : "2", "--output", out, "--junit", junit});
        QTRY_VERIFY_WITH_TIMEOUT(!outputFiles(out).isEmpty(), 10000);
        const QString report = out + QLatin1Char('/') + outputFiles(out).first();
        const QString header = stepHeaderText(stopIn);
        QTRY_VERIFY_WITH_TIMEOUT(fileLines(report).indexOf(header) >= 0
                                     && fileLines(report).size() >= fileLines(report).indexOf(header) + 3,
                                 20000); // a cycle of the step
        p.terminate();
        QVERIFY(p.waitForFinished(20000));
        stderrText = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 130);
        QVERIFY2(stderrLines().last().startsWith("Verdict: incomplete (PASS so far), stopped by "),
                 qPrintable(stderrText));

        const QString errors = xsdErrors(sourcePath("tests/cli/junit.xsd"), {junit});
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        QMap<QString, QString> suite;
        QCOMPARE(junitCases(junit, &suite), cases);
        QCOMPARE(suite.value("tests"), QString::number(cases.size()));
        QCOMPARE(suite.value("failures"), QStringLiteral("0"));
        QCOMPARE(suite.value("errors"), QStringLiteral("1"));
        QCOMPARE(suite.value("skipped"), QString::number(cases.filter(" skipped ").size()));
        QCOMPARE(suite.value("name"), QStringLiteral("burnin on KTR-720N"));
        QMap<QString, QString> props;
        const QStringList classes = junitClassNames(junit, &props);
        QCOMPARE(classes.size(), cases.size());
        for (const QString &c : classes)
            QCOMPARE(c, QStringLiteral("psutool.burnin"));
        QCOMPARE(props.value("ended_by"), QStringLiteral("signal"));
        QCOMPARE(props.value("verdict"), QStringLiteral("incomplete"));

        const QString base = report.chopped(4);
        const QStringList run = csvRows(base + "_steps.csv").last();
        QCOMPARE(run.first(), QStringLiteral("run"));
        QCOMPARE(run.last(), QStringLiteral("signal"));
        QCOMPARE(run.at(run.size() - 4), QStringLiteral("incomplete"));
        const QString record = base + ".json";
        const QString jsonErrors = jsonSchemaErrors(sourcePath("run/runrecord.schema.json"), {record});
        QVERIFY2(jsonErrors.isEmpty(), qPrintable(jsonErrors));
        const QJsonObject rec = jsonFile(record);
        QCOMPARE(rec.value("ended_by").toString(), QStringLiteral("signal"));
        QCOMPARE(rec.value("verdict").toString(), QStringLiteral("incomplete"));
        QCOMPARE(rec.value("exit_code").toInt(), 130);
        QCOMPARE(simCommands(simLog).last(), QStringLiteral("OUT1 0;"));
    }

    // Bytes from the instrument never act on the terminal: an identity reply with escape
    // sequences (a window title, a colour, a C1 control) is shown with them escaped.
    void controlBytesShownEscaped()
    {
        startSimForCli(QStringLiteral("KTR-720N"),
                       {"--fixed-reply", "CORVANE,KTR-720N,\\x1b]0;pwned\\x07\\x1b[31mRED\\x9b2J\\r\\n"});
        const QString script = writeScript(linktest::stepScript({{"1ms", {{Vset1, "5"}, {Iset1, "1"}}}}));
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--com", "1", "--delay", "0", "--rback", "20",
                         "--output", out}),
                 3); // its readings are no numbers either
        for (const char c : {'\x1b', '\x07', '\x9b', '\r'})
            QVERIFY2(!stderrBytes.contains(c), stderrBytes.toHex(' ').constData());
        QVERIFY2(stderrText.contains("COM1 < CORVANE,KTR-720N,\\x1B]0;pwned\\x07\\x1B[31mRED\\x9B2J ("),
                 qPrintable(stderrText));
    }

    // The window, told SIGTERM while idle, closes and ends.
    void windowEndsOnSignal()
    {
        QProcess p;
        const QString ready = exeDir + QStringLiteral("window.ready");
        startWindow(p, ready);
        // the window is up and its event loop runs
        QTRY_COMPARE_WITH_TIMEOUT(textOf(ready), QString::number(p.processId()) + QLatin1Char('\n'), 60000);
        QCOMPARE(p.state(), QProcess::Running);
        p.terminate();
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }

    // A stop signal at once after the start ends the window with exit 0, never by the
    // signal: one sent before the program runs at all (held back by a blocked mask that
    // the program inherits) and one sent as soon as the program takes the signals, while
    // the window is still being built.
    void windowSignalAtStart_data()
    {
        QTest::addColumn<int>("signo");
        QTest::addColumn<bool>("beforeMain");
        QTest::newRow("SIGTERM before the program runs") << int(SIGTERM) << true;
        QTest::newRow("SIGHUP before the program runs") << int(SIGHUP) << true;
        QTest::newRow("SIGTERM as the program starts") << int(SIGTERM) << false;
        QTest::newRow("SIGINT as the program starts") << int(SIGINT) << false;
    }
    void windowSignalAtStart()
    {
        QFETCH(int, signo);
        QFETCH(bool, beforeMain);
        QProcess p;
        const QString ready = exeDir + QStringLiteral("window.ready");
        if (beforeMain) {
            p.setChildProcessModifier([signo] {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, signo);
                sigprocmask(SIG_BLOCK, &set, nullptr);
            });
        }
        startWindow(p, ready);
        if (!beforeMain) // the program catches the signal: its first act
            QTRY_VERIFY_WITH_TIMEOUT(catchesSignal(p.processId(), signo), 60000);
        QVERIFY(::kill(pid_t(p.processId()), signo) == 0);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        if (beforeMain)
            QVERIFY(!QFile::exists(ready)); // it ended before its window was up
    }

    // A port that cannot be opened: exit 2, the link's own message.
    void portNotOpened()
    {
        const QString script = writeScript(linktest::stepScript({{"10ms", {{Vset1, "5"}, {Iset1, "1"}}}}));
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--com", "49"}), 2);
        QVERIFY2(stderrText.contains("COM49") && stderrText.contains("psutool: the link could not be opened"),
                 qPrintable(stderrText));
    }

    // An instrument that hangs up under an endless run: the run ends at once, the end
    // sequence attempted, exit 3, and the last line says which case it was.
    void linkFailsMidRun()
    {
        startSimForCli(QStringLiteral("KTR-720N"), {QStringLiteral("--hangup-after"), QStringLiteral("4")});
        const QString script = writeScript(linktest::stepScript({{"1hr", {{Vset1, "5"}, {Iset1, "1"}}}}));
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--com", "1", "--delay", "0", "--rback", "20",
                         "--loops", "infinite", "--output", out}),
                 3);
        const QString last = stderrLines().last();
        QVERIFY2(last.contains(", the link was lost (COM1 error: ")
                     && last.endsWith("[exit 3: the instrument or the link failed during the run]"),
                 qPrintable(stderrText));
        QCOMPARE(outputFiles(out).size(), 1);
    }

    // A run through a GPIB adapter named on the command line passes; the same adapter
    // unplugged under the next run: that run goes to its end (as with a serial port that
    // hangs up), exit 3 (the link failed), its report whole; an adapter that is not there does not start a run (exit 2) and says why.
    void gpibAdapterRunAndUnplugged_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("USB adapter (pseudo-terminal)") << int(simtest::GpibBoard::AdapterPty);
        QTest::newRow("Ethernet adapter (TCP)") << int(simtest::GpibBoard::AdapterTcp);
    }
    void gpibAdapterRunAndUnplugged()
    {
        QFETCH(int, kind);
        simtest::GpibBoard board(exeDir, simLog, simStatePath, simtest::GpibBoard::Kind(kind));
        auto adapterName = [&] {
            if (kind == simtest::GpibBoard::AdapterPty)
                return board.entry();
            QFile f(board.entry());
            return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
        };
        const QString script = writeScript(linktest::stepScript({{"300ms", {{Vset1, "5"}, {Iset1, "1"}}}}));
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        QVERIFY(board.setDevices(QStringLiteral("12=KTR-720N")));
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--gpib", "12", "--gpib-adapter", adapterName(),
                         "--delay", "0", "--rback", "20", "--output", out}),
                 0);
        QCOMPARE(simCommands(simLog).first(), QStringLiteral("*IDN?"));
        QTRY_COMPARE(simCommands(simLog).last(), QStringLiteral("OUT1 0;")); // the adapter passes it on a moment later

        QVERIFY(
            board.setDevices(QStringLiteral("12=KTR-720N"), {QStringLiteral("--hangup-after"), QStringLiteral("4")}));
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--gpib", "12", "--gpib-adapter", adapterName(),
                         "--delay", "0", "--rback", "20", "--output", out}),
                 3);
        QVERIFY2(stderrLines().last().contains(" [exit 3: the instrument or the link failed during the run]"),
                 qPrintable(stderrText));
        QVERIFY(QFile::exists(
            stderrLines().last().section(QStringLiteral("Report: "), 1).section(QStringLiteral(". Also"), 0, 0)));

        const QString gone = adapterName();
        QVERIFY(board.waitEnded(5000));
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--gpib", "12", "--gpib-adapter", gone}), 2);
        QVERIFY2(stderrText.contains("Gpib addr#12 initial fail (-11)\nGPIB adapter " + gone + ": "),
                 qPrintable(stderrText));
    }

    // A silent instrument: every reading n/a; the run gives up after --give-up cycles
    // (exit 3); a finite run without give-up still says that exchanges failed (exit 3,
    // whatever the bounds).
    void silenceGivesUp()
    {
        startSimForCli(QStringLiteral("KTR-720N"), {QStringLiteral("--silent-after"), QStringLiteral("1")});
        const QString script = writeScript(linktest::stepScript({{"1hr", {{Vset1, "5"}, {Iset1, "1"}}}}));
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--com", "1", "--delay", "0", "--rback", "20",
                         "--loops", "infinite", "--give-up", "2", "--output", out},
                        60000),
                 3);
        QVERIFY2(stderrLines().last().contains(", gave up after 2 read-back cycles in a row without a reading"),
                 qPrintable(stderrText));
        const QString path = out + QLatin1Char('/') + outputFiles(out).first();
        QCOMPARE(fileLines(path).filter(QStringLiteral("Vout1=n/a(*)\tIout1=n/a(*)")).size(), 2);
        QCOMPARE(simCommands(simLog).last(), QStringLiteral("OUT1 0;")); // the switch-off was sent

        sim->terminate(); // a new instrument: it answers the identity, then nothing
        QVERIFY(sim->waitForFinished(5000));
        QFile::remove(exeDir + QStringLiteral("sim.ready"));
        startSimForCli(QStringLiteral("KTR-720N"), {QStringLiteral("--silent-after"), QStringLiteral("1")});
        const QString bounded = writeScript(linktest::stepScript({{"1ms", {{Vset1, "5"}, {Iset1, "1"}, {4, "5.1"}}}}),
                                            QStringLiteral("b.txt"));
        const int code = runCli({"--run", bounded, "--model", "KTR-720N", "--com", "1", "--delay", "0", "--rback", "20",
                                 "--give-up", "0", "--output", out},
                                60000);
        QVERIFY2(code == 3, qPrintable(stderrText));
        QVERIFY2(
            stderrLines().last().startsWith(
                "Verdict: FAIL at step 001, 2 exchange(s) failed during the run, 2 of 2 readings failed (n/a(*))."),
            qPrintable(stderrText));
    }

    // Results not saved in full (a full file system): exit 4 before 3 and 1, the report
    // and CSV files hold whole lines only, the last line names the files and the count.
    void fullDiskExits4()
    {
        SmallFs fs;
        if (!fs.ok())
            QSKIP(qPrintable(fs.skipReason()));
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        const QString script = writeScript(linktest::stepScript({{"300ms", {{Vset1, "5"}, {Iset1, "1"}, {4, "4"}}}}));
        fs.fillLeaving(1);
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--gpib", "12", "--delay", "0", "--rback", "1",
                         "--output", fs.path()}),
                 4);
        const QString last = stderrLines().last();
        QVERIFY2(last.contains(", results not saved in full (") && last.contains(" missing")
                     && last.endsWith("[exit 4: the results were not saved in full]"),
                 qPrintable(stderrText));
        for (const QString &f : QDir(fs.path()).entryList(QDir::Files)) {
            QFile file(fs.path() + f);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray all = file.readAll();
            QVERIFY2(all.isEmpty() || all.endsWith("\r\n"), qPrintable(f)); // no torn line
        }
    }

    // The JUnit file and the run record on a file system that fills up under the run:
    // neither is reported written, the good files that were there stay as they were, no
    // temporary file is left, the last line says what was not saved, exit 4.
    void fullDiskSavesNothingFalse()
    {
        SmallFs fs;
        if (!fs.ok())
            QSKIP(qPrintable(fs.skipReason()));
        startSimForCli(QStringLiteral("KTR-720N"));
        const QString script = writeScript(linktest::stepScript({{"1hr", {{Vset1, "5"}, {Iset1, "1"}}}}));
        const QString junit = fs.path() + QStringLiteral("j.xml");
        const QByteArray good = "<?xml version=\"1.0\"?>\n<testsuites name=\"an earlier run\"/>\n";
        {
            QFile f(junit);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(good);
        }
        QProcess p;
        startCli(p, {"--run", script, "--model", "KTR-720N", "--com", "1", "--delay", "0", "--rback", "20", "--output",
                     fs.path(), "--junit", junit});
        auto records = [&] { return QDir(fs.path()).entryList({QStringLiteral("*.json")}, QDir::Files); };
        QString record;
        QTRY_VERIFY_WITH_TIMEOUT(records().size() == 1
                                     && QJsonDocument::fromJson(fileBytes(record = fs.path() + records().first()))
                                                .object()
                                                .value("state")
                                                .toString()
                                            == QLatin1String("running"),
                                 20000);
        const QByteArray startRecord = fileBytes(record);
        fs.fill();
        sim->terminate(); // the link is lost: the run ends and writes its last files
        QVERIFY(p.waitForFinished(30000));
        stderrText = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 4);
        QCOMPARE(fileBytes(junit), good);
        QCOMPARE(fileBytes(record), startRecord); // the record of the start, whole
        QVERIFY2(stderrText.contains(QStringLiteral("File: ") + junit
                                     + QStringLiteral(" could not be written (No space left on device).")),
                 qPrintable(stderrText));
        const QString last = stderrLines().last();
        QVERIFY2(last.contains(junit + QStringLiteral(": could not be written"))
                     && last.contains(record + QStringLiteral(": could not be written"))
                     && last.endsWith("[exit 4: the results were not saved in full]"),
                 qPrintable(last));
        const QString also = last.section(QStringLiteral("Also written: "), 1);
        QVERIFY2(!also.contains(junit) && !also.contains(record), qPrintable(last));
        for (const QString &f : QDir(fs.path()).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(!f.contains(QStringLiteral(".part")), qPrintable(f));
    }

    // A folder that cannot take the run's files (--output, or the JUnit file's folder) is
    // found before anything is sent: exit 2, the instrument received nothing, no file.
    void unwritableFolderFoundFirst_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--output") << "--output";
        QTest::newRow("--junit") << "--junit";
    }
    void unwritableFolderFoundFirst()
    {
        QFETCH(QString, option);
        UnwritableFolder ro;
        if (!ro.ok())
            QSKIP(qPrintable(ro.skipReason()));
        startSimForCli(QStringLiteral("KTR-720N"));
        const QString script = writeScript(linktest::stepScript({{"10ms", {{Vset1, "5"}, {Iset1, "1"}}}}));
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        QStringList args{"--run", script, "--model", "KTR-720N", "--com", "1"};
        QString named;
        if (option == QLatin1String("--output")) {
            named = ro.path().chopped(1);
            args << "--output" << named;
        } else {
            named = ro.path() + QStringLiteral("j.xml");
            args << "--output" << out << "--junit" << named;
        }
        QCOMPARE(runCli(args), 2);
        QVERIFY2(stderrText.contains(QStringLiteral("psutool: %1: %2 cannot be written (").arg(option, named)),
                 qPrintable(stderrText));
        QCOMPARE(simCommands(simLog), QStringList());
        QVERIFY(QDir(out).entryList(QDir::Files).isEmpty());
        QVERIFY(QDir(ro.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // Two runs of one model into one folder at the same moment (two benches, one cron
    // minute): two reports, each with its own lines and its own CSV files.
    void twoRunsInOneSecond()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N,13=KTR-720N"));
        const QString script = writeScript(linktest::stepScript({{"200ms", {{Vset1, "5"}, {Iset1, "1"}}}}));
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        QProcess a, b;
        startCli(a, {"--run", script, "--model", "KTR-720N", "--gpib", "12", "--delay", "0", "--output", out});
        startCli(b, {"--run", script, "--model", "KTR-720N", "--gpib", "13", "--delay", "0", "--output", out});
        QVERIFY(a.waitForFinished(30000) && b.waitForFinished(30000));
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);
        const QStringList reports = outputFiles(out);
        QCOMPARE(reports.size(), 2);
        for (const QString &r : reports) {
            QCOMPARE(fileLines(out + QLatin1Char('/') + r).filter(QRegularExpression("^Step#001 ")).size(), 1);
            const QString base = out + QLatin1Char('/') + QFileInfo(r).completeBaseName();
            QCOMPARE(csvRows(base + "_steps.csv").last().value(0), QStringLiteral("run"));
            QCOMPARE(csvRows(base + "_steps.csv").size(), 3); // header, the step, the run: one run each
            // the record names the files of its own base
            const QJsonObject rec = QJsonDocument::fromJson(fileBytes(base + ".json")).object();
            QStringList named;
            for (const QJsonValue &f : rec.value("files").toArray())
                named << f.toObject().value("path").toString();
            QCOMPARE(named, QStringList({base + ".txt", base + ".csv", base + "_steps.csv"}));
        }
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 8); // two sets of four: none shared
        qInfo("reports: %s", qPrintable(reports.join(QStringLiteral(", "))));
    }

    // One GPIB address, two programs: the second is refused (exit 2) with the address and
    // the process that holds it.
    void addressHeldByAnotherRun()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        const QString script = writeScript(linktest::stepScript({{"1hr", {{Vset1, "5"}, {Iset1, "1"}}}}));
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        QProcess first;
        startCli(first, {"--run", script, "--model", "KTR-720N", "--gpib", "12", "--delay", "0", "--output", out});
        QTRY_VERIFY_WITH_TIMEOUT(!outputFiles(out).isEmpty(), 10000);
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--gpib", "12", "--output", out}), 2);
        QVERIFY2(
            stderrText.contains(QStringLiteral("Gpib addr#12 (board 0): in use by process %1").arg(first.processId())),
            qPrintable(stderrText));
        first.terminate();
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 130);
    }

    // Bad invocations of the program itself: no display, a script found in the data
    // folder, a script that is not one, an output folder made when missing.
    void invocations()
    {
        QProcess p;
        startCli(p, {}); // the window, without a display
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 2);
        const QString text = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(text.contains("needs a display") && text.contains("--run") && text.contains("--help"),
                 qPrintable(text));

        setGpibDevices(QStringLiteral("12=KTR-720N"));
        QVERIFY(QDir(bin.path()).mkpath(QStringLiteral("script")));
        QFile s(bin.path() + QStringLiteral("/script/x.txt"));
        QVERIFY(s.open(QIODevice::WriteOnly));
        s.write("not a script\r\n");
        s.close();
        QCOMPARE(runCli({"--run", "x.txt", "--model", "KTR-720N", "--gpib", "12"}), 2);
        QVERIFY2(stderrText.contains("script/x.txt: not a procedure script (List index out of bounds ("),
                 qPrintable(stderrText));
        QVERIFY(s.open(QIODevice::WriteOnly | QIODevice::Truncate));
        s.write(linktest::stepScript({{"1ms", {{Vset1, "5"}, {Iset1, "1"}}}}));
        s.close();
        const QString out = exeDir + QStringLiteral("made");
        QVERIFY(!QFileInfo::exists(out));
        QCOMPARE(runCli({"--run", "x.txt", "--model", "KTR-720N", "--gpib", "12", "--delay", "0", "--output", out}), 0);
        QCOMPARE(outputFiles(out).size(), 1);
        QCOMPARE(runCli({"--run", "x.txt", "--model", "KTR-720N", "--gpib", "12", "--output",
                         exeDir + QStringLiteral("no/such")}),
                 2);
        QVERIFY2(stderrText.contains("--output"), qPrintable(stderrText));
    }

    // SIGTERM mid-run: the run ends as Stop does (outputs off, the report ends with the
    // last cycle), exit 130.
    void sigtermMidRun()
    {
        startSimForCli(QStringLiteral("KTR-720N"));
        const QString script = writeScript(
            linktest::stepScript({{"1hr", {{Vset1, "5"}, {Iset1, "1"}}}, {"10ms", {{Vset3, "3"}, {Iset3, "1"}}}}));
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        QProcess p;
        startCli(p, {"--run", script, "--model", "KTR-720N", "--com", "1", "--delay", "0", "--rback", "20", "--output",
                     out});
        QTRY_VERIFY_WITH_TIMEOUT(!outputFiles(out).isEmpty(), 10000);
        const QString path = out + QLatin1Char('/') + outputFiles(out).first();
        QTRY_VERIFY_WITH_TIMEOUT(fileLines(path).size() >= 5, 10000); // a few cycles
        QCOMPARE(simState(simStatePath).value("out1.on"), QStringLiteral("1"));
        p.terminate(); // SIGTERM
        QVERIFY(p.waitForFinished(10000));
        stderrText = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 130);
        const auto state = simState(simStatePath);
        QCOMPARE(state.value("out1.on"), QStringLiteral("0"));
        QCOMPARE(state.value("out3.on"), QStringLiteral("0"));
        QCOMPARE(simCommands(simLog).last(), QStringLiteral("OUT1 0;OUT3 0;")); // step 2's output was counted used
        const QStringList lines = fileLines(path);
        QVERIFY2(
            lines.last().contains(QRegularExpression("^\\(\\d\\d:\\d\\d:\\d\\d:\\d{3}\\)\\tVout1=5.00\\tIout1=0.500$")),
            qPrintable(lines.last()));
        QVERIFY2(stderrLines().last().startsWith("Verdict: none (no bound given), stopped by "),
                 qPrintable(stderrText));
        QVERIFY(stderrLines().last().contains("Report: " + path + ". Also written: "));
        QVERIFY(stderrLines().last().endsWith(" [exit 130: stopped by a signal]"));
    }

    // SIGTERM inside a 30-minute measurement wait (as a service manager stops the tool):
    // the wait ends at once, the outputs are switched off, exit 130 long before any
    // TimeoutStopSec would end the tool by SIGKILL.
    void sigtermInsideALongWait()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        QProcess p;
        QString path;
        startEndlessGpibRun(p, {"--delay", "0", "--meas", "1800000"}, 10000, &path); // then the long wait
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(simState(simStatePath).value("12.out1.on"), QStringLiteral("1"));
        sigtermEndsTheRun(p, 15000);
        if (QTest::currentTestFailed())
            return;
        const QStringList lines = fileLines(path);
        QCOMPARE(lines.size(), 4); // the step's header and command, one cycle: nothing torn, nothing after
        QVERIFY2(lines.last().endsWith("\tVout1=5.00\tIout1=0.500"), qPrintable(lines.last()));
        QVERIFY2(stderrLines().last().startsWith("Verdict: none (no bound given), stopped by "),
                 qPrintable(stderrText));
    }

    // SIGTERM while a slow instrument keeps a GPIB call going (the command line makes its
    // calls in place, so the signal is handled once the call has returned): the exchange
    // completes, the run ends as Stop does, the outputs are switched off, exit 130.
    void sigtermInsideASlowGpibCall()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N:latency=50")); // under the time-out of the tests (60 ms)
        QProcess p;
        QString path;
        startEndlessGpibRun(p, {"--delay", "0", "--rback", "1"}, 15000, &path);
        if (QTest::currentTestFailed())
            return;
        QTest::qWait(20); // inside a query of a later cycle
        sigtermEndsTheRun(p, 10000);
        if (QTest::currentTestFailed())
            return;
        for (const QString &line : fileLines(path).mid(3))
            QVERIFY2(line.endsWith("\tVout1=5.00\tIout1=0.500"), qPrintable(line)); // whole cycles only
    }

    // The report of a command-line run equals, time stamps aside, the window's report of
    // the same script, settings and instrument.
    void sameReportAsTheWindow()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        const QByteArray text =
            linktest::stepScript({{"1ms", {{Vset1, "5"}, {Iset1, "1"}}},
                                  {"2ms", {{Vset1, "3.3"}, {Iset1, "0.5"}, {Vset2, "12"}, {Iset2, "0.2"}}},
                                  {"1ms", {{Vset1, "5"}}},
                                  {"1ms", {{Vset3, "2.5"}, {Iset3, "0.1"}}}});
        const QString script = writeScript(text);

        // the window: Load, the same timings, loops 2, Test
        connectTo(QStringLiteral("KTR-720N"), true);
        seams::setFileDialogHandler([&](QFileDialog *) { return script; });
        win->btnTPeditor_LoadClick(win->btnTPeditor_Load);
        seams::setFileDialogHandler(nullptr);
        setLoops(true, QStringLiteral("2"));
        windowTiming.delayMs = 5; // longer than every period: exactly one read-back cycle per step
        windowTiming.rbackMs = 25;
        windowTiming.measMs = 0;
        pressTest();
        const QStringList windowReport = maskStamps(reportLines());
        QCOMPARE(windowReport.size(), 2 * (2 + 4 * 4)); // per loop: its header, 4 steps of 4 lines
        QVERIFY(comm_open(&theLink, false) > 0);        // the window lets go of the address
        linkOpen = false;

        const QString out = exeDir + QStringLiteral("cli");
        QVERIFY(QDir().mkpath(out));
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--gpib", "12", "--loops", "2", "--delay", "5",
                         "--rback", "25", "--meas", "0", "--output", out}),
                 0);
        QCOMPARE(outputFiles(out).size(), 1);
        QCOMPARE(maskStamps(fileLines(out + QLatin1Char('/') + outputFiles(out).first())), windowReport);
    }

    // A run's chart without a display: SVG and PNG with the title block naming the unit,
    // a step's stretch, a second run laid over it; a run file that cannot be read, a step
    // the run lacks and no image named give exit 2 and a message, and no image.
    void plotWithoutDisplay()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N:load2=1")); // output 2 reads 0.50 V: below Vo2_L
        const int Vo2_L = 11;
        const QString script = writeScript(linktest::stepScript(
            {{"1ms", {{Vset1, "5"}, {Iset1, "1"}}}, {"1ms", {{Vset2, "12"}, {Iset2, "0.5"}, {Vo2_L, "11.5"}}}}));
        const QString out = exeDir + QStringLiteral("reports");
        QVERIFY(QDir().mkpath(out));
        QCOMPARE(runCli({"--run", script, "--model", "KTR-720N", "--gpib", "12", "--loops", "2", "--delay", "0",
                         "--rback", "25", "--output", out, "--dut", "SN-7781", "--quiet"}),
                 1);
        QCOMPARE(outputFiles(out).size(), 1);
        const QString report = out + QLatin1Char('/') + outputFiles(out).first();
        const QString base = report.chopped(4);

        for (const QString &ext : {QStringLiteral("svg"), QStringLiteral("png")}) {
            const QString image = exeDir + QStringLiteral("chart.") + ext;
            QCOMPARE(runCli({"--plot", base + QStringLiteral(".json"), "--output", image}), 0);
            QCOMPARE(stdoutText.trimmed(), QStringLiteral("Chart written: ") + image);
            QVERIFY2(!stderrText.contains(QLatin1String("psutool:")), qPrintable(stderrText));
            QFile f(image);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            if (ext == QLatin1String("svg")) {
                QXmlStreamReader x(bytes);
                QString text;
                while (!x.atEnd()) {
                    if (x.readNext() == QXmlStreamReader::Characters)
                        text += x.text();
                }
                QVERIFY2(!x.hasError(), qPrintable(x.errorString()));
                QVERIFY2(text.contains(QLatin1String("DUT: SN-7781")), qPrintable(text.left(400)));
                QVERIFY(text.contains(QLatin1String("Verdict: FAIL")));
            } else {
                QImage img;
                QVERIFY(img.loadFromData(bytes, "PNG"));
                QVERIFY(img.width() > 700 && img.height() > 300);
            }
        }
        // A step's stretch, with a second run over it (from its readings file).
        const QString step = exeDir + QStringLiteral("step.png");
        QCOMPARE(
            runCli({"--plot", report, "--output", step, "--step", "2", "--compare", base + QStringLiteral(".csv")}), 0);
        QVERIFY(QFile::exists(step));

        // Files that cannot be read: a damaged readings file, a foreign record.
        const QString damaged = exeDir + QStringLiteral("damaged");
        QVERIFY(QDir().mkpath(damaged));
        for (const QString &suffix :
             {QStringLiteral(".txt"), QStringLiteral(".csv"), QStringLiteral("_steps.csv"), QStringLiteral(".json")})
            QVERIFY(QFile::copy(base + suffix, damaged + QStringLiteral("/run") + suffix));
        QStringList rows = fileLines(damaged + QStringLiteral("/run.csv"));
        rows[2] = QStringLiteral("a,b,c,d");
        QFile csv(damaged + QStringLiteral("/run.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly | QIODevice::Truncate));
        csv.write((rows.join(QLatin1String("\r\n")) + QLatin1String("\r\n")).toUtf8());
        csv.close();
        const QString foreign = exeDir + QStringLiteral("settings.json");
        QFile json(foreign);
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write("{\n  \"name\": \"something else\"\n}\n");
        json.close();
        struct Bad {
            QStringList args;
            QString message;
        };
        const QString image = exeDir + QStringLiteral("bad.svg");
        const Bad bad[] = {
            {{"--plot", damaged + QStringLiteral("/run.json"), "--output", image},
             QStringLiteral("run.csv line 3: 4 fields, 12 expected")},
            {{"--plot", foreign, "--output", image}, QStringLiteral("settings.json line 1: not a psutool run record")},
            {{"--plot", report, "--output", image, "--step", "3"}, QStringLiteral("has no step 3")},
            {{"--plot", report, "--output", image, "--compare", foreign},
             QStringLiteral("settings.json line 1: not a psutool run record")},
            {{"--plot", report}, QStringLiteral("--plot needs the image to write")},
        };
        for (const Bad &b : bad) {
            QCOMPARE(runCli(b.args), 2);
            QVERIFY2(stderrText.contains(QLatin1String("psutool: ")) && stderrText.contains(b.message),
                     qPrintable(stderrText));
            QVERIFY(!QFile::exists(image));
        }
    }

    // A run that a command-line run is writing, followed on the Readings page: the page
    // grows with it and says how it ended; the run's files are those of the same run that
    // nobody followed (time stamps and names aside).
    void followsACommandLineRun()
    {
        startSimForCli(QStringLiteral("KTR-720N"));
        const int Vo1_H = 4;
        const QString script = writeScript(linktest::stepScript(
            {{"1ms", {{Vset1, "5"}, {Iset1, "1"}, {Vo1_H, "5.1"}}}, {"1ms", {{Vset2, "12"}, {Iset2, "0.5"}}}}));
        // one read-back cycle per step: the delay is longer than the periods
        const QStringList args{"--run", script,    "--model", "KTR-720N", "--com", "1",      "--loops",
                               "30",    "--delay", "5",       "--rback",  "25",    "--quiet"};
        const QString alone = exeDir + QStringLiteral("alone"), followed = exeDir + QStringLiteral("followed");
        QVERIFY(QDir().mkpath(alone) && QDir().mkpath(followed));
        QCOMPARE(runCli(args + QStringList{"--output", alone}), 0);

        TReadingsPage *page = win->pcMain_shReadings;
        win->pcMain->setCurrentWidget(page);
        QProcess p;
        startCli(p, args + QStringList{"--output", followed});
        QString record;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QStringList f = QDir(followed).entryList({QStringLiteral("*.json")}, QDir::Files);
                if (f.isEmpty() || fileLines(followed + QLatin1Char('/') + f.first().chopped(5) + ".csv").size() < 2)
                    return false;
                record = followed + QLatin1Char('/') + f.first();
                return true;
            }(),
            20000);
        QVERIFY(page->openRun(record));
        const size_t first = page->openedRun()->readings().size();
        const bool running = p.state() == QProcess::Running;
        if (running) { // it has more to do than the first cycles: the page follows
            QVERIFY(page->following());
            QCOMPARE(page->lbRunState->text(), QStringLiteral("Running"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            page->openedRun()->readings().size() > first && page->mdlStepVerdicts->rowCount() >= int(first), 30000);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(page->lbRunState->text(), QStringLiteral("Finished"), 10000);
        QVERIFY(!page->following());
        QCOMPARE(page->lbRunVerdict->text(), QStringLiteral("Run verdict: PASS"));
        QCOMPARE(page->openedRun()->readings().size(), size_t(60));
        QTRY_COMPARE(page->mdlStepVerdicts->rowCount(), 60);

        // The files, against those of the run nobody followed.
        const QRegularExpression seconds(QStringLiteral("_s\": [0-9.]+")); // times in seconds
        auto files = [&seconds](const QString &dir) {
            const QString base =
                dir + QLatin1Char('/') + QDir(dir).entryList({QStringLiteral("*.txt")}).first().chopped(4);
            QStringList readings;
            for (const QString &row : fileLines(base + QStringLiteral(".csv")))
                readings << row.section(QLatin1Char(','), 2); // time and elapsed_s aside
            QJsonObject rec = jsonFile(base + QStringLiteral(".json"));
            for (const char *key : {"start", "end", "files"})
                rec.remove(QLatin1String(key));
            QJsonObject link = rec.value("interface").toObject();
            link.remove(QStringLiteral("device")); // the simulator's pseudo-terminal of the moment
            rec.insert(QStringLiteral("interface"), link);
            return QList<QStringList>{maskStamps(fileLines(base + QStringLiteral(".txt"))), readings,
                                      fileLines(base + QStringLiteral("_steps.csv")),
                                      QString::fromUtf8(QJsonDocument(rec).toJson())
                                          .replace(seconds, QStringLiteral("_s\": (T)"))
                                          .split(QLatin1Char('\n'))};
        };
        const QList<QStringList> a = files(alone), b = files(followed);
        QCOMPARE(a.size(), b.size());
        for (int k = 0; k < a.size(); ++k)
            QCOMPARE(b[k], a[k]);
    }

    // Closing the window during a run: the status bar says the run is stopping while
    // the close waits for the run's end.
    void closeDuringRunSaysStopping()
    {
        setGpibDevices(QStringLiteral("12=KTR-720N"));
        connectTo(QStringLiteral("KTR-720N"), true);
        windowTiming.delayMs = 0;
        windowTiming.measMs = 300;
        setStep(1, "1hr", {{Vset1, "5"}, {Iset1, "1"}});
        setStep(2, "10ms", {{Vset1, "5"}, {Iset1, "1"}});
        QString shown;
        bool clockShown = false;
        onceWhen([&] { return win->sgStep->cells(0, 1).endsWith(QChar(0x25C6)); },
                 [&] {
                     win->close();
                     shown = win->sbMain->currentMessage();
                     clockShown =
                         win->sbMainPanel0->isVisible() && win->sbMainPanel0->geometry() == QRect(2, 3, 80, 14);
                 });
        pressTest();
        QCOMPARE(shown, TfrmMain::kRunStoppingText);
        QVERIFY(clockShown); // the clock stays in view beside the message
        QTRY_VERIFY(!win->isVisible());
        QVERIFY(win->sbMain->currentMessage().isEmpty());
        QCOMPARE(outLines().last(), QStringLiteral("(USER BREAK)"));
    }
};

RUNFIX_MAIN(TestCli)
#include "test_cli.moc"
