// The model of the three simulated supplies: identities, set and read-back
// formats, constant voltage / constant current into the load, outputs off,
// the KTR-150's fixed output, unknown commands, the fault options and the
// text helpers the simulators share.

#include "sim/simmodel.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <cstdio>
#include <cstdlib>

using psusim::Instrument;
using psusim::Model;

Q_DECLARE_METATYPE(Model)

namespace {

std::string s(const QString &q) { return q.toStdString(); }

Model model(const QString &name)
{
    Model m = Model::KTR720N;
    if (!psusim::modelFromName(s(name), m))
        qFatal("bad model name in test data");
    return m;
}

// Feeds every command of the list and returns the reply to the last one.
QByteArray run(Instrument &inst, const QStringList &commands)
{
    std::string reply;
    for (const QString &c : commands)
        reply = inst.handle(s(c));
    return QByteArray::fromStdString(reply);
}

} // namespace

class TestSimModel : public QObject
{
    Q_OBJECT
private slots:
    void identity_data();
    void identity();
    void readback_data();
    void readback();
    void legacySetCommandsAnswerOk_data();
    void legacySetCommandsAnswerOk();
    void fixedOutputFollowsVdd_data();
    void fixedOutputFollowsVdd();
    void unknownCommandsGetNoAnswer_data();
    void unknownCommandsGetNoAnswer();
    void badPartsOfCombinedTextAreSkipped();
    void loads();
    void receivedCommandsAreKept();
    void stateText();
    void quirks_data();
    void quirks();
    void floodOnlyOnce();
    void garbageIsNeverANumber();
    void numbersIgnoreTheLocale();
    void escapes_data();
    void escapes();
    void logLineFormat();
    void parseNumber_data();
    void parseNumber();
};

// The identity texts hold what the tool's identity check looks for (the
// KTR-150's check is the case-sensitive "er"); the wrong identity query gets
// no answer, so a model mix-up fails the check.
void TestSimModel::identity_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("mustContain");
    QTest::addColumn<QString>("mustNotContain");

    QTest::newRow("KTR-150 VERSION") << "KTR-150"
                                     << "VERSION"
                                     << "er"
                                     << "\r";
    QTest::newRow("KTR-720N *IDN?") << "KTR-720N"
                                    << "*IDN?"
                                    << "720"
                                    << "6480";
    QTest::newRow("KTR-720N names itself") << "KTR-720N"
                                           << "*IDN?"
                                           << ",KTR-720N,"
                                           << "\n";
    QTest::newRow("DVX-6480 *IDN?") << "DVX-6480"
                                    << "*IDN?"
                                    << "6480"
                                    << "720";
    QTest::newRow("DVX-6480 names itself") << "DVX-6480"
                                           << "*IDN?"
                                           << ",DVX-6480,"
                                           << "\n";
    QTest::newRow("KTR-150 ignores *IDN?") << "KTR-150"
                                           << "*IDN?"
                                           << ""
                                           << "";
    QTest::newRow("KTR-720N ignores VERSION") << "KTR-720N"
                                              << "VERSION"
                                              << ""
                                              << "";
    QTest::newRow("DVX-6480 ignores VERSION") << "DVX-6480"
                                              << "VERSION"
                                              << ""
                                              << "";
}

void TestSimModel::identity()
{
    QFETCH(QString, model);
    QFETCH(QString, command);
    QFETCH(QString, mustContain);
    QFETCH(QString, mustNotContain);

    Instrument inst(::model(model));
    const QString reply = QString::fromStdString(inst.handle(s(command)));
    if (mustContain.isEmpty()) {
        QCOMPARE(reply, QString());
        return;
    }
    QVERIFY2(reply.contains(mustContain, Qt::CaseSensitive), qPrintable(reply));
    QVERIFY2(!reply.contains(mustNotContain), qPrintable(reply));
}

