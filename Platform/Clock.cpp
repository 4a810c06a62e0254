#include "Platform/Clock.h"

#include "Platform/Replaceable.h"

#include <QElapsedTimer>
#include <ctime>

namespace {

#if defined(CLOCK_MONOTONIC_COARSE)
// The kernel's monotonic clock, fine and coarse from one origin. The coarse clock is the fine
// one as of the last timer tick: it never runs ahead of a fine reading taken after it, and it
// costs a fifth as much to read, because it does not ask the hardware counter.
class TSystemClock : public TClock {
public:
    TSystemClock() : StartNs(Read(CLOCK_MONOTONIC)) {}
    qint64 MonotonicMs() const override { return qMax<qint64>(0, (Read(CLOCK_MONOTONIC) - StartNs) / 1'000'000); }
    qint64 RoughMonotonicMs() const override
    {
        return qMax<qint64>(0, (Read(CLOCK_MONOTONIC_COARSE) - StartNs) / 1'000'000);
    }
    QDateTime LocalNow() const override { return QDateTime::currentDateTime(); }

private:
    static qint64 Read(clockid_t id)
    {
        timespec t{};
        clock_gettime(id, &t);
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
    qint64 StartNs;
};
#else
class TSystemClock : public TClock {
public:
    TSystemClock() { Timer.start(); }
    qint64 MonotonicMs() const override { return Timer.elapsed(); }
    QDateTime LocalNow() const override { return QDateTime::currentDateTime(); }

private:
    QElapsedTimer Timer;
};
#endif

using TInstalledClock = TReplaceable<TClock, TSystemClock>;

} // namespace

TClock& Clock()
{
    return TInstalledClock::Current();
}

void SetClock(TClock* clock)
{
    TInstalledClock::Install(clock);
}
