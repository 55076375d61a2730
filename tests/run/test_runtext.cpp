// The parts of a run that need no window: activity, command texts, the fixed-output
// command, reply conversion, waits, progress, loop count and the switch-off.
#include "core/textfmt.h"
#include "run/runtext.h"

#include <QLocale>
#include <QtTest>
#include <cmath>
#include <ctime>

namespace {
constexpr double N = -9999.0; // a cell without a value

// Arguments go in pairs per output, voltage then current, while _stepSet keeps all voltages in one
// array and all currents in the other. The braces fill the arrays by position, so this depends on
// Vset standing before Iset in the struct; swapped, set3(5, 1, ...) would program 1 V and 5 A.
_stepSet set3(double v1, double i1, double v2, double i2, double v3, double i3)
{
    return _stepSet{{v1, v2, v3}, {i1, i2, i3}};
}

// Lets the data tables carry a plain bool column named legacy, which the tests turn into the enum
// here.
CommandSet setOf(bool legacy) { return legacy ? CommandSet::Legacy : CommandSet::Normal; }
} // namespace

// Tests for the run's text and number helpers. QtTest calls each private slot as a test; a slot
// ending in _data runs first and fills a table, and the slot of the same name then runs once per
// row. QFETCH finds a column by name and needs the exact type given to addColumn, which is why
// unsigned rows are written as 5000u and 64-bit ones as qint64(...). A failed QCOMPARE or QVERIFY
// returns from the slot at once, so anything that has to be restored must be restored before the
// check or in cleanup().
class TestRunText : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this after every test function and every row, also after a failed one. Several
    // tests switch the default locale to German; without the reset, the first check in reading(),
    // which expects a point, would meet a comma from its second row on.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void activity_data()
    {
        QTest::addColumn<double>("vset");
        QTest::addColumn<double>("iset");
        QTest::addColumn<int>("output");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<bool>("active");
        QTest::newRow("both set") << 5.0 << 1.0 << 1 << false << true;
        QTest::newRow("current empty") << 5.0 << N << 1 << false << false;
        QTest::newRow("voltage empty") << N << 1.0 << 2 << false << false;
        // Zero is a real setting: emptiness is told by the marker, not by a value being 0.
        QTest::newRow("zeros are values") << 0.0 << 0.0 << 2 << false << true;
        QTest::newRow("output 3 normal needs both") << 5.0 << N << 3 << false << false;
        // In the legacy set output 3 counts as active on its voltage alone; outputs 1 and 2 still
        // need both cells there, and in the normal set all three do.
        QTest::newRow("legacy output 3 on voltage alone") << 5.0 << N << 3 << true << true;
        QTest::newRow("legacy output 3 without voltage") << N << 1.0 << 3 << true << false;
        QTest::newRow("legacy output 1 needs both") << 5.0 << N << 1 << true << false;
        // Half a volt beside the marker is already an ordinary value, so the test for an empty
        // cell must not be a range such as "below -9000".
        QTest::newRow("near the marker is a value") << -9999.5 << 1.0 << 1 << false << true;
    }
    void activity()
    {
        QFETCH(double, vset);
        QFETCH(double, iset);
        QFETCH(int, output);
        QFETCH(bool, legacy);
        QFETCH(bool, active);
        // All six cells start empty and one output gets its pair. The loop below then proves that
        // outputActive() looks at the cells of the output it is asked about and not at a
        // neighbour's. Outputs count from 1, the arrays from 0.
        _stepSet s = set3(N, N, N, N, N, N);
        s.Vset[output - 1] = vset;
        s.Iset[output - 1] = iset;
        QCOMPARE(outputActive(s, output, setOf(legacy)), active);
        for (int other = 1; other <= 3; ++other) {
            if (other != output)
                QVERIFY(!outputActive(s, other, setOf(legacy)));
        }
    }

    void normalCommand_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("vPattern");
        QTest::addColumn<QString>("iPattern");
        // Bit 0 stands for output 1, bit 1 for output 2, bit 2 for output 3: a mask of 5 means
        // outputs 1 and 3.
        QTest::addColumn<int>("activeMask");
        QTest::addColumn<QString>("text");
        QTest::newRow("output 1") << "C"
                                  << "0.00"
                                  << "0.000" << 1 << "VSET1 5.00;ISET1 1.000;OUT1 1;";
        // The normal set sends a whole step as one text. Each active output adds its voltage, its
        // current and then its switch-on, in the order of the outputs, so an output is switched on
        // after its own values are set.
        QTest::newRow("outputs 1 and 2") << "C"
                                         << "0.00"
                                         << "0.000" << 3
                                         << "VSET1 5.00;ISET1 1.000;OUT1 1;VSET2 12.00;ISET2 0.200;OUT2 1;";
        QTest::newRow("outputs 2 and 3") << "C"
                                         << "0.00"
                                         << "0.000" << 6
                                         << "VSET2 12.00;ISET2 0.200;OUT2 1;VSET3 3.35;ISET3 0.005;OUT3 1;";
        QTest::newRow("none") << "C"
                              << "0.00"
                              << "0.000" << 0 << "";
        // The number of decimals comes from the pattern and not from the value: 5 becomes 5.000
        // under "0.000" and 5.00 under "0.00".
        QTest::newRow("DVX patterns") << "C"
                                      << "0.000"
                                      << "0.0000" << 1 << "VSET1 5.000;ISET1 1.0000;OUT1 1;";
        // Commands go to the device, so the decimal separator must stay a point even when the
        // default locale writes a comma.
        QTest::newRow("comma locale keeps the point")
            << "de_DE"
            << "0.00"
            << "0.000" << 5 << "VSET1 5.00;ISET1 1.000;OUT1 1;VSET3 3.35;ISET3 0.005;OUT3 1;";
    }
    void normalCommand()
    {
        QFETCH(QString, locale);
        QFETCH(QString, vPattern);
        QFETCH(QString, iPattern);
        QFETCH(int, activeMask);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(locale));
        // 3.345 rounds half away from zero to 3.35; 0.0045 to 0.005.
        const _stepSet s = set3(5, 1, 12, 0.2, 3.345, 0.0045);
        const bool active[3] = {bool(activeMask & 1), bool(activeMask & 2), bool(activeMask & 4)};
        // The result is a list with one entry even when no output is active: the row "none"
        // expects a single empty text, not an empty list.
        QCOMPARE(programCommands(CommandSet::Normal, s, active, vPattern, iPattern), QStringList{text});
    }

    // The legacy set sends each setting as its own text, without a semicolon and without an OUT
    // command. Output 3 adds nothing to the list even when marked active; its voltage is handled
    // by fixedOutputCommand(), tested in vdd().
    void legacyCommands()
    {
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        const _stepSet s = set3(5, 1, 2.5, 0.25, 3.3, N);
        const bool both[3] = {true, true, true};
        QCOMPARE(programCommands(CommandSet::Legacy, s, both, "0.00", "0.000"),
                 QStringList({"VSET1 5.00", "ISET1 1.000", "VSET2 2.50", "ISET2 0.250"}));
        const bool second[3] = {false, true, false};
        QCOMPARE(programCommands(CommandSet::Legacy, s, second, "0.00", "0.000"),
                 QStringList({"VSET2 2.50", "ISET2 0.250"}));
        // With output 3 as the sole active one the legacy list is really empty, unlike the normal
        // set, which returns one empty text.
        const bool onlyFixed[3] = {false, false, true};
        QCOMPARE(programCommands(CommandSet::Legacy, s, onlyFixed, "0.00", "0.000"), QStringList());
    }

    // The rows pin two half-open ranges. From 3.25 up to but not including 3.35 the voltage rounds
    // to 3.3 and gives VDD3; from 4.5 up to but not including 5.5 it rounds to 5 and gives VDD5.
    // So 3.3 is matched to one decimal and 5 to a whole number. Everything else gives an empty
    // text, meaning no command.
    void vdd_data()
    {
        QTest::addColumn<double>("vset3");
        QTest::addColumn<QString>("command");
        QTest::newRow("3.3") << 3.3 << "VDD3";
        QTest::newRow("3.25 rounds up") << 3.25 << "VDD3";
        QTest::newRow("3.349") << 3.349 << "VDD3";
        QTest::newRow("3.35 rounds away") << 3.35 << "";
        QTest::newRow("3.24") << 3.24 << "";
        QTest::newRow("4.5 rounds up") << 4.5 << "VDD5";
        QTest::newRow("5") << 5.0 << "VDD5";
        QTest::newRow("5.49") << 5.49 << "VDD5";
        QTest::newRow("5.5") << 5.5 << "";
        QTest::newRow("4.49") << 4.49 << "";
        QTest::newRow("0") << 0.0 << "";
        QTest::newRow("12") << 12.0 << "";
        // The sign counts: a negative voltage must not be matched by its magnitude.
        QTest::newRow("-3.3") << -3.3 << "";
    }
    void vdd()
    {
        QFETCH(double, vset3);
        QFETCH(QString, command);
        QCOMPARE(fixedOutputCommand(CommandSet::Legacy, vset3), command);
        QLocale::setDefault(QLocale(QStringLiteral("de_DE"))); // the regional comma changes nothing
        QCOMPARE(fixedOutputCommand(CommandSet::Legacy, vset3), command);
        // QString() compares equal to "", so callers can rely on the text being empty but not on
        // it being null.
        QCOMPARE(fixedOutputCommand(CommandSet::Normal, vset3), QString()); // no fixed output
    }

    // In the normal set one unit letter, V or A to suit the quantity, may stand at either end of
    // the reply. What is left must be a complete number with a point, which is then rounded to the
    // pattern; anything else becomes the no-reading text. The legacy set takes no unit letter but
    // accepts an OK line after the number.
    void reading_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("voltage");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("reading");
        QTest::newRow("unit behind") << "12.000V" << true << false << "0.00"
                                     << "12.00";
        QTest::newRow("unit in front") << "V12.000" << true << false << "0.00"
                                       << "12.00";
        QTest::newRow("current") << "0.512A" << false << false << "0.000"
                                 << "0.512";
        QTest::newRow("DVX current") << "0.5125A" << false << false << "0.0000"
                                     << "0.5125";
        QTest::newRow("no unit") << "5" << true << false << "0.00"
                                 << "5.00";
        QTest::newRow("blanks and line end") << " 3.30V\r\n"
                                             << true << false << "0.00"
                                             << "3.30";
        // The E of an exponent is part of the number: 1.2E1 is 12, shown as 12.00.
        QTest::newRow("exponent") << "1.2E1V" << true << false << "0.00"
                                  << "12.00";
        QTest::newRow("rounds half away") << "0.0005A" << false << false << "0.000"
                                          << "0.001";
        QTest::newRow("negative") << "-0.0126A" << false << false << "0.000"
                                  << "-0.013";
        // One V is taken off and "12.00V" remains, which is not a number. Stripping every unit
        // letter would let a garbled reply pass as 12.00.
        QTest::newRow("unit removed once") << "12.00VV" << true << false << "0.00"
                                           << "n/a(*)";
        // The unit is tied to the quantity asked for: a V in reply to a current query is not
        // removed, so a voltage cannot be shown as a current.
        QTest::newRow("wrong unit") << "0.5V" << false << false << "0.000"
                                    << "n/a(*)";
        QTest::newRow("empty") << "" << true << false << "0.00"
                               << "n/a(*)";
        QTest::newRow("driver error") << "ibrd error" << true << false << "0.00"
                                      << "n/a(*)";
        // Error texts can stand where a reply is expected. This one even contains the letter V,
        // yet must not yield a reading.
        QTest::newRow("serial error") << "dev->rs232_hComm==INVALID_HANDLE_VALUE" << true << false << "0.00"
                                      << "n/a(*)";
        QTest::newRow("comma is not a point") << "12,00V" << true << false << "0.00"
                                              << "n/a(*)";
        // Two replies run together are refused rather than cut down to the first one.
        QTest::newRow("two lines") << "5.00V\r\n5.00V" << true << false << "0.00"
                                   << "n/a(*)";
        // The number is taken from before the line break and the OK is dropped. An OK without a
        // number, as in "legacy OK alone", is no reading.
        QTest::newRow("legacy number then OK") << "5.00\r\nOK" << true << true << "0.00"
                                               << "5.00";
        QTest::newRow("legacy current") << "0.512\r\nOK" << false << true << "0.000"
                                        << "0.512";
        QTest::newRow("legacy OK alone") << "OK" << true << true << "0.00"
                                         << "n/a(*)";
        QTest::newRow("legacy keeps V") << "5.00V" << true << true << "0.00"
                                        << "n/a(*)";
        QTest::newRow("legacy empty") << "" << false << true << "0.000"
                                      << "n/a(*)";
    }
    void reading()
    {
        QFETCH(QString, reply);
        QFETCH(bool, voltage);
        QFETCH(bool, legacy);
        QFETCH(QString, pattern);
        QFETCH(QString, reading);
        const Quantity q = voltage ? Quantity::Voltage : Quantity::Current;
        QCOMPARE(replyReading(reply, q, setOf(legacy), pattern), reading);
        // A comma locale: the reply is still read with a point, the reading is shown
        // with the regional comma.
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        // The expected text changes in its separator alone: no group separators are expected, and
        // the no-reading text is the same in both locales.
        QString regional = reading;
        if (reading != kNoReading)
            regional.replace(QLatin1Char('.'), QLatin1Char(','));
        QCOMPARE(replyReading(reply, q, setOf(legacy), pattern), regional);
    }

    void readingValues_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<double>("shown");
        QTest::newRow("rounded to the pattern") << 5.004 << "0.00" << 5.0;
        QTest::newRow("half away from zero") << 0.0005 << "0.000" << 0.001;
        QTest::newRow("negative") << -0.0126 << "0.000" << -0.013;
        QTest::newRow("four decimals") << 0.51254 << "0.0000" << 0.5125;
        // 12.5 and 123456789.125 in the next row are exact in binary, so they are true ties.
        // Rounding half to even would give 12 and .12; the expected 13 and .13 show that ties go
        // away from zero.
        QTest::newRow("no decimals") << 12.5 << "0" << 13.0;
        QTest::newRow("large") << 123456789.125 << "0.00" << 123456789.13;
        // QCOMPARE on doubles allows a relative difference of about 1e-12, but against 0.0 that
        // leaves no room at all: the result has to be exactly zero.
        QTest::newRow("tiny") << 1e-9 << "0.000" << 0.0;
    }
    void readingValues()
    {
        QFETCH(double, value);
        QFETCH(QString, pattern);
        QFETCH(double, shown);
        QLocale::setDefault(QLocale(QStringLiteral("de_DE"))); // the number is no text: no separator
        QCOMPARE(readingValue(value, pattern), shown);
        // The run's one-pass form gives the same number and text, with the separator it is given.
        QString text;
        // The caller passes the separator here, whereas readingText() takes it from the default
        // locale. The two texts agree because that locale is German and the separator passed is a
        // comma; with a point the text must match formatNumberPoint() instead.
        QCOMPARE(readingOf(value, pattern, QLatin1Char(','), &text), shown);
        QCOMPARE(text, readingText(value, pattern));
        QCOMPARE(readingOf(value, pattern, QLatin1Char('.'), &text), shown);
        QCOMPARE(text, formatNumberPoint(value, pattern));
    }

    // The strict number reading under every reply: the accepted shapes, and at the edges
    // of the double range what the C locale's conversion says.
    void strictFloat_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sep");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("integer") << "5"
                                 << "." << true << 5.0;
        QTest::newRow("plus") << "+5.25"
                              << "." << true << 5.25;
        QTest::newRow("minus") << "-0.5"
                               << "." << true << -0.5;
        QTest::newRow("blanks, exponent") << "  1.5e3 "
                                          << "." << true << 1500.0;
        QTest::newRow("E and sign") << "2E-2"
                                    << "." << true << 0.02;
        QTest::newRow("point first") << ".5"
                                     << "." << true << 0.5;
        QTest::newRow("point last") << "5."
                                    << "." << true << 5.0;
        QTest::newRow("comma separator") << "1,25"
                                         << "," << true << 1.25;
        // The separator passed in is the sole one accepted: with a comma, a point makes the whole
        // text invalid instead of ending the number at 1.
        QTest::newRow("point with comma separator") << "1.25"
                                                    << "," << false << 0.0;
        QTest::newRow("nearest double") << "0.1"
                                        << "." << true << 0.1;
        QTest::newRow("many digits") << "3.14159265358979323846264338327950288419716939937510582097494459"
                                     << "." << true << 3.14159265358979323846;
        // A number too large for a double is refused and does not come back as infinity.
        QTest::newRow("overflow") << "1e400"
                                  << "." << false << 0.0;
        QTest::newRow("empty") << ""
                               << "." << false << 0.0;
        QTest::newRow("sign only") << "-"
                                   << "." << false << 0.0;
        QTest::newRow("exponent without digits") << "1e"
                                                 << "." << false << 0.0;
        // Hex and "inf", as in the next row, are forms that the C library's strtod() would accept;
        // the strict reader refuses both.
        QTest::newRow("hex") << "0x10"
                             << "." << false << 0.0;
        QTest::newRow("inf") << "inf"
                             << "." << false << 0.0;
        // Surrounding spaces are allowed, as in "  1.5e3 ", but a tab is not.
        QTest::newRow("tab") << "\t5"
                             << "." << false << 0.0;
        QTest::newRow("two signs") << "+-5"
                                   << "." << false << 0.0;
    }
    void strictFloat()
    {
        QFETCH(QString, text);
        QFETCH(QString, sep);
        QFETCH(bool, ok);
        QFETCH(double, value);
        // No accepted row has the value -1, so a success that forgets to store its result is
        // noticed. On failure the -1 must still be there: parseFloatStrict() leaves the caller's
        // variable untouched.
        double got = -1;
        QCOMPARE(parseFloatStrict(text, sep.at(0), &got), ok);
        if (ok)
            QCOMPARE(got, value);
        else
            QCOMPARE(got, -1.0);
    }
    void strictFloatEdges()
    {
        // In turn: far below the smallest subnormal, the smallest subnormal, just under the
        // smallest normal number, the largest finite double, a value that rounds past it, and a
        // negative subnormal.
        for (const char *t : {"1e-400", "4.9e-324", "2.2250738585072011e-308", "1.7976931348623157e308",
                              "1.7976931348623159e308", "-1e-320"}) {
            bool refOk = false;
            const double ref = QLocale::c().toDouble(QString::fromLatin1(t), &refOk);
            double got = -1;
            const bool ok = parseFloatStrict(QString::fromLatin1(t), QLatin1Char('.'), &got);
            // The expected answers are taken from Qt's C locale at run time. The isfinite() part
            // keeps the rule that infinity is refused even if that conversion should report
            // success for it.
            QCOMPARE(ok, refOk && std::isfinite(ref));
            if (ok)
                QCOMPARE(got, ref);
        }
    }

    // Both command sets use the same query text, with the closing semicolon also in the legacy
    // set, whose setting commands carry none.
    void queries()
    {
        for (CommandSet cs : {CommandSet::Normal, CommandSet::Legacy}) {
            QCOMPARE(voltageQuery(cs, 2), QStringLiteral("VOUT2?;"));
            QCOMPARE(currentQuery(cs, 3), QStringLiteral("IOUT3?;"));
        }
    }

    // The wait is the measuring interval less the read-back time of every query: 1000 - 4 x 200 =
    // 200 ms. The longest row gives 1800000 - 6 x 1000 = 1794000.
    void cycleWait_data()
    {
        QTest::addColumn<int>("meas");
        QTest::addColumn<int>("rback");
        QTest::addColumn<int>("queries");
        QTest::addColumn<uint>("wait");
        QTest::newRow("meas 0") << 0 << 200 << 4 << 0u;
        QTest::newRow("meas 1000, 4 queries") << 1000 << 200 << 4 << 200u;
        QTest::newRow("no output read") << 1000 << 200 << 0 << 1000u;
        // 100 - 2 x 200 is -300. The result is unsigned, so without the floor at zero it would
        // wrap to 4294966996 ms, a wait of about 49 days.
        QTest::newRow("never negative") << 100 << 200 << 2 << 0u;
        QTest::newRow("exactly zero") << 1200 << 200 << 6 << 0u;
        QTest::newRow("longest") << 1800000 << 1000 << 6 << 1794000u;
    }
    void cycleWait()
    {
        QFETCH(int, meas);
        QFETCH(int, rback);
        QFETCH(int, queries);
        QFETCH(uint, wait);
        QCOMPARE(cycleWaitMs(meas, rback, queries), uint32_t(wait));
    }

    // The position runs from 0 to 10000 as elapsed time x 10000 / total, cut off at 10000 when the
    // run takes longer than planned.
    void progress_data()
    {
        QTest::addColumn<uint>("now");
        QTest::addColumn<uint>("start");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("position");
        QTest::newRow("start") << 5000u << 5000u << qint64(2000) << 0;
        QTest::newRow("half") << 6000u << 5000u << qint64(2000) << 5000;
        QTest::newRow("end") << 7000u << 5000u << qint64(2000) << 10000;
        QTest::newRow("overrun capped") << 9000u << 5000u << qint64(2000) << 10000;
        // The millisecond counter has wrapped: 0xFFFFFF9C is 100 before the wrap and now is 100
        // after it, so unsigned subtraction gives 200 of 400, which is half.
        QTest::newRow("across the wrap") << 100u << 0xFFFFFF9Cu << qint64(400) << 5000;
        // 500000 x 10000 does not fit in 32 bits.
        QTest::newRow("needs 64 bits") << 500000u << 0u << qint64(1000000) << 5000;
        // The elapsed time of 0x80000000 would be negative as a signed 32-bit number. Here it is
        // about 1/300 of the total, so 10000 / 300 is cut to 33. The cast on 300 makes the product
        // 64-bit before it can overflow an int.
        QTest::newRow("beyond 32-bit total") << 0x80000000u << 0u << qint64(300) * 0x7FFFFFFF << 33;
        // A total of zero counts as finished, and there must be no division by it.
        QTest::newRow("no total") << 100u << 0u << qint64(0) << 10000;
    }
    void progress()
    {
        QFETCH(uint, now);
        QFETCH(uint, start);
        QFETCH(qint64, total);
        QFETCH(int, position);
        QCOMPARE(progressPosition(now, start, total), position);
    }

    // A period runs while now - t0, taken unsigned, is less than its length; at equality it is
    // over. The subtraction comes first so that a wrap of the counter does no harm: 10 -
    // 0xFFFFFFF0 is 26, still under 100, and 90 - 0xFFFFFFF0 is 106, past it. Comparing now with
    // t0 + period would go wrong once the sum wraps.
    void period_data()
    {
        QTest::addColumn<uint>("now");
        QTest::addColumn<uint>("t0");
        QTest::addColumn<int>("period");
        QTest::addColumn<bool>("running");
        QTest::newRow("before") << 1999u << 1000u << 1000 << true;
        QTest::newRow("reached") << 2000u << 1000u << 1000 << false;
        QTest::newRow("across the wrap") << 10u << 0xFFFFFFF0u << 100 << true;
        QTest::newRow("across the wrap, passed") << 90u << 0xFFFFFFF0u << 100 << false;
        QTest::newRow("longest period") << 0x7FFFFFFEu << 0u << 0x7FFFFFFF << true;
    }
    void period()
    {
        QFETCH(uint, now);
        QFETCH(uint, t0);
        QFETCH(int, period);
        QFETCH(bool, running);
        QCOMPARE(periodRunning(now, t0, period), running);
    }

    void loopCount_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("count");
        // With looping off the procedure runs once and the text is not looked at, so even "abc" is
        // no error.
        QTest::newRow("off ignores the text") << false << "abc" << true << 1;
        // Endless looping is an ordinary large count, 999999999, which loopCaption() shows as the
        // infinity sign. The word is case-sensitive but may have blanks around it.
        QTest::newRow("Infinite") << true << "Infinite" << true << 999999999;
        QTest::newRow("Infinite with blanks") << true << " Infinite " << true << 999999999;
        QTest::newRow("infinite is not Infinite") << true << "infinite" << false << 0;
        QTest::newRow("3") << true << "3" << true << 3;
        QTest::newRow("leading blanks") << true << "  12" << true << 12;
        QTest::newRow("sign") << true << "+2" << true << 2;
        // Zero and negative numbers are read successfully and handed on as they are; a caller that
        // needs at least one loop has to check the count itself.
        QTest::newRow("0") << true << "0" << true << 0;
        QTest::newRow("negative") << true << "-1" << true << -1;
        // Blanks are accepted before a number but not after it, unlike around the word Infinite.
        QTest::newRow("trailing blank") << true << "3 " << false << 0;
        QTest::newRow("abc") << true << "abc" << false << 0;
        QTest::newRow("2x") << true << "2x" << false << 0;
        QTest::newRow("empty") << true << "" << false << 0;
        // 4294967297 is 2^32 + 1: cut to 32 bits it would pass as a single loop, so it must be
        // refused.
        QTest::newRow("beyond 32 bits") << true << "4294967297" << false << 0;
    }
    void loopCount()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, count);
        // No row expects this value, so a success that stores nothing is caught. After a failure
        // the stored value is not checked, and the 0 in those rows is just a filler.
        int got = -12345;
        QCOMPARE(loopCountFrom(enabled, text, &got), ok);
        if (ok)
            QCOMPARE(got, count);
    }

    void captions()
    {
        QCOMPARE(loopCaption(1, 1), QStringLiteral("(1/1)"));
        QCOMPARE(loopCaption(2, 3), QStringLiteral("(2/3)"));
        // A total of 999999999 is shown as the infinity sign (U+221E) while the current loop keeps
        // its number.
        QCOMPARE(loopCaption(12, 999999999), QStringLiteral("(12/") + QChar(0x221E) + QLatin1Char(')'));
        // Step numbers are padded with zeros to three digits, in the marker as in the message, so
        // 4 becomes 004 and 300 stays as it is.
        QCOMPARE(stepMarkerText(4), QStringLiteral("004  ") + QChar(0x25C6));
        QCOMPARE(stepMarkerText(300), QStringLiteral("300  ") + QChar(0x25C6));
        QCOMPARE(negativePeriodMessage(3), QStringLiteral("Step 003: negative period, the procedure is not started."));
    }

    // The stamp of every log and report line: fixed width, colons whatever the locale.
    void timeStamp_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("midnight") << QTime(0, 0) << "00:00:00:000";
        QTest::newRow("afternoon") << QTime(13, 5, 7, 9) << "13:05:07:009";
        QTest::newRow("last ms of the day") << QTime(23, 59, 59, 999) << "23:59:59:999";
        // A default QTime is invalid and gives an empty stamp. It differs from QTime(0, 0), which
        // is a valid midnight and gives a full one.
        QTest::newRow("no time") << QTime() << "";
    }
    void timeStamp()
    {
        QFETCH(QTime, time);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(logTimeStamp(time), text);
    }
    void timeStampOfNow()
    {
        // The local clock agrees with Qt's (the same zone) to the tick, across a second.
        for (int k = 0; k < 3; ++k) {
            const QTime before = QTime::currentTime();
            const QTime now = localClockTime();
            const QTime after = QTime::currentTime();
            // QTime knows no date, so after midnight the later reading is the smaller one and the
            // check below could not hold; the pass is skipped.
            if (after < before)
                continue; // midnight passed
            QVERIFY2(before <= now && now <= after,
                     qPrintable(now.toString() + " not in " + before.toString("hh:mm:ss.zzz") + " .. "
                                + after.toString("hh:mm:ss.zzz")));
            // The clock moves on between calls, so the length alone is checked: hh:mm:ss:zzz is 12
            // characters.
            QCOMPARE(logTimeStamp().size(), 12);
            QTest::qSleep(400);
        }
    }

    // The date and time of a read-back line: the local wall clock with the zone's offset,
    // in zones east and west of UTC (the zone is looked at again after tzset(), and when
    // the minute changes).
    void dateTimeOfNow_data()
    {
        // The zones are POSIX TZ strings, whose sign is what must be added to local time to get
        // UTC, so east is negative: IST-5:30 lies 5 x 3600 + 30 x 60 = 19800 s ahead, and XST+3:15
        // lies 11700 s behind. None of them names a summer time, so the offsets hold all year.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<int>("offset");
        QTest::newRow("UTC") << QByteArray("UTC0") << 0;
        QTest::newRow("east, half hour") << QByteArray("IST-5:30") << 19800;
        QTest::newRow("west") << QByteArray("XST+3:15") << -11700;
    }
    void dateTimeOfNow()
    {
        QFETCH(QByteArray, zone);
        QFETCH(int, offset);
        const QByteArray saved = qgetenv("TZ");
        // Kept apart from the saved value because qgetenv() returns an empty array both for an
        // unset variable and for an empty one.
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", zone);
        tzset();
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const QDateTime now = localDateTimeNow();
        const QDateTime after = QDateTime::currentDateTimeUtc();
        // The zone is put back before the first check. A failing QCOMPARE leaves the function at
        // once, and cleanup() restores just the locale, so later tests would otherwise run in the
        // foreign zone. The tzset() that follows makes the C library read the variable again.
        if (hadZone)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
        QCOMPARE(now.offsetFromUtc(), offset);
        // Milliseconds since the epoch name the same instant in any zone, so the bracket holds
        // whatever offset now carries.
        QVERIFY(before.toMSecsSinceEpoch() <= now.toMSecsSinceEpoch());
        QVERIFY(now.toMSecsSinceEpoch() <= after.toMSecsSinceEpoch());
        // The wall clock of the zone: UTC moved by the offset.
        const QDateTime wall = now.toUTC().addSecs(offset);
        QCOMPARE(now.date(), wall.date());
        QCOMPARE(now.time(), wall.time());
    }

    void switchOff_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<int>("usedMask");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("query");
        // The legacy set switches off everything, the fixed output with VDD0 included, without
        // regard to what was used; it is also the set for which query is true.
        QTest::newRow("legacy whatever was used") << true << 0 << QStringList{"OUT0", "VDD0"} << true;
        QTest::newRow("legacy all") << true << 7 << QStringList{"OUT0", "VDD0"} << true;
        // The normal set names just the outputs that were used, joined in one text as in
        // programCommands(), and query is false.
        QTest::newRow("outputs 1 and 2") << false << 3 << QStringList{"OUT1 0;OUT2 0;"} << false;
        QTest::newRow("output 3") << false << 4 << QStringList{"OUT3 0;"} << false;
        QTest::newRow("all") << false << 7 << QStringList{"OUT1 0;OUT2 0;OUT3 0;"} << false;
        // As with programCommands(), nothing to do is a list with one empty text, so a caller has
        // to test the text and not the list's length.
        QTest::newRow("none: an empty text") << false << 0 << QStringList{""} << false;
    }
    void switchOff()
    {
        QFETCH(bool, legacy);
        QFETCH(int, usedMask);
        QFETCH(QStringList, commands);
        QFETCH(bool, query);
        const bool used[3] = {bool(usedMask & 1), bool(usedMask & 2), bool(usedMask & 4)};
        const _switchOff off = switchOffCommands(setOf(legacy), used);
        QCOMPARE(off.commands, commands);
        QCOMPARE(off.query, query);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file; without it the class's
// meta-object code would be missing at link time.
QTEST_GUILESS_MAIN(TestRunText)
#include "test_runtext.moc"
