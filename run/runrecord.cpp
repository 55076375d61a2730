/*
 * Builds the JSON record of a run and keeps its file current while the run goes on. Observer calls
 * pass through a VerdictTally, which hands a finished step back through onStepDone; stepDone turns
 * it into an entry, appends its text to stepsText_ and asks writeSoon for a rewrite. json joins
 * the facts, the tally and stepsText_ into the whole text, and write replaces the file with it.
 * runStarted must come first, since it sets the path and resets the state; runEndedBy and later
 * finish write the closing texts with sync.
 */
#include "run/runrecord.h"

#include "core/msglog.h"
#include "core/textfmt.h"
#include "run/csvlog.h"
#include "run/engine.h"
#include "run/runfiles.h"
#include "run/runtext.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>

// A known count of missing lines wins over the saved flag: 3 lines missing gives 3 whether or not
// the report was saved. Without a count, a saved report gives 0 and an unsaved one -1, which
// filesJson writes as null.
_recordFile recordReportFile(const RunEngine &engine)
{
    const QString report = engine.reportPath();
    return _recordFile{QStringLiteral("report"), report, QFileInfo::exists(report),
                       engine.reportLinesMissing() > 0 ? engine.reportLinesMissing() : (engine.reportSaved() ? 0 : -1)};
}

// A CSV file without a path is left out of the list, so the result may be empty. A file that was
// named but not created stays in, with created false.
QVector<_recordFile> recordCsvFiles(const CsvLog &csv)
{
    QVector<_recordFile> out;
    if (!csv.readingsPath().isEmpty())
        out << _recordFile{QStringLiteral("readings csv"), csv.readingsPath(), csv.readingsCreated(),
                           qint64(csv.readingsMissing())};
    if (!csv.stepsPath().isEmpty())
        out << _recordFile{QStringLiteral("steps csv"), csv.stepsPath(), csv.stepsCreated(),
                           qint64(csv.stepsMissing())};
    return out;
}

_recordFile recordJunitFile(const QString &path, bool written)
{
    return _recordFile{QStringLiteral("junit"), path, written, written ? 0 : -1};
}

QVector<_recordFile> recordRunFiles(const RunEngine &engine, const CsvLog &csv)
{
    return QVector<_recordFile>{recordReportFile(engine)} + recordCsvFiles(csv);
}

// The match is case-sensitive and looks at the end of the path: "out/run.txt" becomes
// "out/run.json", while "out/run.log" keeps its ending and becomes "out/run.log.json".
QString recordPathBeside(const QString &reportPath)
{
    QString base = reportPath;
    if (base.endsWith(QLatin1String(".txt")))
        base.chop(4);
    return base + QStringLiteral(".json");
}

QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

void recordInterface(const _comm &link, _recordFacts *f)
{
    // Mode 0 is the GPIB link. It returns early so that the serial fields of the facts keep what
    // they had and no port path is looked up.
    if (link.mode == 0) {
        f->interfaceKind = QStringLiteral("gpib");
        f->gpibBoard = 0;
        f->gpibAddress = link.gpib_addr;
        return;
    }
    f->interfaceKind = link.rs232_usb ? QStringLiteral("usb") : QStringLiteral("rs232");
    f->port = link.rs232_port;
    f->baud = link.rs232_baud;
    const QString path = comm_portPath(link.rs232_port, link.rs232_usb != 0);
    // canonicalFilePath follows links to the real device, but is empty when the path does not
    // exist; the plain port path is recorded then.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    f->device = canonical.isEmpty() ? path : canonical;
}

