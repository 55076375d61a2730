/*
 * Loads the operator's limits at start, shows them above the verdict table and checks typed
 * commands and procedures against them. The checks read the global operatorLimits, so the loaded
 * limits count only once bindLimits has run. Both checks get a refusal text: an empty one lets the
 * action go on, any other is shown in a box and gives false.
 */
#include "ui/guards.h"

#include "core/globals.h"
#include "core/seams.h"
#include "run/limitcheck.h"
#include "setup/limits.h"
#include "ui/Main.h"
#include "ui/readings.h"
#include "ui/windowstate.h"

#include <QTableView>
#include <QTimer>

TLimitsView::TLimitsView(TReadingsPage *page) : QLabel(page), page(page)
{
    setObjectName(QStringLiteral("lbLimits"));
    QFont f = font();
    f.setPixelSize(11);
    f.setBold(true);
    setFont(f);
    setTextFormat(Qt::PlainText);
    hide();
}

QString TLimitsView::textFor(const OperatorLimits &l)
{
    // A file error does not hide limits that are in force: it is added after them. With no limit,
    // no file used and no error the text stays empty, which hides the line.
    QString text;
    if (l.limits.any())
        text = QStringLiteral("Limits in force: ") + limitsSummary(l.limits);
    else if (l.fileUsed)
        text = QStringLiteral("Limits in force: none (%1 sets none)").arg(kLimitsFileName);
    if (!l.fileError.isEmpty()) {
        const QString notUsed = QStringLiteral("%1 not used: %2").arg(kLimitsFileName, l.fileError);
        text = text.isEmpty() ? QStringLiteral("No limit in force: ") + notUsed : text + QStringLiteral(". ") + notUsed;
    }
    return text;
}

void TLimitsView::setLimits(const OperatorLimits &l)
{
    const QString text = textFor(l);
    // isHidden() asks about this label alone; isVisible() would also be false while its page is
    // not the current tab.
    const bool wasShown = !isHidden();
    setText(text);
    QStringList tip;
    for (int n = 1; n <= 3; ++n) {
        for (LimitKind k : {LimitKind::Voltage, LimitKind::Current}) {
            if (l.limits.of(k, n).set)
                tip << limitText(k, n, l.limits.of(k, n));
        }
    }
    tip << QStringLiteral("Limits file: %1%2")
               .arg(l.filePath, l.fileUsed               ? QString()
                                : !l.fileError.isEmpty() ? QStringLiteral(" (not used)")
                                                         : QStringLiteral(" (none)"));
    tip << QStringLiteral("A step that would set an output beyond its limit is not run; a typed VSET or ISET beyond "
                          "one is not sent.");
    setToolTip(tip.join(QLatin1Char('\n')));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, l.fileError.isEmpty() ? QColor(0, 0, 128) : QColor(192, 0, 0));
    setPalette(p);
    const bool show = !text.isEmpty();
    // The table moves only when the line appears or goes; otherwise each call with a text to show
    // would take another 18 pixels from it.
    if (show == wasShown)
        return;
    // The line above the verdict table: the table gives up its top for it.
    QTableView *table = page->tvStepVerdicts;
    QRect r = table->geometry();
    if (show) {
        setGeometry(r.left(), r.top(), r.width(), kHeight);
        // setTop() keeps the bottom edge: a table with top 100 and height 200 gets top 118 and
        // height 182. The label keeps top 100, from which the other branch restores the table.
        r.setTop(r.top() + kHeight + 2);
    } else {
        r.setTop(geometry().top());
    }
    table->setGeometry(r);
    setVisible(show);
}

bool typedCommandAllowed(const QString &command)
{
    const QString refusal = typedCommandRefusal(command, commandSet, operatorLimits.limits);
    if (refusal.isEmpty())
        return true;
    seams::messageBox(refusal);
    return false;
}

bool procedureWithinLimits(const _stepRec *table, int endRow)
{
    const QString refusal = stepsRefusal(table, endRow, commandSet, vFormat, iFormat, operatorLimits.limits);
    if (refusal.isEmpty())
        return true;
    seams::messageBox(refusal);
    return false;
}

// The limits at start: limits.conf of the data folder with the window's options over it,
// shown on the Readings page; a limits file that is not used is named in a box once the
// window is up.
void TfrmMain::bindLimits()
{
    operatorLimits = loadOperatorLimits(dataDir() + kLimitsFileName, windowLimitOptions);
    // The Readings page and its verdict table must exist by now: the page becomes the view's
    // parent, and setLimits() may resize the table.
    auto *view = new TLimitsView(pcMain_shReadings);
    view->setLimits(operatorLimits);
    const QString message = limitsFileMessage(operatorLimits);
    if (!message.isEmpty())
        QTimer::singleShot(0, this, [message] { seams::messageBox(message); });
}
