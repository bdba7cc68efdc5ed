#pragma once
// The session's sync chain: after every push handshake the profiles, then
// the states, then the common and the private message tables; the handlers
// the two sync agents call back with their batches and results; the runs
// asked for again when they end without an answer (see SyncRetry.h); and the
// last synced numbers and dates that the daily backup records. A profile
// sync's result reaches the directory a share per turn of the event loop.
//
// Threads: ParseIMSyncdata runs on the message-sync store thread,
// IMBatchesStored and IMTableRestarts on the message-sync worker,
// ParsePASyncdata on the profile-sync worker and RequestProfSyncAfterLatency
// on the delayed requester's thread; they read only the parser identity
// (under its lock), the store (under its own lock) and the agent's queue, and
// IMBatchesStored hands summaries over under their own lock.
// Everything else runs on the main thread.
#include "comm/sync/SyncProfileParser.h"
#include "core/room/RetryPause.h"
#include "core/session/HandShakeHandler.h"
#include "core/session/SyncRetry.h"
#include "core/store/StoreRecords.h"
#include "foundation/base/TalkTypes.h"
#include "foundation/thread/BackgroundRelease.h"

#include <QString>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

class TAgtReqStatus;
class TBuddyMgr;
class TChatRoomMgr;
class TClientMsgSyncAgent;
class TClientProfileSyncAgent;
class TDbMgr;
class TMainThreadCall;
class TMSGSummarys;
class TMsgSyncAgtStatus;
class TOrgChartMgr;
class TProfileSyncAgtStatus;
class TTalkClientSetting;

// What the sync chain needs of the session that owns it: the session's parts
// (null while the session has none) and where the results of a run go. The
// part getters are called on the workers named above as well.
class ISyncChainHost {
public:
    virtual ~ISyncChainHost() = default;

    virtual TTalkClientSetting* ClientSetting() const = 0;
    virtual TDbMgr* DBMgr() const = 0;
    virtual TBuddyMgr* BuddyMgr() const = 0;
    virtual TChatRoomMgr* ChatRoomMgr() const = 0;
    virtual TOrgChartMgr* OrgChartMgr() const = 0;
    virtual TClientMsgSyncAgent* MsgSyncAgent() const = 0;
    virtual TClientProfileSyncAgent* ProfileSyncAgent() const = 0;
    // 97 and 99 in the low byte of a result become the session's events; true when one did.
    virtual bool RaiseResultEvent(int aResult) = 0;
    // Handshake messages kept to act on, in order; what is left of each.
    virtual std::vector<THandShakeOutcome> recvHandShakeMsgs(const std::vector<nlohmann::ordered_json>& aList)
        = 0;
    // Join broadcasts kept to answer, in order: the id of each answer sent,
    // empty where none was due.
    virtual std::vector<QString> answerJoinBroadcasts(const std::vector<nlohmann::ordered_json>& aList) = 0;
    // External link messages kept to act on.
    virtual void recvExternalLinkMsgs(const std::vector<nlohmann::ordered_json>& aMsgList) = 0;
    // The chain's third profile sync of the session ended; once per session.
    virtual void PatchMyProfile() = 0;
};

class TSyncChain {
public:
    // The date from which a state-only sync of the chain asks.
    static constexpr const char* kStateSyncDate = "2015-01-01 00:00:00.000 00000";
    // The profiles and states of a profile sync the directory takes in one
    // turn of the event loop: a first sign-in brings tens of thousands.
    static constexpr int kSyncedContactsPerTurn = 1000;

    explicit TSyncChain(ISyncChainHost& aHost);
    ~TSyncChain();
    TSyncChain(const TSyncChain&) = delete;
    TSyncChain& operator=(const TSyncChain&) = delete;

    // A new activation: nothing of it is synced yet.
    void Reset();
    // Forgets the profile syncs not applied yet: the session's directory goes.
    void DropProfileResults();
    void setSyncedContactsPerTurn(int aCount) { FSyncedContactsPerTurn = aCount; }
    // The numbers and dates the agents start from, as last synced.
    void SetLastSyncSeqs(qint64 aPrivSeq, qint64 aCommSeq);
    void SetLastSyncDates(const QString& aDomProfDate, const QString& aDomStaDate);
    // The copies the private-table parser reads on the message-sync worker.
    void UpdateParserIdentity();

