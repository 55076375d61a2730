// Conversions and texts of procedure editing that need no window.
#include "core/textfmt.h"
#include "procedure/script.h"
#include "procedure/steps.h"
#include "procedure/timing.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Checks the conversions between grid cells, numbers, labels and script files. Most tests come in
// pairs: the _data function fills a table of rows and its partner runs once for each row. The file
// tests follow a script both ways: normaliseScriptTable and scriptText on the way out,
// readScriptFields and scriptTableFromFields on the way in, with savedCellsLoadBack joining the
// two. The only state the tests share is the default locale, which cleanup resets.
class TestProcedureText : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each row. Two tests switch the process-wide locale to German, and rows after them
    // expect a decimal point again.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void period_data();
    void period();
    void value_data();
    void value();
    void commaLocaleValue();
    void columns();

    void delayLabels_data();
    void delayLabels();
    void measLabels_data();
    void measLabels();

    void saveName_data();
    void saveName();
    void scriptTextAfterNormalising();
    void fieldText_data();
    void fieldText();
    void plainTableIsWrittenAsBefore();
    void savedCellsLoadBack_data();
    void savedCellsLoadBack();

    void fields_data();
    void fields();
    void fieldLimit();
    void tableFromFields_data();
    void tableFromFields();
    void longFieldIsCutInTheBox_data();
    void longFieldIsCutInTheBox();
    void fileText_data();
    void fileText();
    void readFile_data();
    void readFile();
    void lookupPaths_data();
    void lookupPaths();
};

// Lets a PeriodParse be stored in a test data column; it has to stand before the first addColumn
// or QFETCH that uses the type.
Q_DECLARE_METATYPE(PeriodParse)

void TestProcedureText::period_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<PeriodParse>("kind");
    // The 0 in the failing rows is a filler: period() does not compare it.
    QTest::addColumn<int>("ms");

    // NoUnit means that no unit was found at all; Bad means that one was found but the rest is not
    // a whole number or the result does not fit 32 bits.
    const auto ok = PeriodParse::Ok, none = PeriodParse::NoUnit, bad = PeriodParse::Bad;
    QTest::newRow("5sec") << "5sec" << ok << 5000;
    // The unit is taken out wherever it stands, so "sec5" and "5sec" both leave "5".
    QTest::newRow("sec5") << "sec5" << ok << 5000;
    QTest::newRow("250ms") << "250ms" << ok << 250;
    QTest::newRow("2min") << "2min" << ok << 120000;
    QTest::newRow("1hr") << "1hr" << ok << 3600000;
    QTest::newRow("no unit") << "5" << none << 0;
    // Units are matched in lower case only, so this counts as having none rather than as a bad
    // number.
    QTest::newRow("unit in capitals") << "5MIN" << none << 0;
    QTest::newRow("empty") << "" << none << 0;
    QTest::newRow("star") << "*" << none << 0;
    // Removing the unit leaves "10 ", and a blank after the digits is not accepted. "sec 5"
    // further down leaves " 5", and a blank before them is.
    QTest::newRow("blank before unit") << "10 sec" << bad << 0;
    QTest::newRow("fraction") << "1.5sec" << bad << 0;
    QTest::newRow("3secs") << "3secs" << bad << 0;
    QTest::newRow("2hrs") << "2hrs" << bad << 0;
    // Taking out "ms" leaves "1ec", which is no number.
    QTest::newRow("1msec: ms found first") << "1msec" << bad << 0;
    // Taking out "sec" leaves "min5"; a second unit is not looked for.
    QTest::newRow("min5sec: sec found first") << "min5sec" << bad << 0;
    QTest::newRow("leading blank after removal") << "sec 5" << ok << 5000;
    QTest::newRow("trailing blank after removal") << "5 sec" << bad << 0;
    // The sign is accepted here, so code that needs a positive period cannot rely on Ok alone.
    QTest::newRow("negative") << "-5sec" << ok << -5000;
    QTest::newRow("plus sign") << "+5sec" << ok << 5000;
    // Only one "sec" is removed, which leaves "5sec".
    QTest::newRow("unit twice") << "5secsec" << bad << 0;
    QTest::newRow("trimmed control characters") << "\t 5sec \r" << ok << 5000;
    // A TAB at the ends of the cell is trimmed, but one left before the digits is refused,
    // although a blank there passes.
    QTest::newRow("tab inside") << "sec\t5" << bad << 0;
    QTest::newRow("unit only") << "sec" << bad << 0;
    QTest::newRow("largest period") << "2147483647ms" << ok << 2147483647;
    QTest::newRow("one past 32 bits, ms") << "2147483648ms" << bad << 0;
    // 596 * 3600000 = 2145600000 is still below 2147483647; one hour more gives 2149200000. The
    // limit applies to the product in milliseconds, not to the number typed.
    QTest::newRow("596hr fits") << "596hr" << ok << 2145600000;
    QTest::newRow("597hr past 32 bits") << "597hr" << bad << 0;
    // 35792 * 60000 = 2147520000, over the limit by 36353; 35791min would fit.
    QTest::newRow("35792min past 32 bits") << "35792min" << bad << 0;
    // 2147484 * 1000 = 2147484000, just 353 over the limit.
    QTest::newRow("2147484sec past 32 bits") << "2147484sec" << bad << 0;
    // The negative side reaches one further than the positive one, so a check on the absolute
    // value would wrongly refuse this.
    QTest::newRow("most negative") << "-2147483648ms" << ok << int(INT32_MIN);
    QTest::newRow("-597hr past 32 bits") << "-597hr" << bad << 0;
}

