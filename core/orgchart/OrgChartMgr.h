#pragma once
// The organisation chart of the user's domain and everything the
// organisation's groupware needs of the client. The chart comes from the
// local store, is asked of the server when there is none or the last
// activation is older than 72 hours, and is replaced by each newer version
// the server announces. Every chart taken applies positions and office
// telephones to the contacts (and to each contact that comes to stand for
// one of its users later: a new device's contacts arrive after its chart),
// and rebuilds the groupware plug-in buttons, the groupware URLs, the count
// pollers, the attendance alarms and the automatic leave-office timer.
// Groupware pages open in the browser, as a URL the messaging server
// resolves, a plain URL or a self-submitting form page; the server is asked
// on a worker thread of the manager, one page after another, and each answer
// is taken on the main thread in the order of the requests.
//
// The groupware expects the user id and password as lowercase hexadecimal
// MD5; the pages and pollers carry them so.
//
// Threads: main thread only, except getReqDirUrl (also the page worker's)
// and the readers the timers use (UserId, UserIdMD5, UserPwMD5, Now,
// IdleSeconds), which are fixed at creation. The stored chart and each
// downloaded one are read and parsed on a reader thread of the manager (a
// downloaded one also stored) and taken on the main thread, one after another
// in the order they came; the stored chart's version is known at once, from
// its row. Downloaded charts and
// form pages live in a private folder of this manager (created exclusively,
// readable by the user only), removed with the manager.
#include "comm/agent/AgentWorkerThread.h"
#include "core/orgchart/GWPlugInItem.h"
#include "core/orgchart/GWTimer.h"
#include "core/room/RetryPause.h"
#include "foundation/thread/BackgroundRelease.h"
#include "foundation/thread/BackgroundTask.h"
#include "foundation/thread/LockedQueue.h"

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class IOrgChartHost;
class QImage;
class TBuddy;
class TClientHttpDownloadAgent;
class TClientHttploadAgent;
class TMainThreadCall;
class TTalkClientSetting;
class THttpFileStatusMsgObj;

using TOrgChartUpdateEvent = std::function<void(const nlohmann::ordered_json& aOrgChart, bool aIsCustom)>;
using TGWPluginUpdateEvent = std::function<void(TGWPlugInItemList& aGWPluginList)>;
using TOrgChartApiUpdateEvent = std::function<void(const TGWPluginApis& aGWPluginApis)>;
using TGWPlugInItemUpdateNotify = std::function<void(TGWPlugInItemList& aItemList)>;

// A form page waiting to be deleted.
struct THtmlFile {
    QDateTime FSavedDate;
    QString FFileName; // full path
};

class TOrgChartMgr : public IGWTimerOwner {
public:
    static constexpr int kChartMaxAgeHours = 72;
    static constexpr int kHtmlFileDeleteMs = 5000;
    static constexpr int kHtmlFileKeepSeconds = 10;
    static constexpr const char* kPageFailedMsg = "페이지 호출에 실패하였습니다.";
    // An announced chart whose download failed (refused, not authorised, cut
    // off) is asked for again this many times, on growing pauses; a file that
    // is no chart is not asked for again. Either then waits for the next
    // notice or the next start: every client of the domain asks for it, and
    // one that keeps asking for a file the server will not give loads it for
    // nothing.
    static constexpr int kDownloadRetries = 3;

    // What drives the schedules: the time of day and the desktop's idle
    // seconds. Empty members take the system's.
    struct TClocks {
        std::function<QDateTime()> Now;
        std::function<int()> IdleSeconds;
    };

    // Main thread. Keeps the host's user id, password and REST location.
    explicit TOrgChartMgr(IOrgChartHost& aOwner, TClocks aClocks = {});
    // Stops every timer, the page worker (cutting its request short) and the
    // download agent, then removes the form pages. Pages not answered yet
    // are dropped.
    ~TOrgChartMgr();
    TOrgChartMgr(const TOrgChartMgr&) = delete;
    TOrgChartMgr& operator=(const TOrgChartMgr&) = delete;

    // Right after creation: takes the stored chart's version and has the
    // chart read (taken later, as a downloaded one is), or asks the server
    // for one.
    void init();

