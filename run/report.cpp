#include "run/report.h"

#include "core/textfmt.h"
#include "core/msglog.h"

QString reportFileName(const QString &exeDir, const QString &model, const QDateTime &start)
{
    return reportFilePath(exeDir + QStringLiteral("output/"), model, start);
}

QString reportFilePath(const QString &outputDir, const QString &model, const QDateTime &start)
{
    return outputDir + trimCtl(model) + fileTimeStamp(start) + QStringLiteral(".txt");
}

QString loopHeader(int loop)
{
    return QStringLiteral("\t[Loop#") + QString::number(loop) + QLatin1Char(']');
}

QString stepHeader(int step)
{
    return QStringLiteral("Step#") + formatNumber(step, QStringLiteral("000"), QLatin1Char('.')) + QLatin1Char(' ')
        + QString(106, QLatin1Char('='));
}

QString commandLine(const QString &stamp, const QString &command)
{
    return QLatin1Char('(') + stamp + QStringLiteral(")\t") + command;
}

QString readbackLine(const QString &stamp, const _readings &r)
{
    QString line = QLatin1Char('(') + stamp + QLatin1Char(')');
    for (int k = 0; k < 3; ++k) {
        if (!r.read[k])
            continue;
        const QString n = QString::number(k + 1);
        line += QStringLiteral("\tVout") + n + QLatin1Char('=') + r.v[k] + QStringLiteral("\tIout") + n
            + QLatin1Char('=') + r.i[k];
    }
    return line;
}

namespace {
void writeFailed(_report &r)
{
    r.failed = true;
    showMsg(QStringLiteral("File: ") + r.path + QStringLiteral(" could not be written."), 0);
}

void writeToFile(_report &r, const QString &line)
{
    if (!r.opened || r.failed)
        return;
    const QByteArray bytes = line.toUtf8() + "\r\n";
    if (r.file.write(bytes) != bytes.size() || !r.file.flush())
        writeFailed(r);
}
} // namespace

bool report_open(_report &r, const QString &path)
{
    r.path = path;
    r.failed = false;
    r.file.setFileName(path);
    r.opened = r.file.open(QIODevice::WriteOnly | QIODevice::Append);
    r.openFailed = !r.opened;
    if (!r.opened)
        showMsg(QStringLiteral("File: ") + path + QStringLiteral(" could not be created."), 0);
    return r.opened;
}

void report_line(_report &r, const QString &line)
{
    showMsg(line, 2);
    writeToFile(r, line);
}

void report_header(_report &r, const QString &header)
{
    report_line(r, QString());
    report_line(r, header);
}

void report_close(_report &r)
{
    if (r.openFailed) {
        r.openFailed = false;
        showMsg(QStringLiteral("File: ") + r.path + QStringLiteral(" could not be created."), 0);
        return;
    }
    if (!r.opened)
        return;
    r.file.close();
    r.opened = false;
    if (!r.failed && r.file.error() != QFileDevice::NoError)
        r.failed = true;
    showMsg(QStringLiteral("File: ") + r.path + (r.failed ? QStringLiteral(" could not be written.") : QStringLiteral(" saved.")), 0);
}