    // Takes the messages out of aJsonArr.
    bool ParseIMSyncdata(TMsgSyncAgtStatus& aStatusObj, nlohmann::ordered_json& aJsonArr); // sync worker
    // The private table is synced again from aStart (the server started it
    // again): what is kept to act on does not wait for the new numbering to
    // pass the old. False when the store did not take that.
    bool IMTableRestarts(qint64 aStart); // sync worker
    // The store has had message aMsg of the private table: a server whose
    // table ends at it lags rather than started the table again.
    bool IMMsgHeld(const nlohmann::ordered_json& aMsg) const; // sync worker
    // A run's private batches are all stored: the rooms get its summaries
    // now, before the run's report has made its way to the main thread.
    void IMBatchesStored(TMsgSyncAgtStatus& aStatusObj); // sync worker
    // A run ended: its summaries reach the rooms, the sync agent's file then
    // keeps its number, and every kept message not acted on yet (of this run,
    // of runs before it, or of an earlier session) is acted on; what a later
    // run, still going, stored waits for its end. A run without an answer is
    // asked for again.
    void TalkSyncComplete(const TAgtReqStatus& aStatus, bool aIsIMSync);
    // The publish of message aMsgId ended; aTaken: the server answered it.
    // An answer the server did not take goes again: the private table is
    // synced after a growing pause, and the message it answers acted on again
    // at that run's end.
    void MsgPublished(const QString& aMsgId, bool aTaken);
    // The server holds an answer of the user to the invitation of room aRoomId.
    void InvitationAnswered(const QString& aRoomId);
    // Join broadcasts were kept to answer: they are answered now, and each
    // is done once the server holds its answer.
    void JoinBroadcastsKept();
    // The chart manager stored a downloaded chart of version aVersion.
    void OrgChartStored(int aVersion);
    void ParsePASyncdata(TProfileSyncAgtStatus& aStatusObj, const nlohmann::ordered_json& aProfileJsonArr,
        const QString& aStatusList); // profile-sync worker
    void ProfileSyncComplete(const TAgtReqStatus& aStatus);
    void RestartSyncChain();
    // Asks for a run of the private table, unless a retry of it waits: that
    // run starts after this request, and answers for it.
    void RequestPrivateSync();
    // The session ends: no run is asked for again.
    void StopRetries() { FRetry.Stop(); }
    // The pauses of runs and of answers asked for again.
    void setRetryPause(const TRetryPause::TPause& aValue)
    {
        FRetry.setPause(aValue);
        FAnswerRetry.setPause(aValue);
    }
    void RequestProfSyncAfterLatency(ESyncType aSyncType); // delayed-request thread
    void SystemAutoIdleHandler();
    void SystemBusyFiveMinHandler();

    // The first private-table sync of this activation has completed: rooms
    // raise pop-up notifications only from then on.
    bool IsMsgSynced() const { return FIsMsgSynced; }
    int IsProfileSynced() const { return FIsProfileSynced; }
    qint64 LastSyncPrivSeq() const { return FLastSyncPrivSeq; }
    qint64 LastSyncCommSeq() const { return FLastSyncCommSeq; }

private:
    using TSummaryList = std::map<QString, std::unique_ptr<TMSGSummarys>>; // by room id
    // The summaries of one run, taken by IMBatchesStored.
    struct TStoredRun {
        const TAgtReqStatus* Run; // alive until the run's report has been handled
        TSummaryList Summaries;
        TSyncRunShown Shown; // the rows they show
    };

    // What a profile sync brought, on its way into the directory.
    struct TProfileResult {
        TKeyedList<nlohmann::ordered_json> Profiles;
        TKeyedList<TUserState> States;
        TKeyedList<nlohmann::ordered_json>::TEntries::const_iterator NextProfile;
        TKeyedList<TUserState>::TEntries::const_iterator NextState;
        ESyncType SyncType = stMaxCount;
        QString SyncDate;
        // The dates the sync reached: the agent's file takes them once all of
        // it is stored.
        QString ReachedProfDate;
        QString ReachedStaDate;
    };

