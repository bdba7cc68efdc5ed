#pragma once
// The groupware timers of the organisation chart manager, each on a thread
// timer of its own: the count pollers (one mail count, or counts per menu),
// the attendance alarms and the automatic leave-office request. Their
// requests run on the timer thread; results reach the main thread through a
// message pump (a queued call), never a blocking call, because the main
// thread frees timers by joining their threads.
//
// Freeing a timer: its list calls Abort first, which cuts a running request
// short, so the join that follows is quick.
#include "foundation/thread/PMsgListener.h"
#include "foundation/thread/ThreadTimer.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

class IOrgChartHost;
class QImage;
class THttpCurl;

using TGWMsgCountEvent = std::function<void(int aMsgCount)>;

// A groupware mail count.
struct TGWMsgCount {
    int GWMailCnt = 0;
};

// One poll result on its way to the main thread: a mail count, or the parsed
// reply of a per-menu count request.
class TGWProcObj : public TPMsgObj {
public:
    std::variant<TGWMsgCount, nlohmann::ordered_json> TagObj;
};

// What the timers need of the manager that owns them (TOrgChartMgr).
class IGWTimerOwner {
public:
    virtual ~IGWTimerOwner() = default;

    // Any thread: fixed at the owner's creation.
    virtual const QString& UserId() const = 0;
    virtual const QString& UserIdMD5() const = 0;
    virtual const QString& UserPwMD5() const = 0;
    virtual QDateTime Now() const = 0;
    virtual int IdleSeconds() const = 0;
    // Any thread: the page URL the messaging server resolves; empty when none.
    virtual QString getReqDirUrl(
        const QString& aReqUrl, const QString& aReqParam, const std::atomic<bool>* aAbort) const = 0;

    // Main thread: where the results go.
    virtual const TGWMsgCountEvent& OnGWMsgCountEvent() const = 0;
    virtual void CedarGWCountRecevied(int aMenuIndex, const QString& aMenuCaption,
        const nlohmann::ordered_json* aMenuJson, const nlohmann::ordered_json* aMenuJarr)
        = 0;
    virtual IOrgChartHost& Host() const = 0;
    // The picture of groupware and alarm notices.
    virtual const QImage& NoticePicture() const = 0;
};

class TGWTimer : public TThreadTimer {
public:
    // Any thread: a running request ends at once and no further one starts.
    void Abort() { FAbort = true; }

protected:
    TGWTimer(TCreateKey aKey, IGWTimerOwner& aOwner)
        : TThreadTimer(aKey)
        , FOwner(aOwner)
    {
    }
    // Ties a request to the abort flag.
    void Prepare(THttpCurl& aHttp) const;

    IGWTimerOwner& FOwner;
    std::atomic<bool> FAbort { false };
};

// A timer whose results the main thread takes over.
class TGWResultTimer : public TGWTimer {
protected:
    TGWResultTimer(TCreateKey aKey, IGWTimerOwner& aOwner);
    // Timer thread: queues a result for ProcessRcvObj.
    void Deliver(std::unique_ptr<TPMsgObj> aObj) { FProcQueue.PushMsg(std::move(aObj)); }
    // Main thread. Results still queued when the timer is freed are dropped.
    virtual void ProcessRcvObj(TPMsgObj& aObj) = 0;

private:
    TPMsgListener FProcQueue;
};

class TGWCountCheckTimer : public TGWResultTimer {
public:
    // The waits after a run, in seconds; a new poller starts at the last one.
    static constexpr uint32_t kStepSeconds[] = { 5, 10, 30, 60, 120, 300, 600, 1800 };
    static constexpr int kLastStep = 7;

    const QString& Url() const { return FUrl; }
    int MenuIndex() const { return FMenuIndex; }
    void setMenuIndex(int aValue) { FMenuIndex = aValue; }
    const QString& MenuCaption() const { return FMenuCaption; }
    void setMenuCaption(const QString& aValue) { FMenuCaption = aValue; }
    int NextStepNo() const { return FNextStepNo; }

    // Any thread: when enabled, polls at once and then climbs the step table
    // again from its first step.
    void Pulsh() override;

protected:
    // Disabled; first run 1000 to 2499 ms after enabling; aIntervalMinutes
    // (1 when 0 or less) is the wait only when a stopped poller is enabled again.
    TGWCountCheckTimer(TCreateKey aKey, IGWTimerOwner& aOwner, const QString& aUrl, int aIntervalMinutes);

    uint32_t GetNextInterval() override;
    // Timer thread.
    virtual void CountCheckTimer() = 0;

