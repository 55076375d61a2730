/*
 * Loads the files that share one run's base name and keeps them current as they grow, then replays
 * the readings against the step bounds so that verdicts are worked out here and compared with the
 * ones written in the files. open() resets the document, points the line feeds at the run's files
 * and calls update(), which later takes in what has been added since. Within an update the order
 * matters: record and script, rows of the steps file (parked in pendingSteps_), readings, the end
 * of the run, evidence of which outputs were read, and then the replay. What is known of a step
 * gathers in defs_, while fedDefs_ keeps what the tally was given; when the two come to differ,
 * the replay starts again from the first row. steps_ stays in run order, by loop and then by step,
 * and each entry points at its stretch of rows in readings_.
 */
#include "run/runload.h"

#include "procedure/script.h"
#include "procedure/steps.h"
#include "run/csvlog.h"
#include "run/runrecord.h"
#include "run/runtext.h"
#include "setup/profiles.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Notes past this number are merely counted, in notesDropped_, so a long file with trouble on many
// rows cannot grow the list without limit.
constexpr int kMaxNotes = 40;
// The largest record read: far above the bounded record of any run.
constexpr qint64 kMaxRecordBytes = 64 << 20;

QString nameOf(const QString &path) { return QFileInfo(path).fileName(); }

// Exact comparison, without a tolerance: a bound that differs in its last digit is another bound,
// and in feed() that restarts the replay.
bool sameBounds(const _stepBounds &a, const _stepBounds &b)
{
    for (int q = 0; q < kQuantities; ++q) {
        if (a.high[q] != b.high[q] || a.low[q] != b.low[q])
            return false;
    }
    return true;
}

// Compares what the tally is given, the reads and the bounds. Where the knowledge came from
// (readKnown, boundsFrom) is left out, so confirming a value that was already in use costs no new
// replay.
bool sameDef(const _stepDef &a, const _stepDef &b)
{
    for (int k = 0; k < 3; ++k) {
        if (a.read[k] != b.read[k])
            return false;
    }
    return sameBounds(a.bounds, b.bounds);
}

// A difference in one of these fields makes feed() start the tally again. Without a record,
// stepCount is the highest step seen so far, so when steps 1 and 2 are loaded and step 3 turns up,
// 2 becomes 3 and the replay restarts.
bool sameInfo(const _runInfo &a, const _runInfo &b)
{
    return a.model == b.model && a.start == b.start && a.loopCount == b.loopCount && a.stepCount == b.stepCount
           && a.commandSet == b.commandSet && a.vFormat == b.vFormat && a.iFormat == b.iFormat
           && a.reportPath == b.reportPath;
}

// reset() gives each step this, so a step whose bounds no source has told yet carries the NO_VALUE
// marker in both directions of each quantity.
_stepBounds noBounds()
{
    _stepBounds b;
    for (int q = 0; q < kQuantities; ++q)
        b.high[q] = b.low[q] = NO_VALUE;
    return b;
}

// Which failure bits belong to output k (both its quantities).
constexpr uint32_t outputFailureBits(int k) { return 0x3Fu << (6 * k); }
// Which bound-name bits (boundNameBits) belong to output k.
constexpr uint32_t outputBoundBits(int k) { return 0xFu << (4 * k); }

// Whether a key comes before another in run order.
bool before(int32_t loopA, int32_t stepA, int32_t loopB, int32_t stepB)
{
    // The loop decides and the step breaks the tie: (1, 9) comes before (2, 1). Equal keys give
    // false both ways round, the strict order that std::lower_bound in attachSteps needs.
    return loopA != loopB ? loopA < loopB : stepA < stepB;
}

} // namespace

// Writes *base on success and *error on failure, and leaves the other one alone. The file itself
// is not looked at here; open() checks that it exists.
bool runBaseOf(const QString &path, QString *base, QString *error)
{
    // The longer suffix has to be tried before ".csv", which also matches it: "a_steps.csv" must
    // give "a" and not "a_steps".
    for (const char *suffix : {"_steps.csv", ".csv", ".json", ".txt"}) {
        const QLatin1String s(suffix);
        // A path that is nothing but the suffix, or a directory followed by the bare suffix, would
        // leave no name for the run, so that suffix is passed over.
        if (path.endsWith(s) && path.size() > s.size() && !path.endsWith(QLatin1Char('/') + s)) {
            *base = path.left(path.size() - s.size());
            return true;
        }
    }
    *error = nameOf(path) + QStringLiteral(": not a file of a run (its .json, .csv, _steps.csv or .txt)");
    return false;
}

// --- RunReadings ---

size_t RunReadings::bytes() const
{
    // Counts capacity rather than size, so the spare room taken by reserve() is included in the
    // figure.
    size_t n = time_.capacity() * sizeof(double) + wall_.capacity() * sizeof(int64_t)
               + loop_.capacity() * sizeof(int32_t) + step_.capacity() * sizeof(uint16_t)
               + check_.capacity() * sizeof(uint32_t);
    for (const auto &v : value_)
        n += v.capacity() * sizeof(double);
    return n;
}

// The columns run in parallel and grow together, so each gets the same room.
void RunReadings::reserve(size_t n)
{
    time_.reserve(n);
    wall_.reserve(n);
    loop_.reserve(n);
    step_.reserve(n);
    for (auto &v : value_)
        v.reserve(n);
    check_.reserve(n);
}

// Spreads one row over the columns; index r means the same row in each of them. A column left out
// here would shift against the others from this row on.
void RunReadings::append(const _readingsRow &row)
{
    time_.push_back(double(row.elapsedMs));
    wall_.push_back(row.wallMs);
    loop_.push_back(row.loop);
    step_.push_back(uint16_t(row.step));
    for (int q = 0; q < kQuantities; ++q)
        value_[q].push_back(row.value[q]);
    // The verdict goes into the top two bits and the failure bits below it: verdict value 2 with
    // failure bit 0x40 is stored as 0x80000040. The failure bits of the three outputs take six
    // each and end at bit 17, so they do not reach the verdict.
    check_.push_back((uint32_t(row.verdict) << 30) | row.failed);
}

// Replaces the whole object, so a column added to the class later is emptied too without a line
// here.
void RunReadings::clear() { *this = RunReadings(); }

// --- RunDocument ---

RunDocument::RunDocument() { reset(); }

