#pragma once
// The two on-screen logs and the status bar: the window's sink of showMsg and setStatus
// (app/msglog.h, which also has the message-pumping wait).
#include "app/msglog.h"

#include <QList>
#include <QString>
#include <cstdint>

class QLabel;
class QPlainTextEdit;

// Makes the widgets the sink of showMsg and setStatus: the window attaches its
// controls; tests may attach bare widgets.
void attachLogs(QPlainTextEdit *sysLog, QPlainTextEdit *outLog, const QList<QLabel *> &panels);
// The number of lines a log holds (0 when empty).
int logLineCount(const QPlainTextEdit *log);
// More than this many lines and the next capped message empties the log first.
constexpr int kLogLineCap = 1000;

// "[hh:mm:ss]" for an elapsed time; the hours go on past 24.
QString runClockText(int64_t elapsedMs);
