#pragma once
// The text of a procedure script, for runs started from a test: the given steps (the
// period, then grid column -> value), every other cell "*".
#include "procedure/script.h"
#include "procedure/steps.h"

#include <QList>
#include <QMap>
#include <QPair>

namespace linktest {

inline QByteArray stepScript(const QList<QPair<QString, QMap<int, QString>>> &steps)
{
    ScriptTable rows(kStepGridRows);
    for (int r = 0; r < kStepGridRows; ++r) {
        for (int c = 0; c < kStepGridCols; ++c)
            rows[r] << (r == 0   ? stepColumnHeader(c)
                        : c == 0 ? QStringLiteral("%1").arg(r, 3, 10, QLatin1Char('0'))
                                 : QStringLiteral("*"));
    }
    for (int i = 0; i < steps.size(); ++i) {
        rows[i + 1][1] = steps[i].first;
        for (auto it = steps[i].second.begin(); it != steps[i].second.end(); ++it)
            rows[i + 1][it.key()] = it.value();
    }
    return scriptText(rows);
}

} // namespace linktest
