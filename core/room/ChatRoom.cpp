/*
 * Keeps the state of one conversation: its members, the stretch of messages the view has received,
 * the read and unread marks and the secret key. The messages themselves stay in the owner's store;
 * init, recvNewMsg, showOldMsg and showAllMsg fetch pages of them and pass them through onGetMsgs,
 * which widens the shown stretch, sends the read mark or recounts, and feeds the view. The ends of
 * that stretch are the bounds of the next fetch. setRoomId has to come first, because the store
 * queries and the key encryption use FRoomId.
 */
#include "core/room/ChatRoom.h"

#include "comm/publish/ClientMsgPubAgent.h"
#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/store/DbJson.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/settings/TalkClientSetting.h"

namespace {

// Later than every stored message: the first older page starts at the newest one.
TMsgPos AYearAhead()
{
    return TMsgPos::EndOf(QDateTime::currentDateTime().addMonths(12));
}

// Where the message stands in the store's order.
TMsgPos MsgPos(const TKeyedMsg& aMsg)
{
    return { TPelkoDateUtil::FullStrToDateTime(aMsg.Key), aMsg.RowId };
}

} // namespace

TChatRoom::TChatRoom(IChatRoomOwner& aOwner)
    : FOwner(aOwner)
{
}

TChatRoom::~TChatRoom()
{
    *FAlive = false;
}

// Detaches the view while the room lives on. The room tests each callback before it calls it, so
// it goes on receiving messages and read marks without a view. A new view event has to be cleared
// here too.
void TChatRoom::ClearViewEvents()
{
    OnNewMsgEvent = nullptr;
    OnMsgReadEvent = nullptr;
    OnMsgPubCompleteEvent = nullptr;
    OnFileUploadStatusEvent = nullptr;
    OnFileDownloadStatusEvent = nullptr;
    OnTalkUserInOutEvent = nullptr;
    OnMoreUnreadMsgEvent = nullptr;
    OnChatRoomUpdateBuddyProfile = nullptr;
    OnChatRoomSecretKeyAssign = nullptr;
    OnChatRoomTitleUpdateEvent = nullptr;
    OnChatRoomAddManualMsgEvent = nullptr;
    OnShowMessageEvent = nullptr;
    OnInvitationStateEvent = nullptr;
}

TBuddy& TChatRoom::MyBuddy() const
{
    return *FOwner.BuddyMgr().Buddy();
}

QString TChatRoom::MyTalkId() const
{
    return MyBuddy().TalkId();
}

QString TChatRoom::MyTalkUserId() const
{
    return MyBuddy().getTalkUserId();
}

void TChatRoom::setRoomId(const QString& aValue, const QDateTime& aReadDate)
{
    FRoomId = aValue;
    FIsSecret = getRoomType(FRoomId) == rtSecret;
    FSendedReadDate = aReadDate;
    // Without a first shown position, the next older page starts at the newest message again.
    FMsgShowFirst.reset();
    // Comes last because the count is asked from the store, and reported to the owner, under the
    // new FRoomId.
    setMsgUnreadCnt(StoredUnreadCnt());
}

bool TChatRoom::getIsEmptyRoom()
{
    // The store is asked only for one-to-one rooms; another type is never reported as empty here.
    return GetChatRoomType() == rtOneNOne && FOwner.DBMgr().ckeckEmptyRoom(FRoomId);
}

// Expects setRoomId to have run: the room type picks the extra fields to take over, and the store
// is asked by room id.
void TChatRoom::setChatRoomInfo(const TChatRoomInfo& aInfo)
{
    FRecentSenderTalkUserId = aInfo.RecentSenderTalkUserId;
    FRecentDate = aInfo.RecentMsgDate;
    FLeaving = aInfo.ExitPending;
    switch (GetChatRoomType()) {
    case rtVM:
        FVAState = aInfo.VAState;
        setVAInfo(aInfo.VAInfo);
        setVAjoinList(aInfo.VAJoinList);
        break;
    case rtSecret:
        RestoreSecretKey(aInfo.SecretKey);
        break;
    default:
        break;
    }
    // Must follow the switch, since the text of a secret room's last message is decrypted with the
    // key restored there. A stored message replaces the date taken from aInfo above; in a room
    // without messages that date stays.
    if (const auto last = FOwner.DBMgr().getChatRoomLastMsg(FRoomId))
        setRecentMsgAndDate(MsgBodyByMsgType(*last, FSecretKey),
            TPelkoDateUtil::FullStrToDateTime(dbjson::Text(*last, "date")));
}

