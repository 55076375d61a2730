/*
 * Builds the texts of a run's progress and result lines and writes them to a descriptor. Console
 * passes each text through terminalText, adds its own line control bytes afterwards, and hands the
 * bytes to put, which sends them with writeAllTo. The first EPIPE sets gone, and later output is
 * dropped. EPIPE shows up as an error here because runCommandLine ignores SIGPIPE; otherwise the
 * signal would end the process.
 */
#include "cli/progress.h"

#include <cerrno>
#include <poll.h>

QString terminalText(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Every code unit caught here is below 0x100, so two hex digits are enough: ESC (0x1B)
        // becomes "\x1B".
        if ((u < 0x20 && u != u'\t') || (u >= 0x7f && u <= 0x9f)) {
            out += QLatin1String("\\x");
            out += QLatin1Char(hex[(u >> 4) & 0xf]);
            out += QLatin1Char(hex[u & 0xf]);
        } else {
            out += c;
        }
    }
    return out;
}

bool writeAllTo(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n > 0) {
            p += n;
            left -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor set non-blocking by whoever shares it: wait as a blocking write does.
            pollfd pfd{fd, POLLOUT, 0};
            // Waits without a time limit. An error or hang-up on the descriptor also ends the
            // poll, and the repeated write then reports it through errno.
            if (::poll(&pfd, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        return false;
    }
    return true;
}

void Console::put(const QByteArray &bytes)
{
    if (gone)
        return;
    // errno is still that of the failed write, so no other call may come between the two tests.
    if (!writeAllTo(fd, bytes) && errno == EPIPE)
        gone = true; // other failures (a full disk) leave the next line to try again
}

QString hms(int64_t ms)
{
    // A negative time counts as 0 and part seconds are dropped: 3725999 ms gives 3725 s,
    // "01:02:05".
    const int64_t secs = qMax<int64_t>(ms, 0) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(secs / 3600, 2, 10, QLatin1Char('0'))
        .arg((secs / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}

namespace {
QString stepNo(int step) { return QStringLiteral("%1").arg(step, 3, 10, QLatin1Char('0')); }
} // namespace

QString failingStepNumbers(const std::map<int, _failedStep> &failed)
{
    QStringList names;
    for (const auto &entry : failed) {
        // Reached only with a sixth entry, so exactly five failing steps are listed without the
        // dots.
        if (names.size() == 5) {
            names << QStringLiteral("...");
            break;
        }
        names << stepNo(entry.first);
    }
    return names.join(QStringLiteral(", "));
}

QString verdictSoFar(Verdict v, const std::map<int, _failedStep> &failed)
{
    switch (v) {
    case Verdict::Fail:
        if (failed.empty())
            return QStringLiteral("FAIL");
        return (failed.size() == 1 ? QStringLiteral("FAIL at step ") : QStringLiteral("FAIL at steps "))
               + failingStepNumbers(failed);
    case Verdict::Pass:
        return QStringLiteral("PASS so far");
    case Verdict::None:
        break;
    }
    return QStringLiteral("no bound checked");
}

QString failedStepsText(const std::map<int, _failedStep> &failed, bool oneLoop)
{
    QStringList parts;
    for (const auto &[step, f] : failed) {
        QString part = QStringLiteral("step ") + stepNo(step);
        if (!oneLoop) {
            QStringList loops;
            for (int l : f.firstLoops)
                loops << QString::number(l);
            part += (f.loops == 1 ? QStringLiteral(" (loop ") : QStringLiteral(" (loops "))
                    + loops.join(QStringLiteral(", "));
            // loops counts all failed loops, firstLoops holds just those to be named.
            // ConsoleProgress raises loops alone in its map, so that map does not suit this
            // function.
            if (f.loops > f.firstLoops.size())
                part += QStringLiteral(" and %1 more").arg(f.loops - f.firstLoops.size());
            part += QLatin1Char(')');
        }
        parts << part;
    }
    return parts.join(QStringLiteral(", "));
}

QString stepVerdictText(const _stepResult &r)
{
    switch (r.verdict()) {
    case Verdict::Fail:
        return QStringLiteral("step FAIL (") + r.failed.join(QLatin1Char(' ')) + QLatin1Char(')');
    case Verdict::Pass:
        return QStringLiteral("step PASS");
    case Verdict::None:
        break;
    }
    return QStringLiteral("step none");
}
