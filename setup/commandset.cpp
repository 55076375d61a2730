/*
 * Holds the command texts of the two instrument sets and answers which outputs a set can program.
 * Each table is filled once by its builder and handed out by reference through commandTable, which
 * programmableOutput also asks for the fixed output.
 */
#include "setup/commandset.h"

namespace {

CommandTable normalSet()
{
    // Fields not assigned keep their defaults: fixedOutput stays 0, so programmableOutput accepts
    // outputs 1 to 3.
    CommandTable t;
    t.set = CommandSet::Normal;
    t.recordName = QStringLiteral("normal");
    t.answered = false;
    t.programOutput = QStringList{QStringLiteral("VSET%1 %2;ISET%1 %3;OUT%1 1;")};
    t.voltageQuery = QStringLiteral("VOUT%1?;");
    t.currentQuery = QStringLiteral("IOUT%1?;");
    t.voltageUnit = QStringLiteral("V");
    t.currentUnit = QStringLiteral("A");
    t.switchOffOutput = QStringLiteral("OUT%1 0;");
    return t;
}

CommandTable legacySet()
{
    CommandTable t;
    t.set = CommandSet::Legacy;
    t.recordName = QStringLiteral("legacy");
    t.answered = true;
    t.programOutput = QStringList{QStringLiteral("VSET%1 %2"), QStringLiteral("ISET%1 %3")};
    t.outputsOn = QStringList{QStringLiteral("OUT1")};
    t.fixedOutput = 3;
    // Each entry is pattern, reading, command: a voltage that reads "3.3" with "0.0" selects VDD3.
    t.fixedLevels = {{QStringLiteral("0.0"), QStringLiteral("3.3"), QStringLiteral("VDD3")},
                     {QStringLiteral("0"), QStringLiteral("5"), QStringLiteral("VDD5")}};
    t.voltageQuery = QStringLiteral("VOUT%1?;");
    t.currentQuery = QStringLiteral("IOUT%1?;");
    t.voltageUnit = QStringLiteral("OK");
    t.currentUnit = QStringLiteral("OK");
    t.trimAfterUnit = true;
    t.switchOffAll = QStringList{QStringLiteral("OUT0"), QStringLiteral("VDD0")};
    return t;
}

} // namespace

const CommandTable &commandTable(CommandSet set)
{
    // Both tables are built on the first call and live until the program ends, so callers may keep
    // the reference.
    static const CommandTable normal = normalSet();
    static const CommandTable legacy = legacySet();
    switch (set) {
    case CommandSet::Normal:
        return normal;
    case CommandSet::Legacy:
        return legacy;
    }
    return normal;
}

bool programmableOutput(CommandSet set, int n) { return n >= 1 && n <= 3 && n != commandTable(set).fixedOutput; }
