#include "link/gpib.h"

#include "link/gpibadapter.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMetaObject>
#include <QStringList>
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
#include <link.h>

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
    QString problem; // not usable: why (not found and where it was looked for, ...)
    QString path;    // where it was found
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

template <typename T>
T lookup(void *lib, const char *name)
{
    return reinterpret_cast<T>(dlsym(lib, name));
}

constexpr const char *kLibraryName = "libgpib.so.0";

// The folders the dynamic loader searches for a library this program opens, in its order
// (LD_LIBRARY_PATH, the program's own run path, the system's folders), without repeats.
QStringList librarySearchFolders()
{
    QStringList folders;
    void *self = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    if (self && dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<unsigned char> buf(size.dls_size);
        auto *info = reinterpret_cast<Dl_serinfo *>(buf.data());
        *info = size; // dls_size and dls_cnt tell dlinfo how much room there is
        if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned k = 0; k < info->dls_cnt; ++k) {
                QString dir = QDir::cleanPath(QFile::decodeName(info->dls_serpath[k].dls_name));
                if (dir.isEmpty())
                    dir = QStringLiteral(".");
                if (!folders.contains(dir))
                    folders << dir;
            }
        }
    }
    if (self)
        dlclose(self);
    return folders;
}

// Why the library could not be opened: `error` is the loader's text.
QString openProblem(const QString &error)
{
    const QString name = QString::fromLatin1(kLibraryName);
    if (!error.contains(QLatin1String("No such file"))) // there, but not loadable
        return QStringLiteral("GPIB library %1: could not be loaded (%2)").arg(name, error);
    const QStringList folders = librarySearchFolders();
    QString text = QStringLiteral("GPIB library %1: not found in ").arg(name);
    if (!folders.isEmpty())
        text += folders.join(QStringLiteral(", ")) + QStringLiteral(" nor in ");
    return text + QStringLiteral("the system's library cache (/etc/ld.so.cache)");
}

// Loaded once, at the first GPIB call.
const Driver &driver()
{
    static const Driver d = [] {
        Driver r;
        void *lib = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char *error = dlerror();
            r.problem = openProblem(error ? QString::fromLocal8Bit(error) : QString());
            return r;
        }
        link_map *map = nullptr;
        if (dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
            r.path = QFile::decodeName(map->l_name);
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
        r.usable =
            r.ibdev && r.ibwrt && r.ibrd && r.ibonl && (r.threadIbsta || r.ibstaVar) && (r.threadIbcntl || r.ibcntlVar);
        if (!r.usable) {
            QStringList missing;
            if (!r.ibdev)
                missing << QStringLiteral("ibdev");
            if (!r.ibwrt)
                missing << QStringLiteral("ibwrt");
            if (!r.ibrd)
                missing << QStringLiteral("ibrd");
            if (!r.ibonl)
                missing << QStringLiteral("ibonl");
            if (!r.threadIbsta && !r.ibstaVar)
                missing << QStringLiteral("ibsta");
            if (!r.threadIbcntl && !r.ibcntlVar)
                missing << QStringLiteral("ibcntl");
            r.problem = QStringLiteral("GPIB library %1: lacks %2")
                            .arg(r.path.isEmpty() ? QString::fromLatin1(kLibraryName) : r.path,
                                 missing.join(QStringLiteral(", ")));
        }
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
thread_local QString openFailureText; // why this thread's last ibdev gave -1

bool adapterCall()
{
    lastByAdapter = viaAdapter.load();
    return lastByAdapter;
}

int adapterIbdev(const Controller &c, int board, int pad, int sad, int tmo)
{
    lastByAdapter = true;
    const int ud = adapter::ibdev(c, board, pad, sad, tmo, adapterSta, adapterCnt);
    if (ud == -1)
        openFailureText = adapterOpenFailure();
    return ud;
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
    openFailureText.clear();
    if (libraryDescriptors.load() == 0 && adapter::openDescriptors() == 0) {
        viaAdapter.store(c.kind != Controller::Library);
        if (c.kind != Controller::Library)
            return adapterIbdev(c, board, pad, sad, tmo);
    } else if (viaAdapter.load()) {
        return adapterIbdev(adapter::openController(), board, pad, sad, tmo);
    }
    lastByAdapter = false;
    const Driver &d = driver();
    if (!d.usable) {
        openFailureText = d.problem;
        return -1;
    }
    const int ud = d.ibdev(board, pad, sad, tmo, eot, eos);
    if (ud != -1)
        libraryDescriptors.fetch_add(1);
    else
        openFailureText = QStringLiteral("GPIB library %1: no descriptor for board %2, address %3")
                              .arg(d.path.isEmpty() ? QString::fromLatin1(kLibraryName) : d.path)
                              .arg(board)
                              .arg(pad);
    return ud;
}

QString openFailure() { return openFailureText; }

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

// Receives the "a call is done" notes on the application's thread, which end the pass of
// the event loop that every wait for a call is in; each wait then looks again whether its
// own call is done. Made at the first post there and never destroyed, so the driver's
// thread can always address it.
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
            if (w && waitingCount.load(std::memory_order_seq_cst) > 0)
                QMetaObject::invokeMethod(
                    w, [] {}, Qt::QueuedConnection);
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
    QAbstractEventDispatcher *const dispatcher = onAppThread() ? QAbstractEventDispatcher::instance() : nullptr;
    if (!dispatcher || !waker.load(std::memory_order_acquire)) {
        worker().block(static_cast<const Task &>(call));
        return;
    }
    // Counted before the last look at the call, so that a call finishing from now on
    // wakes this wait.
    waitingCount.fetch_add(1, std::memory_order_seq_cst);
    // One pass of the event loop at a time, as an executing loop makes it, blocking until
    // an event has been handled: the note that a call is done, or any other. (A nested
    // QEventLoop would not do: once the application has been asked to quit, its exec()
    // returns at once, and the wait would spin until the call is done.)
    while (!call.done())
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::EventLoopExec);
    waitingCount.fetch_sub(1, std::memory_order_seq_cst);
}

} // namespace gpib