// --- members -----------------------------------------------------------------------------------

std::unique_ptr<TTalkUser> TChatRoom::makeTalkUser(
    const QString& aTalkId, const QString& aUserId, const QString& aUserName)
{
    auto user = std::make_unique<TTalkUser>();
    user->setTalkId(aTalkId);
    user->setUserId(aUserId);
    user->setUserName(aUserName);
    return user;
}

// Takes the member over, or returns false and frees it when it is null, has a blank id or is in
// the room already.
bool TChatRoom::addTalkUser(std::unique_ptr<TTalkUser> aTalkUser, const QDateTime& aInviteDate)
{
    if (!aTalkUser || aTalkUser->TalkId().trimmed().isEmpty() || aTalkUser->UserId().trimmed().isEmpty()
        || getTalkUser(aTalkUser->TalkId()))
        return false;
    const QString talkId = aTalkUser->TalkId();
    // The read range begins just before the invitation and ends at it. Later marks move only the
    // end, and only forward.
    aTalkUser->setMsgReadDate(TPelkoDateUtil::JustBefore(aInviteDate), aInviteDate);
    FTalkUserList.emplace(talkId, std::move(aTalkUser));
    FCachedTalkUserIdsStale = true;
    if (const TBuddy* buddy = getBuddy(talkId); buddy && buddy->IsBot()) {
        FIsBotChatRoom = true;
        if (buddy->BuddyBotType() == bbtMemo)
            FIsMemoChatRoom = true;
    }
    // Raised after the list and the bot flags are updated, so a handler that asks the room already
    // finds the new member.
    if (OnTalkUserInOutEvent)
        OnTalkUserInOutEvent(talkId, true);
    return true;
}

// Erases by the exact key of the list, without the id conversion getTalkUser does; an id that is
// not such a key changes nothing and raises no event.
void TChatRoom::delTalkUser(const QString& aTalkId)
{
    if (FTalkUserList.erase(aTalkId) == 0)
        return;
    FInvitationPending.remove(aTalkId);
    FCachedTalkUserIdsStale = true;
    if (OnTalkUserInOutEvent)
        OnTalkUserInOutEvent(aTalkId, false);
}

TTalkUser* TChatRoom::getTalkUser(const QString& aTalkId) const
{
    // The id is converted to the key form first, so callers such as onGetMsgs and
    // InvitationPending can look up members by ids in the longer form too. The list keeps
    // ownership: the pointer ends with delTalkUser.
    const auto it = FTalkUserList.find(getTalkIdByTalkNUserID(aTalkId));
    return it == FTalkUserList.end() ? nullptr : it->second.get();
}

QString TChatRoom::getTalkUserNameListExceptUser(const QString& aExceptTalkId) const
{
    const QString me = MyTalkId();
    QStringList names;
    for (const auto& [talkId, user] : FTalkUserList)
        if (talkId != aExceptTalkId && talkId != me)
            names << user->UserName();
    return names.join(u';');
}

TBuddy* TChatRoom::getBuddy(const QString& aTalkId) const
{
    return FOwner.BuddyMgr().getBuddy(aTalkId);
}