    // A synced "oc" message {"id", "ocver", "fileurl"}: downloads the chart
    // when its version is newer than the one in use. True when it does: the
    // notice is done once OnOrgChartStored tells of that version (a failed
    // download is logged and asked for again as kDownloadRetries says, and
    // the notice is not done).
    bool recvNewOrgChart(const nlohmann::ordered_json& aOrgChartNoti);
    // The pauses before a failed download is asked for again (the push
    // channel's retry table unless set).
    void setDownloadRetryPause(TRetryPause::TPause aValue) { FDownloadRetry.setPause(std::move(aValue)); }
    // The chart version a notice announces, as recvNewOrgChart reads it.
    static int AnnouncedVersion(const nlohmann::ordered_json& aOrgChartNoti);

    // A contact that came to stand for a user after the chart in use was
    // taken (TBuddyMgr's OnContactTakesUser): it gets the position and
    // telephone the chart gives that user, as if it had been there then.
    void matchContactPos(TBuddy& aBuddy);

    int getOrgChartVer() const;
    QString getOrgChartDomain() const;
    bool IsCedarGW() const { return FOrgGWVendor == gwCedar; }

    // Opens a groupware page (see the header comment), then wakes every count
    // poller. A page the server resolves opens, or its failure is shown, once
    // the answer is in; the call returns at once.
    void openGWWebPage(const QString& aUrl, const QString& aParam, const QString& aTmpFileName, bool aReqDir,
        const QString& aMethod);
    // Any thread: the page URL the messaging server resolves for aReqUrl with
    // aReqParam; empty when it resolves none. aAbort cuts the request short.
    QString getReqDirUrl(const QString& aReqUrl, const QString& aReqParam,
        const std::atomic<bool>* aAbort = nullptr) const override;

    // A click on a notice: opens the plug-in's page; false when aRID is no plug-in id.
    bool ProcessNotiClick(const QString& aRID);
    // A groupware count push: 0 wakes every poller, another index its pollers.
    void RcvNotiCountSig(int aMenuIndex);
    // The mail count was read: 0, and the event says so.
    void removeMsgCount();
    // A count reply of the per-menu kind: one entry or an array of them.
    void CedarGWCountRecevied(int aMenuIndex, const QString& aMenuCaption,
        const nlohmann::ordered_json* aMenuJson, const nlohmann::ordered_json* aMenuJarr) override;

    // --- state --------------------------------------------------------------------------
    const nlohmann::ordered_json& OrgChartJson() const; // null: none
    // The same chart, kept alive and unchanged for as long as it is held (a
    // tree built from it on a worker thread); null: none.
    std::shared_ptr<const nlohmann::ordered_json> SharedOrgChartJson() const { return FOrgChartJson; }
    // Replaces the position titles of the chart in use (they reach the server
    // when the custom chart is next published); false without a chart.
    bool setPosList(nlohmann::ordered_json aPosList);
    bool IsCustomOrgChart() const { return FIsCustomOrgChart; }
    bool IsExistOrgChart() const { return FIsExistOrgChart; }
    bool IsExistGWPlugin() const { return FIsExistGWPlugin; }
    EGWVendor OrgGWVendor() const { return FOrgGWVendor; }
    const QString& OrgID() const { return FOrgID; }
    const TGWPluginApis& GWPluginApis() const { return FGWPluginApis; }
    TGWPlugInItemList& GWPluginList() { return FGWPluginList; }
    const TGWMsgCount& MsgCount() const { return FMsgCount; }
    TGWCountCheckTimerList& GWCountChkTimers() { return FGWCountChkTimers; }
    TAlarmCheckTimerList& AlarmCheckInfos() { return FAlarmCheckInfos; }
    TAutoLeaveOfficeTimer* OfficeAutoLeave() const { return FOfficeAutoLeave.get(); }

    // Fixed at creation; any thread.
    const QString& UserId() const override { return FUserId; }
    const QString& UserIdMD5() const override { return FUserIdMD5; }
    const QString& UserPwMD5() const override { return FUserPwMD5; }
    QDateTime Now() const override;
    int IdleSeconds() const override;

    IOrgChartHost& Host() const override { return FOwner; }
    // The picture of groupware and alarm notices.
    const QImage& NoticePicture() const override;

    // The host name of the organisation's web-mail service: form pages
    // posted to it name the credentials "wms_email" and "wms_passwd". Empty: none.
    void setWebMailHost(const QString& aValue) { FWebMailHost = aValue; }

