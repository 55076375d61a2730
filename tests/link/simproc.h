#pragma once
// Test helpers around the simulated instruments: one psu-sim process linked at
// `<exeDir>/ports/COMn`, and the log of commands it received.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "ui/log.h"

#include <memory>

namespace simtest {

// The build folder (psu-sim, gpibsim/libgpib.so.0).
inline QString buildDir()
{
    const QByteArray dir = qgetenv("PSU_BUILD_DIR");
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() : QString::fromLocal8Bit(dir);
}

// "hh:mm:ss:zzz" in parentheses at the end of a log line.
inline const QRegularExpression &stampAtEnd()
{
    static const QRegularExpression re(QStringLiteral(" \\(([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d:\\d{3}\\)$"));
    return re;
}

// A log line without its time stamp; the line itself when it has none.
inline QString unstamped(const QString &line)
{
    QString s = line;
    return s.remove(stampAtEnd());
}

// The commands a simulator logged ("hh:mm:ss.zzz<TAB>command" lines), escapes kept.
inline QStringList commandsIn(const QString &logFile)
{
    QFile f(logFile);
    QStringList cmds;
    if (!f.open(QIODevice::ReadOnly))
        return cmds;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const int tab = line.indexOf('\t');
        if (tab >= 0)
            cmds << QString::fromLatin1(line.mid(tab + 1));
    }
    return cmds;
}

// Starts a simulator and waits for its "ready" line, which it returns; empty when the
// simulator did not start or did not say it.
inline QByteArray startSim(QProcess &proc)
{
    proc.start();
    if (!proc.waitForStarted(5000))
        return QByteArray();
    QByteArray out;
    while (!out.contains('\n')) {
        if (!proc.waitForReadyRead(5000))
            return QByteArray();
        out += proc.readAllStandardOutput();
    }
    return out.startsWith("ready ") ? out : QByteArray();
}

// Ends a simulator: SIGTERM, then SIGKILL when it does not end within 3 s.
inline void stopSim(QProcess &proc)
{
    if (proc.state() == QProcess::NotRunning)
        return;
    proc.terminate();
    if (!proc.waitForFinished(3000))
        proc.kill();
    proc.waitForFinished(1000);
}

// One psu-sim serving a model on a pseudo-terminal linked at `<exeDir>ports/COM<n>`.
class SerialSim
{
public:
    SerialSim(const QString &exeDir, int comNo, const QString &model, const QStringList &extra = {})
    {
        link = exeDir + QStringLiteral("ports/COM") + QString::number(comNo);
        log = exeDir + QStringLiteral("sim-COM") + QString::number(comNo) + QStringLiteral(".log");
        QFile::remove(log);
        proc.setProgram(QDir(buildDir()).filePath(QStringLiteral("psu-sim")));
        proc.setArguments(
            QStringList{QStringLiteral("--model"), model, QStringLiteral("--link"), link, QStringLiteral("--log"), log}
            + extra);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~SerialSim() { stop(); }

    // Starts it and waits for its "ready" line; false when it did not come.
    bool start() { return !startSim(proc).isEmpty(); }
    void stop() { stopSim(proc); }
    // Waits until the simulator has ended by itself (after a hang-up).
    bool waitEnded(int ms) { return proc.state() == QProcess::NotRunning || proc.waitForFinished(ms); }
    QStringList commands() const { return commandsIn(log); }

    QString link, log;
    QProcess proc;
};

// Board 0 of a test process: the simulated GPIB library (PSU_TEST_GPIB unset or
// "library"), or the simulated "++" adapter (psu-sim --gpib-adapter) named by
// <exeDir>ports/GPIB0, on a pseudo-terminal ("adapter-pty") or on TCP ("adapter-tcp").
// The same instruments either way: "ADDR=MODEL[:option],...", their commands logged
// to `gpibLog` ("%d": the address) and their state to `state`.
class GpibBoard
{
public:
    enum Kind { Library, AdapterPty, AdapterTcp };
    static Kind kindFromEnvironment()
    {
        const QByteArray v = qgetenv("PSU_TEST_GPIB");
        return v == "adapter-pty" ? AdapterPty : v == "adapter-tcp" ? AdapterTcp : Library;
    }
    static QString kindName(Kind k)
    {
        return k == AdapterPty   ? QStringLiteral("adapter over a pseudo-terminal")
               : k == AdapterTcp ? QStringLiteral("adapter over TCP")
                                 : QStringLiteral("library");
    }

