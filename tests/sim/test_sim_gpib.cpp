// The simulated GPIB driver library, loaded with dlopen as the tool loads
// the driver: a query through ibdev / ibwrt / ibrd / ibonl with the status
// from ThreadIbsta / ThreadIbcntl and the variables ibsta / ibcntl, read
// time-outs, absent devices, reads cut at the count asked for, and the
// configuration, log and state files.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>

#include <dlfcn.h>

namespace {

constexpr int ERR = 0x8000;
constexpr int TIMO = 0x4000;
constexpr int END = 0x2000;

struct Driver {
    void *handle = nullptr;
    int (*ibdev)(int, int, int, int, int, int) = nullptr;
    int (*ibwrt)(int, const void *, long) = nullptr;
    int (*ibrd)(int, void *, long) = nullptr;
    int (*ibonl)(int, int) = nullptr;
    int (*ibclr)(int) = nullptr;
    int (*ThreadIbsta)() = nullptr;
    long (*ThreadIbcntl)() = nullptr;
    int *ibsta = nullptr;
    long *ibcntl = nullptr;

    // The tool's Connect: board 0, no secondary address, time-out code 11
    // (one second), EOI on, no end character.
    int open(int pad) { return ibdev(0, pad, 0, 11, 1, 0); }
    int write(int ud, const QByteArray &cmd) { return ibwrt(ud, cmd.constData(), cmd.size()); }
    QByteArray read(int ud, long count = 4095)
    {
        QByteArray buf(4096, '\0');
        ibrd(ud, buf.data(), count);
        return (ThreadIbsta() & ERR) ? QByteArray("<ERR>") : buf.left(int(ThreadIbcntl()));
    }
    QByteArray query(int ud, const QByteArray &cmd)
    {
        if (write(ud, cmd) & ERR)
            return "<write ERR>";
        return read(ud);
    }
};

template <typename T>
bool resolve(void *h, const char *name, T &out)
{
    out = reinterpret_cast<T>(dlsym(h, name));
    return out != nullptr;
}

} // namespace

class TestSimGpib : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void queryThroughTheEntryPoints();
    void setTextThenReadBack_data();
    void setTextThenReadBack();
    void silentDeviceTimesOut();
    void timeOutFollowsTheTmoCode();
    void nothingAtTheAddress();
    void boardAndAddressRange_data();
    void boardAndAddressRange();
    void ibdevErrorOption();
    void readsAreCutAtTheCount();
    void floodOnce();
    void fixedReplyAndLatency();
    void offlineReleasesTheDescriptor();
    void deviceClearDropsPendingReplies();
    void faultsDuringASession();
    void stateLivesInTheProcess();
    void logAndStateFiles();

private:
    Driver d;
    QTemporaryDir dir;
};

