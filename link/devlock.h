#pragma once
// Advisory locks on instruments, so that two programs (or two links of one program)
// never drive one device: a lock file per device under /run/lock (else
// $XDG_RUNTIME_DIR, else /tmp), held with flock for the life of the link and holding
// the holder's process id. The system drops the lock when the process ends, however it
// ends, so no stale lock stays behind.
//
// The lock folder may be shared by every user, so a lock file is taken with care: a
// symbolic link or anything but a plain file at its name is never opened through (a
// refusal that says so), the file is made 0644 (its owner alone writes it; others lock
// it read-only), its text counts only as a process id in digits, and the holder named in
// a refusal is the one the system lists for the lock, when it lists one.
#include <QByteArray>
#include <QString>

class DeviceLock
{
public:
    DeviceLock() = default;
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;
    ~DeviceLock() { release(); }

    // Takes the lock named `name` ("gpib0-12", "dev_pts_3"). False when it cannot be had;
    // *why then says why: the holder when another process (or another lock of this one)
    // holds it ("in use by process 4711 (psutool)", "in use by an unknown process"), or
    // what keeps the lock from being taken ("the lock folder /run/lock cannot be used:
    // Permission denied", "the lock file ... is a symbolic link (not followed)").
    bool acquire(const QString &name, QString *why);
    void release();
    bool held() const { return fd >= 0; }

    // The folder of the lock files: $PSU_LOCK_DIR when set (tests give each test its own,
    // since every test process has a simulated GPIB bus of its own), else as above.
    static QString lockDir();
    // The lock file of the lock named `name`.
    static QString pathFor(const QString &name);
    // The lock name of a device path: its resolved path with '/' as '_' ("dev_pts_3").
    static QString nameForDevice(const QString &resolvedPath);
    // The process id a lock file's text gives: decimal digits, with nothing but blanks and
    // line ends around them, above 0 and within a process id's range; 0 for any other text.
    static qint64 pidFromText(const QByteArray &text);

private:
    int fd = -1;
    bool wrote = false; // our process id is in the file (we could write it)
};
