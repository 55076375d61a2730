#pragma once
// The instrument link: the one link record, opening and closing it over a serial port
// or GPIB, and the command exchange with its log lines. The kinds of link are transports
// (link/transport.h); these functions are their facade.
#include "core/timingsettings.h"

#include <QString>
#include <cstdint>

// The serial port handle: a number the serial layer hands out at each open.
using comm_handle = intptr_t;
// The value of a serial handle whose port could not be opened (all bits set).
constexpr comm_handle INVALID_HANDLE_VALUE = -1;

struct _comm {
    int32_t mode = 0;            // 0 GPIB, 1 serial (RS-232 or USB virtual COM port)
    int32_t term = 0;            // 0 no terminator, 1 CR LF after every command
    QString id_query;            // identity query sent right after connecting
    QString id_match;            // text the identity reply must contain
    int32_t gpib_addr = 0;       // GPIB primary address 1..30
    int32_t gpib_ud = 0;         // GPIB device descriptor; -1 when the last open failed
    comm_handle rs232_hComm = 0; // serial handle; INVALID_HANDLE_VALUE when the open failed
    int32_t rs232_port = 0;      // serial port number 1..50 ("COMn")
    int32_t rs232_baud = 0;      // baud rate
    int32_t rs232_usb = 0;       // 1: the port number names a USB virtual COM port
    // The timing settings whose rback time each exchange waits (read at each exchange);
    // nullptr: the default 200 ms.
    const TimingSettings *timing = nullptr;
};

// The one link of the process.
extern _comm theLink;

// Opens (open true) or closes the interface `dev->mode` selects; returns 10/20 (opened),
// 11/21 (closed), -11/-12 (GPIB open failed), -21/-22 (serial open failed), -1002/-1001
// (mode neither 0 nor 1). Logs its outcome in the system message log, after a failure
// line the reason when one is known (the device in use, the GPIB library not found, the
// adapter not reached). A GPIB device that opens is cleared (see comm_clear).
int comm_open(_comm *dev, bool open);

// Sends `cmd` (plus the terminator `dev->term` asks for) and, with `query` non-zero,
// returns the trimmed reply; else "command sent" or an error text. Logs the command
// and the reply. Exchanges and closes never interleave: one that is asked for while
// another waits is carried out right after it. A serial exchange discards what waits
// in the input before it writes, and lasts at least the rback time (comm_rbackMs), also
// when it fails; a serial query whose reply is empty or has no line end yet when the
// rback time ends awaits its line end up to 1 s more (one still incomplete then is a
// failed exchange); a GPIB exchange that fails lasts at least the rback time too. GPIB
// driver calls run on the driver's own thread while the window handles its events.
QString comm_io(_comm *dev, QString cmd, int query);

// The rback time an exchange on `dev` waits: its timing settings' (read at each use),
// the default 200 ms without them; a negative time is 0.
uint32_t comm_rbackMs(const _comm *dev);

// What one exchange gave back.
struct ExchangeResult {
    QString text; // the trimmed reply, "command sent", or the failure text (as logged)
    // No reply came back (a port or driver error, a time-out, nothing received, an
    // internal error), whatever the text; false for a reply (or "command sent").
    bool failed = true;
    // The reply was cut at a zero byte with more than blanks and control characters after
    // it: the text (as logged) is only a fragment.
    bool cut = false;
    // The link is gone: the serial port failed, hung up or is not open, or a GPIB write
    // found no device.
    bool linkLost = false;
    QString why; // the failure text when the exchange ended in one; else empty
};

// comm_io with all it gave back.
ExchangeResult comm_exchange(_comm *dev, const QString &cmd, int query);

// comm_io that also says whether the exchange itself failed: *failed is true when no
// reply came back (a port or driver error, a time-out, nothing received, an internal
// error), whatever the returned text; false for a reply (or "command sent"). *cut is
// true when the reply was cut at a zero byte with more than blanks and control
// characters after it: the text returned (and logged) is then only a fragment.
QString comm_ioEx(_comm *dev, QString cmd, int query, bool *failed, bool *cut = nullptr);

// Drops the replies that the instrument still holds unread (of a Write of a query, or of
// another program), so that none answers a later query: on GPIB the device clear (ibclr;
// "++clr" through an adapter), which an open also makes; a serial link needs none, as
// each of its exchanges discards what waits before it writes. Queued like an exchange;
// logs nothing. False when the clear failed (an instrument gone, a library without
// ibclr): the next exchange then tells what is wrong.
bool comm_clear(_comm *dev);

// The device path that port number `port` reaches: `dataDir() + "ports/COMn"` when that
// entry exists, else /dev/ttyS<n-1>, or with `usb` /dev/ttyUSB<n-1> (/dev/ttyACM<n-1>
// when only that exists).
QString comm_portPath(int32_t port, bool usb);
