#pragma once
// The run record: <report base>.json beside the report, for programs and test stations.
// It holds the facts of the run (tool version, model, identity reply, interface, the unit
// under test with the operator and station, script and its SHA-256, timing settings, loop
// count), its start and end, how it ended, the run
// verdict, one entry per loop and step, the files written with the lines each is missing
// and, for the command line, the exit code. The record is rewritten whole and atomically
// (a temporary file renamed over it, core/wholefile.h) when the run starts, after step
// ends at most once every kRecordRewriteMs (a step end that comes sooner is written when
// that time is up, from the event loop, or with a later step end), and at the end of the
// run, so a run that is killed leaves a whole record of a recent step end. The last
// rewrites are synced, after the folder (whose report and CSV files were synced when they
// were closed), before the record says the files are whole. It is written in the run's
// output folder held open, under the name claimed for the run (run/runfiles.h).
// The schema is run/runrecord.schema.json; its version is kRecordVersion.
//
// Memory and the cost of a rewrite stay bounded in endless runs: the record keeps at most
// kRecordEntries step entries; past that, the oldest entry that did not fail is dropped
// (when all failed, one from the middle, so the first and the latest failures stay), and
// the dropped entries are counted by verdict.
#include "core/wholefile.h"
#include "link/comm.h"
#include "run/sample.h"
#include "run/unitinfo.h"
#include "run/verdict.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QVector>
#include <deque>
#include <functional>
#include <map>

// The version of the record's form ("record_version"): 2 added "unit".
constexpr int kRecordVersion = 2;

constexpr int kRecordEntries = 1000;
// The shortest time between two rewrites during a run.
constexpr int kRecordRewriteMs = 1000;

// The record file beside a report: its ".txt" replaced by ".json".
QString recordPathBeside(const QString &reportPath);

// SHA-256 of `data`, 64 lower-case hex digits.
QString sha256Hex(const QByteArray &data);

// What the front end knows of a run before it starts.
struct _recordFacts {
    QString toolVersion; // "1.0.0"
    QString frontEnd;    // "window" or "command line"
    QString identity;    // the identity reply that Connect accepted
    // the interface
    QString interfaceKind; // "rs232", "usb" or "gpib"
    int port = 0;          // COM port number (serial)
    QString device;        // the device the port reaches, links followed (serial)
    int baud = 0;          // (serial)
    int gpibBoard = 0;     // (GPIB)
    int gpibAddress = 0;   // (GPIB)
    // the procedure
    QString scriptPath;        // absolute; empty: the grid was never loaded or saved
    QString scriptSha256;      // of the file's bytes as read or written
    bool scriptEdited = false; // the grid differs from that file
    // the timing settings at the start (the window's bars may change them during a run)
    int delayMs = 0;
    int measMs = 0;
    int rbackMs = 0;
    // the unit under test, the operator, the station (each empty: not recorded)
    UnitInfo unit;
};

// The interface part of the facts from a link record: kind, port, the device it reaches
// (links followed) and baud rate, or the GPIB board and address.
void recordInterface(const _comm &link, _recordFacts *facts);

// A file the run wrote.
struct _recordFile {
    QString kind; // "report", "readings csv", "steps csv", "junit"
    QString path;
    bool created = true;     // the file could be created or opened
    qint64 linesMissing = 0; // lines that could not be written; -1: not known
};

class RunEngine;
class CsvLog;

// The files of a run as the record lists them, built here for both front ends: the
// report (its lines missing; -1 when it was not saved in full for another reason), the
// readings and steps CSV files when they were named, the JUnit file.
_recordFile recordReportFile(const RunEngine &engine);
QVector<_recordFile> recordCsvFiles(const CsvLog &csv);
_recordFile recordJunitFile(const QString &path, bool written);
// The report, then the CSV files.
QVector<_recordFile> recordRunFiles(const RunEngine &engine, const CsvLog &csv);

// What the front end knows once the run is over.
struct _recordEnd {
    RunEndedBy how = RunEndedBy::Finished;
    bool linkFailed = false; // an exchange failed for the link's sake during the run
    QVector<_recordFile> files;
    int exitCode = -1; // the command line's exit code; -1: none (the window)
};

// One step in one loop as the record holds it.
struct _recordEntry {
    _stepResult result;
    int64_t startMs = 0; // since the start of the run
    int64_t durationMs = 0;
    QByteArray json; // the entry's JSON object, compact
};

