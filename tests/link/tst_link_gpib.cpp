// The link over GPIB through the simulated driver library (libgpib.so.0 found through
// LD_LIBRARY_PATH), configured with a few instruments at their addresses.
#include "app/globals.h"
#include "app/seams.h"
#include "link/comm.h"
#include "link/simproc.h"
#include "ui/log.h"

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Compared whole with what comm_io returns for *IDN?, so it has no line end.
const QString kIdn720 = QStringLiteral("CORVANE,KTR-720N,SN000123,V2.01");

// Letters A to Z over and over: index 25 is Z, index 26 is A again. In the 4095 letters expected
// from address 14 a lost byte shifts the pattern, which a run of one letter would hide.
QString floodText(int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar('A' + i % 26);
    return s;
}

} // namespace

// Drives the global theLink through comm_open and comm_io and checks each step from outside: the
// returned code or text, the lines in the log widget, and the commands the simulated instrument
// wrote to its own log file. Because theLink is shared by the tests, each one starts with
// resetLink and closes the link at its end. The message box handler collects texts in boxes, which
// must stay empty.
class TestLinkGpib : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp;
    QPlainTextEdit sysLog, outLog;
    QStringList boxes;

    QStringList logLines() const { return simtest::logLinesOf(sysLog); }
    QStringList unstampedLog() const { return simtest::unstampedLinesOf(sysLog); }
    // Addresses map to files: for 12 this reads gpib-12.log, the name the simulator makes from the
    // %d in PSU_GPIBSIM_LOG.
    QStringList received(int addr) const
    {
        return simtest::commandsIn(tmp->path() + QStringLiteral("/gpib-%1.log").arg(addr));
    }
    void clearLogs()
    {
        // An empty text with -1 empties the log instead of adding a line.
        showMsg(QString(), -1);
        boxes.clear();
    }
    void resetLink(int addr)
    {
        // A fresh object drops the descriptor and term left by the previous row.
        theLink = _comm();
        theLink.mode = 0;
        theLink.gpib_addr = addr;
    }

private slots:
    void initTestCase()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        exeDir = tmp->path() + QLatin1Char('/');
        // Must come before the first comm_open, whose log line is read back from sysLog.
        attachLogs(&sysLog, &outLog, {});
        seams::setMessageBoxHandler([this](const QString &t) { boxes << t; });
        // Only the simulated library reads these.
        qputenv("PSU_GPIBSIM_DEVICES", "12=KTR-720N,13=KTR-720N:silent,14=KTR-720N:flood=5000,"
                                       "15=KTR-720N:ibdev-err,16=KTR-720N:fixed-reply=\\t 7.50V\\r\\n\\0junk");
        qputenv("PSU_GPIBSIM_LOG", QFile::encodeName(tmp->path() + QStringLiteral("/gpib-%d.log")));
    }
    // Qt Test calls this before each data row, so a row sees only its own lines and boxes.
    void init() { clearLogs(); }

    void open_data();
    void open();
    void exchange_data();
    void exchange();
    void plainWriteDoesNotWait();
};

// Opening and closing: result codes, the log line, term and the descriptor.
void TestLinkGpib::open_data()
{
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("rtnv");
    QTest::addColumn<QString>("line");
    QTest::newRow("address 12") << 12 << 10 << "Gpib addr#12 initial ok";
    QTest::newRow("driver reports an error") << 15 << -12 << "Gpib addr#15 initial fail (-12)";
}

void TestLinkGpib::open()
{
    QFETCH(int, addr);
    QFETCH(int, rtnv);
    QFETCH(QString, line);
    resetLink(addr);
    // Set to 1 beforehand so that the 0 checked below proves the open resets it, on failure too.
    theLink.term = 1;
    QCOMPARE(comm_open(&theLink, true), rtnv);
    QCOMPARE(logLines(), QStringList{line});
    QCOMPARE(theLink.term, 0);
    QVERIFY(theLink.gpib_ud != -1); // also after -12
    if (rtnv > 0)
        QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), kIdn720);
    clearLogs();
    // Closing reports 11 and logs success even for address 15, whose open gave -12.
    QCOMPARE(comm_open(&theLink, false), 11);
    QCOMPARE(logLines(), QStringList{QStringLiteral("Gpib addr#%1 offline ok").arg(addr)});
    QVERIFY(boxes.isEmpty());
}

