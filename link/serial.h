#pragma once
// The serial layer under the link: serial ports over Qt Serial Port, reached through
// handles. A port whose device fails (read, write or resource error) is closed at once
// and its handle stays failed, with the reason, until it is closed by the link.
#include "link/comm.h"

#include <QByteArray>
#include <QString>

namespace serial {

enum class OpenResult { Ok, OpenFailed, SettingsRefused };

// Opens `path` for reading and writing (exclusively) and sets 8 data bits, no parity,
// one stop bit at `baud`. Returns the new handle, or INVALID_HANDLE_VALUE when the port
// could not be opened (then *result says which step failed and *why, when given, the
// reason: "in use", "permission denied", "no such device"; a port that refused the
// settings has been closed again).
comm_handle open(const QString &path, int32_t baud, OpenResult *result, QString *why = nullptr);

// Closes the port and forgets the handle; unknown handles are ignored.
void close(comm_handle h);

// Empty while the handle's port is open and working; else the reason it is not
// (the device failed, or the handle names no open port).
QString failure(comm_handle h);

// Writes all bytes and returns once they have left the port (synchronous write).
// False on failure (see failure()).
bool writeAll(comm_handle h, const QByteArray &bytes);

// Takes in everything that has arrived and returns the number of bytes waiting;
// -1 on failure (see failure()).
qint64 bytesWaiting(comm_handle h);

// Discards everything waiting in the input queue.
void discardInput(comm_handle h);

// The first n bytes that have arrived, left waiting.
QByteArray peek(comm_handle h, qint64 n);

// Reads up to n bytes that have already arrived.
QByteArray read(comm_handle h, qint64 n);

} // namespace serial