void TestSimGpib::initTestCase()
{
    const QByteArray build = qgetenv("PSU_BUILD_DIR");
    QVERIFY2(!build.isEmpty(), "PSU_BUILD_DIR is not set");
    const QByteArray lib = QFile::encodeName(QDir(QString::fromLocal8Bit(build)).filePath("gpibsim/libgpib.so.0"));
    d.handle = dlopen(lib.constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(d.handle, dlerror());
    QVERIFY(resolve(d.handle, "ibdev", d.ibdev));
    QVERIFY(resolve(d.handle, "ibwrt", d.ibwrt));
    QVERIFY(resolve(d.handle, "ibrd", d.ibrd));
    QVERIFY(resolve(d.handle, "ibonl", d.ibonl));
    QVERIFY(resolve(d.handle, "ibclr", d.ibclr));
    QVERIFY(resolve(d.handle, "ThreadIbsta", d.ThreadIbsta));
    QVERIFY(resolve(d.handle, "ThreadIbcntl", d.ThreadIbcntl));
    QVERIFY(resolve(d.handle, "ibsta", d.ibsta));
    QVERIFY(resolve(d.handle, "ibcntl", d.ibcntl));
    QVERIFY(!dlsym(d.handle, "_ZN6psusim10InstrumentC1ENS_5ModelE")); // only the driver calls are exported
}

// Every test starts with fresh instruments: an empty configuration drops
// them at the next ibdev.
void TestSimGpib::init()
{
    qputenv("PSU_GPIBSIM_DEVICES", "");
    d.ibonl(d.open(1), 0);
    qputenv("PSU_GPIBSIM_DEVICES", "12=KTR-720N,5=DVX-6480,13=KTR-720N:silent,14=KTR-720N:flood=5000,"
                                   "7=KTR-720N:ibdev-err");
    qputenv("PSU_GPIBSIM_TIMEOUT_MS", "100");
    qunsetenv("PSU_GPIBSIM_LOG");
    qunsetenv("PSU_GPIBSIM_STATE");
}

void TestSimGpib::cleanupTestCase()
{
    if (d.handle)
        dlclose(d.handle);
}

void TestSimGpib::queryThroughTheEntryPoints()
{
    const int ud = d.open(12);
    QVERIFY(ud >= 0);
    QCOMPARE(d.ThreadIbsta() & ERR, 0);

    QCOMPARE(d.write(ud, "*IDN?") & ERR, 0);
    QCOMPARE(d.ThreadIbcntl(), 5L);
    QCOMPARE(*d.ibcntl, 5L);

    char buf[4096];
    const int sta = d.ibrd(ud, buf, 4095);
    QCOMPARE(sta & ERR, 0);
    QVERIFY(sta & END);
    QCOMPARE(sta, d.ThreadIbsta());
    QCOMPARE(*d.ibsta, sta);
    const QByteArray reply(buf, int(d.ThreadIbcntl()));
    QCOMPARE(reply, QByteArray("CORVANE,KTR-720N,SN000123,V2.01")); // EOI ends it: no CR LF
    QCOMPARE(*d.ibcntl, long(reply.size()));

    QCOMPARE(d.ibonl(ud, 0) & ERR, 0);
}

void TestSimGpib::setTextThenReadBack_data()
{
    QTest::addColumn<int>("pad");
    QTest::addColumn<QByteArray>("set");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray set = "VSET1 5.00;ISET1 1.000;OUT1 1;VSET2 12.00;ISET2 0.200;OUT2 1;";
    QTest::newRow("720N CV") << 12 << set << QByteArray("VOUT1?;") << QByteArray("5.00V");
    QTest::newRow("720N CC") << 12 << set << QByteArray("IOUT2?;") << QByteArray("0.200A");
    QTest::newRow("6480 CV") << 5 << set << QByteArray("IOUT1?;") << QByteArray("0.5000A");
    QTest::newRow("6480 CC") << 5 << set << QByteArray("VOUT2?;") << QByteArray("2.000V");
    QTest::newRow("6480 identity") << 5 << QByteArray("OUT1 0;OUT2 0;") << QByteArray("*IDN?")
                                   << QByteArray("CORVANE,DVX-6480,SN004807,V1.10");
    QTest::newRow("off") << 12 << QByteArray("OUT1 0;OUT2 0;") << QByteArray("VOUT2?;") << QByteArray("0.00V");
}

void TestSimGpib::setTextThenReadBack()
{
    QFETCH(int, pad);
    QFETCH(QByteArray, set);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, reply);

    const int ud = d.open(pad);
    QCOMPARE(d.write(ud, set) & ERR, 0);
    QCOMPARE(d.ThreadIbcntl(), long(set.size()));
    QCOMPARE(d.query(ud, query), reply);
    d.ibonl(ud, 0);
}

void TestSimGpib::silentDeviceTimesOut()
{
    const int ud = d.open(13);
    QCOMPARE(d.write(ud, "*IDN?") & ERR, 0);
    const auto t0 = std::chrono::steady_clock::now();
    char buf[64];
    const int sta = d.ibrd(ud, buf, 63);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    QVERIFY(sta & ERR);
    QVERIFY(sta & TIMO);
    QCOMPARE(d.ThreadIbcntl(), 0L);
    QVERIFY2(ms >= 95, qPrintable(QString::number(ms))); // waited the whole time-out
    // A set text on a talking device leaves nothing to read either.
    const int ud12 = d.open(12);
    d.write(ud12, "OUT1 0;");
    QCOMPARE(d.read(ud12), QByteArray("<ERR>"));
    d.ibonl(ud, 0);
    d.ibonl(ud12, 0);
}