void TestProcedureText::period()
{
    QFETCH(QString, cell);
    QFETCH(PeriodParse, kind);
    QFETCH(int, ms);
    // A marker that is no expected value in the table, so a write on failure would show.
    int32_t got = 12345;
    QCOMPARE(parsePeriod(stepCellText(cell), &got), kind);
    QCOMPARE(got, kind == PeriodParse::Ok ? ms : 12345); // untouched unless converted
}

void TestProcedureText::value_data()
{
    QTest::addColumn<QString>("cell");
    // The decimal separator handed to the parser; value() passes its first character.
    QTest::addColumn<QString>("sep");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    // Empty, blank and "*" cells succeed and give -9999. A typed -9999 gives the same number, so
    // the two cannot be told apart afterwards.
    QTest::newRow("empty") << ""
                           << "." << true << -9999.0;
    QTest::newRow("blanks only") << " \t "
                                 << "." << true << -9999.0;
    QTest::newRow("star") << "*"
                          << "." << true << -9999.0;
    QTest::newRow("-9999") << "-9999"
                           << "." << true << -9999.0;
    QTest::newRow("exponent") << "1e3"
                              << "." << true << 1000.0;
    QTest::newRow("surrounding blanks") << " 2.5 "
                                        << "." << true << 2.5;
    QTest::newRow("negative") << "-0.125"
                              << "." << true << -0.125;
    // The separator is strict both ways: a comma is refused under a point and a point under a
    // comma, rather than being read as a grouping sign.
    QTest::newRow("comma under a point") << "2,5"
                                         << "." << false << 0.0;
    QTest::newRow("comma under a comma") << "2,5"
                                         << "," << true << 2.5;
    QTest::newRow("point under a comma") << "2.5"
                                         << "," << false << 0.0;
    QTest::newRow("letters") << "abc"
                             << "." << false << 0.0;
    QTest::newRow("number and unit") << "12V"
                                     << "." << false << 0.0;
    // Only a single "*" has the special meaning.
    QTest::newRow("two stars") << "**"
                               << "." << false << 0.0;
}

void TestProcedureText::value()
{
    QFETCH(QString, cell);
    QFETCH(QString, sep);
    QFETCH(bool, ok);
    QFETCH(double, value);
    // Must still be there after a refused cell, since the output is written only on success.
    double got = 777.0;
    QCOMPARE(parseStepValue(stepCellText(cell), sep.at(0), &got), ok);
    QCOMPARE(got, ok ? value : 777.0);
}

void TestProcedureText::commaLocaleValue()
{
    // Takes the separator from the locale instead of a table column, to check that regionalDecimal
    // follows the default locale. cleanup undoes the change even when a check fails.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(regionalDecimal(), QLatin1Char(','));
    double v = 0;
    QVERIFY(parseStepValue(stepCellText(QStringLiteral("2,5")), regionalDecimal(), &v));
    QCOMPARE(v, 2.5);
    QVERIFY(!parseStepValue(stepCellText(QStringLiteral("2.5")), regionalDecimal(), &v));
}

