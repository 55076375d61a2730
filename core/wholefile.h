#pragma once
// Whole files: every file the program saves in one piece (a script, a chart, the JUnit
// file, the run record) is written here, so that it is either complete or not written at
// all, and what is said about it is true.
//
// The data go to a new temporary file in the target's folder (a file without a name
// where the file system allows it, else one created exclusively under an unpredictable
// name), with unbuffered writes whose every result is checked; the file is synced, then
// renamed over the target, then the folder is synced. A save that fails removes its
// temporary file and leaves whatever was at the target's name as it was. Names are taken
// relative to a folder held open, so a folder renamed or replaced meanwhile never splits
// a save over two places; a symlink at the target's name is replaced, never followed.
//
// A temporary file holds a lock while its writer lives. One that a killed process left
// behind ("<name>.part-" and 12 letters and digits) is removed by removeDeadTemporaries.
#include <QByteArray>
#include <QString>

#include <functional>

// How a save ended.
struct _saveResult {
    enum Stage {
        Saved,      // complete, synced, in place
        NotCreated, // the file could not be made (a missing or read-only folder, ...)
        NotWritten, // it could not be written whole or synced; the target is as it was
    };
    Stage stage = Saved;
    QString reason; // why, e.g. "No space left on device"

    bool ok() const { return stage == Saved; }
    // What the file message says after the path: " saved.", " could not be created." or
    // " could not be written (No space left on device).".
    QString tail() const;
    static _saveResult failed(Stage stage, int error);
};

// "File: " + path + result.tail()
QString fileMessage(const QString &path, const _saveResult &result);

// A file descriptor closed when it goes out of scope.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Opens a folder to work in (a symlink at the folder's own path is followed). -1, with
// the reason in *error (an errno value), when it cannot be opened.
int openFolder(const QString &path, int *error = nullptr);
// Syncs an open folder (its entries reach the disk); 0 or the errno value.
int syncFolder(int dirfd);

// Writes `data` as the whole file `name` (a plain name, no '/') of the open folder
// `dirfd`, as described above. `sync` false: neither the file nor the folder is synced
// (a file rewritten often, whose last version is synced); the rename still keeps it whole
// for a process that is killed.
_saveResult saveWholeFileAt(int dirfd, const QString &name, const QByteArray &data, bool sync = true);
// The same for a path: its folder is opened for the save.
_saveResult saveWholeFile(const QString &path, const QByteArray &data, bool sync = true);

// Whether a file can be made in the folder: one is made (without a name where possible)
// and removed again. 0, or the errno value that stopped it (EACCES, EROFS, ...).
int folderWritable(int dirfd);

// Removes the temporary files of saves in `dirfd` whose writer is gone (no one holds
// their lock: the process was killed between writing and renaming). Only regular files
// named as this module names them are looked at; a symlink is never followed. Returns
// how many were removed.
int removeDeadTemporaries(int dirfd);

// Whether `name` is one of the temporary names this module makes.
bool isTemporaryName(const QString &name);

// For tests: temporaries always get a name (no nameless files), and the random part of a
// temporary's name comes from `next` (nullptr: the system's random source).
void setNamedTemporariesForTest(bool named, std::function<QString()> next = nullptr);
