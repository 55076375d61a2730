/*
 * Turns the readings of each read-back cycle into pass or fail against a step's bounds, and sums
 * them per step and per run. The free functions are stateless and share one numbering of
 * quantities, in which q / 2 is the output and q % 2 tells current from voltage. VerdictTally is
 * fed by the run's events: stepStarted opens a row at the back of recent_, sample adds to that
 * row, and finishStep closes it at the next step, loop or end. Rows start in recent_; later a
 * failed one moves to old_ and the others are only counted.
 */
#include "run/verdict.h"

#include "core/textfmt.h"

#include <QLocale>

#include <algorithm>
#include <iterator>

#include <cmath>
#include <limits>

QString verdictWord(Verdict v)
{
    switch (v) {
    case Verdict::Pass:
        return QStringLiteral("pass");
    case Verdict::Fail:
        return QStringLiteral("fail");
    case Verdict::None:
        break;
    }
    return QString();
}

QString runVerdictWord(Verdict v, RunEndedBy how)
{
    // Only Pass is replaced: a failure already found stands however the run ended, and a run
    // without checks keeps its empty word.
    if (v == Verdict::Pass && how != RunEndedBy::Finished)
        return QStringLiteral("incomplete");
    return verdictWord(v);
}

QString verdictTitle(Verdict v)
{
    switch (v) {
    case Verdict::Pass:
        return QStringLiteral("PASS");
    case Verdict::Fail:
        return QStringLiteral("FAIL");
    case Verdict::None:
        break;
    }
    return QString(QChar(0x2013));
}

QString quantityName(int q)
{
    // For example, q = 3 is odd and 3 / 2 + 1 = 2, giving "iout2". failedBoundsText reads this
    // form back by character position, so the two must change together.
    return (q % 2 ? QStringLiteral("iout") : QStringLiteral("vout")) + QString::number(q / 2 + 1);
}

QString quantityTitle(int q)
{
    return (q % 2 ? QStringLiteral("Iout") : QStringLiteral("Vout")) + QString::number(q / 2 + 1);
}

QString highBoundName(int q)
{
    return (q % 2 ? QStringLiteral("Io") : QStringLiteral("Vo")) + QString::number(q / 2 + 1) + QStringLiteral("_H");
}

QString lowBoundName(int q)
{
    return (q % 2 ? QStringLiteral("Io") : QStringLiteral("Vo")) + QString::number(q / 2 + 1) + QStringLiteral("_L");
}

_stepBounds stepBounds(const _stepRec &r)
{
    // Voltage and current alternate per output, so that the array positions agree with
    // quantityIndex.
    return _stepBounds{{r.Vo1_H, r.Io1_H, r.Vo2_H, r.Io2_H, r.Vo3_H, r.Io3_H},
                       {r.Vo1_L, r.Io1_L, r.Vo2_L, r.Io2_L, r.Vo3_L, r.Io3_L}};
}

BoundCheck checkHigh(double reading, double high)
{
    // This comes before the NaN test, so a missing reading fails nothing where no bound was set.
    if (!boundGiven(high))
        return BoundCheck::NotGiven;
    // Every ordered comparison with NaN is false, so without this test a missing reading would
    // pass.
    if (std::isnan(reading))
        return BoundCheck::NoReading;
    return reading > high ? BoundCheck::Above : BoundCheck::Pass;
}

BoundCheck checkLow(double reading, double low)
{
    if (!boundGiven(low))
        return BoundCheck::NotGiven;
    if (std::isnan(reading))
        return BoundCheck::NoReading;
    return reading < low ? BoundCheck::Below : BoundCheck::Pass;
}

double reportedValue(double value, const QString &pattern)
{
    if (!std::isfinite(value))
        return value;
    bool ok = false;
    // Rounds by writing the number out and reading it back. The point passed to formatNumber has
    // to match the C locale's, whatever the regional settings are.
    const double v = QLocale::c().toDouble(formatNumber(value, pattern, QLatin1Char('.')), &ok);
    return ok ? v : value;
}