QStringList TChatRoom::MembersAmong(const QSet<QString>& aTalkIds) const
{
    QStringList members;
    // Walks the smaller side and looks up in the larger: for 3 ids in a room of 5000 that is 3
    // lookups instead of 5000. The order of the result depends on the side walked, so callers must
    // not rely on it.
    if (qsizetype(FTalkUserList.size()) <= aTalkIds.size()) {
        for (const auto& [talkId, user] : FTalkUserList)
            if (aTalkIds.contains(talkId))
                members << talkId;
    } else {
        for (const QString& talkId : aTalkIds)
            if (FTalkUserList.count(talkId) > 0)
                members << talkId;
    }
    return members;
}

void TChatRoom::updateBuddyProfiel(TBuddy& aBuddy)
{
    // The member lists are made again only for a new name: a room of
    // thousands gets many changes that leave every name as it was.
    TTalkUser* user = getTalkUser(aBuddy.TalkId());
    if (user && user->UserName() != aBuddy.getUserName()) {
        user->setUserName(aBuddy.getUserName());
        FCachedTalkUserIdsStale = true;
    }
    // Raised even when the name is unchanged, since other parts of the profile may have changed.
    if (OnChatRoomUpdateBuddyProfile)
        OnChatRoomUpdateBuddyProfile(aBuddy);
}

void TChatRoom::UpdateProfThumbmailImg()
{
    const QString me = MyTalkId();
    for (const auto& [talkId, user] : FTalkUserList)
        if (talkId != me)
            if (TBuddy* buddy = getBuddy(talkId))
                FOwner.BuddyMgr().downloadThumbnailImg(buddy, pdlntNoNoti);
}

void TChatRoom::doDebug() const
{
    AddLog(lolInfo, QStringLiteral("-------------ChatRoom User Info----------------------"));
    AddLog(lolInfo, QStringLiteral("RoomId : ") + FRoomId);
    for (const auto& entry : FTalkUserList)
        AddLog(lolInfo, entry.second->getString());
}

// The reference is to the cache itself, which is rewritten after a member or name change; copy the
// text to keep it.
const QString& TChatRoom::TalkUserIdList() const
{
    doCacheTalkUserIdList();
    return FCachedTalkUserIdList;
}

const QString& TChatRoom::TalkUserIdNameList() const
{
    doCacheTalkUserIdList();
    return FCachedTalkUserIdNameList;
}

// Fills two lists, joined by semicolons, whose positions match. Members with a pending invitation
// are left out unless aAlsoInvited names them. With members A and B besides the user and B
// pending, the ids are those of A alone; with B in aAlsoInvited they are those of A and B.
void TChatRoom::Recipients(QString& aIds, QString& aNames, const QStringList& aAlsoInvited) const
{
    if (FInvitationPending.isEmpty()) {
        aIds = TalkUserIdList();
        aNames = TalkUserIdNameList();
        return;
    }
    const QString me = MyTalkId();
    QStringList ids, names;
    for (const auto& [talkId, user] : FTalkUserList) {
        const QString talkUserId = user->getTalkUserId();
        // Two id forms meet here: the pending set holds list keys, aAlsoInvited holds talk user
        // ids.
        if (talkId == me || (FInvitationPending.contains(talkId) && !aAlsoInvited.contains(talkUserId)))
            continue;
        ids << talkUserId;
        names << user->UserName();
    }
    aIds = ids.join(u';');
    aNames = names.join(u';');
}

// Marks only ids that are members already, so add the members before calling this.
void TChatRoom::InvitationPending(const QStringList& aTalkUserIds)
{
    for (const QString& id : aTalkUserIds)
        if (getTalkUser(id))
            FInvitationPending.insert(getTalkIdByTalkNUserID(id));
}

void TChatRoom::InvitationConfirmed(const QString& aInvited)
{
    // Ids that were not pending are passed over without effect.
    for (const QString& id : aInvited.split(u';', Qt::SkipEmptyParts))
        FInvitationPending.remove(getTalkIdByTalkNUserID(id.trimmed()));
}

bool TChatRoom::InvitationPendingFor(const QString& aTalkId) const
{
    return FInvitationPending.contains(getTalkIdByTalkNUserID(aTalkId));
}

