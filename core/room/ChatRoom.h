#pragma once
// One conversation: a one-to-one room, a group room, a secret room or a
// meeting room. The room keeps its members and their read windows, the
// user's read date that the server accepted, the unread count, the span of
// message dates its view shows, its latest message for the room list and,
// for a secret room, the room key (in clear only here; encrypted at rest).
//
// It sends texts, files, images and emoticons through one pipeline (build,
// encrypt, store as msTrySend, publish a copy), resends failed messages,
// invites, leaves, follows publish completions and file transfers, and gives
// the user interface its title, picture and list fillers.
//
// The room reaches the session only through its owner (IChatRoomOwner). Its
// events are set by the chat view that shows it. Main thread only, but for
// the exit's request, which its worker sends.
#include "comm/files/HttpFileStatusMsgObj.h"
#include "core/buddy/Buddy.h"
#include "core/buddy/TalkUser.h"
#include "core/room/ChatRoomOwner.h"
#include "core/store/StoreRecords.h"
#include "foundation/base/TalkTypes.h"
#include "foundation/client/ClientLib.h"
#include "foundation/thread/BackgroundTask.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class TBuddy;
class TMsgPubAgtStatus;

// One row of a list the room fills for a dialog.
struct TRoomListItem {
    QString Text;
    QString Detail;
    QImage Picture;
    std::map<QString, QString> Data; // "talkid", "userid" or "roomid"
};
using TRoomListItems = std::vector<TRoomListItem>;

class TChatRoom {
public:
    using TJson = nlohmann::ordered_json;
    using TOptJson = std::optional<nlohmann::ordered_json>;
    // What the user is told, by whoever asked for it, when a request did not go as asked.
    using TNotice = std::function<void(const QString& aText)>;

    // The user's name of the account that gets an exit from a room without members.
    static constexpr const char* kServiceAccountName = "Sondric";
    // Messages per page handed to the view, per page of "show all", and the cap of "show all".
    static constexpr int kMsgPageSize = 20;
    static constexpr int kAllMsgPageSize = 250;
    static constexpr int kAllMsgLimit = 10000;
    // The longest title made of member names.
    static constexpr int kTitleNameCount = 20;
    // Told when the server refused the user's exit from a room.
    static constexpr const char* kExitRefusedText = "대화방 나가기에 실패하였습니다.";
    // Told when the user writes into a room whose exit is on its way, or taken.
    static constexpr const char* kLeavingText = "대화방 나가기를 처리하고 있어 메시지를 보낼 수 없습니다.";
    // Told when the user writes into a room whose other members all wait for
    // an invitation that the server does not hold yet.
    static constexpr const char* kInvitationPendingText = "초대가 전송된 뒤에 메시지를 보낼 수 있습니다.";
    // The same when that invitation did not reach the server and none is on
    // its way: the user sends it again from its notice in the room.
    static constexpr const char* kInvitationFailedText
        = "초대를 보내지 못했습니다. 초대 알림 옆의 전송실패를 눌러 다시 보내 주세요.";
    // Told when the server's answer to the exit never came: it may have taken it.
    static constexpr const char* kExitUnansweredText
        = "서버의 응답이 없어 대화방 나가기가 처리되었는지 확인하지 못했습니다. 서버에서 처리된 것으로 "
          "확인되면 대화방이 목록에서 사라집니다.";

    explicit TChatRoom(IChatRoomOwner& aOwner);
    virtual ~TChatRoom();
    TChatRoom(const TChatRoom&) = delete;
    TChatRoom& operator=(const TChatRoom&) = delete;

    // --- events (main thread; each only when set) ------------------------------------------
    // A batch of messages for the view; the list is the room's again after the call.
    std::function<void(TKeyedMsgList& aMsgList, EShowWay aShowWay)> OnNewMsgEvent;
    // A member's read window moved forward (its talk-user id and the window).
    std::function<void(const QString& aReadTalkId, const QDateTime& aFromDate, const QDateTime& aToDate)>
        OnMsgReadEvent;
    std::function<void(const QString& aMsgId, const QDateTime& aDate, EMsgStatus aMsgStatus)>
        OnMsgPubCompleteEvent;
    // Transfer reports of this room; the report is valid during the call.
    std::function<void(const THttpFileStatusMsgObj& aMsgObj)> OnFileUploadStatusEvent;
    std::function<void(const THttpFileStatusMsgObj& aMsgObj)> OnFileDownloadStatusEvent;
    std::function<void(const QString& aTalkId, bool aIsAdd)> OnTalkUserInOutEvent;
    std::function<void(bool aMoreUnreadMsg)> OnMoreUnreadMsgEvent;
    std::function<void(TBuddy& aBuddy)> OnChatRoomUpdateBuddyProfile;
    std::function<void(bool aValue)> OnChatRoomSecretKeyAssign;
    std::function<void(TChatRoom& aChatRoom)> OnChatRoomTitleUpdateEvent;
    // Raised by the room manager for a message made here to be shown.
    std::function<void(const TJson& aJsonMsg, EShowWay aShowWay)> OnChatRoomAddManualMsgEvent;
    // A notice for the user (a modal message box in the window): the core has no UI of its own.
    std::function<void(const QString& aText)> OnShowMessageEvent;
    // Clears the events above and OnInvitationStateEvent, which a view binds: the view unbinds.
    void ClearViewEvents();

