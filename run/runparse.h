#pragma once
// Reading back what a run wrote: the rows of the readings file <base>.csv and of the steps
// file <base>_steps.csv (run/csvlog.h), the run record <base>.json (run/runrecord.h), and
// the lines of a file read from a byte offset, so that a file that grows (a run in
// progress) is read on from where the last read stopped. Only whole lines are read: a last
// line without its line end waits for the rest. Files are opened for reading only, never
// locked.
//
// Everything here takes bytes that may be anything (a damaged or foreign file): what does
// not fit is refused with what is wrong, never read as something else.
#include "run/sample.h"
#include "run/verdict.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <sys/types.h>

// --- fields ---

// The fields of one CSV line (its line end removed), RFC 4180: separated by commas, a
// field in double quotes may hold commas and doubled quotes. At most `maxFields` are
// stored in `fields`; the return value is how many the line holds, -1 for a quote that
// is not closed or text after a closing quote (*what says which). Unquoted fields point
// into the line, quoted ones into `scratch` (reused; valid until the next call).
int splitCsvLine(const char *begin, const char *end, std::string_view *fields, int maxFields, std::string *scratch,
                 QString *what);

// A number as the CSV files write it ("5.00", "-0.012", "1e-3"), NaN for an empty field.
// False for anything else: blanks, a sign "+", "nan", "inf", a number beyond the range of
// a double.
bool csvDoubleField(std::string_view f, double *value);
// Decimal digits only, within [lo, hi].
bool csvIntField(std::string_view f, int64_t lo, int64_t hi, int64_t *value);
// Seconds with up to three decimals ("12.345", "7", "0.5") as milliseconds.
bool csvSecondsField(std::string_view f, int64_t *ms);
// The time as isoTimeMs writes it, "2009-05-18T14:05:09.042+02:00", as milliseconds since
// 1970-01-01T00:00:00Z; an empty field is kNoWallTime.
constexpr int64_t kNoWallTime = std::numeric_limits<int64_t>::min();
bool csvTimeField(std::string_view f, int64_t *utcMs);

// The failure texts of a read-back cycle or a step ("vout1>Vo1_H iout2<Io2_L vout3=n/a") as
// bits: for quantity q, bit 3q is "=n/a", 3q+1 ">H", 3q+2 "<L" (the order checkCycle
// writes them in). False for a text that is none of these.
bool failureBits(std::string_view f, uint32_t *bits);
// The texts of the bits, in that order.
QStringList failureTexts(uint32_t bits);
// Bound names ("Vo3_H Io3_L") as bits: bit 2q is the H bound of quantity q, 2q+1 its L.
bool boundNameBits(std::string_view f, uint32_t *bits);
QStringList boundNameTexts(uint32_t bits);

// --- rows ---

// One row of the readings file (after its header).
struct _readingsRow {
    int64_t wallMs = kNoWallTime; // the "time" column
    int64_t elapsedMs = 0;        // "elapsed_s"
    int32_t loop = 0;
    int32_t step = 0;
    double value[kQuantities]; // vout1, iout1, ... iout3; NaN where empty
    Verdict verdict = Verdict::None;
    uint32_t failed = 0; // failureBits of the "failed" column
};
constexpr int kReadingsFields = 12;
// False with *what ("4 fields, 12 expected", "field vout1: \"5.0x\" is not a number").
bool parseReadingsRow(const char *begin, const char *end, _readingsRow *row, std::string *scratch, QString *what);

// One row of the steps file: a step in a loop, or the run row that ends it.
struct _stepsRow {
    bool runRow = false;
    int32_t loop = 0; // 0 in the run row
    int32_t step = 0;
    int64_t cycles = 0;
    double min[kQuantities]; // NaN where empty (no numeric reading)
    double max[kQuantities];
    _stepBounds bounds; // NO_VALUE where not given
    Verdict verdict = Verdict::None;
    QString verdictWord;                       // as written: "pass", "fail", "", and in the run row "incomplete"
    uint32_t failed = 0;                       // failureBits
    uint32_t unchecked = 0;                    // boundNameBits
    RunEndedBy endedBy = RunEndedBy::Finished; // the run row's note
};
constexpr int kStepsFields = 3 + 2 * kQuantities + 2 * kQuantities + 4;
bool parseStepsRow(const char *begin, const char *end, _stepsRow *row, std::string *scratch, QString *what);

// Whether a header line is the header of the readings or the steps file.
bool isReadingsHeader(const char *begin, const char *end);
bool isStepsHeader(const char *begin, const char *end);

// "finished", "stopped", ... back to how a run ended; false for another word.
bool runEndFromWord(const QString &word, RunEndedBy *how);

// --- the run record ---

