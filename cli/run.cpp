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
#include "setup/profiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <cstring>
#include <unistd.h>

#ifndef PSU_VERSION
#define PSU_VERSION "1.0.0"
#endif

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
        auto rows = [](int64_t n) { return n == 1 ? QStringLiteral("1 row missing") : QStringLiteral("%1 rows missing").arg(n); };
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
        case Verdict::Pass: return CliVerdict::Pass;
        case Verdict::Fail: return CliVerdict::Fail;
        case Verdict::None: break;
        }
        return CliVerdict::None;
    }
    QVector<_recordFile> files() const override
    {
        auto state = [](const QString &kind, const QString &path, bool created, int64_t missing) {
            return _recordFile{kind, path, created, qint64(missing)};
        };
        QVector<_recordFile> out;
        if (!csv.readingsPath().isEmpty())
            out << state(QStringLiteral("readings csv"), csv.readingsPath(), csv.readingsCreated(), csv.readingsMissing());
        if (!csv.stepsPath().isEmpty())
            out << state(QStringLiteral("steps csv"), csv.stepsPath(), csv.stepsCreated(), csv.stepsMissing());
        return out;
    }

private:
    CsvLog csv;
};
std::unique_ptr<RunVerdictSource> defaultConsumers() { return std::make_unique<CsvVerdict>(); }
CliConsumerFactory consumerFactory = defaultConsumers;

QString cellColumnName(int col) { return stepColumnHeader(col); }

} // namespace

void setCliConsumerFactory(CliConsumerFactory factory) { consumerFactory = factory ? factory : defaultConsumers; }

