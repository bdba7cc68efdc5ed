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
#include <QString>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

class TPMsgObj;
class TTalkMgr;
struct TMsgNotiInfo;

class TPushDispatcher {
public:
    explicit TPushDispatcher(TTalkMgr& aSession);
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

    TTalkMgr& FSession;
};
