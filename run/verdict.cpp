#include "run/verdict.h"

#include "core/textfmt.h"

#include <QLocale>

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
    return _stepBounds{{r.Vo1_H, r.Io1_H, r.Vo2_H, r.Io2_H, r.Vo3_H, r.Io3_H},
                       {r.Vo1_L, r.Io1_L, r.Vo2_L, r.Io2_L, r.Vo3_L, r.Io3_L}};
}

BoundCheck checkHigh(double reading, double high)
{
    if (!boundGiven(high))
        return BoundCheck::NotGiven;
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
    const double v = QLocale::c().toDouble(formatNumber(value, pattern, QLatin1Char('.')), &ok);
    return ok ? v : value;
}

_cycleCheck checkCycle(const _stepBounds &b, const bool read[3], const double value[kQuantities])
{
    _cycleCheck c;
    for (int q = 0; q < kQuantities; ++q) {
        if (!read[q / 2])
            continue;
        const BoundCheck hi = checkHigh(value[q], b.high[q]);
        const BoundCheck lo = checkLow(value[q], b.low[q]);
        for (BoundCheck r : {hi, lo}) {
            if (r == BoundCheck::NotGiven)
                continue;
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

_cycleCheck checkSample(const _stepBounds &b, const _readingSample &s, const QString &vFormat,
                        const QString &iFormat)
{
    double value[kQuantities];
    for (int k = 0; k < 3; ++k) {
        value[quantityIndex(k, false)] = s.rounded ? s.v[k] : reportedValue(s.v[k], vFormat);
        value[quantityIndex(k, true)] = s.rounded ? s.i[k] : reportedValue(s.i[k], iFormat);
    }
    return checkCycle(b, s.read, value);
}

bool outputRead(int output, const bool active[3], bool legacy)
{
    return active[output] && !(legacy && output == 2);
}

QStringList uncheckedBounds(const _stepBounds &b, const bool active[3], bool legacy)
{
    QStringList out;
    for (int q = 0; q < kQuantities; ++q) {
        if (outputRead(q / 2, active, legacy))
            continue;
        if (boundGiven(b.high[q]))
            out << highBoundName(q);
        if (boundGiven(b.low[q]))
            out << lowBoundName(q);
    }
    return out;
}

// --- VerdictTally ---

void VerdictTally::runStarted(const _runInfo &info)
{
    info_ = info;
    lastCycle_ = _cycleCheck();
    loop_.clear();
    run_ = _runVerdict();
    inStep_ = false;
    running_ = true;
}

void VerdictTally::loopStarted(int)
{
    finishStep();
    loop_.clear();
}

void VerdictTally::stepStarted(int loop, int step, const _stepRec &rec, const bool active[3])
{
    finishStep();
    _stepResult r;
    r.loop = loop;
    r.step = step;
    r.bounds = stepBounds(rec);
    for (int k = 0; k < 3; ++k)
        r.read[k] = outputRead(k, active, info_.legacy);
    for (int q = 0; q < kQuantities; ++q) {
        r.min[q] = std::numeric_limits<double>::infinity();
        r.max[q] = -std::numeric_limits<double>::infinity();
    }
    r.unchecked = uncheckedBounds(r.bounds, active, info_.legacy);
    loop_.push_back(std::move(r));
    inStep_ = true;
    lastCycle_ = _cycleCheck();
}

void VerdictTally::sample(const _readingSample &s)
{
    if (!inStep_)
        return;
    _stepResult &r = loop_.back();
    lastCycle_ = checkSample(r.bounds, s, info_.vFormat, info_.iFormat);
    ++r.cycles;
    r.checks += lastCycle_.checks;
    r.failures += lastCycle_.failures;
    run_.checks += lastCycle_.checks;
    for (const QString &f : lastCycle_.failed) {
        if (!r.failed.contains(f))
            r.failed << f;
    }
    for (int k = 0; k < 3; ++k) {
        if (!s.read[k])
            continue;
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

Verdict VerdictTally::runVerdict() const
{
    if (inStep_ && loop_.back().failures)
        return Verdict::Fail;
    return run_.verdict();
}

void VerdictTally::runEnded(bool userBreak)
{
    finishStep();
    run_.ended = true;
    run_.stopped = userBreak;
    running_ = false;
}

void VerdictTally::finishStep()
{
    if (!inStep_)
        return;
    inStep_ = false;
    const _stepResult &r = loop_.back();
    if (r.verdict() == Verdict::Fail)
        ++run_.failedSteps;
    if (onStepDone)
        onStepDone(r);
}
