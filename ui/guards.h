#pragma once
// The operator's guards in the window: the limits (loaded at start, shown on the Readings
// page, checked before a typed command or a run sends anything) and the keys of the main
// actions (TfrmMain::bindGuards, ui/keys.cpp).
#include "procedure/steps.h"

#include <QLabel>
#include <QString>

struct OperatorLimits;
class TReadingsPage;

// The line of the Readings page that shows the limits in force and where each came from
// (limits.conf of the data folder, --max-v / --max-i), or that limits.conf was not used
// and why. It is shown only when there is something to say (a limit set, or a limits
// file): then it stands above the verdict table, which gives up its top line for it.
class TLimitsView : public QLabel
{
    Q_OBJECT
public:
    explicit TLimitsView(TReadingsPage *page);
    void setLimits(const OperatorLimits &limits);
    // Its text for these limits (empty: nothing to show).
    static QString textFor(const OperatorLimits &limits);
    static constexpr int kHeight = 16;

private:
    TReadingsPage *page;
};

// A typed Write or Query: false, after a box that says why, when the text programs an
// output beyond a limit in the command set of the chosen model; it is then not sent.
bool typedCommandAllowed(const QString &command);

// A parsed procedure (steps 1 .. endRow - 1) before Test runs it: false, after one box
// that names the step, the cell and the limit, when a setting the run would send is
// beyond a limit.
bool procedureWithinLimits(const _stepRec *table, int endRow);
