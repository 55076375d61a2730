#pragma once
// The instrument command sets. Each is one table of command texts: what programs an
// output, the fixed output's levels, the read-back queries, how a reply holds its number
// and the switch-off at the end of a run. The run builds its texts from the table
// (run/runtext.h); a model's profile names its set (setup/profiles.h).
#include <QString>
#include <QStringList>
#include <QVector>

enum class CommandSet {
    Normal, // the three-output models: a step's settings go in one text, written unanswered
    Legacy, // the KTR-150: one command per exchange, each answered "OK"; a fixed output 3
};

// A level of the fixed output: a voltage setting that reads `reads` with `pattern`
// selects it, and `command` sets it.
struct FixedLevel {
    QString pattern; // "0.0"
    QString reads;   // "3.3"
    QString command; // "VDD3"
};

// The commands of one set. In the programming templates "%1" is the output number, "%2"
// the voltage and "%3" the current (numbers with a decimal point); in the others "%1" is
// the output number.
struct CommandTable {
    CommandSet set = CommandSet::Normal;
    QString recordName; // the set as the run record names it
    // Every command is answered: each goes in an exchange of its own, as a query. Else the
    // programming commands of a step are joined into one text, written unanswered.
    bool answered = false;
    QStringList programOutput; // the commands that program output %1 to %2 V and %3 A
    QStringList outputsOn;     // sent after a step's programming commands (no command line)
    // The output whose voltage is fixed (1..3; 0: none): active as soon as its voltage is
    // set, programmed by the level its voltage selects, never read back.
    int fixedOutput = 0;
    QVector<FixedLevel> fixedLevels;
    QString voltageQuery;       // "VOUT%1?;"
    QString currentQuery;       // "IOUT%1?;"
    QString voltageUnit;        // removed once from a voltage reply before its number is read
    QString currentUnit;        // the same for a current reply
    bool trimAfterUnit = false; // blanks and control characters trimmed again after the unit
    QString switchOffOutput;    // at the end of a run, for each output the run used
    QStringList switchOffAll;   // at the end of a run, whatever it used
};

// The table of a set.
const CommandTable &commandTable(CommandSet set);

// Output n (1..3) is programmed and read back with the set's programming templates and
// queries: every output but the fixed one.
bool programmableOutput(CommandSet set, int n);