namespace {

// A verdict without a word of its own is written as "none", so the field is not left empty.
// RunRecord has a member of the same name for the verdict of the whole run.
QString verdictName(Verdict v)
{
    const QString w = verdictWord(v);
    return w.isEmpty() ? QStringLiteral("none") : w;
}

// The index into dropped_: 0 pass, 1 fail, 2 everything else. json reads the three counts in this
// order, so both places must change together.
int verdictIndex(Verdict v) { return v == Verdict::Pass ? 0 : v == Verdict::Fail ? 1 : 2; }

// A JSON value as compact text.
QByteArray jsonText(const QJsonValue &v)
{
    // QJsonDocument takes an object or an array at the top. A plain value is therefore wrapped in
    // an array and the two brackets are cut off again: 5 becomes [5] and then 5. Strings get their
    // quotes and escapes the same way.
    if (v.isObject())
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}

QJsonValue textOrNull(const QString &s) { return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s); }

// JSON has no form for NaN or infinity, so such a value is written as null.
QJsonValue numberOrNull(double v) { return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null); }

QJsonArray textArray(const QStringList &list)
{
    QJsonArray a;
    for (const QString &s : list)
        a.append(s);
    return a;
}

QString isoTime(const QDateTime &t) { return isoTimeMs(t); }

} // namespace