void TestProcedureText::columns()
{
    // Grid columns 2 to 19 fill the 18 doubles in record order.
    _stepRec rec;
    // Only addresses are compared, so the contents of rec do not matter.
    QCOMPARE(stepValueField(rec, 2), &rec.Vset1);
    QCOMPARE(stepValueField(rec, 9), &rec.Iset2);
    QCOMPARE(stepValueField(rec, 15), &rec.Iset3);
    QCOMPARE(stepValueField(rec, 19), &rec.Io3_L);
    // Column 1 holds the period, which is not one of the doubles, so callers have to expect a null
    // pointer.
    QCOMPARE(stepValueField(rec, 1), nullptr);
    QCOMPARE(stepColumnHeader(0), QStringLiteral("Step"));
    QCOMPARE(stepColumnHeader(19), QStringLiteral("Io3_L"));
    // Layout 3 hides Iset3, layout 0 shows it, layout 1 shows every column.
    QCOMPARE(stepColumnWidth(3, 15), 0);
    QCOMPARE(stepColumnWidth(0, 15), 109);
    QCOMPARE(stepColumnWidth(1, 4), 47);
    // The column that is 47 wide in layout 1 gives -1 here, an answer distinct from the 0 of a
    // hidden column.
    QCOMPARE(stepColumnWidth(2, 4), -1);
}

void TestProcedureText::delayLabels_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("ms");
    QTest::addColumn<bool>("comma");
    QTest::addColumn<QString>("text");

    const QString d = QStringLiteral("Delay time: "), r = QStringLiteral("Rback time: ");
    QTest::newRow("delay 0") << d << 0 << false << "Delay time: 0ms";
    // The last value shown in ms. From 1000 on the label changes to seconds with three decimals,
    // so 1500 becomes 1.500s and no millisecond is lost.
    QTest::newRow("delay 999") << d << 999 << false << "Delay time: 999ms";
    QTest::newRow("delay 1000") << d << 1000 << false << "Delay time: 1.000s";
    QTest::newRow("delay 1500") << d << 1500 << false << "Delay time: 1.500s";
    QTest::newRow("delay 3000") << d << 3000 << false << "Delay time: 3.000s";
    // Same number as above; only the separator changes, and the "s" stays.
    QTest::newRow("delay 1500, comma locale") << d << 1500 << true << "Delay time: 1,500s";
    QTest::newRow("rback 1") << r << 1 << false << "Rback time: 1ms";
    QTest::newRow("rback 1000") << r << 1000 << false << "Rback time: 1.000s";
}

void TestProcedureText::delayLabels()
{
    QFETCH(QString, prefix);
    QFETCH(int, ms);
    QFETCH(bool, comma);
    QFETCH(QString, text);
    // Set before regionalDecimal is called below, which then returns the comma.
    if (comma)
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(timeLabelText(prefix, ms, regionalDecimal()), text);
}

void TestProcedureText::measLabels_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("text");
    // The large step that goes with the time: 100 below 1000 ms, 1000 below 60000 ms, and 60000
    // from there on.
    QTest::addColumn<int>("page");

    QTest::newRow("0") << 0 << "Meas. time: 0ms" << 100;
    QTest::newRow("999") << 999 << "Meas. time: 999ms" << 100;
    QTest::newRow("1000") << 1000 << "Meas. time: 1sec 0ms" << 1000;
    // The last value before minutes appear. Label and step change at the same limits, so both are
    // checked on either side of them.
    QTest::newRow("59999") << 59999 << "Meas. time: 59sec 999ms" << 1000;
    QTest::newRow("60000") << 60000 << "Meas. time: 1min 0sec 0ms" << 60000;
    // 65536 = 1 * 60000 + 5 * 1000 + 536.
    QTest::newRow("65536") << 65536 << "Meas. time: 1min 5sec 536ms" << 60000;
    QTest::newRow("1800000") << 1800000 << "Meas. time: 30min 0sec 0ms" << 60000;
}