// A step entry of the record, as far as a reader needs it.
struct _recordStep {
    int loop = 0;
    int step = 0;
    int64_t startMs = 0;
    int64_t durationMs = 0;
    int cycles = 0;
    Verdict verdict = Verdict::None;
    bool read[3] = {false, false, false}; // outputs_read
    _stepBounds bounds;                   // NO_VALUE where not given
};

// A file the record names.
struct _recordFileRead {
    QString kind;
    QString path;
    bool created = true;
    qint64 linesMissing = -1; // -1: not known (null)
};

struct _recordRead {
    QString state; // "running" or "ended"
    bool ended = false;
    QString toolVersion;
    QString frontEnd; // "window", "command line"
    QString model;
    QString identity;
    QString interfaceKind; // "rs232", "usb", "gpib"
    QString port;          // "COM1" (serial)
    QString device;        // (serial)
    int baud = 0;          // (serial)
    int gpibBoard = 0;     // (GPIB)
    int gpibAddress = 0;   // (GPIB)
    QString scriptPath;    // empty for null
    QString scriptSha256;
    bool scriptEdited = false;
    int delayMs = 0;
    int measMs = 0;
    int rbackMs = 0;
    int loopCount = 1; // kInfiniteLoops for "infinite"
    int stepCount = 0;
    CommandSet commandSet = CommandSet::Normal; // "command_set"
    QString vFormat;
    QString iFormat;
    QDateTime start;
    QDateTime end;                             // invalid while running
    RunEndedBy endedBy = RunEndedBy::Finished; // valid when ended
    bool linkFailed = false;
    QString verdict; // "pass", "fail", "none", "incomplete"
    int loopsRun = 0;
    int64_t cycles = 0;
    QVector<_recordStep> steps;
    int64_t dropped[3] = {0, 0, 0}; // pass, fail, none
    QVector<_recordFileRead> files;
    int exitCode = -1; // -1: null
    // The unit under test and who ran it, when the record holds them ("" when not).
    QString dut;
    QString operatorName;
    QString station;
};

// Reads a record. False with the line (1-based; the line of the offending key where it can
// be told) and what is wrong: "not a JSON text (unterminated string)", "not a psutool
// run record", "record version 2 (this psutool reads version 1)", "\"start\" is not a time".
bool parseRunRecord(const QByteArray &text, _recordRead *rec, int *line, QString *what);

// --- lines of a growing file ---

// Reads a file on from a byte offset, line by line. Each call opens the file for reading
// only (never for writing, never locked; a named pipe or a device is refused without
// waiting on it), reads what was added since, and closes it again.
class LineFeed
{
public:
    // The longest line taken (a longer one is an error): far above any line of a run file.
    static constexpr qint64 kMaxLine = 1 << 20;

    void setPath(const QString &path) { path_ = path; }
    QString path() const { return path_; }
    // Byte offset just after the last whole line read, and the number of that line.
    qint64 offset() const { return offset_; }
    qint64 lines() const { return lines_; }
    // Bytes after the offset that are not a whole line yet (at the last read).
    qint64 pending() const { return pending_; }
    // The file existed at the last read.
    bool exists() const { return exists_; }
    // Its size at the last read.
    qint64 size() const { return size_; }

    // Calls `line` for every whole line added since the last read (its line end, LF or CR
    // LF, removed; a UTF-8 byte order mark before the first line skipped), with its
    // 1-based number; `line` returns false to stop (the line is then not counted as read).
    // False with *error for a file that cannot be read, that is not a regular file, that
    // was replaced or became shorter since the last read, or a line longer than kMaxLine.
    // A file that does not exist is no error (exists() says so). `progress` (optional)
    // gets the bytes read so far and the bytes there are to read; false from it stops.
    using LineFn = std::function<bool(const char *begin, const char *end, qint64 number)>;
    using Progress = std::function<bool(qint64 done, qint64 total)>;
    bool readNew(const LineFn &line, QString *error, const Progress &progress = nullptr);

    // Starts again from the beginning of the file.
    void reset();

private:
    // Checks the opened file: a regular file, the one read before, not shorter than what was
    // read; notes its identity and size.
    bool checkOpened(int fd, const QString &name, QString *error);
    // Hands the whole lines in [base, end) (base at file offset bufOffset) to `line` and
    // counts them; *rest is where the lines not yet whole start (set only for More).
    enum class Scan { More, Stopped, Failed };
    Scan takeLines(const char *base, const char *end, qint64 bufOffset, const LineFn &line, const QString &name,
                   QString *error, const char **rest);

    QString path_;
    qint64 offset_ = 0;
    qint64 lines_ = 0;
    qint64 pending_ = 0;
    qint64 size_ = 0;
    bool exists_ = false;
    bool identified_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};