    // --- set-up -----------------------------------------------------------------------------
    IChatRoomOwner& ChatRoomMgr() const { return FOwner; }
    // The user's own contact record.
    TBuddy& MyBuddy() const;
    const QString& RoomId() const { return FRoomId; }
    // aReadDate: the user's read date of the room as stored.
    void setRoomId(const QString& aValue, const QDateTime& aReadDate);
    ERoomType GetChatRoomType() const { return getRoomType(FRoomId); }
    bool IsSecret() const { return FIsSecret; }
    // A one-to-one room of which no message is stored.
    bool getIsEmptyRoom();
    // Loads a room row (the record stays the caller's). A row whose exit is on
    // its way makes the room leaving: its owner asks after the exit
    // (ExitUnanswered), as after one whose answer never came.
    void setChatRoomInfo(const TChatRoomInfo& aInfo);

    // --- members ---------------------------------------------------------------------------
    static std::unique_ptr<TTalkUser> makeTalkUser(
        const QString& aTalkId, const QString& aUserId, const QString& aUserName);
    // Refuses a blank talk or user id and a talk id that is a member already.
    bool addTalkUser(std::unique_ptr<TTalkUser> aTalkUser, const QDateTime& aInviteDate);
    // aTalkId: a pure talk id.
    void delTalkUser(const QString& aTalkId);
    // A talk id or a talk-user id; null for none.
    TTalkUser* getTalkUser(const QString& aTalkId) const;
    // The members, the user included, by talk id.
    const std::map<QString, std::unique_ptr<TTalkUser>>& TalkUserList() const { return FTalkUserList; }
    // Every member but the user: talk-user ids, and their names in the same order, ";" between.
    const QString& TalkUserIdList() const;
    const QString& TalkUserIdNameList() const;
    // The members that messages of the room go to: every member but the user
    // and those whose invitation from here the server has not confirmed yet
    // (but for those in aAlsoInvited, talk-user ids). The same form as above.
    void Recipients(QString& aIds, QString& aNames, const QStringList& aAlsoInvited = {}) const;
    // Members (talk-user ids) invited here: shown, but no message goes to them
    // until the server has their invitation (InvitationConfirmed, ";" between).
    void InvitationPending(const QStringList& aTalkUserIds);
    void InvitationConfirmed(const QString& aInvited);
    // A talk id or talk-user id whose invitation is not confirmed yet.
    bool InvitationPendingFor(const QString& aTalkId) const;
    // Every other member waits for an invitation of the user's that did not
    // reach the server, and none is on its way: nothing can be written here
    // until the user sends it again (kInvitationFailedText).
    bool WaitsForFailedInvitation() const;
    // A member (pure talk id) whose invitation did not reach the server and
    // none is on its way: to the other members the member is not in the room.
    bool InvitationFailedFor(const QString& aTalkId) const;
    // A stored invitation of this device that the server does not hold (at a
    // start): its invited are shown and wait for it, but for those in
    // aSentSince (talk-user ids), whom an invitation the server holds named since.
    void RestoreInvitation(const TJson& aStored, const QStringList& aSentSince);
    // The members a stored invitation of this device invites, with their names.
    static TSimpleUserList StoredInvitees(const TJson& aStored);
    QString getTalkUserNameListExceptUser(const QString& aExceptTalkId) const;
    // The members (the user included) whose talk ids aTalkIds holds: costs the
    // smaller of the two, so a batch of changed contacts walks a room once.
    QStringList MembersAmong(const QSet<QString>& aTalkIds) const;
    TBuddy* getBuddy(const QString& aTalkId) const;
    void updateBuddyProfiel(TBuddy& aBuddy);
    void UpdateProfThumbmailImg();
    bool IsBotChatRoom() const { return FIsBotChatRoom; }
    bool IsMemoChatRoom() const { return FIsMemoChatRoom; }
    void doDebug() const;