// Turns one step result into compact text, once, when the step ends; later rewrites reuse that
// text. Times go in as milliseconds and come out as seconds, so 1500 becomes 1.5. The order of the
// inserts does not show in the output, because QJsonObject sorts its keys.
QByteArray recordEntryJson(const _stepResult &r, int64_t startMs, int64_t durationMs, const QString &vFormat,
                           const QString &iFormat)
{
    QJsonObject o;
    o.insert(QStringLiteral("loop"), r.loop);
    o.insert(QStringLiteral("step"), r.step);
    o.insert(QStringLiteral("start_s"), double(startMs) / 1000.0);
    o.insert(QStringLiteral("duration_s"), double(durationMs) / 1000.0);
    o.insert(QStringLiteral("cycles"), r.cycles);
    o.insert(QStringLiteral("verdict"), verdictName(r.verdict()));
    QJsonArray outputs;
    QJsonObject readings;
    for (int k = 0; k < 3; ++k) {
        // An output that was not read is missing from both "outputs_read" and "readings"; an
        // output that was read but gave no value still gets its entries, with null limits.
        if (!r.read[k])
            continue;
        outputs.append(k + 1);
        for (int c = 0; c < 2; ++c) {
            // The inner loop runs over voltage (c = 0) and current (c = 1), and the pattern on the
            // next line must follow the same choice, since it decides how min and max are rounded.
            const int q = quantityIndex(k, c == 1);
            const QString &pattern = c ? iFormat : vFormat;
            // Without a single reading min and max hold nothing worth reporting, so null is
            // written for them. The cycles without a reading are the difference: 10 cycles with 8
            // readings give "no_reading" 2.
            const bool any = r.readings[q] > 0;
            QJsonObject m;
            m.insert(QStringLiteral("min"), any ? numberOrNull(reportedValue(r.min[q], pattern)) : QJsonValue());
            m.insert(QStringLiteral("max"), any ? numberOrNull(reportedValue(r.max[q], pattern)) : QJsonValue());
            m.insert(QStringLiteral("readings"), r.readings[q]);
            m.insert(QStringLiteral("no_reading"), r.cycles - r.readings[q]);
            readings.insert(quantityName(q), m);
        }
    }
    o.insert(QStringLiteral("outputs_read"), outputs);
    o.insert(QStringLiteral("readings"), readings);
    QJsonObject bounds;
    // Bounds are listed for all quantities, also those of outputs not read, but a side that was
    // not given is left out rather than written as null.
    for (int q = 0; q < kQuantities; ++q) {
        if (boundGiven(r.bounds.high[q]))
            bounds.insert(highBoundName(q), r.bounds.high[q]);
        if (boundGiven(r.bounds.low[q]))
            bounds.insert(lowBoundName(q), r.bounds.low[q]);
    }
    o.insert(QStringLiteral("bounds"), bounds);
    o.insert(QStringLiteral("failed"), textArray(r.failed));
    o.insert(QStringLiteral("unchecked"), textArray(r.unchecked));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Both callbacks capture this, so the record has to stay at its address for as long as the tally
// and the timer can call; the QTimer member already rules out copying. The timer writes only
// during a run with a step end still waiting, so a late timeout after the end does nothing.
RunRecord::RunRecord(const _recordFacts &facts, Message sysMsg) : facts_(facts), sysMsg_(std::move(sysMsg))
{
    tally_.onStepDone = [this](const _stepResult &r) { stepDone(r); };
    pendingTimer_.setSingleShot(true);
    pendingTimer_.setTimerType(Qt::CoarseTimer); // a late rewrite is as good
    pendingTimer_.callOnTimeout([this] {
        if (running_ && pending_)
            write();
    });
}

// Puts every per-run field back, so one object can record several runs in turn, and then writes a
// first record with no steps. An empty report path leaves path_ empty, which turns write and
// writeSoon into no-ops.
void RunRecord::runStarted(const _runInfo &info)
{
    tally_.runStarted(info);
    path_ = info.reportPath.isEmpty() ? QString() : recordPathBeside(info.reportPath);
    // The output folder of the run, held open; the name claimed for the record (its empty
    // file keeps the name until the first write replaces it).
    dir_.reset();
    name_.clear();
    pending_ = false;
    pendingTimer_.stop();
    writes_ = 0;
    if (info.files && !path_.isEmpty() && info.files->folder() >= 0) {
        // Duplicates the folder's descriptor, so the record has its own and can still write after
        // the run's files have given up theirs. Close-on-exec keeps it out of child processes. If
        // the duplication fails, name_ stays empty and write falls back to the full path.
        dir_.reset(::fcntl(info.files->folder(), F_DUPFD_CLOEXEC, 0));
        if (dir_.valid())
            name_ = info.files->name(RunFiles::Record);
        // The descriptor taken here is needed for this block alone: the record is written as a new
        // file renamed over the name, not through the claimed file.
        UniqueFd reserved(info.files->take(RunFiles::Record));
    }
    start_ = info.start;
    clock_.start();
    stepStartMs_ = 0;
    end_ = QDateTime();
    running_ = true;
    ended_ = finished_ = userBreak_ = false;
    end_info_ = _recordEnd();
    entries_.clear();
    stepsText_.clear();
    dropped_[0] = dropped_[1] = dropped_[2] = 0;
    failedSteps_.clear();
    loopsRun_ = 0;
    lastStep_ = 0;
    cycles_ = 0;
    written_ = false;
    failReported_ = false;
    write();
}

void RunRecord::loopStarted(int loop)
{
    tally_.loopStarted(loop);
    loopsRun_ = loop;
    lastStep_ = 0;
}

// The tally may close the previous step inside its call, and stepDone then measures from
// stepStartMs_. Setting the new start first would give that step a duration of about zero and the
// wrong start time.
void RunRecord::stepStarted(int loop, int step, const _stepRec &rec, const bool active[3])
{
    tally_.stepStarted(loop, step, rec, active); // the previous step's entry first
    stepStartMs_ = clock_.elapsed();
    lastStep_ = step;
}

void RunRecord::sample(const _readingSample &s)
{
    tally_.sample(s);
    ++cycles_;
}

void RunRecord::runEnded(bool userBreak) { runEndedBy(userBreak ? RunEndedBy::Stopped : RunEndedBy::Finished); }

void RunRecord::runEndedBy(RunEndedBy how)
{
    userBreak_ = how != RunEndedBy::Finished;
    end_ = QDateTime::currentDateTime();
    // Cleared before the tally closes the last step: stepDone then adds the entry without asking
    // for a rewrite of its own, and the synced write below takes it in.
    running_ = false;
    ended_ = true;
    // Until the front end says more: how the run ended, the files by their names.
    end_info_.how = how;
    pendingTimer_.stop();
    tally_.runEndedBy(how); // the last step's entry, then the whole record
    write(true);
}

QString RunRecord::verdictName() const
{
    // While the run goes on it is judged as if it would finish, so the word shows what has been
    // found so far; the real way of ending counts once ended_ is set.
    const QString w = runVerdictWord(tally_.runVerdict(), ended_ ? end_info_.how : RunEndedBy::Finished);
    return w.isEmpty() ? QStringLiteral("none") : w;
}

void RunRecord::setEnd(const _recordEnd &end)
{
    end_info_ = end;
    finished_ = true;
    // The end time taken in runEndedBy is kept. The current time is used only when no end was
    // noted before, so "end" is not left invalid.
    if (!end_.isValid())
        end_ = QDateTime::currentDateTime();
    ended_ = true;
}

// Returns the outcome of this write. Without a path nothing is written, and the result stays false
// as runStarted set it.
bool RunRecord::finish(const _recordEnd &end)
{
    setEnd(end);
    write(true);
    return written_;
}

void RunRecord::stepDone(const _stepResult &r)
{
    const Verdict v = r.verdict();
    // Counts the failure for the step across loops but names just the first ones: a step that
    // failed in loops 1 to 7 gets loops 7 and firstLoops 1 to 5.
    if (v == Verdict::Fail) {
        _failedStep &f = failedSteps_[r.step];
        ++f.loops;
        if (f.firstLoops.size() < kNamedLoops)
            f.firstLoops.append(r.loop);
    }
    const int64_t duration = clock_.elapsed() - stepStartMs_;
    entries_.push_back(
        _recordEntry{r, stepStartMs_, duration,
                     recordEntryJson(r, stepStartMs_, duration, tally_.info().vFormat, tally_.info().iFormat)});
    // stepsText_ must hold the same entries as entries_, in the same order. An entry takes 6 bytes
    // beyond its JSON, five for the line break and indent and one for the comma, and the offsets
    // below count on that.
    stepsText_ += "\n    " + entries_.back().json + ',';
    if (int(entries_.size()) > kRecordEntries) {
        auto drop = entries_.end();
        qsizetype offset = 0;
        // Looks for the oldest entry that did not fail and adds up the text length of the entries
        // before it, which gives the place to cut in stepsText_.
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->result.verdict() != Verdict::Fail) {
                drop = it;
                break;
            }
            offset += it->json.size() + 6;
        }
        // Every entry failed, so the one at index 500 of the 1001 goes. The offset has to be
        // summed again, since the search above ran through to the end.
        if (drop == entries_.end()) {
            drop = entries_.begin() + kRecordEntries / 2;
            offset = 0;
            for (auto it = entries_.begin(); it != drop; ++it)
                offset += it->json.size() + 6;
        }
        // Counting and cutting the text both read the entry, so they must come before erase, which
        // destroys it.
        ++dropped_[verdictIndex(drop->result.verdict())];
        stepsText_.remove(offset, drop->json.size() + 6);
        entries_.erase(drop);
    }
    if (running_)
        writeSoon();
}

