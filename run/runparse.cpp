/*
 * Turns the text of a run's files into typed values and feeds a growing file line by line. A CSV
 * line is split into views by splitCsvLine; the row parsers then check the fields one after
 * another and stop at the first that does not fit, with the reason in *what. The JSON record
 * passes through a chain of readers that share one RecordReader, which keeps the message and line
 * of the failure that ended the chain. LineFeed remembers its offset, line count and the file's
 * identity between calls, so each readNew goes on where the last stopped. The views point into the
 * line or into the scratch string, so both must stay unchanged while fields are in use.
 */
#include "run/runparse.h"

#include "run/csvlog.h"
#include "run/runtext.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ASCII digits only, whatever the locale; unlike std::isdigit it also takes a negative char
// without undefined behaviour.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A field as a message quotes it: at most 40 characters, control bytes as '?'.
QString quoted(std::string_view f)
{
    // The cut counts bytes, so it may split a UTF-8 character; fromUtf8 then shows a replacement
    // character in the message.
    const bool cut = f.size() > 40;
    std::string s(f.substr(0, 40));
    // The cast matters where char is signed: without it each byte of a non-ASCII character would
    // be negative, count as below 32 and turn into '?'.
    for (char &c : s) {
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '?';
    }
    return QLatin1Char('"') + QString::fromUtf8(s.data(), int(s.size()))
           + (cut ? QStringLiteral("...\"") : QStringLiteral("\""));
}

// Both headers are built at their first use and kept, so that the header tests compare plain bytes
// without joining the column names again.
const QByteArray &headerLine(bool steps)
{
    static const QByteArray readings = readingsHeader().join(QLatin1Char(',')).toUtf8();
    static const QByteArray stepsH = stepsHeader().join(QLatin1Char(',')).toUtf8();
    return steps ? stepsH : readings;
}

// An empty field is a valid "no verdict", and the words are case-sensitive. *v stays as it was
// when the field is refused.
bool verdictField(std::string_view f, Verdict *v)
{
    if (f.empty())
        *v = Verdict::None;
    else if (f == "pass")
        *v = Verdict::Pass;
    else if (f == "fail")
        *v = Verdict::Fail;
    else
        return false;
    return true;
}

// "vout1" ... "iout3" at the start of `t`: the quantity, or -1.
int quantityAt(std::string_view t)
{
    // Looks at the first five characters only; what follows them is for the caller to check.
    if (t.size() < 5 || (t[0] != 'v' && t[0] != 'i') || t.substr(1, 3) != "out" || t[4] < '1' || t[4] > '3')
        return -1;
    return quantityIndex(t[4] - '1', t[0] == 'i');
}

// "Vo1_H" ... "Io3_L": 2q for an H bound, 2q + 1 for an L bound; -1 for anything else.
int boundAt(std::string_view t)
{
    // The length must be exactly 5, so a name with anything after it is refused, unlike in
    // quantityAt.
    if (t.size() != 5 || (t[0] != 'V' && t[0] != 'I') || t[1] != 'o' || t[2] < '1' || t[2] > '3' || t[3] != '_'
        || (t[4] != 'H' && t[4] != 'L'))
        return -1;
    // The last one, "Io3_L", is quantity 5 and a low bound: 2 * 5 + 1 = 11. Dividing by 2 gives
    // the quantity back, the remainder the side.
    return 2 * quantityIndex(t[2] - '1', t[0] == 'I') + (t[4] == 'L' ? 1 : 0);
}

// Splits on single blanks; false for an empty piece (two blanks, a blank at an end).
template <typename Fn>
bool forEachWord(std::string_view f, Fn fn)
{
    // An empty field is a list of no words, which is valid; fn is not called for it.
    if (f.empty())
        return true;
    size_t at = 0;
    for (;;) {
        const size_t sp = f.find(' ', at);
        const std::string_view w = f.substr(at, sp == std::string_view::npos ? std::string_view::npos : sp - at);
        // A blank at the end leaves an empty last piece and two blanks an empty one between them,
        // so this one test refuses both. A false from fn ends the walk as well.
        if (w.empty() || !fn(w))
            return false;
        if (sp == std::string_view::npos)
            return true;
        at = sp + 1;
    }
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month. 2009-05-18 gives era 5, yoe 9, doy 78 and
    // doe 3365, so 730485 + 3365 - 719468 = 14382 days.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // (153 * month + 2) / 5 is the number of days before a month counted from March = 0. For May
    // that is month 2: 308 / 5 = 61, the 31 days of March and the 30 of April.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years; 719468 is the number from 0000-03-01 to
    // 1970-01-01.
    return era * 146097 + int64_t(doe) - 719468;
}

// Reads p[0] and p[1] without a length check; the caller must have made sure that both exist.
bool twoDigits(const char *p, int *v)
{
    if (!isDigit(p[0]) || !isDigit(p[1]))
        return false;
    *v = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

} // namespace

// Gives the number of fields in the line, or -1 with *what for misplaced quotes. Fields past
// maxFields are counted but not stored, so that a caller can report how many there were. An empty
// line is one empty field.
int splitCsvLine(const char *begin, const char *end, std::string_view *fields, int maxFields, std::string *scratch,
                 QString *what)
{
    const size_t len = size_t(end - begin);
    int n = 0;
    {
        // The usual line: no quote anywhere, one pass over it.
        const char *fieldStart = begin;
        const char *p = begin;
        for (; p < end; ++p) {
            const char c = *p;
            if (c == ',') {
                // Stores a view into the line itself; nothing is copied on this path.
                if (n < maxFields)
                    fields[n] = std::string_view(fieldStart, size_t(p - fieldStart));
                ++n;
                fieldStart = p + 1;
            } else if (c == '"') {
                // One quote is enough to leave the quick pass, since a comma may now be part of a
                // field. The fields stored so far are overwritten by the second pass.
                break;
            }
        }
        if (p == end) {
            if (n < maxFields)
                fields[n] = std::string_view(fieldStart, size_t(end - fieldStart));
            return n + 1;
        }
        // The second pass starts at the first field again, so its count must too.
        n = 0;
    }
    // Views that an earlier quoted line left in the same scratch end here: a caller must be done
    // with one line's fields before it splits the next.
    scratch->clear();
    scratch->reserve(len); // unquoted text is never longer: the views stay valid
    const char *p = begin;
    for (;;) {
        std::string_view field;
        if (p < end && *p == '"') {
            // The field's start is kept as an offset, as its text is collected piece by piece
            // behind that of earlier quoted fields.
            const size_t start = scratch->size();
            ++p;
            for (;;) {
                // At the end of the line the search length is 0 and memchr gives null, so a quote
                // opened as the last character is reported as not closed.
                const char *q = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)));
                if (!q) {
                    *what = QStringLiteral("field %1: a quote that is not closed").arg(n + 1);
                    return -1;
                }
                scratch->append(p, size_t(q - p));
                // Two quotes inside a quoted field stand for one: "a""b" becomes a"b. The copy
                // into scratch exists for this case, as a view into the line could not leave a
                // character out.
                if (q + 1 < end && q[1] == '"') {
                    scratch->push_back('"');
                    p = q + 2;
                    continue;
                }
                p = q + 1;
                break;
            }
            // After the closing quote only a comma or the end of the line may follow.
            if (p < end && *p != ',') {
                *what = QStringLiteral("field %1: text after its closing quote").arg(n + 1);
                return -1;
            }
            field = std::string_view(scratch->data() + start, scratch->size() - start);
        } else {
            const char *c = static_cast<const char *>(std::memchr(p, ',', size_t(end - p)));
            const char *fe = c ? c : end;
            // Here the field did not start with a quote, so one further in is refused rather than
            // taken as text.
            if (std::memchr(p, '"', size_t(fe - p))) {
                *what = QStringLiteral("field %1: a quote inside a field that is not quoted").arg(n + 1);
                return -1;
            }
            field = std::string_view(p, size_t(fe - p));
            p = fe;
        }
        if (n < maxFields)
            fields[n] = field;
        ++n;
        if (p >= end)
            return n;
        ++p;            // the comma
        // A comma as the last character opens one more field. For "a", (quoted, then a comma) n is
        // 1 here and the result is 2.
        if (p == end) { // a last empty field
            if (n < maxFields)
                fields[n] = std::string_view();
            return n + 1;
        }
    }
}

