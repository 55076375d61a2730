#pragma once
// The files of one run in its output folder: the report <base>.txt, the CSV pair
// <base>.csv and <base>_steps.csv, and the run record <base>.json. One base name serves
// all four: the first of "<model>_<stamp>", "<model>_<stamp>_2", "_3" ... for which none
// of the four exists. All four are created new, in the folder held open, never through a
// symlink and never over an existing file, so two runs (two processes in one second, a
// file or link planted at a name) never share or follow a file. The record is rewritten
// by rename later; its empty file only keeps the name for it.
#include "core/wholefile.h"

#include <QDateTime>
#include <QString>

class RunFiles
{
public:
    enum Kind { Report, Readings, Steps, Record, Kinds };

    RunFiles() = default;
    RunFiles(const RunFiles &) = delete;
    RunFiles &operator=(const RunFiles &) = delete;
    ~RunFiles() { release(); }

    // Opens `outputDir` (trailing '/' included) and claims the names for the run of `model`
    // started at `start`; first removes the temporary files that killed processes left
    // there. False when no base name could be claimed (the folder cannot be opened or
    // written): the files that could not be created say why in error().
    bool claim(const QString &outputDir, const QString &model, const QDateTime &start);

    // The file's full path (under the claimed base name, else the first one tried).
    QString path(Kind k) const;
    // Its name in the folder.
    QString name(Kind k) const;
    bool created(Kind k) const { return fds[k].valid() || takenFd[k]; }
    // Why it could not be created (an errno value); 0 when it was.
    int error(Kind k) const { return errors[k]; }
    // The folder held open; -1 when it could not be opened.
    int folder() const { return dir.get(); }

    // Hands over the file, open for appending: the caller closes it. -1 when it was not
    // created (or was handed over before).
    int take(Kind k);
    // Closes the folder and the files not handed over, and removes those that are still
    // the empty files made for them (a run without a CSV or record writer). created() and
    // error() keep their answers.
    void release();

private:
    QString dirPath;
    QString base;
    UniqueFd dir;
    UniqueFd fds[Kinds];
    bool takenFd[Kinds] = {false, false, false, false};
    int errors[Kinds] = {0, 0, 0, 0};
};

// The name of a run file for the base name: "<base>.txt", "<base>.csv",
// "<base>_steps.csv", "<base>.json".
QString runFileName(const QString &base, RunFiles::Kind k);
