// The "++" GPIB adapter's transport: GPIB board 0 through an adapter (link/gpibadapter.h),
// taken whenever the board is one (ports/GPIB0, or the adapter the command line names).
// The exchanges are the GPIB transport's; an instrument that is not there shows at the
// first exchange (the open asks nobody), whose failure is followed by a line that names
// the adapter tried ("Gpib addr#20 (GPIB adapter 10.0.0.7:1234): no answer").
#include "core/msglog.h"
#include "link/gpibtransport.h"

#include <map>

namespace {

class AdapterTransport final : public GpibTransport
{
public:
    bool takes(const _comm & /*dev*/) const override
    {
        return gpib::boardController().kind != gpib::Controller::Library;
    }

protected:
    void opening(const _comm &dev, const gpib::Controller &bus) override
    {
        if (bus.kind != gpib::Controller::Library)
            firstExchangeVia[&dev] = gpib::busLabel(bus);
        else
            firstExchangeVia.erase(&dev);
    }

    void forget(const _comm &dev) override { firstExchangeVia.erase(&dev); }

    void exchangeEnded(LinkJob &job, const QString &failure) override
    {
        const auto it = firstExchangeVia.find(&job.dev());
        if (it == firstExchangeVia.end())
            return;
        const QString via = it->second;
        firstExchangeVia.erase(it);
        if (failure.isEmpty())
            return;
        const QString broken = gpib::adapterLinkFailure();
        showMsg(QStringLiteral("Gpib addr#%1 (%2): ").arg(QString::number(job.dev().gpib_addr), via)
                    + (broken.isEmpty() ? QStringLiteral("no answer") : broken),
                0);
    }

private:
    // Links opened through the adapter whose first exchange is still to come: the adapter.
    std::map<const _comm *, QString> firstExchangeVia;
};

} // namespace

Transport &gpibAdapterTransport()
{
    static AdapterTransport t;
    return t;
}