    // --- read state and counts -----------------------------------------------------------
    int MsgUnreadCnt() const { return FMsgUnreadCnt; }
    void setMsgUnreadCnt(int aValue);
    void sendMsgReadDate(const QDateTime& aDateTime);
    // The server accepted the user's read date aDateTime.
    void fixMsgReadLastDate(const QDateTime& aDateTime);
    const QDateTime& SendedReadDate() const { return FSendedReadDate; }
    // aTalkId (a pure talk id) has read the room up to aReadDate.
    void recvNewMsgRead(const QString& aTalkId, const QDateTime& aReadDate, bool aDoExecEvent);
    bool FormActivate() const { return FFormActivate; }
    void setFormActivate(bool aValue);
    bool Show() const { return FShow; }
    void setShow(bool aValue);
    bool IsMoreUnreadMsg() const { return FIsMoreUnreadMsg; }
    void setIsMoreUnreadMsg(bool aValue);
    const QDateTime& MsgShowLastDate() const { return FMsgShowLastDate; }
    void setMsgShowLastDate(const QDateTime& aValue);

    // --- messages for the view -------------------------------------------------------------
    void init();
    void recvNewMsg();
    void showOldMsg();
    // Loads every older message for the view; false when it stopped at the load limit.
    [[nodiscard]] bool showAllMsg();
    // The view let go of the messages dated before aDate: older pages start
    // there again, and older messages remain.
    void forgetShownBefore(const QDateTime& aDate);

    // --- latest message ---------------------------------------------------------------------
    void setRecentMsgAndDate(const QString& aMsg, const QDateTime& aDate);
    const QString& RecentMsg() const { return FRecentMsg; }
    const QDateTime& RecentDate() const { return FRecentDate; }
    const QString& RecentSenderTalkUserId() const { return FRecentSenderTalkUserId; }
    void setRecentSenderTalkUserId(const QString& aValue) { FRecentSenderTalkUserId = aValue; }
    const QString& RecentSenderName() const { return FRecentSenderName; }
    void setRecentSenderName(const QString& aValue) { FRecentSenderName = aValue; }
    QString GetPureTalkID() const;

    // --- secret key ------------------------------------------------------------------------
    const QString& SecretKey() const { return FSecretKey; }
    // Keeps the key, stores it encrypted and raises OnChatRoomSecretKeyAssign.
    // A kept invitation is done with then: the member answered it.
    void setSecretKey(const QString& aValue);

    // --- the invitation of a secret room the user made (ChatRoomInvitation.cpp) ----------
    // Until the server is known to hold the invitation ("priq"), the room keeps
    // it, in the store too, and the user may send it again under its own id
    // (the server keeps one copy of a message id). Held, it is kept with the
    // server's date until the member answers (the room has its key then): an
    // invitation not answered within kInvitationAnswerSeconds of that date is
    // not answered any more, and the user may invite again with a new one.
    enum class EInvitationState {
        // Nothing to tell: the server holds the invitation and its time to be
        // answered runs, or the room has none to send
        None,
        Sending, // on its way to the server
        // Its answer never came, or an earlier run ended before it did: the
        // next sync of the user's messages brings it back if the server took it.
        Checking,
        Failed, // the server refused it, or does not hold it: the user may send it again
        Unanswered, // held, and its time to be answered is over: the user may invite again
    };
    // How long after its date on the server an invitation may be answered: a
    // member meeting one older is not asked.
    static constexpr qint64 kInvitationAnswerSeconds = 600;
    EInvitationState InvitationState() const { return FInvitationState; }
    // Makes the room's invitation, keeps it and publishes it.
    void SendNewInvitation();
    // Keeps the invitation and publishes it.
    void SendInvitation(TJson aMsg);
    // An invitation an earlier run kept: one the server held waits for its
    // answer (or its time is over); one not known held is checked with the
    // syncs, as one without an answer.
    void KeepStoredInvitation(TJson aMsg);
    // Publishes a failed invitation again.
    void ResendInvitation();
    // A new invitation in place of one whose time to be answered is over.
    void InviteAgain();
    // The publish of a message of this room with scmd "priq" ended.
    void InvitationPubComplete(const TMsgPubAgtStatus& aStatus);
    // The sync brought the user's invitation aMsgId back, with the server's date: the server holds it.
    void InvitationTaken(const QString& aMsgId, const QDateTime& aDate);
    // The syncs asked after the invitation aMsgId did not bring it: the server does not hold it.
    void InvitationNotTaken(const QString& aMsgId);
    // The server's time moved on further than the timer of a held invitation
    // saw (TServerClock): its age is measured again.
    void MeasureInvitation();
    std::function<void(EInvitationState aState)> OnInvitationStateEvent;

