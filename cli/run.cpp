#include "cli/run.h"

#include "link/gpibadapter.h"

#include "cli/guards.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "core/globals.h"
#include "core/msglog.h"
#include "core/quitsignals.h"
#include "core/seams.h"
#include "core/textfmt.h"
#include "core/version.h"
#include "core/wholefile.h"
#include "link/comm.h"
#include "link/gpib.h"
#include "link/serial.h"
#include "procedure/script.h"
#include "procedure/steps.h"
#include "run/csvlog.h"
#include "run/engine.h"
#include "run/junit.h"
#include "run/runrecord.h"
#include "run/runtext.h"
#include "setup/connect.h"
#include "setup/profiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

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
    void runEndedBy(RunEndedBy how) override { csv.runEndedBy(how); }
    QStringList filesNotSaved() const override
    {
        QStringList out;
        auto rows = [](int64_t n) {
            return n == 1 ? QStringLiteral("1 row missing") : QStringLiteral("%1 rows missing").arg(n);
        };
        if (csv.readingsMissing() > 0)
            out << csv.readingsPath() + QStringLiteral(": ") + rows(csv.readingsMissing());
        if (csv.stepsMissing() > 0)
            out << csv.stepsPath() + QStringLiteral(": ") + rows(csv.stepsMissing());
        if (out.isEmpty() && !csv.savedInFull())
            out << csv.readingsPath() + QStringLiteral(": not saved in full");
        return out;
    }
    CliVerdict verdict() const override
    {
        switch (csv.tally().runVerdict()) {
        case Verdict::Pass:
            return CliVerdict::Pass;
        case Verdict::Fail:
            return CliVerdict::Fail;
        case Verdict::None:
            break;
        }
        return CliVerdict::None;
    }
    QVector<_recordFile> files() const override { return recordCsvFiles(csv); }

private:
    CsvLog csv;
};
std::unique_ptr<RunVerdictSource> defaultConsumers() { return std::make_unique<CsvVerdict>(); }
CliConsumerFactory consumerFactory = defaultConsumers;

QString cellColumnName(int col) { return stepColumnHeader(col); }

} // namespace

void setCliConsumerFactory(CliConsumerFactory factory) { consumerFactory = factory ? factory : defaultConsumers; }

