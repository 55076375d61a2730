// Two programs and one GPIB bus: command-line runs (the real executable, as processes)
// through one simulated "++" adapter that serves a KTR-720N at 12 and a DVX-6480 at 13,
// on a pseudo-terminal and on TCP; and a run through the GPIB library (a card) beside a
// run through an adapter at the same address.
#include "link/simproc.h"
#include "procedure/script.h"
#include "procedure/steps.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

enum Col { Period = 1, Vset1 = 2, Iset1 = 3 };

// A script of one step: `period`, output 1 at `volts` and 1 A, the rest "*".
QByteArray oneStep(const QString &period, const QString &volts)
{
    ScriptTable rows(kStepGridRows);
    for (int r = 0; r < kStepGridRows; ++r)
        for (int c = 0; c < kStepGridCols; ++c)
            rows[r] << (r == 0   ? stepColumnHeader(c)
                        : c == 0 ? QStringLiteral("%1").arg(r, 3, 10, QLatin1Char('0'))
                                 : QStringLiteral("*"));
    rows[1][Period] = period;
    rows[1][Vset1] = volts;
    rows[1][Iset1] = QStringLiteral("1");
    return scriptText(rows);
}

QMap<QString, QString> stateOf(const QString &path)
{
    QMap<QString, QString> m;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                m.insert(QString::fromLatin1(line.left(eq)), QString::fromLatin1(line.mid(eq + 1)));
        }
    return m;
}

} // namespace

class TestSharedAdapter : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp, bin;
    QString exeDir; // the simulators' folder (ports/GPIB0 there), not the tool's
    QString exe;    // a copy of the tool: its own data folder, with no ports/GPIB0

    QString writeFile(const QString &name, const QByteArray &text)
    {
        const QString path = exeDir + name;
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() ? path : QString();
    }

    // A command-line run of `script` for `model` at GPIB `addr` (through `adapter` when not
    // empty), its files in `out`.
    void start(QProcess &p, const QString &script, const QString &model, int addr, const QString &adapter,
               const QString &out, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        QDir().mkpath(out);
        QStringList args{"--run",   script, "--model", model, "--gpib",   QString::number(addr),
                         "--delay", "0",    "--rback", "30",  "--output", out};
        if (!adapter.isEmpty())
            args << "--gpib-adapter" << adapter;
        p.setProcessEnvironment(env);
        p.setProgram(exe);
        p.setArguments(args);
        p.start();
        QVERIFY2(p.waitForStarted(10000), "psutool did not start");
    }

    static int finish(QProcess &p, int ms = 60000)
    {
        if (!p.waitForFinished(ms)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    }

    // The readings file of the one run in `out`.
    static QString readingsIn(const QString &out)
    {
        const QStringList csv = QDir(out)
                                    .entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)
                                    .filter(QRegularExpression(QStringLiteral("^(?!.*_steps\\.csv$)")));
        return csv.size() == 1 ? out + QLatin1Char('/') + csv.first() : QString();
    }

    // Waits until the run writing to `out` has read its instrument at least `n` times.
    static bool waitForReadings(const QString &out, int n)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            const QString path = readingsIn(out);
            if (!path.isEmpty() && csvRows(path).size() > n)
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // Output 1 of every reading in `path` (vout1, iout1), as numbers.
    static QList<QPair<double, double>> output1(const QString &path)
    {
        QList<QPair<double, double>> r;
        const QList<QStringList> rows = csvRows(path);
        for (int i = 1; i < rows.size(); ++i)
            if (rows[i].size() > 5)
                r << qMakePair(rows[i][4].toDouble(), rows[i][5].toDouble());
        return r;
    }

private slots:
    void initTestCase()
    {
        tmp = std::make_unique<QTemporaryDir>();
        bin = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid() && bin->isValid());
        exeDir = tmp->path() + QLatin1Char('/');
        exe = bin->path() + QStringLiteral("/psutool");
        QVERIFY(QFile::copy(simtest::buildDir() + QStringLiteral("/psutool"), exe));
    }

    void secondProgramIsRefused_data();
    void secondProgramIsRefused();
    void cardAndAdapterAtOneAddress();
};

