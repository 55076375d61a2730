#pragma once
// GPIB board 0 through a "++"-protocol adapter (Prologix GPIB-USB / GPIB-ETHERNET and the
// AR488 adapters that copy their commands), over a serial device or a TCP connection:
// the same driver calls as the GPIB library, with the same status bits.
//
// Which controller board 0 is comes from the entry ports/GPIB0 of the data folder:
// missing, the GPIB library; a symbolic link, a USB adapter on the device it names; a
// regular file holding "host[:port]" (port 1234 when left out), an Ethernet adapter. A
// command-line run may name the adapter instead (setControllerOverride).
#include <QByteArray>
#include <QString>

namespace gpib {

struct Controller {
    enum Kind { Library, UsbAdapter, EthernetAdapter, Unusable };
    Kind kind = Library;
    QString device; // UsbAdapter: the serial device (the ports/GPIB0 link or a path given)
    QString host;   // EthernetAdapter
    int port = 0;   // EthernetAdapter
    QString entry;  // where the choice comes from: the ports/GPIB0 path, or empty (given)
    QString error;  // Unusable: why
};

constexpr int kAdapterTcpPort = 1234;

// "DEVICE" (a path: it starts with '/' or '.') or "host[:port]".
Controller controllerFromSpec(const QString &spec);

// The controller the entry `path` (ports/GPIB0) names, as it stands now.
Controller controllerFromEntry(const QString &path);

// The controller the next opening of board 0 would use: the override when one is set,
// else the data folder's ports/GPIB0.
Controller configuredController();

// Names the adapter for every later opening of board 0 ("DEVICE" or "host[:port]");
// an empty text goes back to ports/GPIB0.
void setControllerOverride(const QString &spec);

// "the GPIB library (libgpib.so.0)", "a USB GPIB adapter on /dev/ttyUSB0 (ports/GPIB0
// → /dev/ttyUSB0)", "an Ethernet GPIB adapter at 10.0.0.7:1234 (ports/GPIB0)".
QString describeController(const Controller &c);

// The bytes of one write as the adapter takes them: CR, LF, ESC and '+' each preceded by
// ESC; the unescaped LF that ends it is not included.
QByteArray escapeData(const QByteArray &bytes);

// The controller board 0 stands for at its next opening: while a descriptor is open, the
// one it was opened through; else configuredController().
Controller boardController();

// ibdev of the controller `c` that boardController() gave (while a descriptor is open, the
// one in use whatever `c` says): gpib::ibdev is ibdevThrough(boardController(), ...).
int ibdevThrough(const Controller &c, int board, int pad, int sad, int tmo, int eot, int eos);

// The bus `c` stands for, as lock names begin: "gpib0" (the library's board 0) or the
// adapter ("gpib-dev_pts_3", "gpib-tcp-bench3-1234"). A card and an adapter are two buses.
QString busLockName(const Controller &c);

// The bus `c` stands for in a reason line: "board 0", "GPIB adapter /dev/ttyUSB0", "GPIB
// adapter 10.0.0.7:1234 (ports/GPIB0)".
QString busLabel(const Controller &c);

// Why the last opening of board 0 through an adapter failed (its ibdev gave -1); empty
// after one that did not. Safe from any thread. (gpib::openFailure() gives it to the
// thread that made the call, and comm_open logs it after its failure line.)
QString adapterOpenFailure();
// Forgets it, for an opening that will not reach ibdev.
void forgetAdapterOpenFailure();

// Why the connection to the adapter broke (it closed, an error); empty while it is fine
// or none is open. Safe from any thread.
QString adapterLinkFailure();

namespace adapter {
// The driver calls through the adapter `c` (UsbAdapter or EthernetAdapter); ibdev opens the
// connection when none is open, ibonl(ud, 0) of the last descriptor closes it. The adapter
// is one bus: its device (or host:port) is locked while the connection is open, so no
// other program drives it meanwhile; ibdev of another program gives -1 then, and
// adapterOpenFailure() names the holder. ibdev sends nothing to the instrument (as the
// library's, it asks nobody whether anyone listens): an absent one shows at the first
// exchange. The status word and count of the last call are given back through `sta` and
// `cnt`.
int ibdev(const Controller &c, int board, int pad, int sad, int tmo, int &sta, long &cnt);
int ibwrt(int ud, const void *buf, long count, int &sta, long &cnt);
int ibrd(int ud, void *buf, long count, int &sta, long &cnt);
int ibclr(int ud, int &sta, long &cnt);
int ibonl(int ud, int v, int &sta, long &cnt);
// How many descriptors are open through the adapter.
int openDescriptors();
// The controller the adapter's connection was opened for (while one is open).
Controller openController();
} // namespace adapter

} // namespace gpib