// Set texts as the tool's run sends them, then the read-back queries: the
// numbers, decimals and units of each model; CV and CC into the 10 ohm load.
void TestSimModel::readback_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QByteArray>("reply");

    const QString set12 = "VSET1 5.00;ISET1 1.000;OUT1 1;VSET2 12.00;ISET2 0.200;OUT2 1;";
    // KTR-720N: two decimals for volts, three for amperes.
    QTest::newRow("720N CV volts") << "KTR-720N" << QStringList{set12, "VOUT1?;"} << QByteArray("5.00V");
    QTest::newRow("720N CV amps") << "KTR-720N" << QStringList{set12, "IOUT1?;"} << QByteArray("0.500A");
    QTest::newRow("720N CC volts") << "KTR-720N" << QStringList{set12, "VOUT2?;"} << QByteArray("2.00V");
    QTest::newRow("720N CC amps") << "KTR-720N" << QStringList{set12, "IOUT2?;"} << QByteArray("0.200A");
    QTest::newRow("720N CV/CC edge") << "KTR-720N" << QStringList{"VSET3 5.00;ISET3 0.500;OUT3 1;", "IOUT3?;"}
                                     << QByteArray("0.500A");
    QTest::newRow("720N output 3") << "KTR-720N" << QStringList{"VSET3 3.30;ISET3 2.000;OUT3 1;", "VOUT3?;"}
                                   << QByteArray("3.30V");
    QTest::newRow("720N off") << "KTR-720N" << QStringList{set12, "OUT1 0;OUT2 0;", "VOUT1?;"} << QByteArray("0.00V");
    QTest::newRow("720N off amps") << "KTR-720N" << QStringList{set12, "OUT1 0;OUT2 0;", "IOUT2?;"}
                                   << QByteArray("0.000A");
    QTest::newRow("720N never on") << "KTR-720N" << QStringList{"VSET1 5.00;ISET1 1.000;", "VOUT1?;"}
                                   << QByteArray("0.00V");
    QTest::newRow("720N other outputs stay")
        << "KTR-720N" << QStringList{set12, "OUT1 0;", "VOUT2?;"} << QByteArray("2.00V");
    QTest::newRow("720N two queries at once")
        << "KTR-720N" << QStringList{set12, "VOUT1?;IOUT1?;"} << QByteArray("5.00V;0.500A");
    QTest::newRow("720N setting read back") << "KTR-720N" << QStringList{set12, "VSET2?;"} << QByteArray("12.00V");
    QTest::newRow("720N rounding") << "KTR-720N" << QStringList{"VSET1 1.23456;ISET1 1;OUT1 1;", "VOUT1?;"}
                                   << QByteArray("1.23V");
    QTest::newRow("720N set text answers nothing") << "KTR-720N" << QStringList{set12} << QByteArray();
    QTest::newRow("720N switch-off answers nothing")
        << "KTR-720N" << QStringList{set12, "OUT1 0;OUT2 0;"} << QByteArray();
    QTest::newRow("720N empty text") << "KTR-720N" << QStringList{""} << QByteArray();
    // DVX-6480: three and four decimals.
    QTest::newRow("6480 CV volts") << "DVX-6480" << QStringList{"VSET1 12.000;ISET1 2.0000;OUT1 1;", "VOUT1?;"}
                                   << QByteArray("12.000V");
    QTest::newRow("6480 CV amps") << "DVX-6480" << QStringList{"VSET1 12.000;ISET1 2.0000;OUT1 1;", "IOUT1?;"}
                                  << QByteArray("1.2000A");
    QTest::newRow("6480 CC volts") << "DVX-6480" << QStringList{"VSET2 12.000;ISET2 0.5120;OUT2 1;", "VOUT2?;"}
                                   << QByteArray("5.120V");
    QTest::newRow("6480 CC amps") << "DVX-6480" << QStringList{"VSET2 12.000;ISET2 0.5120;OUT2 1;", "IOUT2?;"}
                                  << QByteArray("0.5120A");
    QTest::newRow("6480 off") << "DVX-6480" << QStringList{"VSET3 1;ISET3 1;OUT3 1;", "OUT3 0;", "IOUT3?;"}
                              << QByteArray("0.0000A");
    // KTR-150: one command per exchange, the reading, CR LF, "OK".
    const QStringList legacy{"VSET1 5.00", "ISET1 1.000", "VSET2 12.00", "ISET2 0.200", "OUT1"};
    QTest::newRow("150 CV volts") << "KTR-150" << (legacy + QStringList{"VOUT1?;"}) << QByteArray("5.00\r\nOK");
    QTest::newRow("150 CV amps") << "KTR-150" << (legacy + QStringList{"IOUT1?;"}) << QByteArray("0.500\r\nOK");
    QTest::newRow("150 CC volts") << "KTR-150" << (legacy + QStringList{"VOUT2?;"}) << QByteArray("2.00\r\nOK");
    QTest::newRow("150 CC amps") << "KTR-150" << (legacy + QStringList{"IOUT2?;"}) << QByteArray("0.200\r\nOK");
    QTest::newRow("150 off") << "KTR-150" << (legacy + QStringList{"OUT0", "VOUT1?;"}) << QByteArray("0.00\r\nOK");
    QTest::newRow("150 off amps") << "KTR-150" << (legacy + QStringList{"OUT0", "IOUT2?;"})
                                  << QByteArray("0.000\r\nOK");
    QTest::newRow("150 before OUT1") << "KTR-150" << QStringList{"VSET1 5.00", "ISET1 1.000", "VOUT1?;"}
                                     << QByteArray("0.00\r\nOK");
    QTest::newRow("150 query without ;") << "KTR-150" << (legacy + QStringList{"VOUT1?"}) << QByteArray("5.00\r\nOK");
}

