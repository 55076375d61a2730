#pragma once
// The run report: the lines a run writes and the report file beside the executable.
// Every report line goes to the procedure output log and to the file.
#include "run/linefile.h"
#include <QDateTime>

#include <QString>

// exeDir + "output/" + model (blanks and control characters around it removed)
// + "_yyyyMMdd_HHmmss" + ".txt".
QString reportFileName(const QString &exeDir, const QString &model, const QDateTime &start);
// The same name in the folder `outputDir` (trailing '/' included).
QString reportFilePath(const QString &outputDir, const QString &model, const QDateTime &start);

// "\t[Loop#3]"
QString loopHeader(int loop);
// "Step#012 " followed by 106 "=" (115 characters).
QString stepHeader(int step);
// "(" + time stamp + ")" + TAB + command text (the line ends with the TAB when the text is empty).
QString commandLine(const QString &stamp, const QString &command);

// The readings of one readback cycle: for each output read, its voltage and current texts.
struct _readings {
    bool read[3] = {false, false, false};
    QString v[3];
    QString i[3];
};
// "(" + time stamp + ")" + for each output read, in the order 1, 2, 3:
// TAB "Vout<n>=" voltage TAB "Iout<n>=" current.
QString readbackLine(const QString &stamp, const _readings &r);

// The report file of one run. Lines are appended with CR LF, each whole or not at all,
// and go to the system one by one; the close syncs the file.
struct _report {
    QString path; // the file's name, once opened the one it was created under
    LineFile file;
    bool opened = false;     // the file was created
    bool openFailed = false; // the file could not be created
    bool failed = false;     // a line could not be written (or the close failed)
    // Lines meant for the file that it does not hold (not created, or not written).
    int64_t missingLines() const { return file.missingLines(); }
};

// `path` with "_<n>" before its ".txt" (n >= 2): ".../KTR-720N_20090518_140509_2.txt".
QString numberedPath(const QString &path, int n);

// Creates the file, exclusively: when `path` is taken (another run of the same model
// started in the same second), the first free name of numberedPath(path, 2, 3, ...); the
// name used is r.path. A file that cannot be created is reported in the system message
// log ("File: <path> could not be created."); the run goes on without it.
bool report_open(_report &r, const QString &path);
// Takes the report file of the run's files (the name claimed for the run); a file that
// could not be created is reported as above.
class RunFiles;
bool report_open(_report &r, RunFiles &files);
// A command or readback line: to the output log and the file.
void report_line(_report &r, const QString &line);
// A loop or step header: an empty line, then the header, to the output log and the file.
void report_header(_report &r, const QString &header);
// Closes the file and ends with the file message in the system message log: "File: <path>
// saved." for a file that was created and fully written, else the failure in place of
// " saved." (" could not be created.", " could not be written: 12 lines missing (No space
// left on device)."), so that the last lines the operator sees say it even when the first
// report of the failure has scrolled away.
void report_close(_report &r);
