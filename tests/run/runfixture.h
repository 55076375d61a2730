#pragma once
// End-to-end runs of the real window, offscreen, against the simulated supplies: psu-sim
// on a pseudo-terminal linked at <exeDir>/ports/COM1, and the simulated GPIB library.
// Each test gets its own exeDir, window, simulator and logs.
#include "core/globals.h"
#include "core/seams.h"
#include "exedirscope.h"
#include "link/comm.h"
#include "link/simproc.h"
#include "procedure/steps.h"
#include "sim/gpibsim_path.h"
#include "ui/Main.h"
#include "ui/log.h"
#include "ui/widgets.h"
#include "ui/windowstate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <unistd.h>

namespace runfix {

// Grid columns of the settings.
enum Col { Period = 1, Vset1 = 2, Iset1 = 3, Vset2 = 8, Iset2 = 9, Vset3 = 14, Iset3 = 15 };

inline QString buildDir()
{
    const QByteArray env = qgetenv("PSU_BUILD_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QCoreApplication::applicationDirPath();
}

// The simulated GPIB library of the build folder (PSU_BUILD_DIR, else the test's folder)
// on the library path: when it is not, the test starts again with it.
inline void ensureGpibSimOnPath(char **argv) { ::ensureGpibSimOnPath(argv, qgetenv("PSU_BUILD_DIR")); }

// The command texts a simulator received, in order (its log: time stamp, TAB, command
// with \r \n \t escaped).
inline QStringList simCommands(const QString &logPath)
{
    QFile f(logPath);
    QStringList cmds;
    if (!f.open(QIODevice::ReadOnly))
        return cmds;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const int tab = line.indexOf('\t');
        cmds << QString::fromLatin1(tab < 0 ? QByteArray() : line.mid(tab + 1));
    }
    return cmds;
}

// "key=value" lines of a simulator's state file.
inline QMap<QString, QString> simState(const QString &statePath)
{
    QMap<QString, QString> m;
    QFile f(statePath);
    if (!f.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            m.insert(QString::fromLatin1(line.left(eq)), QString::fromLatin1(line.mid(eq + 1)));
    }
    return m;
}

const QRegularExpression kStamp(QStringLiteral("^\\(\\d\\d:[0-5]\\d:[0-5]\\d:\\d\\d\\d\\)"));

// The lines with their leading time stamp checked and replaced by "(T)".
inline QStringList maskStamps(const QStringList &lines)
{
    QStringList out;
    for (QString l : lines) {
        if (l.startsWith(QLatin1Char('('))) {
            const QRegularExpressionMatch m = kStamp.match(l);
            if (m.hasMatch())
                l.replace(0, m.capturedLength(), QStringLiteral("(T)"));
        }
        out << l;
    }
    return out;
}

class Fixture : public QObject
{
public:
    bool linkOpen = false;
    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<ExeDirScope> inTmp; // exeDir: the folder of the test
    std::unique_ptr<TfrmMain> win;
    std::unique_ptr<QProcess> sim;
    std::unique_ptr<simtest::GpibBoard> gpibBoard;
    QStringList boxes;
    QString simLog; // the serial simulator's or the GPIB library's command log
    QString simStatePath;

    // --- per test ---

    void setUpWindow()
    {
        boxes.clear();
        seams::setMessageBoxHandler([this](const QString &t) { boxes << t; });
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        inTmp = std::make_unique<ExeDirScope>(tmp->path() + QLatin1Char('/'));
        QDir(tmp->path()).mkpath(QStringLiteral("ports"));
        simLog = exeDir + QStringLiteral("sim.log");
        simStatePath = exeDir + QStringLiteral("sim.state");
        win = std::make_unique<TfrmMain>();
        win->show();
        // quick settings; each test may change them
        windowTiming.delayMs = 0;
        windowTiming.measMs = 0;
        windowTiming.rbackMs = 25;
        userBreak.clear();
    }

    void tearDown()
    {
        if (win) {
            if (linkOpen)
                comm_open(&theLink, false);
            linkOpen = false;
            win.reset();
        }
        if (sim) {
            sim->terminate();
            sim->waitForFinished(3000);
            sim.reset();
        }
        gpibBoard.reset();
        inTmp.reset();
        tmp.reset();
        seams::setMessageBoxHandler(nullptr);
    }

    // psu-sim serving `model` at COM1.
    void startSerialSim(const QString &model, const QStringList &extra = {})
    {
        sim = std::make_unique<QProcess>();
        sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString ready = exeDir + QStringLiteral("sim.ready");
        QStringList args{
            QStringLiteral("--model"),      model,  QStringLiteral("--link"),    exeDir + QStringLiteral("ports/COM1"),
            QStringLiteral("--log"),        simLog, QStringLiteral("--state"),   simStatePath,
            QStringLiteral("--ready-file"), ready,  QStringLiteral("--latency"), QStringLiteral("0")};
        args << extra;
        sim->start(buildDir() + QStringLiteral("/psu-sim"), args);
        QVERIFY2(sim->waitForStarted(5000), "psu-sim did not start");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 5000);
    }

    // The GPIB instruments: the library's (read at the next ibdev, i.e. at Connect), or
    // those behind the simulated adapter that PSU_TEST_GPIB asks for (simtest::GpibBoard).
    void setGpibDevices(const QString &devices, const QStringList &adapterOptions = {})
    {
        if (!gpibBoard)
            gpibBoard = std::make_unique<simtest::GpibBoard>(exeDir, simLog, simStatePath);
        QVERIFY(gpibBoard->setDevices(devices, adapterOptions));
        qputenv("PSU_GPIBSIM_TIMEOUT_MS", "60");
    }

