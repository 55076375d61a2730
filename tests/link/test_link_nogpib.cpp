// Without a GPIB driver library on the search path the GPIB open fails with -11, followed
// by the line that says why: not found, and where it was looked for; its exchanges report
// a failed write. (Runs in a process whose LD_LIBRARY_PATH names a folder without it.)
#include "core/globals.h"
#include "core/seams.h"
#include "link/comm.h"
#include "ui/log.h"

#include <QPlainTextEdit>
#include <QTest>

class TestLinkNoGpib : public QObject
{
    Q_OBJECT
    QPlainTextEdit sysLog, outLog;
    QStringList boxes;

    QStringList logLines() const
    {
        flushLogs();
        return sysLog.toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        attachLogs(&sysLog, &outLog, {});
        seams::setMessageBoxHandler([this](const QString &t) { boxes << t; });
    }

    void openFailsWithoutLibrary()
    {
        theLink = _comm();
        theLink.mode = 0;
        theLink.gpib_addr = 12;
        theLink.term = 1;
        QCOMPARE(comm_open(&theLink, true), -11);
        QCOMPARE(theLink.gpib_ud, -1);
        QCOMPARE(theLink.term, 0);
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Gpib addr#12 initial fail (-11)")); // first and unchanged
        checkReason(lines[1]);
        showMsg(QString(), -1);
        QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), QStringLiteral("ibwrt error"));
        QCOMPARE(logLines().value(1), QStringLiteral("ibwrt error"));
        QVERIFY(boxes.isEmpty());

        // Every open says it again (the library is looked for once).
        showMsg(QString(), -1);
        theLink.gpib_addr = 30;
        QCOMPARE(comm_open(&theLink, true), -11);
        QCOMPARE(logLines().value(0), QStringLiteral("Gpib addr#30 initial fail (-11)"));
        QCOMPARE(logLines().value(1), lines[1]);
        QCOMPARE(logLines().size(), 2);
    }

private:
    // "GPIB library libgpib.so.0: not found in <the library path's folder>, <the system's
    // folders> nor in the system's library cache (/etc/ld.so.cache)"
    static void checkReason(const QString &line)
    {
        qInfo("%s", qPrintable(line));
        const QString folder = qEnvironmentVariable("PSU_TEST_LIBRARY_FOLDER");
        QVERIFY(!folder.isEmpty());
        const QString head = QStringLiteral("GPIB library libgpib.so.0: not found in ");
        const QString tail = QStringLiteral(" nor in the system's library cache (/etc/ld.so.cache)");
        QVERIFY2(line.startsWith(head) && line.endsWith(tail), qPrintable(line));
        const QStringList folders =
            line.mid(head.size(), line.size() - head.size() - tail.size()).split(QStringLiteral(", "));
        QCOMPARE(folders.value(0), folder); // LD_LIBRARY_PATH comes first
        QVERIFY2(folders.contains(QStringLiteral("/lib")) || folders.contains(QStringLiteral("/usr/lib")),
                 qPrintable(line)); // and the system's own folders
    }
};

QTEST_MAIN(TestLinkNoGpib)
#include "test_link_nogpib.moc"