namespace {

// What the phases of a command-line run hand on to each other.
struct CliRun {
    CliOptions o;
    Console *console = nullptr;
    QString scriptPath;
    _recordFacts facts;
    _stepRange steps;
    const ModelProfile *profile = nullptr;
    TimingSettings timing;
    StopToken stop;
    QString outputDir; // absolute, with its '/'
    QString junitPath; // absolute; empty: no JUnit file
    // the quit signals
    bool runStarted = false;
    bool interrupted = false;
    int signalNumber = 0;
};

// Returned by answerOptions when the options ask for a run.
constexpr int kGoOn = -1;

// The options: --help and --version are answered, an error is told; kGoOn for a run.
int answerOptions(const QStringList &args, CliOptions *o)
{
    QString error;
    switch (parseCliOptions(args, o, &error)) {
    case CliAction::Help:
        std::fputs(cliUsage().toLocal8Bit().constData(), stdout);
        return 0;
    case CliAction::Version:
        std::puts("psutool " PSU_VERSION);
        return 0;
    case CliAction::Error:
        std::fprintf(stderr, "psutool: %s\nTry 'psutool --help'.\n", error.toLocal8Bit().constData());
        return kExitNotStarted;
    case CliAction::Open:
    case CliAction::Plot:
        // The window's part of the program takes these (see app/main.cpp).
        std::fputs("psutool: --open and --plot are not run here\n", stderr);
        return kExitNotStarted;
    case CliAction::Run:
        break;
    }
    return kGoOn;
}

// Signals: during the run they end it as Stop does. Before it (the script, the link's
// opening, the identity check) nothing but the identity query has been sent and no
// file made: the start is abandoned at once, also in the middle of an open or an
// exchange that may take seconds, and the system lets go of the device and its locks.
void watchQuitSignals(CliRun &run)
{
    installQuitSignals([&run](int signo) {
        const QString name = QString::fromLocal8Bit(strsignal(signo));
        if (!run.runStarted) {
            if (theLink.mode == 1 && theLink.rs232_hComm != 0 && theLink.rs232_hComm != INVALID_HANDLE_VALUE)
                serial::close(theLink.rs232_hComm); // with the serial layer's own lock file
            run.console->line(
                QStringLiteral("psutool: %1 received before the run started: nothing was run [exit %2: %3]")
                    .arg(name)
                    .arg(kExitSignal)
                    .arg(QString::fromLatin1(exitMeaning(kExitSignal))),
                true);
            ::_exit(kExitSignal);
        }
        if (!run.interrupted)
            run.console->line(QStringLiteral("psutool: %1 received: stopping").arg(name));
        run.interrupted = true;
        run.signalNumber = signo;
        run.stop.request();
        cutRunWaits(); // a service manager does not wait out a long delay or measurement wait
    });
}

// The script, read as Load reads it: as given, else in the data folder's script/, else
// among the examples an installation brings; its cells with the grid's rules (into
// stepTable) and its steps. False, with the message in *error, when it cannot be run.
bool loadScript(CliRun &run, QString *error)
{
    const QStringList lookedAt = scriptLookupPaths(run.o.script, dataDir(), installedExamplesDir());
    QStringList tried;
    for (const QString &p : lookedAt) {
        tried << p;
        if (QFileInfo::exists(p)) {
            run.scriptPath = p;
            break;
        }
    }
    const QString &scriptPath = run.scriptPath;
    QByteArray data;
    if (scriptPath.isEmpty() || !readScriptFile(scriptPath, &data)) {
        *error =
            QStringLiteral("Cannot open file %1 (looked at: %2)").arg(run.o.script, tried.join(QStringLiteral(", ")));
        return false;
    }
    const QFileInfo scriptInfo(scriptPath);
    run.facts.toolVersion = QStringLiteral(PSU_VERSION);
    run.facts.frontEnd = QStringLiteral("command line");
    run.facts.unit = run.o.unit; // --dut, --operator, --station
    run.facts.scriptPath = scriptInfo.absoluteFilePath();
    run.facts.scriptSha256 = sha256Hex(data);
    ScriptTable rows;
    QString tableError;
    if (!scriptTableFromFields(readScriptFields(data), &rows, &tableError)) {
        *error = scriptPath + QStringLiteral(": not a procedure script (") + tableError + QLatin1Char(')');
        return false;
    }

    // The cells, with the grid's rules.
    int badRow = 0, badCol = 0;
    if (parseStepCells([&rows](int c, int r) { return rows.value(r).value(c); }, regionalDecimal(), stepTable, &badRow,
                       &badCol)
        != 0) {
        *error = QStringLiteral("Incorrect Data! (step %1, column %2: '%3') in %4")
                     .arg(formatNumber(badRow, QStringLiteral("000"), QLatin1Char('.')), cellColumnName(badCol),
                          rows.value(badRow).value(badCol), scriptPath);
        return false;
    }
    run.steps = findSteps(stepTable, kStepGridRows);
    if (run.steps.endRow == 1) {
        *error = QStringLiteral("%1: no step to run (the period of step 001 is empty, \"*\" or has no unit)")
                     .arg(scriptPath);
        return false;
    }
    if (const int negative = firstNegativeStep(stepTable, run.steps.endRow)) {
        *error = negativePeriodMessage(negative);
        return false;
    }
    return true;
}

// A folder that cannot take the run's files: why (empty when it can). A file is made in
// it and removed again.
QString notWritableWhy(const QString &folder)
{
    int err = 0;
    const UniqueFd dir(openFolder(folder, &err));
    if (dir.valid())
        err = folderWritable(dir.get());
    return err ? QString::fromLocal8Bit(strerror(err)) : QString();
}

// The report's folder and the JUnit file: made where missing and checked, before
// anything is sent, so that folders that cannot take the run's files are found now.
bool prepareOutputs(CliRun &run, QString *error)
{
    const CliOptions &o = run.o;
    QString outputDir = o.outputDir.isEmpty() ? dataDir() + QStringLiteral("output") : o.outputDir;
    outputDir = QDir(outputDir).absolutePath();
    if (o.outputDir.isEmpty()) {
        QDir().mkpath(outputDir); // as the window's start-up makes it
    } else if (!QFileInfo(outputDir).isDir()) {
        // A missing folder is made, in a parent that exists.
        const QFileInfo info(outputDir);
        if (info.exists() || !QFileInfo(info.absolutePath()).isDir() || !QDir().mkdir(outputDir)) {
            *error = QStringLiteral("--output: %1 is not a folder and could not be made one").arg(o.outputDir);
            return false;
        }
    }
    if (const QString why = notWritableWhy(outputDir); !why.isEmpty()) {
        *error = o.outputDir.isEmpty()
                     ? QStringLiteral("the output folder %1 cannot be written (%2)").arg(outputDir, why)
                     : QStringLiteral("--output: %1 cannot be written (%2)").arg(o.outputDir, why);
        return false;
    }
    run.outputDir = outputDir + QLatin1Char('/');
    if (!o.junit.isEmpty()) {
        const QFileInfo junit(o.junit);
        if (junit.isDir() || !junit.absoluteDir().exists()) {
            *error = QStringLiteral("--junit: %1 cannot be written (not a file in an existing folder)").arg(o.junit);
            return false;
        }
        if (const QString why = notWritableWhy(junit.absolutePath()); !why.isEmpty()) {
            *error = QStringLiteral("--junit: %1 cannot be written (%2)").arg(o.junit, why);
            return false;
        }
        run.junitPath = junit.absoluteFilePath();
    }
    return true;
}

// Connect: open the link and check the identity. The driver's calls run on its own
// thread meanwhile, so that a signal is acted on while a slow open or query blocks.
bool connectInstrument(CliRun &run, QString *error)
{
    const CliOptions &o = run.o;
    theLink.mode = o.mode;
    theLink.timing = &run.timing;
    theLink.id_query = run.profile->idQuery;
    theLink.id_match = run.profile->idMatch;
    theLink.gpib_addr = o.gpibAddr;
    theLink.rs232_port = o.port;
    theLink.rs232_usb = o.usb ? 1 : 0;
    theLink.rs232_baud = o.baud;
    if (o.mode == 0 && !o.gpibAdapter.isEmpty())
        gpib::setControllerOverride(o.gpibAdapter);
    const ConnectOutcome connected = connectAndIdentify(&theLink);
    switch (connected.result) {
    case ConnectResult::Connected:
        run.facts.identity = connected.reply;
        return true;
    case ConnectResult::NotOpened:
        *error = QStringLiteral("the link could not be opened");
        return false;
    case ConnectResult::Refused:
        *error = QStringLiteral("identity refused: the reply '%1' does not name the %2")
                     .arg(connected.reply, run.profile->name);
        return false;
    }
    return false;
}

// How the run ended, as every file of the run says it: the verdict, then what failed
// and the signal ("FAIL at step 002, 3 exchange(s) failed during the run").
QString endedText(const CliRun &run, const RunEngine &engine, CliVerdict verdict, const RunRecord &record,
                  CliOutcome *outcome, _recordEnd *end)
{
    const RunEndedBy how = engine.howEnded();
    QString result;
    switch (verdict) {
    case CliVerdict::Pass:
        // never a plain PASS for a run that did not finish
        result = how == RunEndedBy::Finished ? QStringLiteral("PASS") : QStringLiteral("incomplete (PASS so far)");
        break;
    case CliVerdict::Fail:
        result = QStringLiteral("FAIL");
        outcome->failedBounds = true;
        break;
    case CliVerdict::None:
        result = QStringLiteral("none (no bound given)");
        break;
    }
    if (verdict == CliVerdict::Fail && !record.failedSteps().empty())
        result += QStringLiteral(" at ") + failedStepsText(record.failedSteps(), run.o.loops == 1);
    end->how = how;
    if (engine.linkLost()) {
        result += QStringLiteral(", the link was lost (%1)").arg(engine.linkLostText());
        outcome->linkFailed = true;
    }
    if (engine.gaveUp()) {
        result += QStringLiteral(", gave up after %1 read-back cycles in a row without a reading").arg(run.o.giveUp);
        outcome->linkFailed = true;
    }
    if (engine.failedExchanges() > 0) {
        result += QStringLiteral(", %1 exchange(s) failed during the run").arg(engine.failedExchanges());
        outcome->linkFailed = true;
    }
    end->linkFailed = outcome->linkFailed;
    // A reading that is not a number (no reply, a reply that does not convert, one cut at
    // a zero byte) is a failure of the instrument, whatever the bounds say.
    if (engine.failedReadings() > 0) {
        result += QStringLiteral(", %1 of %2 readings failed (n/a(*))")
                      .arg(engine.failedReadings())
                      .arg(engine.readingsAsked());
        outcome->linkFailed = true;
    }
    if (run.interrupted || how == RunEndedBy::Signal) {
        const QString name =
            run.signalNumber ? QString::fromLocal8Bit(strsignal(run.signalNumber)) : QStringLiteral("a signal");
        result += how == RunEndedBy::Signal
                      ? QStringLiteral(", stopped by ") + name
                      : QStringLiteral(", ") + name + QStringLiteral(" received as the run ended");
        outcome->signal = true;
    }
    return result;
}

// The files: the report, the CSV files, the JUnit file, the record. Returns those not
// saved in full, each with what is missing; end->files lists them all.
QStringList saveResults(const CliRun &run, const RunEngine &engine, const RunVerdictSource &consumers,
                        RunRecord &record, CliOutcome *outcome, _recordEnd *end)
{
    QStringList notSaved;
    if (engine.reportLinesMissing() > 0)
        notSaved << engine.reportPath() + QStringLiteral(": %1 line(s) missing").arg(engine.reportLinesMissing());
    else if (!engine.reportSaved())
        notSaved << engine.reportPath() + QStringLiteral(": not saved in full");
    notSaved << consumers.filesNotSaved();
    end->files << recordReportFile(engine);
    end->files << consumers.files();
    if (!run.junitPath.isEmpty()) {
        record.setEnd(*end);
        _saveResult saved;
        const bool ok = writeJunitFile(run.junitPath, record, &saved);
        end->files << recordJunitFile(run.junitPath, ok);
        if (!ok) {
            run.console->line(fileMessage(run.junitPath, saved), true);
            notSaved << run.junitPath + QStringLiteral(": could not be written");
        }
    }
    outcome->notSaved = !notSaved.isEmpty();
    end->exitCode = exitCodeFor(*outcome);
    if (!record.path().isEmpty() && !record.finish(*end)) {
        // the record on disk (if any) is the one of the last step end
        notSaved << record.path() + QStringLiteral(": could not be written");
        outcome->notSaved = true;
    }
    return notSaved;
}

// The last line: the verdict, the report, every other file written and, when it is not
// 0, the exit code and why.
QString lastLine(const QString &result, const RunEngine &engine, const RunRecord &record, const _recordEnd &end,
                 int code)
{
    QStringList also;
    for (const _recordFile &f : end.files) {
        if (f.kind != QLatin1String("report") && f.created)
            also << f.path;
    }
    if (record.written())
        also.insert(qMin(2, int(also.size())), record.path());
    QString last = QStringLiteral("Verdict: %1. Report: %2").arg(result, engine.reportPath());
    if (!engine.reportSaved())
        last += QStringLiteral(" (not saved)");
    if (!also.isEmpty())
        last += QStringLiteral(". Also written: ") + also.join(QStringLiteral(", "));
    if (code != kExitPass)
        last += QStringLiteral(" [exit %1: %2]").arg(code).arg(QString::fromLatin1(exitMeaning(code)));
    return last;
}

// The run, its record beside the report; then its files and the last line. Returns the
// exit code.
int runAndReport(CliRun &run, ConsoleSink &sink)
{
    const CliOptions &o = run.o;
    _recordFacts &facts = run.facts;
    recordInterface(theLink, &facts);
    facts.delayMs = run.timing.delayMs;
    facts.measMs = run.timing.measMs;
    facts.rbackMs = run.timing.rbackMs;
    std::unique_ptr<RunVerdictSource> consumers = consumerFactory();
    ConsoleProgress progress(*run.console, sink, run.steps.totalPeriod, run.steps.endRow - 1);
    RunRecord record(facts);
    RunEngine engine;
    engine.setFrontEnd(&progress);
    engine.addObserver(&progress);
    engine.addObserver(consumers.get());
    engine.addObserver(&record);
    _runSetup setup;
    setup.table = stepTable;
    setup.endRow = run.steps.endRow;
    setup.totalPeriod = run.steps.totalPeriod;
    setup.loopCount = o.loops;
    setup.model = run.profile->name;
    setup.outputDir = run.outputDir;
    setup.endOnLinkLoss = true;
    setup.giveUpCycles = o.giveUp;
    run.stop.clear();
    // The signals end the run as Stop does from here on.
    run.runStarted = true;
    // No window to keep painting: the driver's calls are made in place.
    gpib::setCallsInPlace(true);
    const RunContext context{run.profile->runProfile(), run.timing, run.stop};
    engine.run(setup, context);
    comm_open(&theLink, false);

    CliOutcome outcome;
    _recordEnd end;
    QString result = endedText(run, engine, consumers->verdict(), record, &outcome, &end);
    const QStringList notSaved = saveResults(run, engine, *consumers, record, &outcome, &end);
    if (!notSaved.isEmpty())
        result += QStringLiteral(", results not saved in full (%1)").arg(notSaved.join(QStringLiteral("; ")));
    const int code = exitCodeFor(outcome);
    run.console->line(lastLine(result, engine, record, end, code), true);
    return code;
}

} // namespace