// An empty field gives NaN, the mark for "no number". Anything that is not wholly a finite decimal
// number is refused, and *value then stays as it was.
bool csvDoubleField(std::string_view f, double *value)
{
    if (f.empty()) {
        *value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // Checking the first character after the sign keeps out "inf" and "nan", which from_chars
    // would accept, and a lone "-".
    const size_t first = f[0] == '-' ? 1 : 0;
    if (first >= f.size() || !(isDigit(f[first]) || f[first] == '.'))
        return false;
    // The usual number, "-12.345": at most 15 digits and a point. The digits as a whole
    // number and the power of ten are both exact doubles, so their quotient is the double
    // nearest the decimal number, as from_chars gives it.
    {
        static const double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        // For "-12.345" m ends as 12345 and decimals as 3; 12345 / 1000 is 12.345, and the sign is
        // put on last. decimals stays -1 until a point is seen, which is also how a second point
        // is noticed.
        int64_t m = 0;
        int digits = 0, decimals = -1;
        size_t i = first;
        for (; i < f.size(); ++i) {
            const char c = f[i];
            if (isDigit(c)) {
                // Fifteen digits keep m below 10^15 and so below 2^53, up to which a double holds
                // whole numbers exactly. Leading zeros count as digits too.
                if (++digits > 15)
                    break; // longer: from_chars reads it
                m = m * 10 + (c - '0');
                if (decimals >= 0)
                    ++decimals;
            } else if (c == '.' && decimals < 0) {
                decimals = 0;
            } else {
                // An exponent or a stray character ends the quick way without a verdict on the
                // field: from_chars below still reads "1.5e3" and refuses "1.5x".
                break;
            }
        }
        // Reaching the end of the field shows that nothing was left over; digits > 0 keeps out a
        // lone point.
        if (i == f.size() && digits > 0 && digits <= 15) {
            const double v = decimals > 0 ? double(m) / kPow10[decimals] : double(m);
            *value = first ? -v : v;
            return true;
        }
    }
    double v = 0;
    const std::from_chars_result r = std::from_chars(f.data(), f.data() + f.size(), v, std::chars_format::general);
    // from_chars stops quietly at the first character it cannot use, so the end pointer must be
    // compared as well; otherwise "12abc" would pass as 12. A number too large for a double comes
    // back as an error.
    if (r.ec != std::errc() || r.ptr != f.data() + f.size() || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// Takes plain digits only: no sign, blank or point, though leading zeros pass. *value is written
// only when the number lies in lo..hi.
bool csvIntField(std::string_view f, int64_t lo, int64_t hi, int64_t *value)
{
    // Eighteen digits reach at most 10^18 - 1, which fits in an int64_t, so the sum below needs no
    // overflow check.
    if (f.empty() || f.size() > 18)
        return false;
    int64_t v = 0;
    for (char c : f) {
        if (!isDigit(c))
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi)
        return false;
    *value = v;
    return true;
}

// Works in whole numbers, so no rounding gets into the milliseconds: "12.5" gives 12 * 1000 + 500
// = 12500. The part before the point is required; the point is optional, but needs one to three
// digits after it.
bool csvSecondsField(std::string_view f, int64_t *ms)
{
    const size_t dot = f.find('.');
    const std::string_view whole = f.substr(0, dot);
    // Fifteen digits times 1000 still fit in an int64_t.
    if (whole.empty() || whole.size() > 15)
        return false;
    int64_t s = 0;
    for (char c : whole) {
        if (!isDigit(c))
            return false;
        s = s * 10 + (c - '0');
    }
    int64_t frac = 0;
    if (dot != std::string_view::npos) {
        const std::string_view d = f.substr(dot + 1);
        if (d.empty() || d.size() > 3)
            return false;
        for (char c : d) {
            if (!isDigit(c))
                return false;
            frac = frac * 10 + (c - '0');
        }
        // Fills up to three decimals: "5" means 500 ms and "05" means 50 ms.
        for (size_t k = d.size(); k < 3; ++k)
            frac *= 10;
    }
    *ms = s * 1000 + frac;
    return true;
}

// Accepts one fixed layout of 29 characters with its offset from UTC, or an empty field, which
// gives kNoWallTime. *utcMs is untouched on failure.
bool csvTimeField(std::string_view f, int64_t *utcMs)
{
    if (f.empty()) {
        *utcMs = kNoWallTime;
        return true;
    }
    // 2009-05-18T14:05:09.042+02:00
    if (f.size() != 29 || f[4] != '-' || f[7] != '-' || f[10] != 'T' || f[13] != ':' || f[16] != ':' || f[19] != '.'
        || (f[23] != '+' && f[23] != '-') || f[26] != ':')
        return false;
    // The length test above is what allows the fixed positions used from here on, up to p + 28.
    const char *p = f.data();
    int y1, y2, mo, d, h, mi, s, ms1, oh, om;
    if (!twoDigits(p, &y1) || !twoDigits(p + 2, &y2) || !twoDigits(p + 5, &mo) || !twoDigits(p + 8, &d)
        || !twoDigits(p + 11, &h) || !twoDigits(p + 14, &mi) || !twoDigits(p + 17, &s) || !twoDigits(p + 20, &ms1)
        || !isDigit(p[22]) || !twoDigits(p + 24, &oh) || !twoDigits(p + 27, &om))
        return false;
    const int year = y1 * 100 + y2;
    static const int mdays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > mdays[mo - 1] || h > 23 || mi > 59 || s > 59 || oh > 23 || om > 59)
        return false;
    // Three digits, read as two and one: "042" is 4 * 10 + 2 = 42.
    const int msec = ms1 * 10 + (p[22] - '0');
    const int64_t local = ((daysFromCivil(year, unsigned(mo), unsigned(d)) * 24 + h) * 60 + mi) * 60 + s;
    // Local time is ahead of UTC for a "+" offset, so the offset is subtracted. 14:05:09.042+02:00
    // on 2009-05-18 is 12:05:09.042 UTC, or 1242648309042 ms.
    const int64_t offset = (int64_t(oh) * 60 + om) * 60 * (f[23] == '-' ? -1 : 1);
    *utcMs = (local - offset) * 1000 + msec;
    return true;
}

// Packs the list into three bits per quantity: 3q for "=n/a", 3q + 1 for above the high bound, 3q
// + 2 for below the low one. "iout1>Io1_H" is quantity 1 and sets bit 4, value 16. A word given
// twice sets the same bit again.
bool failureBits(std::string_view f, uint32_t *bits)
{
    uint32_t b = 0;
    const bool ok = forEachWord(f, [&b](std::string_view w) {
        const int q = quantityAt(w);
        if (q < 0)
            return false;
        // Nine characters are the five of the name and "=n/a"; eleven, tested next, are the name,
        // the sign and a bound name of five.
        if (w.size() == 9 && w.substr(5) == "=n/a") {
            b |= 1u << (3 * q);
            return true;
        }
        if (w.size() != 11 || (w[5] != '>' && w[5] != '<'))
            return false;
        const int bound = boundAt(w.substr(6));
        const bool high = w[5] == '>';
        // The bound must belong to the same quantity and match the sign, so "vout1>Vo2_H" and
        // "vout1>Vo1_L" are both refused. boundAt's -1 fails here too, as the right side is never
        // negative.
        if (bound != 2 * q + (high ? 0 : 1))
            return false;
        b |= 1u << (3 * q + (high ? 1 : 2));
        return true;
    });
    // *bits is written only once the whole list has been read, so a bad word leaves the caller's
    // value alone.
    if (ok)
        *bits = b;
    return ok;
}

// The way back from failureBits, one text per set bit. They come out by quantity and then n/a,
// high, low, whatever order the file had.
QStringList failureTexts(uint32_t bits)
{
    QStringList out;
    for (int q = 0; q < kQuantities; ++q) {
        if (bits & (1u << (3 * q)))
            out << quantityName(q) + QStringLiteral("=n/a");
        if (bits & (1u << (3 * q + 1)))
            out << quantityName(q) + QLatin1Char('>') + highBoundName(q);
        if (bits & (1u << (3 * q + 2)))
            out << quantityName(q) + QLatin1Char('<') + lowBoundName(q);
    }
    return out;
}

// Uses two bits per quantity, 2q for the high bound and 2q + 1 for the low, not the three of
// failureBits, so the two masks cannot be mixed. "Vo1_H Io3_L" sets bits 0 and 11: 2049.
bool boundNameBits(std::string_view f, uint32_t *bits)
{
    uint32_t b = 0;
    const bool ok = forEachWord(f, [&b](std::string_view w) {
        const int k = boundAt(w);
        if (k < 0)
            return false;
        b |= 1u << k;
        return true;
    });
    if (ok)
        *bits = b;
    return ok;
}

// The way back from boundNameBits: for each quantity the high bound, then the low.
QStringList boundNameTexts(uint32_t bits)
{
    QStringList out;
    for (int q = 0; q < kQuantities; ++q) {
        if (bits & (1u << (2 * q)))
            out << highBoundName(q);
        if (bits & (1u << (2 * q + 1)))
            out << lowBoundName(q);
    }
    return out;
}

// Fills *row as it goes, so after a failure the row holds a mix of new and old fields and must not
// be used.
bool parseReadingsRow(const char *begin, const char *end, _readingsRow *row, std::string *scratch, QString *what)
{
    std::string_view f[kReadingsFields];
    const int n = splitCsvLine(begin, end, f, kReadingsFields, scratch, what);
    if (n < 0)
        return false;
    // Also guards the array: with fewer fields its last views would never have been set.
    if (n != kReadingsFields) {
        *what = QStringLiteral("%1 fields, %2 expected").arg(n).arg(kReadingsFields);
        return false;
    }
    // Returns false in each case, so a failed check can be left with one return that also writes
    // the message.
    auto bad = [&](int k, const char *kind) {
        *what = QStringLiteral("field %1: %2 is not %3").arg(readingsHeader().at(k), quoted(f[k]), QLatin1String(kind));
        return false;
    };
    if (!csvTimeField(f[0], &row->wallMs))
        return bad(0, "a time");
    if (!csvSecondsField(f[1], &row->elapsedMs))
        return bad(1, "a number of seconds");
    int64_t v = 0;
    if (!csvIntField(f[2], 1, kInfiniteLoops, &v))
        return bad(2, "a loop number");
    row->loop = int32_t(v);
    if (!csvIntField(f[3], 1, kStepCount, &v))
        return bad(3, "a step number");
    row->step = int32_t(v);
    // The six quantities stand in fields 4 to 9, which is why the verdict is field 10 and the
    // failed bounds field 11. An empty one becomes NaN.
    for (int q = 0; q < kQuantities; ++q) {
        if (!csvDoubleField(f[4 + q], &row->value[q]))
            return bad(4 + q, "a number");
    }
    if (!verdictField(f[10], &row->verdict))
        return bad(10, "a verdict");
    if (!failureBits(f[11], &row->failed))
        return bad(11, "a list of failed bounds");
    return true;
}

// Reads two kinds of row with the same columns: one for a step in a loop, and the run row, which
// has "run" in place of the loop number. As in parseReadingsRow, *row is filled in place and is
// not to be used after a failure.
bool parseStepsRow(const char *begin, const char *end, _stepsRow *row, std::string *scratch, QString *what)
{
    std::string_view f[kStepsFields];
    const int n = splitCsvLine(begin, end, f, kStepsFields, scratch, what);
    if (n < 0)
        return false;
    if (n != kStepsFields) {
        *what = QStringLiteral("%1 fields, %2 expected").arg(n).arg(kStepsFields);
        return false;
    }
    auto bad = [&](int k, const char *kind) {
        *what = QStringLiteral("field %1: %2 is not %3").arg(stepsHeader().at(k), quoted(f[k]), QLatin1String(kind));
        return false;
    };
    // Three leading fields, then a minimum, a maximum and two bounds for each of six quantities: 3
    // + 24 = 27. The failed bounds, the unchecked bounds and the note follow at 28, 29 and 30.
    constexpr int kVerdict = 3 + 4 * kQuantities;
    int64_t v = 0;
    row->runRow = f[0] == "run";
    if (row->runRow) {
        // Loops and steps are numbered from 1, so 0 cannot be mistaken for a real one.
        row->loop = row->step = 0;
        if (!f[1].empty())
            return bad(1, "empty");
        // The upper limit lies above anything 18 digits can say, so in effect csvIntField's length
        // limit decides.
        if (!csvIntField(f[2], 0, std::numeric_limits<int64_t>::max() / 2, &row->cycles))
            return bad(2, "a number of cycles");
        // The run row's number columns are not looked at. They are set to "none" here so that a
        // _stepsRow used again does not carry over the values of the step before.
        for (int q = 0; q < kQuantities; ++q) {
            row->min[q] = row->max[q] = std::numeric_limits<double>::quiet_NaN();
            row->bounds.high[q] = row->bounds.low[q] = NO_VALUE;
        }
        const std::string_view w = f[kVerdict];
        // "incomplete" has no Verdict of its own and is stored as Pass, so a caller must look at
        // verdictWord to tell such a run from one that passed.
        if (w == "incomplete") {
            row->verdict = Verdict::Pass;
        } else if (!verdictField(w, &row->verdict)) {
            return bad(kVerdict, "a run verdict");
        }
        row->verdictWord = QString::fromLatin1(w.data(), int(w.size()));
        row->failed = row->unchecked = 0;
        // In the run row the note column tells how the run ended, and a word that runEndFromWord
        // does not know refuses the row.
        const std::string_view note = f[kVerdict + 3];
        if (!runEndFromWord(QString::fromUtf8(note.data(), int(note.size())), &row->endedBy))
            return bad(kVerdict + 3, "how a run ends");
        return true;
    }
    if (!csvIntField(f[0], 1, kInfiniteLoops, &v))
        return bad(0, "a loop number");
    row->loop = int32_t(v);
    if (!csvIntField(f[1], 1, kStepCount, &v))
        return bad(1, "a step number");
    row->step = int32_t(v);
    if (!csvIntField(f[2], 0, std::numeric_limits<int64_t>::max() / 2, &row->cycles))
        return bad(2, "a number of cycles");
    // Minimum and maximum alternate from field 3 on; quantity 5 has fields 13 and 14.
    for (int q = 0; q < kQuantities; ++q) {
        if (!csvDoubleField(f[3 + 2 * q], &row->min[q]))
            return bad(3 + 2 * q, "a number");
        if (!csvDoubleField(f[4 + 2 * q], &row->max[q]))
            return bad(4 + 2 * q, "a number");
    }
    for (int q = 0; q < kQuantities; ++q) {
        double b = 0;
        for (int side = 0; side < 2; ++side) {
            // The bounds start at field 15, high before low. For quantity 5 and side 1 that is 15
            // + 10 + 1 = 26, the last field before the verdict. An empty bound is read as NaN and
            // stored as NO_VALUE.
            const int k = 3 + 2 * kQuantities + 2 * q + side;
            if (!csvDoubleField(f[k], &b))
                return bad(k, "a bound");
            (side ? row->bounds.low : row->bounds.high)[q] = std::isnan(b) ? double(NO_VALUE) : b;
        }
    }
    if (!verdictField(f[kVerdict], &row->verdict))
        return bad(kVerdict, "a verdict");
    row->verdictWord = verdictWord(row->verdict);
    if (!failureBits(f[kVerdict + 1], &row->failed))
        return bad(kVerdict + 1, "a list of failed bounds");
    if (!boundNameBits(f[kVerdict + 2], &row->unchecked))
        return bad(kVerdict + 2, "a list of bounds");
    // A step row does not say how the run ended; this gives the member a defined value when the
    // row object is used again.
    row->endedBy = RunEndedBy::Finished;
    return true;
}

// Compares byte for byte, so another column order, quoting or a trailing blank makes it a
// different header. The line must come without its line end and byte order mark, as LineFeed hands
// it out. The lengths are compared first, so memcmp cannot read past the line.
bool isReadingsHeader(const char *begin, const char *end)
{
    const QByteArray &h = headerLine(false);
    return end - begin == h.size() && std::memcmp(begin, h.constData(), size_t(h.size())) == 0;
}

bool isStepsHeader(const char *begin, const char *end)
{
    const QByteArray &h = headerLine(true);
    return end - begin == h.size() && std::memcmp(begin, h.constData(), size_t(h.size())) == 0;
}

bool runEndFromWord(const QString &word, RunEndedBy *how)
{
    // Compares with the words runEndWord gives, so no second spelling is kept here. A new
    // RunEndedBy value must be added to this list, or its word is refused.
    for (RunEndedBy h :
         {RunEndedBy::Finished, RunEndedBy::Stopped, RunEndedBy::Signal, RunEndedBy::LinkLost, RunEndedBy::GaveUp}) {
        if (word == runEndWord(h)) {
            *how = h;
            return true;
        }
    }
    return false;
}

// --- the run record ---

namespace {

// Typed access to the members of a record. Each reader returns false after storing a message and a
// line, so callers can chain them with || and stop at the first failure. It keeps a reference to
// the text, which must outlive it.
class RecordReader
{
public:
    RecordReader(const QByteArray &text) : text_(text) {}

    QString what;
    int line = 1;

    // The line of the key path ("settings", "loops"): each found after the one before.
    int lineOf(std::initializer_list<const char *> keys) const
    {
        // Qt's JSON values do not know their position in the text, so the line is found by
        // searching for the quoted keys. When a key is not found, the search stops and the line of
        // the key before it is used: a missing "loops" is reported at "settings".
        qsizetype at = 0;
        for (const char *k : keys) {
            const qsizetype i = text_.indexOf(QByteArray("\"") + k + "\"", at);
            if (i < 0)
                break;
            at = i;
        }
        return 1 + int(text_.left(at).count('\n'));
    }
    bool fail(std::initializer_list<const char *> keys, const QString &w)
    {
        line = lineOf(keys);
        what = w;
        return false;
    }

    static bool intOf(const QJsonValue &v, int64_t lo, int64_t hi, int64_t *out)
    {
        // JSON numbers arrive as doubles. The negated range test also refuses NaN, and the
        // comparison with floor refuses 1.5. The wide ranges asked for in this code end at 2^53,
        // up to which whole numbers are exact in a double.
        if (!v.isDouble())
            return false;
        const double d = v.toDouble();
        if (!(d >= double(lo) && d <= double(hi)) || d != std::floor(d))
            return false;
        *out = int64_t(d);
        return true;
    }
    // A string member; `null` allowed when nullOk (gives ""); absent gives "" unless required.
    bool str(const QJsonObject &o, const char *key, QString *out, std::initializer_list<const char *> path,
             bool required = false, bool nullOk = false)
    {
        // An absent member and an allowed null both clear *out, so no earlier text remains in it.
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) {
            if (required)
                return fail(path, QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
            out->clear();
            return true;
        }
        if (v.isNull() && nullOk) {
            out->clear();
            return true;
        }
        if (!v.isString())
            return fail(path, QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
        *out = v.toString();
        return true;
    }
    bool integer(const QJsonObject &o, const char *key, int64_t lo, int64_t hi, int64_t *out,
                 std::initializer_list<const char *> path, bool required = false)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        // An absent optional member leaves *out as it was, so the caller must set the value it
        // wants for "absent" beforehand.
        if (v.isUndefined()) {
            if (required)
                return fail(path, QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
            return true;
        }
        if (!intOf(v, lo, hi, out))
            return fail(
                path,
                QStringLiteral("\"%1\" is not a whole number from %2 to %3").arg(QLatin1String(key)).arg(lo).arg(hi));
        return true;
    }
    bool boolean(const QJsonObject &o, const char *key, bool *out, std::initializer_list<const char *> path)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        // Absent keeps the caller's value; null, a number or a text is refused.
        if (v.isUndefined())
            return true;
        if (!v.isBool())
            return fail(path, QStringLiteral("\"%1\" is not true or false").arg(QLatin1String(key)));
        *out = v.toBool();
        return true;
    }
    bool object(const QJsonObject &o, const char *key, QJsonObject *out, bool required)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        // An absent optional object becomes an empty one, so that the reads of its members simply
        // find each of them absent.
        if (v.isUndefined()) {
            if (required)
                return fail({key}, QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
            *out = QJsonObject();
            return true;
        }
        if (!v.isObject())
            return fail({key}, QStringLiteral("\"%1\" is not an object").arg(QLatin1String(key)));
        *out = v.toObject();
        return true;
    }
    bool time(const QJsonObject &o, const char *key, QDateTime *out, bool nullOk)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        // With nullOk an absent member counts as null and gives an invalid QDateTime; without it
        // both end in the failure below.
        if ((v.isNull() || v.isUndefined()) && nullOk) {
            *out = QDateTime();
            return true;
        }
        const QByteArray s = v.toString().toLatin1();
        int64_t ms = 0;
        // csvTimeField is called for its check of the form, and ms is not used: Qt's ISO parser
        // takes looser forms than the fixed 29 characters.
        if (!v.isString() || s.isEmpty() || !csvTimeField(std::string_view(s.constData(), size_t(s.size())), &ms))
            return fail({key}, QStringLiteral("\"%1\" is not a time").arg(QLatin1String(key)));
        *out = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (!out->isValid())
            return fail({key}, QStringLiteral("\"%1\" is not a time").arg(QLatin1String(key)));
        return true;
    }

private:
    const QByteArray &text_;
};

// The record writes "none" where the CSV files leave the field empty, so an empty or absent
// verdict is not ok here.
Verdict verdictOfName(const QString &s, bool *ok)
{
    *ok = true;
    if (s == QLatin1String("pass"))
        return Verdict::Pass;
    if (s == QLatin1String("fail"))
        return Verdict::Fail;
    if (s == QLatin1String("none"))
        return Verdict::None;
    *ok = false;
    return Verdict::None;
}

// The JSON text as an object that says it is a run record of a version this reads.
bool readRecordObject(const QByteArray &text, RecordReader &r, QJsonObject *o)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &pe);
    if (pe.error != QJsonParseError::NoError) {
        // The parser gives a byte offset; the line ends before it, plus one, give the line number.
        r.line = 1 + int(text.left(pe.offset).count('\n'));
        r.what = QStringLiteral("not a JSON text (%1)").arg(pe.errorString());
        return false;
    }
    *o = doc.object();
    // For a JSON array doc.object() is empty, so the text is refused here before a member is asked
    // for.
    if (!doc.isObject() || o->value(QLatin1String("record")).toString() != QLatin1String("psutool run record"))
        return r.fail({"record"}, QStringLiteral("not a psutool run record"));
    // A version that is not a number is read as -1 and refused by the test below, with "unknown"
    // in the message.
    const QJsonValue version = o->value(QLatin1String("record_version"));
    // Version 2 adds the unit under test ("unit"); a version 1 record has none.
    if (version.toDouble(-1) != 1 && version.toDouble(-1) != 2) {
        const QString v = version.isDouble() ? QString::number(version.toDouble()) : QStringLiteral("unknown");
        return r.fail({"record_version"},
                      QStringLiteral("record version %1 (this psutool reads versions 1 and 2)").arg(v));
    }
    return true;
}

