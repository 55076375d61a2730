/*
 * Words the lines of a run report and carries them to the output log and the file. One of the two
 * report_open() forms comes first, then report_line() and report_header(), then report_close().
 * The flags in _report link them: openFailed makes lines count as missing, and failed, once set,
 * stays until the next open and decides the closing message.
 */
#include "run/report.h"

#include "core/msglog.h"
#include "core/textfmt.h"
#include "run/runfiles.h"

QString reportFileName(const QString &exeDir, const QString &model, const QDateTime &start)
{
    // exeDir is joined as it is, so it has to end in '/'.
    return reportFilePath(exeDir + QStringLiteral("output/"), model, start);
}

QString reportFilePath(const QString &outputDir, const QString &model, const QDateTime &start)
{
    return outputDir + trimCtl(model) + fileTimeStamp(start) + QStringLiteral(".txt");
}

QString loopHeader(int loop) { return QStringLiteral("\t[Loop#") + QString::number(loop) + QLatin1Char(']'); }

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
        // An output not read leaves no gap: with 1 and 3 read, Vout3 follows directly after Iout1.
        if (!r.read[k])
            continue;
        const QString n = QString::number(k + 1);
        line += QStringLiteral("\tVout") + n + QLatin1Char('=') + r.v[k] + QStringLiteral("\tIout") + n
                + QLatin1Char('=') + r.i[k];
    }
    return line;
}

QString numberedPath(const QString &path, int n)
{
    const QString suffix = QStringLiteral(".txt");
    // A path without ".txt" is kept whole and gains the suffix: "a" with 2 becomes "a_2.txt".
    const QString base = path.endsWith(suffix) ? path.left(path.size() - suffix.size()) : path;
    return base + QLatin1Char('_') + QString::number(n) + suffix;
}

namespace {
// Names tried after the first: far more runs than can start in one second.
constexpr int kMaxNumberedNames = 9999;

QString missingText(int64_t n)
{
    return n == 1 ? QStringLiteral("1 line missing") : QStringLiteral("%1 lines missing").arg(n);
}

void writeToFile(_report &r, const QString &line)
{
    if (!r.opened) {
        // The LineFile has no descriptor here, so it refuses the empty append but adds one to its
        // missing count. After report_close() openFailed is false and a line is dropped uncounted.
        if (r.openFailed)
            r.file.append(QByteArray()); // counted missing
        return;
    }
    if (r.file.append(line.toUtf8() + "\r\n"))
        return;
    if (!r.failed) // once when it happens; later lines try again
        showMsg(QStringLiteral("File: ") + r.path + QStringLiteral(" could not be written (") + r.file.error()
                    + QStringLiteral("); later lines are tried again."),
                0);
    r.failed = true;
}
} // namespace

bool report_open(_report &r, const QString &path)
{
    r.path = path;
    r.failed = false;
    r.opened = r.file.open(path, LineFile::Mode::Exclusive);
    // Goes on only while the name is taken; another failure, such as a missing folder, ends the
    // search. Names are built from `path`, so "_3" replaces "_2" and does not follow it.
    for (int n = 2; !r.opened && r.file.nameTaken() && n <= kMaxNumberedNames; ++n) {
        r.path = numberedPath(path, n);
        r.opened = r.file.open(r.path, LineFile::Mode::Exclusive);
    }
    if (!r.opened)
        r.path = path;
    r.openFailed = !r.opened;
    if (!r.opened)
        showMsg(QStringLiteral("File: ") + r.path + QStringLiteral(" could not be created."), 0);
    return r.opened;
}

bool report_open(_report &r, RunFiles &files)
{
    r.path = files.path(RunFiles::Report);
    r.failed = false;
    const int fd = files.take(RunFiles::Report);
    r.opened = fd >= 0;
    // Adopted even when fd is -1, which resets the missing count and lets later lines be counted.
    r.file.adopt(fd, r.path);
    r.openFailed = !r.opened;
    if (!r.opened)
        showMsg(QStringLiteral("File: ") + r.path + QStringLiteral(" could not be created."), 0);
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
        // Cleared so that a second close prints nothing.
        r.openFailed = false;
        showMsg(QStringLiteral("File: ") + r.path + QStringLiteral(" could not be created."), 0);
        return;
    }
    if (!r.opened)
        return;
    if (!r.file.close())
        r.failed = true;
    r.opened = false;
    if (!r.failed) {
        showMsg(QStringLiteral("File: ") + r.path + QStringLiteral(" saved."), 0);
        return;
    }
    // This is -1 after a failed sync or close, and the message then gives the reason with no
    // count; 12 gives ": 12 lines missing".
    const int64_t missing = r.file.missingLines();
    showMsg(QStringLiteral("File: ") + r.path + QStringLiteral(" could not be written")
                + (missing > 0 ? QStringLiteral(": ") + missingText(missing) : QString()) + QStringLiteral(" (")
                + r.file.error() + QStringLiteral(")."),
            0);
}