bool TChatRoom::WaitsForFailedInvitation() const
{
    // Most rooms wait for nothing: the room list asks every room at each load.
    if (FInvitationPending.isEmpty() || !FInvitationsOnTheirWay.isEmpty() || TalkUserIdList().isEmpty())
        return false;
    // Members exist and no invitation is on its way, so an empty recipient list means that every
    // other member is still pending. With only B, pending, the answer is true; one confirmed
    // member A makes it false.
    QString to, names;
    Recipients(to, names);
    return to.isEmpty();
}

// True for a pending member that none of the invitations on their way names. The id is compared as
// given, unlike in InvitationPendingFor, so it must already be in the key form.
bool TChatRoom::InvitationFailedFor(const QString& aTalkId) const
{
    if (!FInvitationPending.contains(aTalkId))
        return false;
    for (const QStringList& invited : FInvitationsOnTheirWay)
        if (invited.contains(aTalkId))
            return false;
    return true;
}

// Rebuilds both cached texts in one pass, which keeps ids and names in step. Code that adds or
// removes a member or renames one has to set FCachedTalkUserIdsStale, or messages go out with the
// old recipients.
void TChatRoom::doCacheTalkUserIdList() const
{
    if (!FCachedTalkUserIdsStale)
        return;
    FCachedTalkUserIdsStale = false;
    const QString me = MyTalkId();
    QStringList ids, names;
    for (const auto& [talkId, user] : FTalkUserList) {
        if (talkId == me)
            continue;
        ids << user->getTalkUserId();
        names << user->UserName();
    }
    FCachedTalkUserIdList = ids.join(u';');
    FCachedTalkUserIdNameList = names.join(u';');
}

// --- read state --------------------------------------------------------------------------------

int TChatRoom::StoredUnreadCnt()
{
    return FOwner.DBMgr().getUnreadMsgCnt(FRoomId, MyTalkId());
}

// The owner is told on every call, also when the number is the same as before.
void TChatRoom::setMsgUnreadCnt(int aValue)
{
    FMsgUnreadCnt = aValue;
    FOwner.MsgUnreadCntChanged(FRoomId, aValue);
}

// Sends the mark but leaves FSendedReadDate alone; until fixMsgReadLastDate moves it, a new
// activation sends the mark again.
void TChatRoom::sendMsgReadDate(const QDateTime& aDateTime)
{
    const TBuddy& me = MyBuddy();
    // For a one-to-one room the mark carries the user's own talk user id in place of the room id.
    const QString roomId = GetChatRoomType() == rtOneNOne ? me.getTalkUserId() : FRoomId;
    QString to, names;
    Recipients(to, names);
    auto msg = TTalkJsonSpec::MakeMsgReadDate(roomId, me.TalkId(), me.UserId(), me.getUserName(), to, names,
        TPelkoDateUtil::FullDatetimeToStr(aDateTime), FOwner.ClientSetting().getLastSTID());
    // Not to the members of a room the user is leaving. The store keeps it
    // until the server takes it (the session sends it again, also after a
    // quit), and the room counts it read meanwhile.
    if (msg && !FLeaving) {
        // Has to come before the request, which moves the message out of msg.
        FOwner.DBMgr().keepOwedReadMark(FRoomId, aDateTime, *msg);
        FOwner.MsgPubAgent().RequestMsg(std::make_unique<TAgtReqData>(std::move(*msg)));
    }
    // Runs even when no mark was sent, as for a room being left.
    setMsgUnreadCnt(0);
}

// Moves the sent date forward only. With 10:05 recorded, a late 10:03 or a second 10:05 is dropped
// and the store is not written.
void TChatRoom::fixMsgReadLastDate(const QDateTime& aDateTime)
{
    if (aDateTime <= FSendedReadDate)
        return;
    FSendedReadDate = aDateTime;
    FOwner.DBMgr().setLastReadMsgDate(FRoomId, aDateTime);
}

