#pragma once
// The two on-screen logs and the status bar: the window's sink of showMsg and setStatus
// (app/msglog.h, which also has the message-pumping wait).
#include "core/msglog.h"

#include <QList>
#include <QString>
#include <cstdint>

class QLabel;
class QPlainTextEdit;

// Makes the widgets the sink of showMsg and setStatus: the window attaches its
// controls; tests may attach bare widgets.
void attachLogs(QPlainTextEdit *sysLog, QPlainTextEdit *outLog, const QList<QLabel *> &panels);
// The number of lines a log holds (0 when empty), the lines still waiting to be put
// into the widget included. A message with line breaks in it is several lines.
int logLineCount(const QPlainTextEdit *log);
// More than this many lines and the next capped message empties the log first.
constexpr int kLogLineCap = 1000;
// The lines a text makes in a log: one, plus one per line break (CR LF, CR, LF or the
// paragraph separator).
int textLineCount(const QString &text);

// Lines reach the log widgets in batches: they wait, and every kLogBatchMs the waiting
// lines of each visible log go in with one edit and one scroll to the bottom. A hidden
// log gets its lines when it is shown. A kind 1 message puts every waiting line in
// before its box shows; clearing empties a log at once.
constexpr int kLogBatchMs = 100;
// Puts every waiting line into its log now (tests read the widgets after this).
void flushLogs();

// "[hh:mm:ss]" for an elapsed time; the hours go on past 24.
QString runClockText(int64_t elapsedMs);