void TestSimModel::readback()
{
    QFETCH(QString, model);
    QFETCH(QStringList, commands);
    QFETCH(QByteArray, reply);

    Instrument inst(::model(model));
    QCOMPARE(run(inst, commands), reply);
}

void TestSimModel::legacySetCommandsAnswerOk_data()
{
    QTest::addColumn<QString>("command");
    for (const char *c :
         {"VSET1 5.00", "ISET1 1.000", "VSET2 12.00", "ISET2 0.200", "OUT1", "OUT0", "VDD3", "VDD5", "VDD0", "VSET1 0"})
        QTest::newRow(c) << c;
}

void TestSimModel::legacySetCommandsAnswerOk()
{
    QFETCH(QString, command);
    Instrument inst(Model::KTR150);
    QCOMPARE(QByteArray::fromStdString(inst.handle(s(command))), QByteArray("OK"));
}

void TestSimModel::fixedOutputFollowsVdd_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<double>("vdd");

    QTest::newRow("starts off") << QStringList{"VERSION"} << 0.0;
    QTest::newRow("VDD3") << QStringList{"VDD3"} << 3.3;
    QTest::newRow("VDD5") << QStringList{"VDD5"} << 5.0;
    QTest::newRow("VDD3 then VDD5") << QStringList{"VDD3", "VDD5"} << 5.0;
    QTest::newRow("VDD0 switches off") << QStringList{"VDD5", "VDD0"} << 0.0;
    QTest::newRow("OUT0 leaves it") << QStringList{"VDD3", "OUT1", "OUT0"} << 3.3;
    QTest::newRow("unknown VDD4") << QStringList{"VDD3", "VDD4"} << 3.3;
}

void TestSimModel::fixedOutputFollowsVdd()
{
    QFETCH(QStringList, commands);
    QFETCH(double, vdd);
    Instrument inst(Model::KTR150);
    run(inst, commands);
    QCOMPARE(inst.vdd(), vdd);
}

// No answer and no change of state.
void TestSimModel::unknownCommandsGetNoAnswer_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("command");

    const char *common[] = {"FOO",         "*IDN",       "VOUT4?;", "VOUT0?;",  "OUT1 2;", "VSET1 abc;", "VSET1 -1;",
                            "VSET1 5,00;", "VSET1 nan;", "VSET1;",  "VOUT1? 3", "*IDN? X", "\x01",       ";;;"};
    for (const char *m : {"KTR-720N", "DVX-6480"})
        for (const char *c : common)
            QTest::addRow("%s %s", m, c) << m << c;
    for (const char *c : {"FOO", "", "VERSION 2", "VOUT3?;", "IOUT3?;", "VSET3 5.00", "VSET1 abc", "VSET1", "VSET1 -1",
                          "VSET1 5,00", "VSET1 5.00;ISET1 1.000", "OUT2", "OUT1 1;", "VDD4", "VOUT1?;IOUT1?;"})
        QTest::addRow("KTR-150 %s", c) << "KTR-150" << c;
}