void TestProcedureText::measLabels()
{
    QFETCH(int, ms);
    QFETCH(QString, text);
    QFETCH(int, page);
    QCOMPARE(measLabelText(ms), text);
    QCOMPARE(measLargeChange(ms), page);
}

void TestProcedureText::saveName_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");

    // The first ".txt" in the file name is taken out, then an underscore, the time stamp and
    // ".txt" are put at the end.
    QTest::newRow("burnin.txt") << "/s/burnin.txt"
                                << "/s/burnin_20090518_143005.txt";
    // The search is case-sensitive: ".TXT" stays in the name and the new extension follows it.
    QTest::newRow("capitals are not the extension") << "/s/ABC.TXT"
                                                    << "/s/ABC.TXT_20090518_143005.txt";
    QTest::newRow("no extension") << "/s/abc"
                                  << "/s/abc_20090518_143005.txt";
    // The ".txt" need not be at the end: removing it from "a.txt.old" leaves "a.old".
    QTest::newRow("inside the name") << "/s/a.txt.old"
                                     << "/s/a.old_20090518_143005.txt";
    // The folder part must stay as it is; a search over the whole path would hit "a.txt.d" first
    // and name a different folder.
    QTest::newRow("folder named a.txt.d") << "/s/a.txt.d/p.txt"
                                          << "/s/a.txt.d/p_20090518_143005.txt";
    QTest::newRow("folder named a.txt.d, no extension") << "/s/a.txt.d/p"
                                                        << "/s/a.txt.d/p_20090518_143005.txt";
    QTest::newRow("relative name") << "a.txt"
                                   << "a_20090518_143005.txt";
    QTest::newRow("only the first") << "/s/x.txt.txt"
                                    << "/s/x.txt_20090518_143005.txt";
}

void TestProcedureText::saveName()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    // A fixed moment makes the stamp predictable. The hour, minute and second are padded to two
    // digits, so 14:30:05 becomes 143005.
    const QDateTime at(QDate(2009, 5, 18), QTime(14, 30, 5));
    QCOMPARE(scriptSaveName(chosen, at), written);
}

void TestProcedureText::scriptTextAfterNormalising()
{
    ScriptTable rows(3, QStringList());
    // The heading row keeps its first cell, but its blank cells become "*" like those of other
    // rows.
    rows[0] = QStringList{QStringLiteral("Step"), QStringLiteral("  "), QStringLiteral("x y")};
    // The 9 is discarded: the step number comes from the position of the row, so this one becomes
    // 001.
    rows[1] = QStringList{QStringLiteral("9"), QStringLiteral(" 5sec"), QString()};
    rows[2] = QStringList{QString(), QStringLiteral("\t"), QStringLiteral("1.5")};
    normaliseScriptTable(rows);
    // Step numbers rewritten, blank cells "*", other texts kept untrimmed; cells with a
    // blank inside are written quoted.
    QCOMPARE(rows[1], (QStringList{"001", " 5sec", "*"}));
    QCOMPARE(rows[2], (QStringList{"002", "*", "1.5"}));
    QCOMPARE(scriptText(rows), QByteArray("Step\t*\t\"x y\"\r\n001\t\" 5sec\"\t*\r\n002\t*\t1.5\r\n"));
}

void TestProcedureText::fieldText_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("written");

    // Text goes into quotes only when the reader would otherwise split or misread it.
    QTest::newRow("plain") << "5sec"
                           << "5sec";
    QTest::newRow("star") << "*"
                          << "*";
    QTest::newRow("non-ASCII") << QString(QChar(0xB5)) + "5" << QString(QChar(0xB5)) + "5";
    QTest::newRow("blank inside") << "sec 5"
                                  << "\"sec 5\"";
    QTest::newRow("leading blank") << " 5sec"
                                   << "\" 5sec\"";
    QTest::newRow("TAB") << "a\tb"
                         << "\"a\tb\"";
    // The literal is split because "\x01b" would be read as the single character 0x1b.
    QTest::newRow("control character") << "a\x01"
                                          "b"
                                       << "\"a\x01"
                                          "b\"";
    // A quote in the text is doubled and the whole field is enclosed, so three characters become
    // six.
    QTest::newRow("quote inside") << "a\"b"
                                  << "\"a\"\"b\"";
    // Each of the two quotes is doubled and an outer pair added: 3 characters become 7.
    QTest::newRow("quotes around") << "\"x\""
                                   << "\"\"\"x\"\"\"";
    // Blanks and control codes of ASCII separate fields; this character does not, so it needs no
    // quotes.
    QTest::newRow("no-break space is no separator")
        << QString("a") + QChar(0xA0) + "b" << QString("a") + QChar(0xA0) + "b";
}

