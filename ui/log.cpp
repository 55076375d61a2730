#include "ui/log.h"

#include "core/seams.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

namespace {
QPointer<QPlainTextEdit> sysLogWidget;
QPointer<QPlainTextEdit> outLogWidget;
QList<QPointer<QLabel>> statusPanels;

// The number of lines a log widget holds, kept on the widget (an empty document cannot
// tell "no line" from "one empty line").
const char *const kLinesProperty = "psuLogLines";

int heldLines(const QPlainTextEdit *log)
{
    const QVariant v = log->property(kLinesProperty);
    if (v.isValid())
        return v.toInt();
    return log->document()->isEmpty() ? 0 : log->document()->blockCount();
}

// Lines waiting to be put into one log widget. What the log holds is the widget's
// content followed by `lines` (or `lines` alone when `replace` is set).
struct PendingLog {
    QPointer<QPlainTextEdit> log;
    QStringList lines;
    bool replace = false; // the line cap emptied the log since the last batch
    int lineCount = 0;    // the lines the log holds, waiting ones included
};

void putIn(PendingLog &p);

// Puts the waiting lines in: every kLogBatchMs into the logs that are visible, and into
// a hidden log when it is shown.
class LogBatcher : public QObject
{
public:
    LogBatcher() : QObject(QCoreApplication::instance())
    {
        timer.setSingleShot(true);
        timer.setInterval(kLogBatchMs);
        connect(&timer, &QTimer::timeout, this, [this] {
            for (PendingLog &p : logs) {
                if (p.log && p.log->isVisible())
                    putIn(p);
            }
        });
    }
    PendingLog &pendingFor(QPlainTextEdit *log)
    {
        for (auto it = logs.begin(); it != logs.end();) {
            if (it->log == log)
                return *it;
            if (!it->log)
                it = logs.erase(it);
            else
                ++it;
        }
        PendingLog p;
        p.log = log;
        p.lineCount = heldLines(log);
        log->installEventFilter(this);
        logs.append(p);
        return logs.last();
    }
    void schedule()
    {
        if (!timer.isActive())
            timer.start();
    }
    void flushAll()
    {
        for (PendingLog &p : logs)
            putIn(p);
    }
    const PendingLog *find(const QPlainTextEdit *log) const
    {
        for (const PendingLog &p : logs) {
            if (p.log == log)
                return &p;
        }
        return nullptr;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            for (PendingLog &p : logs) {
                if (p.log == watched)
                    putIn(p);
            }
        }
        return false;
    }

private:
    QTimer timer;
    QList<PendingLog> logs; // a few logs: a list is enough
};

QPointer<LogBatcher> batcher;

LogBatcher &theBatcher()
{
    if (!batcher)
        batcher = new LogBatcher;
    return *batcher;
}

// One edit for all waiting lines, then one scroll to the bottom if the log was there.
void putIn(PendingLog &p)
{
    QPlainTextEdit *log = p.log;
    if (!log || (p.lines.isEmpty() && !p.replace))
        return;
    QScrollBar *bar = log->verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    // Lines are joined by the paragraph separator, which never merges with a CR at the
    // end of a line the way a LF would: the log gets the blocks it got line by line.
    const QString text = p.lines.join(QChar(QChar::ParagraphSeparator));
    if (p.replace || heldLines(log) == 0) {
        log->setPlainText(text);
    } else {
        // A new block even when the document still looks empty (a first empty line).
        // The edit block first: then moving the cursor lays nothing out.
        QTextCursor cursor(log->document());
        cursor.beginEditBlock();
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
        cursor.insertText(text);
        cursor.endEditBlock();
    }
    if (atBottom)
        bar->setValue(bar->maximum());
    log->setProperty(kLinesProperty, p.lineCount);
    p.lines.clear();
    p.replace = false;
}

void appendLine(QPlainTextEdit *log, const QString &text, bool capped)
{
    if (!log)
        return;
    LogBatcher &b = theBatcher();
    PendingLog &p = b.pendingFor(log);
    if (capped && p.lineCount > kLogLineCap) {
        p.lines.clear();
        p.replace = true;
        p.lineCount = 0;
    }
    p.lines.append(text);
    p.lineCount += textLineCount(text);
    if (capped) {
        if (log->isVisible())
            b.schedule(); // a hidden log is filled when it is shown
    } else {
        b.flushAll(); // the line of a message box is in the log before the box shows
    }
}

void clearLog(QPlainTextEdit *log)
{
    if (!log)
        return;
    PendingLog &p = theBatcher().pendingFor(log);
    p.lines.clear();
    p.replace = false;
    p.lineCount = 0;
    log->clear();
    log->setProperty(kLinesProperty, 0);
}

// The widgets as the sink of showMsg and setStatus.
class WidgetSink : public MessageSink
{
public:
    void clearLogs() override
    {
        clearLog(sysLogWidget);
        clearLog(outLogWidget);
    }
    void systemLine(const QString &text, bool capped) override { appendLine(sysLogWidget, text, capped); }
    void outputLine(const QString &text) override { appendLine(outLogWidget, text, true); }
    void status(const QString &text, int panel) override
    {
        if (panel < 0 || panel >= statusPanels.size() || !statusPanels.at(panel))
            return;
        statusPanels.at(panel)->setText(text);
    }
};
WidgetSink widgetSink;
} // namespace

void attachLogs(QPlainTextEdit *sysLog, QPlainTextEdit *outLog, const QList<QLabel *> &panels)
{
    sysLogWidget = sysLog;
    outLogWidget = outLog;
    statusPanels.clear();
    for (QLabel *p : panels)
        statusPanels.append(p);
    setMessageSink(&widgetSink);
}

int logLineCount(const QPlainTextEdit *log)
{
    if (!log)
        return 0;
    if (batcher) {
        if (const PendingLog *p = batcher->find(log))
            return p->lineCount;
    }
    return heldLines(log);
}

int textLineCount(const QString &text)
{
    int lines = 1;
    const int n = int(text.size());
    for (int i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\r') {
            if (i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i; // CR LF ends one line
            ++lines;
        } else if (c == u'\n' || c == QChar::ParagraphSeparator || c == 0xFDD0 || c == 0xFDD1) {
            ++lines; // 0xFDD0 and 0xFDD1 begin and end a frame: the document breaks the block there too
        }
    }
    return lines;
}

void flushLogs()
{
    if (batcher)
        batcher->flushAll();
}

QString runClockText(int64_t elapsedMs)
{
    if (elapsedMs < 0)
        elapsedMs = 0;
    const int64_t secs = elapsedMs / 1000;
    const int64_t h = secs / 3600, m = (secs / 60) % 60, s = secs % 60;
    return QStringLiteral("[%1:%2:%3]")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}