// open() runs this first and again when loading fails. It clears error_ as well, so a message that
// is still needed must be copied before the call.
void RunDocument::reset()
{
    error_.clear();
    notes_.clear();
    notesDropped_ = 0;
    base_.clear();
    for (LineFeed &f : feeds_) {
        f.reset();
        f.setPath(QString());
    }
    hasRecord_ = false;
    record_ = _recordRead();
    recordText_.clear();
    recordSeen_ = false;
    scriptTried_ = false;
    runRowSeen_ = false;
    runRowHow_ = RunEndedBy::Finished;
    info_ = _runInfo();
    ended_ = false;
    endedBy_ = RunEndedBy::Finished;
    loopsRun_ = 0;
    readings_.clear();
    for (SeriesSummary &sum : summary_)
        sum.clear();
    steps_.clear();
    // Indexed by step number itself, which starts at 1, so entry 0 stands unused.
    defs_.assign(kStepGridRows, _stepDef());
    for (_stepDef &d : defs_)
        d.bounds = noBounds();
    readingsHeaderSeen_ = stepsHeaderSeen_ = false;
    pendingSteps_.clear();
    reportStep_ = 0;
    reportInStep_ = reportSawReadback_ = false;
    // The tally and the fed... members belong together: they say how far this tally has got.
    // Resetting one without the others would skip rows or count them twice.
    tally_ = VerdictTally();
    fedInfo_ = _runInfo();
    fedAny_ = false;
    fedDefs_.assign(kStepGridRows, _stepDef());
    fedDefValid_.assign(kStepGridRows, false);
    fedSteps_ = 0;
    fedRows_ = 0;
    fedLoop_ = 0;
    fedEnded_ = false;
    verdictMismatches_ = 0;
}

// Returns false so that a caller can write return fail(...). A later failure in the same update
// replaces the earlier text, and update() clears it at its start.
bool RunDocument::fail(const QString &e)
{
    error_ = e;
    return false;
}

// For findings that do not stop the loading; what makes a file unusable goes through fail()
// instead.
void RunDocument::note(const QString &n)
{
    if (notes_.size() < kMaxNotes)
        notes_ << n;
    else
        ++notesDropped_;
}

// Gives an empty string before a run is opened and for a kind out of range.
QString RunDocument::path(RunFiles::Kind k) const
{
    return base_.isEmpty() || k < 0 || k >= RunFiles::Kinds ? QString() : runFileName(base_, k);
}

// The record is read by readRecord() and not through a line feed, so its own flag answers for it.
// The flag is set once a regular file was opened, even an empty one, and stays set if the file
// goes away later.
bool RunDocument::present(RunFiles::Kind k) const
{
    if (k == RunFiles::Record)
        return recordSeen_;
    return k >= 0 && k < RunFiles::Kinds && feeds_[k].exists();
}

QStringList RunDocument::watchPaths() const
{
    if (base_.isEmpty())
        return {};
    QStringList out;
    for (int k = 0; k < RunFiles::Kinds; ++k)
        out << path(RunFiles::Kind(k));
    // The directory is watched too: a file of the run may not exist yet, and the record is
    // replaced by renaming, which a watch on the old file can miss.
    out << QFileInfo(base_).absolutePath();
    return out;
}

// A step out of range gets a shared definition without bounds, so the caller has a usable
// reference whatever number it passes.
const _stepDef &RunDocument::stepDef(int step) const
{
    static const _stepDef none = [] {
        _stepDef d;
        d.bounds = noBounds();
        return d;
    }();
    return step >= 1 && step < int(defs_.size()) ? defs_[size_t(step)] : none;
}

bool RunDocument::open(const QString &path, const Progress &progress)
{
    reset();
    QString base, err;
    if (!runBaseOf(path, &base, &err))
        return fail(err);
    // The file that was picked must exist, though others of the same run may be missing; which of
    // them are needed is decided after the update.
    if (!QFileInfo::exists(path))
        return fail(nameOf(path) + QStringLiteral(": no such file"));
    base_ = base;
    for (int k = 0; k < RunFiles::Kinds; ++k)
        feeds_[k].setPath(runFileName(base, RunFiles::Kind(k)));
    if (!update(nullptr, progress)) {
        // Copied before reset() clears it, then set again by fail().
        const QString e = error_;
        reset();
        return fail(e);
    }
    // A report alone, or a record that is still empty, does not make a run that can be shown.
    if (!present(RunFiles::Readings) && !present(RunFiles::Steps) && !hasRecord_) {
        const QString b = nameOf(base);
        reset();
        return fail(nameOf(path) + QStringLiteral(": no run files beside it (%1.csv, %1_steps.csv, %1.json)").arg(b));
    }
    if (!present(RunFiles::Readings))
        note(nameOf(this->path(RunFiles::Readings)) + QStringLiteral(": no such file (no readings to show)"));
    for (RunFiles::Kind k : {RunFiles::Readings, RunFiles::Steps}) {
        if (feeds_[k].pending() > 0)
            note(QStringLiteral("%1 line %2: not whole yet (%3 bytes without a line end)")
                     .arg(nameOf(this->path(k)))
                     .arg(feeds_[k].lines() + 1)
                     .arg(feeds_[k].pending()));
    }
    return true;
}