int runCommandLine(int argc, char **argv)
{
    // A reader of the output that goes away (`psutool --run ... | head`) must not end the
    // run before the outputs are switched off: writes to its pipe then fail with EPIPE,
    // and the console stops printing.
    std::signal(SIGPIPE, SIG_IGN);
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
    struct InPlaceUntilReturn {
        ~InPlaceUntilReturn() { gpib::setCallsInPlace(false); }
    } inPlaceUntilReturn;

    Console console(o.quiet);
    ConsoleSink sink(console);
    setMessageSink(&sink);
    seams::setMessageBoxHandler([&console](const QString &text) { console.line(text, true); });
    auto fail = [&console](const QString &text) {
        console.line(QStringLiteral("psutool: ") + text, true);
        return kExitNotStarted;
    };

    // Signals: during the run they end it as Stop does. Before it (the script, the link's
    // opening, the identity check) nothing but the identity query has been sent and no
    // file made: the start is abandoned at once, also in the middle of an open or an
    // exchange that may take seconds, and the system lets go of the device and its locks.
    bool runStarted = false;
    StopToken stop;
    bool interrupted = false;
    int signalNumber = 0;
    installQuitSignals([&](int signo) {
        const QString name = QString::fromLocal8Bit(strsignal(signo));
        if (!runStarted) {
            if (theLink.mode == 1 && theLink.rs232_hComm != 0 && theLink.rs232_hComm != INVALID_HANDLE_VALUE)
                serial::close(theLink.rs232_hComm); // with the serial layer's own lock file
            console.line(QStringLiteral("psutool: %1 received before the run started: nothing was run [exit %2: %3]")
                             .arg(name)
                             .arg(kExitSignal)
                             .arg(QString::fromLatin1(exitMeaning(kExitSignal))),
                         true);
            ::_exit(kExitSignal);
        }
        if (!interrupted)
            console.line(QStringLiteral("psutool: %1 received: stopping").arg(name));
        interrupted = true;
        signalNumber = signo;
        stop.request();
        cutRunWaits(); // a service manager does not wait out a long delay or measurement wait
    });

    // The script, read as Load reads it: as given, else in the data folder's script/, else
    // among the examples an installation brings.
    const QStringList lookedAt = scriptLookupPaths(o.script, dataDir(), installedExamplesDir());
    QString scriptPath;
    QStringList tried;
    for (const QString &p : lookedAt) {
        tried << p;
        if (QFileInfo::exists(p)) {
            scriptPath = p;
            break;
        }
    }
    QByteArray data;
    if (scriptPath.isEmpty() || !readScriptFile(scriptPath, &data))
        return fail(QStringLiteral("Cannot open file %1 (looked at: %2)").arg(o.script, tried.join(QStringLiteral(", "))));
    const QFileInfo scriptInfo(scriptPath);
    _recordFacts facts;
    facts.toolVersion = QStringLiteral(PSU_VERSION);
    facts.frontEnd = QStringLiteral("command line");
    facts.scriptPath = scriptInfo.absoluteFilePath();
    facts.scriptSha256 = sha256Hex(data);
    ScriptTable rows;
    if (!scriptTableFromFields(readScriptFields(data), &rows, &error))
        return fail(scriptPath + QStringLiteral(": not a procedure script (") + error + QLatin1Char(')'));

    // The cells, with the grid's rules.
    int badRow = 0, badCol = 0;
    if (parseStepCells([&rows](int c, int r) { return rows.value(r).value(c); }, regionalDecimal(), stepTable,
                       &badRow, &badCol)
        != 0) {
        return fail(QStringLiteral("Incorrect Data! (step %1, column %2: '%3') in %4")
                        .arg(formatNumber(badRow, QStringLiteral("000"), QLatin1Char('.')), cellColumnName(badCol),
                             rows.value(badRow).value(badCol), scriptPath));
    }
    const _stepRange steps = findSteps(stepTable, kStepGridRows);
    if (steps.endRow == 1)
        return fail(QStringLiteral("%1: no step to run (the period of step 001 is empty, \"*\" or has no unit)")
                        .arg(scriptPath));
    if (const int negative = firstNegativeStep(stepTable, steps.endRow))
        return fail(negativePeriodMessage(negative));

    // The model profile and the timing settings: the run's context.
    const ModelProfile *p = profileNamed(o.model);
    const TimingSettings timing{o.delay, o.meas, o.rback};
    const RunContext context{p->runProfile(), timing, stop};

    // The operator's limits: a step beyond one is not run, and nothing is sent.
    QString limitsInForce;
    if (!runWithinLimits(o, context.profile, stepTable, steps.endRow, &error, &limitsInForce))
        return fail(error);
    if (!limitsInForce.isEmpty())
        console.line(QStringLiteral("psutool: limits in force: ") + limitsInForce);

    // The report's folder.
    QString outputDir = o.outputDir.isEmpty() ? dataDir() + QStringLiteral("output") : o.outputDir;
    outputDir = QDir(outputDir).absolutePath();
    if (o.outputDir.isEmpty()) {
        QDir().mkpath(outputDir); // as the window's start-up makes it
    } else if (!QFileInfo(outputDir).isDir()) {
        // A missing folder is made, in a parent that exists.
        const QFileInfo info(outputDir);
        if (info.exists() || !QFileInfo(info.absolutePath()).isDir() || !QDir().mkdir(outputDir))
            return fail(QStringLiteral("--output: %1 is not a folder and could not be made one").arg(o.outputDir));
    }
    // Folders that cannot take the run's files are found now, before anything is sent: a
    // file is made in each and removed again.
    auto writable = [](const QString &folder) {
        int err = 0;
        const UniqueFd dir(openFolder(folder, &err));
        if (dir.valid())
            err = folderWritable(dir.get());
        return err ? QString::fromLocal8Bit(strerror(err)) : QString();
    };
    if (const QString why = writable(outputDir); !why.isEmpty()) {
        return fail(o.outputDir.isEmpty() ? QStringLiteral("the output folder %1 cannot be written (%2)").arg(outputDir, why)
                                          : QStringLiteral("--output: %1 cannot be written (%2)").arg(o.outputDir, why));
    }
    outputDir += QLatin1Char('/');
    QString junitPath;
    if (!o.junit.isEmpty()) {
        const QFileInfo junit(o.junit);
        if (junit.isDir() || !junit.absoluteDir().exists())
            return fail(QStringLiteral("--junit: %1 cannot be written (not a file in an existing folder)").arg(o.junit));
        if (const QString why = writable(junit.absolutePath()); !why.isEmpty())
            return fail(QStringLiteral("--junit: %1 cannot be written (%2)").arg(o.junit, why));
        junitPath = junit.absoluteFilePath();
    }

    // A signal that came while the script was read ends the program here (see above).
    QCoreApplication::processEvents();

    // Connect: open the link and check the identity. The driver's calls run on its own
    // thread meanwhile, so that a signal is acted on while a slow open or query blocks.
    theLink.mode = o.mode;
    theLink.timing = &timing;
    struct LinkTimingUntilReturn {
        ~LinkTimingUntilReturn() { theLink.timing = nullptr; }
    } linkTimingUntilReturn;
    theLink.id_query = p->idQuery;
    theLink.id_match = p->idMatch;
    theLink.gpib_addr = o.gpibAddr;
    theLink.rs232_port = o.port;
    theLink.rs232_usb = o.usb ? 1 : 0;
    theLink.rs232_baud = o.baud;
    if (o.mode == 0 && !o.gpibAdapter.isEmpty())
        gpib::setControllerOverride(o.gpibAdapter);
    const int opened = comm_open(&theLink, true);
    if (opened <= 0)
        return fail(QStringLiteral("the link could not be opened"));
    bool exchangeFailed = true;
    const QString reply = comm_ioEx(&theLink, theLink.id_query, 1, &exchangeFailed);
    // Only a real reply is checked against the identity text: a failed exchange (a port
    // error, a GPIB error, nothing received) refuses whatever its text.
    if (exchangeFailed || !reply.contains(theLink.id_match)) {
        comm_open(&theLink, false);
        return fail(QStringLiteral("identity refused: the reply '%1' does not name the %2").arg(reply, p->name));
    }

    // The run, its record beside the report.
    facts.identity = reply;
    recordInterface(theLink, &facts);
    facts.delayMs = timing.delayMs;
    facts.measMs = timing.measMs;
    facts.rbackMs = timing.rbackMs;
    std::unique_ptr<RunVerdictSource> consumers = consumerFactory();
    ConsoleProgress progress(console, sink, steps.totalPeriod, steps.endRow - 1);
    RunRecord record(facts);
    RunEngine engine;
    engine.setFrontEnd(&progress);
    engine.addObserver(&progress);
    engine.addObserver(consumers.get());
    engine.addObserver(&record);
    _runSetup setup;
    setup.table = stepTable;
    setup.endRow = steps.endRow;
    setup.totalPeriod = steps.totalPeriod;
    setup.loopCount = o.loops;
    setup.model = p->name;
    setup.outputDir = outputDir;
    setup.endOnLinkLoss = true;
    setup.giveUpCycles = o.giveUp;
    stop.clear();
    // The signals end the run as Stop does from here on.
    runStarted = true;
    // No window to keep painting: the driver's calls are made in place.
    gpib::setCallsInPlace(true);
    engine.run(setup, context);
    comm_open(&theLink, false);

    // How it ended, as every file of the run says it.
    const RunEndedBy how = engine.howEnded();
    const CliVerdict verdict = consumers->verdict();
    CliOutcome outcome;
    QString result;
    switch (verdict) {
    case CliVerdict::Pass:
        // never a plain PASS for a run that did not finish
        result = how == RunEndedBy::Finished ? QStringLiteral("PASS") : QStringLiteral("incomplete (PASS so far)");
        break;
    case CliVerdict::Fail:
        result = QStringLiteral("FAIL");
        outcome.failedBounds = true;
        break;
    case CliVerdict::None: result = QStringLiteral("none (no bound given)"); break;
    }
    if (verdict == CliVerdict::Fail && !record.failedSteps().empty())
        result += QStringLiteral(" at ") + failedStepsText(record.failedSteps(), setup.loopCount == 1);
    _recordEnd end;
    end.how = how;
    if (engine.linkLost()) {
        result += QStringLiteral(", the link was lost (%1)").arg(engine.linkLostText());
        outcome.linkFailed = true;
    }
    if (engine.gaveUp()) {
        result += QStringLiteral(", gave up after %1 read-back cycles in a row without a reading").arg(o.giveUp);
        outcome.linkFailed = true;
    }
    if (engine.failedExchanges() > 0) {
        result += QStringLiteral(", %1 exchange(s) failed during the run").arg(engine.failedExchanges());
        outcome.linkFailed = true;
    }
    end.linkFailed = outcome.linkFailed;
    // A reading that is not a number (no reply, a reply that does not convert, one cut at
    // a zero byte) is a failure of the instrument, whatever the bounds say.
    if (engine.failedReadings() > 0) {
        result += QStringLiteral(", %1 of %2 readings failed (n/a(*))")
                      .arg(engine.failedReadings())
                      .arg(engine.readingsAsked());
        outcome.linkFailed = true;
    }
    if (interrupted || how == RunEndedBy::Signal) {
        const QString name = signalNumber ? QString::fromLocal8Bit(strsignal(signalNumber)) : QStringLiteral("a signal");
        result += how == RunEndedBy::Signal ? QStringLiteral(", stopped by ") + name
                                              : QStringLiteral(", ") + name + QStringLiteral(" received as the run ended");
        outcome.signal = true;
    }

    // The files: the report, the CSV files, the JUnit file, the record.
    QStringList notSaved;
    if (engine.reportLinesMissing() > 0)
        notSaved << engine.reportPath() + QStringLiteral(": %1 line(s) missing").arg(engine.reportLinesMissing());
    else if (!engine.reportSaved())
        notSaved << engine.reportPath() + QStringLiteral(": not saved in full");
    notSaved << consumers->filesNotSaved();
    end.files << _recordFile{QStringLiteral("report"), engine.reportPath(), QFileInfo::exists(engine.reportPath()),
                             engine.reportLinesMissing() > 0 ? engine.reportLinesMissing()
                                                             : (engine.reportSaved() ? 0 : -1)};
    end.files << consumers->files();
    if (!junitPath.isEmpty()) {
        record.setEnd(end);
        _saveResult saved;
        const bool ok = writeJunitFile(junitPath, record, &saved);
        end.files << _recordFile{QStringLiteral("junit"), junitPath, ok, ok ? 0 : -1};
        if (!ok) {
            console.line(fileMessage(junitPath, saved), true);
            notSaved << junitPath + QStringLiteral(": could not be written");
        }
    }
    outcome.notSaved = !notSaved.isEmpty();
    end.exitCode = exitCodeFor(outcome);
    if (!record.path().isEmpty() && !record.finish(end)) {
        // the record on disk (if any) is the one of the last step end
        notSaved << record.path() + QStringLiteral(": could not be written");
        outcome.notSaved = true;
    }
    if (!notSaved.isEmpty())
        result += QStringLiteral(", results not saved in full (%1)").arg(notSaved.join(QStringLiteral("; ")));
    const int code = exitCodeFor(outcome);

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
    console.line(last, true);
    setMessageSink(nullptr);
    return code;
}
