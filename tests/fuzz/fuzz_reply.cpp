// Fuzz target: the conversion of an instrument's reply into a reading (run/runtext.h).
//
// The first byte chooses the quantity (voltage or current), the command set (normal or
// legacy) and the number pattern; the rest is the reply text as received (bytes read as
// Latin-1, as they come off the line). Properties:
// - the reading is "n/a(*)" or a number text: an optional minus, at least as many digits
//   before the separator as the pattern asks, and exactly its decimals; never a negative
//   zero;
// - when the reply, with blanks and control characters around it and the unit text
//   ("V", "A" or "OK") taken out, is a finite number for the C library, the reading is
//   that number rounded to the pattern's decimals.
#include "fuzzcheck.h"

#include "core/textfmt.h"
#include "run/runtext.h"

#include <QRegularExpression>
#include <QVector>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

const char *const kPatterns[] = {"000", "0", "0.0", "0.00", "0.000", "0.0000"};

// What a reading with each pattern looks like: at least as many digits before the
// separator as the pattern has, exactly its decimals.
const QVector<QRegularExpression> &shapes()
{
    static const QVector<QRegularExpression> list = [] {
        QVector<QRegularExpression> out;
        for (const char *p : kPatterns) {
            const QString pattern = QLatin1String(p);
            const int dot = pattern.indexOf(QLatin1Char('.'));
            const int decimals = dot < 0 ? 0 : int(pattern.size()) - dot - 1;
            const int intDigits = dot < 0 ? int(pattern.size()) : dot;
            out << QRegularExpression(QStringLiteral("^-?[0-9]{%1,}%2\\z")
                                          .arg(intDigits)
                                          .arg(decimals ? QStringLiteral("[.,][0-9]{%1}").arg(decimals) : QString()));
        }
        return out;
    }();
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    const Quantity q = (data[0] & 1) ? Quantity::Current : Quantity::Voltage;
    const bool legacy = (data[0] & 2) != 0;
    const QString pattern = QLatin1String(kPatterns[(data[0] >> 2) % 6]);
    const QString reply = QString::fromLatin1(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const QString reading = replyReading(reply, q, legacy ? CommandSet::Legacy : CommandSet::Normal, pattern);
    const QString context = reply + QStringLiteral(" | ") + pattern + QStringLiteral(" -> ") + reading;
    const int dot = pattern.indexOf(QLatin1Char('.'));
    const int decimals = dot < 0 ? 0 : int(pattern.size()) - dot - 1;
    if (reading != QLatin1String("n/a(*)")) {
        FUZZ_CHECK(shapes().at((data[0] >> 2) % 6).match(reading).hasMatch(), context);
        static const QRegularExpression negativeZero(QStringLiteral("^-[0.,]*\\z"));
        FUZZ_CHECK(!negativeZero.match(reading).hasMatch(), context);
    }

    // An independent reading of the same reply.
    QString t = trimCtl(reply);
    const QString unit =
        legacy ? QStringLiteral("OK") : (q == Quantity::Voltage ? QStringLiteral("V") : QStringLiteral("A"));
    const int at = t.indexOf(unit);
    if (at >= 0)
        t.remove(at, unit.size());
    t = legacy ? trimCtl(t) : t;
    static const QRegularExpression plain(
        QStringLiteral("^ *[+-]?([0-9]{1,40}(\\.[0-9]{0,40})?|\\.[0-9]{1,40})([eE][+-]?[0-9]{1,3})? *\\z"));
    if (!plain.match(t).hasMatch())
        return 0;
    const std::string c = t.trimmed().toStdString();
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(c.c_str(), &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(v))
        return 0;
    FUZZ_CHECK(reading != kNoReading, context);
    QString number = reading;
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    const double r = std::strtod(number.toLatin1().constData(), nullptr);
    // Rounded to the last decimal (on 15 significant digits).
    const double tolerance = 0.5 * std::pow(10.0, -decimals) * (1 + 1e-9) + std::fabs(v) * 1e-14;
    FUZZ_CHECK(std::fabs(r - v) <= tolerance, context);
    return 0;
}