void TestSimModel::unknownCommandsGetNoAnswer()
{
    QFETCH(QString, model);
    QFETCH(QString, command);

    Instrument inst(::model(model));
    const QStringList setup = inst.model() == Model::KTR150 ? QStringList{"VSET1 5.00", "ISET1 1.000", "OUT1"}
                                                            : QStringList{"VSET1 5.00;ISET1 1.000;OUT1 1;"};
    run(inst, setup);
    const std::string before = inst.stateText();
    QCOMPARE(QByteArray::fromStdString(inst.handle(s(command))), QByteArray());
    // Only the command counter and the last command change.
    auto settings = [](const std::string &state) {
        QStringList lines = QString::fromStdString(state).split('\n');
        lines.removeIf([](const QString &l) { return l.startsWith("commands=") || l.startsWith("last="); });
        return lines;
    };
    QCOMPARE(settings(inst.stateText()), settings(before));
}

void TestSimModel::badPartsOfCombinedTextAreSkipped()
{
    Instrument inst(Model::KTR720N);
    QCOMPARE(inst.handle("VSET1 abc;ISET1 0.5;BOGUS 1;OUT1 1;VSET1 3"), std::string());
    QCOMPARE(inst.output(1).vset, 3.0);
    QCOMPARE(inst.output(1).iset, 0.5);
    QVERIFY(inst.output(1).on);
    QCOMPARE(inst.handle(" vout1? ; ioUT1?"), std::string("3.00V;0.300A"));
}

void TestSimModel::loads()
{
    Instrument inst(Model::KTR720N);
    QCOMPARE(inst.output(2).load, 10.0);
    QVERIFY(inst.setLoad(2, 4.0));
    QVERIFY(!inst.setLoad(2, 0.0));
    QVERIFY(!inst.setLoad(2, -1.0));
    QVERIFY(!inst.setLoad(4, 5.0));
    QCOMPARE(inst.output(2).load, 4.0);
    inst.handle("VSET2 12;ISET2 1;OUT2 1;");
    QCOMPARE(inst.handle("VOUT2?;"), std::string("4.00V")); // CC: 1 A x 4 ohm
    QVERIFY(inst.setLoad(2, 100.0));
    QCOMPARE(inst.handle("VOUT2?;"), std::string("12.00V")); // CV
    QCOMPARE(inst.handle("IOUT2?;"), std::string("0.120A"));

    Instrument legacy(Model::KTR150);
    QCOMPARE(legacy.outputCount(), 2);
    QVERIFY(!legacy.setLoad(3, 5.0));
}

void TestSimModel::receivedCommandsAreKept()
{
    Instrument inst(Model::KTR720N);
    const auto t0 = std::chrono::system_clock::now();
    inst.handle("*IDN?");
    inst.handle("");
    inst.handle("VOUT1?;\r");
    QCOMPARE(inst.commandCount(), std::uint64_t(3));
    QCOMPARE(inst.received().size(), std::size_t(3));
    QCOMPARE(inst.received()[0].text, std::string("*IDN?"));
    QCOMPARE(inst.received()[1].text, std::string());
    QCOMPARE(inst.received()[2].text, std::string("VOUT1?;\r"));
    QVERIFY(inst.received()[0].when >= t0);
    QVERIFY(inst.received()[2].when >= inst.received()[0].when);

    const auto when = t0 - std::chrono::hours(1);
    inst.handle("OUT1 0;", when);
    QVERIFY(inst.received().back().when == when);

    inst.setHistoryLimit(2);
    inst.handle("X");
    QCOMPARE(inst.received().size(), std::size_t(2));
    QCOMPARE(inst.received().front().text, std::string("OUT1 0;"));
    QCOMPARE(inst.commandCount(), std::uint64_t(5));
}

void TestSimModel::stateText()
{
    Instrument inst(Model::KTR150);
    run(inst, {"VSET1 5.00", "ISET1 1.000", "VSET2 12", "ISET2 0.2", "OUT1", "VDD3", "A\tB"});
    QCOMPARE(QString::fromStdString(inst.stateText("12.")),
             QString("12.model=KTR-150\n12.commands=7\n12.last=A\\tB\n"
                     "12.out1.on=1\n12.out1.vset=5\n12.out1.iset=1\n12.out1.load=10\n12.out1.v=5\n12.out1.i=0.5\n"
                     "12.out2.on=1\n12.out2.vset=12\n12.out2.iset=0.2\n12.out2.load=10\n12.out2.v=2\n12.out2.i=0.2\n"
                     "12.vdd=3.3\n"));
    Instrument three(Model::DVX6480);
    const QString text = QString::fromStdString(three.stateText());
    QVERIFY(text.startsWith("model=DVX-6480\ncommands=0\nlast=\nout1.on=0\n"));
    QVERIFY(text.contains("\nout3.i=0\nvdd=0\n"));
}