// "state", "tool", "model", "identity", "interface" and "script".
bool readRecordHead(RecordReader &r, const QJsonObject &o, _recordRead *d)
{
    // The state is read first, and readRecordOutcome depends on it: d->ended decides whether
    // "ended_by" may be absent.
    if (!r.str(o, "state", &d->state, {"state"}, true))
        return false;
    if (d->state != QLatin1String("running") && d->state != QLatin1String("ended"))
        return r.fail({"state"}, QStringLiteral("\"state\" is neither \"running\" nor \"ended\""));
    d->ended = d->state == QLatin1String("ended");

    QJsonObject tool, iface, script;
    if (!r.object(o, "tool", &tool, false) || !r.str(tool, "version", &d->toolVersion, {"tool", "version"})
        || !r.str(tool, "front_end", &d->frontEnd, {"tool", "front_end"}))
        return false;
    if (!r.str(o, "model", &d->model, {"model"}, true) || !r.str(o, "identity", &d->identity, {"identity"}))
        return false;
    if (!r.object(o, "interface", &iface, false) || !r.str(iface, "kind", &d->interfaceKind, {"interface", "kind"})
        || !r.str(iface, "port", &d->port, {"interface", "port"})
        || !r.str(iface, "device", &d->device, {"interface", "device"}))
        return false;
    int64_t n = 0;
    if (!r.integer(iface, "baud", 0, INT32_MAX, &n, {"interface", "baud"}))
        return false;
    d->baud = int(n);
    // integer() leaves n alone when the member is absent; without this reset a missing "board"
    // would take over the baud rate.
    n = 0;
    if (!r.integer(iface, "board", 0, INT32_MAX, &n, {"interface", "board"}))
        return false;
    d->gpibBoard = int(n);
    n = 0;
    if (!r.integer(iface, "address", 0, INT32_MAX, &n, {"interface", "address"}))
        return false;
    d->gpibAddress = int(n);
    if (!r.object(o, "script", &script, false)
        || !r.str(script, "path", &d->scriptPath, {"script", "path"}, false, true)
        || !r.str(script, "sha256", &d->scriptSha256, {"script", "sha256"}, false, true)
        || !r.boolean(script, "edited", &d->scriptEdited, {"script", "edited"}))
        return false;
    return true;
}

