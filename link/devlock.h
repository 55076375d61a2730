#pragma once
// Advisory locks on instruments, so that two programs (or two links of one program)
// never drive one device: a lock file per device under /run/lock (else
// $XDG_RUNTIME_DIR, else /tmp), held with flock for the life of the link and holding
// the holder's process id. The system drops the lock when the process ends, however it
// ends, so no stale lock stays behind.
#include <QString>

class DeviceLock
{
public:
    DeviceLock() = default;
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;
    ~DeviceLock() { release(); }

    // Takes the lock named `name` ("gpib0-12", "dev_pts_3"). False when another process
    // (or another lock of this one) holds it: *why then names the holder ("in use by
    // process 4711 (psutool)"). A lock file that cannot be made at all is no refusal.
    bool acquire(const QString &name, QString *why);
    void release();
    bool held() const { return fd >= 0; }

    // The folder of the lock files: $PSU_LOCK_DIR when set (tests give each test its own,
    // since every test process has a simulated GPIB bus of its own), else as above.
    static QString lockDir();
    // The lock name of a device path: its resolved path with '/' as '_' ("dev_pts_3").
    static QString nameForDevice(const QString &resolvedPath);

private:
    int fd = -1;
};
