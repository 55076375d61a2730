#pragma once
// A text file written line by line for the run's outputs (the report, the CSV files):
// every write is whole or not at all. A write that the file system cuts short (a full
// disk) is undone, the file cut back to its length before it, and its lines are counted
// missing; the next write tries again. Writes go straight to the system (no buffer of
// our own), so each line is on its way to the disk when append() returns; the close
// syncs the file, so a file closed without an error is on the disk. A file is never
// opened through a symlink.
#include <QByteArray>
#include <QString>
#include <cstdint>

class LineFile
{
public:
    LineFile() = default;
    LineFile(const LineFile &) = delete;
    LineFile &operator=(const LineFile &) = delete;
    ~LineFile() { close(); }

    enum class Mode {
        Append,    // open for appending, created when missing
        Exclusive, // created new; fails (nameTaken()) when the name exists
    };
    // Opens `path`; false when it could not be (error() says why).
    bool open(const QString &path, Mode mode);
    // Takes `fd`, a file already open for appending under `path` (the caller gives it up);
    // -1: no file, as after an open that failed.
    void adopt(int fd, const QString &path);
    bool isOpen() const { return fd >= 0; }
    // The last open failed because the name exists (Exclusive).
    bool nameTaken() const { return taken; }

    // Appends `bytes` (`lines` whole lines); false when they could not be written, and
    // then the file is as it was before.
    bool append(const QByteArray &bytes, int lines = 1);
    // The file's length (0 when not open).
    int64_t size() const;
    // Syncs and closes the file; false when the sync or the close reported an error (the
    // data may be lost: missingLines() is then -1, not known).
    bool close();

    QString path() const { return path_; }
    // Lines that could not be written since the open; -1 when lines may be lost but how
    // many is not known (the sync or the close failed).
    int64_t missingLines() const { return lossUnknown ? -1 : missing; }
    // The reason of the last failure ("No space left on device"); empty when none.
    QString error() const { return error_; }

private:
    int fd = -1;
    bool taken = false;
    bool lossUnknown = false;
    int64_t missing = 0;
    QString path_;
    QString error_;
};
