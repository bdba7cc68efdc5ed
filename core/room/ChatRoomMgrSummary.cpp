// The summaries of a message sync applied to the rooms, and the system
// notification of a new message in a room the user is not looking at.
#include "comm/notilink/MsgNotiMgr.h"
#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/client/ClientLib.h"

#include <unordered_map>

void TChatRoomMgr::rcvChatRoomSummary(const TSummaryList& aMSGSummaryList)
{
    for (const auto& [roomId, summary] : aMSGSummaryList) {
        std::shared_ptr<TChatRoom> room = RoomPtr(summary->RoomId());
        if (!room && summary->UserLeftLast()) {
            // A room the user left (on this device, when its exit comes back)
            // is not made again; what the sync stored of it goes as its exit's would.
            DBMgr().deleteRoomInfos(
                summary->RoomId(), LeftRoomLosesMsgs(getRoomType(summary->RoomId()) == rtSecret));
            continue;
        }
        // Read receipts alone make no room.
        if (!room && !summary->isOnlyRDMsg())
            room = RoomPtr(addChatRoom(
                summary->RoomId(), &summary->userList(), getRoomType(summary->RoomId()) == rtSecret, true)
                               .RoomId());
        if (room)
            processSummary(room.get(), *summary);
    }
}

void TChatRoomMgr::processSummary(TChatRoom* aChatRoom, const TMSGSummarys& aMSGSummarys)
{
    if (!aChatRoom)
        return;
    TChatRoom& room = *aChatRoom;
    TDbMgr& db = DBMgr();
    const QString roomId = room.RoomId();
    const QString myTalkUserId = MyTalkUserId();
    bool changed = false;
    bool written = false;

    const auto& entries = aMSGSummarys.WRSummaryList();
    for (size_t i = 0; i < entries.size(); ++i) {
        const TSummary& entry = *entries[i];
        switch (entry.FSummaryType) {
        case mscWR: {
            const auto& wr = static_cast<const TWRSummary&>(entry);
            room.setRecentSenderTalkUserId(wr.SenderId);
            room.setRecentSenderName(wr.SenderName);
            if (wr.Encrypt || room.IsSecret()) {
                // The synced text is still encrypted: the room list shows the stored message decrypted.
                if (const auto stored = db.getMsgByMsgId(wr.MsgId))
                    room.setRecentMsgAndDate(getMsgBodyByMsgType(*stored, true), wr.SendDate());
            } else {
                room.setRecentMsgAndDate(wr.MsgText, wr.SendDate());
            }
            db.updateRoomInfo(roomId, room.TalkUserIdList(), room.TalkUserIdNameList(),
                room.RecentSenderTalkUserId(), QString(), room.RecentDate(), false);
            changed = written = true;
            if (wr.SenderId == myTalkUserId)
                room.fixMsgReadLastDate(room.RecentDate());
            break;
        }
        case mscIV: {
            const auto& iv = static_cast<const TIVSummary&>(entry);
            db.setChatRoomAddUsers(roomId, iv.FAllUsers, iv.FAllUserNames, iv.FInviteFrom, room.RecentMsg(),
                QString(), room.RecentDate());
            TSimpleUserList members;
            ListToSimpleUserList(iv.FAllUsers, iv.FAllUserNames, members);
            // Names by talk id, the first entry of each; an invitation may name thousands.
            std::unordered_map<QString, QString> names;
            for (const TSimpleUser& member : members)
                names.emplace(member.TalkId, member.UserName);
            for (const QString& invited : iv.FInviteUsers.split(u';', Qt::SkipEmptyParts)) {
                // A member the list does not name goes by its user id.
                const auto named = names.find(getTalkIdByTalkNUserID(invited));
                const QString name = named != names.end() ? named->second : getUserIdByTalkNUserID(invited);
                room.addTalkUser(TChatRoom::makeTalkUser(
                                     getTalkIdByTalkNUserID(invited), getUserIdByTalkNUserID(invited), name),
                    iv.FInviteDate);
            }
            // Members invited here whose invitation did not go: the server has them now.
            room.InvitationConfirmed(iv.FInviteUsers);
            changed = true;
            break;
        }
        case mscEX: {
            const auto& ex = static_cast<const TEXSummary&>(entry);
            if (ex.FExitTalkUserId == myTalkUserId) {
                // The user left (on another device, or here, when the exit's
                // answer never came); a later entry means the user came back.
                if (i + 1 == entries.size()) {
                    room.ExitConfirmed();
                    tryExit(roomId);
                    return;
                }
            } else if (room.GetChatRoomType() != rtOneNOne) {
                const QString talkId = getTalkIdByTalkNUserID(ex.FExitTalkUserId);
                db.setChatRoomDelUsers(roomId,
                    getUserListRemoveUser(room.TalkUserIdList(), ex.FExitTalkUserId),
                    room.getTalkUserNameListExceptUser(talkId), ex.FExitTalkUserId);
                room.delTalkUser(talkId);
                changed = true;
            }
            break;
        }
        default:
            break;
        }
    }

    // An open window's page first: the room list only schedules its reload,
    // but the notice waits for the companion's answer, and the page's new rows
    // need not wait for either. The user sees the same once this turn ends.
    if (!entries.empty() && !room.RoomId().isEmpty())
        room.recvNewMsg();
    if (changed && OnChatRoomModEvent)
        OnChatRoomModEvent(room);
    if (written && aMSGSummarys.HasNewWritten() && isNeedMsgNoti(roomId))
        RaiseMsgNoti(room);

    bool readByMe = false;
    for (const TRDSummary& rd : aMSGSummarys.RDSummaryList()) {
        if (rd.FReadUser == myTalkUserId) {
            room.fixMsgReadLastDate(rd.FReadDate);
            readByMe = true;
        } else {
            db.updateMsgReadDate(roomId, rd.FReadUser, rd.FReadDate);
        }
        room.recvNewMsgRead(getTalkIdByTalkNUserID(rd.FReadUser), rd.FReadDate, true);
    }
    if (readByMe) {
        room.recvNewMsg();
        closeMsgNoti(roomId);
    }
}

bool TChatRoomMgr::isNeedMsgNoti(const QString& aRoomId) const
{
    const IChatRoomForm* form = getChatRoomForm(aRoomId);
    return !form || !form->IsActive();
}

void TChatRoomMgr::RaiseMsgNoti(TChatRoom& aChatRoom)
{
    TMsgNotiMgr* noti = FHost.MsgNotiMgr();
    // The backlog of a start does not pop up.
    if (!noti || !FHost.IsMsgSynced())
        return;
    TBuddy* sender = BuddyMgr().getBuddy(aChatRoom.RecentSenderTalkUserId());
    const QString talkId = sender ? sender->TalkId() : aChatRoom.GetPureTalkID();
    if (talkId == MyTalkId())
        return;
    QString link;
    if (aChatRoom.GetChatRoomType() == rtVM) {
        if (!getChatRoomForm(aChatRoom.RoomId()))
            return;
        link = aChatRoom.VAMeetId();
    }
    const QImage* picture = sender ? sender->GetPicBitmap() : &BuddyMgr().PicDefBitmap();
    const QImage* badge = sender ? sender->GetEE36ImgForNotiPopup() : nullptr;
    // The room list's line: for a secret room the text decrypted under its key.
    noti->addNotiMsg(ntMsg, aChatRoom.RoomId(), sender ? sender->getUserName() : aChatRoom.RecentSenderName(),
        aChatRoom.RecentMsg(), link, QDateTime::currentDateTime(), picture ? *picture : QImage(),
        badge ? *badge : QImage());
}
