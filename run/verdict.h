#pragma once
// Pass and fail from the twelve bounds of a step (Vo1_H ... Io3_L): the check of one
// bound, of one read-back cycle, the verdict of a step in a loop and of the run, and an
// observer that keeps them while a run goes on.
//
// A bound equal to -9999 (an empty or "*" cell) is not given. A reading fails a given
// bound when it is above its H or below its L; a reading equal to a bound passes. A
// reading "n/a(*)" fails every given bound of its quantity ("no reading"). The bounds of
// an output that is not read in a step (not active, or the fixed output 3 of the KTR-150)
// are not checked. Readings are compared as reported, i.e. rounded to their decimals.
#include "procedure/steps.h"
#include "run/sample.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

enum class Verdict { None, Pass, Fail };

// "pass", "fail", "" (the CSV files) and "PASS", "FAIL", "\u2013" (the window).
QString verdictWord(Verdict v);
QString verdictTitle(Verdict v);
// The run verdict as the files write it: verdictWord, except that a run that did not
// finish (ended other than RunEndedBy::Finished) and found no failure is "incomplete",
// never a plain "pass". A failure found stays "fail"; no bound checked stays "".
QString runVerdictWord(Verdict v, RunEndedBy how);

// Quantities of a step, in the column order of the files: vout1, iout1, vout2, ... iout3.
constexpr int kQuantities = 6;
inline int quantityIndex(int output /*0..2*/, bool current) { return output * 2 + (current ? 1 : 0); }
QString quantityName(int q);  // "vout1" ... "iout3"
QString quantityTitle(int q); // "Vout1" ... "Iout3"
QString highBoundName(int q); // "Vo1_H" ... "Io3_H"
QString lowBoundName(int q);  // "Vo1_L" ... "Io3_L"

// The bounds of one step, by quantity.
struct _stepBounds {
    double high[kQuantities];
    double low[kQuantities];
};
_stepBounds stepBounds(const _stepRec &rec);
inline bool boundGiven(double b) { return b != double(NO_VALUE); }

// One bound against one reading (NaN = "n/a(*)").
enum class BoundCheck { NotGiven, Pass, Above, Below, NoReading };
BoundCheck checkHigh(double reading, double high);
BoundCheck checkLow(double reading, double low);

// The reading rounded to the decimals of its number pattern ("0.00": 5.004 -> 5.00), as the
// report shows it; NaN stays NaN.
double reportedValue(double value, const QString &pattern);

// The check of one read-back cycle.
struct _cycleCheck {
    int checks = 0;     // bounds checked
    int failures = 0;   // bounds failed
    QStringList failed; // "vout1>Vo1_H", "iout2<Io2_L", "vout3=n/a" (one per failing quantity and side)
    Verdict verdict() const { return failures ? Verdict::Fail : checks ? Verdict::Pass : Verdict::None; }
};
// `value[q]` are the readings (NaN for "n/a(*)"), `read[output]` which outputs were read.
_cycleCheck checkCycle(const _stepBounds &b, const bool read[3], const double value[kQuantities]);
// The same for a sample, with its readings rounded to vFormat / iFormat.
_cycleCheck checkSample(const _stepBounds &b, const _readingSample &s, const QString &vFormat, const QString &iFormat);

// Whether output n+1 is read in a step: active, and not the fixed output of the command
// set (the KTR-150's output 3).
bool outputRead(int output, const bool active[3], CommandSet cs);
// The given bounds that a step does not check because their output is not read
// ("Vo3_H", "Vo3_L", ...), in column order.
QStringList uncheckedBounds(const _stepBounds &b, const bool active[3], CommandSet cs);