    // --- meeting rooms ---------------------------------------------------------------------
    int VAState() const { return FVAState; }
    void setVAState(int aValue) { FVAState = aValue; }
    const TJson& VAInfo() const { return FVAInfo; }
    void setVAInfo(const TJson& aValue);
    const TJson& VAJoinList() const { return FVAJoinList; }
    void setVAjoinList(const TJson& aValue);
    const QString& VAMeetId() const { return FVAMeetId; }

    // --- sending (ChatRoomSend.cpp) --------------------------------------------------------
    // A text, or with aFileAttach the file at aMacFilePath (or aMsg when that is
    // empty); aJsonMsg: the message sent, none when nothing was sent.
    void trySendMsg(const QString& aMsg, TOptJson& aJsonMsg, bool aFileAttach, const QString& aMacFilePath);
    // aEmoticonId: the emoticon's description object as JSON text, with "desc".
    void trySendEmoticon(const QString& aEmoticonId, TOptJson& aJsonMsg);
    // Sends a failed message or invitation of the room again, under its own
    // id, to the members the room has now; what the view shows of it, or none
    // (its text or file is gone, or nobody is left to send it to).
    TOptJson tryMsgRetry(const QString& aMsgId);
    void AddUserFromUI(const QString& aTalkIdList, TOptJson& aJsonMsg);
    void tryInvite(
        TOptJson& aJsonMsg, const QString& aRoomId, const QString& aUserList, const QString& aInviteMent);
    // The user leaves the room: the exit goes to its members (on a worker,
    // each send ended by the exchange time limit) and, once the server took
    // it, the manager removes the room. A room without stored messages leaves at
    // once. The room stays when the server refused the exit (kExitRefusedText).
    // When its answer never came (kExitUnansweredText) the server may have
    // taken it: the owner asks (ExitUnanswered), and the exit stays on its
    // way until the sync brings it back, which removes the room, or shows
    // the server without it (ExitNotTaken). The store keeps the exit on its
    // way until then, for the next start. aNotTaken (may be empty) hears
    // which of the two texts to tell the user. Nothing happens while an exit is
    // on its way.
    void tryExit(TNotice aNotTaken = nullptr);
    // An exit is on its way, or was taken and the room waits for its removal:
    // nothing is written into the room then (kLeavingText).
    bool Leaving() const { return FLeaving; }
    // The sync brought back the user's exit: the room waits for its removal.
    void ExitConfirmed();
    bool ExitTaken() const { return FExitTaken; }
    // The server does not hold the exit whose answer never came: the room is the user's again.
    void ExitNotTaken();
    // The user's last exit did not reach the server (refused, or not found
    // there), and nothing was written into the room since: the room list
    // says so, as it does of a failed invitation. Kept for this session.
    bool ExitFailed() const { return FExitFailed; }
    void tryForceExit(const QString& aDestTalkID, const QString& aDestUserID, const QString& aDestUserName);
    void msgWRPubComplete(const TMsgPubAgtStatus& aStatus);
    void msgIVPubComplete(const TMsgPubAgtStatus& aStatus);
    // The sync brought back a message of this device: it is sent, with the server's date.
    // aInvited: an invitation's invited members as its body lists them; empty for a written message.
    void msgSentConfirmed(const QString& aMsgId, const QDateTime& aDate, const QString& aInvited);
    // A message whose publish got no answer is not on the server: it is failed (stored so already).
    void msgNotTaken(const QString& aMsgId);

