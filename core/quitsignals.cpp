/*
 * Carries quit signals out of signal context by separate routes: a pipe that the event loop turns
 * into handler calls, an eventfd for blocking waits to poll, and a flag and a counter to read
 * directly. catchQuitSignals makes the descriptors before it sets the signal actions; bytes
 * written before installQuitSignals adds the reader stay in the pipe.
 */
#include "core/quitsignals.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
int pipeFds[2] = {-1, -1};
volatile sig_atomic_t firstSignal = 0;
// Readable once a quit signal came (never emptied).
std::atomic<int> wakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "used in the signal handler");
std::function<void(int)> handler;
QPointer<QSocketNotifier> notifier;
std::atomic<unsigned> received{0}; // lock-free, so the signal handler may count
static_assert(std::atomic<unsigned>::is_always_lock_free);

extern "C" void onQuitSignal(int signo)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    if (firstSignal == 0)
        firstSignal = signo;
    received.fetch_add(1, std::memory_order_relaxed);
    const unsigned char b = static_cast<unsigned char>(signo);
    // The pipe does not block: when it is full the byte is dropped, but the counter has already
    // grown.
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &b, 1);
    const int wake = wakeFd.load();
    if (wake >= 0) {
        // An eventfd takes a value of exactly eight bytes.
        const uint64_t one = 1;
        n = ::write(wake, &one, sizeof one);
    }
    errno = saved;
}
} // namespace

bool catchQuitSignals()
{
    if (pipeFds[0] >= 0)
        return true;
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        // Back to -1, so a later call tries again instead of taking the pipe as made.
        pipeFds[0] = pipeFds[1] = -1;
        return false;
    }
    wakeFd.store(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)); // -1: waits only look at the flag
    struct sigaction sa {
    };
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigset_t quitSet;
    sigemptyset(&quitSet);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(s, &sa, nullptr);
        sigaddset(&quitSet, s);
    }
    // A signal held back by an inherited mask arrives now, at the handler.
    ::pthread_sigmask(SIG_UNBLOCK, &quitSet, nullptr);
    return true;
}

int quitSignalCaught() { return firstSignal; }

bool installQuitSignals(std::function<void(int signo)> onSignal)
{
    handler = std::move(onSignal);
    if (!catchQuitSignals())
        return false;
    // The notifier dies with its parent, the application object; QPointer then reads null and a
    // later call makes a new one.
    if (notifier)
        return true;
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char buf[16];
        ssize_t n;
        // Reads until the pipe is empty; this ends only because the read end is non-blocking.
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) {
            for (ssize_t k = 0; k < n; ++k) {
                if (handler)
                    handler(buf[k]);
            }
        }
    });
    return true;
}

unsigned quitSignalsReceived() { return received.load(std::memory_order_relaxed); }

bool quitSignalReceived() { return quitSignalsReceived() > 0; }

int quitSignalFd() { return wakeFd.load(); }
