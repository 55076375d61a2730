#pragma once
// The unit under test and who tested it where: the DUT's serial number, the operator and
// the test station. They come from outside (the command line's --dut, --operator and
// --station, or fields a front end offers) and go into the run record and the JUnit file;
// an empty field is not recorded. A value is taken only through takeUnitField, so that
// what reaches the files is plain text of bounded length.
#include <QString>

struct UnitInfo {
    QString dut; // the unit's serial number
    QString operatorName;
    QString station; // the test station; the command line's default is the host name

    bool isEmpty() const { return dut.isEmpty() && operatorName.isEmpty() && station.isEmpty(); }
    bool operator==(const UnitInfo &o) const
    {
        return dut == o.dut && operatorName == o.operatorName && station == o.station;
    }
    bool operator!=(const UnitInfo &o) const { return !(*this == o); }
};

// The longest value of a field, in characters (Unicode code points).
constexpr int kUnitFieldMaxLength = 200;

// A field's value as given: spaces at either end are dropped; what remains must be at most
// kUnitFieldMaxLength characters with no control character (C0, DEL, C1), no line or
// paragraph separator, no bidirectional override or isolate, no noncharacter and no lone
// surrogate. True with the value in *value; else false with why in *why ("the character
// U+0007 at position 4 is a control character").
bool takeUnitField(const QString &given, QString *value, QString *why);

// The station when none is given: the host name, or "" when it is not a valid value.
QString defaultStation();
