#pragma once
// Every chat room of the signed-in user, and the chat windows that are open.
// The session makes the manager at activation and frees it at deactivation.
// The manager loads the rooms from the store, makes, finds, opens, forwards
// into and removes rooms, applies the summaries of each message sync to them
// and raises the system notification of a new message, and holds what all
// rooms share: the user's record, the room pictures, the RSA key pair of the
// secret-room key exchange and the emoticon catalogue.
//
// Rooms are held by shared_ptr and windows get a share: a room that is
// replaced stays valid while a window still shows it, and a window is
// detached from its room before the room is removed.
//
// Main thread only. The RSA key pair is made on a worker thread and the
// emoticon catalogue fetched on another, so that creation does not block the
// main thread; both are joined by the destructor.
#include "core/buddy/Summary.h"
#include "core/macro/MacroMgr.h"
#include "core/room/ChatRoomForm.h"
#include "core/room/ChatRoomMgrHost.h"
#include "core/room/ChatRoomOwner.h"
#include "core/room/SecretRoomKeyExchange.h"
#include "core/room/ServerClock.h"
#include "core/room/UnansweredRequests.h"
#include "foundation/thread/PMsgListener.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

class TBuddy;
class TEmoticonCatalogue;
class TMainThreadCall;
class TPelkoRSA;
struct TChatRoomInfo;

enum TWebCallCmdType { wccUnknown, wccRoomExit };

// The manager's deferred work, through the main-thread message pump.
class TPMsgChatRoomMgr : public TPMsgObj {
public:
    TPMsgChatRoomMgr(TWebCallCmdType aCmdType, const QString& aRoomId)
        : CmdType(aCmdType)
        , RoomId(aRoomId)
    {
    }
    TWebCallCmdType CmdType;
    QString RoomId;
};

class TChatRoomMgr : public IChatRoomOwner, public IMacroChatRoomMgr {
public:
    using TJson = nlohmann::ordered_json;
    using TSummaryList = std::map<QString, std::unique_ptr<TMSGSummarys>>;

    // Loads the rooms from the store and starts the key generation and the
    // emoticon fetch.
    explicit TChatRoomMgr(IChatRoomMgrHost& aHost);
    // Closes every window, frees the rooms and joins the workers.
    ~TChatRoomMgr() override;
    TChatRoomMgr(const TChatRoomMgr&) = delete;
    TChatRoomMgr& operator=(const TChatRoomMgr&) = delete;

    // --- events of the room list (main thread; each only when set) -----------------------
    std::function<void(TChatRoom& aChatRoom)> OnChatRoomAddEvent;
    std::function<void(TChatRoom& aChatRoom)> OnChatRoomModEvent;
    std::function<void(const QString& aRoomId)> OnChatRoomDelEvent;
    std::function<void(const QString& aRoomId, int aMsgCnt)> OnMsgUnreadCntEvent;
    std::function<void(TChatRoom& aChatRoom)> OnChatRoomTitleUpdateEvent;
    // A yes/no question to the user (a message box); unset answers no.
    std::function<bool(const QString& aText)> OnAskUserEvent;

    // Set by the user interface before it opens rooms; without one no window is made.
    void setChatRoomFormFactory(TChatRoomFormFactory aFactory) { FFormFactory = std::move(aFactory); }
    // Closes the windows' image viewers (so they keep their place); run when the manager is freed.
    void setCloseAllPrevImgViewer(std::function<void()> aValue)
    {
        FCloseAllPrevImgViewer = std::move(aValue);
    }

    // --- shared parts ------------------------------------------------------------------------
    TBuddy& Buddy() const;
    const QImage& GrpPicBitmap() const { return FGrpPicBitmap; }
    const QImage& SecretRoomImg() const { return FSecretRoomImg; }
    // Null until the key pair is made.
    TPelkoRSA* RSAObj() const { return FRSAObj.get(); }
    TEmoticonCatalogue& EmoticonList() const { return *FEmoticonList; }
    QString getEmoticonBase64(const QString& aDir, const QString& aName) const;

    // --- rooms -------------------------------------------------------------------------------
    // A room of these members (an empty id: a new secret room of the user, or the
    // one-to-one room of the first member). An id held already is replaced.
    TChatRoom& addChatRoom(
        const QString& aRoomId, const TSimpleUserList* aUserList, bool aIsSecretRoom, bool aIsNewRoom);
    // A room row of the store; a row whose names are out of step with its ids is repaired.
    TChatRoom& addChatRoom(TChatRoomInfo aChatRoomInfo, bool aIsNewRoom);
    TChatRoom* getChatRoom(const QString& aRoomId) override;
    // The first room whose members are exactly the ";"-separated talk-user ids.
    TChatRoom* getChatRoom(const QString& aTo, bool aOnlyGroupRoom);
    TChatRoom* getChatRoomByMembers(const QString& aTalkUserIds, bool aOnlyGroupRoom) override;
    std::vector<TChatRoom*> getChatRoomList(const TChatRoom* aExclude) override;
    std::vector<TChatRoom*> getChatRoomList() { return getChatRoomList(nullptr); }