void TestSimModel::quirks_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<long>("flood");
    QTest::addColumn<QByteArray>("fixed");
    QTest::addColumn<QByteArray>("modelReply");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("plain") << false << 0L << QByteArray() << QByteArray("5.00V") << QByteArray("5.00V\r\n");
    QTest::newRow("no answer stays none") << false << 5L << QByteArray("x") << QByteArray() << QByteArray();
    QTest::newRow("silent") << true << 0L << QByteArray() << QByteArray("5.00V") << QByteArray();
    QTest::newRow("silent beats flood") << true << 3L << QByteArray() << QByteArray("5.00V") << QByteArray();
    QTest::newRow("flood") << false << 30L << QByteArray("x") << QByteArray("5.00V")
                           << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZABCD");
    QTest::newRow("fixed as is") << false << 0L << QByteArray("ab\0cd", 5) << QByteArray("5.00V")
                                 << QByteArray("ab\0cd", 5);
}

void TestSimModel::quirks()
{
    QFETCH(bool, silent);
    QFETCH(long, flood);
    QFETCH(QByteArray, fixed);
    QFETCH(QByteArray, modelReply);
    QFETCH(QByteArray, sent);

    psusim::Quirks q;
    q.silent = silent;
    q.flood = flood;
    q.hasFixedReply = !fixed.isNull();
    q.fixedReply = fixed.toStdString();
    std::mt19937 rng(1);
    QCOMPARE(QByteArray::fromStdString(q.shape(modelReply.toStdString(), "\r\n", rng)), sent);
}