// "settings": the timings, loops, steps, command set and number patterns.
bool readRecordSettings(RecordReader &r, const QJsonObject &o, _recordRead *d)
{
    QJsonObject settings;
    if (!r.object(o, "settings", &settings, true))
        return false;
    int64_t n = 0;
    // Pairs each key with the member it fills, so the three timings share one check. n is set to 0
    // for each, which makes an absent timing 0 instead of the one before it.
    const struct {
        const char *key;
        int *to;
    } timings[] = {{"delay_ms", &d->delayMs}, {"meas_ms", &d->measMs}, {"rback_ms", &d->rbackMs}};
    for (const auto &t : timings) {
        n = 0;
        if (!r.integer(settings, t.key, 0, INT32_MAX, &n, {"settings", t.key}))
            return false;
        *t.to = int(n);
    }
    const QJsonValue loops = settings.value(QLatin1String("loops"));
    // The count is either the text "infinite" or a number. toString() gives "" for a number, so
    // numbers go on to the check below.
    if (loops.toString() == QLatin1String("infinite")) {
        d->loopCount = kInfiniteLoops;
    } else {
        if (!r.integer(settings, "loops", 0, kInfiniteLoops, &n, {"settings", "loops"}, true))
            return false;
        d->loopCount = int(n);
    }
    if (!r.integer(settings, "steps", 0, kStepCount, &n, {"settings", "steps"}, true))
        return false;
    d->stepCount = int(n);
    QString commandSet;
    if (!r.str(settings, "command_set", &commandSet, {"settings", "command_set"}, true))
        return false;
    // Compared with the names in the command tables; any other name refuses the record.
    if (commandSet == commandTable(CommandSet::Normal).recordName)
        d->commandSet = CommandSet::Normal;
    else if (commandSet == commandTable(CommandSet::Legacy).recordName)
        d->commandSet = CommandSet::Legacy;
    else
        return r.fail({"settings", "command_set"},
                      QStringLiteral("\"command_set\" is neither \"normal\" nor \"legacy\""));
    return r.str(settings, "voltage_pattern", &d->vFormat, {"settings", "voltage_pattern"}, true)
           && r.str(settings, "current_pattern", &d->iFormat, {"settings", "current_pattern"}, true);
}

