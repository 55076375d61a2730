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
        proc.setArguments(QStringList{QStringLiteral("--model"), model, QStringLiteral("--link"), link,
                                      QStringLiteral("--log"), log}
                          + extra);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~SerialSim() { stop(); }

    // Starts it and waits for its "ready" line; false when it did not come.
    bool start()
    {
        proc.start();
        if (!proc.waitForStarted(5000))
            return false;
        QByteArray out;
        while (!out.contains('\n')) {
            if (!proc.waitForReadyRead(5000))
                return false;
            out += proc.readAllStandardOutput();
        }
        return out.startsWith("ready ");
    }
    void stop()
    {
        if (proc.state() == QProcess::NotRunning)
            return;
        proc.terminate();
        if (!proc.waitForFinished(3000))
            proc.kill();
        proc.waitForFinished(1000);
    }
    // Waits until the simulator has ended by itself (after a hang-up).
    bool waitEnded(int ms) { return proc.state() == QProcess::NotRunning || proc.waitForFinished(ms); }
    QStringList commands() const { return commandsIn(log); }

    QString link, log;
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