    // --- attachments (ChatRoomFiles.cpp) ---------------------------------------------------
    bool doFileDownload(const QString& aWriterTalkId, const QString& aMsgId, const QString& aDLUrl,
        const QString& aFileName, EPostFileWorkType aPostFileWorkType);
    // A saved picture's path comes back in aPreviewFilePath; another saved file is opened with
    // aOpenFile (the window's desktop) or, without it, the platform's opener. An attachment not
    // saved yet is downloaded to be opened then (false).
    bool doFileOpen(const QString& aTalkId, const QString& aMsgId, QString& aPreviewFilePath,
        const std::function<void(const QString& aPath)>& aOpenFile = {});
    bool OpenStorePath(const QString& aMsgId);
    void OpenStorePath();
    void getMsgFileInfo(const QString& aMsgId, bool& aIsFileAttach, bool& aIsFileExist);
    void fileUploadStatusChange(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj);
    void fileDownloadStatusChange(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj);
    QString getStoreUniqueFileName(const QString& aPreName, const QString& aExtName);
    qint64 GetFileUploadLimitBytes();
    // The decrypted text of a "TEXT" message to the clipboard; any other message copies nothing.
    void MsgBodyToClipboard(const QString& aMsgID);
    // Whether MsgBodyToClipboard copies that message (the message menu offers "복사" then).
    bool CanCopyMsgBody(const QString& aMsgID);
    void ForwardMessageToUsers(const QString& aMsgID, const QStringList& aToTalkIDList);
    void ForwardMessageToRooms(const QString& aMsgID, const QStringList& aToRoomIDList);
    void MemoMsg(const QString& aMsgID);
    void openGWWebPage(const QString& aUrl, const QString& aParam, const QString& aTmpFileName, bool aReqDir);

    // --- titles, pictures, list fillers (ChatRoomTitles.cpp) -------------------------------
    QString GetRoomTitle() const;
    // Asks the server to keep the user's own title (a blank one removes it);
    // the room's title events follow its answer, the title then as the
    // server left it. aNotApplied (may be empty) hears what to tell the user
    // when the server refused the title or its answer never came.
    void SetRoomTitle(const QString& aValue, TNotice aNotApplied = nullptr);
    QString getChatRoomTitle(QString& aCaption) const;
    void GetRoomTitleInfo(
        QImage& aBitmap, QString& aTitle, QString& aCaption, QString& aComment, QImage* aEEBitmapForOne2One);
    void getChatRoomImage(QImage& aBitmap);
    void getChatRoomTitleImage(QImage& aBitmap, QImage* aEEBitmapForOne2One);
    QString getUserCSSPic(const QString& aTalkId) const;
    // The friends that can be added to the room, sorted by name. A large directory
    // is left to a worker: the source is taken here, the rows are made from it on
    // any thread.
    struct TAddUserListSource {
        QString Exclude;
        TContactCopies Contacts;
    };
    TAddUserListSource AddUserListSource() const;
    static void GetAddUserList(TAddUserListSource aSource, TRoomListItems& aItems);
    void GetAddUserList(TRoomListItems& aItems) const { GetAddUserList(AddUserListSource(), aItems); }
    void GetRoomList(TRoomListItems& aItems, bool aIncludeBotRoom) const;
    void GetJoinedUserInfo(TRoomListItems& aItems) const;

private:
    QString MyTalkId() const;
    QString MyTalkUserId() const;
    void doCacheTalkUserIdList() const;
    // The view's hand-over of a batch (see the .cpp).
    void onGetMsgs(TKeyedMsgList& aMsgList, EShowWay aShowWay);
    TMsgPos MsgShowFirst() const;
    void setMsgShowFirst(const TMsgPos& aPos) { FMsgShowFirst = aPos; }
    int StoredUnreadCnt();
    void RestoreSecretKey(const QString& aStoredKey);
    // While the user leaves, nothing is written into the room: the user is told so.
    bool RefusedWhileLeaving();
    // The server does not hold the user's exit: the room is the user's again,
    // also at the next start, and the room list says the exit failed.
    void ReleaseExit();
    // The same, and nothing is written while every other member waits for its invitation.
    bool RefusesWriting();
    // The send pipeline; aFilePath: the attachment's local path, empty for none.
    void SendPipeline(TJson& aMsg, const QString& aPushSummary, const QString& aFilePath);
    // Builds a "wr" message to the members; none when the room has no other member.
    TOptJson MakeTalkMsg(TTalkBodyDataType aType, const QString& aContent, const QString& aAttach,
        qint64 aAttachSize, QString& aPushSummary);
    void Publish(const TJson& aMsg);
    // Publishes a stored written message (aFilePath: its attachment, or
    // empty), which takes its published form: what the view shows.
    void PublishTalkMsg(TJson& aMsg, const QString& aPushSummary, const QString& aFilePath);
    // Publish a failed message of this room again; what the view shows of it, or none.
    TOptJson RetryTalkMsg(TJson aStored);
    TOptJson RetryInvite(TJson aStored);
    // A failed message about to go again takes the recipients it goes to
    // (aTo, ";" between, and their names) in the store and in aStored.
    void StoreResent(TJson& aStored, const QString& aTo, const QString& aNames);
    // The notice of an invitation of the user's: "<my name>님이 <names>님을 초대하였습니다.".
    QString InviteNotice(const QString& aInvitedNames) const;
    // The server holds the invitation of aInvited: they become recipients, and
    // those that still have the placeholder read date take aPubDate.
    void InvitationSent(const QString& aInvited, const QDateTime& aPubDate);
    // The room's recipients, or the service account when no other member is left.
    void ExitRecipients(QString& aToList, QString& aToNames) const;
    // The path of a stored message's attachment when that file still exists, else empty.
    QString ExistingSavedFile(const QString& aMsgId);
    // A stored message whose body the clipboard takes: a "TEXT" one.
    TOptJson CopyableMsg(const QString& aMsgID);
    void fileStatusChange(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj, bool aIsUpload);
    void fillChatRoomImage(QImage& aBitmap, QImage* aEEBitmapForOne2One, bool aIsTitleImage);
    void PublishInvitation();
    void setInvitationState(EInvitationState aState);
    // The server holds the invitation since aDate: it waits for its answer, as long as it may.
    void InvitationHeld(const QDateTime& aDate);
    // Measures the held invitation's age on the server's clock: its time to be
    // answered is over, or the timer waits for what is left of it.
    void WaitForInvitationAnswer();
    // The member answered the invitation: nothing is kept.
    void InvitationDone();
    void GetGroupPicBitmap(QImage& aBitmap);