_cycleCheck checkCycle(const _stepBounds &b, const bool read[3], const double value[kQuantities])
{
    _cycleCheck c;
    for (int q = 0; q < kQuantities; ++q) {
        // The readings of an output that was not read may be NaN, which would otherwise count as
        // failures here.
        if (!read[q / 2])
            continue;
        const BoundCheck hi = checkHigh(value[q], b.high[q]);
        const BoundCheck lo = checkLow(value[q], b.low[q]);
        for (BoundCheck r : {hi, lo}) {
            if (r == BoundCheck::NotGiven)
                continue;
            // The two sides count separately: a missing reading with both bounds given adds 2
            // checks and 2 failures, but a single "=n/a" text below.
            ++c.checks;
            if (r != BoundCheck::Pass)
                ++c.failures;
        }
        if (hi == BoundCheck::NoReading || lo == BoundCheck::NoReading)
            c.failed << quantityName(q) + QStringLiteral("=n/a");
        if (hi == BoundCheck::Above)
            c.failed << quantityName(q) + QLatin1Char('>') + highBoundName(q);
        if (lo == BoundCheck::Below)
            c.failed << quantityName(q) + QLatin1Char('<') + lowBoundName(q);
    }
    return c;
}

_cycleCheck checkSample(const _stepBounds &b, const _readingSample &s, const QString &vFormat, const QString &iFormat)
{
    double value[kQuantities];
    for (int k = 0; k < 3; ++k) {
        value[quantityIndex(k, false)] = s.rounded ? s.v[k] : reportedValue(s.v[k], vFormat);
        value[quantityIndex(k, true)] = s.rounded ? s.i[k] : reportedValue(s.i[k], iFormat);
    }
    return checkCycle(b, s.read, value);
}

bool outputRead(int output, const bool active[3], CommandSet cs)
{
    // The index here is 0-based, while programmableOutput takes output numbers from 1.
    return active[output] && programmableOutput(cs, output + 1);
}

QStringList uncheckedBounds(const _stepBounds &b, const bool active[3], CommandSet cs)
{
    QStringList out;
    for (int q = 0; q < kQuantities; ++q) {
        if (outputRead(q / 2, active, cs))
            continue;
        if (boundGiven(b.high[q]))
            out << highBoundName(q);
        if (boundGiven(b.low[q]))
            out << lowBoundName(q);
    }
    return out;
}

QString failedBoundsText(const _stepResult &r, const QString &vFormat, const QString &iFormat)
{
    QStringList parts;
    for (const QString &f : r.failed) {
        // "vout1>Vo1_H", "iout2<Io2_L", "vout3=n/a"
        if (f.size() < 6)
            continue;
        // "iout2<Io2_L" has '2' at position 4 and starts with 'i', so q = quantityIndex(1, true) =
        // 3; position 5 holds the sign.
        const int q = quantityIndex(f.at(4).digitValue() - 1, f.at(0) == QLatin1Char('i'));
        if (q < 0 || q >= kQuantities)
            continue;
        const QString &pattern = q % 2 ? iFormat : vFormat;
        const QChar op = f.at(5);
        if (op == QLatin1Char('=')) {
            parts << quantityTitle(q) + QStringLiteral(" n/a");
            continue;
        }
        const bool high = op == QLatin1Char('>');
        // Shows the step's most extreme reading on the failing side, which need not be the one
        // that first crossed the bound.
        const double reading = high ? r.max[q] : r.min[q];
        const double bound = high ? r.bounds.high[q] : r.bounds.low[q];
        QString text = quantityTitle(q);
        // Without a numeric reading, min and max still hold their infinite start values.
        if (r.readings[q] > 0)
            text += QLatin1Char(' ') + formatNumber(reading, pattern, QLatin1Char('.'));
        text += QStringLiteral(" %1 %2 %3")
                    .arg(op)
                    .arg(high ? highBoundName(q) : lowBoundName(q), formatNumber(bound, pattern, QLatin1Char('.')));
        parts << text;
    }
    return parts.join(QStringLiteral(", "));
}

// --- VerdictTally ---

void VerdictTally::runStarted(const _runInfo &info)
{
    info_ = info;
    lastCycle_ = _cycleCheck();
    old_.clear();
    recent_.clear();
    dropped_ = 0;
    serial_ = 0;
    loop_ = 0;
    lastMs_ = 0;
    for (bool &u : used_)
        u = false;
    run_ = _runVerdict();
    inStep_ = false;
    running_ = true;
}

void VerdictTally::loopStarted(int loop)
{
    // Must run before rows are removed below, because it works on the last row of recent_.
    finishStep();
    loop_ = loop;
    // Loops that fell out of the last kLoopsKept keep their failed rows only.
    while (!recent_.empty() && recent_.front().loop <= loop - kLoopsKept) {
        // With 100 loops kept, the start of loop 101 removes the rows of loop 1. Taking them from
        // the front keeps old_ in serial order, which the binary search in rowBySerial needs.
        if (recent_.front().verdict() == Verdict::Fail)
            old_.push_back(std::move(recent_.front()));
        else
            ++dropped_;
        recent_.pop_front();
    }
}

