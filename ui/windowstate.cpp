/*
 * Holds the window's run settings with their starting values and builds a profile from three.
 */
#include "ui/windowstate.h"

QString vFormat = QStringLiteral("0.00");
QString iFormat = QStringLiteral("0.000");
CommandSet commandSet = CommandSet::Normal;
TimingSettings windowTiming;
StopToken userBreak;
QDateTime startTime;

RunProfile windowRunProfile() { return RunProfile{commandSet, vFormat, iFormat}; }
