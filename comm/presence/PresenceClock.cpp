#include "comm/presence/PresenceClock.h"

#include "foundation/client/ClientLib.h"

#include <QTimer>

#include <time.h>

namespace {

class TQtPresenceTimer : public TPresenceTimer {
public:
    TQtPresenceTimer(int aIntervalMs, std::function<void()> aTick)
    {
        FTimer.setInterval(aIntervalMs);
        QObject::connect(&FTimer, &QTimer::timeout, std::move(aTick));
    }
    void SetEnabled(bool aValue) override
    {
        if (aValue)
            FTimer.start();
        else
            FTimer.stop();
    }
    bool GetEnabled() const override { return FTimer.isActive(); }

private:
    QTimer FTimer;
};

} // namespace

int64_t TDesktopPresenceClock::NowMs() const
{
    // The monotonic clock stops while the computer is suspended; the boot-time
    // clock does not, and unlike the wall clock it never jumps.
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int TDesktopPresenceClock::IdleSeconds() const
{
    return GetIdleSeconds();
}

std::unique_ptr<TPresenceTimer> TDesktopPresenceClock::CreateTimer(
    int aIntervalMs, std::function<void()> aTick)
{
    return std::make_unique<TQtPresenceTimer>(aIntervalMs, std::move(aTick));
}