// "start", "end", "ended_by", "link_failed", "verdict", "loops_run" and "cycles".
bool readRecordOutcome(RecordReader &r, const QJsonObject &o, _recordRead *d)
{
    if (!r.time(o, "start", &d->start, false) || !r.time(o, "end", &d->end, true))
        return false;
    const QJsonValue endedBy = o.value(QLatin1String("ended_by"));
    // Three cases: a text must be a known word; null or absent is accepted while the run is in
    // progress and leaves d->endedBy at its default; any other type, or nothing in an ended run,
    // is a failure.
    if (endedBy.isString()) {
        if (!runEndFromWord(endedBy.toString(), &d->endedBy))
            return r.fail({"ended_by"}, QStringLiteral("\"ended_by\" is not how a run ends"));
    } else if (!endedBy.isNull() && !endedBy.isUndefined()) {
        return r.fail({"ended_by"}, QStringLiteral("\"ended_by\" is not how a run ends"));
    } else if (d->ended) {
        return r.fail({"ended_by"}, QStringLiteral("an ended run without \"ended_by\""));
    }
    if (!r.boolean(o, "link_failed", &d->linkFailed, {"link_failed"}) || !r.str(o, "verdict", &d->verdict, {"verdict"}))
        return false;
    int64_t n = 0;
    if (!r.integer(o, "loops_run", 0, kInfiniteLoops, &n, {"loops_run"}))
        return false;
    d->loopsRun = int(n);
    return r.integer(o, "cycles", 0, int64_t(1) << 53, &d->cycles, {"cycles"});
}

