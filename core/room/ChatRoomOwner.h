#pragma once
// What a chat room needs of the session that holds it: the session's parts it
// works with, and the few operations that belong to the room manager. The
// room manager implements it; a room never reaches further than this.
// Main thread only, like the rooms.
#include "core/buddy/Summary.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <vector>

class TBuddyMgr;
class TChatRoom;
class TClientHttpDownloadAgent;
class TClientMsgPubAgent;
class TDbMgr;
class TServerClock;
class TTalkClientSetting;

class IChatRoomOwner {
public:
    virtual ~IChatRoomOwner() = default;

    // --- the session's parts ------------------------------------------------------------
    virtual TDbMgr& DBMgr() = 0; // the account's local store
    virtual TTalkClientSetting& ClientSetting() = 0; // the signed-in account's settings store
    virtual TBuddyMgr& BuddyMgr() = 0; // the buddy directory, with the user's own record
    virtual TClientMsgPubAgent& MsgPubAgent() = 0; // publishes every message a room sends
    virtual TClientHttpDownloadAgent& DownloadAgent() = 0; // fetches attachments
    virtual QString GetFileStorePath() = 0; // the attachment folder, ending in "/"
    // An unused path in the attachment folder: aPreName, something unique, "." aExtName.
    virtual QString getStoreUniqueFileName(const QString& aPreName, const QString& aExtName) = 0;
    virtual QString Authenticator() = 0; // a fresh Authenticator for a file request
    // "http://<talk host>:<REST port><aPath>": file authorisation URLs.
    virtual QString TalkRestUrl(const QString& aPath) = 0;
    // The server's clock, which a secret room's invitation is measured on.
    virtual TServerClock& ServerClock() = 0;

    // --- the room manager's side ---------------------------------------------------------
    virtual void ChatRoomModified(TChatRoom& aChatRoom) = 0; // the room list reloads the room
    virtual void MsgUnreadCntChanged(const QString& aRoomId, int aMsgCnt)
        = 0; // a room's unread count was set
    virtual void ChatRoomTitleChanged(TChatRoom& aChatRoom) = 0; // the user's own title of a room changed
    virtual void RemoveChatRoom(const QString& aRoomId) = 0; // the user left: remove the room locally
    // The user's exit from the room got no answer: the server may have taken
    // it. It is asked (TUnansweredRequests), and the room hears the outcome:
    // removed when the exit comes back through the sync, ExitNotTaken else.
    virtual void ExitUnanswered(const QString& aRoomId) = 0;
    // The publish of a message of the room got no answer: asked the same way;
    // the room hears MessageNotTaken when the server does not hold it.
    virtual void PublishUnanswered(const QString& aRoomId, const QString& aMsgId) = 0;
    virtual TChatRoom* getChatRoom(const QString& aRoomId) = 0; // the held room, or null
    // The room whose members are exactly the ";"-separated talk-user ids (only group rooms when asked).
    virtual TChatRoom* getChatRoomByMembers(const QString& aTalkUserIds, bool aOnlyGroupRoom) = 0;
    // Shows the room's window, making the room first when needed (an empty id makes a new
    // room of aUsers); the room whose window came back, or null.
    virtual TChatRoom* showChatRoomForm(const QString& aRoomId, const TSimpleUserList& aUsers, bool aSecret)
        = 0;
    // The held rooms but aExclude, oldest latest message first.
    virtual std::vector<TChatRoom*> getChatRoomList(const TChatRoom* aExclude) = 0;
    virtual void ForwardMessageToUsers(const QString& aMsgID, const QStringList& aToTalkIDList) = 0;
    virtual void ForwardMessageToRooms(const QString& aMsgID, const QStringList& aToRoomIDList) = 0;
    virtual void closeMsgNoti(const QString& aRoomId) = 0; // withdraws the room's system notifications
    // Opens a groupware page through the organisation chart manager with the method "get".
    virtual void openGWWebPage(
        const QString& aUrl, const QString& aParam, const QString& aTmpFileName, bool aReqDir)
        = 0;
    virtual const QImage& GroupPicture() = 0; // the picture of group rooms
    virtual const QImage& SecretRoomPicture() = 0; // laid over the picture of secret rooms
};
