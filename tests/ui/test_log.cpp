// The two logs, the status bar panel, the wait and the run clock text, on bare widgets.
#include "core/seams.h"
#include "ui/log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

// Drives the log functions through bare widgets and checks both what the widgets hold and what the
// line counter says. initTestCase attaches two text widgets and a label once, and init empties the
// logs, the collected box texts and the tick count before every test function and data row.
// showMsg counts a line at once but hands it to the widget later, so the tests call flushLogs, or
// wait for the batch, before they read a widget. The kind passed to showMsg picks the target: 0
// the system log, 2 the output log, 1 the system log plus a box, -1 a clear of both.
class TestLog : public QObject
{
    Q_OBJECT
    QPlainTextEdit *sys = nullptr;
    QPlainTextEdit *out = nullptr;
    QLabel *panel = nullptr;
    // Texts given to the message box handler since the last init, in order. An empty list proves
    // that no box was asked for, and comparing the whole list also catches a box shown twice.
    QStringList boxes;

    void fill(int kind, int lines)
    {
        for (int i = 0; i < lines; ++i)
            showMsg(QStringLiteral("line %1").arg(i + 1), kind);
    }
    // Flushes first, since lines that still wait are not in the widget's text. An empty log gives
    // a list with one empty string, not an empty list, so emptiness has to be tested on the text
    // or with logLineCount.
    QStringList lines(QPlainTextEdit *log)
    {
        flushLogs();
        return log->toPlainText().split(QLatin1Char('\n'));
    }

private slots:
    void initTestCase()
    {
        sys = new QPlainTextEdit;
        out = new QPlainTextEdit;
        panel = new QLabel;
        attachLogs(sys, out, {panel});
        // The handler records the text and returns, so a test that triggers a box runs on without
        // anyone closing it. It is installed only once; a test that swaps it must put it back.
        seams::setMessageBoxHandler([this](const QString &t) { boxes << t; });
    }
    void init()
    {
        // Kind -1 also drops lines that were still waiting, so nothing from the previous test can
        // turn up in the next one's first batch.
        showMsg(QString(), -1);
        boxes.clear();
        // Takes the count back from the values near the 32-bit limit that waitLastsItsTime sets.
        seams::setTickCount(0);
    }