void TestProcedureText::fieldText()
{
    QFETCH(QString, cell);
    QFETCH(QString, written);
    QCOMPARE(scriptFieldText(cell), written);
}

void TestProcedureText::plainTableIsWrittenAsBefore()
{
    // Cells without blanks, TABs or quotes are written exactly as they are: one TAB
    // between cells, CR LF after every line.
    ScriptTable rows(2, QStringList());
    rows[0] = QStringList{"Step", "Period", "Vset1"};
    rows[1] = QStringList{"001", "5sec", "-0.5e3"};
    QCOMPARE(scriptText(rows), QByteArray("Step\tPeriod\tVset1\r\n001\t5sec\t-0.5e3\r\n"));
}

void TestProcedureText::savedCellsLoadBack_data()
{
    QTest::addColumn<QString>("cell");

    QTest::newRow("sec 5") << "sec 5";
    QTest::newRow("10 sec") << "10 sec";
    QTest::newRow("blanks around") << "  5sec  ";
    QTest::newRow("quote inside") << "a\"b";
    QTest::newRow("quote first") << "\"5sec";
    // Written as eight quotes: three doubled make six, plus the outer pair.
    QTest::newRow("only quotes") << "\"\"\"";
    // The quotes belong to the cell here. Without them, a quoted field of blanks alone would load
    // back as "*".
    QTest::newRow("quoted blanks") << "\"  \"";
    QTest::newRow("TAB and control characters") << "1\t2\x01"
                                                   "3\x1f";
    QTest::newRow("non-ASCII") << QString(QChar(0x25C6)) + " " + QChar(0xB5);
}

void TestProcedureText::savedCellsLoadBack()
{
    // The cell in a few places of an otherwise plain table; what Save writes loads back
    // into the same cells.
    QFETCH(QString, cell);
    ScriptTable rows(301, QStringList());
    // 301 rows of 20 cells give 6020 fields, a full script. The step cells are left empty below
    // the heading for normaliseScriptTable to number.
    for (int r = 0; r < 301; ++r)
        for (int c = 0; c < 20; ++c)
            rows[r] << (c == 0 && r > 0 ? QString() : QStringLiteral("c%1").arg(c));
    // The four places cover the first field, which is copied without being read as a number, two
    // cells inside, and the very last field, 300 * 20 + 19 = 6019.
    rows[0][0] = cell;
    rows[5][1] = cell;
    rows[150][10] = cell;
    rows[300][19] = cell;
    // Has to run before the comparison, because the loader returns step numbers in the form "001".
    normaliseScriptTable(rows);
    ScriptTable loaded;
    QString error;
    QVERIFY2(scriptTableFromFields(readScriptFields(scriptText(rows)), &loaded, &error), qPrintable(error));
    QCOMPARE(loaded, rows);
    // The comparison above would also pass if normalising had changed the cell before it was
    // saved; this rules that out.
    QCOMPARE(loaded[5][1], cell);
}

