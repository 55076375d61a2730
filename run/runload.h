#pragma once
// A run opened from its files, as a document: what the run record says of it, every
// reading of the readings file, every step of every loop, and the verdicts as the
// Readings page showed them at the run's end (its VerdictTally, replayed from the
// readings with the bounds of each step). Opened from any one of the run's files (the
// report <base>.txt, the readings <base>.csv, the steps <base>_steps.csv or the record
// <base>.json); the others are found beside it by their shared base name.
//
// A run in progress (a record whose state is "running") is followed by calling update():
// it reads what was appended to the files since (whole lines only; a last line without
// its line end waits) and the record again when it was rewritten. The files are only
// ever opened for reading, never locked.
//
// A damaged or foreign file is refused with a message that names the file and the line
// ("KTR-720N_20090518_140509.csv line 17: 4 fields, 12 expected"). What is odd but does
// not stop the reading (rows the steps file counts but the readings file lacks, a
// verdict the bounds do not give) is kept as notes.
//
// Readings are held in columns (a double per number), so that a run of 10^6 read-back
// cycles takes about 80 MB; the files are read in large blocks, never whole.
#include "run/chartscale.h"
#include "run/decimate.h"
#include "run/runfiles.h"
#include "run/runparse.h"
#include "run/sample.h"
#include "run/verdict.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

// The base of a run's files ("/x/output/KTR-720N_20090518_140509") from any one of them:
// its name without ".txt", ".json", "_steps.csv" or ".csv". False with *error for a name
// that is none of these.
bool runBaseOf(const QString &path, QString *base, QString *error);

// The readings of a run, a column per field, one entry per read-back cycle in file order.
class RunReadings
{
public:
    size_t size() const { return time_.size(); }
    bool empty() const { return time_.empty(); }
    // Milliseconds since the start of the run ("elapsed_s"); never decreasing.
    const std::vector<double> &timeMs() const { return time_; }
    // The "time" column as milliseconds since 1970-01-01T00:00:00Z; kNoWallTime if empty.
    const std::vector<int64_t> &wallMs() const { return wall_; }
    const std::vector<int32_t> &loop() const { return loop_; }
    const std::vector<uint16_t> &step() const { return step_; }
    // Quantity q (quantityIndex: vout1, iout1, ... iout3): the number read, NaN where the
    // file has none (the reading was "n/a(*)", or the output was not read in that step).
    const std::vector<double> &values(int q) const { return value_[q]; }
    // The "verdict" and "failed" columns: cycleVerdict / cycleFailures of an entry.
    const std::vector<uint32_t> &checks() const { return check_; }
    static Verdict cycleVerdict(uint32_t check) { return Verdict(check >> 30); }
    static uint32_t cycleFailures(uint32_t check) { return check & 0x3FFFFu; } // failureBits
    // Memory the columns hold (their capacity).
    size_t bytes() const;

private:
    friend class RunDocument;
    void reserve(size_t n);
    void append(const _readingsRow &row);
    void clear();

    std::vector<double> time_;
    std::vector<int64_t> wall_;
    std::vector<int32_t> loop_;
    std::vector<uint16_t> step_;
    std::vector<double> value_[kQuantities];
    std::vector<uint32_t> check_;
};

// One step in one loop as it ran, in run order.
struct _runStep {
    int32_t loop = 0;
    int32_t step = 0;
    int64_t firstRow = 0;                 // its first reading (an index into RunReadings)
    int32_t rows = 0;                     // its readings
    int32_t stepsLine = 0;                // its row in the steps file (line number); 0: none (yet)
    int32_t stepsCycles = -1;             // the cycles that row counts; -1: no row
    Verdict stepsVerdict = Verdict::None; // as that row says
    Verdict verdict = Verdict::None;      // as the replayed tally found it (so far, for the step in progress)
    // Where on the time axis it began, as the live chart marks it: the time of the reading
    // before its first (0 for the first step of the run).
    double startMs = 0;
};

// What a step number stands for in this run: its bounds and the outputs it reads. The step
// table does not change during a run, so one step number means the same in every loop.
struct _stepDef {
    enum Source { Unknown, Script, Record, StepsFile };
    _stepBounds bounds;          // NO_VALUE where not given
    Source boundsFrom = Unknown; // Unknown: none of the files told (taken as no bound given)
    bool read[3] = {false, false, false};
    bool readKnown[3] = {false, false, false}; // else taken as not read
    bool known() const { return boundsFrom != Unknown && readKnown[0] && readKnown[1] && readKnown[2]; }
};

// What an update found.
struct _runUpdate {
    int64_t newReadings = 0;
    int newSteps = 0; // steps that began
    bool recordChanged = false;
    bool ended = false;   // the run was seen to end in this update
    bool rebuilt = false; // the verdicts were replayed from the start (a step's bounds became known)
    bool changed() const { return newReadings || newSteps || recordChanged || ended || rebuilt; }
};

class RunDocument
{
public:
    using Progress = std::function<bool(qint64 done, qint64 total)>;

    RunDocument();
    RunDocument(const RunDocument &) = delete;
    RunDocument &operator=(const RunDocument &) = delete;

    // Opens the run that `path` is one of the files of, and reads it all. False with
    // error() when it cannot be read; the document is then empty. `progress` (optional)
    // gets the bytes of the readings file read so far and its size; false from it cancels.
    bool open(const QString &path, const Progress &progress = nullptr);
    // Reads what was added to the files since the last read. False with error() when a
    // file can no longer be read, was replaced, became shorter or holds a damaged line:
    // the document keeps what it held and the whole lines before the damaged one; the
    // next update tries that line again.
    bool update(_runUpdate *what = nullptr, const Progress &progress = nullptr);
    // The last failure: "<file name> line N: ..." or "<file name>: ...".
    QString error() const { return error_; }
    // Oddities that did not stop the reading, in the order found (at most a few dozen).
    const QStringList &notes() const { return notes_; }