// Seconds as whole milliseconds; 0 for a number far out of range.
int64_t recordMs(double seconds) { return std::fabs(seconds) < 1e12 ? int64_t(std::llround(seconds * 1000)) : 0; }

// One entry of "steps"; `at` ("\"steps\" entry 3: ") starts its messages.
bool readRecordStep(RecordReader &r, const QJsonValue &entry, const QString &at, _recordStep *s)
{
    // Failures are reported at the line of "steps", so `at` has to tell which entry is meant.
    // toObject() of something that is no object is empty; the test below names that case itself.
    const QJsonObject e = entry.toObject();
    int64_t loop = 0, step = 0, cycles = 0;
    if (!entry.isObject() || !RecordReader::intOf(e.value(QLatin1String("loop")), 1, kInfiniteLoops, &loop)
        || !RecordReader::intOf(e.value(QLatin1String("step")), 1, kStepCount, &step)
        || !RecordReader::intOf(e.value(QLatin1String("cycles")), 0, INT32_MAX, &cycles))
        return r.fail({"steps"}, at + QStringLiteral("no loop, step or cycles"));
    s->loop = int(loop);
    s->step = int(step);
    s->cycles = int(cycles);
    // An absent "start_s" or "duration_s" reads as 0 and is not an error, unlike a missing loop,
    // step or cycles.
    s->startMs = recordMs(e.value(QLatin1String("start_s")).toDouble());
    s->durationMs = recordMs(e.value(QLatin1String("duration_s")).toDouble());
    bool ok = false;
    s->verdict = verdictOfName(e.value(QLatin1String("verdict")).toString(), &ok);
    if (!ok)
        return r.fail({"steps"}, at + QStringLiteral("\"verdict\" is not pass, fail or none"));
    const QJsonValue outputs = e.value(QLatin1String("outputs_read"));
    if (!outputs.isArray())
        return r.fail({"steps"}, at + QStringLiteral("\"outputs_read\" is not a list"));
    // Outputs are numbered 1 to 3 in the record and 0 to 2 in read[]; one listed twice does no
    // harm.
    for (const QJsonValue &v : outputs.toArray()) {
        int64_t k1 = 0;
        if (!RecordReader::intOf(v, 1, 3, &k1))
            return r.fail({"steps"}, at + QStringLiteral("\"outputs_read\" holds no output number"));
        s->read[k1 - 1] = true;
    }
    const QJsonValue bounds = e.value(QLatin1String("bounds"));
    if (!bounds.isObject())
        return r.fail({"steps"}, at + QStringLiteral("\"bounds\" is not an object"));
    // The record names just the bounds that were given, so the others must be NO_VALUE before the
    // loop below fills some in.
    for (int q = 0; q < kQuantities; ++q)
        s->bounds.high[q] = s->bounds.low[q] = NO_VALUE;
    const QJsonObject b = bounds.toObject();
    for (auto it = b.begin(); it != b.end(); ++it) {
        const QByteArray name = it.key().toLatin1();
        // "Io1_L" gives 2 * 1 + 1 = 3: odd, so a low bound, and 3 / 2 = 1 is its quantity. An
        // unknown name or a value that is not a number refuses the whole record.
        const int k1 = boundAt(std::string_view(name.constData(), size_t(name.size())));
        if (k1 < 0 || !it.value().isDouble())
            return r.fail({"steps"}, at + QStringLiteral("\"bounds\" holds %1").arg(it.key().left(20)));
        (k1 % 2 ? s->bounds.low : s->bounds.high)[k1 / 2] = it.value().toDouble();
    }
    return true;
}

