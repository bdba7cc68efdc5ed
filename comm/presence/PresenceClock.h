#pragma once
// What the presence checker and the sleep/wake monitor read of time and of
// the desktop: a clock that keeps counting while the computer sleeps, the
// time since the last keyboard or mouse input, and repeating main-thread
// timers. Tests pass their own, so minutes of idleness or a night of sleep
// pass when the test says.
#include <cstdint>
#include <functional>
#include <memory>

// A repeating main-thread timer; made disabled.
class TPresenceTimer {
public:
    virtual ~TPresenceTimer() = default;
    // Switching on starts a full interval.
    virtual void SetEnabled(bool aValue) = 0;
    virtual bool GetEnabled() const = 0;
};

class TPresenceClock {
public:
    virtual ~TPresenceClock() = default;
    // Milliseconds on a clock that goes on while the computer is suspended.
    virtual int64_t NowMs() const = 0;
    // Seconds since the last keyboard or mouse input.
    virtual int IdleSeconds() const = 0;
    // A timer that calls aTick every aIntervalMs while it is enabled.
    virtual std::unique_ptr<TPresenceTimer> CreateTimer(int aIntervalMs, std::function<void()> aTick) = 0;
};

// The desktop's own: the boot-time clock, the desktop's idle time (X11
// screen-saver extension, else the session's screen-saver service, else never
// idle) and Qt timers.
class TDesktopPresenceClock : public TPresenceClock {
public:
    int64_t NowMs() const override;
    int IdleSeconds() const override;
    std::unique_ptr<TPresenceTimer> CreateTimer(int aIntervalMs, std::function<void()> aTick) override;
};
