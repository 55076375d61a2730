#pragma once
// Texts and steps of the three timing scroll bars. None of this needs the window.
#include <QChar>
#include <QString>
#include <cstdint>

// "Delay time: 999ms" below one second, "Delay time: 1.500s" from one second on (three
// decimals with the given separator). `prefix` is "Delay time: " or "Rback time: ".
QString timeLabelText(const QString &prefix, int32_t ms, QChar decimalSep);

// "Meas. time: 999ms", "Meas. time: 1sec 0ms", "Meas. time: 1min 5sec 536ms".
QString measLabelText(int32_t ms);

// The page step of the measurement bar: the unit its label shows (100 ms, 1000 ms, 60000 ms).
int measLargeChange(int32_t ms);
