/*
 * Feeds logind's sleep signal and a one-second beat into a single suspend flag, and raises the
 * wake-up callback when that flag falls from true to false. Activation starts the beat with the
 * flag cleared; the first short gap that is judged arms it, and either a long gap or logind's wake
 * signal clears it again. Whichever sign comes first does the reporting, since clearing a cleared
 * flag is ignored. The bus subscription lasts as long as the object, while the beat runs between
 * activation and deactivation.
 */
#include "comm/presence/PMMonLogindObj.h"

#include "foundation/base/Logger.h"

#include <QDBusConnection>

namespace {
const char* const kLogindService = "org.freedesktop.login1";
const char* const kLogindPath = "/org/freedesktop/login1";
const char* const kLogindManager = "org.freedesktop.login1.Manager";

std::unique_ptr<TPMMonLogindObj> gPMMonitor;
} // namespace

// ---- TPMBaseObj -----------------------------------------------------------------

void TPMBaseObj::SetActive(bool aValue)
{
    if (aValue == FActive)
        return;
    FActive = aValue;
    if (FActive)
        DoActivate();
    else
        DoDeactivate();
}

void TPMBaseObj::SetSuspendMode(bool aValue)
{
    if (aValue == FSuspendMode)
        return;
    FSuspendMode = aValue;
    if (!FSuspendMode && FOnSystemWakeUp)
        FOnSystemWakeUp(this, false);
}

// ---- TPMMonLogindObj ------------------------------------------------------------

TPMMonLogindObj::TPMMonLogindObj(const QString& aBusAddress, std::shared_ptr<TPresenceClock> aClock)
    : FClock(aClock ? std::move(aClock) : std::make_shared<TDesktopPresenceClock>())
    , FBeatTimer(FClock->CreateTimer(kBeatIntervalMs, [this] { AppIdle(); }))
    , FConnectionName(QStringLiteral("quenza-pm-monitor-%1").arg(reinterpret_cast<quintptr>(this), 0, 16))
{
    // The connection has a name of its own, built from this object's address, so that the
    // destructor can close it without cutting a bus connection used by other code.
    QDBusConnection bus = aBusAddress.isEmpty()
        ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, FConnectionName)
        : QDBusConnection::connectToBus(aBusAddress, FConnectionName);
    FLogindWatched = bus.isConnected()
        && bus.connect(QString::fromLatin1(kLogindService), QString::fromLatin1(kLogindPath),
            QString::fromLatin1(kLogindManager), QStringLiteral("PrepareForSleep"), this,
            SLOT(PrepareForSleep(bool)));
    if (!FLogindWatched)
        AddLog(lolInfo,
            QStringLiteral(
                "TPMMonLogindObj.Create / logind not reachable, wake-ups judged by time gaps only"));
}

TPMMonLogindObj::~TPMMonLogindObj()
{
    FBeatTimer.reset();
    QDBusConnection::disconnectFromBus(FConnectionName);
}

void TPMMonLogindObj::DoActivate()
{
    TPMBaseObj::DoActivate();
    // Time spent switched off must not count as a gap, so the measure restarts before the first
    // beat.
    FStartTime = FClock->NowMs();
    FBeatTimer->SetEnabled(true);
}

void TPMMonLogindObj::DoDeactivate()
{
    FBeatTimer->SetEnabled(false);
}

void TPMMonLogindObj::AppIdle()
{
    const int64_t now = FClock->NowMs();
    const int64_t gap = now - FStartTime;
    // FStartTime stays put here, so the gap grows over several beats: 1000 and 2000 ms return,
    // about 3000 ms is judged.
    if (gap < kJudgedGapMs)
        return;
    // While the process runs every judged gap is short and the flag stays
    // set; the first beat after a sleep finds a long gap and clears it.
    SetSuspendMode(gap < kSleepGapMs);
    FStartTime = now;
}

void TPMMonLogindObj::PrepareForSleep(bool aStart)
{
    // The subscription outlives a deactivation, so signals also arrive while the monitor is off.
    if (!GetActive())
        return;
    AddLog(lolDebug, QStringLiteral("TPMMonLogindObj.PrepareForSleep / %1").arg(aStart ? "sleep" : "wake"));
    SetSuspendMode(aStart);
    FStartTime = FClock->NowMs();
}

// ---- The process's monitor ------------------------------------------------------

TPMBaseObj* CreatePMMonitor(const QString& aBusAddress, std::shared_ptr<TPresenceClock> aClock)
{
    if (!gPMMonitor)
        gPMMonitor = std::make_unique<TPMMonLogindObj>(aBusAddress, std::move(aClock));
    return gPMMonitor.get();
}

void ClosePMMonitor()
{
    gPMMonitor.reset();
}
