#pragma once
// What a COM entry of the port box reaches, told in its tooltip: the device path, where
// a link leads, and the adapter behind the device when the system knows it.
#include <QString>

struct PortAdapter {
    QString description;  // e.g. "FT232R USB UART"
    QString manufacturer; // e.g. "FTDI"
    QString serialNumber; // e.g. "A10K3ZQ1"
};

// The adapter the system reports for the serial device `device` (a path under /dev,
// links already followed); all fields empty when it reports none.
PortAdapter portAdapter(const QString &device);

// "COM1 reaches /dev/ttyUSB0 (FT232R USB UART, FTDI, serial A10K3ZQ1)". `path` is what
// the entry reaches; `linkTarget` where that link points (empty: not a link); `device`
// the final device after every link (shown when it differs from both); `present` whether
// it exists. Empty adapter fields are left out.
QString comPortTipText(const QString &label, const QString &path, const QString &linkTarget, const QString &device,
                       bool present, const PortAdapter &adapter);

// The tooltip for port number `port` (1..50) shown as `label`, as the system stands now.
QString comPortTip(const QString &label, int port, bool usb);

// The GPIB address box's tooltip: which controller board 0 is, as ports/GPIB0 (or the
// command line) stands now: "Gpib0: the GPIB library (libgpib.so.0)", "Gpib0: a USB GPIB
// adapter on ...", "Gpib0: an Ethernet GPIB adapter at host:1234 (ports/GPIB0)".
QString gpibBoardTip();
