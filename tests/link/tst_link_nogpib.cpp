// Without a GPIB driver library on the search path the GPIB open fails with -11; its
// exchanges report a failed write. (Runs in a process whose LD_LIBRARY_PATH is empty.)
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
        QCOMPARE(logLines(), QStringList{QStringLiteral("Gpib addr#12 initial fail (-11)")});
        showMsg(QString(), -1);
        QCOMPARE(comm_io(&theLink, QStringLiteral("*IDN?"), 1), QStringLiteral("ibwrt error"));
        QCOMPARE(logLines().value(1), QStringLiteral("ibwrt error"));
        QVERIFY(boxes.isEmpty());
    }
};

QTEST_MAIN(TestLinkNoGpib)
#include "tst_link_nogpib.moc"
