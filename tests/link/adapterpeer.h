#pragma once
// A "++" GPIB adapter played by the test over TCP on 127.0.0.1, on a thread of its own (so
// the program under test may block in its calls): it answers "++ver" and "++spoll", keeps
// one KTR-720N-like instrument at every address (its identity; 5.00V and 0.500A for the
// read-backs), records every line it receives, and from a chosen point misbehaves on
// purpose: it sends without end (Flood) or one byte at a time and never an end mark
// (Trickle), in place of its "++ver" answer or of a reply. A fault, once begun, lasts as
// long as the connection; a new connection starts well again.
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace peertest {

class AdapterPeer
{
public:
    enum Fault { Flood, Trickle };
    enum Where { AtVersion, AtReply };

    // The fault begins at the "++ver" after `normal` good answers to it, or at the read of
    // a reply after `normal` good replies.
    AdapterPeer(Fault fault, Where where, int normal = 0, int trickleMs = 300)
        : fault(fault), where(where), normal(normal), trickleMs(trickleMs)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        tcpPort = ntohs(addr.sin_port);
        thread = std::thread([this] { run(); });
    }
    ~AdapterPeer()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            ::close(listener);
    }

    bool listening() const { return tcpPort > 0; }
    // "127.0.0.1:PORT", as --gpib-adapter and ports/GPIB0 take it.
    QString spec() const { return QStringLiteral("127.0.0.1:%1").arg(tcpPort); }
    // Every line received, escapes undone ("++read eoi", "*IDN?", ...).
    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    bool faulting() const { return faultBegun; }
    long long faultBytes() const { return sentInFault; }
    int connections() const { return accepted; }
    // Once the fault has begun (its first bytes sent), `signo` goes to process `pid`, once.
    void signalWhenFaulting(pid_t pid, int signo)
    {
        signalPid = pid;
        signalNo = signo;
    }

private:
    void run()
    {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0)
                continue;
            ++accepted;
            serve(c);
            ::close(c);
        }
    }

    void serve(int c)
    {
        std::string in, out, line;
        std::deque<std::string> replies; // the instrument's, not read yet
        bool escaped = false, inFault = false;
        int versions = 0, reads = 0;
        size_t trickled = 0;
        auto nextByte = std::chrono::steady_clock::now();
        const std::string pattern = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"; // no line end, no end mark
        std::string chunk;
        while (chunk.size() < 65536)
            chunk += pattern;
        auto beginFault = [&] {
            inFault = true;
            nextByte = std::chrono::steady_clock::now();
        };
        auto lineDone = [&](const std::string &l) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                received << QString::fromLatin1(l.data(), int(l.size()));
            }
            if (l.rfind("++", 0) != 0) { // data for the instrument
                std::string reply;
                size_t start = 0;
                while (start <= l.size()) {
                    size_t end = l.find(';', start);
                    if (end == std::string::npos)
                        end = l.size();
                    const std::string part = l.substr(start, end - start);
                    std::string r;
                    if (part == "*IDN?")
                        r = "CORVANE,KTR-720N,SN000123,V2.01";
                    else if (part.rfind("VOUT", 0) == 0 && part.back() == '?')
                        r = "5.00V";
                    else if (part.rfind("IOUT", 0) == 0 && part.back() == '?')
                        r = "0.500A";
                    if (!r.empty())
                        reply += (reply.empty() ? "" : ";") + r;
                    start = end + 1;
                }
                if (!reply.empty())
                    replies.push_back(reply);
                return;
            }
            if (inFault)
                return;
            const std::string cmd = l.substr(2);
            if (cmd == "ver") {
                if (where == AtVersion && versions++ >= normal)
                    return beginFault();
                out += "fake adapter 1.0\r\n";
            } else if (cmd == "spoll") {
                out += replies.empty() ? "0\r\n" : "16\r\n";
            } else if (cmd == "read" || cmd.rfind("read ", 0) == 0) {
                if (where == AtReply && reads++ >= normal)
                    return beginFault();
                if (!replies.empty()) {
                    out += replies.front() + '\xff';
                    replies.pop_front();
                }
            } else if (cmd == "clr") {
                replies.clear();
            }
        };
        while (!stopping) {
            const auto now = std::chrono::steady_clock::now();
            int timeout = 20;
            short events = POLLIN;
            if (!out.empty() || (inFault && fault == Flood))
                events |= POLLOUT;
            if (inFault && fault == Trickle) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(nextByte - now).count();
                timeout = int(std::max<long long>(0, std::min<long long>(ms, 20)));
            }
            pollfd p{c, events, 0};
            if (::poll(&p, 1, timeout) < 0)
                return;
            if (p.revents & POLLIN) {
                char buf[4096];
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0)
                    return; // the program closed the connection
                for (ssize_t k = 0; k < n; ++k) {
                    const char ch = buf[k];
                    if (escaped) {
                        escaped = false;
                        line += ch;
                    } else if (ch == '\x1b') {
                        escaped = true;
                    } else if (ch == '\n') {
                        lineDone(line);
                        line.clear();
                    } else if (ch != '\r') {
                        line += ch;
                    }
                }
            } else if (p.revents & (POLLHUP | POLLERR)) {
                return;
            }
            if (!out.empty() && (p.revents & POLLOUT)) {
                const ssize_t n = ::send(c, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    out.erase(0, size_t(n));
            }
            if (!inFault)
                continue;
            ssize_t n = 0;
            if (fault == Flood && (p.revents & POLLOUT)) {
                n = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            } else if (fault == Trickle && std::chrono::steady_clock::now() >= nextByte) {
                n = ::send(c, &pattern[trickled++ % pattern.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                nextByte += std::chrono::milliseconds(trickleMs);
            }
            if (n > 0) {
                sentInFault += n;
                if (!faultBegun.exchange(true) && signalNo != 0)
                    ::kill(signalPid, signalNo);
            }
        }
    }

    const Fault fault;
    const Where where;
    const int normal;
    const int trickleMs;
    int listener = -1;
    int tcpPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> faultBegun{false};
    std::atomic<long long> sentInFault{0};
    std::atomic<int> accepted{0};
    std::atomic<pid_t> signalPid{0};
    std::atomic<int> signalNo{0};
    mutable std::mutex mutex;
    QStringList received;
    std::thread thread;
};

} // namespace peertest