int runCommandLine(int argc, char **argv)
{
    // A reader of the output that goes away (`psutool --run ... | head`) must not end the
    // run before the outputs are switched off: writes to its pipe then fail with EPIPE,
    // and the console stops printing.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    CliRun run;
    if (const int code = answerOptions(args, &run.o); code != kGoOn)
        return code;
    const CliOptions &o = run.o;
    initExeDir();
    struct InPlaceUntilReturn {
        ~InPlaceUntilReturn() { gpib::setCallsInPlace(false); }
    } inPlaceUntilReturn;
    // The link waits the run's rback time (set at the connect) until the return.
    struct LinkTimingUntilReturn {
        ~LinkTimingUntilReturn() { theLink.timing = nullptr; }
    } linkTimingUntilReturn;

    Console console(o.quiet);
    ConsoleSink sink(console);
    setMessageSink(&sink);
    seams::setMessageBoxHandler([&console](const QString &text) { console.line(text, true); });
    run.console = &console;
    auto fail = [&console](const QString &text) {
        console.line(QStringLiteral("psutool: ") + text, true);
        return kExitNotStarted;
    };
    watchQuitSignals(run);

    QString error;
    if (!loadScript(run, &error))
        return fail(error);

    // The model profile and the timing settings: the run's context.
    run.profile = profileNamed(o.model);
    run.timing = TimingSettings{o.delay, o.meas, o.rback};

    // The operator's limits: a step beyond one is not run, and nothing is sent.
    QString limitsInForce;
    if (!runWithinLimits(o, run.profile->runProfile(), stepTable, run.steps.endRow, &error, &limitsInForce))
        return fail(error);
    if (!limitsInForce.isEmpty())
        console.line(QStringLiteral("psutool: limits in force: ") + limitsInForce);

    if (!prepareOutputs(run, &error))
        return fail(error);

    // A signal that came while the script was read ends the program here (see above).
    QCoreApplication::processEvents();

    if (!connectInstrument(run, &error))
        return fail(error);
    const int code = runAndReport(run, sink);
    setMessageSink(nullptr);
    return code;
}