void RunRecord::writeSoon()
{
    if (path_.isEmpty())
        return;
    // With no write timed yet the full interval is assumed, so the rewrite happens at once.
    // Otherwise the rest is waited for: 300 ms after the last write the timer gets 700 ms.
    const qint64 since = sinceWrite_.isValid() ? sinceWrite_.elapsed() : kRecordRewriteMs;
    if (since >= kRecordRewriteMs) {
        write();
        return;
    }
    pending_ = true;
    // A timer already running is left alone. Restarting it for each step end could put the write
    // off again and again when steps are short.
    if (!pendingTimer_.isActive())
        pendingTimer_.start(int(kRecordRewriteMs - since));
}

namespace {

QJsonObject interfaceJson(const _recordFacts &facts)
{
    QJsonObject iface{{QStringLiteral("kind"), facts.interfaceKind}};
    if (facts.interfaceKind == QLatin1String("gpib")) {
        iface.insert(QStringLiteral("board"), facts.gpibBoard);
        iface.insert(QStringLiteral("address"), facts.gpibAddress);
    } else {
        iface.insert(QStringLiteral("port"), QStringLiteral("COM%1").arg(facts.port));
        iface.insert(QStringLiteral("device"), facts.device);
        iface.insert(QStringLiteral("baud"), facts.baud);
    }
    return iface;
}

// The unit under test, the operator and the station: the fields given, none when none was.
QJsonObject unitJson(const UnitInfo &unit)
{
    QJsonObject o;
    if (!unit.dut.isEmpty())
        o.insert(QStringLiteral("dut"), unit.dut);
    if (!unit.operatorName.isEmpty())
        o.insert(QStringLiteral("operator"), unit.operatorName);
    if (!unit.station.isEmpty())
        o.insert(QStringLiteral("station"), unit.station);
    return o;
}

QJsonObject settingsJson(const _recordFacts &facts, const _runInfo &info)
{
    // "loops" is a number for a counted run and the string "infinite" for an endless one, so a
    // reader must accept both types.
    return QJsonObject{{QStringLiteral("delay_ms"), facts.delayMs},
                       {QStringLiteral("meas_ms"), facts.measMs},
                       {QStringLiteral("rback_ms"), facts.rbackMs},
                       {QStringLiteral("loops"), info.loopCount == kInfiniteLoops
                                                     ? QJsonValue(QStringLiteral("infinite"))
                                                     : QJsonValue(info.loopCount)},
                       {QStringLiteral("steps"), info.stepCount},
                       {QStringLiteral("command_set"), commandTable(info.commandSet).recordName},
                       {QStringLiteral("voltage_pattern"), info.vFormat},
                       {QStringLiteral("current_pattern"), info.iFormat}};
}

QJsonArray failedStepsJson(const std::map<int, _failedStep> &failedSteps)
{
    QJsonArray failed;
    for (const auto &[step, f] : failedSteps) {
        QJsonArray loops;
        for (int l : f.firstLoops)
            loops.append(l);
        failed.append(QJsonObject{{QStringLiteral("step"), step},
                                  {QStringLiteral("loops"), f.loops},
                                  {QStringLiteral("first_loops"), loops}});
    }
    return failed;
}

// The files: as the front end reported on them once it has (`finished`); until then by
// their names beside the report, missing lines unknown.
QJsonArray filesJson(bool finished, const QVector<_recordFile> &reported, const QString &reportPath)
{
    QJsonArray files;
    if (finished) {
        for (const _recordFile &f : reported) {
            files.append(QJsonObject{{QStringLiteral("kind"), f.kind},
                                     {QStringLiteral("path"), f.path},
                                     {QStringLiteral("created"), f.created},
                                     {QStringLiteral("lines_missing"),
                                      f.linesMissing < 0 ? QJsonValue() : QJsonValue(double(f.linesMissing))}});
        }
    } else if (!reportPath.isEmpty()) {
        // Until the front end reports on them: the files by their names, missing lines unknown.
        const QString names[3][2] = {
            {QStringLiteral("report"), reportPath},
            {QStringLiteral("readings csv"), csvPathBeside(reportPath)},
            {QStringLiteral("steps csv"), csvPathBeside(reportPath, QStringLiteral("_steps"))}};
        for (const auto &n : names) {
            files.append(QJsonObject{{QStringLiteral("kind"), n[0]},
                                     {QStringLiteral("path"), n[1]},
                                     {QStringLiteral("created"), QFileInfo::exists(n[1])},
                                     {QStringLiteral("lines_missing"), QJsonValue()}});
        }
    }
    return files;
}

} // namespace

