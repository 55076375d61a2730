#include "cli/progress.h"

QString hms(int64_t ms)
{
    const int64_t secs = qMax<int64_t>(ms, 0) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(secs / 3600, 2, 10, QLatin1Char('0'))
        .arg((secs / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}

namespace {
QString stepNo(int step) { return QStringLiteral("%1").arg(step, 3, 10, QLatin1Char('0')); }
} // namespace

QString failingStepNumbers(const std::map<int, _failedStep> &failed)
{
    QStringList names;
    for (const auto &entry : failed) {
        if (names.size() == 5) {
            names << QStringLiteral("...");
            break;
        }
        names << stepNo(entry.first);
    }
    return names.join(QStringLiteral(", "));
}

QString verdictSoFar(Verdict v, const std::map<int, _failedStep> &failed)
{
    switch (v) {
    case Verdict::Fail:
        if (failed.empty())
            return QStringLiteral("FAIL");
        return (failed.size() == 1 ? QStringLiteral("FAIL at step ") : QStringLiteral("FAIL at steps "))
            + failingStepNumbers(failed);
    case Verdict::Pass:
        return QStringLiteral("PASS so far");
    case Verdict::None:
        break;
    }
    return QStringLiteral("no bound checked");
}

QString failedStepsText(const std::map<int, _failedStep> &failed, bool oneLoop)
{
    QStringList parts;
    for (const auto &[step, f] : failed) {
        QString part = QStringLiteral("step ") + stepNo(step);
        if (!oneLoop) {
            QStringList loops;
            for (int l : f.firstLoops)
                loops << QString::number(l);
            part += (f.loops == 1 ? QStringLiteral(" (loop ") : QStringLiteral(" (loops ")) + loops.join(QStringLiteral(", "));
            if (f.loops > f.firstLoops.size())
                part += QStringLiteral(" and %1 more").arg(f.loops - f.firstLoops.size());
            part += QLatin1Char(')');
        }
        parts << part;
    }
    return parts.join(QStringLiteral(", "));
}

QString stepVerdictText(const _stepResult &r)
{
    switch (r.verdict()) {
    case Verdict::Fail:
        return QStringLiteral("step FAIL (") + r.failed.join(QLatin1Char(' ')) + QLatin1Char(')');
    case Verdict::Pass:
        return QStringLiteral("step PASS");
    case Verdict::None:
        break;
    }
    return QStringLiteral("step none");
}