    // --- windows -----------------------------------------------------------------------------
    IChatRoomForm* getChatRoomForm(const QString& aRoomId) const;
    // Shows the room's window, making the room and the window when needed;
    // aIsCreated tells whether the window is new. Null without a window factory.
    IChatRoomForm* showChatRoomForm(const QString& aRoomId, const TSimpleUserList& aUserList,
        bool aIsSecretRoom, bool& aIsCreated, bool aByNotiClick);
    // A held room; null for an unknown id.
    IChatRoomForm* showChatRoomForm(const QString& aRoomId, bool& aIsCreated, bool aByNotiClick);
    // The one-to-one room of one talk id, or the group room of several.
    IChatRoomForm* showChatRoomForm(const QStringList& aTalkIds);
    TChatRoom* showChatRoomForm(const QString& aRoomId, const TSimpleUserList& aUsers, bool aSecret) override;
    void showChatRoomFormByMacro(const QString& aRoomId, const QString& aToList) override;
    // A window is destroyed: an empty one-to-one room goes with it.
    void ChatRoomFormDestroy(const QString& aRoomID);

    // --- forwarding ---------------------------------------------------------------------------
    void ForwardMessage(IChatRoomForm* aForm, const TJson& aJsonMsg, const QString& aMsgID,
        const QString& aRoomID, bool aIsCreated);
    void ForwardMessageToUsers(const QString& aMsgID, const QStringList& aToTalkIDList) override;
    void ForwardMessageToRooms(const QString& aMsgID, const QStringList& aToRoomIDList) override;

    // --- the secret-room key exchange (see SecretRoomKeyExchange.h) ---------------------------
    void doSecretRoomHandShake(const QString& aRoomId) { FKeyExchange.doSecretRoomHandShake(aRoomId); }
    void doRequestSecretRoomKey(
        const QString& aRoomId, bool aAccept, const QString& aTo, const QString& aToName)
    {
        FKeyExchange.doRequestSecretRoomKey(aRoomId, aAccept, aTo, aToName);
    }
    // The id of the answer published; empty when none.
    QString doResponseSecretRoomKey(const QString& aRoomId, const QString& aRequesterPubKey,
        const QString& aSign, const QString& vFrom, const QString& aRequestId)
    {
        return FKeyExchange.doResponseSecretRoomKey(aRoomId, aRequesterPubKey, aSign, vFrom, aRequestId);
    }
    void doReceiveSecretRoomKey(const QString& aRoomId, const QString& aSecretKey)
    {
        FKeyExchange.doReceiveSecretRoomKey(aRoomId, aSecretKey);
    }
    void AskForSecretRoomKey(const QString& aRoomId) { FKeyExchange.AskForKey(aRoomId); }
    // The user refused the invitation to the room (see TSecretRoomKeyExchange::Refused).
    bool SecretRoomRefused(const QString& aRoomId) const { return FKeyExchange.Refused(aRoomId); }
    void KeyRequestPublished(const QString& aMsgId, bool aTaken)
    {
        FKeyExchange.KeyRequestPublished(aMsgId, aTaken);
    }
    // The sync brought back the user's invitation aMsgId to the room, with
    // the server's date: the server holds it.
    void SecretRoomInvitationTaken(const QString& aRoomId, const QString& aMsgId, const QDateTime& aDate);
    // The server's clock of this session: the session teaches it the dates
    // the server stamps and tells it the computer woke. The rooms' invitations
    // are measured again when it moves on.
    TServerClock& ServerClock() override { return FServerClock; }

    // --- requests without an answer (see UnansweredRequests.h) ------------------------------
    // The publish of a message of the room (a text, a file, an invitation, a
    // secret room's invitation) got no answer: it stays on its way until the
    // server is found to hold it, or not.
    void PublishUnanswered(const QString& aRoomId, const QString& aMsgId) override;
    // The session: a run of the private table's sync ended (aAnswered: it had the server's answer).
    void PrivateSyncEnded(quint64 aRunNumber, bool aAnswered);

    // --- leaving and changes --------------------------------------------------------------
    // Removes the room later, through the message pump (the room sent its exit already).
    void tryExit(const QString& aRoomId);
    // The rooms of each changed contact (every room for the user's own
    // record) take its name and tell their windows.
    void updateBuddyProfile(TBuddy& aBuddy);
    void updateBuddyProfiles(const std::vector<TBuddy*>& aBuddies);
    void updateChatRoomTitle(TChatRoom& aChatRoom);
    void updateDomainPolicy();
    // The one-line text of a stored message for the room list.
    QString getMsgBodyByMsgType(const TJson& aJsonMsg, bool aDoDecrypyBody);
    qint64 GetFileUploadLimitBytes();