// One step in one loop, as far as it ran.
struct _stepResult {
    int loop = 0;
    int step = 0;
    int cycles = 0;
    int checks = 0;
    int failures = 0;
    bool read[3] = {false, false, false};           // outputs read in this step
    int readings[kQuantities] = {0, 0, 0, 0, 0, 0}; // numeric readings per quantity
    double min[kQuantities];                        // valid where readings[q] > 0
    double max[kQuantities];
    _stepBounds bounds{};
    QStringList failed;    // distinct failure texts, in the order first seen
    QStringList unchecked; // given bounds of outputs not read
    int64_t startMs = 0;   // run time where the step began (the previous cycle) and of its last cycle
    int64_t endMs = 0;
    uint64_t serial = 0; // 1, 2, ... in the order the steps ran; names the row while it is kept
    Verdict verdict() const { return failures ? Verdict::Fail : checks ? Verdict::Pass : Verdict::None; }
};

// The failed bounds of a step in words, in the order first seen: "Vout1 5.30 > Vo1_H 5.10",
// "Iout1 0.380 < Io1_L 0.400", "Vout2 n/a"; "" when none failed.
QString failedBoundsText(const _stepResult &r, const QString &vFormat, const QString &iFormat);

// The run verdict from what ran: FAIL if any step failed, else PASS if any check ran.
struct _runVerdict {
    int checks = 0;
    int failedSteps = 0;
    bool ended = false;
    bool stopped = false; // it did not finish (Stop, a close, a signal, a lost link, a give-up)
    RunEndedBy endedBy = RunEndedBy::Finished;
    Verdict verdict() const { return failedSteps ? Verdict::Fail : checks ? Verdict::Pass : Verdict::None; }
    // "pass", "fail", "" or, for a run that did not finish without a failure, "incomplete".
    QString word() const { return runVerdictWord(verdict(), ended ? endedBy : RunEndedBy::Finished); }
};

// Keeps the verdicts of a run: the last cycle's check, the step rows of every loop and
// the run verdict. Memory stays bounded in endless runs: the rows of the last kLoopsKept
// loops are kept, and of the loops before them only the failed rows; the others are
// counted (droppedRows).
class VerdictTally : public RunObserver
{
public:
    static constexpr int kLoopsKept = 100;

    void runStarted(const _runInfo &info) override;
    void loopStarted(int loop) override;
    void stepStarted(int loop, int step, const _stepRec &rec, const bool active[3]) override;
    void sample(const _readingSample &s) override;
    void runEndedBy(RunEndedBy how) override;
    void runEnded(bool userBreak) override;

    // Called with every step result once its step is over (at the next step, loop or end).
    std::function<void(const _stepResult &)> onStepDone;

    const _runInfo &info() const { return info_; }
    const _cycleCheck &lastCycle() const { return lastCycle_; }
    // The rows kept, oldest first (the step in progress last).
    size_t rowCount() const { return old_.size() + recent_.size(); }
    const _stepResult &rowAt(size_t i) const { return i < old_.size() ? old_[i] : recent_[i - old_.size()]; }
    // The row of a serial number; nullptr once it is no longer kept (or never was).
    const _stepResult *rowBySerial(uint64_t serial) const;
    // Rows of loops before the last kLoopsKept that did not fail and were let go.
    int64_t droppedRows() const { return dropped_; }
    // The rows of the loop in progress (empty right after it started).
    std::vector<_stepResult> currentLoop() const;
    const _stepResult *currentStep() const { return inStep_ ? &recent_.back() : nullptr; }
    int currentLoopNumber() const { return loop_; }
    // Output n+1 was read in some step of the run.
    bool outputUsed(int output) const { return used_[output]; }
    const _runVerdict &run() const { return run_; }
    // The run verdict so far, the step in progress included.
    Verdict runVerdict() const;
    bool running() const { return running_; }

private:
    void finishStep();

    _runInfo info_;
    _cycleCheck lastCycle_;
    std::deque<_stepResult> old_;    // failed rows of loops no longer kept whole
    std::deque<_stepResult> recent_; // every row of the last kLoopsKept loops
    int64_t dropped_ = 0;
    uint64_t serial_ = 0;
    int loop_ = 0;
    int64_t lastMs_ = 0;
    bool used_[3] = {false, false, false};
    _runVerdict run_;
    bool inStep_ = false;
    bool running_ = false;
};
