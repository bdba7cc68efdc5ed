#pragma once
// The user's presence state and this device's idle state. Every 5 seconds
// the checker reads how long the keyboard and mouse have been untouched: past
// the idle limit chosen in the options the device becomes idle and an online
// user idle; back under it the device is in use again and an idle user online.
// A state the user picked (away, busy, ...) is changed only by the user. Each
// change goes out through the owner's publish callbacks.
//
// Main thread only. The owner suspends the checks while the push channel is
// down, and switches the device to idle while the computer is in power saving.
#include "comm/presence/PresenceClock.h"
#include "foundation/base/TalkTypes.h"

#include <QString>

#include <functional>
#include <memory>

class TUserStateChecker {
public:
    using TNotifyEvent = std::function<void(TUserStateChecker* aSender)>;
    // False when the state could not be published (no own contact record yet).
    using TPublishMyStateNotify = std::function<bool(TUserStateType aStatus)>;
    using TPublishDevStatusNotify = std::function<bool(EDevIdleStatus aStatus)>;

    static constexpr int kIdleCheckIntervalMs = 5000;
    // Idle limits in minutes, by the option aotAutoIdleTime; other values use
    // the default entry.
    static constexpr int kIdleLimitMinutes[] = { 1, 2, 3, 5, 10 };
    static constexpr int kDefaultAutoIdleTime = 2;

    // Inactive. The default clock is the desktop's.
    explicit TUserStateChecker(std::shared_ptr<TPresenceClock> aClock = nullptr);
    TUserStateChecker(const TUserStateChecker&) = delete;
    TUserStateChecker& operator=(const TUserStateChecker&) = delete;

    // The idle limit in seconds for a value of the option aotAutoIdleTime.
    static int IdleLimitSeconds(int aAutoIdleTime);

    bool GetActive() const { return FActive; }
    // On a change: on resets the states and starts the checks, off stops them.
    void SetActive(bool aValue);
    bool GetSuspended() const { return FSuspended; }
    void Suspend();
    void Resume();

    TUserStateType GetUserState() const { return FUserState; }
    // On a change: publishes it.
    void SetUserState(TUserStateType aValue);
    EDevIdleStatus GetDeviceIdle() const { return FDeviceIdle; }
    // On a change: moves the user between online and idle, then publishes it.
    void SetDeviceIdle(EDevIdleStatus aValue);
    bool GetIsSessionLock() const { return FIsSessionLock; }
    // On a change: the device becomes idle (true) or in use (false), and the
    // checks pause while the flag is set.
    void SetIsSessionLock(bool aValue);
    bool GetIsPwrSaveMode() const { return FIsPwrSaveMode; }
    void SetIsPwrSaveMode(bool aValue);

    // "Active: True, Suspended: False, UserState: usOnLine, DevIdle: disBusy, ..."
    QString GetDebugString() const;

    // Raised when the device becomes idle.
    void setOnAutoIdle(TNotifyEvent aValue) { FOnAutoIdle = std::move(aValue); }
    void setOnPublishMyState(TPublishMyStateNotify aValue) { FOnPublishMyState = std::move(aValue); }
    void setOnPublishDevState(TPublishDevStatusNotify aValue) { FOnPublishDevState = std::move(aValue); }
    // Raised at every check that finds the user at the device.
    void setOnBusyFiveMinTimer(TNotifyEvent aValue) { FOnBusyFiveMinTimer = std::move(aValue); }

private:
    void InitVar();
    void CheckDeviceIdle();
    void EnterUserState(TUserStateType aState);
    void EnterDeviceIdle(EDevIdleStatus aState);
    bool ChecksRun() const { return FActive && !FSuspended; }

    std::shared_ptr<TPresenceClock> FClock;
    std::unique_ptr<TPresenceTimer> FIdleCheckTimer;
    bool FActive = false;
    bool FSuspended = false;
    TUserStateType FUserState = usOnLine;
    EDevIdleStatus FDeviceIdle = disUnknown;
    bool FIsSessionLock = false;
    bool FIsPwrSaveMode = false;
    TNotifyEvent FOnAutoIdle;
    TPublishMyStateNotify FOnPublishMyState;
    TPublishDevStatusNotify FOnPublishDevState;
    TNotifyEvent FOnBusyFiveMinTimer;
};