    void capAppendsUpTo1001Lines_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("system log") << 0;
        QTest::newRow("output log") << 2;
    }
    // The cap is checked before a line is added, against what the log already holds: at 1000 lines
    // "next" still goes in and makes 1001, and at 1001 lines "after" empties the log first and is
    // then its only line. The log can therefore hold more than 1000 lines, and emptying it shows
    // no box.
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
        flushLogs();
        QCOMPARE(log->toPlainText(), QStringLiteral("after"));
        QVERIFY(boxes.isEmpty());
    }

    // Kind 1 is added without the cap check: 1001 lines become 1002, where kind 0 would have
    // emptied the log. The line still counts, so the next kind 0 message finds 1002 lines and
    // starts the log afresh.
    void kindOneSkipsCapAndShowsBox()
    {
        fill(0, 1001);
        showMsg(QStringLiteral("OOB-comm_io():dev->mode"), 1);
        QCOMPARE(logLineCount(sys), 1002);
        QCOMPARE(lines(sys).last(), QStringLiteral("OOB-comm_io():dev->mode"));
        QCOMPARE(boxes, QStringList{QStringLiteral("OOB-comm_io():dev->mode")});
        showMsg(QStringLiteral("capped"), 0);
        flushLogs();
        QCOMPARE(sys->toPlainText(), QStringLiteral("capped"));
    }

    void unknownKindOnlyShowsBox()
    {
        showMsg(QStringLiteral("a"), 0);
        showMsg(QStringLiteral("b"), 2);
        showMsg(QStringLiteral("text"), 7);
        // The box carries a fixed text, not the message, and "text" reaches neither log. The lines
        // already waiting in both logs are left alone.
        QCOMPARE(boxes, QStringList{QStringLiteral("OOB-showMsg():x")});
        flushLogs();
        QCOMPARE(sys->toPlainText(), QStringLiteral("a"));
        QCOMPARE(out->toPlainText(), QStringLiteral("b"));
    }

    void clearEmptiesBothAndIgnoresText()
    {
        showMsg(QStringLiteral("a"), 0);
        showMsg(QStringLiteral("b"), 2);
        showMsg(QStringLiteral("ignored"), -1);
        flushLogs();
        QVERIFY(sys->toPlainText().isEmpty());
        QVERIFY(out->toPlainText().isEmpty());
        // The count of a cleared log is 0 although an empty QTextDocument still has one block, so
        // the counter cannot simply be the document's blockCount.
        QCOMPARE(logLineCount(sys), 0);
        QVERIFY(boxes.isEmpty());
    }

    void emptyTextAppendsEmptyLine()
    {
        showMsg(QString(), 0);
        // An empty message is a line of its own. After it the widget's text is as empty as that of
        // a cleared log, and only the count, 1 against 0, tells the two apart.
        QCOMPARE(logLineCount(sys), 1);
        showMsg(QString(), 0);
        showMsg(QStringLiteral("x"), 0);
        QCOMPARE(logLineCount(sys), 3);
        flushLogs();
        QCOMPARE(sys->toPlainText(), QStringLiteral("\n\nx"));
    }

    // The lines a message makes, and that batches give the log exactly the content it
    // gets when every line is put in alone (setPlainText for the first, a new block for
    // each further one, as the logs did before they were batched).
    void linesOfAMessage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lineCount");
        QTest::newRow("plain") << QStringLiteral("Gpib0#12 < 5.00V (12:00:00:000)") << 1;
        QTest::newRow("empty") << QString() << 1;
        QTest::newRow("KTR-150 reply, CR LF inside") << QStringLiteral("COM1 < 5.00\r\nOK (12:00:00:000)") << 2;
        QTest::newRow("CR alone") << QStringLiteral("a\rb") << 2;
        QTest::newRow("LF alone") << QStringLiteral("a\nb") << 2;
        // Only CR followed by LF is one break. In the other order they are two, giving "a", an
        // empty line and "b"; in the next row the first CR stands alone and the second pairs with
        // the LF, again three lines.
        QTest::newRow("LF CR") << QStringLiteral("a\n\rb") << 3;
        QTest::newRow("CR CR LF") << QStringLiteral("a\r\r\nb") << 3;
        QTest::newRow("ends with CR") << QStringLiteral("a\r") << 2;
        QTest::newRow("ends with CR LF") << QStringLiteral("a\r\n") << 2;
        QTest::newRow("starts with LF") << QStringLiteral("\na") << 2;
        QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << 2;
        // U+FDD0 and U+FDD1 are the characters QTextDocument uses for the start and end of a
        // frame, and it breaks the block at them in inserted text. The escape takes exactly four
        // hex digits, so the b and c after them are ordinary text.
        QTest::newRow("frame marks") << QStringLiteral("a\uFDD0b\uFDD1c") << 3;
        QTest::newRow("line separator stays in its line") << QStringLiteral("a\u2028b") << 1;
    }
    void linesOfAMessage()
    {
        QFETCH(QString, text);
        QFETCH(int, lineCount);
        QCOMPARE(textLineCount(text), lineCount);

        // The message around other lines, each of which could merge with it.
        const QStringList messages = {text, QStringLiteral("x"), text, text, QString(), text};
        QPlainTextEdit oneByOne;
        for (int i = 0; i < messages.size(); ++i) {
            if (i == 0) {
                // A new document already has one block. Inserting another before the first message
                // would leave an empty line at the top.
                oneByOne.setPlainText(messages.at(i));
            } else {
                QTextCursor cursor(oneByOne.document());
                cursor.movePosition(QTextCursor::End);
                cursor.insertBlock();
                cursor.insertText(messages.at(i));
            }
        }
        for (const QString &m : messages)
            showMsg(m, 0);
        // Four of the six messages are the text under test, and "x" and the empty one add a line
        // each. For the CR LF reply that is 4 * 2 + 2 = 10.
        QCOMPARE(logLineCount(sys), 4 * lineCount + 2);
        flushLogs();
        QCOMPARE(sys->toPlainText(), oneByOne.toPlainText());
        // toPlainText turns U+2028 into a newline just as it does a block end, so equal texts do
        // not prove equal lines. The block counts do.
        QCOMPARE(sys->document()->blockCount(), oneByOne.document()->blockCount());
        QCOMPARE(logLineCount(sys), sys->document()->blockCount());
        // Line by line into a log that already holds lines gives the same again.
        showMsg(QString(), -1);
        // Flushing after each message makes every batch one message long, so each one is appended
        // to text already in the widget instead of being joined with its neighbours first.
        for (const QString &m : messages) {
            showMsg(m, 0);
            flushLogs();
        }
        QCOMPARE(sys->toPlainText(), oneByOne.toPlainText());
        QCOMPARE(logLineCount(sys), sys->document()->blockCount());
    }

    // The cap reads the lines the log holds: a KTR-150 reply is two lines.
    void capCountsLinesOfTwoLineMessages_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("oneLine");
        QTest::addColumn<int>("twoLine");
        QTest::addColumn<int>("held");
        QTest::addColumn<bool>("emptiedByNext");
        QTest::newRow("500 replies: 1000 lines") << 0 << 0 << 500 << 1000 << false;
        QTest::newRow("501 replies: 1002 lines") << 0 << 0 << 501 << 1002 << true;
        // The reply is checked against 999 held lines, goes in whole and takes the log to 1001,
        // past the cap. It is the following message that empties the log. With 998 lines the reply
        // ends at 1000, and the next one is still appended.
        QTest::newRow("999 lines and a reply") << 0 << 999 << 1 << 1001 << true;
        QTest::newRow("998 lines and a reply") << 0 << 998 << 1 << 1000 << false;
        QTest::newRow("output log, 501 replies") << 2 << 0 << 501 << 1002 << true;
    }
    void capCountsLinesOfTwoLineMessages()
    {
        QFETCH(int, kind);
        QFETCH(int, oneLine);
        QFETCH(int, twoLine);
        QFETCH(int, held);
        QFETCH(bool, emptiedByNext);
        QPlainTextEdit *log = kind == 0 ? sys : out;
        fill(kind, oneLine);
        // The number is padded to three digits, 7 becoming "007", so every reply differs from the
        // others. The CR LF in the middle makes each count as two lines.
        for (int i = 0; i < twoLine; ++i)
            showMsg(QStringLiteral("COM1 < 5.00\r\nOK (12:00:00:%1)").arg(i, 3, 10, QLatin1Char('0')), kind);
        QCOMPARE(logLineCount(log), held);
        flushLogs();
        // Compares the counter with the real document, since a counter that drifted from it would
        // move the cap.
        QCOMPARE(log->document()->blockCount(), held);
        showMsg(QStringLiteral("next"), kind);
        flushLogs();
        if (emptiedByNext) {
            QCOMPARE(log->toPlainText(), QStringLiteral("next"));
            QCOMPARE(logLineCount(log), 1);
        } else {
            QCOMPARE(logLineCount(log), held + 1);
            QCOMPARE(log->document()->blockCount(), held + 1);
            QCOMPARE(lines(log).last(), QStringLiteral("next"));
        }
    }

    // Lines wait and go into a visible log in one edit, scrolled to the bottom once.
    void visibleLogFilledInOneBatch()
    {
        sys->resize(300, 120);
        sys->show();
        QVERIFY(QTest::qWaitForWindowExposed(sys));
        // The lambdas refer to locals of this function while sys lives on, so the connections must
        // not outlast it.
        QObject watch; // ends the connections with this test
        int edits = 0;
        // Only changes that add characters are counted, so a pure removal, such as a clear, is no
        // edit here.
        connect(sys->document(), &QTextDocument::contentsChange, &watch, [&](int, int, int added) {
            if (added > 0)
                ++edits;
        });
        int scrolls = 0;
        connect(sys->verticalScrollBar(), &QScrollBar::valueChanged, &watch, [&] { ++scrolls; });
        fill(0, 200);
        QCOMPARE(logLineCount(sys), 200);
        QVERIFY(sys->document()->isEmpty()); // nothing in the widget yet
        QCOMPARE(edits, 0);
        // Nothing flushes by hand here: the macro runs the event loop until the batch arrives by
        // itself, or fails after five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(sys->document()->blockCount(), 200, 5000);
        QCOMPARE(edits, 1);
        QCOMPARE(scrolls, 1);
        QCOMPARE(sys->verticalScrollBar()->value(), sys->verticalScrollBar()->maximum());
        QCOMPARE(lines(sys).last(), QStringLiteral("line 200"));
        // The next lines go below, and the view follows them.
        fill(0, 50);
        QTRY_COMPARE_WITH_TIMEOUT(sys->document()->blockCount(), 250, 5000);
        QCOMPARE(edits, 2);
        QCOMPARE(sys->verticalScrollBar()->value(), sys->verticalScrollBar()->maximum());
        sys->hide();
    }

    // A steady stream of lines reaches the widget at most every kLogBatchMs.
    void batchesAtMostEveryInterval()
    {
        out->resize(300, 120);
        out->show();
        QVERIFY(QTest::qWaitForWindowExposed(out));
        QObject watch; // ends the connection with this test
        int edits = 0;
        connect(out->document(), &QTextDocument::contentsChange, &watch, [&](int, int, int added) {
            if (added > 0)
                ++edits;
        });
        QElapsedTimer t;
        t.start();
        int sent = 0;
        // Each pass waits at least 2 ms, so about 300 lines at most are sent. That stays below the
        // cap; if the log were emptied on the way, its block count could never equal sent.
        while (t.elapsed() < 600) {
            showMsg(QStringLiteral("line %1").arg(++sent), 2);
            waitMs(2);
        }
        // Read before the remaining lines are awaited, so the last batch may land after this time.
        // The + 2 in the bound below leaves room for it. Were kLogBatchMs 100, 600 ms would allow
        // int(600 / 90) + 2 = 8 edits.
        const qint64 ms = t.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(out->document()->blockCount(), sent, 5000);
        // hiddenLogFilledWhenShown starts by requiring that this log is hidden.
        out->hide();
        // A timer may fire a little early; a loaded machine only makes fewer batches.
        QVERIFY2(edits >= 1 && edits <= int(ms / (kLogBatchMs * 0.9)) + 2,
                 qPrintable(QStringLiteral("%1 edits for %2 lines in %3 ms").arg(edits).arg(sent).arg(ms)));
        // The bound above would also hold if few lines had been sent. This one shows that lines
        // really share edits: with 280 lines there must be fewer than 70.
        QVERIFY2(edits < sent / 4, qPrintable(QStringLiteral("%1 edits for %2 lines").arg(edits).arg(sent)));
    }

    // A hidden log is not filled until it is shown.
    void hiddenLogFilledWhenShown()
    {
        QVERIFY(!out->isVisible());
        showMsg(QStringLiteral("a"), 2);
        showMsg(QStringLiteral("b"), 2);
        // Several intervals pass, so a batch that ignored visibility would have arrived by now.
        // The count is already 2 while the document is still empty.
        QTest::qWait(3 * kLogBatchMs);
        QVERIFY(out->document()->isEmpty());
        QCOMPARE(logLineCount(out), 2);
        out->show();
        // Read straight after show() with no events handled in between, so the waiting lines must
        // go in during the show itself and not with a later batch.
        QCOMPARE(out->toPlainText(), QStringLiteral("a\nb"));
        out->hide();
    }

    // A log on a page that is not shown takes its lines when the page is brought up.
    void logOnHiddenPageFilledWhenPageShown()
    {
        QTabWidget tabs;
        auto *sysPage = new QPlainTextEdit;
        auto *outPage = new QPlainTextEdit;
        tabs.addTab(sysPage, QStringLiteral("1"));
        tabs.addTab(outPage, QStringLiteral("2"));
        // The second page is chosen before the window appears, so the first one has not been
        // visible when its line arrives.
        tabs.setCurrentIndex(1);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        attachLogs(sysPage, outPage, {panel});
        showMsg(QStringLiteral("a"), 0);
        showMsg(QStringLiteral("b"), 2);
        QTRY_COMPARE(outPage->toPlainText(), QStringLiteral("b"));
        QTest::qWait(3 * kLogBatchMs);
        QVERIFY(sysPage->document()->isEmpty());
        tabs.setCurrentIndex(0);
        QCOMPARE(sysPage->toPlainText(), QStringLiteral("a"));
        // The pages belong to the tab widget and are deleted with it when this function returns.
        // The logs go back to the shared widgets first, which the following tests write to and
        // read.
        attachLogs(sys, out, {panel});
    }

    // The line of a kind 1 message, and every line before it, is in the logs when its
    // box shows.
    void boxSeesTheLogsUpToItsLine()
    {
        QString sysAtBox, outAtBox;
        // The handler reads the widgets at the moment of the call, without flushing, so the lines
        // must have been put in before the box is asked for. Both logs are hidden at this point,
        // so a box fills hidden logs too.
        seams::setMessageBoxHandler([&](const QString &) {
            sysAtBox = sys->toPlainText();
            outAtBox = out->toPlainText();
        });
        showMsg(QStringLiteral("a"), 0);
        showMsg(QStringLiteral("b"), 2);
        showMsg(QStringLiteral("OOB-comm_io():dev->mode"), 1);
        // Restored before the comparisons, because a failing QCOMPARE returns from the function
        // and would leave a handler that refers to dead locals.
        seams::setMessageBoxHandler([this](const QString &t) { boxes << t; });
        QCOMPARE(sysAtBox, QStringLiteral("a\nOOB-comm_io():dev->mode"));
        QCOMPARE(outAtBox, QStringLiteral("b"));
    }

    // Clearing empties the widgets at once, and lines that were waiting are gone.
    void clearIsImmediate()
    {
        showMsg(QStringLiteral("held"), 0);
        flushLogs();
        showMsg(QStringLiteral("waiting"), 0);
        showMsg(QStringLiteral("waiting"), 2);
        // At this point one line is in the system widget and one waits for each log, so the clear
        // has to deal with both the widgets and the waiting lines. The later flush would bring
        // back any line that was only hidden from the count.
        showMsg(QString(), -1);
        QVERIFY(sys->document()->isEmpty());
        QCOMPARE(logLineCount(sys), 0);
        QCOMPARE(logLineCount(out), 0);
        flushLogs();
        QVERIFY(sys->toPlainText().isEmpty());
        QVERIFY(out->toPlainText().isEmpty());
        showMsg(QStringLiteral("first"), 0);
        flushLogs();
        // The first line after a clear must not be preceded by an empty one, as it would be if it
        // were appended as a new block to the empty document.
        QCOMPARE(sys->toPlainText(), QStringLiteral("first"));
    }

    void statusPanel()
    {
        // The second argument is an index into the panels given to attachLogs. Only one was given,
        // so 0 is the sole valid index and 1 changes nothing.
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
        // A queued call is a posted event that runs only when events are handled. It stays pending
        // through waitMs(0), and waitMs(1) then runs it, which shows that it was there to be
        // handled all along.
        QMetaObject::invokeMethod(
            qApp, [&] { ran = true; }, Qt::QueuedConnection);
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
        // The count passes zero after 16 ticks and the 60 ms end at 44. A plain comparison of the
        // start with that end would see the deadline as long past, while the unsigned difference
        // 44 - 0xFFFFFFF0 is 60.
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
        // Posted events sit in the queue, which owns and deletes them, until the wait below
        // handles them. The point (10, 10) lies inside the 80 by 25 button for both press and
        // release, as a click needs.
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
        // Fires about 5 ms into the outer wait and runs on top of it on the stack. The outer 20 ms
        // pass while the inner 60 ms still run, so the outer call returns only after about 65 ms.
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

    // A wait started and ended inside another leaves the outer one's deadline as it was;
    // three deep, then again on the same (kept) waits.
    void nestedWaitsKeepTheirDeadlines()
    {
        for (int pass = 0; pass < 2; ++pass) {
            bool middleDone = false, innerDone = false;
            QTimer::singleShot(5, [&] {
                // Counted from the start of the outer wait, the middle one runs from about 5 to 35
                // ms and the inner one from about 10 to 20. Had the end of the inner wait also
                // ended the middle one, that would have lasted some 15 ms instead of 30.
                QTimer::singleShot(5, [&] {
                    waitMs(10);
                    innerDone = true;
                });
                const uint32_t t1 = seams::tickCount();
                waitMs(30);
                // A failing check here leaves only the lambda. middleDone then stays false, so the
                // check after the outer wait stops the test function as well.
                QVERIFY(innerDone);
                QVERIFY(uint32_t(seams::tickCount() - t1) >= 30);
                middleDone = true;
            });
            const uint32_t t0 = seams::tickCount();
            waitMs(120);
            QVERIFY(middleDone);
            QVERIFY(uint32_t(seams::tickCount() - t0) >= 120);
        }
    }

    // A run wait cut long before its deadline leaves nothing behind: the next waits of
    // its depth, short and long, last their own time, and the cut one's deadline, when it
    // comes, ends none of them.
    void cutWaitLeavesTheNextOnesTheirTime()
    {
        QTimer::singleShot(10, [] { cutRunWaits(); });
        const uint32_t t0 = seams::tickCount();
        runWaitMs(300);
        const uint32_t cutAfter = seams::tickCount() - t0;
        // The cut comes at about 10 ms, and anything under 250 is clearly short of the full 300,
        // even on a slow machine.
        QVERIFY2(cutAfter < 250, qPrintable(QString::number(cutAfter)));
        allowRunWaits();
        // Counted from the start of the cut wait, the first two end at about 15 and 55 ms, long
        // before its 300 ms deadline. The last runs from there to about 455 ms, so that deadline
        // falls inside it and must not end it.
        for (uint32_t ms : {5u, 40u, 400u}) {
            const uint32_t t1 = seams::tickCount();
            waitMs(ms);
            const uint32_t took = seams::tickCount() - t1;
            QVERIFY2(took >= ms && took < ms + 1000, qPrintable(QString::number(took)));
        }
    }

    void clockText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("first tick") << qint64(1000) << QStringLiteral("[00:00:01]");
        QTest::newRow("just under a second") << qint64(999) << QStringLiteral("[00:00:00]");
        // 25 * 3600 + 3 * 60 + 4 is 90184 seconds. The hours do not wrap at 24, and they grow to
        // three digits in the next row. Milliseconds are cut off, not rounded, so 59999 ms still
        // reads as 59 seconds.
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

// With the widgets module in use, this main creates the QApplication that the widgets need before
// initTestCase runs. The moc output is included here because the Q_OBJECT class is defined in a
// source file, not in a header.
QTEST_MAIN(TestLog)
#include "test_log.moc"
