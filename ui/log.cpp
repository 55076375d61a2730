#include "ui/log.h"

#include "app/seams.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>

namespace {
QPointer<QPlainTextEdit> sysLogWidget;
QPointer<QPlainTextEdit> outLogWidget;
QList<QPointer<QLabel>> statusPanels;

const char *const kLinesProperty = "psuLogLines";

void appendLine(QPlainTextEdit *log, const QString &text, bool capped)
{
    if (!log)
        return;
    int lines = logLineCount(log);
    if (capped && lines > kLogLineCap) {
        log->clear();
        lines = 0;
    }
    QScrollBar *bar = log->verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    if (lines == 0) {
        log->setPlainText(text);
    } else {
        // A new block even when the document still looks empty (a first empty line).
        QTextCursor cursor(log->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
        cursor.insertText(text);
    }
    if (atBottom)
        bar->setValue(bar->maximum());
    log->setProperty(kLinesProperty, lines + 1);
}

void clearLog(QPlainTextEdit *log)
{
    if (!log)
        return;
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
    const QVariant v = log->property(kLinesProperty);
    if (v.isValid())
        return v.toInt();
    return log->document()->isEmpty() ? 0 : log->document()->blockCount();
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
