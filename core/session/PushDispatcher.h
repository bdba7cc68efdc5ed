#pragma once
// The session's side of the push channel: the receiver's connection state
// and the notifications it delivers, dispatched by type; the answers to
// join broadcasts of the common table; the notices of external link
// messages; clicks on system notifications; and the buddy directory's change
// batches handed on to the rooms and the interface.
//
// Threads: NotiRequireSessKey runs on the receiver's control thread and reads
// only the settings store (under its lock); everything else runs on the main
// thread.
#include "foundation/base/TalkTypes.h"

#include <QString>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

class TBuddyMgr;
class TChatRoomMgr;
class TClientMsgPubAgent;
class TClientMsgSyncAgent;
class TClientProfileSyncAgent;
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
    bool recvCommTblMsg(const nlohmann::ordered_json& aJsonArray);
    void recvExternalLinkMsgs(const std::vector<nlohmann::ordered_json>& aMsgList);
    void onMsgNotiOKClickEvent(std::unique_ptr<TMsgNotiInfo> aInfo);
    void onBuddyProfileUpdateEvent();
    void onBuddyStatusUpdateEvent();

private:
    void recvIMNoti();
    void recvALNoti(const nlohmann::ordered_json& aNoti);
    void recvCMNoti(const nlohmann::ordered_json& aNoti);
    void recvPANoti(const nlohmann::ordered_json& aNoti);
    void recvGWNoti(const nlohmann::ordered_json& aNoti);

    IPushDispatcherHost& FHost;
    const TSessionEvents& FEvents;
};