// Writes the top level by hand, so the fields appear in the order of the calls, which a
// QJsonObject would not keep, and the step entries can be copied as ready text. The fields around
// it depend on two flags: ended_ fills "end" and "ended_by", finished_ switches "files" to the
// reported list.
QByteArray RunRecord::json() const
{
    const _runInfo &info = tally_.info();
    QByteArray out = "{\n";
    bool first = true;
    auto field = [&out, &first](const char *key, const QJsonValue &v) {
        if (!first)
            out += ",\n";
        first = false;
        out += "  \"";
        out += key;
        out += "\": ";
        out += jsonText(v);
    };

    field("record", QStringLiteral("psutool run record"));
    field("record_version", kRecordVersion);
    field("state", ended_ ? QStringLiteral("ended") : QStringLiteral("running"));
    field("tool", QJsonObject{{QStringLiteral("name"), QStringLiteral("psutool")},
                              {QStringLiteral("version"), facts_.toolVersion},
                              {QStringLiteral("front_end"), facts_.frontEnd}});
    field("model", info.model);
    field("identity", facts_.identity);
    field("interface", interfaceJson(facts_));
    if (!facts_.unit.isEmpty())
        field("unit", unitJson(facts_.unit));
    field("script", QJsonObject{{QStringLiteral("path"), textOrNull(facts_.scriptPath)},
                                {QStringLiteral("sha256"), textOrNull(facts_.scriptSha256)},
                                {QStringLiteral("edited"), facts_.scriptEdited}});
    field("settings", settingsJson(facts_, info));
    field("start", isoTime(start_));
    field("end", ended_ ? QJsonValue(isoTime(end_)) : QJsonValue());
    field("ended_by", ended_ ? QJsonValue(runEndWord(end_info_.how)) : QJsonValue());
    field("link_failed", end_info_.linkFailed);
    field("verdict", verdictName());
    field("loops_run", loopsRun_);
    field("cycles", double(cycles_));
    field("failed_steps", failedStepsJson(failedSteps_));

    out.reserve(out.size() + stepsText_.size() + 2048);
    out += ",\n  \"steps\": [";
    // stepsText_ ends with a comma after the last entry, which JSON does not allow. An empty text
    // is skipped, as there is no comma to take off, and "steps" becomes an empty array.
    if (!stepsText_.isEmpty()) {
        out.append(stepsText_.constData(), stepsText_.size() - 1); // without the last comma
        out += "\n  ";
    }
    out += ']';

    field("steps_dropped", QJsonObject{{QStringLiteral("pass"), double(dropped_[0])},
                                       {QStringLiteral("fail"), double(dropped_[1])},
                                       {QStringLiteral("none"), double(dropped_[2])}});
    field("files", filesJson(finished_, end_info_.files, info.reportPath));
    field("exit_code", end_info_.exitCode < 0 ? QJsonValue() : QJsonValue(end_info_.exitCode));
    out += "\n}\n";
    return out;
}