void TestProcedureText::fields_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("tabs and CR LF") << QByteArray("a\tb\r\nc\td\r\n") << QStringList{"a", "b", "c", "d"};
    QTest::newRow("lone LF") << QByteArray("a\tb\nc") << QStringList{"a", "b", "c"};
    QTest::newRow("lone CR") << QByteArray("a\rb\r\rc") << QStringList{"a", "b", "c"};
    // A run of blanks, TABs and line ends counts as one separator, so blank lines and indents add
    // no fields.
    QTest::newRow("runs of blanks") << QByteArray("  a \t\t b\t \t\r\n\r\n c  ") << QStringList{"a", "b", "c"};
    QTest::newRow("control codes separate") << QByteArray("a\x01"
                                                          "b\x1f"
                                                          "c\x0b"
                                                          "d")
                                            << QStringList{"a", "b", "c", "d"};
    // The cells after the gap move up by one, which is why an empty cell has to be saved as "*".
    QTest::newRow("empty field between tabs vanishes") << QByteArray("a\t\tb") << QStringList{"a", "b"};
    QTest::newRow("blank inside splits") << QByteArray("10 sec\t5") << QStringList{"10", "sec", "5"};
    QTest::newRow("quoted with blanks and tabs") << QByteArray("\"10 sec\"\t\"a\tb\"") << QStringList{"10 sec", "a\tb"};
    QTest::newRow("doubled quotes") << QByteArray("\"say \"\"hi\"\"\"\tx") << QStringList{"say \"hi\"", "x"};
    // Quotes can hold a place that would otherwise vanish, but blanks alone inside them still
    // count as an empty cell.
    QTest::newRow("empty quoted field is a star") << QByteArray("\"\"\t\"  \"\tx") << QStringList{"*", "*", "x"};
    // The closing quote ends the field by itself, with no separator needed.
    QTest::newRow("text right after the closing quote") << QByteArray("\"ab\"cd") << QStringList{"ab", "cd"};
    // A quote opens a quoted field only as its first character; later on it is ordinary text.
    QTest::newRow("quote inside a field") << QByteArray("ab\"cd e") << QStringList{"ab\"cd", "e"};
    // The damage ends with the line: the next one is read normally.
    QTest::newRow("unclosed quote takes the line") << QByteArray("\"ab c\r\nd") << QStringList{"ab c", "d"};
    // The length is given because QByteArray would otherwise stop at the zero byte itself and the
    // reader would never see it.
    QTest::newRow("NUL ends the text") << QByteArray("a\tb\0c\td", 7) << QStringList{"a", "b"};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("UTF-8 text") << QByteArray("\xe2\x97\x86"
                                              "5\t\xc2\xb5")
                                << QStringList{QString(QChar(0x25C6)) + "5", QString(QChar(0xB5))};
}

void TestProcedureText::fields()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, fields);
    QCOMPARE(readScriptFields(data), fields);
}

void TestProcedureText::fieldLimit()
{
    QByteArray data;
    // Numbers 0 to 6069, 20 on a line like a real script. Fields past the limit are dropped
    // without an error, so the last one kept is 6019.
    for (int i = 0; i < kScriptFields + 50; ++i)
        data += QByteArray::number(i) + (i % 20 == 19 ? "\r\n" : "\t");
    const QStringList f = readScriptFields(data);
    QCOMPARE(f.size(), kScriptFields);
    QCOMPARE(f.last(), QStringLiteral("6019"));
}

void TestProcedureText::tableFromFields_data()
{
    QTest::addColumn<int>("count"); // fields given
    QTest::addColumn<int>("badAt"); // index of a replaced field, -1 none
    QTest::addColumn<QString>("badText");
    QTest::addColumn<QString>("error"); // empty: success

    QTest::newRow("complete") << kScriptFields << -1 << ""
                              << "";
    // Index 20 is the first cell of row 1. Its number is taken from the file and padded, not
    // replaced by the position of the row.
    QTest::newRow("7 becomes 007") << kScriptFields << 20 << "7"
                                   << "";
    QTest::newRow("header cell 0 is copied") << kScriptFields << 0 << "abc"
                                             << "";
    // Index 100 is the step cell of row 5, since each row takes 20 fields.
    QTest::newRow("step number not an integer") << kScriptFields << 100 << "5x"
                                                << "'5x' is not a valid integer value";
    QTest::newRow("step number with a fraction") << kScriptFields << 6000 << "300.0"
                                                 << "'300.0' is not a valid integer value";
    // The message names the first index that is not there, counted from 0.
    QTest::newRow("one field short") << kScriptFields - 1 << -1 << ""
                                     << "List index out of bounds (6019)";
    QTest::newRow("no fields") << 0 << -1 << ""
                               << "List index out of bounds (0)";
    // Fields are taken in order, so the bad step at index 40 is reported before the gap at index
    // 1000 is reached.
    QTest::newRow("bad step before the end of a short list") << 1000 << 40 << "x"
                                                             << "'x' is not a valid integer value";
}