    const QString FUrl;

private:
    int FMenuIndex = 0;
    QString FMenuCaption;
    std::atomic<int> FNextStepNo { kLastStep };
};

// One mail count, fetched from a page that the messaging server resolves.
class TGWPelkoCountCheckTimer : public TGWCountCheckTimer {
public:
    TGWPelkoCountCheckTimer(TCreateKey aKey, IGWTimerOwner& aOwner, const QString& aUrl, int aIntervalMinutes)
        : TGWCountCheckTimer(aKey, aOwner, aUrl, aIntervalMinutes)
    {
    }

protected:
    void CountCheckTimer() override;
    void ProcessRcvObj(TPMsgObj& aObj) override;
};

// The counts of the plug-in menus, from a URL carrying the user id.
class TGWCedarCountCheckTimer : public TGWCountCheckTimer {
public:
    TGWCedarCountCheckTimer(TCreateKey aKey, IGWTimerOwner& aOwner, const QString& aUrl, int aIntervalMinutes)
        : TGWCountCheckTimer(aKey, aOwner, aUrl, aIntervalMinutes)
    {
    }

protected:
    void CountCheckTimer() override;
    void ProcessRcvObj(TPMsgObj& aObj) override;
};

// Asks the groupware whether the user has checked in, and keeps a reminder
// notice open until the answer is yes.
class TAlarmCheckTimer : public TGWResultTimer {
public:
    static constexpr const char* kDefaultMsg = "아직 출근체크를 하지 않으셨습니다.";
    static constexpr const char* kNotiTitle = "체크알람";

    // Disabled; first run 5000 to 9999 ms after enabling.
    TAlarmCheckTimer(TCreateKey aKey, IGWTimerOwner& aOwner, int aID);

    // The notice's id: "checkalarm_" and the alarm id.
    QString NotiId() const { return QStringLiteral("checkalarm_%1").arg(AlarmID); }

    // Set by the manager before the timer is enabled.
    const int AlarmID;
    QString URL;
    QString ExtURL; // appended to URL
    QString ParamStr; // two "%s" (user id and password MD5), "|" standing for "&"
    QString msg = QString::fromUtf8(kDefaultMsg);
    int StartTime = 7; // first hour of the day it checks in
    int EndTime = 9; // the hour from which it no longer checks
    bool IsAllTime = false;

protected:
    void ProcessRcvObj(TPMsgObj& aObj) override;

private:
    void CheckAlaramHandler();
};

// After the leave hour, once the computer has been idle for the time lag
// beyond the idle time seen first, sends the leave-office request; once a day.
class TAutoLeaveOfficeTimer : public TGWTimer {
public:
    // Disabled, a random 30000 to 59999 ms interval.
    TAutoLeaveOfficeTimer(TCreateKey aKey, IGWTimerOwner& aOwner);

    // Set by the manager before the timer is enabled.
    QString LeaveHour; // 18 when not a number
    QString TimeLag; // hours; 1 when not a number
    QString ProcUrl; // carries its query start
    QString ParamStr; // kept, not sent

    // When the request last went out, answered or not (invalid before).
    QDateTime SendDate() const;

private:
    void OfficeTimerTimer();

    bool FOfficeAutoLeaveCheckStart = false;
    int FOfficeAutoLeaveTickSecond = 0;
    mutable std::mutex FSendDateLock;
    QDateTime FOfficeAuthLeaveSendDate;
};

// An owning list of timers; Clear aborts them all before joining any.
template <typename TTimer> class TGWTimerList {
public:
    ~TGWTimerList() { Clear(); }

    void Add(TThreadTimer::TPtr<TTimer> aTimer) { FItems.push_back(std::move(aTimer)); }
    int Count() const { return int(FItems.size()); }
    TTimer& operator[](int aIndex) const { return *FItems[size_t(aIndex)]; }
    void StartTimer()
    {
        for (auto& timer : FItems)
            timer->SetEnabled(true);
    }
    void AbortAll()
    {
        for (auto& timer : FItems)
            timer->Abort();
    }
    void Clear()
    {
        AbortAll();
        FItems.clear();
    }

protected:
    std::vector<TThreadTimer::TPtr<TTimer>> FItems;
};

class TGWCountCheckTimerList : public TGWTimerList<TGWCountCheckTimer> {
public:
    // Every poller: from the first step again, polling at once.
    void PulseAll();
    // The pollers of that menu index poll at once.
    void SendSig(int aMenuIndex);
};

using TAlarmCheckTimerList = TGWTimerList<TAlarmCheckTimer>;