// "steps" and "steps_dropped".
bool readRecordSteps(RecordReader &r, const QJsonObject &o, _recordRead *d)
{
    // Without a "steps" member toArray() is empty and the record simply has no steps.
    const QJsonValue steps = o.value(QLatin1String("steps"));
    if (!steps.isUndefined() && !steps.isArray())
        return r.fail({"steps"}, QStringLiteral("\"steps\" is not a list"));
    const QJsonArray entries = steps.toArray();
    d->steps.reserve(entries.size());
    for (qsizetype k = 0; k < entries.size(); ++k) {
        _recordStep s;
        // Entries are numbered from 1 in messages.
        if (!readRecordStep(r, entries.at(k), QStringLiteral("\"steps\" entry %1: ").arg(k + 1), &s))
            return false;
        d->steps.append(s);
    }
    QJsonObject dropped;
    if (!r.object(o, "steps_dropped", &dropped, false))
        return false;
    // The order of these keys fixes what d->dropped[0], [1] and [2] count.
    const char *droppedKeys[3] = {"pass", "fail", "none"};
    for (int k = 0; k < 3; ++k) {
        if (!r.integer(dropped, droppedKeys[k], 0, int64_t(1) << 53, &d->dropped[k], {"steps_dropped", droppedKeys[k]}))
            return false;
    }
    return true;
}

// "files", "exit_code" and "unit".
bool readRecordTail(RecordReader &r, const QJsonObject &o, _recordRead *d)
{
    const QJsonValue files = o.value(QLatin1String("files"));
    if (!files.isUndefined() && !files.isArray())
        return r.fail({"files"}, QStringLiteral("\"files\" is not a list"));
    for (const QJsonValue &v : files.toArray()) {
        const QJsonObject fo = v.toObject();
        _recordFileRead f;
        if (!v.isObject() || !r.str(fo, "kind", &f.kind, {"files", "kind"}, true)
            || !r.str(fo, "path", &f.path, {"files", "path"}, true)
            || !r.boolean(fo, "created", &f.created, {"files", "created"}))
            return false;
        const QJsonValue missing = fo.value(QLatin1String("lines_missing"));
        // An absent or null "lines_missing" stays -1, which keeps it apart from a count of 0.
        int64_t m = -1;
        if (!missing.isNull() && !missing.isUndefined() && !RecordReader::intOf(missing, 0, int64_t(1) << 53, &m))
            return r.fail({"files", "lines_missing"}, QStringLiteral("\"lines_missing\" is not a whole number"));
        f.linesMissing = m;
        d->files.append(f);
    }
    const QJsonValue exitCode = o.value(QLatin1String("exit_code"));
    // An absent or null exit code leaves d->exitCode at its default.
    if (!exitCode.isNull() && !exitCode.isUndefined()) {
        int64_t code = 0;
        if (!RecordReader::intOf(exitCode, 0, 255, &code))
            return r.fail({"exit_code"}, QStringLiteral("\"exit_code\" is not an exit status"));
        d->exitCode = int(code);
    }
    // A version 1 record has no "unit"; the empty object then makes the three texts empty.
    QJsonObject unit;
    return r.object(o, "unit", &unit, false) && r.str(unit, "dut", &d->dut, {"unit", "dut"})
           && r.str(unit, "operator", &d->operatorName, {"unit", "operator"})
           && r.str(unit, "station", &d->station, {"unit", "station"});
}

} // namespace

bool parseRunRecord(const QByteArray &text, _recordRead *rec, int *line, QString *what)
{
    // The parts are read into a local record that is moved to *rec only when each of them
    // succeeded, so after a failure the caller still has its previous record. The head must come
    // before the outcome, which uses d.ended.
    RecordReader r(text);
    QJsonObject o;
    _recordRead d;
    if (!readRecordObject(text, r, &o) || !readRecordHead(r, o, &d) || !readRecordSettings(r, o, &d)
        || !readRecordOutcome(r, o, &d) || !readRecordSteps(r, o, &d) || !readRecordTail(r, o, &d)) {
        *line = r.line;
        *what = r.what;
        return false;
    }
    *rec = std::move(d);
    return true;
}

// --- LineFeed ---

void LineFeed::reset()
{
    // Forgets position and identity together: an offset means nothing in another file, and with
    // identified_ false the next file opened is accepted whatever it is. path_ is kept.
    offset_ = lines_ = pending_ = size_ = 0;
    exists_ = identified_ = false;
    dev_ = 0;
    ino_ = 0;
}

