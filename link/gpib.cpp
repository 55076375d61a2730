#include "link/gpib.h"

#include "link/gpibadapter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <dlfcn.h>

namespace gpib {

namespace {

using IbdevFn = int (*)(int, int, int, int, int, int);
using IbwrtFn = int (*)(int, const void *, long);
using IbrdFn = int (*)(int, void *, long);
using IbonlFn = int (*)(int, int);
using IbclrFn = int (*)(int);
using ThreadIbstaFn = int (*)();
using ThreadIbcntlFn = long (*)();

struct Driver {
    bool usable = false;
    IbdevFn ibdev = nullptr;
    IbwrtFn ibwrt = nullptr;
    IbrdFn ibrd = nullptr;
    IbonlFn ibonl = nullptr;
    IbclrFn ibclr = nullptr; // optional
    ThreadIbstaFn threadIbsta = nullptr;
    ThreadIbcntlFn threadIbcntl = nullptr;
    volatile int *ibstaVar = nullptr;
    volatile long *ibcntlVar = nullptr;
};

template <typename T> T lookup(void *lib, const char *name)
{
    return reinterpret_cast<T>(dlsym(lib, name));
}

// Loaded once, at the first GPIB call.
const Driver &driver()
{
    static const Driver d = [] {
        Driver r;
        void *lib = dlopen("libgpib.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return r;
        r.ibdev = lookup<IbdevFn>(lib, "ibdev");
        r.ibwrt = lookup<IbwrtFn>(lib, "ibwrt");
        r.ibrd = lookup<IbrdFn>(lib, "ibrd");
        r.ibonl = lookup<IbonlFn>(lib, "ibonl");
        r.ibclr = lookup<IbclrFn>(lib, "ibclr");
        r.threadIbsta = lookup<ThreadIbstaFn>(lib, "ThreadIbsta");
        r.threadIbcntl = lookup<ThreadIbcntlFn>(lib, "ThreadIbcntl");
        if (!r.threadIbsta)
            r.ibstaVar = static_cast<volatile int *>(dlsym(lib, "ibsta"));
        if (!r.threadIbcntl)
            r.ibcntlVar = static_cast<volatile long *>(dlsym(lib, "ibcntl"));
        r.usable = r.ibdev && r.ibwrt && r.ibrd && r.ibonl && (r.threadIbsta || r.ibstaVar)
                   && (r.threadIbcntl || r.ibcntlVar);
        return r;
    }();
    return d;
}

// Board 0 through a "++" adapter instead of the library: chosen whenever the board is
// opened with no descriptor open, from ports/GPIB0 (or the adapter the command line names).
std::atomic<bool> viaAdapter{false};
std::atomic<int> libraryDescriptors{0};
thread_local bool lastByAdapter = false; // which one made this thread's last call
thread_local int adapterSta = 0;
thread_local long adapterCnt = 0;

bool adapterCall()
{
    lastByAdapter = viaAdapter.load();
    return lastByAdapter;
}

} // namespace

Controller boardController()
{
    if (libraryDescriptors.load() > 0)
        return Controller();
    if (adapter::openDescriptors() > 0)
        return adapter::openController();
    return configuredController();
}

int ibdev(int board, int pad, int sad, int tmo, int eot, int eos)
{
    return ibdevThrough(boardController(), board, pad, sad, tmo, eot, eos);
}

int ibdevThrough(const Controller &c, int board, int pad, int sad, int tmo, int eot, int eos)
{
    if (libraryDescriptors.load() == 0 && adapter::openDescriptors() == 0) {
        viaAdapter.store(c.kind != Controller::Library);
        if (c.kind != Controller::Library) {
            lastByAdapter = true;
            return adapter::ibdev(c, board, pad, sad, tmo, adapterSta, adapterCnt);
        }
    } else if (viaAdapter.load()) {
        lastByAdapter = true;
        return adapter::ibdev(adapter::openController(), board, pad, sad, tmo, adapterSta, adapterCnt);
    }
    lastByAdapter = false;
    const Driver &d = driver();
    if (!d.usable)
        return -1;
    const int ud = d.ibdev(board, pad, sad, tmo, eot, eos);
    if (ud != -1)
        libraryDescriptors.fetch_add(1);
    return ud;
}

int ibwrt(int ud, const void *buf, long count)
{
    if (adapterCall())
        return adapter::ibwrt(ud, buf, count, adapterSta, adapterCnt);
    const Driver &d = driver();
    return d.usable ? d.ibwrt(ud, buf, count) : ERR;
}

int ibrd(int ud, void *buf, long count)
{
    if (adapterCall())
        return adapter::ibrd(ud, buf, count, adapterSta, adapterCnt);
    const Driver &d = driver();
    return d.usable ? d.ibrd(ud, buf, count) : ERR;
}

int ibonl(int ud, int v)
{
    if (adapterCall())
        return adapter::ibonl(ud, v, adapterSta, adapterCnt);
    const Driver &d = driver();
    if (!d.usable)
        return ERR;
    if (v == 0 && libraryDescriptors.load() > 0)
        libraryDescriptors.fetch_sub(1);
    return d.ibonl(ud, v);
}

int ibclr(int ud)
{
    if (adapterCall())
        return adapter::ibclr(ud, adapterSta, adapterCnt);
    const Driver &d = driver();
    return d.usable && d.ibclr ? d.ibclr(ud) : ERR;
}

int ibsta()
{
    if (lastByAdapter)
        return adapterSta;
    const Driver &d = driver();
    if (!d.usable)
        return ERR;
    return d.threadIbsta ? d.threadIbsta() : *d.ibstaVar;
}

long ibcntl()
{
    if (lastByAdapter)
        return adapterCnt;
    const Driver &d = driver();
    if (!d.usable)
        return 0;
    return d.threadIbcntl ? d.threadIbcntl() : *d.ibcntlVar;
}

// --- the driver's thread -------------------------------------------------------------

namespace {

class Task : public Call
{
public:
    explicit Task(std::function<void()> f) : fn(std::move(f)) {}
    bool done() const override { return finished.load(std::memory_order_seq_cst) && !owesEvents.load(); }