// One exchange: returned text, log lines, what the instrument received.
void TestLinkGpib::exchange_data()
{
    QTest::addColumn<int>("addr");
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<int>("query");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("log"); // without time stamps
    QTest::addColumn<QStringList>("received");
    const QStringList idn{QStringLiteral("*IDN?")};

    QTest::newRow("query") << 12 << "*IDN?" << 1 << kIdn720 << QStringList{"Gpib0#12 > *IDN?", "Gpib0#12 < " + kIdn720}
                           << idn;
    QTest::newRow("blanks sent, not logged") << 12 << " *IDN?  " << 1 << kIdn720
                                             << QStringList{"Gpib0#12 > *IDN?", "Gpib0#12 < " + kIdn720}
                                             << QStringList{" *IDN?  "};
    QTest::newRow("plain write") << 12 << "VSET1 5;OUT1 1" << 0 << "command sent"
                                 << QStringList{"Gpib0#12 > VSET1 5;OUT1 1"} << QStringList{"VSET1 5;OUT1 1"};
    // Leaves one empty entry in the instrument's log, unlike the empty list of the failed write
    // below.
    QTest::newRow("empty command: a 0-byte write") << 12 << "" << 0 << "command sent" << QStringList{"Gpib0#12 > "}
                                                   << QStringList{""};
    // The command arrives; only the read that follows fails.
    QTest::newRow("time-out") << 13 << "*IDN?" << 1 << "ibrd error" << QStringList{"Gpib0#13 > *IDN?", "ibrd error"}
                              << idn;
    QTest::newRow("reply cut to 4095 bytes") << 14 << "*IDN?" << 1 << floodText(4095)
                                             << QStringList{"Gpib0#14 > *IDN?", "Gpib0#14 < " + floodText(4095)}
                                             << idn;
    // The zero byte drops "junk", then the TAB and blank in front and the CR LF behind are
    // trimmed, which leaves 7.50V.
    QTest::newRow("trimmed, cut at the zero byte") << 16 << "VOUT1?;" << 1 << "7.50V"
                                                   << QStringList{"Gpib0#16 > VOUT1?;", "Gpib0#16 < 7.50V"}
                                                   << QStringList{"VOUT1?;"};
    // Address 20 is not in PSU_GPIBSIM_DEVICES, yet its open gives 10 like the others; the write
    // is the first call to fail.
    QTest::newRow("no instrument: write fails") << 20 << "*IDN?" << 1 << "ibwrt error"
                                                << QStringList{"Gpib0#20 > *IDN?", "ibwrt error"} << QStringList{};
}

void TestLinkGpib::exchange()
{
    QFETCH(int, addr);
    QFETCH(QString, cmd);
    QFETCH(int, query);
    QFETCH(QString, reply);
    QFETCH(QStringList, log);
    QFETCH(QStringList, received);
    // Several rows use address 12 and one log file; without this, received() would also return the
    // commands of earlier rows.
    QFile::remove(tmp->path() + QStringLiteral("/gpib-%1.log").arg(addr));
    resetLink(addr);
    QCOMPARE(comm_open(&theLink, true), 10);
    // Removes the "initial ok" line, which would otherwise lead the compared log.
    clearLogs();
    QCOMPARE(comm_io(&theLink, cmd, query), reply);
    QCOMPARE(unstampedLog(), log);
    // Exchange lines must end in a time stamp; error lines such as "ibrd error" are not checked
    // for one.
    for (const QString &l : logLines())
        if (l.startsWith(QStringLiteral("Gpib0#")))
            QVERIFY2(simtest::stampAtEnd().match(l).hasMatch(), qPrintable(l));
    // The fetched list hides the method of the same name, hence this->.
    QCOMPARE(this->received(addr), received);
    QVERIFY(boxes.isEmpty());
    QCOMPARE(comm_open(&theLink, false), 11);
}

// A plain GPIB write returns at once: no event is handled on the way.
void TestLinkGpib::plainWriteDoesNotWait()
{
    resetLink(12);
    QCOMPARE(comm_open(&theLink, true), 10);
    bool handled = false;
    // A zero timer fires only when events are processed, so it shows whether comm_io handled any.
    // It is started after the open, which therefore cannot use it up.
    QTimer::singleShot(0, [&] { handled = true; });
    QCOMPARE(comm_io(&theLink, QStringLiteral("OUT1 0"), 0), QStringLiteral("command sent"));
    QVERIFY(!handled);
    QCOMPARE(comm_io(&theLink, QStringLiteral("OUT1?"), 1), QStringLiteral("0")); // a query waits
    QVERIFY(handled);
    QCOMPARE(comm_open(&theLink, false), 11);
}

QTEST_MAIN(TestLinkGpib)
#include "tst_link_gpib.moc"
