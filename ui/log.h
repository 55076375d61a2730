#pragma once
// The two on-screen logs, the status bar and the message-pumping wait.
#include <QList>
#include <QString>
#include <cstdint>

class QLabel;
class QPlainTextEdit;

// Log kinds: -1 empties both logs; 0 system message log (line cap); 1 system message
// log without the cap plus a modal box; 2 procedure output log (line cap).
void showMsg(QString text, int x);
void setStatus(QString text, int panel);
// Waits `ms` milliseconds of the tick counter while handling every event; 0 returns
// at once. Blocks in the event loop (no spinning) and may be nested.
void waitMs(uint32_t ms);

// Where showMsg and setStatus write: the window attaches its controls; tests may
// attach bare widgets.
void attachLogs(QPlainTextEdit *sysLog, QPlainTextEdit *outLog, const QList<QLabel *> &panels);
// The number of lines a log holds (0 when empty).
int logLineCount(const QPlainTextEdit *log);
// More than this many lines and the next capped message empties the log first.
constexpr int kLogLineCap = 1000;

// "[hh:mm:ss]" for an elapsed time; the hours go on past 24.
QString runClockText(int64_t elapsedMs);