void TestSimModel::floodOnlyOnce()
{
    psusim::Quirks q;
    q.flood = 5000;
    std::mt19937 rng(1);
    QCOMPARE(q.shape("", "\r\n", rng), std::string()); // a set text does not use it up
    const std::string flood = q.shape("5.00V", "\r\n", rng);
    QCOMPARE(flood.size(), std::size_t(5000));
    QCOMPARE(flood.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
    QCOMPARE(q.shape("5.00V", "", rng), std::string("5.00V"));
}

void TestSimModel::garbageIsNeverANumber()
{
    psusim::Quirks q;
    q.garbage = true;
    std::mt19937 rng(7);
    const QRegularExpression forbidden("[0-9eEnN.,+\\- ]");
    for (int i = 0; i < 200; ++i) {
        const QByteArray g = QByteArray::fromStdString(q.shape("12.00V", "\r\n", rng));
        QVERIFY(g.endsWith("\r\n"));
        const QByteArray body = g.chopped(2);
        QVERIFY(body.size() >= 4);
        for (const char c : body)
            QVERIFY2(c > 32 && c < 127, body.constData());
        QVERIFY2(!QString::fromLatin1(body).contains(forbidden), body.constData());
        bool ok = true;
        QString::fromLatin1(body).toDouble(&ok);
        QVERIFY(!ok);
    }
}

// A process whose numeric locale writes a decimal comma (as the tool's may,
// since Qt applies the user's locale) still reads and writes points.
void TestSimModel::numbersIgnoreTheLocale()
{
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    QTemporaryDir dir;
    bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.utf8");
    if (!comma) {
        // Build a minimal locale with a decimal comma.
        QFile src(dir.filePath("comma.src"));
        QVERIFY(src.open(QIODevice::WriteOnly));
        src.write("LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\nLC_NUMERIC\ndecimal_point \",\"\n"
                  "thousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
        src.close();
        QProcess localedef;
        localedef.setProcessChannelMode(QProcess::MergedChannels);
        localedef.setStandardOutputFile(QProcess::nullDevice());
        localedef.start("localedef", {"-c", "-i", src.fileName(), "-f", "UTF-8", dir.filePath("xx_COMMA.UTF-8")});
        localedef.waitForFinished(30000);
        qputenv("LOCPATH", dir.path().toLocal8Bit());
        comma = std::setlocale(LC_NUMERIC, "xx_COMMA.UTF-8") != nullptr;
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    if (!comma || std::string(probe) != "0,5") {
        std::setlocale(LC_NUMERIC, old.c_str());
        qunsetenv("LOCPATH");
        QSKIP("no locale with a decimal comma can be set up here");
    }
    Instrument inst(Model::DVX6480);
    inst.handle("VSET1 5.5;ISET1 0.25;OUT1 1;VSET2 7,5;");
    const std::string v = inst.handle("VOUT1?;");
    const std::string i = inst.handle("IOUT1?;");
    const double vset2 = inst.output(2).vset;
    const std::string state = inst.stateText();
    std::setlocale(LC_NUMERIC, old.c_str());
    qunsetenv("LOCPATH");
    QCOMPARE(v, std::string("2.500V"));
    QCOMPARE(i, std::string("0.2500A"));
    QCOMPARE(vset2, 0.0); // a comma is not a decimal separator for the instrument
    QVERIFY(state.find("out1.vset=5.5\n") != std::string::npos);
}

void TestSimModel::escapes_data()
{
    QTest::addColumn<QByteArray>("escaped");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("roundTrip"); // escapeBytes gives exactly "escaped"

    QTest::newRow("plain") << QByteArray("VOUT1?;") << QByteArray("VOUT1?;") << true;
    QTest::newRow("cr lf tab") << QByteArray("a\\r\\n\\tb") << QByteArray("a\r\n\tb") << true;
    QTest::newRow("backslash") << QByteArray("a\\\\b") << QByteArray("a\\b") << true;
    QTest::newRow("control hex") << QByteArray("\\x01\\x7F\\xFF") << QByteArray("\x01\x7f\xff") << true;
    QTest::newRow("zero") << QByteArray("ab\\0cd\\r\\n") << QByteArray("ab\0cd\r\n", 7) << false;
    QTest::newRow("octal") << QByteArray("\\101\\0123") << QByteArray("A\n3") << false;
    QTest::newRow("short hex") << QByteArray("\\x2c\\x3aX") << QByteArray(",:X") << false;
    QTest::newRow("blanks kept") << QByteArray("  12.00V  ") << QByteArray("  12.00V  ") << true;
}

void TestSimModel::escapes()
{
    QFETCH(QByteArray, escaped);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, roundTrip);

    std::string out;
    QVERIFY(psusim::unescapeC(escaped.toStdString(), out));
    QCOMPARE(QByteArray::fromStdString(out), bytes);
    const QByteArray back = QByteArray::fromStdString(psusim::escapeBytes(bytes.toStdString()));
    if (roundTrip)
        QCOMPARE(back, escaped);
    for (const char c : back)
        QVERIFY(c >= 32 && c < 127);

    for (const char *bad : {"\\", "ab\\", "\\q", "\\x", "\\777"})
        QVERIFY2(!psusim::unescapeC(bad, out), bad);
}

void TestSimModel::logLineFormat()
{
    const auto t = std::chrono::system_clock::now();
    const QString line = QString::fromStdString(psusim::logLine(t, "VSET1 5\r\n\x02"));
    QVERIFY2(
        QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\tVSET1 5\\\\r\\\\n\\\\x02\n$").match(line).hasMatch(),
        qPrintable(line));
    QCOMPARE(QString::fromStdString(psusim::logLine(t, "")), line.left(12) + "\t\n");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    QCOMPARE(line.mid(9, 3).toInt(), int(ms));
}

void TestSimModel::parseNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    QTest::newRow("int") << "5" << true << 5.0;
    QTest::newRow("decimals") << "5.00" << true << 5.0;
    QTest::newRow("blanks") << "  0.512 " << true << 0.512;
    QTest::newRow("plus") << "+1.5" << true << 1.5;
    QTest::newRow("exponent") << "1e-3" << true << 0.001;
    QTest::newRow("point only at start") << ".5" << true << 0.5;
    QTest::newRow("comma") << "5,00" << false << 0.0;
    QTest::newRow("unit") << "5V" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
    QTest::newRow("inf") << "inf" << false << 0.0;
    QTest::newRow("double sign") << "+-1" << false << 0.0;
}

void TestSimModel::parseNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    double v = -1.0;
    QCOMPARE(psusim::parseNumber(s(text), v), ok);
    if (ok)
        QCOMPARE(v, value);
}

QTEST_GUILESS_MAIN(TestSimModel)
#include "test_sim_model.moc"
