#pragma once
// The GPIB transport: an instrument at a primary address on board 0, through the driver
// calls of link/gpib.h. Every call runs on the driver's own thread (in place on the command
// line). The "++" adapter's transport (link/adaptertransport.cpp) is this one with what an
// adapter adds to the log.
#include "link/gpibadapter.h"
#include "link/transport.h"

#include <memory>

class GpibTransport : public Transport
{
public:
    QString name(const _comm &dev) const override;
    QString exchangeName(const _comm &dev) const override;
    LinkCodes codes() const override { return {10, 11, -11, -12}; }

    void open(LinkJob &job) override;
    void close(LinkJob &job) override;
    void discardInput(LinkJob &job) override;
    void write(LinkJob &job) override;
    void read(LinkJob &job) override;

protected:
    // An opening of `dev` through the bus `bus` goes ahead (its address is locked).
    virtual void opening(const _comm & /*dev*/, const gpib::Controller & /*bus*/) {}
    // The link `dev` is given up: its open failed, or it is being closed.
    virtual void forget(const _comm & /*dev*/) {}
    // An exchange has ended; `failure` is its failure text (already logged), empty when it
    // did not fail.
    virtual void exchangeEnded(LinkJob & /*job*/, const QString & /*failure*/) {}

private:
    struct Outcome;
    void opened(LinkJob &job, const Outcome &r);
    void exchanged(LinkJob &job, const Outcome &r);
    // On the driver's thread: one read of a reply, then the rest of its message.
    static void readReply(int ud, Outcome &r);

    // The exchange in progress (exchanges never interleave): write posts its driver task,
    // read awaits it.
    std::shared_ptr<Outcome> pending;
};