// A run holds the adapter for its whole life: a second program's run on another address
// of it is refused at its open (exit 2) with the specified line and a line that names the
// adapter and the run holding it; also when it names the adapter differently. The first
// run reads only its own instrument, and its switch-off reaches its own instrument; once it
// has ended the second runs.
void TestSharedAdapter::secondProgramIsRefused_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("alias"); // the second names the adapter another way
    QTest::newRow("USB adapter, one name") << int(simtest::GpibBoard::AdapterPty) << false;
    QTest::newRow("USB adapter, its device's other name") << int(simtest::GpibBoard::AdapterPty) << true;
    QTest::newRow("Ethernet adapter, one name") << int(simtest::GpibBoard::AdapterTcp) << false;
    QTest::newRow("Ethernet adapter, localhost") << int(simtest::GpibBoard::AdapterTcp) << true;
}

void TestSharedAdapter::secondProgramIsRefused()
{
    QFETCH(int, kind);
    QFETCH(bool, alias);
    const QString tag = QString::fromLatin1(QTest::currentDataTag())
                            .replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("_"));
    const QString gpibLog = exeDir + tag + QStringLiteral("-gpib-%d.log");
    const QString state = exeDir + tag + QStringLiteral("-state.txt");
    simtest::GpibBoard board(exeDir, gpibLog, state, simtest::GpibBoard::Kind(kind));
    QVERIFY(board.setDevices(QStringLiteral("12=KTR-720N,13=DVX-6480")));
    const QString name = board.adapterName();
    QString other = name;
    if (alias && kind == simtest::GpibBoard::AdapterPty)
        other = exeDir + QStringLiteral("gpib-adapter-tty"); // the link ports/GPIB0 leads to
    else if (alias)
        other = QStringLiteral("localhost:") + name.section(QLatin1Char(':'), 1);

    const QString scriptA = writeFile(QStringLiteral("a.txt"), oneStep(QStringLiteral("1hr"), QStringLiteral("5")));
    const QString scriptB = writeFile(QStringLiteral("b.txt"), oneStep(QStringLiteral("300ms"), QStringLiteral("9")));
    const QString outA = exeDir + tag + QStringLiteral("-a"), outB = exeDir + tag + QStringLiteral("-b");
    QProcess a;
    start(a, scriptA, QStringLiteral("KTR-720N"), 12, name, outA);
    QVERIFY2(waitForReadings(outA, 3), a.readAllStandardError().constData());

    QProcess b;
    start(b, scriptB, QStringLiteral("DVX-6480"), 13, other, outB);
    QCOMPARE(finish(b), 2);
    const QString refused = QString::fromLocal8Bit(b.readAllStandardError());
    const QString expected =
        QStringLiteral("Gpib addr#13 initial fail (-11)\nGPIB adapter %1: in use by process %2 (psutool)\n")
            .arg(other)
            .arg(a.processId());
    QVERIFY2(refused.contains(expected), qPrintable(refused));
    QVERIFY(!QFile::exists(QString(gpibLog).replace(QStringLiteral("%d"), QStringLiteral("13")))); // nothing reached 13

    QVERIFY(waitForReadings(outA, 6)); // A goes on as before
    a.terminate();
    QCOMPARE(finish(a), 130);
    const QList<QPair<double, double>> readings = output1(readingsIn(outA));
    QVERIFY(readings.size() >= 6);
    for (const auto &r : readings) { // its own instrument's: 5 V on the 10 ohm load
        QCOMPARE(r.first, 5.0);
        QCOMPARE(r.second, 0.5);
    }
    QTRY_COMPARE(simtest::commandsIn(QString(gpibLog).replace(QStringLiteral("%d"), QStringLiteral("12"))).last(),
                 QStringLiteral("OUT1 0;"));
    QCOMPARE(stateOf(state).value(QStringLiteral("12.out1.on")), QStringLiteral("0"));
    QVERIFY(!QFile::exists(QString(gpibLog).replace(QStringLiteral("%d"), QStringLiteral("13"))));

    // The adapter is free again.
    start(b, scriptB, QStringLiteral("DVX-6480"), 13, other, outB);
    QCOMPARE(finish(b), 0);
    const QList<QPair<double, double>> readingsB = output1(readingsIn(outB));
    QVERIFY(!readingsB.isEmpty());
    for (const auto &r : readingsB) {
        QCOMPARE(r.first, 9.0);
        QCOMPARE(r.second, 0.9);
    }
    QTRY_COMPARE(simtest::commandsIn(QString(gpibLog).replace(QStringLiteral("%d"), QStringLiteral("13"))).last(),
                 QStringLiteral("OUT1 0;"));
    QCOMPARE(stateOf(state).value(QStringLiteral("13.out1.on")), QStringLiteral("0"));
}