// Without the override, ibdev's time-out code sets the wait (9 = 100 ms,
// 11 = 1 s, the tool's setting).
void TestSimGpib::timeOutFollowsTheTmoCode()
{
    qunsetenv("PSU_GPIBSIM_TIMEOUT_MS");
    const int ud = d.ibdev(0, 13, 0, 9, 1, 0);
    d.write(ud, "VOUT1?;");
    const auto t0 = std::chrono::steady_clock::now();
    QCOMPARE(d.read(ud), QByteArray("<ERR>"));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    QVERIFY2(ms >= 95 && ms < 900, qPrintable(QString::number(ms)));
    d.ibonl(ud, 0);
    QCOMPARE(d.ibdev(0, 13, 0, 18, 1, 0), -1); // no such code
}

// ibdev gives a descriptor for any address 1..30, as the real driver does;
// the write finds no listener there.
void TestSimGpib::nothingAtTheAddress()
{
    const int ud = d.open(20);
    QVERIFY(ud >= 0);
    QCOMPARE(d.ThreadIbsta() & ERR, 0);
    QVERIFY(d.write(ud, "*IDN?") & ERR);
    QVERIFY(*d.ibsta & ERR);
    QCOMPARE(d.ThreadIbcntl(), 0L);
    QCOMPARE(d.read(ud), QByteArray("<ERR>"));
    d.ibonl(ud, 0);
}

void TestSimGpib::boardAndAddressRange_data()
{
    QTest::addColumn<int>("board");
    QTest::addColumn<int>("pad");
    QTest::addColumn<bool>("ok");
    QTest::newRow("board 1") << 1 << 12 << false;
    QTest::newRow("address 0") << 0 << 0 << false;
    QTest::newRow("address 31") << 0 << 31 << false;
    QTest::newRow("address 1") << 0 << 1 << true;
    QTest::newRow("address 30") << 0 << 30 << true;
}

void TestSimGpib::boardAndAddressRange()
{
    QFETCH(int, board);
    QFETCH(int, pad);
    QFETCH(bool, ok);
    const int ud = d.ibdev(board, pad, 0, 11, 1, 0);
    QCOMPARE(ud != -1, ok);
    QCOMPARE((d.ThreadIbsta() & ERR) == 0, ok);
    if (ok)
        d.ibonl(ud, 0);
}

// The option behind the tool's "-12" path: a descriptor, but ERR set.
void TestSimGpib::ibdevErrorOption()
{
    const int ud = d.open(7);
    QVERIFY(ud != -1);
    QVERIFY(d.ThreadIbsta() & ERR);
    QVERIFY(*d.ibsta & ERR);
}

void TestSimGpib::readsAreCutAtTheCount()
{
    const int ud = d.open(12);
    d.write(ud, "*IDN?");
    char buf[16];
    int sta = d.ibrd(ud, buf, 8);
    QCOMPARE(sta & (ERR | END), 0); // no EOI yet
    QCOMPARE(QByteArray(buf, int(d.ThreadIbcntl())), QByteArray("CORVANE,"));
    QCOMPARE(d.read(ud), QByteArray("KTR-720N,SN000123,V2.01"));
    QVERIFY(d.ThreadIbsta() & END);
    // The rest of a cut reply comes before the next reply, one message per read.
    d.write(ud, "VOUT1?;");
    sta = d.ibrd(ud, buf, 3);
    QCOMPARE(sta & (ERR | END), 0);
    QCOMPARE(QByteArray(buf, int(d.ThreadIbcntl())), QByteArray("0.0"));
    d.write(ud, "IOUT1?;");
    QCOMPARE(d.read(ud), QByteArray("0V"));
    QCOMPARE(d.read(ud), QByteArray("0.000A"));
    QCOMPARE(d.read(ud), QByteArray("<ERR>"));
    d.ibonl(ud, 0);
}

// The tool reads at most 4095 bytes; a flood of 5000 comes as 4095 and the
// remaining 905, then the device answers normally.
void TestSimGpib::floodOnce()
{
    const int ud = d.open(14);
    d.write(ud, "VSET1 1;ISET1 1;OUT1 1;");
    const QByteArray first = d.query(ud, "VOUT1?;");
    QCOMPARE(first.size(), 4095);
    QCOMPARE(d.ThreadIbsta() & END, 0);
    QVERIFY(first.startsWith("ABCDEFGHIJKLMNOPQRSTUVWXYZA"));
    QCOMPARE(d.read(ud).size(), 905);
    QCOMPARE(d.query(ud, "VOUT1?;"), QByteArray("1.00V"));
    d.ibonl(ud, 0);
}