    IChatRoomOwner& FOwner;
    QString FRoomId;
    std::map<QString, std::unique_ptr<TTalkUser>> FTalkUserList;
    // Built at the first read after the members changed, not at each change: a
    // room of thousands is filled one member at a time.
    mutable QString FCachedTalkUserIdList;
    mutable QString FCachedTalkUserIdNameList;
    mutable bool FCachedTalkUserIdsStale = false;
    bool FShow = false;
    bool FFormActivate = false;
    bool FIsMoreUnreadMsg = false;
    // The first and last messages handed to the view: their dates, and their
    // rows in the store, which order the messages of one date (TMsgPos).
    QDateTime FMsgShowLastDate = TPelkoDateUtil::ZeroDateTime();
    qint64 FMsgShowLastRowId = std::numeric_limits<qint64>::max();
    // None while nothing is shown: the next older page then starts after every
    // stored message (MsgShowFirst).
    std::optional<TMsgPos> FMsgShowFirst;
    int FMsgUnreadCnt = 0;
    QString FRecentSenderTalkUserId;
    QString FRecentSenderName;
    QString FRecentMsg;
    QDateTime FRecentDate = TPelkoDateUtil::ZeroDateTime();
    bool FIsSecret = false;
    QDateTime FSendedReadDate = TPelkoDateUtil::ZeroDateTime();
    bool FIsBotChatRoom = false;
    bool FIsMemoChatRoom = false;
    QString FSecretKey;
    TJson FVAInfo;
    TJson FVAJoinList;
    int FVAState = 0;
    QString FVAMeetId;
    bool FLeaving = false;
    TOptJson FInvitation; // with "date" once the server holds it
    EInvitationState FInvitationState = EInvitationState::None;
    // Ends the time a held invitation may be answered in; made for the first one.
    std::unique_ptr<QTimer> FInvitationAnswerTime;
    bool FExitTaken = false;
    bool FExitFailed = false;
    QSet<QString> FInvitationPending; // talk ids
    // The ids of the user's invitations into this room whose publish is not
    // answered yet, or whose answer is being asked after, with the talk ids
    // they invite.
    QHash<QString, QStringList> FInvitationsOnTheirWay;
    // False once the room is being freed; read by answers that come later.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    // Made at the first exit: rooms are many, exits few. Last: joined first.
    std::unique_ptr<TBackgroundTask> FExitRequest;
};

// The display text of a message for the room list: the attachment's name for
// files and pictures, the body (decrypted under aRoomKey) for texts.
QString MsgBodyByMsgType(const nlohmann::ordered_json& aJsonMsg, const QString& aRoomKey);
// The notice of a member's exit from a room: "<name>님이 대화방을 나갔습니다.".
QString ExitNoticeText(const QString& aLeaverName);
