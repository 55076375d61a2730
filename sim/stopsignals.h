#pragma once
// psu-sim's stop signals: SIGINT, SIGTERM and SIGHUP call `onSignal` and stay blocked
// except while waiting in ppoll with the returned mask, so none is missed; SIGPIPE is
// ignored (a peer that went away is seen as a failed write).
#include <csignal>

namespace psusim {

inline sigset_t installStopSignals(void (*onSignal)(int))
{
    sigset_t block, waitMask;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, &waitMask);
    struct sigaction sa {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return waitMask;
}

} // namespace psusim
