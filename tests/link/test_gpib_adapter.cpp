// The "++" adapter's rules that need no adapter: the escaping of a write, and which
// controller ports/GPIB0 (or a name given on the command line) makes board 0.
#include "core/globals.h"
#include "exedirscope.h"
#include "link/gpibadapter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using gpib::Controller;

// Checks how data bytes are escaped for a "++" adapter and how a text or a file system entry
// becomes a Controller. Qt Test runs each _data method before the test of the same name and calls
// that test once per row, so a pair must agree on column names and types. The table-driven tests
// build their input afresh for each row. The last test instead goes through the process-wide
// override, which it must clear again before it ends.
class TestGpibAdapter : public QObject
{
    Q_OBJECT

private slots:
    void escape_data();
    void escape();
    void spec_data();
    void spec();
    void entry_data();
    void entry();
    void overrideComesFirst();
};

// The rows fix the rule that CR, LF, ESC and '+' each get one ESC in front, wherever they stand,
// while other bytes pass unchanged.
void TestGpibAdapter::escape_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("plain text") << QByteArray("VOUT1?;") << QByteArray("VOUT1?;");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("CR") << QByteArray("a\rb") << QByteArray("a\x1b\rb");
    QTest::newRow("LF") << QByteArray("a\nb") << QByteArray("a\x1b\nb");
    // The literal is split because a hex escape takes every hex digit that follows: "\x1bb" would
    // be read as one number, not ESC and then 'b'.
    QTest::newRow("ESC") << QByteArray("a\x1b"
                                       "b")
                         << QByteArray("a\x1b\x1b"
                                       "b");
    QTest::newRow("plus") << QByteArray("VSET1 +5") << QByteArray("VSET1 \x1b+5");
    QTest::newRow("a command's own \"++\"") << QByteArray("++ver") << QByteArray("\x1b+\x1b+ver");
    QTest::newRow("each at the ends") << QByteArray("\r\n\x1b+") << QByteArray("\x1b\r\x1b\n\x1b\x1b\x1b+");
    // The length 4 is given because the one-argument constructor would stop at the zero byte and
    // leave only "a".
    QTest::newRow("zero byte, TAB and 0xFF as they are") << QByteArray("a\0\t\xff", 4) << QByteArray("a\0\t\xff", 4);
}

void TestGpibAdapter::escape()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QCOMPARE(gpib::escapeData(in), out);
}

// A slash marks the device rows; the rest are read as a host with an optional port, 1234 when none
// is given.
void TestGpibAdapter::spec_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("where"); // device, or host:port
    QTest::newRow("device") << "/dev/serial/by-id/usb-X-if00-port0" << int(Controller::UsbAdapter)
                            << "/dev/serial/by-id/usb-X-if00-port0";
    QTest::newRow("relative device") << "./ports/ttyX" << int(Controller::UsbAdapter) << "./ports/ttyX";
    QTest::newRow("host, default port") << "gpib-bench3" << int(Controller::EthernetAdapter) << "gpib-bench3:1234";
    QTest::newRow("address and port") << " 192.168.1.40:5000 " << int(Controller::EthernetAdapter)
                                      << "192.168.1.40:5000";
    // The brackets only separate address from port and are not kept in the host, so host "fe80::1"
    // and port 1234 join to "fe80::1:1234".
    QTest::newRow("IPv6 with port") << "[fe80::1]:1234" << int(Controller::EthernetAdapter) << "fe80::1:1234";
    QTest::newRow("port 0") << "host:0" << int(Controller::Unusable) << "";
    QTest::newRow("port not a number") << "host:http" << int(Controller::Unusable) << "";
    QTest::newRow("empty") << "" << int(Controller::Unusable) << "";
    // Without brackets the whole text is the host: the final ":1" is not taken as a port, and the
    // default 1234 is added.
    QTest::newRow("IPv6 without port") << "fe80::1" << int(Controller::EthernetAdapter) << "fe80::1:1234";
}

