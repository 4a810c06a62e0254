/*
 * Holds two process-wide handlers, for the spike sound and for the desktop notice; each setter
 * replaces its handler, and each caller does nothing while its handler is empty.
 */
#include "Olvarra/spikes/PriceSpikeSound.h"

namespace {
TPriceSpikeSoundHandler& Handler()
{
    // A function-local static is built on first use, so a handler installed from another file's
    // static initialisation still finds it constructed.
    static TPriceSpikeSoundHandler handler;
    return handler;
}
} // namespace

void SetPriceSpikeSoundHandler(TPriceSpikeSoundHandler handler)
{
    Handler() = std::move(handler);
}

void PlayPriceSpikeSound()
{
    if (Handler())
        Handler()();
}

namespace {
TPriceSpikeNoticeHandler& NoticeHandler()
{
    static TPriceSpikeNoticeHandler handler;
    return handler;
}
} // namespace

void SetPriceSpikeNoticeHandler(TPriceSpikeNoticeHandler handler)
{
    NoticeHandler() = std::move(handler);
}

void NotifyPriceSpike(const QByteArray& symbol, double priceSpike)
{
    if (NoticeHandler())
        NoticeHandler()(symbol, priceSpike);
}