void TestSimGpib::fixedReplyAndLatency()
{
    qputenv("PSU_GPIBSIM_DEVICES", "3=KTR-720N:fixed-reply=corvane\\x2cktr-720n\\0x:latency=50,"
                                   "4=KTR-720N:latency=500,6=DVX-6480:garbage:load1=5");
    const int ud = d.open(3);
    const auto t0 = std::chrono::steady_clock::now();
    QCOMPARE(d.query(ud, "*IDN?"), QByteArray("corvane,ktr-720n\0x", 18));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    QVERIFY2(ms >= 45, qPrintable(QString::number(ms)));
    // A reply later than the time-out is not there when the read gives up.
    const int slow = d.open(4);
    QCOMPARE(d.query(slow, "*IDN?"), QByteArray("<ERR>"));
    QVERIFY(d.ThreadIbsta() & TIMO);
    const int g = d.open(6);
    const QByteArray garbage = d.query(g, "VOUT1?;");
    QCOMPARE(d.ThreadIbsta() & ERR, 0); // an answer, not a failure (garbage may hold any sign)
    QVERIFY(!garbage.isEmpty());
    QVERIFY(!QRegularExpression("[0-9.]").match(QString::fromLatin1(garbage)).hasMatch());
    for (int u : {ud, slow, g})
        d.ibonl(u, 0);
}

void TestSimGpib::offlineReleasesTheDescriptor()
{
    const int ud = d.open(12);
    d.write(ud, "*IDN?"); // a reply nobody reads ...
    QCOMPARE(d.ibonl(ud, 0) & ERR, 0);
    QVERIFY(d.write(ud, "*IDN?") & ERR); // the descriptor is gone
    QVERIFY(d.ibonl(ud, 0) & ERR);
    const int again = d.open(12);
    QVERIFY(again != ud);
    QVERIFY(d.read(again).contains("KTR-720N")); // ... stays with the instrument
    d.write(again, "*IDN?");
    QCOMPARE(d.ibclr(again) & ERR, 0); // until a device clear
    QCOMPARE(d.read(again), QByteArray("<ERR>"));
    d.ibonl(again, 0);
}

// ibclr drops the rest of a long reply and a reply still to come; the next query
// gets its own reply.
void TestSimGpib::deviceClearDropsPendingReplies()
{
    qputenv("PSU_GPIBSIM_DEVICES", "12=KTR-720N:late=1@300");
    const int late = d.open(12);
    QCOMPARE(d.query(late, "*IDN?"), QByteArray("<ERR>")); // 100 ms time-out, the reply comes at 300 ms
    QVERIFY(d.ThreadIbsta() & TIMO);
    QCOMPARE(d.ibclr(late) & ERR, 0);
    QTest::qWait(350);
    QCOMPARE(d.query(late, "VOUT1?;"), QByteArray("0.00V"));
    QVERIFY(d.ThreadIbsta() & END);

    qputenv("PSU_GPIBSIM_DEVICES", "12=KTR-720N:late=1@300,14=KTR-720N:flood=5000");
    const int flood = d.open(14);
    QCOMPARE(d.query(flood, "*IDN?").size(), 4095);
    QCOMPARE(d.ThreadIbsta() & END, 0);
    QCOMPARE(d.ibclr(flood) & ERR, 0);
    QCOMPARE(d.query(flood, "VOUT1?;"), QByteArray("0.00V"));
    QVERIFY(d.ibclr(12345) & ERR); // unknown descriptor
    for (int u : {late, flood})
        d.ibonl(u, 0);
}