void TestGpibAdapter::spec()
{
    QFETCH(QString, spec);
    QFETCH(int, kind);
    QFETCH(QString, where);
    const Controller c = gpib::controllerFromSpec(spec);
    QCOMPARE(int(c.kind), kind);
    // Only the fields that belong to the kind are compared; an unusable spec must carry a reason,
    // whose wording is left open.
    if (kind == Controller::UsbAdapter)
        QCOMPARE(c.device, where);
    else if (kind == Controller::EthernetAdapter)
        QCOMPARE(c.host + QLatin1Char(':') + QString::number(c.port), where);
    else
        QVERIFY(!c.error.isEmpty());
}

void TestGpibAdapter::entry_data()
{
    QTest::addColumn<QString>("make"); // "none", "link", "file:<text>", "folder"
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("tip");
    QTest::newRow("no entry: the library") << "none" << int(Controller::Library) << "the GPIB library (libgpib.so.0)";
    QTest::newRow("link: USB adapter") << "link" << int(Controller::UsbAdapter) << "a USB GPIB adapter on ";
    QTest::newRow("file: Ethernet adapter")
        << "file:10.0.0.7\n"
        << int(Controller::EthernetAdapter) << "an Ethernet GPIB adapter at 10.0.0.7:1234 (ports/GPIB0)";
    QTest::newRow("file with a port") << "file:bench-gpib:4000" << int(Controller::EthernetAdapter)
                                      << "an Ethernet GPIB adapter at bench-gpib:4000 (ports/GPIB0)";
    // A device path is accepted as a spec but not as the text of an entry file; the row above
    // shows a device being named by a link.
    QTest::newRow("file naming a device")
        << "file:/dev/ttyUSB0" << int(Controller::Unusable) << "no usable GPIB adapter in ports/GPIB0: ";
    QTest::newRow("empty file") << "file:" << int(Controller::Unusable) << "no usable GPIB adapter in ports/GPIB0: ";
    QTest::newRow("folder") << "folder" << int(Controller::Unusable) << "no usable GPIB adapter in ports/GPIB0: ";
}

void TestGpibAdapter::entry()
{
    QFETCH(QString, make);
    QFETCH(int, kind);
    QFETCH(QString, tip);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // For "none" no branch below applies, so nothing exists at this path.
    const QString path = dir.filePath(QStringLiteral("GPIB0"));
    if (make == QLatin1String("link")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    } else if (make.startsWith(QLatin1String("file:"))) {
        // The file object closes at the end of this branch, which flushes the text to disk before
        // controllerFromEntry reads it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Dropping the 5 characters of "file:" leaves the contents; for "file:" alone that is an
        // empty file.
        f.write(make.mid(5).toLatin1());
    } else if (make == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("GPIB0")));
    }
    const Controller c = gpib::controllerFromEntry(path);
    QCOMPARE(int(c.kind), kind);
    // Only the start is compared, since what follows can hold a temporary path or a reason.
    QVERIFY2(gpib::describeController(c).startsWith(tip), qPrintable(gpib::describeController(c)));
    if (kind == Controller::UsbAdapter) {
        // The device stays the link's own path; the link's target appears only in the description.
        QCOMPARE(c.device, path);
        QVERIFY(gpib::describeController(c).endsWith(QStringLiteral(" \u2192 /dev/null")));
    }
}

// A name given on the command line counts before ports/GPIB0; an empty one gives it back.
void TestGpibAdapter::overrideComesFirst()
{
    QTemporaryDir dir;
    // Declared after the folder, so it is destroyed first, while the folder still exists.
    const ExeDirScope inDir(dir.path() + QLatin1Char('/'));
    QCOMPARE(int(gpib::configuredController().kind), int(Controller::Library));
    gpib::setControllerOverride(QStringLiteral("bench:1300"));
    // 1300 differs from the default 1234, so a match shows that the port came from the override.
    QCOMPARE(gpib::configuredController().port, 1300);
    gpib::setControllerOverride(QString());
    QCOMPARE(int(gpib::configuredController().kind), int(Controller::Library));
}

QTEST_GUILESS_MAIN(TestGpibAdapter)
#include "test_gpib_adapter.moc"