namespace {

// Opens for reading only, never waiting on a named pipe or a device: the descriptor, or -1
// with *err the errno.
int openReadOnly(const QString &path, int *err)
{
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile; a call interrupted by a
    // signal is simply repeated.
    do
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    *err = fd < 0 ? errno : 0;
    return fd;
}

// pread, tried again when a signal interrupts it.
ssize_t readAt(int fd, char *to, size_t bytes, qint64 at)
{
    // May give fewer bytes than asked for, and 0 at the end of the file; readNew loops for that
    // reason. errno is still that of the failed call when this returns -1.
    ssize_t got;
    do
        got = ::pread(fd, to, bytes, off_t(at));
    while (got < 0 && errno == EINTR);
    return got;
}

QString cannotRead(const QString &name, int err)
{
    return name + QStringLiteral(": cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(err)));
}

QString lineTooLong(const QString &name, qint64 number)
{
    return name + QStringLiteral(" line %1: longer than %2 bytes").arg(number).arg(LineFeed::kMaxLine);
}

} // namespace

// Looks at the open descriptor, not the path, so what is checked is the very file that will be
// read, even if the name is given to another one in between.
bool LineFeed::checkOpened(int fd, const QString &name, QString *error)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = name + QStringLiteral(": not a regular file");
        return false;
    }
    // Device and inode identify the file from the first successful check on. Going on at the old
    // offset in a different file would start somewhere inside one of its lines.
    if (identified_ && (st.st_dev != dev_ || st.st_ino != ino_)) {
        *error = name + QStringLiteral(": the file was replaced by another one");
        return false;
    }
    // offset_ is the end of the last line accepted, so a shorter file has lost text that was
    // already handed out.
    if (st.st_size < offset_) {
        *error =
            name + QStringLiteral(": the file became shorter (%1 bytes, %2 were read)").arg(st.st_size).arg(offset_);
        return false;
    }
    exists_ = identified_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    size_ = st.st_size;
    return true;
}

// Hands each whole line in the buffer to `line`, without its line end. *rest is set only for
// Scan::More and points to the start of the unfinished line.
LineFeed::Scan LineFeed::takeLines(const char *base, const char *end, qint64 bufOffset, const LineFn &line,
                                   const QString &name, QString *error, const char **rest)
{
    const char *p = base;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!nl)
            break;
        const char *lb = p;
        // Takes "\r\n" as a line end too.
        const char *le = nl > p && nl[-1] == '\r' ? nl - 1 : nl;
        // A byte order mark is skipped only at offset 0 of the file; the same bytes further on are
        // left as part of the text.
        if (lines_ == 0 && bufOffset + (p - base) == 0 && le - lb >= 3 && std::memcmp(lb, "\xEF\xBB\xBF", 3) == 0)
            lb += 3;
        if (nl - p > kMaxLine) {
            *error = lineTooLong(name, lines_ + 1);
            return Scan::Failed;
        }
        // A refused line is neither counted nor passed over: offset_ still points to its start, so
        // the next readNew offers it again under the same number.
        if (!line(lb, le, lines_ + 1)) {
            pending_ = size_ - offset_;
            return Scan::Stopped;
        }
        // Position and count move on after each accepted line, not per block, so a failure later
        // in the block does not cause earlier lines to be handed out twice.
        ++lines_;
        p = nl + 1;
        offset_ = bufOffset + (p - base);
    }
    *rest = p;
    return Scan::More;
}

// Returns true also when the callback stopped the reading; a caller that needs to know must note
// it in its callback. False comes with *error, and the lines accepted before it stay accepted.
bool LineFeed::readNew(const LineFn &line, QString *error, const Progress &progress)
{
    const QString name = QFileInfo(path_).fileName();
    int err = 0;
    const int fd = openReadOnly(path_, &err);
    if (fd < 0) {
        // A file that has not been seen yet may still be created, so its absence is no error. Once
        // it has been read, the same errno means that it is gone.
        if (err == ENOENT && !identified_) {
            exists_ = false;
            return true;
        }
        *error = err == ENOENT ? name + QStringLiteral(": the file is gone") : cannotRead(name, err);
        return false;
    }
    // Closes the descriptor on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (!checkOpened(fd, name, error))
        return false;
    const qint64 start = offset_;
    const qint64 total = std::max<qint64>(0, size_ - start);
    // offset_ stays before an unfinished line, so such a line makes total positive and is read
    // again; 0 means that nothing follows the last whole line.
    if (total == 0) {
        pending_ = 0;
        return true;
    }
    constexpr qint64 kChunk = 4 << 20;
    // One byte more than expected leaves room after the last block, so the read that finds the end
    // of the file does not need a larger buffer.
    size_t cap = size_t(std::min<qint64>(kChunk, total + 1));
    cap = std::max<size_t>(cap, 4096);
    std::vector<char> buf(cap);
    size_t have = 0;
    qint64 bufOffset = offset_; // file offset of buf[0]
    for (;;) {
        // A read of 0 bytes would look like the end of the file, so a full buffer must grow or be
        // refused before the next read.
        if (have == buf.size()) { // not one line end in the whole buffer
            if (qint64(buf.size()) > kMaxLine) {
                *error = lineTooLong(name, lines_ + 1);
                return false;
            }
            // The cap leaves room for a line of kMaxLine bytes, its line end and one byte more.
            // The size is at most kMaxLine here, so the buffer does grow.
            buf.resize(std::min<size_t>(buf.size() * 2, size_t(kMaxLine) + 2));
        }
        const ssize_t got = readAt(fd, buf.data() + have, buf.size() - have, bufOffset + qint64(have));
        if (got < 0) {
            *error = cannotRead(name, errno);
            return false;
        }
        // The loop runs to the real end of the file, not to the size found at opening, so lines
        // appended meanwhile are taken as well.
        if (got == 0)
            break;
        have += size_t(got);
        const char *rest = nullptr;
        const Scan scan = takeLines(buf.data(), buf.data() + have, bufOffset, line, name, error, &rest);
        // Stopped is a success for this function and Failed is not; takeLines has already set
        // *error for the latter.
        if (scan != Scan::More)
            return scan == Scan::Stopped;
        // The unfinished line moves to the front and the next read continues behind it. With 1000
        // bytes held and 960 used, 40 remain and bufOffset grows by 960, so buf[0] still matches
        // its place in the file.
        const size_t used = size_t(rest - buf.data());
        if (used > 0) {
            std::memmove(buf.data(), rest, have - used);
            have -= used;
            bufOffset += qint64(used);
        }
        // Asked after the lines of a block were handed out, so a cancelled reading keeps them and
        // a later call goes on from there. The first number can exceed the total when the file
        // grew meanwhile.
        if (progress && !progress(offset_ - start, total)) {
            *error = name + QStringLiteral(": reading was cancelled");
            return false;
        }
    }
    if (qint64(have) > kMaxLine) {
        *error = lineTooLong(name, lines_ + 1);
        return false;
    }
    // What is left has no line end yet; it is counted but not handed out, and offset_ stays before
    // it.
    pending_ = qint64(have);
    // The file may have grown since fstat, so the size is raised to cover what was really read.
    size_ = std::max<qint64>(size_, offset_ + pending_);
    return true;
}
