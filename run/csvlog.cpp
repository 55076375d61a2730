/*
 * Turns the events of a run into rows of two CSV files while the run goes on. Free functions build
 * each row as a list of strings, and the log class encodes it with csvRow and appends it. Events
 * go to the tally first, which judges them: a reading's row is built from the verdict the tally
 * then holds, and a step's row is written when the tally calls back. Starting a run closes and
 * resets what an earlier one left; ending it adds a closing row, closes both files and reports
 * rows that are missing.
 */
#include "run/csvlog.h"

#include "core/msglog.h"
#include "core/textfmt.h"
#include "run/runfiles.h"

#include <cmath>
#include <cstdlib>

QString csvField(const QString &field)
{
    bool quote = false;
    for (QChar c : field) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            quote = true;
            break;
        }
    }
    if (!quote)
        return field;
    QString q = field;
    // Inner quotes are doubled before the outer pair goes on, so the outer ones stay single: a"b
    // becomes "a""b".
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QByteArray csvRow(const QStringList &fields)
{
    QString line;
    for (int k = 0; k < fields.size(); ++k) {
        // Empty fields keep their comma, so columns stay aligned: run, an empty field and 5 give
        // "run,,5".
        if (k)
            line += QLatin1Char(',');
        line += csvField(fields.at(k));
    }
    return line.toUtf8() + "\r\n";
}

QString csvPathBeside(const QString &reportPath, const QString &suffix)
{
    QString base = reportPath;
    // The match is case-sensitive: "a.txt" with "_steps" gives "a_steps.csv", but "a.TXT" gives
    // "a.TXT_steps.csv".
    if (base.endsWith(QLatin1String(".txt")))
        base.chop(4);
    return base + suffix + QStringLiteral(".csv");
}

