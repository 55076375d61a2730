#include "core/textfmt.h"

#include <QLocale>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

QString trimCtl(const QString &s)
{
    int b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

QChar regionalDecimal()
{
    const QString dp = QLocale().decimalPoint();
    return dp.isEmpty() ? QLatin1Char('.') : dp.at(0);
}

// formatNumber for every case (zero, very small or large numbers, long patterns), from
// the fifteen significant digits d0.d1...d14 x 10^exp that formatNumber worked out
// (`sci`, as to_chars writes "%.14e").
static QString formatNumberAnyWidth(bool negative, const char *sci, int exp, int intDigits, int decimals, QChar sep)
{
    std::string digits;
    digits += sci[0];
    digits.append(sci + 2, 14);

    // Keep the digits down to the last decimal; `keep` is how many of them there are.
    const int keep = exp + 1 + decimals;
    std::string mant;
    if (keep < 0) {
        mant = "0";
    } else if (keep == 0) {
        mant = digits[0] >= '5' ? "1" : "0";
    } else if (keep >= 15) {
        mant = digits + std::string(size_t(keep - 15), '0');
    } else {
        mant = digits.substr(0, size_t(keep));
        if (digits[size_t(keep)] >= '5') {
            int i = keep - 1;
            for (; i >= 0; --i) {
                if (mant[size_t(i)] == '9') {
                    mant[size_t(i)] = '0';
                } else {
                    ++mant[size_t(i)];
                    break;
                }
            }
            if (i < 0)
                mant.insert(mant.begin(), '1');
        }
    }
    size_t nz = mant.find_first_not_of('0');
    const bool zero = nz == std::string::npos;
    mant = zero ? std::string() : mant.substr(nz);
    if (mant.size() < size_t(intDigits + decimals))
        mant.insert(0, size_t(intDigits + decimals) - mant.size(), '0');

    QString out;
    if (negative && !zero)
        out += QLatin1Char('-');
    out += QString::fromLatin1(mant.data(), int(mant.size() - size_t(decimals)));
    if (decimals > 0) {
        out += sep;
        out += QString::fromLatin1(mant.data() + mant.size() - size_t(decimals), decimals);
    }
    return out;
}

// Most numbers: the same digits, in fixed buffers.
QString formatNumber(double value, const QString &pattern, QChar sep)
{
    const int dot = pattern.indexOf(QLatin1Char('.'));
    const int intDigits = qMax(1, dot < 0 ? int(pattern.size()) : dot);
    const int decimals = dot < 0 ? 0 : int(pattern.size()) - dot - 1;
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");

    // Fifteen significant digits d0.d1...d14 x 10^exp.
    // (to_chars gives the digits of printf's "%.14e", correctly rounded, without the
    // C library's locale and stream machinery.)
    char buf[64];
    const std::to_chars_result tc =
        std::to_chars(buf, buf + sizeof buf - 1, std::fabs(value), std::chars_format::scientific, 14);
    *tc.ptr = '\0';
    const int exp = std::atoi(buf + 17); // after "d.dddddddddddddde"
    const int keep = exp + 1 + decimals;
    const int width = intDigits + decimals;
    if (keep < 1 || keep >= 15 || width > 40)
        return formatNumberAnyWidth(value < 0, buf, exp, intDigits, decimals,
                                    sep); // zero, many digits or a long pattern

    // The `keep` digits down to the last decimal, rounded half up on the next one; one
    // place in front for a carry.
    char mant[48];
    mant[0] = '0';
    mant[1] = buf[0];
    std::memcpy(mant + 2, buf + 2, size_t(keep - 1));
    int len = keep + 1;
    if (buf[keep + 1] >= '5') { // the digit after the kept ones
        int i = len - 1;
        while (mant[i] == '9')
            mant[i--] = '0';
        ++mant[i];
    }
    int first = 0;
    while (first < len && mant[first] == '0')
        ++first;
    const bool zero = first == len;
    // Leading zeros up to the pattern's width.
    char16_t text[96];
    int n = 0;
    if (value < 0 && !zero)
        text[n++] = u'-';
    const int digitsLeft = len - first;
    char full[96];
    int f = 0;
    for (int k = digitsLeft; k < width; ++k)
        full[f++] = '0';
    for (int k = first; k < len; ++k)
        full[f++] = mant[k];
    const int intLen = f - decimals;
    for (int k = 0; k < intLen; ++k)
        text[n++] = char16_t(full[k]);
    if (decimals > 0) {
        text[n++] = sep.unicode();
        for (int k = intLen; k < f; ++k)
            text[n++] = char16_t(full[k]);
    }
    return QString(reinterpret_cast<const QChar *>(text), n);
}

QString formatNumber(double value, const QString &pattern) { return formatNumber(value, pattern, regionalDecimal()); }

QString formatNumberPoint(double value, const QString &pattern)
{
    return formatNumber(value, pattern, QLatin1Char('.'));
}

bool parseIntStrict(const QString &s, int32_t *out)
{
    int i = 0;
    const int n = s.size();
    while (i < n && s.at(i) == QLatin1Char(' '))
        ++i;
    bool neg = false;
    if (i < n && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-'))) {
        neg = s.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i >= n)
        return false;
    int64_t v = 0;
    for (; i < n; ++i) {
        const QChar c = s.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        v = v * 10 + (c.unicode() - '0');
        if (v > int64_t(INT32_MAX) + 1)
            return false;
    }
    if (neg)
        v = -v;
    if (v > INT32_MAX || v < INT32_MIN)
        return false;
    *out = int32_t(v);
    return true;
}

bool parseFloatStrict(const QString &s, QChar sep, double *out)
{
    const int n = s.size();
    int i = 0;
    auto isDigit = [&](int k) { return k < n && s.at(k) >= QLatin1Char('0') && s.at(k) <= QLatin1Char('9'); };
    // The number with a point, in a plain buffer (a longer one in a string).
    char small[64];
    std::string large;
    int len = 0;
    auto put = [&](char c) {
        if (len < int(sizeof small))
            small[len] = c;
        else {
            if (large.empty())
                large.assign(small, sizeof small);
            large += c;
        }
        ++len;
    };
    while (i < n && s.at(i) == QLatin1Char(' '))
        ++i;
    if (i < n && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
        put(char(s.at(i++).unicode()));
    int mantDigits = 0;
    while (isDigit(i)) {
        put(char(s.at(i++).unicode()));
        ++mantDigits;
    }
    if (i < n && s.at(i) == sep) {
        put('.');
        ++i;
        while (isDigit(i)) {
            put(char(s.at(i++).unicode()));
            ++mantDigits;
        }
    }
    if (mantDigits == 0)
        return false;
    if (i < n && (s.at(i) == QLatin1Char('e') || s.at(i) == QLatin1Char('E'))) {
        put('e');
        ++i;
        if (i < n && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
            put(char(s.at(i++).unicode()));
        if (!isDigit(i))
            return false;
        while (isDigit(i))
            put(char(s.at(i++).unicode()));
    }
    while (i < n && s.at(i) == QLatin1Char(' '))
        ++i;
    if (i != n)
        return false;
    const char *text = len <= int(sizeof small) ? small : large.data();
    // from_chars takes no leading '+'; both conversions round correctly, so in range they
    // agree; out of range (and anything from_chars refuses) the locale's conversion decides.
    const char *from = text[0] == '+' ? text + 1 : text;
    double v = 0;
    const std::from_chars_result r = std::from_chars(from, text + len, v);
    if (r.ec != std::errc() || r.ptr != text + len) {
        bool ok = false;
        v = QLocale::c().toDouble(QLatin1String(text, len), &ok);
        if (!ok)
            return false;
    }
    if (!std::isfinite(v))
        return false;
    *out = v;
    return true;
}

QString logTimeStamp(const QTime &t)
{
    if (!t.isValid())
        return QString();
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%03d", t.hour(), t.minute(), t.second(), t.msec());
    return QString::fromLatin1(text);
}

namespace {
// The local time now, broken down, and its millisecond. localtime_r reads the zone once;
// QDateTime and QTime ask the C library to look for a changed zone (a stat of
// /etc/localtime) on every call, and a run stamps every line: the zone is looked at
// again when the minute changes.
struct LocalNow {
    tm local{};
    int ms = 0;
    bool ok = false;
    QTime time() const { return QTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), ms); }
};

LocalNow localNow()
{
    static std::atomic<long long> zoneMinute{-1};
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t secs = ts.tv_sec;
    const long long minute = (long long)secs / 60;
    if (zoneMinute.exchange(minute) != minute)
        tzset();
    LocalNow now;
    now.ms = int(ts.tv_nsec / 1000000);
    now.ok = localtime_r(&secs, &now.local) != nullptr;
    return now;
}
} // namespace

QTime localClockTime()
{
    const LocalNow now = localNow();
    return now.ok ? now.time() : QTime::currentTime();
}

QDateTime localDateTimeNow()
{
    const LocalNow now = localNow();
    if (!now.ok)
        return QDateTime::currentDateTime();
    return QDateTime(QDate(now.local.tm_year + 1900, now.local.tm_mon + 1, now.local.tm_mday), now.time(),
                     Qt::OffsetFromUTC, int(now.local.tm_gmtoff));
}

QString logTimeStamp() { return logTimeStamp(localClockTime()); }

QString fileTimeStamp(const QDateTime &t) { return t.toString(QStringLiteral("_yyyyMMdd_HHmmss")); }