// A card (the GPIB library's board 0) and an adapter are two buses: runs at address 12 of
// each, at the same time, both pass, each with its own instrument.
void TestSharedAdapter::cardAndAdapterAtOneAddress()
{
    const QString adapterLog = exeDir + QStringLiteral("two-buses-adapter-%d.log");
    const QString adapterState = exeDir + QStringLiteral("two-buses-adapter-state.txt");
    simtest::GpibBoard board(exeDir, adapterLog, adapterState, simtest::GpibBoard::AdapterPty);
    QVERIFY(board.setDevices(QStringLiteral("12=KTR-720N")));
    const QString cardLog = exeDir + QStringLiteral("two-buses-card-%d.log");
    const QString cardState = exeDir + QStringLiteral("two-buses-card-state.txt");
    QProcessEnvironment card = QProcessEnvironment::systemEnvironment();
    card.insert(QStringLiteral("LD_LIBRARY_PATH"), simtest::buildDir() + QStringLiteral("/gpibsim"));
    card.insert(QStringLiteral("PSU_GPIBSIM_DEVICES"), QStringLiteral("12=KTR-720N"));
    card.insert(QStringLiteral("PSU_GPIBSIM_LOG"), cardLog);
    card.insert(QStringLiteral("PSU_GPIBSIM_STATE"), cardState);

    const QString endless =
        writeFile(QStringLiteral("endless.txt"), oneStep(QStringLiteral("1hr"), QStringLiteral("5")));
    const QString brief = writeFile(QStringLiteral("brief.txt"), oneStep(QStringLiteral("300ms"), QStringLiteral("7")));
    const QString outCard = exeDir + QStringLiteral("two-buses-card"),
                  outAdapter = exeDir + QStringLiteral("two-buses-adapter");
    QProcess onCard;
    start(onCard, endless, QStringLiteral("KTR-720N"), 12, QString(), outCard, card);
    QVERIFY2(waitForReadings(outCard, 2), onCard.readAllStandardError().constData());

    QProcess onAdapter;
    start(onAdapter, brief, QStringLiteral("KTR-720N"), 12, board.adapterName(), outAdapter);
    QCOMPARE(finish(onAdapter), 0);
    QVERIFY2(onAdapter.readAllStandardError().contains("Gpib addr#12 initial ok"), "the adapter's run did not open");
    QCOMPARE(onCard.state(), QProcess::Running);

    onCard.terminate();
    QCOMPARE(finish(onCard), 130);
    for (const auto &r : output1(readingsIn(outCard)))
        QCOMPARE(r.first, 5.0);
    for (const auto &r : output1(readingsIn(outAdapter)))
        QCOMPARE(r.first, 7.0);
    QCOMPARE(simtest::commandsIn(QString(cardLog).replace(QStringLiteral("%d"), QStringLiteral("12"))).last(),
             QStringLiteral("OUT1 0;"));
    QTRY_COMPARE(simtest::commandsIn(QString(adapterLog).replace(QStringLiteral("%d"), QStringLiteral("12"))).last(),
                 QStringLiteral("OUT1 0;"));
    QCOMPARE(stateOf(cardState).value(QStringLiteral("12.out1.on")), QStringLiteral("0"));
    QCOMPARE(stateOf(adapterState).value(QStringLiteral("12.out1.on")), QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(TestSharedAdapter)
#include "test_shared_adapter.moc"
