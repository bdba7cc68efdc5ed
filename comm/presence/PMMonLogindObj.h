#pragma once
// The sleep/wake monitor: tells the owner that the computer woke from sleep,
// so that the push channel, whose socket may have died meanwhile, is made
// anew. Two signs are watched:
//  - logind's PrepareForSleep on the system bus: true before the computer
//    sleeps, false after it woke;
//  - the gaps between the beats of a one-second timer: a gap of a minute or
//    more means the process did not run (also when logind cannot be reached).
// Both move the suspend flag, and its change to false raises OnSystemWakeUp
// once per wake.
//
// Main thread only. The process keeps one monitor (CreatePMMonitor), which
// survives the sessions: each activation switches it on, each deactivation off.
#include "comm/presence/PresenceClock.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class TPMBaseObj {
public:
    using TSystemWakeUpNotify = std::function<void(TPMBaseObj* aSender, bool aSuspendMode)>;

    virtual ~TPMBaseObj() = default;

    bool GetActive() const { return FActive; }
    // On a change: on clears the suspend flag and starts watching, off stops.
    void SetActive(bool aValue);
    bool GetSuspendMode() const { return FSuspendMode; }

    void setOnSystemWakeUp(TSystemWakeUpNotify aValue) { FOnSystemWakeUp = std::move(aValue); }

protected:
    virtual void DoActivate() { FSuspendMode = false; }
    virtual void DoDeactivate() { }
    // On a change to false (a wake) raises OnSystemWakeUp.
    void SetSuspendMode(bool aValue);

private:
    bool FActive = false;
    bool FSuspendMode = false;
    TSystemWakeUpNotify FOnSystemWakeUp;
};

class TPMMonLogindObj : public QObject, public TPMBaseObj {
    Q_OBJECT

public:
    static constexpr int kBeatIntervalMs = 1000;
    // Gaps shorter than this are not judged; the next beat measures on.
    static constexpr int64_t kJudgedGapMs = 3000;
    // A gap this long means the process did not run: the computer slept.
    static constexpr int64_t kSleepGapMs = 60000;

    // aBusAddress: the bus logind is on; empty for the system bus. The default
    // clock is the desktop's.
    explicit TPMMonLogindObj(
        const QString& aBusAddress = QString(), std::shared_ptr<TPresenceClock> aClock = nullptr);
    ~TPMMonLogindObj() override;

    // Whether logind's signal is being listened to.
    bool GetLogindWatched() const { return FLogindWatched; }

protected:
    void DoActivate() override;
    void DoDeactivate() override;

private slots:
    void PrepareForSleep(bool aStart);

private:
    // One beat: judges the gap since the last judged beat.
    void AppIdle();

    std::shared_ptr<TPresenceClock> FClock;
    std::unique_ptr<TPresenceTimer> FBeatTimer;
    int64_t FStartTime = 0;
    QString FConnectionName;
    bool FLogindWatched = false;
};

// The process's monitor, made on the first call with these arguments.
TPMBaseObj* CreatePMMonitor(
    const QString& aBusAddress = QString(), std::shared_ptr<TPresenceClock> aClock = nullptr);
// Frees the monitor, when there is one.
void ClosePMMonitor();