// A step that failed, and the loops it failed in (the first few named).
struct _failedStep {
    int loops = 0;
    QVector<int> firstLoops; // at most kNamedLoops
};
constexpr int kNamedLoops = 5;

// The JSON object of one step entry (compact).
QByteArray recordEntryJson(const _stepResult &r, int64_t startMs, int64_t durationMs, const QString &vFormat,
                           const QString &iFormat);

class RunRecord : public RunObserver
{
public:
    using Message = std::function<void(const QString &)>;
    // `sysMsg` gets a line for the system message log when the record cannot be written;
    // without it the line goes to showMsg kind 0.
    explicit RunRecord(const _recordFacts &facts, Message sysMsg = nullptr);

    void runStarted(const _runInfo &info) override;
    void loopStarted(int loop) override;
    void stepStarted(int loop, int step, const _stepRec &rec, const bool active[3]) override;
    void sample(const _readingSample &s) override;
    void runEndedBy(RunEndedBy how) override;
    void runEnded(bool userBreak) override;

    // After the run: how it ended, the files and the exit code. setEnd only keeps them
    // (for what is written from the record before it, the JUnit file); finish keeps them
    // and rewrites the record, true when it was written.
    void setEnd(const _recordEnd &end);
    bool finish(const _recordEnd &end);

    // The record's text as it stands.
    QByteArray json() const;
    QString path() const { return path_; }
    // The last write of the record succeeded.
    bool written() const { return written_; }
    // Rewrites since the run started (each a whole record renamed into place).
    int writes() const { return writes_; }
    // The last failed write: what failed.
    _saveResult lastFailure() const { return lastFailure_; }

    const VerdictTally &tally() const { return tally_; }
    const std::deque<_recordEntry> &entries() const { return entries_; }
    // Entries dropped to keep the record bounded, by verdict: pass, fail, none.
    const int64_t *dropped() const { return dropped_; }
    // Every step that failed in some loop, by step number.
    const std::map<int, _failedStep> &failedSteps() const { return failedSteps_; }
    int loopsRun() const { return loopsRun_; }
    // The step that started last in the loop in progress (the last loop once the run has
    // ended); 0 when none had started in it.
    int lastStepStarted() const { return lastStep_; }
    // The run verdict as the record writes it: "pass", "fail", "none", or "incomplete"
    // for a run that did not finish and found no failure.
    QString verdictName() const;
    int64_t cycles() const { return cycles_; }
    QDateTime start() const { return start_; }
    QDateTime end() const { return end_; }
    bool ended() const { return ended_; }
    const _recordEnd &endInfo() const { return end_info_; }
    const _recordFacts &facts() const { return facts_; }

private:
    void stepDone(const _stepResult &r);
    // Rewrites the file: a temporary file beside it renamed over it. `sync`: the folder
    // and then the data reach the disk (the last writes of a run); between steps the
    // rename alone keeps the file whole for a process that is killed.
    void write(bool sync = false);
    // A step end during the run: written now when the last rewrite is old enough, else
    // when it is.
    void writeSoon();

    _recordFacts facts_;
    Message sysMsg_;
    VerdictTally tally_;
    QString path_;
    QDateTime start_;
    QDateTime end_;
    bool running_ = false;
    bool ended_ = false;
    bool finished_ = false;
    bool userBreak_ = false;
    _recordEnd end_info_;
    std::deque<_recordEntry> entries_;
    // The entries as the record writes them, each "\n    " + its JSON + ",", so that a
    // rewrite copies them at once rather than assembling them again.
    QByteArray stepsText_;
    int64_t dropped_[3] = {0, 0, 0};
    std::map<int, _failedStep> failedSteps_;
    int loopsRun_ = 0;
    int lastStep_ = 0;
    int64_t cycles_ = 0;
    QElapsedTimer clock_;
    int64_t stepStartMs_ = 0;
    bool written_ = false;
    bool failReported_ = false;
    int writes_ = 0;
    _saveResult lastFailure_;
    // where it is written: the run's output folder held open, and the name in it
    UniqueFd dir_;
    QString name_;
    QElapsedTimer sinceWrite_;
    bool pending_ = false; // a step end not written yet
    QTimer pendingTimer_;
};
