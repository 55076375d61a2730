#include "link/gpib.h"

#include <dlfcn.h>

namespace gpib {

namespace {

using IbdevFn = int (*)(int, int, int, int, int, int);
using IbwrtFn = int (*)(int, const void *, long);
using IbrdFn = int (*)(int, void *, long);
using IbonlFn = int (*)(int, int);
using ThreadIbstaFn = int (*)();
using ThreadIbcntlFn = long (*)();

struct Driver {
    bool usable = false;
    IbdevFn ibdev = nullptr;
    IbwrtFn ibwrt = nullptr;
    IbrdFn ibrd = nullptr;
    IbonlFn ibonl = nullptr;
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

} // namespace

int ibdev(int board, int pad, int sad, int tmo, int eot, int eos)
{
    const Driver &d = driver();
    return d.usable ? d.ibdev(board, pad, sad, tmo, eot, eos) : -1;
}

int ibwrt(int ud, const void *buf, long count)
{
    const Driver &d = driver();
    return d.usable ? d.ibwrt(ud, buf, count) : ERR;
}

int ibrd(int ud, void *buf, long count)
{
    const Driver &d = driver();
    return d.usable ? d.ibrd(ud, buf, count) : ERR;
}

int ibonl(int ud, int v)
{
    const Driver &d = driver();
    return d.usable ? d.ibonl(ud, v) : ERR;
}

int ibsta()
{
    const Driver &d = driver();
    if (!d.usable)
        return ERR;
    return d.threadIbsta ? d.threadIbsta() : *d.ibstaVar;
}

long ibcntl()
{
    const Driver &d = driver();
    if (!d.usable)
        return 0;
    return d.threadIbcntl ? d.threadIbcntl() : *d.ibcntlVar;
}

} // namespace gpib
