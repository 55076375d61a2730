/*
 * Builds tooltip texts that say where a serial port entry leads and which controller GPIB board 0
 * is. For a serial port, comPortTip reads the file system, hands the fully resolved device to
 * portAdapter and passes the findings to comPortTipText, which works from its arguments alone.
 * Nothing is kept between calls, so a tip shows the state at the moment it is built.
 */
#include "setup/porttip.h"

#include "link/comm.h"
#include "link/gpibadapter.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

PortAdapter portAdapter(const QString &device)
{
    PortAdapter adapter;
    // Pseudo-terminals (simulators) have no adapter; skip the system's port list for them.
    if (device.isEmpty() || device.startsWith(QLatin1String("/dev/pts/")))
        return adapter;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        // systemLocation is a device path such as /dev/ttyUSB0, so a link passed in here would
        // match nothing.
        if (info.systemLocation() == device) {
            adapter.description = info.description().trimmed();
            adapter.manufacturer = info.manufacturer().trimmed();
            adapter.serialNumber = info.serialNumber().trimmed();
            break;
        }
    }
    return adapter;
}

QString comPortTipText(const QString &label, const QString &path, const QString &linkTarget, const QString &device,
                       bool present, const PortAdapter &adapter)
{
    QString tip = label + QStringLiteral(" reaches ") + path;
    if (!linkTarget.isEmpty())
        tip += QStringLiteral(" \u2192 ") + linkTarget;
    // A link to a second link shows all three: the path, its direct target and the final device.
    // When the target already is the device, it is not repeated.
    if (present && !device.isEmpty() && device != path && device != linkTarget)
        tip += QStringLiteral(" \u2192 ") + device;
    QStringList known;
    if (!adapter.description.isEmpty())
        known << adapter.description;
    if (!adapter.manufacturer.isEmpty())
        known << adapter.manufacturer;
    if (!adapter.serialNumber.isEmpty())
        known << QStringLiteral("serial ") + adapter.serialNumber;
    if (present && !known.isEmpty())
        tip += QStringLiteral(" (") + known.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (!present)
        tip += QStringLiteral(" (not present)");
    return tip;
}

QString comPortTip(const QString &label, int port, bool usb)
{
    const QString path = comm_portPath(port, usb);
    const QFileInfo info(path);
    const QString linkTarget = info.isSymLink() ? info.symLinkTarget() : QString();
    // exists() follows links, so a dangling link still yields its target above but counts as not
    // present.
    const bool present = info.exists();
    const QString device = present ? info.canonicalFilePath() : QString();
    return comPortTipText(label, path, linkTarget, device, present, portAdapter(device));
}

QString gpibBoardTip() { return QStringLiteral("Gpib0: ") + gpib::describeController(gpib::configuredController()); }