    // --- events (main thread) -----------------------------------------------------------------
    // A downloaded chart of version aVersion is stored.
    void setOnOrgChartStored(std::function<void(int aVersion)> aValue)
    {
        FOnOrgChartStored = std::move(aValue);
    }
    void setOnOrgChartUpdateEvent(TOrgChartUpdateEvent aValue) { FOnOrgChartUpdateEvent = std::move(aValue); }
    const TOrgChartUpdateEvent& OnOrgChartUpdateEvent() const { return FOnOrgChartUpdateEvent; }
    void setOnPluginUpdateEvent(TGWPluginUpdateEvent aValue) { FOnPluginUpdateEvent = std::move(aValue); }
    const TGWPluginUpdateEvent& OnPluginUpdateEvent() const { return FOnPluginUpdateEvent; }
    void setOnPluginApiUpdateEvent(TOrgChartApiUpdateEvent aValue)
    {
        FOnPluginApiUpdateEvent = std::move(aValue);
    }
    const TOrgChartApiUpdateEvent& OnPluginApiUpdateEvent() const { return FOnPluginApiUpdateEvent; }
    void setOnGWMsgCountEvent(TGWMsgCountEvent aValue) { FOnGWMsgCountEvent = std::move(aValue); }
    const TGWMsgCountEvent& OnGWMsgCountEvent() const override { return FOnGWMsgCountEvent; }
    void setOnGWPlugInItemUpdate(TGWPlugInItemUpdateNotify aValue)
    {
        FOnGWPlugInItemUpdate = std::move(aValue);
    }
    const TGWPlugInItemUpdateNotify& OnGWPlugInItemUpdate() const { return FOnGWPlugInItemUpdate; }
    // A message for the user (the user interface shows it in a box).
    using TShowMessageEvent = std::function<void(const QString& aText)>;
    void setOnShowMessage(TShowMessageEvent aValue) { FOnShowMessage = std::move(aValue); }
    const TShowMessageEvent& OnShowMessage() const { return FOnShowMessage; }

private:
    void setUserId(const QString& aValue);
    void setUserPw(const QString& aValue);
    void loadOrgChartFromDB();
    void requestOrgChartToAdmin();
    void requestOrgChartToFileUrl(const QString& aOrgID, const QString& aFileUrl);
    void OnOrgChartDownloadAgentProgress(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj);
    // The download of the announced chart ended without a chart; a failed
    // one (aAskAgain) is asked for again, as long as kDownloadRetries allows.
    void OrgChartDownloadFailed(bool aAskAgain);
    // What a user node of the chart gives its contact.
    struct TChartPosition {
        QString UserId;
        std::optional<QString> Pos;
        std::optional<QString> Tel;
        uint32_t Node = 0; // its place in "oclist"
    };
    // Any thread: the user nodes' positions and telephones, in chart order.
    static std::vector<TChartPosition> ReadPositions(const nlohmann::ordered_json& aChart);
    // Any thread: the same nodes by a hash of their user id, then in chart
    // order, a few bytes each: where a contact finds the nodes of its user.
    using TUserNodes = std::vector<std::pair<size_t, uint32_t>>;
    static TUserNodes IndexUserNodes(const std::vector<TChartPosition>& aPositions);
    // The places of the user nodes of the chart in use that name aUserId.
    std::vector<uint32_t> NodesOf(const QString& aUserId) const;
    // A chart read on the reader thread, then taken here: a downloaded file
    // (read and stored) or the stored chart.
    struct TChartRead {
        bool FromStore = false;
        bool AskWhenUnreadable = false; // stored: ask the server when it cannot be read
        QString FileName;
        QString OrgID;
        QString FileUrl;
        nlohmann::ordered_json Chart; // discarded or null: unreadable
        std::vector<TChartPosition> Positions;
        TUserNodes UserNodes;
        bool Stored = false;
    };
    void readNextChart();
    void takeStoredChart(TChartRead& aRead);
    void takeDownloadedChart(TChartRead& aDownload);
    void setOrgChartJson(TChartRead& aRead);
    // A replaced chart is freed on a worker: a large one takes long to free.
    void ReleaseChart(std::shared_ptr<const nlohmann::ordered_json> aChart);
    void parseGWOrgChart();
    void parseGWPlugin();
    void parseGWAPIs();
    void parseGWCountUrl(const nlohmann::ordered_json& aCountUrl);
    void parseAlarms();
    void parseAttend();
    // Puts a chart's positions and telephones on the contacts, a share per
    // turn of the event loop after the charts before it: tens of thousands
    // of users take long. A change of the contacts lets every share left run
    // first, so that the change lands after them as it would after one turn.
    void matchBuddyPos(std::vector<TChartPosition> aPositions);
    // The shares of one turn, or (aAll) every one left.
    void matchBuddyPosShares(bool aAll);
    void MakeGWPluginMenuNoti();
    // Opens an http or https URL in the browser; other schemes are refused.
    void OpenWebUrl(const QString& aUrl);
    // A page of the server's: asked on the page worker, answered in ReqDirAnswered.
    void RequestReqDirPage(const QString& aUrl, const QString& aParam);
    void ReqDirLoop(); // the page worker
    void ReqDirAnswered();
    void OpenFormPage(const QString& aUrl, const QString& aParam, const QString& aTmpFileName);
    void onDeleteHtmlFileTimer();
    bool deleteHtmlFile(const QString& aFileName);
    void ShowMessage(const QString& aText) const;
    QString StationId() const;