    // Chooses the model and the interface and presses Connect, as the operator does.
    void connectTo(const QString &model, bool gpib, int gpibAddr = 12)
    {
        const int idx = win->cbxModel->findText(model);
        QVERIFY2(idx >= 0, qPrintable(model));
        win->cbxModel->setCurrentIndex(idx);
        win->cbxModelChange(win->cbxModel);
        if (gpib) {
            win->rdbGpib->setChecked(true);
            win->cbxGpibAddr->setCurrentIndex(win->cbxGpibAddr->findText(QString::number(gpibAddr)));
        } else {
            win->rdbComPort->setChecked(true);
            win->cbxComNo->setCurrentIndex(0);
        }
        win->btnConnectClick(win->btnConnect);
        linkOpen = true;
        flushLogs();
        QVERIFY2(win->btnTest->isEnabled(), qPrintable(win->mmSysMsg->toPlainText()));
    }

    // Opens the link without the identity check, for instruments that answer oddly on
    // purpose, and enables Test as a connect would.
    void openDirect(const QString &model, bool gpib, int gpibAddr = 12)
    {
        const int idx = win->cbxModel->findText(model);
        QVERIFY2(idx >= 0, qPrintable(model));
        win->cbxModel->setCurrentIndex(idx);
        win->cbxModelChange(win->cbxModel);
        theLink.mode = gpib ? 0 : 1;
        theLink.gpib_addr = gpibAddr;
        theLink.rs232_port = 1;
        theLink.rs232_usb = 0;
        const bool opened = comm_open(&theLink, true) > 0;
        flushLogs();
        QVERIFY2(opened, qPrintable(win->mmSysMsg->toPlainText()));
        linkOpen = true;
        win->btnTest->setEnabled(true);
    }

    // --- the procedure ---

    void setStep(int row, const QString &period, const QMap<int, QString> &cells = {})
    {
        win->sgStep->setCells(Period, row, period);
        for (auto it = cells.begin(); it != cells.end(); ++it)
            win->sgStep->setCells(it.key(), row, it.value());
    }

    void setLoops(bool enabled, const QString &text)
    {
        win->ckbxEnableLoop->setChecked(enabled);
        win->cbxLoopTimes->setEnabled(enabled);
        win->cbxLoopTimes->setEditText(text);
    }

    void pressTest()
    {
        QVERIFY(win->btnTest->isEnabled());
        win->btnTest->click(); // returns when the run has ended
    }

    // Calls `action` once, as soon as `when` holds (checked every few ms while the run waits).
    void onceWhen(std::function<bool()> when, std::function<void()> action)
    {
        auto *t = new QTimer(win.get());
        t->setInterval(3);
        connect(t, &QTimer::timeout, t, [t, when, action] {
            if (!when())
                return;
            t->stop();
            action();
            t->deleteLater();
        });
        t->start();
    }

    // --- results ---

    QStringList reportFiles()
    {
        // the reports only: the CSV files of the readings lie beside them
        return QDir(exeDir + QStringLiteral("output")).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    }

    // The one report file of the test: its lines (CR LF ends checked).
    QStringList reportLines(QString *path = nullptr)
    {
        const QStringList files = reportFiles();
        if (files.size() != 1) {
            qWarning() << "report files:" << files;
            return {QStringLiteral("<no single report file>")};
        }
        const QString p = exeDir + QStringLiteral("output/") + files.first();
        if (path)
            *path = p;
        QFile f(p);
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("<unreadable>")};
        QString all = QString::fromUtf8(f.readAll());
        if (all.isEmpty())
            return {};
        if (!all.endsWith(QLatin1String("\r\n")) || all.count(QLatin1Char('\n')) != all.count(QLatin1String("\r\n")))
            return {QStringLiteral("<a line without CR LF>")};
        all.chop(2);
        return all.split(QStringLiteral("\r\n"));
    }

    QStringList outLines() const
    {
        flushLogs();
        if (logLineCount(win->mmOut) == 0)
            return {};
        return win->mmOut->toPlainText().split(QLatin1Char('\n'));
    }
    QStringList sysLines() const
    {
        flushLogs();
        if (logLineCount(win->mmSysMsg) == 0)
            return {};
        return win->mmSysMsg->toPlainText().split(QLatin1Char('\n'));
    }

    bool runControlsEnabled() const
    {
        return win->btnTest->isEnabled() && win->btnClrCell->isEnabled() && win->btnEdit->isEnabled()
               && win->btnTPeditor_Load->isEnabled() && win->btnTPeditor_Save->isEnabled() && win->gbxLoop->isEnabled()
               && win->btnConnect->isEnabled();
    }
};

inline QString stepHeaderText(int step)
{
    return QStringLiteral("Step#") + QStringLiteral("%1").arg(step, 3, 10, QLatin1Char('0')) + QLatin1Char(' ')
           + QString(106, QLatin1Char('='));
}

} // namespace runfix

#define RUNFIX_MAIN(TestClass)                                                                                         \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                                            \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                                   \
        runfix::ensureGpibSimOnPath(argv);                                                                             \
        QApplication app(argc, argv);                                                                                  \
        QApplication::setQuitOnLastWindowClosed(false);                                                                \
        TestClass tc;                                                                                                  \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
