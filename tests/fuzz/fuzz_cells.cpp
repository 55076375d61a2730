// Fuzz target: the period and value cell parsers of the step grid.
//
// The input is one cell text (read as a script file's bytes are: UTF-8, else Latin-1).
// Properties:
// - the prepared text is trimmed and never empty ("-9999" for an empty cell or "*");
// - a period converts only with a known unit whose rest is a whole number, to exactly
//   that number times the unit in milliseconds within 32 bits; otherwise the period is
//   left as it was;
// - a value converts to a finite number that the C library reads the same way from the
//   same text, with the separator taken as a point; a plain decimal number in range
//   always converts (one that underflows to zero may be refused); a failed conversion leaves the value as it was; a point and a comma
//   separator agree on a text that holds neither.
#include "fuzzcheck.h"

#include "core/textfmt.h"
#include "procedure/script.h"
#include "procedure/steps.h"

#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

const int32_t kUntouchedMs = 424242;
const double kUntouchedValue = 31415.0;

struct Unit {
    const char *name;
    long long factor;
};
const Unit kUnits[] = {{"ms", 1}, {"sec", 1000}, {"min", 60000}, {"hr", 3600000}};

// The C library's reading of a whole text, or false when it does not take all of it.
// `range` tells whether the number was out of range (overflow, or underflow to a
// denormal or zero).
bool cNumber(const std::string &s, double *out, bool *range = nullptr)
{
    if (s.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (range)
        *range = errno == ERANGE;
    if (*end != '\0')
        return false;
    *out = v;
    return true;
}

void checkPeriod(const QString &t)
{
    int32_t ms = kUntouchedMs;
    const PeriodParse kind = parsePeriod(t, &ms);
    const Unit *unit = nullptr;
    for (const Unit &u : kUnits) {
        if (t.contains(QLatin1String(u.name))) {
            unit = &u;
            break;
        }
    }
    if (!unit) {
        FUZZ_CHECK(kind == PeriodParse::NoUnit && ms == kUntouchedMs, t);
        return;
    }
    FUZZ_CHECK(kind != PeriodParse::NoUnit, t);
    if (kind == PeriodParse::Bad) {
        FUZZ_CHECK(ms == kUntouchedMs, t);
        return;
    }
    // Ok: the rest is blanks, an optional sign and digits, and the product fits.
    QString rest = t;
    rest.remove(rest.indexOf(QLatin1String(unit->name)), int(qstrlen(unit->name)));
    static const QRegularExpression whole(QStringLiteral("^ *[+-]?[0-9]+\\z"));
    FUZZ_CHECK(whole.match(rest).hasMatch(), t);
    const long long n = std::strtoll(rest.toLatin1().constData(), nullptr, 10);
    FUZZ_CHECK((long long)ms == n * unit->factor, t);
}

void checkValue(const QString &t)
{
    for (const QChar sep : {QLatin1Char('.'), QLatin1Char(',')}) {
        double v = kUntouchedValue;
        const bool ok = parseStepValue(t, sep, &v);
        // The same text with the separator as a point, for the C library (C locale).
        std::string c;
        bool ascii = true;
        for (const QChar ch : t) {
            if (ch.unicode() > 126 || ch.unicode() < 32) { // the C library would stop at a NUL
                ascii = false;
                break;
            }
            c += ch == sep ? '.' : (ch == QLatin1Char('.') ? '#' : char(ch.unicode()));
        }
        while (!c.empty() && c.back() == ' ')
            c.pop_back();
        if (!ok) {
            FUZZ_CHECK(v == kUntouchedValue, t);
            // A plain decimal number of modest size always converts.
            static const QRegularExpression plainPoint(
                QStringLiteral("^ *[+-]?([0-9]{1,30}(\\.[0-9]{0,30})?|\\.[0-9]{1,30})([eE][+-]?[0-9]{1,3})? *\\z"));
            double cv = 0;
            bool range = false;
            if (ascii && plainPoint.match(QString::fromLatin1(c.c_str())).hasMatch() && cNumber(c, &cv, &range)
                && !range)
                fuzzFail("a plain number converts", t, __FILE__, __LINE__);
            continue;
        }
        FUZZ_CHECK(std::isfinite(v), t);
        FUZZ_CHECK(ascii, t);
        double cv = 0;
        FUZZ_CHECK(cNumber(c, &cv), t);
        FUZZ_CHECK(cv == v, t);
    }
    if (!t.contains(QLatin1Char('.')) && !t.contains(QLatin1Char(','))) {
        double a = kUntouchedValue, b = kUntouchedValue;
        const bool okA = parseStepValue(t, QLatin1Char('.'), &a);
        const bool okB = parseStepValue(t, QLatin1Char(','), &b);
        FUZZ_CHECK(okA == okB && a == b, t);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size > 4096)
        return 0; // a cell, not a file
    const QString cell = scriptFileText(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QString t = stepCellText(cell);
    FUZZ_CHECK(!t.isEmpty() && t == trimCtl(t), cell);
    const QString trimmed = trimCtl(cell);
    FUZZ_CHECK((trimmed.isEmpty() || trimmed == QLatin1String("*")) == (t == QLatin1String("-9999") && trimmed != t),
               cell);
    checkPeriod(t);
    checkValue(t);
    return 0;
}