void TChatRoom::recvNewMsgRead(const QString& aTalkId, const QDateTime& aReadDate, bool aDoExecEvent)
{
    if (aTalkId == MyTalkId())
        return;
    TTalkUser* user = getTalkUser(aTalkId);
    // A mark that is not newer changes nothing, so marks may arrive twice or out of order without
    // moving a member's read date back.
    if (!user || user->MsgReadDateTo() >= aReadDate)
        return;
    user->setMsgReadDateTo(aReadDate);
    // With aDoExecEvent false the date is taken over silently, without an event to the view.
    if (aDoExecEvent && OnMsgReadEvent)
        OnMsgReadEvent(user->getTalkUserId(), user->MsgReadDateFrom(), user->MsgReadDateTo());
}

void TChatRoom::setFormActivate(bool aValue)
{
    if (aValue == FFormActivate)
        return;
    FFormActivate = aValue;
    if (!aValue)
        return;
    // Messages that came while the window was shown but inactive have not been marked read yet.
    // Shown up to 10:05 and sent up to 10:00, this sends 10:05.
    if (FSendedReadDate < FMsgShowLastDate)
        sendMsgReadDate(FMsgShowLastDate);
    FOwner.closeMsgNoti(FRoomId);
}

void TChatRoom::setShow(bool aValue)
{
    if (aValue == FShow)
        return;
    FShow = aValue;
    // Reset on showing as well as on hiding, so paging backwards does not go on from where an
    // earlier view stopped.
    FMsgShowFirst.reset();
}

void TChatRoom::setIsMoreUnreadMsg(bool aValue)
{
    if (aValue == FIsMoreUnreadMsg)
        return;
    FIsMoreUnreadMsg = aValue;
    if (OnMoreUnreadMsgEvent)
        OnMoreUnreadMsgEvent(aValue);
}

// Every message of that date then counts as shown.
void TChatRoom::setMsgShowLastDate(const QDateTime& aValue)
{
    // Only a later date moves the end of the shown stretch; an equal one leaves the row id as it
    // is.
    if (aValue <= FMsgShowLastDate)
        return;
    FMsgShowLastDate = aValue;
    FMsgShowLastRowId = TMsgPos::EndOf(aValue).RowId;
}

// The bound a year ahead asks the local zone twice: it is made when a page is
// read, not for every room the list loads.
TMsgPos TChatRoom::MsgShowFirst() const
{
    return FMsgShowFirst ? *FMsgShowFirst : AYearAhead();
}

// --- messages for the view ---------------------------------------------------------------------

