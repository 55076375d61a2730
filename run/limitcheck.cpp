/*
 * Builds the commands of each step in the grid, reads the settings back out of those texts and
 * compares them with the limits, so the value judged is the one in the text and not the one in the
 * cell. stepsBeyondLimits gathers what is over; stepsRefusal calls it and words the first entry as
 * a message. Neither keeps state between calls.
 */
#include "run/limitcheck.h"

#include "run/runtext.h"

QVector<_stepBeyondLimit> stepsBeyondLimits(const _stepRec *table, int endRow, CommandSet cs, const QString &vPattern,
                                            const QString &iPattern, const OutputLimits &limits)
{
    QVector<_stepBeyondLimit> out;
    if (!limits.any())
        return out;
    const int fixed = commandTable(cs).fixedOutput;
    // Row 0 is passed over and endRow itself is not checked: endRow 4 covers steps 1, 2 and 3.
    for (int s = 1; s < endRow; ++s) {
        const _stepRec &rec = table[s];
        const _stepSet set{{rec.Vset1, rec.Vset2, rec.Vset3}, {rec.Iset1, rec.Iset2, rec.Iset3}};
        bool active[3];
        for (int k = 0; k < 3; ++k)
            active[k] = outputActive(set, k + 1, cs);
        // The texts the step sends, as the run builds them.
        QStringList commands = programCommands(cs, set, active, vPattern, iPattern);
        // fixedOutput counts outputs from 1, so 3 looks at active[2]; testing for 0 first keeps
        // the index from becoming -1.
        if (fixed > 0 && active[fixed - 1])
            commands << fixedOutputCommand(cs, set.Vset[fixed - 1]);
        for (const QString &cmd : commands) {
            for (const _programmed &p : programmedSettings(cmd, cs)) {
                if (!beyondLimit(p, limits))
                    continue;
                const QString cell = (p.kind == LimitKind::Voltage ? QStringLiteral("Vset") : QStringLiteral("Iset"))
                                     + QString::number(p.output);
                out << _stepBeyondLimit{s, cell, p};
            }
        }
    }
    return out;
}

QString stepsRefusal(const _stepRec *table, int endRow, CommandSet cs, const QString &vPattern, const QString &iPattern,
                     const OutputLimits &limits)
{
    const QVector<_stepBeyondLimit> beyond = stepsBeyondLimits(table, endRow, cs, vPattern, iPattern, limits);
    if (beyond.isEmpty())
        return QString();
    const _stepBeyondLimit &b = beyond.first();
    const _programmed &p = b.setting;
    QString value = p.argument + QLatin1Char(' ') + limitUnit(p.kind);
    if (p.part.startsWith(QLatin1String("VDD"))) // VDD3, VDD5: the command names the voltage
        value += QStringLiteral(" (") + p.part + QLatin1Char(')');
    // The four texts go in with one arg() call, so a "%1" inside one of them is not taken for a
    // placeholder. Step 3 is padded to "003".
    QString text = QStringLiteral("Step %1, %2: %3 is above the limit %4.")
                       .arg(QStringLiteral("%1").arg(b.step, 3, 10, QLatin1Char('0')), b.cell, value,
                            limitText(p.kind, p.output, limits.of(p.kind, p.output)));
    const int more = int(beyond.size()) - 1;
    if (more == 1)
        text += QStringLiteral(" 1 more setting is beyond a limit.");
    else if (more > 1)
        text += QStringLiteral(" %1 more settings are beyond a limit.").arg(more);
    return text + QStringLiteral(" The procedure is not started.");
}