// Faults that start in the middle of a session: silence after N commands, an
// instrument gone after N commands (every call fails at once), one late reply.
void TestSimGpib::faultsDuringASession()
{
    qputenv("PSU_GPIBSIM_DEVICES", "20=KTR-720N:silent-after=1,21=KTR-720N:gone-after=2,22=KTR-720N:late=2@50");
    const int silent = d.open(20), late = d.open(22);
    qputenv("PSU_GPIBSIM_TIMEOUT_MS", "2000"); // a time-out would show
    const int gone = d.open(21);
    QVERIFY(d.query(silent, "*IDN?").contains("KTR-720N"));
    QCOMPARE(d.query(silent, "*IDN?"), QByteArray("<ERR>"));
    QVERIFY(d.ThreadIbsta() & TIMO);

    QVERIFY(d.query(gone, "*IDN?").contains("KTR-720N"));
    QCOMPARE(d.write(gone, "OUT1 1") & ERR, 0); // the second command still arrives
    const auto t0 = std::chrono::steady_clock::now();
    QVERIFY(d.write(gone, "*IDN?") & ERR);
    QCOMPARE(d.read(gone), QByteArray("<ERR>"));
    QVERIFY(d.ibclr(gone) & ERR);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    QVERIFY2(ms < 1000, qPrintable(QString::number(ms))); // at once, no time-out

    QVERIFY(d.query(late, "*IDN?").contains("KTR-720N"));
    const auto t1 = std::chrono::steady_clock::now();
    QCOMPARE(d.query(late, "VOUT1?;"), QByteArray("0.00V"));
    const auto lateMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t1).count();
    QVERIFY2(lateMs >= 45, qPrintable(QString::number(lateMs)));
    for (int u : {silent, gone, late})
        d.ibonl(u, 0);
}

// Outputs stay on across Offline / Connect; a changed entry starts afresh.
void TestSimGpib::stateLivesInTheProcess()
{
    qputenv("PSU_GPIBSIM_DEVICES", "9=KTR-720N");
    int ud = d.open(9);
    d.write(ud, "VSET3 7.5;ISET3 2;OUT3 1;");
    d.ibonl(ud, 0);
    ud = d.open(9);
    QCOMPARE(d.query(ud, "VOUT3?;"), QByteArray("7.50V"));
    d.ibonl(ud, 0);

    qputenv("PSU_GPIBSIM_DEVICES", "9=KTR-720N:load3=2.5");
    ud = d.open(9);
    QCOMPARE(d.query(ud, "VOUT3?;"), QByteArray("0.00V"));
    d.write(ud, "VSET3 7.5;ISET3 2;OUT3 1;");
    QCOMPARE(d.query(ud, "VOUT3?;"), QByteArray("5.00V")); // CC into 2.5 ohm
    d.ibonl(ud, 0);

    qputenv("PSU_GPIBSIM_DEVICES", "");
    ud = d.open(9);
    QVERIFY(d.write(ud, "VOUT3?;") & ERR); // gone
    d.ibonl(ud, 0);
}

void TestSimGpib::logAndStateFiles()
{
    const QString log = dir.filePath("gpib.log");
    const QString perAddress = dir.filePath("gpib-%d.log");
    const QString state = dir.filePath("gpib.state");
    qputenv("PSU_GPIBSIM_LOG", QFile::encodeName(log));
    qputenv("PSU_GPIBSIM_STATE", QFile::encodeName(state));
    qputenv("PSU_GPIBSIM_DEVICES", "12=KTR-720N,5=DVX-6480");
    const int ud = d.open(12);
    d.write(ud, "VSET1 5.00;ISET1 1.000;OUT1 1;");
    d.write(ud, QByteArray()); // an empty command (count 0)
    d.write(ud, "A\r\nB\x01");
    d.write(ud, "VOUT1?;\n");                  // a trailing line end is taken as the terminator
    QCOMPARE(d.read(ud), QByteArray("5.00V")); // the only reply: "A\r\nB\x01" is unknown
    d.ibonl(ud, 0);

    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
    const QStringList want{"VSET1 5.00;ISET1 1.000;OUT1 1;", "", "A\\r\\nB\\x01", "VOUT1?;"};
    QCOMPARE(lines.size(), want.size());
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\t").match(lines[i]).hasMatch(),
                 qPrintable(lines[i]));
        QCOMPARE(lines[i].mid(13), want[i]);
    }

    QFile st(state);
    QVERIFY(st.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(st.readAll());
    QVERIFY(text.startsWith("5.model=DVX-6480\n"));
    QVERIFY(text.contains("\n12.model=KTR-720N\n12.commands=4\n12.last=VOUT1?;\n12.out1.on=1\n12.out1.vset=5\n"));

    qputenv("PSU_GPIBSIM_LOG", QFile::encodeName(perAddress));
    const int ud5 = d.open(5);
    d.write(ud5, "*IDN?");
    d.ibonl(ud5, 0);
    QVERIFY(QFile::exists(dir.filePath("gpib-5.log")));
}

QTEST_GUILESS_MAIN(TestSimGpib)
#include "test_sim_gpib.moc"