// Takes in what the files have gained since the last call. On false, error_ holds the reason, but
// rows taken before the failure stay and are still replayed, so the document remains consistent up
// to that point. what may be null.
bool RunDocument::update(_runUpdate *what, const Progress &progress)
{
    _runUpdate u;
    error_.clear();
    const bool wasEnded = ended_;
    const size_t stepsBefore = steps_.size();
    // The step that was last before this update can still gain readings or its row of the steps
    // file, so the checks below begin at it and not at the first new step. With five steps known,
    // that is index 4.
    const size_t openStep = stepsBefore > 0 ? stepsBefore - 1 : 0;
    const int64_t rowsBefore = int64_t(readings_.size());
    bool ok = readRecord(&u.recordChanged);
    if (ok && u.recordChanged) {
        learnFromRecord();
        learnFromScript();
        // Lines missing and files not created are reported once the record says the run has ended;
        // until then its counts are not looked at.
        if (record_.ended) {
            for (const _recordFileRead &f : record_.files) {
                if (f.linesMissing > 0 || !f.created)
                    note(QStringLiteral("%1: the record says %2 %3")
                             .arg(nameOf(path(RunFiles::Record)), nameOf(f.path),
                                  f.created ? QStringLiteral("misses %1 lines").arg(f.linesMissing)
                                            : QStringLiteral("could not be created")));
            }
        }
    }
    // The steps file first, then the readings: every step the steps file holds has all
    // its readings in the readings file by then, so a step row that no reading follows
    // is a step without readings.
    if (ok)
        ok = readSteps();
    if (ok)
        ok = readReadings(progress);
    if (ok) {
        size_t taken = 0;
        attachSteps(&taken, nullptr, nullptr);
        pendingSteps_.clear();
    } // else they wait for the readings that come before them
    // Cycles a step's row counts that the readings file does not hold (or the other way).
    for (size_t k = openStep; k < steps_.size(); ++k) {
        const _runStep &s = steps_[k];
        // stepsLine is 0 while no row of the steps file belongs to the step. A step with another
        // after it has its readings complete; the last one is judged just when the readings were
        // read without an error, as otherwise some may still be to come.
        if (s.stepsLine > 0 && s.stepsCycles != s.rows && (k + 1 < steps_.size() || ok))
            note(QStringLiteral("%1 line %2: loop %3 step %4 counts %5 cycles, %6 holds %7")
                     .arg(nameOf(path(RunFiles::Steps)))
                     .arg(s.stepsLine)
                     .arg(s.loop)
                     .arg(s.step)
                     .arg(s.stepsCycles)
                     .arg(nameOf(path(RunFiles::Readings)))
                     .arg(s.rows));
    }
    // Once seen to end, a run stays ended (also when a later read fails).
    if (!ended_ && ok && ((hasRecord_ && record_.ended) || runRowSeen_)) {
        ended_ = true;
        // When both tell how the run ended, the record's word goes before that of the run row.
        endedBy_ = hasRecord_ && record_.ended ? record_.endedBy : runRowHow_;
    }
    // Steps are in run order, so the last one has the highest loop. An ended record may count one
    // more, a loop that began but got no step.
    loopsRun_ = steps_.empty() ? 0 : steps_.back().loop;
    if (ended_ && hasRecord_ && record_.ended)
        loopsRun_ = std::max(loopsRun_, record_.loopsRun);
    // Must come after the steps are placed, since without a record the step count is taken from
    // them, and before feed(), which compares the result with what the tally was started with.
    setInfo();
    learnFromRows(openStep, rowsBefore);
    // The report is the last source asked, and just for steps touched by this update whose outputs
    // the record, the script and the rows have left open. Each step is listed once, however many
    // loops it ran in.
    std::vector<int> unknown;
    for (size_t k = openStep; k < steps_.size(); ++k) {
        const _stepDef &d = defs_[size_t(steps_[k].step)];
        if (!(d.readKnown[0] && d.readKnown[1] && d.readKnown[2])
            && std::find(unknown.begin(), unknown.end(), steps_[k].step) == unknown.end())
            unknown.push_back(steps_[k].step);
    }
    if (!unknown.empty())
        learnFromReport(unknown);
    // Runs after the learning above, so the tally gets the fullest definitions known by now and
    // has to be restarted less often.
    feed(&u.rebuilt);
    for (int q = 0; q < kQuantities; ++q)
        summary_[q].extend(readings_.values(q).data(), readings_.size());

    u.newReadings = int64_t(readings_.size()) - rowsBefore;
    u.newSteps = int(steps_.size() - stepsBefore);
    // True just in the update that saw the run end, so a caller can act on the moment itself.
    u.ended = ended_ && !wasEnded;
    if (what)
        *what = u;
    return ok;
}

// --- the record ---