namespace {
// Writes `v` with at least `width` digits (v >= 0).
char16_t *digits(char16_t *at, long long v, int width)
{
    char16_t tmp[24];
    int n = 0;
    // Digits come out lowest first and are copied back in reverse; the loop runs at least once, so
    // 0 still gives a digit. 42 at width 3 is collected as 2, 4, 0 and written as "042". The
    // result is the position after the last digit, with no terminator.
    do {
        tmp[n++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n < width)
        tmp[n++] = u'0';
    while (n > 0)
        *at++ = tmp[--n];
    return at;
}
} // namespace

QString isoTimeMs(const QDateTime &t)
{
    if (!t.isValid())
        return QString();
    const QDate d = t.date();
    const QTime tm = t.time();
    const int off = t.offsetFromUtc();
    const int aoff = std::abs(off);
    const int year = d.year();
    char16_t buf[48];
    char16_t *p = buf;
    if (year < 0)
        *p++ = u'-';
    // The sign counts towards the four places, so a negative year gets one digit less of padding.
    p = digits(p, std::abs(year), year < 0 ? 3 : 4); // as "%04d" writes it
    *p++ = u'-';
    p = digits(p, d.month(), 2);
    *p++ = u'-';
    p = digits(p, d.day(), 2);
    *p++ = u'T';
    p = digits(p, tm.hour(), 2);
    *p++ = u':';
    p = digits(p, tm.minute(), 2);
    *p++ = u':';
    p = digits(p, tm.second(), 2);
    *p++ = u'.';
    p = digits(p, tm.msec(), 3);
    *p++ = off < 0 ? u'-' : u'+';
    // The sign is already written, so the offset is split from its absolute value: -12600 seconds
    // give "-03:30".
    p = digits(p, aoff / 3600, 2);
    *p++ = u':';
    p = digits(p, (aoff % 3600) / 60, 2);
    return QString(reinterpret_cast<const QChar *>(buf), int(p - buf));
}

QString csvNumber(double value, const QString &pattern)
{
    if (!std::isfinite(value))
        return QString();
    return formatNumber(value, pattern, QLatin1Char('.'));
}

QString csvBound(double bound)
{
    // An infinite or NaN bound also leaves the cell empty.
    if (!boundGiven(bound) || !std::isfinite(bound))
        return QString();
    return QString::number(bound, 'g', 15);
}

QString csvSeconds(int64_t ms)
{
    const int64_t a = ms < 0 ? -ms : ms;
    char16_t buf[32];
    char16_t *p = buf;
    // The sign is written apart because whole seconds lose it: -42 ms has 0 whole seconds and must
    // read "-0.042".
    if (ms < 0)
        *p++ = u'-';
    p = digits(p, static_cast<long long>(a / 1000), 1);
    *p++ = u'.';
    p = digits(p, a % 1000, 3);
    return QString(reinterpret_cast<const QChar *>(buf), int(p - buf));
}

QStringList readingsHeader()
{
    QStringList h{QStringLiteral("time"), QStringLiteral("elapsed_s"), QStringLiteral("loop"), QStringLiteral("step")};
    for (int q = 0; q < kQuantities; ++q)
        h << quantityName(q);
    h << QStringLiteral("verdict") << QStringLiteral("failed");
    return h;
}

QStringList readingsRow(const _readingSample &s, const _cycleCheck &check, const QString &vFormat,
                        const QString &iFormat)
{
    QStringList row{isoTimeMs(s.wallClock), csvSeconds(s.elapsedMs), QString::number(s.loop), QString::number(s.step)};
    for (int k = 0; k < 3; ++k) {
        // Voltage and current alternate here, which has to match the order in which quantityName
        // numbers the header's columns. A channel that was not read leaves both cells empty, so it
        // can't be taken for a reading of 0.
        row << (s.read[k] ? csvNumber(s.v[k], vFormat) : QString());
        row << (s.read[k] ? csvNumber(s.i[k], iFormat) : QString());
    }
    row << verdictWord(check.verdict()) << check.failed.join(QLatin1Char(' '));
    return row;
}

QStringList stepsHeader()
{
    QStringList h{QStringLiteral("loop"), QStringLiteral("step"), QStringLiteral("cycles")};
    for (int q = 0; q < kQuantities; ++q)
        h << quantityName(q) + QStringLiteral("_min") << quantityName(q) + QStringLiteral("_max");
    // High comes before low for the bounds, while min comes before max above; stepsRow fills its
    // cells in the same order.
    for (int q = 0; q < kQuantities; ++q)
        h << highBoundName(q) << lowBoundName(q);
    h << QStringLiteral("verdict") << QStringLiteral("failed") << QStringLiteral("unchecked") << QStringLiteral("note");
    return h;
}

QStringList stepsRow(const _stepResult &r, const QString &vFormat, const QString &iFormat)
{
    QStringList row{QString::number(r.loop), QString::number(r.step), QString::number(r.cycles)};
    for (int q = 0; q < kQuantities; ++q) {
        // Even quantities are voltages and odd ones currents, so q = 3 takes the current pattern.
        const QString &pat = q % 2 ? iFormat : vFormat;
        const bool any = r.readings[q] > 0;
        row << (any ? csvNumber(r.min[q], pat) : QString()) << (any ? csvNumber(r.max[q], pat) : QString());
    }
    for (int q = 0; q < kQuantities; ++q)
        row << csvBound(r.bounds.high[q]) << csvBound(r.bounds.low[q]);
    row << verdictWord(r.verdict()) << r.failed.join(QLatin1Char(' ')) << r.unchecked.join(QLatin1Char(' '))
        << QString();
    return row;
}

QStringList runRow(const _runVerdict &v, int64_t cycles)
{
    QStringList row{QStringLiteral("run"), QString(), QString::number(cycles)};
    // Blanks stand in for the min and max cells and the two bounds of each quantity, which keeps
    // the verdict under its header.
    for (int k = 0; k < 2 * kQuantities + 2 * kQuantities; ++k)
        row << QString();
    // A run reported as finished but marked stopped counts as stopped, both in the verdict word
    // and in the note.
    RunEndedBy how = v.endedBy;
    if (how == RunEndedBy::Finished && v.stopped)
        how = RunEndedBy::Stopped;
    row << runVerdictWord(v.verdict(), how) << QString() << QString() << runEndWord(how);
    return row;
}

// --- CsvLog ---

CsvLog::CsvLog(Message sysMsg) : sysMsg_(std::move(sysMsg))
{
    // Step rows are written from inside calls to the tally, at the moment it completes a step. The
    // callback holds this, so the log has to stay at its address while the tally can call it.
    tally_.onStepDone = [this](const _stepResult &r) {
        write(steps_, stepsRow(r, tally_.info().vFormat, tally_.info().iFormat));
    };
}

CsvLog::~CsvLog()
{
    close(readings_);
    close(steps_);
}

void CsvLog::message(const QString &text)
{
    if (sysMsg_)
        sysMsg_(text);
    else
        showMsg(text, 0);
}

void CsvLog::open(_csvFile &f, const QString &path, const QStringList &header, RunFiles *files, int kind)
{
    // Closing comes before the flags are reset, since a failing close sets failed for the file it
    // ends.
    close(f);
    f.path = path;
    f.failed = f.notCreated = false;
    if (files) {
        // A negative descriptor means the run has no such file; it is then handled like a path
        // that could not be created.
        const int fd = files->take(RunFiles::Kind(kind));
        f.file.adopt(fd, path);
        f.opened = fd >= 0;
    } else {
        f.opened = f.file.open(path, LineFile::Mode::Exclusive);
    }
    f.created = f.opened;
    if (!f.opened) {
        f.failed = f.notCreated = true;
        f.file.append(QByteArray()); // the header: counted missing
        message(QStringLiteral("File: ") + path + QStringLiteral(" could not be created."));
        return;
    }
    write(f, header);
}

void CsvLog::write(_csvFile &f, const QStringList &fields)
{
    // A file that could not be created still counts its lost rows. When a run has no report path,
    // failed is false too and rows are dropped uncounted.
    if (!f.opened) {
        if (f.failed)
            f.file.append(QByteArray()); // counted missing
        return;
    }
    if (f.file.append(csvRow(fields)))
        return;
    if (!f.failed) // once when it happens; later rows try again
        message(QStringLiteral("File: ") + f.path + QStringLiteral(" could not be written (") + f.file.error()
                + QStringLiteral("); later rows are tried again."));
    // Stays set for the rest of the run even if later rows succeed, because the file already lacks
    // one.
    f.failed = true;
}

void CsvLog::close(_csvFile &f)
{
    // Makes a repeated close harmless, as when the destructor follows a normal end of run.
    if (!f.opened)
        return;
    if (!f.file.close())
        f.failed = true;
    f.opened = false;
}

// At the end of a run: how many rows a file misses, and why.
void CsvLog::endMessage(const _csvFile &f)
{
    if (!f.failed || f.notCreated || f.path.isEmpty()) // a file not created was reported at the start
        return;
    // Without a positive count the message leaves out the number of rows and gives just the error.
    const int64_t n = f.file.missingLines(); // -1: the sync or the close failed
    const QString rows = n <= 0   ? QString()
                         : n == 1 ? QStringLiteral(": 1 row missing")
                                  : QStringLiteral(": %1 rows missing").arg(n);
    message(QStringLiteral("File: ") + f.path + QStringLiteral(" could not be written") + rows + QStringLiteral(" (")
            + f.file.error() + QStringLiteral(")."));
}

void CsvLog::runStarted(const _runInfo &info)
{
    // The tally is started even when no files are wanted, so verdicts are available without them.
    tally_.runStarted(info);
    cycles_ = 0;
    close(readings_);
    close(steps_);
    // Cleared after the closes above, which may still set failed. A run without a report path then
    // shows no paths or failures from the run before.
    readings_.path.clear();
    steps_.path.clear();
    readings_.created = steps_.created = false;
    readings_.failed = steps_.failed = false;
    if (info.reportPath.isEmpty())
        return;
    open(readings_, csvPathBeside(info.reportPath), readingsHeader(), info.files, RunFiles::Readings);
    open(steps_, csvPathBeside(info.reportPath, QStringLiteral("_steps")), stepsHeader(), info.files, RunFiles::Steps);
}

void CsvLog::loopStarted(int loop) { tally_.loopStarted(loop); }

void CsvLog::stepStarted(int loop, int step, const _stepRec &rec, const bool active[3])
{
    tally_.stepStarted(loop, step, rec, active);
}

void CsvLog::sample(const _readingSample &s)
{
    // The tally has to see the reading first: lastCycle() below must be the check of this very
    // reading.
    tally_.sample(s);
    ++cycles_;
    write(readings_, readingsRow(s, tally_.lastCycle(), tally_.info().vFormat, tally_.info().iFormat));
}

void CsvLog::runEnded(bool userBreak) { runEndedBy(userBreak ? RunEndedBy::Stopped : RunEndedBy::Finished); }

void CsvLog::runEndedBy(RunEndedBy how)
{
    // The tally learns the ending before run() is read, since the closing row takes its verdict
    // and note from there. A step the tally completes during this call still gets its row above
    // the closing one.
    tally_.runEndedBy(how);
    write(steps_, runRow(tally_.run(), cycles_));
    // Both files are closed before the messages, so that a failure in closing is reported as well.
    close(readings_);
    close(steps_);
    endMessage(readings_);
    endMessage(steps_);
}
