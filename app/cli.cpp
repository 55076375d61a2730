/*
 * Runs a procedure script from the command line with the step reader, model profiles, link and run
 * engine that the headers above provide. parseCliOptions() only checks text and fills a
 * CliOptions; runCommandLine() then reads the script, fills the process-wide settings, opens the
 * link, checks the identity and hands the step table to RunEngine. Two observers follow the run:
 * ConsoleProgress prints to standard error, and the consumer made by consumerFactory supplies the
 * verdict for the exit code. Messages and progress share one Console, so that a message can first
 * wipe the live status line.
 */
#include "app/cli.h"

#include "app/globals.h"
#include "app/msglog.h"
#include "app/quitsignals.h"
#include "app/seams.h"
#include "app/textfmt.h"
#include "link/comm.h"
#include "procedure/script.h"
#include "procedure/steps.h"
#include "run/csvlog.h"
#include "run/engine.h"
#include "run/runtext.h"
#include "setup/profiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <functional>
#include <cstring>
#include <unistd.h>

#ifndef PSU_VERSION
#define PSU_VERSION "1.0.0"
#endif

namespace {

// Compared with the file's size before the script is read whole into memory. A file of exactly
// 16777216 bytes still passes.
constexpr int kMaxScriptBytes = 16 * 1024 * 1024;

// The CSV files beside the report, and the run verdict they hold.
class CsvVerdict : public RunVerdictSource
{
public:
    void runStarted(const _runInfo &info) override { csv.runStarted(info); }
    void loopStarted(int loop) override { csv.loopStarted(loop); }
    void stepStarted(int loop, int step, const _stepRec &rec, const bool active[3]) override
    {
        csv.stepStarted(loop, step, rec, active);
    }
    void sample(const _readingSample &s) override { csv.sample(s); }
    void runEnded(bool userBreak) override { csv.runEnded(userBreak); }
    // Translates the tally's verdict into the command line's own enum. Verdict::None leaves the
    // switch and shares the final return.
    CliVerdict verdict() const override
    {
        switch (csv.tally().runVerdict()) {
        case Verdict::Pass: return CliVerdict::Pass;
        case Verdict::Fail: return CliVerdict::Fail;
        case Verdict::None: break;
        }
        return CliVerdict::None;
    }

private:
    CsvLog csv;
};
std::unique_ptr<RunVerdictSource> defaultConsumers() { return std::make_unique<CsvVerdict>(); }
// Called once per run, just before the engine is set up. Plain function pointer, so a replacement
// cannot carry captured state.
CliConsumerFactory consumerFactory = defaultConsumers;

// The match is exact, case included, so "ktr-720n" finds nothing. The caller gets a pointer to the
// list's own entry, not a copy, and nullptr for an unknown name.
const ModelProfile *profileNamed(const QString &name)
{
    for (const ModelProfile &p : modelProfiles()) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

// The baud list of a model on an interface, and its default entry, as the window's
// model change and interface buttons set them.
QStringList baudList(const ModelProfile &p, bool usb, int *defaultIndex)
{
    const QStringList &list = usb ? p.usbBauds : p.rs232Bauds;
    // A profile without a list of its own for this interface falls back to the common one. List
    // and index have to come from the same branch, because an index into one list means nothing in
    // another.
    if (list.isEmpty()) {
        *defaultIndex = p.baudIndex;
        return p.baudList;
    }
    *defaultIndex = usb ? p.usbBaudIndex : p.rs232BaudIndex;
    return list;
}

// Accepts the text only if all of it is a decimal integer from lo to hi, both included. toInt()
// clears ok for empty text, for "5x" and for values too large for an int, so the bounds only ever
// judge a real number. On failure *out keeps its earlier value.
bool wholeNumber(const QString &text, int lo, int hi, int *out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// "hh:mm:ss", the hours going on past 24.
QString hms(int64_t ms)
{
    // Negative times count as 0 and part seconds are cut off, not rounded. For example 3725999 ms
    // is 3725 s and gives "01:02:05", while 90061000 ms gives "25:01:01".
    const int64_t secs = qMax<int64_t>(ms, 0) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(secs / 3600, 2, 10, QLatin1Char('0'))
        .arg((secs / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// A null factory restores the default, so consumerFactory is never null and runCommandLine() can
// call it without a test.
void setCliConsumerFactory(CliConsumerFactory factory) { consumerFactory = factory ? factory : defaultConsumers; }

// The ranges and defaults in this text are typed by hand. They have to be changed together with
// the limits in parseCliOptions() and the start values in CliOptions.
QString cliUsage()
{
    return QStringLiteral(
        "Usage: psutool --run SCRIPT --model MODEL (--com N [--baud B] | --usb N | --gpib ADDR)\n"
        "               [--loops N|infinite] [--delay MS] [--meas MS] [--rback MS]\n"
        "               [--output DIR] [--quiet]\n"
        "       psutool --help | --version\n"
        "       psutool                      (the window)\n"
        "\n"
        "Runs a procedure script without a window, as Test does in the window: the script is\n"
        "read as Load reads it, its cells with the grid's rules; Connect's identity check; the\n"
        "same report file (and the files beside it); the used outputs are switched off at the end.\n"
        "\n"
        "  --run SCRIPT      the procedure script to run\n"
        "  --model MODEL     KTR-150, KTR-720N or DVX-6480\n"
        "  --com N           RS-232 port COMN (1 to 50)\n"
        "  --usb N           USB virtual COM port COMN (1 to 50)\n"
        "  --baud B          baud rate from the model's list (default: the window's)\n"
        "  --gpib ADDR       GPIB address (1 to 30)\n"
        "  --loops N         number of passes, or \"infinite\" (default 1)\n"
        "  --delay MS        delay time, 0 to 3000 (default 300)\n"
        "  --meas MS         measurement time, 0 to 1800000 (default 0)\n"
        "  --rback MS        read-back time, 1 to 1000 (default 200)\n"
        "  --output DIR      folder of the report (default: output/ in the data folder)\n"
        "  --quiet           print only the result\n"
        "\n"
        "Progress goes to standard error; its last line gives the verdict and the report.\n"
        "Exit status: 0 passed (or no bound given), 1 failed, 2 not started (bad option,\n"
        "script, cell, port or identity; nothing was sent), 3 the link failed during the run,\n"
        "130 ended by a signal (SIGINT, SIGTERM, SIGHUP) after the outputs were switched off.\n");
}

bool wantsCommandLine(int argc, char **argv)
{
    // Qt's own options (-platform, -style, ...) have one dash; every option of ours two.
    for (int i = 1; i < argc; ++i) {
        // The two dashes alone are enough, so a misspelt option such as "--rnu" also goes to the
        // parser, which reports it, instead of opening the window.
        if (std::strncmp(argv[i], "--", 2) == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}

// Works in two passes: the loop only collects values as text, and the checks follow, because port
// and baud rate are judged against a model that may stand later on the line. A repeated option
// overwrites its earlier value. Help and version win over bad values, but not over an unknown
// option or a missing value, since those return from inside the loop.
CliAction parseCliOptions(const QStringList &args, CliOptions *o, QString *error)
{
    *o = CliOptions();
    bool wantHelp = false, wantVersion = false, haveRun = false;
    // A null text means that the option was not given, which is why the checks below ask isNull()
    // and not isEmpty().
    QString com, usb, gpib, baud, loops, delay, meas, rback;
    auto fail = [error](const QString &text) {
        *error = text;
        return CliAction::Error;
    };
    // Options that take a value. A new one needs an entry here and a branch in the chain below;
    // with the entry alone its value would be read and dropped.
    const QStringList withValue{"--run",   "--model", "--com",  "--usb",  "--baud",  "--gpib",
                                "--loops", "--delay", "--meas", "--rback", "--output"};
    for (int i = 0; i < args.size(); ++i) {
        QString name = args.at(i);
        QString value;
        bool inlineValue = false;
        // Only the first '=' separates name and value, so "--output=/tmp/a=b" gives the folder
        // "/tmp/a=b".
        if (name.startsWith(QLatin1String("--")) && name.contains(QLatin1Char('='))) {
            value = name.mid(name.indexOf(QLatin1Char('=')) + 1);
            name = name.left(name.indexOf(QLatin1Char('=')));
            inlineValue = true;
        }
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            wantHelp = true;
            continue;
        }
        if (name == QLatin1String("--version")) {
            wantVersion = true;
            continue;
        }
        if (name == QLatin1String("--quiet")) {
            o->quiet = true;
            continue;
        }
        if (!withValue.contains(name))
            return fail(QStringLiteral("unknown option '%1'").arg(args.at(i)));
        if (!inlineValue) {
            if (i + 1 >= args.size())
                return fail(QStringLiteral("option %1 needs a value").arg(name));
            // The next argument is taken whatever it looks like, even if it starts with dashes.
            // Advancing i keeps the loop from reading it again as an option.
            value = args.at(++i);
        }
        if (name == QLatin1String("--run")) {
            o->script = value;
            haveRun = true;
        } else if (name == QLatin1String("--model")) {
            o->model = value;
        } else if (name == QLatin1String("--com")) {
            com = value;
        } else if (name == QLatin1String("--usb")) {
            usb = value;
        } else if (name == QLatin1String("--gpib")) {
            gpib = value;
        } else if (name == QLatin1String("--baud")) {
            baud = value;
        } else if (name == QLatin1String("--loops")) {
            loops = value;
        } else if (name == QLatin1String("--delay")) {
            delay = value;
        } else if (name == QLatin1String("--meas")) {
            meas = value;
        } else if (name == QLatin1String("--rback")) {
            rback = value;
        } else if (name == QLatin1String("--output")) {
            o->outputDir = value;
        }
    }
    if (wantHelp)
        return CliAction::Help;
    if (wantVersion)
        return CliAction::Version;
    if (!haveRun || o->script.isEmpty())
        return fail(QStringLiteral("--run: no script given"));

    const ModelProfile *p = profileNamed(o->model);
    if (!p) {
        QStringList names;
        for (const ModelProfile &m : modelProfiles())
            names << m.name;
        return fail(QStringLiteral("--model: '%1' is not one of %2").arg(o->model, names.join(QStringLiteral(", "))));
    }

    // Counts the interfaces given, so that none (0) and a mixture such as --com with --usb (2) are
    // refused by the same test.
    const int interfaces = int(!com.isNull()) + int(!usb.isNull()) + int(!gpib.isNull());
    if (interfaces != 1)
        return fail(QStringLiteral("give exactly one of --com, --usb and --gpib"));
    if (!gpib.isNull()) {
        if (!p->gpibOffered)
            return fail(QStringLiteral("--gpib: the %1 has no GPIB interface").arg(p->name));
        if (!wholeNumber(gpib, 1, 30, &o->gpibAddr))
            return fail(QStringLiteral("--gpib: '%1' is not an address from 1 to 30").arg(gpib));
        if (!baud.isNull())
            return fail(QStringLiteral("--baud: GPIB has no baud rate"));
        o->mode = 0;
    } else {
        o->usb = !usb.isNull();
        const QString port = o->usb ? usb : com;
        const QString opt = o->usb ? QStringLiteral("--usb") : QStringLiteral("--com");
        if (o->usb && !p->usbOffered)
            return fail(QStringLiteral("--usb: the %1 has no USB interface").arg(p->name));
        if (!wholeNumber(port, 1, 50, &o->port))
            return fail(QStringLiteral("%1: '%2' is not a port number from 1 to 50").arg(opt, port));
        int def = 0;
        const QStringList bauds = baudList(*p, o->usb, &def);
        if (baud.isNull()) {
            // value() returns an empty text for an index outside the list, and toInt() turns that
            // into 0 instead of reading past the end.
            o->baud = bauds.value(def).toInt();
        } else if (!bauds.contains(baud)) {
            // The rate is compared as text, so it has to be written as in the profile: "09600"
            // does not match "9600".
            return fail(QStringLiteral("--baud: %1 is not a rate of the %2 on this interface (%3)")
                            .arg(baud, p->name, bauds.join(QStringLiteral(", "))));
        } else {
            o->baud = baud.toInt();
        }
        o->mode = 1;
    }

    // Zero passes are accepted here. The upper limit is kInfiniteLoops itself, so that number
    // typed out means the same as "infinite".
    if (!loops.isNull()) {
        if (loops == QLatin1String("infinite") || loops == QLatin1String("Infinite"))
            o->loops = kInfiniteLoops;
        else if (!wholeNumber(loops, 0, kInfiniteLoops, &o->loops))
            return fail(QStringLiteral("--loops: '%1' is neither a whole number from 0 nor 'infinite'").arg(loops));
    }
    if (!delay.isNull() && !wholeNumber(delay, 0, 3000, &o->delay))
        return fail(QStringLiteral("--delay: '%1' is not a time from 0 to 3000 ms").arg(delay));
    if (!meas.isNull() && !wholeNumber(meas, 0, 1800000, &o->meas))
        return fail(QStringLiteral("--meas: '%1' is not a time from 0 to 1800000 ms").arg(meas));
    if (!rback.isNull() && !wholeNumber(rback, 1, 1000, &o->rback))
        return fail(QStringLiteral("--rback: '%1' is not a time from 1 to 1000 ms").arg(rback));
    return CliAction::Run;
}

namespace {

// Standard error: the progress (a live line on a terminal, one line per step otherwise),
// the messages, and the result.
class Console
{
public:
    // Standard error alone decides between repainting one line and printing separate lines;
    // redirecting standard output changes nothing.
    explicit Console(bool quiet) : quiet(quiet), tty(::isatty(STDERR_FILENO) == 1) {}

    // A message line (also with --quiet when `always`).
    void line(const QString &text, bool always = false)
    {
        if (quiet && !always)
            return;
        // The cursor still stands at the end of the live line, so that line has to be wiped first
        // or the message would be appended to it.
        endLive();
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    // The live status line (terminal) or nothing.
    void live(const QString &text)
    {
        if (quiet || !tty)
            return;
        // The carriage return goes back to the first column and the escape sequence clears
        // whatever is left behind the new text, so a short status leaves no remains of a longer
        // one. There is no newline, so the next call paints over the same line.
        std::fprintf(stderr, "\r%s\033[K", text.toLocal8Bit().constData());
        std::fflush(stderr);
        liveShown = true;
    }
    bool isTerminal() const { return tty; }
    bool isQuiet() const { return quiet; }

private:
    void endLive()
    {
        if (!liveShown)
            return;
        std::fputs("\r\033[K", stderr);
        liveShown = false;
    }
    bool quiet;
    bool tty;
    // True while an unfinished status line stands on the terminal: live() sets it, endLive()
    // clears it.
    bool liveShown = false;
};

// The logs of a command-line run: the system message log's lines go to standard error
// while no procedure runs (connection, identity) and, during a run, its file messages
// and internal errors; the per-exchange lines of a run and the output log (which is the
// report file) are not repeated there.
class ConsoleSink : public MessageSink
{
public:
    explicit ConsoleSink(Console &c) : console(c) {}
    // Set by ConsoleProgress::controlsLocked().
    bool inRun = false;
    std::function<void()> beforeLine; // the progress' pending step line goes first

    void clearLogs() override {}
    void systemLine(const QString &text, bool capped) override
    {
        // An uncapped line always passes, and is printed even with --quiet. A capped one passes
        // outside a run, or during it when it starts with "File: ", and --quiet still silences it.
        if (!capped || !inRun || text.startsWith(QLatin1String("File: "))) {
            if (beforeLine)
                beforeLine();
            console.line(text, !capped);
        }
    }
    void outputLine(const QString &) override {}
    void status(const QString &, int) override {}

private:
    Console &console;
};

// Progress of the run on standard error.
class ConsoleProgress : public RunFrontEnd, public RunObserver
{
public:
    // Leaves a callback to this object in the sink, so the sink has to outlive it. The destructor
    // takes the callback out again, because the sink goes on receiving lines afterwards.
    ConsoleProgress(Console &c, ConsoleSink &s, int64_t totalPeriod, int stepCount)
        : console(c), sink(s), total(totalPeriod), steps(stepCount)
    {
        sink.beforeLine = [this] { stepDone(); };
    }
    ~ConsoleProgress() override { sink.beforeLine = nullptr; }

    // There are no controls to lock here; the call serves as the mark between "no run" and "run"
    // by which the sink filters.
    void controlsLocked(bool locked) override { sink.inRun = locked; }
    void runStarted(const _runInfo &info) override
    {
        loops = info.loopCount;
        clock.start();
        console.line(QStringLiteral("Running %1 step(s), %2 loop(s); report %3")
                         .arg(steps)
                         .arg(loops == kInfiniteLoops ? QStringLiteral("endless") : QString::number(loops))
                         .arg(info.reportPath));
    }
    void loopStarted(int l) override
    {
        // The last step of the previous pass may still be waiting for its line. It has to be
        // printed before loop changes, or it would carry the number of the new pass.
        stepDone();
        loop = l;
    }
    void stepStarted(int, int s, const _stepRec &, const bool[3]) override
    {
        // Closes the previous step while step, cycles and last still describe it.
        stepDone();
        step = s;
        cycles = 0;
        last.clear();
        // Forced, so that a new step shows at once even if the line was painted a moment ago.
        showLive(true);
    }
    void sample(const _readingSample &smp) override
    {
        ++cycles;
        // Holds only the newest sample; the step's line therefore ends with its last readings, not
        // with a mean.
        last.clear();
        for (int k = 0; k < 3; ++k) {
            if (!smp.read[k])
                continue;
            // The output number goes in with a call of its own and fills both %1 places. The two
            // readings follow in one call, so a percent sign inside a reading is not taken for a
            // place to fill.
            last += QStringLiteral(" Vout%1=%2 Iout%1=%3").arg(k + 1).arg(smp.vText[k], smp.iText[k]);
        }
        showLive(false);
    }
    // No further step follows to close the last one, so its line is written here.
    void runEnded(bool) override { stepDone(); }

private:
    // With 3 loops of 3600000 ms, 12 steps and 4500000 ms gone, step 4 of the second pass reads
    // "loop 2/3 step 004/012 01:15:00 / 03:00:00".
    QString position() const
    {
        const QString of = loops == kInfiniteLoops ? QString(QChar(0x221E)) : QString::number(loops);
        // The product is formed in 64 bits: 100 passes of one day are 8640000000 ms, too much for
        // an int. An endless run shows the infinity sign instead.
        const QString totalText =
            loops == kInfiniteLoops ? QString(QChar(0x221E)) : hms(total * int64_t(qMax(loops, 0)));
        return QStringLiteral("loop %1/%2 step %3/%4 %5 / %6")
            .arg(loop)
            .arg(of)
            .arg(step, 3, 10, QLatin1Char('0'))
            .arg(steps, 3, 10, QLatin1Char('0'))
            .arg(hms(clock.elapsed()), totalText);
    }
    void showLive(bool force)
    {
        if (!console.isTerminal())
            return;
        // Limits painting to about ten times a second however fast samples come. The timer is not
        // valid before the first paint, so that one is never held back.
        if (!force && painted.isValid() && painted.elapsed() < 100)
            return;
        painted.start();
        console.live(position() + last);
    }
    // Not on a terminal: one line per step, when it has ended.
    void stepDone()
    {
        // Step 0 means that no line is pending, which makes the repeated calls from the observer
        // methods and from the sink harmless.
        if (step == 0)
            return;
        if (!console.isTerminal())
            console.line(position() + QStringLiteral(" cycles %1").arg(cycles) + last);
        step = 0;
    }

    Console &console;
    ConsoleSink &sink;
    int64_t total;
    int steps;
    int loops = 1;
    int loop = 0;
    // Counts from 1 while a step runs; 0 once its line has been dealt with.
    int step = 0;
    int cycles = 0;
    QString last;
    QElapsedTimer clock;
    QElapsedTimer painted;
};

QString cellColumnName(int col) { return stepColumnHeader(col); }

} // namespace

int runCommandLine(int argc, char **argv)
{
    // Has to exist before arguments() and initExeDir(), which get the command line and the
    // executable's folder from it. A core application needs no display.
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    CliOptions o;
    QString error;
    switch (parseCliOptions(args, &o, &error)) {
    case CliAction::Help:
        std::fputs(cliUsage().toLocal8Bit().constData(), stdout);
        return 0;
    case CliAction::Version:
        std::puts("psutool " PSU_VERSION);
        return 0;
    case CliAction::Error:
        std::fprintf(stderr, "psutool: %s\nTry 'psutool --help'.\n", error.toLocal8Bit().constData());
        return kExitNotStarted;
    case CliAction::Run:
        break;
    }
    initExeDir();

    Console console(o.quiet);
    ConsoleSink sink(console);
    setMessageSink(&sink);
    // A QMessageBox needs a QApplication, which does not exist here, so box texts become lines on
    // standard error that --quiet does not hide.
    seams::setMessageBoxHandler([&console](const QString &text) { console.line(text, true); });
    auto fail = [&console](const QString &text) {
        console.line(QStringLiteral("psutool: ") + text, true);
        return kExitNotStarted;
    };

    // Signals: during the run they end it as Stop does; before it, the start is abandoned.
    bool interrupted = false;
    int signalNumber = 0;
    // Only the first signal is announced, but a later one replaces the number that the result line
    // names. The handler just sets flags; the code below looks at them at the points where it can
    // leave.
    installQuitSignals([&](int signo) {
        if (!interrupted)
            console.line(QStringLiteral("psutool: %1 received: stopping").arg(QString::fromLocal8Bit(strsignal(signo))));
        interrupted = true;
        signalNumber = signo;
        userBreak = true;
    });

    // The script, read as Load reads it.
    const QFileInfo scriptInfo(o.script);
    QFile file(o.script);
    // isFile() refuses a folder, a device or a missing path, and the size is tested before
    // anything is read.
    if (!scriptInfo.isFile() || scriptInfo.size() > kMaxScriptBytes || !file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot open file %1").arg(o.script));
    const QByteArray data = file.readAll();
    // readAll() returns what it got even when reading broke off. Without this test the first part
    // of a script could be run as if it were the whole.
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("Cannot open file %1").arg(o.script));
    file.close();
    ScriptTable rows;
    if (!scriptTableFromFields(readScriptFields(data), &rows, &error))
        return fail(o.script + QStringLiteral(": ") + error);

    // The cells, with the grid's rules.
    int badRow = 0, badCol = 0;
    // The reader asks for column first, then row. value() answers with an empty text where a row
    // is missing or short, so a ragged script cannot index out of range. A result other than 0
    // means that badRow and badCol name the offending cell.
    if (parseStepCells([&rows](int c, int r) { return rows.value(r).value(c); }, regionalDecimal(), stepTable,
                       &badRow, &badCol)
        != 0) {
        return fail(QStringLiteral("Incorrect Data! (step %1, column %2: '%3')")
                        .arg(formatNumber(badRow, QStringLiteral("000"), QLatin1Char('.')), cellColumnName(badCol),
                             rows.value(badRow).value(badCol)));
    }
    const _stepRange steps = findSteps(stepTable, kStepGridRows);
    // Steps count from 1 and endRow is one past the last of them: 5 stands for steps 1 to 4, and 1
    // for none at all.
    if (steps.endRow == 1)
        return fail(QStringLiteral("%1: no step to run (the period of step 001 is empty, \"*\" or has no unit)")
                        .arg(o.script));
    // 0 means that no period is negative, which cannot be confused with a step because row 0 is
    // not one.
    if (const int negative = firstNegativeStep(stepTable, steps.endRow))
        return fail(negativePeriodMessage(negative));

    // The model profile and the timing settings.
    const ModelProfile *p = profileNamed(o.model);
    // These values travel in process-wide variables and not in the _runSetup below, so they are
    // put in place before the link is first used.
    vFormat = p->vFormat;
    iFormat = p->iFormat;
    legacyCmdSet = p->legacyCmdSet;
    gridLayout = p->gridLayout;
    delayTime = o.delay;
    measTime = o.meas;
    rbackTime = o.rback;

    // The report's folder.
    QString outputDir = o.outputDir.isEmpty() ? dataDir() + QStringLiteral("output") : o.outputDir;
    outputDir = QDir(outputDir).absolutePath();
    // The default folder is created when needed, but a folder named by the user must already
    // exist. A mistyped path is thus refused instead of being made.
    if (o.outputDir.isEmpty())
        QDir().mkpath(outputDir); // as the window's start-up makes it
    else if (!QFileInfo(outputDir).isDir())
        return fail(QStringLiteral("--output: %1 is not a folder").arg(o.outputDir));
    // absolutePath() drops a closing slash, so "/tmp/out" and "/tmp/out/" both end up as
    // "/tmp/out/".
    outputDir += QLatin1Char('/');

    // Last way out before the port is opened; a signal that came while the script was read ends
    // here with nothing sent.
    if (interrupted)
        return kExitSignal;

    // Connect: open the link and check the identity.
    theLink.mode = o.mode;
    theLink.id_query = p->idQuery;
    theLink.id_match = p->idMatch;
    theLink.gpib_addr = o.gpibAddr;
    theLink.rs232_port = o.port;
    theLink.rs232_usb = o.usb ? 1 : 0;
    theLink.rs232_baud = o.baud;
    // Once this has succeeded, each way out has to close the link again with comm_open(&theLink,
    // false).
    if (comm_open(&theLink, true) <= 0)
        return fail(QStringLiteral("the link could not be opened"));
    // Starts as true, so the exchange counts as failed unless the call says otherwise.
    bool exchangeFailed = true;
    const QString reply = comm_ioEx(&theLink, theLink.id_query, 1, &exchangeFailed);
    // Looked at before the reply, so that a stop during the exchange gives exit code 130 and is
    // not reported as a refused identity.
    if (interrupted) {
        comm_open(&theLink, false);
        return kExitSignal;
    }
    // Only a real reply is checked against the identity text: a failed exchange (a port
    // error, a GPIB error, nothing received) refuses whatever its text.
    if (exchangeFailed || !reply.contains(theLink.id_match)) {
        comm_open(&theLink, false);
        return fail(QStringLiteral("identity refused: the reply '%1' does not name the %2").arg(reply, p->name));
    }

    // The run.
    std::unique_ptr<RunVerdictSource> consumers = consumerFactory();
    ConsoleProgress progress(console, sink, steps.totalPeriod, steps.endRow - 1);
    // The engine gets plain pointers to the progress and the consumers. Both are declared before
    // it and therefore destroyed after it.
    RunEngine engine;
    engine.setFrontEnd(&progress);
    engine.addObserver(&progress);
    engine.addObserver(consumers.get());
    _runSetup setup;
    setup.table = stepTable;
    setup.endRow = steps.endRow;
    setup.totalPeriod = steps.totalPeriod;
    setup.loopCount = o.loops;
    setup.model = p->name;
    setup.outputDir = outputDir;
    userBreak = false;
    engine.run(setup);
    comm_open(&theLink, false);

    const CliVerdict verdict = consumers->verdict();
    int code = kExitPass;
    QString result;
    // A run without bounds keeps kExitPass; only its text differs from a pass.
    switch (verdict) {
    case CliVerdict::Pass: result = QStringLiteral("PASS"); break;
    case CliVerdict::Fail: result = QStringLiteral("FAIL"); code = kExitFail; break;
    case CliVerdict::None: result = QStringLiteral("none (no bound given)"); break;
    }
    // The later test wins: a failed link replaces the verdict's code, and a signal replaces both.
    // The text keeps them all, so a failing run ended by SIGINT prints "FAIL, stopped by
    // Interrupt" and exits with 130.
    if (engine.linkFailed()) {
        result += QStringLiteral(", the link failed during the run");
        code = kExitLinkFailed;
    }
    if (interrupted) {
        result += QStringLiteral(", stopped by %1").arg(QString::fromLocal8Bit(strsignal(signalNumber)));
        code = kExitSignal;
    }
    // The path is named even when the report was not saved, with a note behind it; the exit code
    // is not affected.
    const QString report = engine.reportSaved() ? engine.reportPath()
                                                : engine.reportPath() + QStringLiteral(" (not saved)");
    console.line(QStringLiteral("Verdict: %1. Report: %2").arg(result, report), true);
    setMessageSink(nullptr);
    return code;
}
