// The two logs, the status bar panel, the wait and the run clock text, on bare widgets.
#include "app/seams.h"
#include "ui/log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TestLog : public QObject
{
    Q_OBJECT
    QPlainTextEdit *sys = nullptr;
    QPlainTextEdit *out = nullptr;
    QLabel *panel = nullptr;
    QStringList boxes;

    void fill(int kind, int lines)
    {
        for (int i = 0; i < lines; ++i)
            showMsg(QStringLiteral("line %1").arg(i + 1), kind);
    }
    QStringList lines(QPlainTextEdit *log) { return log->toPlainText().split(QLatin1Char('\n')); }

private slots:
    void initTestCase()
    {
        sys = new QPlainTextEdit;
        out = new QPlainTextEdit;
        panel = new QLabel;
        attachLogs(sys, out, {panel});
        seams::setMessageBoxHandler([this](const QString &t) { boxes << t; });
    }
    void init()
    {
        showMsg(QString(), -1);
        boxes.clear();
        seams::setTickCount(0);
    }

    void capAppendsUpTo1001Lines_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("system log") << 0;
        QTest::newRow("output log") << 2;
    }
    void capAppendsUpTo1001Lines()
    {
        QFETCH(int, kind);
        QPlainTextEdit *log = kind == 0 ? sys : out;
        fill(kind, 1000);
        QCOMPARE(logLineCount(log), 1000);
        showMsg(QStringLiteral("next"), kind);
        QCOMPARE(logLineCount(log), 1001);
        QCOMPARE(lines(log).size(), 1001);
        QCOMPARE(lines(log).first(), QStringLiteral("line 1"));
        QCOMPARE(lines(log).last(), QStringLiteral("next"));
        showMsg(QStringLiteral("after"), kind);
        QCOMPARE(logLineCount(log), 1);
        QCOMPARE(log->toPlainText(), QStringLiteral("after"));
        QVERIFY(boxes.isEmpty());
    }

    void kindOneSkipsCapAndShowsBox()
    {
        fill(0, 1001);
        showMsg(QStringLiteral("OOB-comm_io():dev->mode"), 1);
        QCOMPARE(logLineCount(sys), 1002);
        QCOMPARE(lines(sys).last(), QStringLiteral("OOB-comm_io():dev->mode"));
        QCOMPARE(boxes, QStringList{QStringLiteral("OOB-comm_io():dev->mode")});
        showMsg(QStringLiteral("capped"), 0);
        QCOMPARE(sys->toPlainText(), QStringLiteral("capped"));
    }

    void unknownKindOnlyShowsBox()
    {
        showMsg(QStringLiteral("a"), 0);
        showMsg(QStringLiteral("b"), 2);
        showMsg(QStringLiteral("text"), 7);
        QCOMPARE(boxes, QStringList{QStringLiteral("OOB-showMsg():x")});
        QCOMPARE(sys->toPlainText(), QStringLiteral("a"));
        QCOMPARE(out->toPlainText(), QStringLiteral("b"));
    }

    void clearEmptiesBothAndIgnoresText()
    {
        showMsg(QStringLiteral("a"), 0);
        showMsg(QStringLiteral("b"), 2);
        showMsg(QStringLiteral("ignored"), -1);
        QVERIFY(sys->toPlainText().isEmpty());
        QVERIFY(out->toPlainText().isEmpty());
        QCOMPARE(logLineCount(sys), 0);
        QVERIFY(boxes.isEmpty());
    }

    void emptyTextAppendsEmptyLine()
    {
        showMsg(QString(), 0);
        QCOMPARE(logLineCount(sys), 1);
        showMsg(QString(), 0);
        showMsg(QStringLiteral("x"), 0);
        QCOMPARE(logLineCount(sys), 3);
        QCOMPARE(sys->toPlainText(), QStringLiteral("\n\nx"));
    }

    void statusPanel()
    {
        setStatus(QStringLiteral("[00:00:01]"), 0);
        QCOMPARE(panel->text(), QStringLiteral("[00:00:01]"));
        setStatus(QStringLiteral("ignored"), 1); // no such panel
        QCOMPARE(panel->text(), QStringLiteral("[00:00:01]"));
    }

    void waitZeroHandlesNothing()
    {
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        QCoreApplication::processEvents(); // the timer is not due before the next pass
        ran = false;
        QMetaObject::invokeMethod(qApp, [&] { ran = true; }, Qt::QueuedConnection);
        waitMs(0);
        QVERIFY(!ran);
        waitMs(1);
        QVERIFY(ran);
    }

    void waitLastsItsTime_data()
    {
        QTest::addColumn<uint>("startTick");
        QTest::addColumn<uint>("ms");
        QTest::newRow("plain") << 1000u << 40u;
        QTest::newRow("across the 32-bit wrap") << 0xFFFFFFF0u << 60u;
    }
    void waitLastsItsTime()
    {
        QFETCH(uint, startTick);
        QFETCH(uint, ms);
        seams::setTickCount(startTick);
        const uint32_t t0 = seams::tickCount();
        waitMs(ms);
        QVERIFY(uint32_t(seams::tickCount() - t0) >= ms);
        QVERIFY(uint32_t(seams::tickCount() - t0) < ms + 1000); // returned, not stuck past the wrap
    }

    void eventsAreHandledDuringWait()
    {
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();
        QPushButton button(QStringLiteral("Stop"));
        button.resize(80, 25);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        bool clicked = false;
        connect(&button, &QPushButton::clicked, [&] { clicked = true; });
        const QPointF at(10, 10);
        QCoreApplication::postEvent(&button, new QMouseEvent(QEvent::MouseButtonPress, at, button.mapToGlobal(at),
                                                             Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(&button, new QMouseEvent(QEvent::MouseButtonRelease, at, button.mapToGlobal(at),
                                                             Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        waitMs(100);
        QVERIFY(clicked);
        QVERIFY(ticks >= 3);
    }

    void waitInsideWait()
    {
        bool innerDone = false;
        QTimer::singleShot(5, [&] {
            waitMs(60);
            innerDone = true;
        });
        const uint32_t t0 = seams::tickCount();
        waitMs(20);
        // The outer wait cannot end before the wait started inside it.
        QVERIFY(innerDone);
        QVERIFY(uint32_t(seams::tickCount() - t0) >= 60);
    }

    void clockText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("first tick") << qint64(1000) << QStringLiteral("[00:00:01]");
        QTest::newRow("just under a second") << qint64(999) << QStringLiteral("[00:00:00]");
        QTest::newRow("hours past a day") << qint64((25 * 3600 + 3 * 60 + 4) * 1000LL) << QStringLiteral("[25:03:04]");
        QTest::newRow("hundred hours") << qint64(100 * 3600 * 1000LL + 59 * 60 * 1000 + 59999)
                                       << QStringLiteral("[100:59:59]");
    }
    void clockText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(runClockText(ms), text);
    }
};

QTEST_MAIN(TestLog)
#include "test_log.moc"