bool RunDocument::readRecord(bool *changed)
{
    *changed = false;
    const QString p = path(RunFiles::Record);
    const QString name = nameOf(p);
    const QByteArray native = QFile::encodeName(p);
    int fd = -1;
    // O_NONBLOCK keeps the open from hanging on a named pipe and O_NOCTTY keeps a terminal from
    // being taken over; fstat below then turns such files away. A signal can interrupt the open,
    // which is simply tried again.
    do
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A run need not have a record, so a missing file is fine until one has been seen. After
        // that its absence is an error.
        if (errno == ENOENT && !recordSeen_)
            return true;
        return fail(
            name
            + (errno == ENOENT
                   ? QStringLiteral(": the file is gone")
                   : QStringLiteral(": cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)))));
    }
    // Closes the descriptor on each of the returns that follow.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {
    };
    // Asks the open descriptor and not the path, so the answer is about the file that is read
    // below even if another is renamed over it meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(name + QStringLiteral(": not a regular file"));
    recordSeen_ = true;
    // Checked before the buffer is sized from st_size.
    if (st.st_size > kMaxRecordBytes)
        return fail(name + QStringLiteral(": %1 bytes, too large for a run record").arg(st.st_size));
    // The record is rewritten by renaming a new file over it: a new file, or the same one
    // changed, is read again.
    const bool same = recordIdentified_ && st.st_dev == recordDev_ && st.st_ino == recordIno_
                      && st.st_size == recordSize_ && st.st_mtim.tv_sec == recordMtime_.tv_sec
                      && st.st_mtim.tv_nsec == recordMtime_.tv_nsec;
    if (same)
        return true;
    QByteArray text;
    text.resize(qsizetype(st.st_size));
    qsizetype have = 0;
    // A read may deliver less than asked for, so this goes on from where it got to. Getting 0
    // means the file became shorter since fstat, and the buffer is cut to what was read.
    while (have < text.size()) {
        const ssize_t got = ::pread(fd, text.data() + have, size_t(text.size() - have), off_t(have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(name
                        + QStringLiteral(": cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (got == 0)
            break;
        have += got;
    }
    text.truncate(have);
    // These are the values from before the read, so a change made while reading shows as a
    // different size or time at the next look.
    recordIdentified_ = true;
    recordDev_ = st.st_dev;
    recordIno_ = st.st_ino;
    recordSize_ = st.st_size;
    recordMtime_ = st.st_mtim;
    if (text.isEmpty()) // the name is claimed, the first record not written yet
        return true;
    // A record rewritten with the same bytes has a new identity but nothing new to learn, so
    // *changed stays false.
    if (text == recordText_)
        return true;
    _recordRead rec;
    int line = 0;
    QString w;
    // Parsed into a local first: when the text is bad, the last good record stays in record_
    // untouched.
    if (!parseRunRecord(text, &rec, &line, &w)) {
        recordIdentified_ = false; // read again next time
        return fail(QStringLiteral("%1 line %2: %3").arg(name).arg(line).arg(w));
    }
    record_ = std::move(rec);
    recordText_ = text;
    hasRecord_ = true;
    *changed = true;
    return true;
}

// Bounds are taken over when the record ranks above the source they came from, by the order of the
// _stepDef values; at equal rank they stay. For what an output read there is no ranking: the first
// source to tell it wins.
void RunDocument::learnFromRecord()
{
    for (const _recordStep &e : record_.steps) {
        _stepDef &d = defs_[size_t(e.step)];
        if (d.boundsFrom < _stepDef::Record) {
            d.bounds = e.bounds;
            d.boundsFrom = _stepDef::Record;
        }
        for (int k = 0; k < 3; ++k) {
            if (!d.readKnown[k]) {
                d.read[k] = e.read[k];
                d.readKnown[k] = true;
            }
        }
    }
}

void RunDocument::learnFromScript()
{
    // The script the run was started from, when the record names it, it was not edited
    // since and the file is still the one run (its SHA-256).
    if (scriptTried_ || !hasRecord_ || record_.scriptPath.isEmpty() || record_.scriptSha256.isEmpty()
        || record_.scriptEdited)
        return;
    // Set before the file is read, so a script that is missing or has changed is not read again at
    // each update. The returns above come earlier and leave it unset, so a record that arrives
    // later still gets its try.
    scriptTried_ = true;
    QByteArray data;
    if (!readScriptFile(record_.scriptPath, &data) || sha256Hex(data) != record_.scriptSha256)
        return;
    ScriptTable table;
    QString err;
    if (!scriptTableFromFields(readScriptFields(data), &table, &err))
        return;
    std::vector<_stepRec> recs(kStepGridRows);
    // Rows may be of different lengths; a cell beyond the end reads as empty.
    auto cell = [&table](int col, int row) {
        return row < table.size() && col < table.at(row).size() ? table.at(row).at(col) : QString();
    };
    // The decimal point is tried first, then the decimal comma. parseStepCells returns 0 on
    // success, so this gives up when both fail.
    if (parseStepCells(cell, QLatin1Char('.'), recs.data(), nullptr, nullptr) != 0
        && parseStepCells(cell, QLatin1Char(','), recs.data(), nullptr, nullptr) != 0)
        return;
    // Limited by the record's own step count as well as by the size the step grid allows, since
    // rows beyond the run's steps say nothing about it.
    const int steps = std::min(record_.stepCount, kStepCount);
    for (int s = 1; s <= steps; ++s) {
        const _stepRec &r = recs[size_t(s)];
        _stepDef &d = defs_[size_t(s)];
        if (d.boundsFrom < _stepDef::Script) {
            d.bounds = stepBounds(r);
            d.boundsFrom = _stepDef::Script;
        }
        const _stepSet set{{r.Vset1, r.Vset2, r.Vset3}, {r.Iset1, r.Iset2, r.Iset3}};
        // Worked out for the three outputs before the next loop, because outputRead() looks at the
        // whole set when it decides about one.
        bool active[3];
        for (int k = 0; k < 3; ++k)
            active[k] = outputActive(set, k + 1, record_.commandSet);
        for (int k = 0; k < 3; ++k) {
            if (!d.readKnown[k]) {
                d.read[k] = outputRead(k, active, record_.commandSet);
                d.readKnown[k] = true;
            }
        }
    }
}

// --- the steps file ---

bool RunDocument::readSteps()
{
    LineFeed &feed = feeds_[RunFiles::Steps];
    const QString name = nameOf(feed.path());
    QString err;
    // There are two ways to fail: the feed cannot read the file, which makes read false, or the
    // callback refuses a line, which fills err and stops the reading by returning false. Both are
    // checked after the call.
    const bool read = feed.readNew(
        [&](const char *b, const char *e, qint64 number) {
            // Line numbers go on from one update to the next, so the header is checked once, when
            // the file is first read.
            if (number == 1) {
                if (!isStepsHeader(b, e)) {
                    err = QStringLiteral("%1 line 1: not the steps file of a run").arg(name);
                    return false;
                }
                stepsHeaderSeen_ = true;
                return true;
            }
            if (b == e) {
                err = QStringLiteral("%1 line %2: an empty line").arg(name).arg(number);
                return false;
            }
            // The run row closes the file, so more rows behind it cannot belong to the same run.
            if (runRowSeen_) {
                err = QStringLiteral("%1 line %2: a row after the run row").arg(name).arg(number);
                return false;
            }
            _stepsRow row;
            QString w;
            if (!parseStepsRow(b, e, &row, &scratch_, &w)) {
                err = QStringLiteral("%1 line %2: %3").arg(name).arg(number).arg(w);
                return false;
            }
            if (row.runRow) {
                // update() takes this row as the end of the run when no record tells it.
                runRowSeen_ = true;
                runRowHow_ = row.endedBy;
                return true;
            }
            _stepDef &d = defs_[size_t(row.step)];
            if (d.boundsFrom < _stepDef::StepsFile) {
                d.bounds = row.bounds;
                d.boundsFrom = _stepDef::StepsFile;
            } else if (!sameBounds(d.bounds, row.bounds)) {
                // The bounds already held stay in force; the row that disagrees is noted and not
                // taken over.
                note(QStringLiteral("%1 line %2: step %3 has other bounds than in an earlier loop")
                         .arg(name)
                         .arg(number)
                         .arg(row.step));
            }
            for (int k = 0; k < 3; ++k) {
                if (d.readKnown[k])
                    continue;
                const int qv = quantityIndex(k, false), qi = quantityIndex(k, true);
                // A minimum for the voltage or the current means something was measured, and a
                // failure bit means a bound was compared with a reading. For k = 1 the mask is
                // 0x3F << 6, that is 0xFC0. When neither this nor the next test holds, the output
                // stays open for later sources.
                if (!std::isnan(row.min[qv]) || !std::isnan(row.min[qi]) || (row.failed & outputFailureBits(k))) {
                    d.read[k] = d.readKnown[k] = true; // a reading, or a bound checked
                } else if (row.unchecked & outputBoundBits(k)) {
                    d.read[k] = false; // its bounds were not checked: not read
                    d.readKnown[k] = true;
                }
            }
            // The row waits here because its readings have not been read yet; readReadings() and
            // attachSteps() match it to a step. Counts too large for 32 bits are capped instead of
            // wrapping round.
            pendingSteps_.push_back(_pendingStep{row.loop, row.step, int32_t(std::min<int64_t>(row.cycles, INT32_MAX)),
                                                 int32_t(std::min<qint64>(number, INT32_MAX)), row.verdict});
            return true;
        },
        &err);
    if (!read)
        return fail(err);
    if (!err.isEmpty())
        return fail(err);
    return true;
}

// --- the readings file ---

void RunDocument::addStep(int32_t loop, int32_t step)
{
    _runStep s;
    s.loop = loop;
    s.step = step;
    // The step begins at the next row to be appended, so it must be added before its first reading
    // is. With 120 readings, the last at 59500 ms, it gets firstRow 120 and startMs 59500: it
    // starts where the step before it left off.
    s.firstRow = int64_t(readings_.size());
    s.startMs = readings_.empty() ? 0.0 : readings_.timeMs().back();
    steps_.push_back(s);
}

void RunDocument::attach(_runStep &s, const _pendingStep &p)
{
    // Data lines are numbered from 2 upwards, so a value above 0 means a row was attached already.
    // The first one stands and the second is noted.
    if (s.stepsLine > 0) {
        note(QStringLiteral("%1 line %2: loop %3 step %4 a second time")
                 .arg(nameOf(path(RunFiles::Steps)))
                 .arg(p.line)
                 .arg(p.loop)
                 .arg(p.step));
        return;
    }
    s.stepsLine = p.line;
    s.stepsCycles = p.cycles;
    s.stepsVerdict = p.verdict;
}

// Places the pending step rows that come before (loop, step) in run order (all of them
// when there is no such key): each goes to its step when there is one, else it is a step
// without readings.
void RunDocument::attachSteps(size_t *taken, const int32_t *beforeLoop, const int32_t *beforeStep)
{
    const std::vector<_pendingStep> &pending = pendingSteps_;
    while (*taken < pending.size()) {
        const _pendingStep &p = pending[*taken];
        // Stops at the key itself too: with (1, 2), (1, 3) and (1, 4) pending and the key (1, 3),
        // just (1, 2) is placed, and the caller attaches (1, 3) once it has added that step.
        if (beforeLoop && !before(p.loop, p.step, *beforeLoop, *beforeStep))
            return;
        ++*taken;
        // When the last step is not before this row's key, appending would break the run order, so
        // the row is looked up among the steps that exist.
        if (!steps_.empty() && !before(steps_.back().loop, steps_.back().step, p.loop, p.step)) {
            // the step is there already (the last one, or one before it)
            auto it = std::lower_bound(steps_.begin(), steps_.end(), p, [](const _runStep &s, const _pendingStep &r) {
                return before(s.loop, s.step, r.loop, r.step);
            });
            if (it != steps_.end() && it->loop == p.loop && it->step == p.step)
                attach(*it, p);
            else
                note(QStringLiteral("%1 line %2: loop %3 step %4 out of the order of the run")
                         .arg(nameOf(path(RunFiles::Steps)))
                         .arg(p.line)
                         .arg(p.loop)
                         .arg(p.step));
            continue;
        }
        // No step has this key and none comes after it, so it is added at the end with no rows: a
        // step that ran without readings.
        addStep(p.loop, p.step);
        attach(steps_.back(), p);
    }
}

// Appends the new rows and builds steps_ from their loop and step numbers. A row that is refused
// ends the reading with an error; the rows before it are kept.
bool RunDocument::readReadings(const Progress &progress)
{
    LineFeed &feed = feeds_[RunFiles::Readings];
    const QString name = nameOf(feed.path());
    QString err;
    // Counts the pending rows placed so far. They are erased in one go after the read, as erasing
    // them one by one would move the rest each time.
    size_t taken = 0;
    _readingsRow row;
    // Room for the rows still to come, once the first ones tell how long a row is.
    const qint64 startOffset = feed.offset();
    qint64 bytes = 0;
    int64_t rowsRead = 0;
    const bool read = feed.readNew(
        [&](const char *b, const char *e, qint64 number) {
            if (number == 1) {
                if (!isReadingsHeader(b, e)) {
                    err = QStringLiteral("%1 line 1: not the readings file of a run").arg(name);
                    return false;
                }
                readingsHeaderSeen_ = true;
                return true;
            }
            if (b == e) {
                err = QStringLiteral("%1 line %2: an empty line").arg(name).arg(number);
                return false;
            }
            QString w;
            if (!parseReadingsRow(b, e, &row, &scratch_, &w)) {
                err = QStringLiteral("%1 line %2: %3").arg(name).arg(number).arg(w);
                return false;
            }
            // A step placed earlier from its steps row alone also matches, since with 120 readings
            // its firstRow 120 plus rows 0 gives 120. Readings that arrive for it in a later
            // update then join it instead of being refused as a repeat.
            const bool sameStep = !steps_.empty() && steps_.back().loop == row.loop && steps_.back().step == row.step
                                  && steps_.back().firstRow + steps_.back().rows == int64_t(readings_.size());
            if (!readings_.empty()) {
                const int32_t pl = readings_.loop().back();
                const int32_t ps = int32_t(readings_.step().back());
                if (before(row.loop, row.step, pl, ps)) {
                    err = QStringLiteral("%1 line %2: loop %3 step %4 after loop %5 step %6")
                              .arg(name)
                              .arg(number)
                              .arg(row.loop)
                              .arg(row.step)
                              .arg(pl)
                              .arg(ps);
                    return false;
                }
                // Time may stand still from one row to the next but not go back; drawing and the
                // stretches of failed steps rely on rising times.
                if (double(row.elapsedMs) < readings_.timeMs().back()) {
                    err = QStringLiteral("%1 line %2: elapsed_s %3 before the row above it (%4)")
                              .arg(name)
                              .arg(number)
                              .arg(csvSeconds(row.elapsedMs), csvSeconds(int64_t(readings_.timeMs().back())));
                    return false;
                }
            }
            if (!sameStep) {
                if (!steps_.empty() && !before(steps_.back().loop, steps_.back().step, row.loop, row.step)) {
                    // a step that began before the last one (a step without readings
                    // came between): the readings out of order
                    err = QStringLiteral("%1 line %2: loop %3 step %4 after loop %5 step %6")
                              .arg(name)
                              .arg(number)
                              .arg(row.loop)
                              .arg(row.step)
                              .arg(steps_.back().loop)
                              .arg(steps_.back().step);
                    return false;
                }
                // Steps without readings go in first, to keep steps_ in order. After step (1, 1),
                // with (1, 2) and (1, 3) pending and a reading of (1, 3), this adds (1, 2) empty;
                // then (1, 3) is added and gets its own row.
                attachSteps(&taken, &row.loop, &row.step);
                addStep(row.loop, row.step);
                if (taken < pendingSteps_.size() && pendingSteps_[taken].loop == row.loop
                    && pendingSteps_[taken].step == row.step)
                    attach(steps_.back(), pendingSteps_[taken++]);
            }
            // Comes after addStep(), which takes the number of readings as the step's first row
            // and the last time as its start.
            readings_.append(row);
            ++steps_.back().rows;
            bytes += (e - b) + 2;
            // Estimates the rows still to come from the mean length so far, with 5 percent on top.
            // If 2000 rows took 200000 bytes and 10000000 are left, that is 100000 rows, 105000
            // with the margin, plus 16. A shorter read does without it.
            if (++rowsRead == 2000) {
                const qint64 left = feed.size() - startOffset - bytes;
                if (left > 0)
                    readings_.reserve(readings_.size() + size_t(double(left) * 1.05 * double(rowsRead) / double(bytes))
                                      + 16);
            }
            return true;
        },
        &err, progress);
    // The rows not placed yet stay in order for attachSteps.
    pendingSteps_.erase(pendingSteps_.begin(), pendingSteps_.begin() + ptrdiff_t(taken));
    if (!read)
        return fail(err);
    if (!err.isEmpty())
        return fail(err);
    return true;
}

// --- what the steps read ---

void RunDocument::learnFromRows(size_t firstStep, int64_t fromRow)
{
    // Rows can prove that an output was read but not that it was not: an output with no trace in
    // them stays open and is left to the report.
    for (size_t k = firstStep; k < steps_.size(); ++k) {
        const _runStep &s = steps_[k];
        _stepDef &d = defs_[size_t(s.step)];
        // the rows not looked at before (those were no evidence)
        const int64_t first = std::max(s.firstRow, fromRow);
        // With firstRow 100, 50 rows and fromRow 130, first is 130 and 20 rows are looked at.
        const int64_t count = s.firstRow + s.rows - first;
        for (int o = 0; o < 3; ++o) {
            if (d.readKnown[o])
                continue;
            const double *v = readings_.values(quantityIndex(o, false)).data() + first;
            const double *i = readings_.values(quantityIndex(o, true)).data() + first;
            const uint32_t *c = readings_.checks().data() + first;
            for (int64_t r = 0; r < count; ++r) {
                // NaN stands for no reading. A failure bit counts as well, since a bound was then
                // checked for the output.
                if (!std::isnan(v[r]) || !std::isnan(i[r]) || (c[r] & outputFailureBits(o))) {
                    d.read[o] = d.readKnown[o] = true;
                    break;
                }
            }
        }
    }
}

// The report shows which outputs a step read: its read-back lines name them ("Vout1="),
// and before the first one its command lines set them ("VSET1 5.00;..."). Read as far as
// the steps asked about are told (from where the last look stopped).
void RunDocument::learnFromReport(const std::vector<int> &asked)
{
    // How far the report was understood (reportInStep_, reportStep_, reportSawReadback_,
    // reportActive_) lives in members, because the text of one step can be split between two
    // updates.
    LineFeed &feed = feeds_[RunFiles::Report];
    std::vector<int> open = asked;
    const bool legacy =
        info_.commandSet == CommandSet::Legacy || (hasRecord_ && record_.commandSet == CommandSet::Legacy);
    // Every step passed on the way is learnt, asked about or not.
    auto settle = [&](int step, const bool read[3]) {
        if (step < 1 || step > kStepCount)
            return;
        _stepDef &d = defs_[size_t(step)];
        for (int k = 0; k < 3; ++k) {
            if (!d.readKnown[k]) {
                d.read[k] = read[k];
                d.readKnown[k] = true;
            }
        }
        open.erase(std::remove(open.begin(), open.end(), step), open.end());
    };
    // What a step is taken to have read when its text has no read-back line: the outputs its
    // commands set, except the third one under the legacy command set.
    auto commandsRead = [&](bool out[3]) {
        for (int k = 0; k < 3; ++k)
            out[k] = reportActive_[k] && !(legacy && k == 2);
    };
    QString err;
    feed.readNew(
        [&](const char *b, const char *e, qint64) {
            if (open.empty())
                return false;
            const std::string_view line(b, size_t(e - b));
            if (line.substr(0, 5) == "Step#") {
                // That a step has no read-back line is clear once the next step begins, so a step
                // at the end of the report stays open until then.
                if (reportInStep_ && !reportSawReadback_) { // the step before read nothing back
                    bool read[3];
                    commandsRead(read);
                    settle(int(reportStep_), read);
                }
                int64_t n = 0;
                // Takes the three characters after "Step#" as the number. If they are not a step
                // from 1 to kStepCount, the lines up to the next step heading are skipped.
                reportInStep_ = csvIntField(line.substr(5, 3), 1, kStepCount, &n);
                reportStep_ = n;
                reportSawReadback_ = false;
                reportActive_[0] = reportActive_[1] = reportActive_[2] = false;
                return true;
            }
            // The first read-back line settles the step, so later lines tell nothing more. Before
            // it, just lines that open with a bracket count.
            if (!reportInStep_ || reportSawReadback_ || line.empty() || line[0] != '(')
                return true;
            if (line.find("\tVout") != std::string_view::npos) {
                bool read[3];
                for (int k = 0; k < 3; ++k) {
                    // For k = 1 this is a tab and "Vout2=". The tab and the equals sign make the
                    // whole name match and not a part of other text.
                    const char tag[8] = {'\t', 'V', 'o', 'u', 't', char('1' + k), '=', 0};
                    read[k] = line.find(tag) != std::string_view::npos;
                }
                reportSawReadback_ = true;
                settle(int(reportStep_), read);
                return true;
            }
            for (int k = 0; k < 3; ++k) {
                const char set[6] = {'V', 'S', 'E', 'T', char('1' + k), 0};
                const char vdd[4] = {'V', 'D', 'D', 0};
                // Under the legacy command set the third output is set by a VDD command, so that
                // counts for it besides VSET3. The marks add up over the command lines of the
                // step.
                if (line.find(set) != std::string_view::npos
                    || (k == 2 && legacy && line.find(vdd) != std::string_view::npos))
                    reportActive_[k] = true;
            }
            return true;
        },
        &err);
    // An error of the report only leaves the outputs untold.
}

// --- what the run is ---

void RunDocument::setInfo()
{
    _runInfo i;
    // A record answers for the whole description. Without one, the model and start come from the
    // file name and the rest from the model's profile or the plain defaults.
    if (hasRecord_) {
        i.model = record_.model;
        i.start = record_.start;
        i.loopCount = record_.loopCount;
        i.stepCount = record_.stepCount;
        i.commandSet = record_.commandSet;
        i.vFormat = record_.vFormat;
        i.iFormat = record_.iFormat;
    } else {
        // "<model>_yyyyMMdd_HHmmss" (and "_2", "_3" ... for a name that was taken)
        static const QRegularExpression re(QStringLiteral("^(.+)_(\\d{8}_\\d{6})(_\\d+)?$"));
        // The first group takes as much as it can, so a model name may hold underscores itself. A
        // name of another form leaves the model and start as they were constructed.
        const QRegularExpressionMatch m = re.match(nameOf(base_));
        if (m.hasMatch()) {
            i.model = m.captured(1);
            i.start = QDateTime::fromString(m.captured(2), QStringLiteral("yyyyMMdd_HHmmss"));
        }
        const ModelProfile *p = profileForModelText(i.model);
        i.commandSet = p ? p->commandSet : CommandSet::Normal;
        i.vFormat = p ? p->vFormat : QStringLiteral("0.00");
        i.iFormat = p ? p->iFormat : QStringLiteral("0.000");
        i.loopCount = 0; // not known
        for (const _runStep &s : steps_)
            i.stepCount = std::max(i.stepCount, int(s.step));
    }
    i.reportPath = path(RunFiles::Report);
    info_ = i;
}

_stepRec RunDocument::recOf(const _stepDef &d) const
{
    // The bounds alternate voltage and current for each output, so output 2 has its voltage at
    // index 2 and its current at index 3. Mixing up the order would judge a current by a voltage
    // bound. The other fields keep their defaults.
    _stepRec r;
    r.Vo1_H = d.bounds.high[0];
    r.Io1_H = d.bounds.high[1];
    r.Vo2_H = d.bounds.high[2];
    r.Io2_H = d.bounds.high[3];
    r.Vo3_H = d.bounds.high[4];
    r.Io3_H = d.bounds.high[5];
    r.Vo1_L = d.bounds.low[0];
    r.Io1_L = d.bounds.low[1];
    r.Vo2_L = d.bounds.low[2];
    r.Io2_L = d.bounds.low[3];
    r.Vo3_L = d.bounds.low[4];
    r.Io3_L = d.bounds.low[5];
    return r;
}

// --- the replay ---

void RunDocument::feed(bool *rebuilt)
{
    // Just the definitions already given to the tally are compared. One that no step has used yet
    // may still change freely, as feedSteps() picks it up when the step first comes.
    bool rebuild = !fedAny_ || !sameInfo(fedInfo_, info_);
    for (size_t s = 0; s < defs_.size() && !rebuild; ++s)
        rebuild = fedDefValid_[s] && !sameDef(fedDefs_[s], defs_[s]);
    // The first start is not reported as a rebuild, since there was no earlier result for the
    // caller to drop.
    if (rebuild) {
        *rebuilt = fedAny_;
        tally_ = VerdictTally();
        tally_.onStepDone = [this](const _stepResult &r) {
            // Serials count the steps from 1 in the order they were started, and feedSteps()
            // starts them in the order of steps_, so serial 1 is index 0.
            const size_t k = size_t(r.serial - 1);
            if (k >= steps_.size())
                return;
            _runStep &s = steps_[k];
            s.verdict = r.verdict();
            // The verdict in the file is compared just when the step's definition is known; with a
            // part still missing, a difference would prove nothing.
            if (s.stepsLine > 0 && s.stepsVerdict != s.verdict && defs_[size_t(s.step)].known())
                note(QStringLiteral("%1 line %2: loop %3 step %4 says %5, its readings and bounds give %6")
                         .arg(nameOf(path(RunFiles::Steps)))
                         .arg(s.stepsLine)
                         .arg(s.loop)
                         .arg(s.step)
                         .arg(verdictTitle(s.stepsVerdict), verdictTitle(s.verdict)));
        };
        tally_.runStarted(info_);
        fedInfo_ = info_;
        fedAny_ = true;
        // Makes feedSteps() copy the definitions from defs_ afresh, including the one whose change
        // led here.
        fedDefValid_.assign(defs_.size(), false);
        fedSteps_ = 0;
        fedRows_ = 0;
        fedLoop_ = 0;
        fedEnded_ = false;
        verdictMismatches_ = 0;
    }
    if (!fedEnded_)
        feedSteps();
    if (ended_ && !fedEnded_) {
        // If five loops were run and the last one fed is 4, the tally is told of loop 5 here,
        // before it is told of the end.
        if (loopsRun_ > fedLoop_)
            tally_.loopStarted(loopsRun_); // a loop that began but ended before its first step
        tally_.runEndedBy(endedBy_);
        fedEnded_ = true;
    }
    // The open step has had no onStepDone yet, so its verdict so far is shown; the callback writes
    // the final one later.
    if (!steps_.empty() && !fedEnded_) {
        if (const _stepResult *cur = tally_.currentStep())
            steps_.back().verdict = cur->verdict();
    }
}

// Picks up where the last call stopped: fedSteps_ is the number of steps started in the tally and
// fedRows_ the rows given to the last of them. Each turn first gives that step its new rows and
// then starts the next one, so a step that grew since the last update is completed before another
// begins.
void RunDocument::feedSteps()
{
    _readingSample smp;
    smp.rounded = true; // the files hold the readings as reported
    const std::vector<double> &time = readings_.timeMs();
    const std::vector<uint32_t> &checks = readings_.checks();
    const double *val[kQuantities];
    for (int q = 0; q < kQuantities; ++q)
        val[q] = readings_.values(q).data();
    for (;;) {
        if (fedSteps_ > 0) {
            const _runStep &s = steps_[fedSteps_ - 1];
            // The outputs read come from the copy the tally was started with, so samples and step
            // agree.
            const _stepDef &d = fedDefs_[size_t(s.step)];
            const bool checkVerdicts = defs_[size_t(s.step)].known();
            smp.loop = s.loop;
            smp.step = s.step;
            for (int k = 0; k < 3; ++k)
                smp.read[k] = d.read[k];
            // With firstRow 100, fedRows_ 30 and 50 rows, this gives the tally rows 130 to 149.
            for (int64_t r = s.firstRow + fedRows_; r < s.firstRow + s.rows; ++r) {
                smp.elapsedMs = int64_t(time[size_t(r)]);
                for (int k = 0; k < 3; ++k) {
                    smp.v[k] = val[quantityIndex(k, false)][r];
                    smp.i[k] = val[quantityIndex(k, true)][r];
                }
                tally_.sample(smp);
                if (checkVerdicts && tally_.lastCycle().verdict() != RunReadings::cycleVerdict(checks[size_t(r)])) {
                    if (verdictMismatches_++ == 0)
                        note(QStringLiteral("%1 line %2: the verdict %3 is not what the step's bounds give (%4)")
                                 .arg(nameOf(path(RunFiles::Readings)))
                                 .arg(r + 2)
                                 .arg(verdictTitle(RunReadings::cycleVerdict(checks[size_t(r)])),
                                      verdictTitle(tally_.lastCycle().verdict())));
                }
            }
            fedRows_ = s.rows;
        }
        if (fedSteps_ >= steps_.size())
            return;
        const _runStep &s = steps_[fedSteps_];
        // The tally has to hear of the loop before its first step.
        if (s.loop != fedLoop_) {
            tally_.loopStarted(s.loop);
            fedLoop_ = s.loop;
        }
        // The copy is made when a step number first comes up and used for it in later loops too;
        // feed() compares it with defs_ to find out whether a replay is due.
        if (!fedDefValid_[size_t(s.step)]) {
            fedDefs_[size_t(s.step)] = defs_[size_t(s.step)];
            fedDefValid_[size_t(s.step)] = true;
        }
        const _stepDef &d = fedDefs_[size_t(s.step)];
        const _stepRec rec = recOf(d);
        tally_.stepStarted(s.loop, s.step, rec, d.read);
        ++fedSteps_;
        // Back to 0 with the new step, or the next turn would skip its first rows.
        fedRows_ = 0;
    }
}

// --- what is drawn ---

void RunDocument::drawPoints(int q, double t0, double t1, int columns, _drawSeries *out) const
{
    // An unknown quantity clears *out, so a series from an earlier call is not drawn again.
    if (q < 0 || q >= kQuantities) {
        *out = _drawSeries();
        return;
    }
    // update() has extended summary_[q] to the same number of rows as the readings passed here.
    decimateSeries(readings_.timeMs().data(), readings_.values(q).data(), readings_.size(), t0, t1, columns, out,
                   &summary_[q]);
}

bool RunDocument::stepRange(size_t k, int q, double *lo, double *hi) const
{
    if (k >= steps_.size() || q < 0 || q >= kQuantities)
        return false;
    const _runStep &s = steps_[k];
    const double *v = readings_.values(q).data() + s.firstRow;
    // Starting from plus and minus infinity, l stays above h when no row holds a value, and that
    // is how a step with no readings, or with NaN alone, is told apart. *lo and *hi are then left
    // as they were.
    double l = std::numeric_limits<double>::infinity(), h = -l;
    for (int32_t r = 0; r < s.rows; ++r) {
        if (std::isnan(v[r]))
            continue;
        l = std::min(l, v[r]);
        h = std::max(h, v[r]);
    }
    if (l > h)
        return false;
    *lo = l;
    *hi = h;
    return true;
}

// --- words ---

QString RunDocument::runStateText() const
{
    // The leading :: is needed: inside the class the plain name finds this member and not the
    // function of run/runtext.h.
    return ::runStateText(!ended_, false, ended_, incomplete(), ended_ && endedBy_ == RunEndedBy::LinkLost);
}

QString RunDocument::runVerdictText() const
{
    // The word for how the run ended is passed just for an incomplete run.
    return ::runVerdictText(tally_.runVerdict(), incomplete(), incomplete() ? runEndWord(endedBy_) : QString());
}

_chartTitle RunDocument::chartTitle() const
{
    _chartTitle t;
    t.model = info_.model;
    t.identity = record_.identity;
    t.script = record_.scriptPath;
    t.start = info_.start;
    t.verdict = tally_.runVerdict();
    t.incomplete = incomplete();
    t.failedSteps = tally_.run().failedSteps;
    // The step still open is not among the failed steps of the run yet, so it is added here if it
    // fails already.
    if (const _stepResult *cur = tally_.currentStep())
        t.failedSteps += cur->verdict() == Verdict::Fail ? 1 : 0;
    t.state = runStateText();
    t.unit = UnitInfo{record_.dut, record_.operatorName, record_.station};
    return t;
}

std::vector<std::pair<double, double>> RunDocument::failedStretches() const
{
    std::vector<std::pair<double, double>> out;
    const std::vector<double> &time = readings_.timeMs();
    for (const _runStep &s : steps_) {
        if (s.verdict != Verdict::Fail)
            continue;
        const double end = s.rows > 0 ? time[size_t(s.firstRow + s.rows - 1)] : s.startMs;
        // A step starts at the time of the last reading before it, so failed steps in a row touch
        // and become one stretch: (0, 10000) and (10000, 20000) give (0, 20000). A failed step
        // without readings gives a stretch of no length at its start.
        if (!out.empty() && s.startMs <= out.back().second)
            out.back().second = std::max(out.back().second, end);
        else
            out.emplace_back(s.startMs, end);
    }
    return out;
}
