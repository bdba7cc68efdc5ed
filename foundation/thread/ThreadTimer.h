#pragma once
// A periodic timer on a thread of its own, so that its callback may block on
// network requests without holding up the user interface. The callback runs on
// the timer thread; work for the user interface goes to the main thread by a
// queued call. Enabled, Interval, FirstInterval and Pulsh may be called from
// any thread.
#include "foundation/thread/AutoResetEvent.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class TThreadTimer {
protected:
    // Only Create makes one, so every timer is freed through TStopAndDelete.
    class TCreateKey {
        friend class TThreadTimer;
        TCreateKey() = default;
    };

public:
    using TNotifyEvent = std::function<void(TThreadTimer* aSender)>;

    static constexpr uint32_t MinInterval = 15;

    // Stops the timer thread before the destructor runs: once a subclass's
    // destructor has begun, its DoTimer and GetNextInterval are never called.
    struct TStopAndDelete {
        void operator()(TThreadTimer* aTimer) const;
    };
    template <typename TTimer = TThreadTimer> using TPtr = std::unique_ptr<TTimer, TStopAndDelete>;

    // A timer of this class or of a subclass, whose constructors take the key
    // first and hand it on. The thread starts at once and waits, disabled,
    // with an interval of 1000 ms.
    template <typename TTimer = TThreadTimer, typename... TArgs> static TPtr<TTimer> Create(TArgs&&... aArgs)
    {
        return TPtr<TTimer>(new TTimer(TCreateKey(), std::forward<TArgs>(aArgs)...));
    }

    explicit TThreadTimer(TCreateKey);

    TThreadTimer(const TThreadTimer&) = delete;
    TThreadTimer& operator=(const TThreadTimer&) = delete;

    bool GetEnabled() const { return FEnabled; }
    // On a change: switching on starts the waiting, switching off cuts the
    // current wait short without a tick.
    void SetEnabled(bool aValue);

    uint32_t GetInterval() const { return FInterval; }
    // Raised to MinInterval; applies from the next wait on.
    void SetInterval(uint32_t aValue);

    // When not 0, the wait before the first tick after switching on; used once.
    uint32_t GetFirstInterval() const { return FFirstInterval; }
    void SetFirstInterval(uint32_t aValue) { FFirstInterval = aValue; }

    void SetOnTimer(TNotifyEvent aHandler);

    // When enabled: ends the current wait at once, so a tick follows now.
    virtual void Pulsh();

protected:
    // Freed through TStopAndDelete only.
    virtual ~TThreadTimer();

    // Calls OnTimer, swallowing what it throws.
    virtual void DoTimer();
    // The wait before the next tick.
    virtual uint32_t GetNextInterval() { return FInterval; }

    // A subclass may clear it inside DoTimer to stop ticking without a wake-up.
    std::atomic<bool> FEnabled { false };

private:
    // What the thread needs after its timer may have been freed by the callback.
    struct TThreadState {
        TAutoResetEvent FEvent;
        std::atomic<bool> FFreeFlag { false };
    };

    void Execute(const std::shared_ptr<TThreadState>& aState);
    // Ends the timer thread and waits for it, so a tick in progress finishes
    // first. Called on the timer thread itself (the callback frees its
    // timer), the thread leaves its loop as soon as the callback returns.
    void Terminate();

    std::shared_ptr<TThreadState> FState;
    std::atomic<uint32_t> FInterval { 1000 };
    std::atomic<uint32_t> FFirstInterval { 0 };
    std::atomic<uint32_t> FEnableChanges { 0 }; // a new count starts a new cycle of waits
    std::atomic<bool> FPulsePending { false };
    std::mutex FOnTimerLock;
    TNotifyEvent FOnTimer;
    std::thread FThread;
};