void TChatRoom::onGetMsgs(TKeyedMsgList& aMsgList, EShowWay aShowWay)
{
    // Nothing new to show, so only the count is refreshed and the view gets no event. The return
    // also protects front() and back() below, which need a message.
    if (aMsgList.empty()) {
        setMsgUnreadCnt(StoredUnreadCnt());
        return;
    }
    const TMsgPos a = MsgPos(aMsgList.front());
    const TMsgPos b = MsgPos(aMsgList.back());
    // The list may run oldest first or newest first: taking the smaller and the larger end serves
    // both, provided it is sorted one way.
    const TMsgPos first = std::min(a, b);
    const TMsgPos last = std::max(a, b);
    if (first < MsgShowFirst())
        setMsgShowFirst(first);
    // A later message of the last date shown moves only the place: the read
    // date and the unread count go by dates.
    const bool laterDate = last.Date > FMsgShowLastDate;
    if (TMsgPos { FMsgShowLastDate, FMsgShowLastRowId } < last) {
        FMsgShowLastDate = last.Date;
        FMsgShowLastRowId = last.RowId;
    }
    if (laterDate) {
        // An active window means the user sees the messages, so they are marked read, which also
        // sets the count to 0. Otherwise the store counts them as unread.
        if (FFormActivate) {
            if (FSendedReadDate < FMsgShowLastDate)
                sendMsgReadDate(FMsgShowLastDate);
        } else {
            setMsgUnreadCnt(StoredUnreadCnt());
        }
    }

    // A sender has read everything up to its own message.
    struct TMsgReadInfo {
        QString TalkId;
        QDateTime MsgDate;
    };
    // Collected before the view event but applied after it, so that read events reach a view that
    // already has the messages.
    std::vector<TMsgReadInfo> reads;
    const QString me = MyTalkUserId();
    for (const TKeyedMsg& entry : aMsgList) {
        const QString from = dbjson::Text(entry.Msg, "from");
        if (from != me && dbjson::Text(entry.Msg, "scmd") == QLatin1String("wr"))
            reads.push_back({ getTalkIdByTalkNUserID(from),
                TPelkoDateUtil::FullStrToDateTime(dbjson::Text(entry.Msg, "date")) });
    }

    if (OnNewMsgEvent)
        OnNewMsgEvent(aMsgList, aShowWay);

    for (const TMsgReadInfo& read : reads) {
        TTalkUser* user = getTalkUser(read.TalkId);
        // Checked again for each message, as one sender may have several. For 10:01 and then 10:03
        // the date moves twice; in the reverse order 10:01 is passed over.
        if (!user || user->MsgReadDateTo() >= read.MsgDate)
            continue;
        user->setMsgReadDateTo(read.MsgDate);
        // Here the room writes the member's date to the store itself; recvNewMsgRead only updates
        // the member in memory.
        FOwner.DBMgr().updateMsgReadDate(FRoomId, user->getTalkUserId(), user->MsgReadDateTo());
        if (OnMsgReadEvent)
            OnMsgReadEvent(user->getTalkUserId(), user->MsgReadDateFrom(), user->MsgReadDateTo());
    }
}

void TChatRoom::init()
{
    // Set directly, without an event. If older messages remain, the setter below then sees a
    // change and tells the view, even when the flag was true before.
    FIsMoreUnreadMsg = false;
    TKeyedMsgList list;
    bool more = false;
    FOwner.DBMgr().getMsgListLimit(FRoomId, kMsgPageSize, list, more);
    setIsMoreUnreadMsg(more);
    onGetMsgs(list, swBottom);
}

void TChatRoom::recvNewMsg()
{
    // A hidden room only recounts. Passing the messages on would move the shown stretch and raise
    // view events for messages nobody was shown.
    if (!FShow) {
        setMsgUnreadCnt(StoredUnreadCnt());
        return;
    }
    TKeyedMsgList list;
    // The bound is date plus row id, so that messages sharing the last date can still be told
    // apart.
    FOwner.DBMgr().getMsgList(FRoomId, { FMsgShowLastDate, FMsgShowLastRowId }, list, MyTalkUserId(),
        FOwner.ClientSetting().getLastSTID());
    onGetMsgs(list, swBottom);
}

void TChatRoom::showOldMsg()
{
    TKeyedMsgList list;
    bool more = false;
    FOwner.DBMgr().getOldMsgListLimit(FRoomId, MsgShowFirst(), kMsgPageSize, list, more);
    setIsMoreUnreadMsg(more);
    // Moves the first shown position back to the start of this page, which makes the next call
    // continue from there.
    onGetMsgs(list, swTop);
}

// The view keeps every message of aDate, so the next older page starts
// before all of them.
void TChatRoom::forgetShownBefore(const QDateTime& aDate)
{
    // Nothing to forget when the shown stretch already starts at aDate or later, or when no page
    // has been loaded yet.
    if (aDate <= MsgShowFirst().Date)
        return;
    setMsgShowFirst(TMsgPos::StartOf(aDate));
    // The forgotten messages can be paged in again, so the view must offer older ones even if the
    // beginning had been reached.
    setIsMoreUnreadMsg(true);
}