void RunRecord::write(bool sync)
{
    if (path_.isEmpty())
        return;
    ++writes_;
    pending_ = false;
    // The text built below holds every step end so far, so a rewrite still waiting is no longer
    // needed. The interval restarts here even if the write then fails, which keeps retries at the
    // same pace.
    pendingTimer_.stop();
    sinceWrite_.start();
    const QByteArray text = json();
    _saveResult result;
    if (name_.isEmpty()) {
        result = saveWholeFile(path_, text, sync); // a record without the run's files
    } else {
        // Synced: the folder first, so that the entries of the report and the CSV files
        // are on the disk before a record that says they are whole.
        if (sync && dir_.valid()) {
            // If the folder cannot be synced the record is not written at all, and the failure is
            // reported like that of a write. The previous record stays in place.
            if (const int err = syncFolder(dir_.get()))
                result = _saveResult::failed(_saveResult::NotWritten, err);
        }
        if (result.ok())
            result = saveWholeFileAt(dir_.get(), name_, text, sync);
    }
    written_ = result.ok();
    // The last failure is kept when a later write succeeds; written_ tells whether the latest one
    // did.
    if (!written_)
        lastFailure_ = result;
    if (!written_ && !failReported_) {
        failReported_ = true; // once per run; the next writes try again
        const QString line = QStringLiteral("File: ") + path_ + QStringLiteral(" could not be written (")
                             + result.reason + QStringLiteral(").");
        if (sysMsg_)
            sysMsg_(line);
        else
            showMsg(line, 0);
    }
}
