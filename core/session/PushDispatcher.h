#pragma once
// The session's side of the push channel: the receiver's connection state
// and the notifications it delivers, dispatched by type; the answers to
// join broadcasts of the common table; the notices of external link
// messages; clicks on system notifications; and the buddy directory's change
// batches handed on to the rooms and the interface, a share per turn of the
// event loop.
//
// Threads: NotiRequireSessKey runs on the receiver's control thread and reads
// only the settings store (under its lock); everything else runs on the main
// thread.
#include "foundation/base/TalkTypes.h"

#include <QSet>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

class TBuddy;
class TBuddyMgr;
class TChatRoomMgr;
class TClientMsgPubAgent;
class TClientMsgSyncAgent;
class TClientProfileSyncAgent;
class TDbMgr;
class TMsgNotiMgr;
class TOrgChartMgr;
class TPMsgObj;
class TTalkClientSetting;
class TUserStateChecker;
struct TMsgNotiInfo;
struct TSessionEvents;

// What the push dispatcher needs of the session that owns it: its parts (null
// while the session has none), its state and the session-wide steps a
// notification leads to.
class IPushDispatcherHost {
public:
    virtual ~IPushDispatcherHost() = default;

    virtual TTalkClientSetting* ClientSetting() const = 0;
    virtual TDbMgr* DBMgr() const = 0;
    virtual TBuddyMgr* BuddyMgr() const = 0;
    virtual TChatRoomMgr* ChatRoomMgr() const = 0;
    virtual TOrgChartMgr* OrgChartMgr() const = 0;
    virtual TClientMsgPubAgent* MsgPubAgent() const = 0;
    virtual TClientMsgSyncAgent* MsgSyncAgent() const = 0;
    virtual TClientProfileSyncAgent* ProfileSyncAgent() const = 0;
    virtual TMsgNotiMgr* MsgNotiMgr() const = 0;
    virtual TUserStateChecker* UserStateChecker() const = 0;
    virtual QString Authenticator() const = 0; // any thread

    virtual bool Active() const = 0;
    virtual void setActive(bool aValue) = 0;
    // The session is being destroyed: disconnections are no news.
    virtual bool IsClosing() const = 0;
    virtual void DoDeactivate() = 0;
    virtual void doLogoutProcess(bool aNeedLogoutRequest) = 0;
    virtual void doLogoutLegacyProcess(bool aNeedLogoutRequest) = 0;
    // Hands a message to the session's message pump (any thread); it comes
    // back to WebCallBackMsgReceive on the main thread.
    virtual void PostToMsgPump(std::unique_ptr<TPMsgObj> aMsg) = 0;
    // Keeps and applies a policy of the domain, then tells the windows.
    virtual void ApplyDomainPolicy(const nlohmann::ordered_json& aPolicy) = 0;
    // Join broadcasts were kept to answer (TSyncChain::JoinBroadcastsKept).
    virtual void JoinBroadcastsKept() = 0;

    // The sync chain's steps.
    virtual void RestartSyncChain() = 0;
    virtual void UpdateParserIdentity() = 0;
    virtual void RequestProfSyncAfterLatency(ESyncType aSyncType) = 0; // delayed-request thread
    // The presence, published again after a reconnection.
    virtual bool PublishMyState(TUserStateType aStatus) = 0;
    virtual bool publishDeviceIdleStatus(EDevIdleStatus aStatus) = 0;
};

class TPushDispatcher {
public:
    // The contact changes the windows take in one turn of the event loop: a
    // sync brings tens of thousands, and the window answers between shares.
    // A share is sized from what the one before cost a change, to take about
    // kBuddyShareBudgetMs: a presence costs the windows little, a new name
    // moves rows in every list.
    static constexpr int kBuddyShareBudgetMs = 20;
    static constexpr int kFirstBuddyShare = 250;
    static constexpr int kMinBuddyShare = 50;
    static constexpr int kMaxBuddyShare = 2000;

    // aEvents: the session's, raised for the connection state, policy and buddy changes.
    TPushDispatcher(IPushDispatcherHost& aHost, const TSessionEvents& aEvents);
    TPushDispatcher(const TPushDispatcher&) = delete;
    TPushDispatcher& operator=(const TPushDispatcher&) = delete;

    void NotiConnected();
    void NotiDisconnected(int aErrCode);
    void NotiReceived(const nlohmann::ordered_json& aNoti);
    void NotiRequireSessKey(QString& aAuthenticator, QString& aSessKey) const; // receiver's thread
    // The session's message pump: a disconnection, handled after the
    // receiver's own callback has returned.
    void WebCallBackMsgReceive(std::unique_ptr<TPMsgObj> aMsg);
    // A batch of the common table: the join broadcasts of new colleagues of
    // the domain are kept to answer; false when the store did not take them.
    bool recvCommTblMsg(const nlohmann::ordered_json& aJsonArray);
    // The kept join broadcasts answered with the user's profile: the id of
    // each answer, empty where none was due.
    std::vector<QString> answerJoinBroadcasts(const std::vector<nlohmann::ordered_json>& aList);
    void recvExternalLinkMsgs(const std::vector<nlohmann::ordered_json>& aMsgList);
    void onMsgNotiOKClickEvent(std::unique_ptr<TMsgNotiInfo> aInfo);
    // The directory's changed contacts go on to the rooms and the windows in
    // shares, in the order they changed (profiles before states of one
    // batch), each contact once and as it is when its share is handed on.
    // The user's own changes go on at once.
    void onBuddyProfileUpdateEvent();
    void onBuddyStatusUpdateEvent();
    // Forgets the changes not handed on yet: the session's contacts go.
    void DropBuddyChanges();
    // Every share of aCount changes, whatever it costs.
    void setBuddyChangesPerTurn(int aCount) { FFixedBuddyShare = aCount; }

private:
    struct TBuddyChange {
        QString TalkId;
        bool IsProfile;
    };

    // Publishes the user's profile to the sender of join broadcast aMsg; the
    // answer's id, kept with the broadcast's row aMsgId when given; empty
    // when nothing was sent.
    QString AnswerJoinBroadcast(const nlohmann::ordered_json& aMsg, const QString& aMsgId);
    void QueueBuddyChanges(const QStringList& aTalkIds, bool aIsProfile);
    void HandOnBuddyChanges();
    // The size of the share after one of aShare changes that took aShareNs.
    static int NextShareSize(size_t aShare, qint64 aShareNs);
    void HandOnMyProfile(TBuddy& aMe);
    void recvIMNoti();
    void recvALNoti(const nlohmann::ordered_json& aNoti);
    void recvCMNoti(const nlohmann::ordered_json& aNoti);
    void recvPANoti(const nlohmann::ordered_json& aNoti);
    void recvGWNoti(const nlohmann::ordered_json& aNoti);

    IPushDispatcherHost& FHost;
    const TSessionEvents& FEvents;

    std::deque<TBuddyChange> FBuddyChanges;
    QSet<QString> FQueuedProfiles;
    QSet<QString> FQueuedStates;
    QTimer FNextBuddyShare;
    bool FHandingOn = false;
    int FFixedBuddyShare = 0; // 0: sized by cost
    int FNextBuddyShareSize = kFirstBuddyShare;
};