// Loads older pages until the store reports no more, then returns true; false means that the limit
// ended the loop. It advances only because onGetMsgs moves the first shown position back with each
// page.
bool TChatRoom::showAllMsg()
{
    bool more = true;
    int requested = 0;
    TKeyedMsgList list;
    while (more) {
        list.clear();
        FOwner.DBMgr().getOldMsgListLimit(FRoomId, MsgShowFirst(), kAllMsgPageSize, list, more);
        setIsMoreUnreadMsg(more);
        onGetMsgs(list, swTop);
        // Counts what was asked for, not what arrived. If the page were 100 and the limit 300, the
        // loop would end after the third page however many messages it held.
        requested += kAllMsgPageSize;
        if (requested >= kAllMsgLimit)
            return false;
    }
    return true;
}

// --- latest message ----------------------------------------------------------------------------

void TChatRoom::setRecentMsgAndDate(const QString& aMsg, const QDateTime& aDate)
{
    FRecentMsg = HtmlDecode(aMsg);
    FRecentDate = aDate;
    FExitFailed = false; // the room list shows the newer message
}

QString TChatRoom::GetPureTalkID() const
{
    return getTalkIdByTalkNUserID(FRecentSenderTalkUserId);
}

// --- secret key --------------------------------------------------------------------------------

void TChatRoom::setSecretKey(const QString& aValue)
{
    FSecretKey = aValue;
    FOwner.DBMgr().updateSecretKey(
        FRoomId, EncryptStoredRoomKey(aValue, FRoomId, FOwner.ClientSetting().getUUID()));
    if (OnChatRoomSecretKeyAssign)
        OnChatRoomSecretKeyAssign(true);
    if (FInvitation)
        InvitationDone();
}

// A readable key goes through setSecretKey, so restoring also writes it back to the store and
// raises the key event, just like a newly received key.
void TChatRoom::RestoreSecretKey(const QString& aStoredKey)
{
    if (const std::optional<QString> key
        = DecryptStoredRoomKey(aStoredKey, FRoomId, FOwner.ClientSetting().getUUID()))
        setSecretKey(*key);
    else
        AddLog(lolWarn, QStringLiteral("TChatRoom.RestoreSecretKey / not a room key. RoomId : ") + FRoomId);
    // Without a key the room stays a secret room without one.
}

// --- meeting rooms -----------------------------------------------------------------------------

void TChatRoom::setVAInfo(const TJson& aValue)
{
    // Null means no news: the info and meeting id known so far stay. setVAjoinList differs, as it
    // takes over whatever it is given, null included.
    if (aValue.is_null())
        return;
    FVAInfo = aValue;
    if (aValue.is_object())
        FVAMeetId = dbjson::Text(aValue, "meetid");
}

void TChatRoom::setVAjoinList(const TJson& aValue)
{
    FVAJoinList = aValue;
}

// --- display text ------------------------------------------------------------------------------

QString MsgBodyByMsgType(const nlohmann::ordered_json& aJsonMsg, const QString& aRoomKey)
{
    // Only the text types are decrypted with aRoomKey. Files and pictures show a label and their
    // attachment name, so type IMG with a.png gives "사진 : a.png"; an unlisted type gets the fixed
    // notice at the end.
    const QString type = dbjson::Text(aJsonMsg, "type");
    if (type == QLatin1String("BIN"))
        return QStringLiteral("파일 : ") + dbjson::Text(aJsonMsg, "attach");
    if (type == QLatin1String("IMG"))
        return QStringLiteral("사진 : ") + dbjson::Text(aJsonMsg, "attach");
    if (type == QLatin1String("EMOTICON"))
        return QStringLiteral("이모티콘");
    static const QStringList textTypes { QStringLiteral("TEXT"), QStringLiteral("HTML"),
        QStringLiteral("GWLINK"), QStringLiteral("VCARD"), QStringLiteral("RVCARD") };
    if (textTypes.contains(type))
        return DecryptJsonBodyField(aJsonMsg, aRoomKey);
    return QStringLiteral("지원하지 않는 메세지입니다.");
}

// The honorific follows the name without a space, so pass the bare name.
QString ExitNoticeText(const QString& aLeaverName)
{
    return aLeaverName + QStringLiteral("님이 대화방을 나갔습니다.");
}
