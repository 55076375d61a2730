#pragma once
// Text helpers shared by every subsystem: trimming, number patterns, strict number
// reading and the time stamps of logs, reports and file names.
#include <QChar>
#include <QDateTime>
#include <QString>
#include <cstdint>

// Removes leading and trailing characters with codes 0 to 32.
QString trimCtl(const QString &s);

// The decimal separator of the user's regional settings (QLocale()).
QChar regionalDecimal();

// Formats `value` with a number pattern: "000" (at least three digits), "0", "0.0",
// "0.00", "0.000", "0.0000"; rounds half away from zero (on the value's 15 significant
// digits). `sep` is the decimal separator written.
QString formatNumber(double value, const QString &pattern, QChar sep);
// Same with the regional decimal separator.
QString formatNumber(double value, const QString &pattern);
// Same with a decimal point, for texts sent to instruments.
QString formatNumberPoint(double value, const QString &pattern);

// Integer: optional leading blanks, an optional sign, decimal digits, nothing after.
// Fails on anything else and on values outside the 32-bit range.
bool parseIntStrict(const QString &s, int32_t *out);

// Floating point: optional blanks, optional sign, digits with an optional `sep`,
// optional exponent (E/e, optional sign, digits), optional blanks; nothing else.
bool parseFloatStrict(const QString &s, QChar sep, double *out);

// "hh:mm:ss:zzz" of the local time (24-hour clock, colons whatever the locale).
QString logTimeStamp();
QString logTimeStamp(const QTime &t);
// The local time of day, to the millisecond (the zone is looked up again when the
// minute changes, not on every call).
QTime localClockTime();
// The local date and time now, to the millisecond, with the zone's offset at this moment
// (as an offset from UTC, so that reading the offset back costs no zone lookup).
QDateTime localDateTimeNow();

// "_yyyyMMdd_HHmmss" for file names.
QString fileTimeStamp(const QDateTime &t);