    GpibBoard(const QString &exeDir, const QString &gpibLog, const QString &state = QString(),
              Kind kind = kindFromEnvironment())
        : kind(kind), exeDir(exeDir), gpibLog(gpibLog), state(state)
    {
        adapterLog = exeDir + QStringLiteral("gpib-adapter.log");
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~GpibBoard() { stop(); }

    bool adapter() const { return kind != Library; }
    QString entry() const { return exeDir + QStringLiteral("ports/GPIB0"); }

    // The instruments from now on (the library reads them at its next ibdev; the adapter is
    // started again when they or `extra` options changed, or when it has ended).
    bool setDevices(const QString &devices, const QStringList &extra = {})
    {
        if (!adapter()) {
            qputenv("PSU_GPIBSIM_DEVICES", devices.toLatin1());
            qputenv("PSU_GPIBSIM_LOG", QFile::encodeName(gpibLog));
            if (!state.isEmpty())
                qputenv("PSU_GPIBSIM_STATE", QFile::encodeName(state));
            return true;
        }
        if (devices == current && extra == currentExtra && proc.state() == QProcess::Running)
            return true;
        stop();
        current = devices;
        currentExtra = extra;
        QDir().mkpath(exeDir + QStringLiteral("ports"));
        QFile::remove(entry());
        QFile::remove(adapterLog);
        QStringList args{QStringLiteral("--gpib-adapter"),
                         QStringLiteral("--devices"),
                         devices,
                         QStringLiteral("--gpib-log"),
                         gpibLog,
                         QStringLiteral("--log"),
                         adapterLog};
        if (!state.isEmpty())
            args << QStringLiteral("--state") << state;
        // As a USB adapter's /dev/serial/by-id/ name, the simulator's link goes when it ends
        // (unplugged); ports/GPIB0 keeps leading there.
        const QString tty = exeDir + QStringLiteral("gpib-adapter-tty");
        if (kind == AdapterPty) {
            args << QStringLiteral("--link") << tty;
            if (!QFile::link(tty, entry()))
                return false;
        } else {
            args << QStringLiteral("--tcp") << QStringLiteral("0");
        }
        proc.setProgram(QDir(buildDir()).filePath(QStringLiteral("psu-sim")));
        proc.setArguments(args + extra);
        const QByteArray out = startSim(proc);
        if (out.isEmpty())
            return false;
        if (kind == AdapterTcp) {
            QFile f(entry());
            if (!f.open(QIODevice::WriteOnly))
                return false;
            tcpAddress = QString::fromLatin1(out.mid(6).trimmed()); // "127.0.0.1:PORT"
            f.write(tcpAddress.toLatin1() + '\n');
        }
        return true;
    }
    void stop()
    {
        stopSim(proc);
        current.clear();
    }
    // Waits until the adapter has ended by itself (after a hang-up).
    bool waitEnded(int ms) { return proc.state() == QProcess::NotRunning || proc.waitForFinished(ms); }
    // Every line the adapter received ("++addr 12", data with its escapes).
    QStringList adapterLines() const { return commandsIn(adapterLog); }
    // How the adapter is named on the command line: its device, or host:port.
    QString adapterName() const { return kind == AdapterPty ? entry() : tcpAddress; }
    // How a reason line names the bus board 0 stands for: "board 0", "GPIB adapter
    // <exeDir>ports/GPIB0", "GPIB adapter 127.0.0.1:PORT (ports/GPIB0)".
    QString busLabel() const
    {
        switch (kind) {
        case Library:
            break;
        case AdapterPty:
            return QStringLiteral("GPIB adapter ") + entry();
        case AdapterTcp:
            return QStringLiteral("GPIB adapter ") + tcpAddress + QStringLiteral(" (ports/GPIB0)");
        }
        return QStringLiteral("board 0");
    }

    const Kind kind;

private:
    QString exeDir, gpibLog, state, adapterLog;
    QString tcpAddress;
    QString current;
    QStringList currentExtra;
    QProcess proc;
};

// The lines of a log widget, and the same with their time stamps masked.
inline QStringList logLinesOf(const QPlainTextEdit &log)
{
    flushLogs();
    const QString text = log.toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}
inline QStringList unstampedLinesOf(const QPlainTextEdit &log)
{
    QStringList lines;
    for (const QString &l : logLinesOf(log))
        lines << unstamped(l);
    return lines;
}

} // namespace simtest