void TestProcedureText::tableFromFields()
{
    QFETCH(int, count);
    QFETCH(int, badAt);
    QFETCH(QString, badText);
    QFETCH(QString, error);

    QStringList f;
    // Every 20th field is a step number, so index 20 holds "1" and index 6000 holds "300". The
    // others carry their own index, which shows where each one lands in the table.
    for (int i = 0; i < count; ++i)
        f << (i % 20 == 0 && i > 0 ? QString::number(i / 20) : QStringLiteral("f%1").arg(i));
    if (badAt >= 0)
        f[badAt] = badText;
    ScriptTable table;
    QString err;
    const bool ok = scriptTableFromFields(f, &table, &err);
    QCOMPARE(ok, error.isEmpty());
    if (!ok) {
        QCOMPARE(err, error);
        // A caller can therefore keep its old table until the load has succeeded.
        QVERIFY(table.isEmpty()); // nothing handed out on failure
        return;
    }
    // The heading row and 300 steps.
    QCOMPARE(table.size(), 301);
    for (const QStringList &row : table)
        QCOMPARE(row.size(), 20);
    QCOMPARE(table[0][0], badAt == 0 ? badText : QStringLiteral("f0"));
    QCOMPARE(table[1][0], QString::fromLatin1(badAt == 20 ? "007" : "001"));
    QCOMPARE(table[300][0], QStringLiteral("300"));
    QCOMPARE(table[300][19], QStringLiteral("f6019"));
}

void TestProcedureText::longFieldIsCutInTheBox_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("shown");

    const QString x60(60, QLatin1Char('x'));
    QTest::newRow("60 characters shown whole") << x60 << x60;
    // The dots come on top of the 60 characters, so a cut text is 63 long.
    QTest::newRow("61 cut") << x60 + "y" << x60 + "...";
    QTest::newRow("1 MB cut") << QString(1 << 20, QLatin1Char('z')) << QString(60, QLatin1Char('z')) + "...";
    // This character takes two UTF-16 units. After 59 letters the limit of 60 falls between them,
    // so the cut moves back to 59 rather than leave half a character.
    const QString pair = QString::fromUcs4(U"\U0001F600");
    QTest::newRow("no half character") << QString(59, QLatin1Char('x')) + pair + "tail"
                                       << QString(59, QLatin1Char('x')) + "...";
}

void TestProcedureText::longFieldIsCutInTheBox()
{
    QFETCH(QString, field);
    QFETCH(QString, shown);
    QCOMPARE(boxFieldText(field), shown);
    // All fields are valid numbers except the step cell at index 20 set below, so that one alone
    // causes the failure.
    QStringList f(kScriptFields, QStringLiteral("1"));
    f[20] = field;
    ScriptTable table;
    QString error;
    QVERIFY(!scriptTableFromFields(f, &table, &error));
    QCOMPARE(error, QStringLiteral("'%1' is not a valid integer value").arg(shown));
}

void TestProcedureText::fileText_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");

    QTest::newRow("ASCII") << QByteArray("a\tb") << "a\tb";
    QTest::newRow("UTF-8") << QByteArray("\xc2\xb5"
                                         "5")
                           << QString(QChar(0xB5)) + "5";
    // A single 0xB5 cannot begin a UTF-8 character, so the whole text is read as Latin-1 instead
    // of getting replacement characters.
    QTest::newRow("Latin-1") << QByteArray("\xb5"
                                           "5\t\xe4")
                             << QString(QChar(0xB5)) + "5\t" + QChar(0xE4);
    // The sequence lacks its third byte; each of the two bytes present becomes a character of its
    // own.
    QTest::newRow("UTF-8 cut short is Latin-1") << QByteArray("a\xe2\x97") << QString("a") + QChar(0xE2) + QChar(0x97);
    // The mark stays as a character in front of "Step" and so becomes part of the first heading
    // cell.
    QTest::newRow("byte-order mark kept") << QByteArray("\xef\xbb\xbfStep") << QString(QChar(0xFEFF)) + "Step";
}

void TestProcedureText::fileText()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    QCOMPARE(scriptFileText(data), text);
}

