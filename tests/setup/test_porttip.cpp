// The tooltip of the port box without a window: the text for every kind of device, and
// what the system says about real paths (links in ports/, pseudo-terminals).
#include "core/globals.h"
#include "setup/porttip.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>

#include <pty.h>
#include <unistd.h>

// The test table hands its cells around as meta-type values, so PortAdapter has to be declared as
// one before addColumn and QFETCH name it. The macro belongs at global scope.
Q_DECLARE_METATYPE(PortAdapter)

class TestPortTip : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the arguments of comPortTipText and the text it must return. Nothing is
    // looked up on the system, so the rows can name devices this machine doesn't have.
    void text_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("linkTarget");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("present");
        QTest::addColumn<PortAdapter>("adapter");
        QTest::addColumn<QString>("tip"); // for label "COM1"
        // The fields are, in this order, description, manufacturer and serial number; the tip
        // lists them in the same order, and the word "serial" goes before the last one.
        const PortAdapter ftdi{"FT232R USB UART", "FTDI", "A10K3ZQ1"};
        const QString byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQ1-if00-port0";
        QTest::newRow("USB adapter") << "/dev/ttyUSB0"
                                     << ""
                                     << "/dev/ttyUSB0" << true << ftdi
                                     << "COM1 reaches /dev/ttyUSB0 (FT232R USB UART, FTDI, serial A10K3ZQ1)";
        // All three names differ here, so the tip shows the whole chain: path, first link target,
        // final device.
        QTest::newRow("stable link in ports/") << "/d/ports/COM1" << byId << "/dev/ttyUSB0" << true << ftdi
                                               << "COM1 reaches /d/ports/COM1 \u2192 " + byId
                                                      + " \u2192 /dev/ttyUSB0 (FT232R USB UART, FTDI, serial A10K3ZQ1)";
        // The link target is the device itself, so it must appear once, not as two equal hops.
        QTest::newRow("link straight to the device")
            << "/d/ports/COM1"
            << "/dev/ttyUSB0"
            << "/dev/ttyUSB0" << true << ftdi
            << "COM1 reaches /d/ports/COM1 \u2192 /dev/ttyUSB0 (FT232R USB UART, FTDI, serial A10K3ZQ1)";
        // An empty manufacturer has to vanish together with its comma: "Pico, serial E6605838",
        // not "Pico, , serial E6605838".
        QTest::newRow("CDC ACM, no manufacturer") << "/dev/ttyACM0"
                                                  << ""
                                                  << "/dev/ttyACM0" << true << PortAdapter{"Pico", "", "E6605838"}
                                                  << "COM1 reaches /dev/ttyACM0 (Pico, serial E6605838)";
        QTest::newRow("only a serial number")
            << "/dev/ttyUSB0"
            << ""
            << "/dev/ttyUSB0" << true << PortAdapter{"", "", "0001"} << "COM1 reaches /dev/ttyUSB0 (serial 0001)";
        // With nothing known about the adapter the parentheses must go too.
        QTest::newRow("built-in port, nothing known")
            << "/dev/ttyS0"
            << ""
            << "/dev/ttyS0" << true << PortAdapter{} << "COM1 reaches /dev/ttyS0";
        QTest::newRow("simulator") << "/d/ports/COM1"
                                   << "/dev/pts/3"
                                   << "/dev/pts/3" << true << PortAdapter{}
                                   << "COM1 reaches /d/ports/COM1 \u2192 /dev/pts/3";
        // An absent device comes with an empty device name, so the path is the last thing named
        // before "(not present)".
        QTest::newRow("no device") << "/dev/ttyUSB0"
                                   << ""
                                   << "" << false << PortAdapter{} << "COM1 reaches /dev/ttyUSB0 (not present)";
        // The link still has a target although no device is behind it. The tip keeps that target,
        // which tells the operator which adapter to look for.
        QTest::newRow("adapter unplugged, link left behind")
            << "/d/ports/COM1" << byId << "" << false << PortAdapter{}
            << "COM1 reaches /d/ports/COM1 \u2192 " + byId + " (not present)";
    }

    void text()
    {
        QFETCH(QString, path);
        QFETCH(QString, linkTarget);
        QFETCH(QString, device);
        QFETCH(bool, present);
        QFETCH(PortAdapter, adapter);
        QFETCH(QString, tip);
        QCOMPARE(comPortTipText(QStringLiteral("COM1"), path, linkTarget, device, present, adapter), tip);
    }

    // Links in ports/ of the data folder, followed to the end; a pseudo-terminal has no adapter.
    void realPaths()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // exeDir is a global that the code under test reads, so the old value is kept here and put
        // back at the end.
        const QString saved = exeDir;
        // The slash at the end is required, as paths are built by plain concatenation: exeDir +
        // "ports/COM4".
        exeDir = tmp.path() + QLatin1Char('/');
        QVERIFY(QDir().mkpath(exeDir + "ports"));

        int master = -1, slave = -1;
        char name[256] = {};
        // A pseudo-terminal gives a real device path without hardware. Its name under /dev/pts
        // lasts as long as the pair is open, so both ends are closed after the last check.
        QVERIFY(openpty(&master, &slave, name, nullptr, nullptr) == 0);
        const QString pts = QString::fromLocal8Bit(name);
        QVERIFY(QFile::link(pts, exeDir + "ports/COM4"));
        QCOMPARE(comPortTip("COM4", 4, false), "COM4 reaches " + exeDir + "ports/COM4 \u2192 " + pts);
        // The terminal exists as a device, yet it is not a port with an adapter description, so
        // the field stays empty.
        QCOMPARE(portAdapter(pts).description, QString());

        // ports/COM5 -> by-id/dev -> the terminal, as a /dev/serial/by-id link would be.
        QVERIFY(QDir().mkpath(exeDir + "by-id"));
        // Two links in a row: the tip has to show the first target as it is written in the link,
        // and then the device at the end of the chain.
        QVERIFY(QFile::link(pts, exeDir + "by-id/dev"));
        QVERIFY(QFile::link(exeDir + "by-id/dev", exeDir + "ports/COM5"));
        QCOMPARE(comPortTip("COM5", 5, false),
                 "COM5 reaches " + exeDir + "ports/COM5 \u2192 " + exeDir + "by-id/dev \u2192 " + pts);

        // The file "gone" is not created. A symbolic link may point at nothing, which is what an
        // unplugged adapter leaves behind.
        QVERIFY(QFile::link(exeDir + "gone", exeDir + "ports/COM6"));
        QCOMPARE(comPortTip("COM6", 6, true),
                 "COM6 reaches " + exeDir + "ports/COM6 \u2192 " + exeDir + "gone (not present)");

        ::close(slave);
        ::close(master);
        exeDir = saved;
    }

    // Every port the system lists is found by its path; other paths have no adapter.
    void systemPortsFoundByPath()
    {
        // On a machine without serial ports this loop runs zero times, and the test then rests on
        // the paths below.
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
            const PortAdapter a = portAdapter(info.systemLocation());
            // The expected values are trimmed, so portAdapter has to return its texts without
            // blanks around them.
            QCOMPARE(a.description, info.description().trimmed());
            QCOMPARE(a.manufacturer, info.manufacturer().trimmed());
            QCOMPARE(a.serialNumber, info.serialNumber().trimmed());
        }
        // An empty path, a device name that doesn't exist, and a device that exists but is no
        // serial port.
        for (const QString &path : {QString(), QStringLiteral("/dev/ttyUSB-no-such"), QStringLiteral("/dev/null")}) {
            const PortAdapter a = portAdapter(path);
            QVERIFY2(a.description.isEmpty() && a.manufacturer.isEmpty() && a.serialNumber.isEmpty(), qPrintable(path));
        }
    }
};

// No widget is used, so the test runs on a core application and needs no display.
QTEST_GUILESS_MAIN(TestPortTip)
#include "test_porttip.moc"