void VerdictTally::stepStarted(int loop, int step, const _stepRec &rec, const bool active[3])
{
    finishStep();
    _stepResult r;
    r.loop = loop;
    r.step = step;
    r.serial = ++serial_;
    r.startMs = r.endMs = lastMs_;
    r.bounds = stepBounds(rec);
    for (int k = 0; k < 3; ++k) {
        r.read[k] = outputRead(k, active, info_.commandSet);
        used_[k] = used_[k] || r.read[k];
    }
    for (int q = 0; q < kQuantities; ++q) {
        // Opposite infinities let the first numeric reading set both min and max.
        r.min[q] = std::numeric_limits<double>::infinity();
        r.max[q] = -std::numeric_limits<double>::infinity();
    }
    r.unchecked = uncheckedBounds(r.bounds, active, info_.commandSet);
    recent_.push_back(std::move(r));
    inStep_ = true;
    lastCycle_ = _cycleCheck();
}

void VerdictTally::sample(const _readingSample &s)
{
    // The maximum keeps run time from going backwards; the next step takes this value as its
    // start.
    lastMs_ = std::max(lastMs_, s.elapsedMs);
    if (!inStep_)
        return;
    _stepResult &r = recent_.back();
    r.endMs = lastMs_;
    lastCycle_ = checkSample(r.bounds, s, info_.vFormat, info_.iFormat);
    ++r.cycles;
    r.checks += lastCycle_.checks;
    r.failures += lastCycle_.failures;
    // Checks reach the run at once, but failed steps only in finishStep, which is why runVerdict
    // also looks at the open step.
    run_.checks += lastCycle_.checks;
    for (const QString &f : lastCycle_.failed) {
        if (!r.failed.contains(f))
            r.failed << f;
    }
    for (int k = 0; k < 3; ++k) {
        if (!s.read[k])
            continue;
        // Rounded the same way as in checkSample, so min and max hold the values that were judged.
        const double vals[2] = {s.rounded ? s.v[k] : reportedValue(s.v[k], info_.vFormat),
                                s.rounded ? s.i[k] : reportedValue(s.i[k], info_.iFormat)};
        for (int c = 0; c < 2; ++c) {
            const int q = quantityIndex(k, c == 1);
            if (std::isnan(vals[c]))
                continue;
            ++r.readings[q];
            r.min[q] = qMin(r.min[q], vals[c]);
            r.max[q] = qMax(r.max[q], vals[c]);
        }
    }
}

const _stepResult *VerdictTally::rowBySerial(uint64_t serial) const
{
    // The recent rows have consecutive serials; the old ones are in serial order.
    if (!recent_.empty() && serial >= recent_.front().serial) {
        // With serial 41 at the front, serial 43 is at index 2. Serial 0 never gets here, since
        // numbering starts at 1.
        const uint64_t k = serial - recent_.front().serial;
        return k < recent_.size() ? &recent_[size_t(k)] : nullptr;
    }
    const auto it = std::lower_bound(old_.begin(), old_.end(), serial,
                                     [](const _stepResult &r, uint64_t s) { return r.serial < s; });
    return it != old_.end() && it->serial == serial ? &*it : nullptr;
}

std::vector<_stepResult> VerdictTally::currentLoop() const
{
    std::vector<_stepResult> out;
    auto it = recent_.end();
    // Rows of one loop are adjacent at the back, so the walk stops at the first row of another
    // loop.
    while (it != recent_.begin() && std::prev(it)->loop == loop_)
        --it;
    out.assign(it, recent_.end());
    return out;
}

Verdict VerdictTally::runVerdict() const
{
    if (inStep_ && recent_.back().failures)
        return Verdict::Fail;
    return run_.verdict();
}

void VerdictTally::runEndedBy(RunEndedBy how)
{
    // Closes the last step first, so its onStepDone call still sees the run as running and not
    // ended.
    finishStep();
    run_.ended = true;
    run_.stopped = how != RunEndedBy::Finished;
    run_.endedBy = how;
    running_ = false;
}

void VerdictTally::runEnded(bool userBreak) { runEndedBy(userBreak ? RunEndedBy::Stopped : RunEndedBy::Finished); }

void VerdictTally::finishStep()
{
    // Makes repeated calls harmless: loopStarted closes the step, and the stepStarted after it
    // finds nothing left to count twice.
    if (!inStep_)
        return;
    // Cleared before the callback, so currentStep() is already null there, while failedSteps
    // includes this row.
    inStep_ = false;
    const _stepResult &r = recent_.back();
    if (r.verdict() == Verdict::Fail)
        ++run_.failedSteps;
    if (onStepDone)
        onStepDone(r);
}
