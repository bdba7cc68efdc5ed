/*
 * Derives two linked states, the user's and the device's, from a repeating idle check and from the
 * session-lock and power-saving flags. The state setters ignore an unchanged value, store a new
 * one and then hand it to an Enter method, which does the follow-up and calls the publish
 * callback. Control runs from the device to the user: a device change may move the user state,
 * while a user change leaves the device alone. The timer is switched on when the checker is active
 * and not suspended.
 */
#include "comm/presence/UserStateChecker.h"

#include "foundation/base/AppOption.h"
#include "foundation/base/Logger.h"

#include <iterator>

namespace {

QString BoolText(bool aValue)
{
    return aValue ? QStringLiteral("True") : QStringLiteral("False");
}

QString UserStateName(TUserStateType aState)
{
    // Indexed by the enum's value, so the names must keep its order; the cast turns a negative
    // value into a huge one, which is then printed as a number.
    static const char* const kNames[]
        = { "usOnLine", "usAway", "usBusy", "usMeeting", "usCall", "usEat", "usIdle", "usMaxCount" };
    return static_cast<size_t>(aState) < std::size(kNames) ? QString::fromLatin1(kNames[aState])
                                                           : QString::number(aState);
}

QString DevIdleName(EDevIdleStatus aState)
{
    static const char* const kNames[] = { "disUnknown", "disBusy", "disIdle" };
    return static_cast<size_t>(aState) < std::size(kNames) ? QString::fromLatin1(kNames[aState])
                                                           : QString::number(aState);
}

} // namespace

TUserStateChecker::TUserStateChecker(std::shared_ptr<TPresenceClock> aClock)
    : FClock(aClock ? std::move(aClock) : std::make_shared<TDesktopPresenceClock>())
    , FIdleCheckTimer(FClock->CreateTimer(kIdleCheckIntervalMs, [this] { CheckDeviceIdle(); }))
{
    InitVar();
}

int TUserStateChecker::IdleLimitSeconds(int aAutoIdleTime)
{
    // The option is an index, not minutes: 4 gives 10 minutes, 600 seconds, while -1 or 5 falls
    // back to entry 2, which is 3 minutes or 180 seconds.
    const bool known = aAutoIdleTime >= 0 && aAutoIdleTime < static_cast<int>(std::size(kIdleLimitMinutes));
    return kIdleLimitMinutes[known ? aAutoIdleTime : kDefaultAutoIdleTime] * 60;
}

void TUserStateChecker::InitVar()
{
    // Written to the fields directly, so a reset publishes nothing. With the device unknown, the
    // first check that gets a reading differs from it either way and so publishes the device
    // state.
    FUserState = usOnLine;
    FDeviceIdle = disUnknown;
    FIsSessionLock = false;
    FIsPwrSaveMode = false;
}

void TUserStateChecker::SetActive(bool aValue)
{
    if (aValue == FActive)
        return;
    FActive = aValue;
    if (FActive)
        InitVar();
    FIdleCheckTimer->SetEnabled(ChecksRun());
}

void TUserStateChecker::Suspend()
{
    if (FSuspended)
        return;
    FSuspended = true;
    FIdleCheckTimer->SetEnabled(false);
}

void TUserStateChecker::Resume()
{
    if (!FSuspended)
        return;
    FSuspended = false;
    FIdleCheckTimer->SetEnabled(ChecksRun());
}

void TUserStateChecker::SetUserState(TUserStateType aValue)
{
    if (aValue == FUserState)
        return;
    FUserState = aValue;
    EnterUserState(aValue);
}

void TUserStateChecker::SetDeviceIdle(EDevIdleStatus aValue)
{
    if (aValue == FDeviceIdle)
        return;
    FDeviceIdle = aValue;
    EnterDeviceIdle(aValue);
}

void TUserStateChecker::SetIsSessionLock(bool aValue)
{
    if (aValue == FIsSessionLock)
        return;
    FIsSessionLock = aValue;
    SetDeviceIdle(aValue ? disIdle : disBusy);
}

void TUserStateChecker::SetIsPwrSaveMode(bool aValue)
{
    if (aValue == FIsPwrSaveMode)
        return;
    FIsPwrSaveMode = aValue;
    SetDeviceIdle(aValue ? disIdle : disBusy);
}

QString TUserStateChecker::GetDebugString() const
{
    return QStringLiteral(
        "Active: %1, Suspended: %2, UserState: %3, DevIdle: %4, SessLock: %5, PwrSaveMode: %6")
        .arg(BoolText(FActive), BoolText(FSuspended), UserStateName(FUserState), DevIdleName(FDeviceIdle),
            BoolText(FIsSessionLock), BoolText(FIsPwrSaveMode));
}

void TUserStateChecker::CheckDeviceIdle()
{
    // While either flag is set the idle time has no say; recent input would otherwise turn the
    // device back to in use.
    if (FIsSessionLock || FIsPwrSaveMode)
        return;
    // Off while the handlers run, so one that runs an event loop is not re-entered by the next
    // tick.
    FIdleCheckTimer->SetEnabled(false);
    try {
        const int limit = IdleLimitSeconds(AppOption().getIntOption(aotAutoIdleTime, kDefaultAutoIdleTime));
        // With a limit of 180 seconds, 180 is still in use and 181 is idle.
        if (FClock->IdleSeconds() > limit) {
            SetDeviceIdle(disIdle);
        } else {
            SetDeviceIdle(disBusy);
            if (FOnBusyFiveMinTimer)
                FOnBusyFiveMinTimer(this);
        }
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TUserStateChecker.CheckDeviceIdle / exception : ") + QString::fromUtf8(e.what()));
    }
    // A handler may have stopped the checks meanwhile.
    FIdleCheckTimer->SetEnabled(ChecksRun());
}

void TUserStateChecker::EnterDeviceIdle(EDevIdleStatus aState)
{
    if (aState == disBusy) {
        if (FUserState == usIdle)
            SetUserState(usOnLine);
    } else if (aState == disIdle) {
        if (FUserState == usOnLine)
            SetUserState(usIdle);
        if (FOnAutoIdle)
            FOnAutoIdle(this);
    } else {
        return;
    }
    // A callback that is not set counts as a failure, which is logged; the state already stored
    // stays as it is.
    if (!FOnPublishDevState || !FOnPublishDevState(aState))
        AddLog(lolDebug, QStringLiteral("TUserStateChecker.EnterDeviceIdle / FOnPublishDevState failure!!!"));
}

void TUserStateChecker::EnterUserState(TUserStateType aState)
{
    if (!FOnPublishMyState || !FOnPublishMyState(aState))
        AddLog(lolDebug, QStringLiteral("TUserStateChecker.EnterUserState / FOnPublishMyState failure!!!"));
}