    // --- synced summaries (ChatRoomMgrSummary.cpp) -----------------------------------------
    void rcvChatRoomSummary(const TSummaryList& aMSGSummaryList);
    void processSummary(TChatRoom* aChatRoom, const TMSGSummarys& aMSGSummarys);

    // --- IChatRoomOwner ----------------------------------------------------------------------
    TDbMgr& DBMgr() override;
    TTalkClientSetting& ClientSetting() override;
    TBuddyMgr& BuddyMgr() override;
    TClientMsgPubAgent& MsgPubAgent() override;
    TClientHttpDownloadAgent& DownloadAgent() override;
    QString GetFileStorePath() override;
    QString getStoreUniqueFileName(const QString& aPreName, const QString& aExtName) override;
    QString Authenticator() override;
    QString TalkRestUrl(const QString& aPath) override;
    void ChatRoomModified(TChatRoom& aChatRoom) override;
    void MsgUnreadCntChanged(const QString& aRoomId, int aMsgCnt) override;
    void ChatRoomTitleChanged(TChatRoom& aChatRoom) override;
    void RemoveChatRoom(const QString& aRoomId) override;
    void ExitUnanswered(const QString& aRoomId) override;
    void closeMsgNoti(const QString& aRoomId) override;
    void openGWWebPage(
        const QString& aUrl, const QString& aParam, const QString& aTmpFileName, bool aReqDir) override;
    const QImage& GroupPicture() override { return FGrpPicBitmap; }
    const QImage& SecretRoomPicture() override { return FSecretRoomImg; }

private:
    // The room of aRoomId; with aInfo, a stored row whose read date and
    // key are taken from it, so each is read from the store once.
    TChatRoom& addChatRoom(const QString& aRoomId, const TSimpleUserList* aUserList, bool aIsSecretRoom,
        bool aIsNewRoom, const TChatRoomInfo* aInfo);
    QString MyTalkId() const;
    QString MyTalkUserId() const;
    // "RM$" or "SM$", the user's talk id and the time to the millisecond.
    QString NewRoomId(const char* aPrefix) const;
    void loadChatRoomListFromDB();
    // The invited of this device's invitations that the server does not hold
    // wait for them in their rooms: no message goes to them meanwhile.
    void loadUnsentInvitations();
    void loadPictures();
    // Tells the open windows that the emoticon catalogue arrived.
    void EmoticonListSynced();
    void StartKeyGeneration();
    void closeAllChatRoomForm();
    void removeChatRoomForm(const QString& aRoomId);
    void roomExit(const QString& aRoomId);
    // The stored messages of a room the user left go too (by the option; a secret room's always).
    static bool LeftRoomLosesMsgs(bool aIsSecret);
    void PushAsyncMsg(std::unique_ptr<TPMsgChatRoomMgr> aObj);
    void WebCallBackMsgReceive(std::unique_ptr<TPMsgObj> aObj);
    // The contacts of the talk ids (unknown ones and the user skipped), as ids and names.
    void MembersOf(const QStringList& aTalkIds, QString& aIds, QString& aNames) const;
    // The room key of the room a stored message belongs to; empty when not held.
    QString RoomKeyOf(const TJson& aJsonMsg);
    IChatRoomForm* makeChatRoomForm(
        const QString& aRoomId, const TSimpleUserList& aUserList, bool aIsSecretRoom);
    std::shared_ptr<TChatRoom> RoomPtr(const QString& aRoomId) const;
    // Summaries (ChatRoomMgrSummary.cpp).
    bool isNeedMsgNoti(const QString& aRoomId) const;
    void RaiseMsgNoti(TChatRoom& aChatRoom);

    IChatRoomMgrHost& FHost;
    std::map<QString, std::shared_ptr<TChatRoom>> FChatRoomList;
    std::map<QString, IChatRoomForm*> FChatRoomFormList; // not owned
    TChatRoomFormFactory FFormFactory;
    std::function<void()> FCloseAllPrevImgViewer;
    QImage FGrpPicBitmap;
    QImage FSecretRoomImg;
    std::unique_ptr<TEmoticonCatalogue> FEmoticonList;
    TSecretRoomKeyExchange FKeyExchange;
    TUnansweredRequests FUnanswered;
    TServerClock FServerClock;
    TPMsgListener* FWebCallBackMsgReceiver = nullptr; // lent by the pool

    std::unique_ptr<TPelkoRSA> FRSAObj; // main thread
    std::mutex FMadeRSALock;
    std::unique_ptr<TPelkoRSA> FMadeRSA; // FMadeRSALock: the worker's result
    std::unique_ptr<TMainThreadCall> FRSAHandOver;
    std::jthread FRSAWorker; // last: joined first, also when the constructor throws
};
