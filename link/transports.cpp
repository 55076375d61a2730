// The transports the link record can select, one line each: the link mode it serves and the
// function, defined in the transport's own file, that gives its one object. An opening
// offers the link to the transports of its mode in this order; the first that takes it
// carries the link until it is closed (the last of a mode takes any link).
#include "link/transport.h"

#define LINK_TRANSPORTS(X)                                                                                             \
    X(LinkMode::Gpib, gpibAdapterTransport)                                                                            \
    X(LinkMode::Gpib, gpibLibraryTransport)                                                                            \
    X(LinkMode::Serial, serialTransport)

#define LINK_TRANSPORT_DECLARATION(mode, transport) Transport &transport();
LINK_TRANSPORTS(LINK_TRANSPORT_DECLARATION)

namespace {

struct Registration {
    LinkMode mode;
    Transport &(*transport)();
};

#define LINK_TRANSPORT_REGISTRATION(mode, transport) Registration{mode, transport},
const Registration kTransports[] = {LINK_TRANSPORTS(LINK_TRANSPORT_REGISTRATION)};

} // namespace

Transport *transportTaking(const _comm &dev, int32_t mode)
{
    Transport *last = nullptr;
    for (const Registration &r : kTransports) {
        if (int32_t(r.mode) != mode)
            continue;
        last = &r.transport();
        if (last->takes(dev))
            return last;
    }
    return last;
}

Transport *defaultTransport(int32_t mode)
{
    Transport *last = nullptr;
    for (const Registration &r : kTransports) {
        if (int32_t(r.mode) == mode)
            last = &r.transport();
    }
    return last;
}