    // Messages kept to act on, of one kind, in the order they came: their
    // rows and the messages.
    struct TKeptList {
        std::vector<qint64> Ids;
        std::vector<nlohmann::ordered_json> Msgs;
    };
    struct TKeptMsgs {
        TKeptList HandShakes;
        TKeptList ExternalLinks;
        TKeptList OrgChartNotis;
        TKeptList JoinBroadcasts;
    };
    // Those not acted on yet and not in hand; none when the store could not
    // be read (they wait for the next run's end).
    TKeptMsgs LoadKeptMsgs() const;
    // Each acts on its list; the rows whose work is done go to aDone.
    void ActOnHandShakes(const TKeptList& aList, std::vector<qint64>& aDone);
    void ActOnJoinBroadcasts(const TKeptList& aList, std::vector<qint64>& aDone);
    // The answer aAnswerId to kept row aId is on its way to the server.
    void AwaitAnswer(const QString& aAnswerId, qint64 aId);
    void ActOnOrgChartNotis(const TKeptList& aList, std::vector<qint64>& aDone);
    void MarkActed(const std::vector<qint64>& aIds);

    void AdvanceSyncChain();
    // A run of message table aTable, while the session has its sync agent.
    void RequestMsgSync(const QString& aTable) const;
    // The next share of the profile syncs' results into the directory, in one
    // batch of it; the sync's dates are kept once all of the sync is stored.
    void ApplyProfileShare();
    // Hands the summaries taken by IMBatchesStored to the rooms, in the order
    // of their runs: all of them, or with aUpTo only those up to that run's.
    // False when the session had no rooms to show them.
    bool ShowStoredSummaries(const TAgtReqStatus* aUpTo = nullptr);
    // Hands a run's summaries to the rooms; the store then knows the rooms
    // have them (a run cut short before leaves them to the next that brings
    // them). False when the session had no rooms.
    bool ShowSummaries(const TSummaryList& aSummaries, const TSyncRunShown& aShown);

    ISyncChainHost& FHost;

    // Summaries of stored batches on their way from the worker to the rooms.
    std::mutex FStoredLock;
    std::vector<TStoredRun> FStoredRuns;
    std::unique_ptr<TMainThreadCall> FShowStored;

    // What the private-table parser needs of the user, copied on the main
    // thread for the message-sync worker.
    struct TParserIdentity {
        QString TalkUserId;
        QString STID;
        QString UserName;
    };
    mutable std::mutex FParserIdentityLock;
    TParserIdentity FParserIdentity;

    std::deque<std::shared_ptr<TProfileResult>> FProfileResults;
    // A share did not reach the store: no later sync date is kept in this
    // activation, so the next one fetches from before it.
    bool FProfileDatesHeld = false;
    QTimer FNextProfileShare;
    int FSyncedContactsPerTurn = kSyncedContactsPerTurn;
    // A sync's tens of thousands of profiles are freed on a worker.
    TBackgroundRelease FReleases;

    // Kept messages acted on whose work is under way: an answer on its way to
    // the server, a new chart being fetched. They are marked acted once it is
    // done, and not acted on again in this activation; what is still in hand
    // when it ends is acted on again by the next one.
    std::set<qint64> FKeptInHand;
    // Kept messages of batches up to this number of the private table were
    // stored by runs that have ended; those beyond it belong to a run still
    // going. It goes down with the table's number when the server started the
    // table again (and the rows kept before go down with it).
    qint64 FKeptUpToSeq = -1;
    std::map<QString, qint64> FAwaitedAnswers; // answer message id -> its kept row
    std::multimap<QString, qint64> FAwaitedInvitations; // room id -> kept rows of its invitation
    // Asks for a run after an answer the server did not take.
    TRetryPause FAnswerRetry;
    std::map<qint64, int> FChartNotisInHand; // kept row -> the chart version it announced
    TSyncRetry FRetry;
    int FIsProfileSynced = 0;
    bool FIsMsgSynced = false;
    bool FMyProfilePatched = false;
    QString FLastSyncDomProfDate;
    QString FLastSyncDomStaDate;
    qint64 FLastSyncPrivSeq = -1;
    qint64 FLastSyncCommSeq = -1;
};
