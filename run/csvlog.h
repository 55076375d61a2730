#pragma once
// The two CSV files beside the report, for programs: <report base>.csv with one row per
// read-back cycle, and <report base>_steps.csv with one row per step and loop and the
// run verdict last. UTF-8, RFC 4180 (comma, CR LF, quotes where needed), a header row,
// numbers with a decimal point whatever the locale; every row goes to the system at once.
// Like the report they are new files, created for the run (never an existing file, never
// through a symlink), and synced when the run ends; they never touch the report file.
// Every row is written whole or not at all (a short write is undone); rows that could not
// be written are counted per file.
#include "run/linefile.h"
#include "run/sample.h"
#include "run/verdict.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// A field as RFC 4180 writes it: quoted (inner quotes doubled) when it holds a comma, a
// quote, CR or LF, else as it is.
QString csvField(const QString &field);
// The fields joined by commas, CR LF at the end, as UTF-8.
QByteArray csvRow(const QStringList &fields);

// The report path with its ".txt" replaced by `suffix` + ".csv" (appended when the name
// has no ".txt"): "/x/output/KTR-720N_20090518_140509_steps.csv".
QString csvPathBeside(const QString &reportPath, const QString &suffix = QString());

// ISO 8601 local time with milliseconds and the offset from UTC:
// "2009-05-18T14:05:09.042+02:00". Empty for an invalid time.
QString isoTimeMs(const QDateTime &t);
// A number with the decimals of `pattern` and a decimal point; empty for NaN.
QString csvNumber(double value, const QString &pattern);
// A bound as typed (shortest form, decimal point); empty when the bound is not given.
QString csvBound(double bound);
// Milliseconds as seconds with three decimals: "12.345".
QString csvSeconds(int64_t ms);

// Readings file: time, elapsed_s, loop, step, vout1, iout1, vout2, iout2, vout3, iout3,
// verdict, failed.
QStringList readingsHeader();
QStringList readingsRow(const _readingSample &s, const _cycleCheck &check, const QString &vFormat,
                        const QString &iFormat);

// Steps file: loop, step, cycles, <q>_min, <q>_max for the six quantities, the twelve
// bounds, verdict, failed, unchecked, note; the last row: "run", "", all cycles, ..., the run
// verdict ("incomplete" for a run that did not finish and found no failure) and, as its
// note, how the run ended, in the words of the run record's ended_by: "finished",
// "stopped", "signal", "link lost" or "gave up".
QStringList stepsHeader();
QStringList stepsRow(const _stepResult &r, const QString &vFormat, const QString &iFormat);
QStringList runRow(const _runVerdict &v, int64_t cycles);

// Writes both files while a run goes on. `sysMsg` gets the lines for the system message
// log ("File: <path> could not be created." / "... could not be written."); without it
// they go to showMsg kind 0.
class CsvLog : public RunObserver
{
public:
    using Message = std::function<void(const QString &)>;
    explicit CsvLog(Message sysMsg = nullptr);
    ~CsvLog() override;

    void runStarted(const _runInfo &info) override;
    void loopStarted(int loop) override;
    void stepStarted(int loop, int step, const _stepRec &rec, const bool active[3]) override;
    void sample(const _readingSample &s) override;
    void runEndedBy(RunEndedBy how) override;
    void runEnded(bool userBreak) override;

    // The verdicts behind the files (also the run verdict when the run has ended).
    const VerdictTally &tally() const { return tally_; }
    QString readingsPath() const { return readings_.path; }
    QString stepsPath() const { return steps_.path; }
    // Whether each file could be created (or opened), and whether a row could not be written.
    bool readingsCreated() const { return readings_.created; }
    bool readingsFailed() const { return readings_.failed; }
    bool stepsCreated() const { return steps_.created; }
    bool stepsFailed() const { return steps_.failed; }
    // Rows (the header included) meant for a file that it does not hold: the file could
    // not be created, or rows could not be written; -1 when rows may be lost but how many
    // is not known (the sync at the end failed).
    int64_t readingsMissing() const { return readings_.file.missingLines(); }
    int64_t stepsMissing() const { return steps_.file.missingLines(); }
    // Both files were created and hold every row (true before any run).
    bool savedInFull() const { return !readings_.failed && !steps_.failed; }

private:
    struct _csvFile {
        QString path;
        LineFile file;
        bool opened = false;
        bool created = false; // stays after the close
        bool failed = false;  // not created, a row not written, or the close failed
        bool notCreated = false;
    };
    // The file from the run's files when there are any, else created by its path.
    void open(_csvFile &f, const QString &path, const QStringList &header, RunFiles *files, int kind);
    void write(_csvFile &f, const QStringList &fields);
    void close(_csvFile &f);
    void endMessage(const _csvFile &f);
    void message(const QString &text);

    Message sysMsg_;
    VerdictTally tally_;
    _csvFile readings_;
    _csvFile steps_;
    int64_t cycles_ = 0;
};
