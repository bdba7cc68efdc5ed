#pragma once
// A presence clock whose time moves only when the test says: Advance lets the
// time pass with the process running (timers fire on their way), Sleep lets
// it pass as during a suspend (nothing runs; overdue timers fire once at the
// next Advance). The idle time counts from the last Input.
#include "comm/presence/PresenceClock.h"

#include <algorithm>
#include <vector>

namespace presencetest {

class TFakePresenceClock : public TPresenceClock {
public:
    int64_t NowMs() const override { return FNowMs; }
    int IdleSeconds() const override { return static_cast<int>((FNowMs - FLastInputMs) / 1000); }
    std::unique_ptr<TPresenceTimer> CreateTimer(int aIntervalMs, std::function<void()> aTick) override
    {
        return std::make_unique<TFakeTimer>(*this, aIntervalMs, std::move(aTick));
    }

    void Input() { FLastInputMs = FNowMs; }
    // The last input was aSeconds ago.
    void SetIdleSeconds(int aSeconds) { FLastInputMs = FNowMs - aSeconds * 1000LL; }
    void Sleep(int64_t aMs) { FNowMs += aMs; }
    void Advance(int64_t aMs)
    {
        const int64_t target = FNowMs + aMs;
        for (;;) {
            TFakeTimer* next = nullptr;
            for (TFakeTimer* timer : FTimers)
                if (timer->FEnabled && timer->FDueMs <= target && (!next || timer->FDueMs < next->FDueMs))
                    next = timer;
            if (!next)
                break;
            FNowMs = std::max(FNowMs, next->FDueMs);
            next->FDueMs = FNowMs + next->FIntervalMs;
            next->FTick();
        }
        FNowMs = target;
    }

private:
    class TFakeTimer : public TPresenceTimer {
    public:
        TFakeTimer(TFakePresenceClock& aClock, int aIntervalMs, std::function<void()> aTick)
            : FClock(aClock)
            , FIntervalMs(aIntervalMs)
            , FTick(std::move(aTick))
        {
            FClock.FTimers.push_back(this);
        }
        ~TFakeTimer() override { std::erase(FClock.FTimers, this); }
        void SetEnabled(bool aValue) override
        {
            if (aValue)
                FDueMs = FClock.FNowMs + FIntervalMs;
            FEnabled = aValue;
        }
        bool GetEnabled() const override { return FEnabled; }

        TFakePresenceClock& FClock;
        const int64_t FIntervalMs;
        const std::function<void()> FTick;
        bool FEnabled = false;
        int64_t FDueMs = 0;
    };

    int64_t FNowMs = 1000000;
    int64_t FLastInputMs = 1000000;
    std::vector<TFakeTimer*> FTimers;
};

} // namespace presencetest