    // --- the files ---
    QString base() const { return base_; }
    QString path(RunFiles::Kind k) const;
    // The file was there at the last read.
    bool present(RunFiles::Kind k) const;
    // The files to watch for changes, and their folder.
    QStringList watchPaths() const;

    // --- the run ---
    bool hasRecord() const { return hasRecord_; }
    const _recordRead &record() const { return record_; }
    // What the run started with, as its observers got it (from the record; without one,
    // from the file name and the readings).
    const _runInfo &info() const { return info_; }
    // The run has ended: its record says so, or the steps file holds its run row. A run
    // that has not ended is in progress, or was killed.
    bool ended() const { return ended_; }
    RunEndedBy endedBy() const { return endedBy_; }
    // It ended before its last step ran to its end.
    bool incomplete() const { return ended_ && endedBy_ != RunEndedBy::Finished; }
    // The loop and the step that started last (the page's "Loop 3/5  Step 002/004").
    int loopsRun() const { return loopsRun_; }
    int lastStep() const { return steps_.empty() ? 0 : steps_.back().step; }

    const RunReadings &readings() const { return readings_; }
    // The block summary of quantity q's readings (run/decimate.h), kept as they grow.
    const SeriesSummary &summary(int q) const { return summary_[q]; }
    // What a chart draws of quantity q over [t0, t1] ms at `columns` pixel columns.
    void drawPoints(int q, double t0, double t1, int columns, _drawSeries *out) const;
    const std::vector<_runStep> &steps() const { return steps_; }
    // The lowest and highest reading of quantity q in steps()[k] (from its readings: also
    // for steps whose verdict row the tally no longer keeps); false when it has none.
    bool stepRange(size_t k, int q, double *lo, double *hi) const;
    // Bytes of a file after its last whole line (a line still being written).
    qint64 pendingBytes(RunFiles::Kind k) const { return k >= 0 && k < RunFiles::Kinds ? feeds_[k].pending() : 0; }
    // Step number 1..300 (a default for any other).
    const _stepDef &stepDef(int step) const;

    // The verdicts as the Readings page kept them: its table is this tally's rows, its run
    // verdict tally().runVerdict(). Ended as the run ended; still running for a run that
    // has not ended.
    const VerdictTally &tally() const { return tally_; }
    // The run state and verdict in the page's words ("Finished", "Run verdict: FAIL").
    QString runStateText() const;
    QString runVerdictText() const;
    // The title block of the chart.
    _chartTitle chartTitle() const;
    // The stretches of the time axis where a step failed (start and end in ms, merged
    // where they touch), in time order.
    std::vector<std::pair<double, double>> failedStretches() const;

private:
    // A row of the steps file waiting for its place among the steps.
    struct _pendingStep {
        int32_t loop;
        int32_t step;
        int32_t cycles;
        int32_t line;
        Verdict verdict;
    };
    bool fail(const QString &e);
    void note(const QString &n);
    void reset();
    bool readRecord(bool *changed);
    void learnFromRecord();
    void learnFromScript();
    bool readSteps();
    bool readReadings(const Progress &progress);
    void attachSteps(size_t *taken, const int32_t *beforeLoop, const int32_t *beforeStep);
    void attach(_runStep &s, const _pendingStep &p);
    void addStep(int32_t loop, int32_t step);
    void learnFromRows(size_t firstStep, int64_t fromRow);
    void learnFromReport(const std::vector<int> &steps);
    void setInfo();
    void feed(bool *rebuilt);
    void feedSteps();
    _stepRec recOf(const _stepDef &d) const;

    QString error_;
    QStringList notes_;
    int notesDropped_ = 0;
    QString base_;
    LineFeed feeds_[RunFiles::Kinds];
    // the record: its last version read and the file's identity then
    bool hasRecord_ = false;
    _recordRead record_;
    QByteArray recordText_;
    bool recordSeen_ = false;
    bool recordIdentified_ = false;
    dev_t recordDev_ = 0;
    ino_t recordIno_ = 0;
    off_t recordSize_ = 0;
    timespec recordMtime_{};
    bool scriptTried_ = false;
    // the steps file's run row
    bool runRowSeen_ = false;
    RunEndedBy runRowHow_ = RunEndedBy::Finished;
    // what the run is
    _runInfo info_;
    bool ended_ = false;
    RunEndedBy endedBy_ = RunEndedBy::Finished;
    int loopsRun_ = 0;
    RunReadings readings_;
    SeriesSummary summary_[kQuantities];
    std::vector<_runStep> steps_;
    std::vector<_stepDef> defs_;
    bool readingsHeaderSeen_ = false;
    bool stepsHeaderSeen_ = false;
    // rows of the steps file not placed yet (their readings not read yet)
    std::vector<_pendingStep> pendingSteps_;
    std::string scratch_;
    // the report, read as far as needed to learn which outputs steps read
    qint64 reportStep_ = 0;
    bool reportInStep_ = false;
    bool reportSawReadback_ = false;
    bool reportActive_[3] = {false, false, false};
    // the replay
    VerdictTally tally_;
    _runInfo fedInfo_;
    bool fedAny_ = false;
    std::vector<_stepDef> fedDefs_; // the definition each step number was replayed with
    std::vector<bool> fedDefValid_;
    size_t fedSteps_ = 0; // steps started in the tally
    int32_t fedRows_ = 0; // readings of the last started step fed
    int32_t fedLoop_ = 0;
    bool fedEnded_ = false;
    int64_t verdictMismatches_ = 0;
};