    IOrgChartHost& FOwner;
    TTalkClientSetting& FClientSetting; // read by the timers too
    const TClocks FClocks;
    const QString FTalkHost;
    const int FRestPort;
    QString FOrgID;
    int FOrgVer = -1;
    EGWVendor FOrgGWVendor = gwAlder;
    QString FOrgFileUrl;
    QString FTempOrgID;
    int FTempOrgVer = -1;
    QString FTempOrgFileUrl;
    int FDownloadFailures = 0; // of the announced chart, in a row
    TRetryPause FDownloadRetry;
    // Replaced, never changed in place: a holder of the old one reads on.
    std::shared_ptr<const nlohmann::ordered_json> FOrgChartJson;
    TUserNodes FUserNodes; // of FOrgChartJson
    TBackgroundRelease FReleases;
    bool FIsCustomOrgChart = true;
    QString FTalkID;
    QString FUserId;
    QString FUserIdMD5;
    QString FUserPw;
    QString FUserPwMD5;
    QString FWebMailHost;
    TGWPluginApis FGWPluginApis;
    QTemporaryDir FPrivateDir;
    std::unique_ptr<TClientHttpDownloadAgent> FOrgChartDownloadAgent;
    TOrgChartUpdateEvent FOnOrgChartUpdateEvent;
    std::function<void(int aVersion)> FOnOrgChartStored;
    TGWPluginUpdateEvent FOnPluginUpdateEvent;
    TOrgChartApiUpdateEvent FOnPluginApiUpdateEvent;
    TGWMsgCountEvent FOnGWMsgCountEvent;
    TGWPlugInItemUpdateNotify FOnGWPlugInItemUpdate;
    TShowMessageEvent FOnShowMessage;
    bool FIsFirstStart = true;
    bool FIsExistOrgChart = false;
    bool FIsExistGWPlugin = false;
    bool FIsExistGWAPI = false;
    TGWPlugInItemList FGWPluginList;
    std::vector<THtmlFile> FHtmlFileList;
    QTimer FHtmlFileDeleteTimer;
    TGWMsgCount FMsgCount;
    // A page the server resolves: what was asked and, once answered, its URL
    // (empty: none). The worker moves each from the requests to the answers.
    struct TReqDirPage {
        QString Url;
        QString Param;
        QString Answer;
    };
    TLockedQueue<TReqDirPage> FReqDirRequests;
    TLockedQueue<TReqDirPage> FReqDirAnswers;
    std::unique_ptr<TMainThreadCall> FReqDirDone;
    std::deque<std::shared_ptr<TChartRead>> FChartReads; // waiting for the reader
    // The charts whose positions are being put on the contacts, oldest first.
    struct TPositionMatch {
        std::vector<TChartPosition> Positions;
        bool IsCustom = false;
        size_t Next = 0; // the first position not put yet
    };
    std::deque<std::shared_ptr<TPositionMatch>> FPositionMatches;
    QTimer FPositionMatchTimer;
    // Last: freed first, while everything their results reach still exists.
    TBackgroundTask FChartReader; // one chart after another
    TAgentWorkerThread FReqDirWorker; // started with the first such page
    TGWCountCheckTimerList FGWCountChkTimers;
    TAlarmCheckTimerList FAlarmCheckInfos;
    TThreadTimer::TPtr<TAutoLeaveOfficeTimer> FOfficeAutoLeave;
};
