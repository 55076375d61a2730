#pragma once
// The message log, the status bar and the message-pumping wait, as every subsystem
// uses them: showMsg, setStatus and waitMs. Where the lines and the status texts go is
// up to the front end, which attaches a sink: the window's two logs and status bar, or
// standard error / a file for a run from the command line. Without a sink, lines and
// status texts go nowhere (the message boxes of kind 1 and of a bad kind still show).
#include <QString>
#include <cstdint>

class MessageSink
{
public:
    virtual ~MessageSink() = default;
    // Kind -1: empty both logs.
    virtual void clearLogs() = 0;
    // Kinds 0 (capped) and 1 (no cap): a line of the system message log.
    virtual void systemLine(const QString &text, bool capped) = 0;
    // Kind 2: a line of the procedure output log (capped).
    virtual void outputLine(const QString &text) = 0;
    // A status-bar panel.
    virtual void status(const QString &text, int panel) = 0;
    // False while the sink drops the per-exchange lines of the system message log (the
    // command, the reply, each with its time stamp): they are then not even formatted.
    virtual bool keepsExchangeLines() const { return true; }
};

// Attaches `sink` (nullptr detaches); the caller keeps it alive while attached.
void setMessageSink(MessageSink *sink);
MessageSink *messageSink();
// Whether a per-exchange line (kind 0) would be kept by the sink attached now.
bool exchangeLinesKept();

// Log kinds: -1 empties both logs; 0 system message log (line cap); 1 system message
// log without the cap plus a modal box; 2 procedure output log (line cap); any other
// kind logs nothing and shows the box "OOB-showMsg():x".
void showMsg(QString text, int x);
void setStatus(QString text, int panel);
// Waits `ms` milliseconds of the tick counter while handling every event; 0 returns
// at once. Blocks in the event loop (no spinning) and may be nested.
void waitMs(uint32_t ms);

// The waits of a run that a stop which cannot wait ends at once: the delay after a
// step's set commands and the wait between read-back cycles. runWaitMs is waitMs that
// returns as soon as the run's waits are cut (at once when they already are); the waits
// of an exchange are never cut. A signal or the window's close cuts them, Stop does not;
// the start of a run allows them again.
void runWaitMs(uint32_t ms);
void cutRunWaits();
void allowRunWaits();
bool runWaitsCut();