void TestProcedureText::readFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ok");

    QTest::newRow("small file") << "small" << true;
    QTest::newRow("empty file") << "empty" << true;
    // The limit itself is allowed; the next row shows that one more byte is not.
    QTest::newRow("16 MB exactly (sparse)") << "limit" << true;
    QTest::newRow("one byte over 16 MB (sparse)") << "over" << false;
    // Opening a pipe for reading normally blocks until something opens it for writing, so the
    // reader must refuse it without waiting.
    QTest::newRow("named pipe") << "fifo" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("missing") << "missing" << false;
    // A device that never ends, so reading up to the end of the file would not return.
    QTest::newRow("/dev/zero") << "/dev/zero" << false;
    QTest::newRow("symbolic link to a file") << "link" << true;
    QTest::newRow("unreadable file") << "unreadable" << false;
}

void TestProcedureText::readFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("f.txt"));
    QByteArray content;
    if (kind == QLatin1String("small") || kind == QLatin1String("link") || kind == QLatin1String("unreadable")) {
        content = "Step\t001\r\n";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        if (kind == QLatin1String("link")) {
            const QString link = dir.filePath(QStringLiteral("l.txt"));
            QVERIFY(QFile::link(path, link));
            path = link;
        }
        if (kind == QLatin1String("unreadable")) {
            QVERIFY(f.setPermissions(QFileDevice::WriteOwner));
            // The superuser can read the file whatever its permissions are, and the row would then
            // fail for no fault of the reader.
            if (QFile(path).open(QIODevice::ReadOnly))
                QSKIP("running with rights that read any file");
        }
    } else if (kind == QLatin1String("empty")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("limit") || kind == QLatin1String("over")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Growing the file by resize writes no data, so the row is quick and needs hardly any disk
        // space.
        QVERIFY(f.resize(kScriptFileLimit + (kind == QLatin1String("over") ? 1 : 0)));
        // The unwritten part of a file reads as zeros. The row that is over the limit does not use
        // this content.
        content = QByteArray(int(kScriptFileLimit), '\0');
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind.startsWith(QLatin1Char('/'))) {
        path = kind;
    }
    // The buffer must keep this text on failure, while an empty file is a success and has to
    // replace it with nothing.
    QByteArray data("untouched");
    QCOMPARE(readScriptFile(path, &data), ok);
    QCOMPARE(data, ok ? content : QByteArray("untouched"));
}

void TestProcedureText::lookupPaths_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("examples");
    QTest::addColumn<QStringList>("paths");
    const QString cwd = QDir::currentPath() + QLatin1Char('/');
    // The order matters, as the paths are listed by preference: current folder, then the script
    // folder under the data folder, then the installed examples.
    QTest::newRow("name, installed") << "burnin.txt"
                                     << "/usr/share/psutool/examples/"
                                     << QStringList{cwd + "burnin.txt", "/data/script/burnin.txt",
                                                    "/usr/share/psutool/examples/burnin.txt"};
    // With no examples folder its entry is left out, rather than becoming a bare file name.
    QTest::newRow("name, build folder") << "burnin.txt"
                                        << "" << QStringList{cwd + "burnin.txt", "/data/script/burnin.txt"};
    QTest::newRow("relative folder") << "a/../b.txt"
                                     << "/ex/" << QStringList{cwd + "b.txt", "/data/script/b.txt", "/ex/b.txt"};
    // A full path is not searched for elsewhere, so a missing file is not replaced by another one
    // of the same name.
    QTest::newRow("absolute: as given only") << "/srv/x.txt"
                                             << "/ex/" << QStringList{"/srv/x.txt"};
}

void TestProcedureText::lookupPaths()
{
    QFETCH(QString, given);
    QFETCH(QString, examples);
    QFETCH(QStringList, paths);
    QStringList got = scriptLookupPaths(given, QStringLiteral("/data/"), examples);
    // Both lists are cleaned, so "a/../b.txt" equals "b.txt" and the test does not depend on how
    // the function joins its paths.
    for (QString &p : got)
        p = QDir::cleanPath(p);
    for (QString &p : paths)
        p = QDir::cleanPath(p);
    QCOMPARE(got, paths);
}

// None of these tests creates a widget, so the program runs without a display.
QTEST_GUILESS_MAIN(TestProcedureText)
#include "test_procedure_text.moc"