    std::function<void()> fn;
    std::atomic<bool> finished{false};
    // A call made in place that blocked: the events that arrived meanwhile are handled
    // by the wait for it (one pass of the event loop) before it counts as done.
    mutable std::atomic<bool> owesEvents{false};
};

// Event loops of the application's thread that wait for a call; every finished call
// ends them all, and each looks again whether its own call is done.
std::vector<QEventLoop *> waitingLoops;
// Receives the "a call is done" notes on the application's thread; made at the first
// post there and never destroyed, so the driver's thread can always address it.
std::atomic<QObject *> waker{nullptr};
// How many waits of the application's thread are going on: a call that finishes while
// none is has nobody to wake.
std::atomic<int> waitingCount{0};

// Tasks are carried out one after the other on one thread, for the life of the process.
class Worker
{
public:
    Worker() : thread([this] { run(); }) {}
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        queued.notify_all();
        thread.join();
    }

    void push(std::shared_ptr<Task> t)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.push_back(std::move(t));
        }
        queued.notify_all();
    }

    // Blocks until `t` is done (no event loop to wait in).
    void block(const Task &t)
    {
        std::unique_lock<std::mutex> lock(mutex);
        finishedOne.wait(lock, [&] { return t.done(); });
    }

private:
    void run()
    {
        for (;;) {
            std::shared_ptr<Task> t;
            {
                std::unique_lock<std::mutex> lock(mutex);
                queued.wait(lock, [this] { return stopping || !tasks.empty(); });
                if (tasks.empty())
                    return;
                t = std::move(tasks.front());
                tasks.pop_front();
            }
            t->fn();
            t->fn = nullptr; // what the task holds goes with it, here
            {
                std::lock_guard<std::mutex> lock(mutex);
                t->finished.store(true, std::memory_order_seq_cst);
            }
            finishedOne.notify_all();
            QObject *w = waker.load(std::memory_order_acquire);
            if (w && waitingCount.load(std::memory_order_seq_cst) > 0) {
                QMetaObject::invokeMethod(
                    w,
                    [] {
                        for (QEventLoop *loop : waitingLoops)
                            loop->quit();
                    },
                    Qt::QueuedConnection);
            }
        }
    }

    std::mutex mutex;
    std::condition_variable queued, finishedOne;
    std::deque<std::shared_ptr<Task>> tasks;
    bool stopping = false;
    std::thread thread; // last: started once the rest is there
};

Worker &worker()
{
    static Worker w;
    return w;
}

bool onAppThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

namespace {
std::atomic<bool> callsInPlace{false};
} // namespace

void setCallsInPlace(bool inPlace) { callsInPlace.store(inPlace); }

std::shared_ptr<Call> post(std::function<void()> task)
{
    if (callsInPlace.load()) {
        auto t = std::make_shared<Task>(nullptr);
        const auto began = std::chrono::steady_clock::now();
        task();
        t->owesEvents.store(onAppThread() && std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(1));
        t->finished.store(true);
        return t;
    }
    if (!waker.load(std::memory_order_acquire) && onAppThread())
        waker.store(new QObject, std::memory_order_release);
    auto t = std::make_shared<Task>(std::move(task));
    worker().push(t);
    return t;
}

void wait(const Call &call)
{
    if (call.done())
        return;
    const Task &task = static_cast<const Task &>(call);
    if (task.finished.load() && task.owesEvents.exchange(false)) {
        // Made in place and blocked for a while: what arrived meanwhile is handled now
        // (a handler that waits for this call finds it done).
        QCoreApplication::processEvents();
        return;
    }
    if (!onAppThread() || !waker.load(std::memory_order_acquire)) {
        worker().block(static_cast<const Task &>(call));
        return;
    }
    // Counted before the last look at the call, so that a call finishing from now on
    // wakes this wait.
    waitingCount.fetch_add(1, std::memory_order_seq_cst);
    // One event loop per depth of nesting, made at the first wait of that depth and kept.
    static std::vector<QEventLoop *> pool;
    const size_t depth = waitingLoops.size();
    if (depth == pool.size())
        pool.push_back(new QEventLoop);
    QEventLoop *loop = pool[depth];
    waitingLoops.push_back(loop);
    while (!call.done())
        loop->exec();
    waitingLoops.pop_back();
    waitingCount.fetch_sub(1, std::memory_order_seq_cst);
}

} // namespace gpib
