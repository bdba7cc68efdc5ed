/*
 * Keeps the user's chat rooms and their open windows, each in a map by room id, and carries work
 * between them, the store and the host. Rooms are shared, so code that may drop one holds its
 * pointer; windows are bare pointers that must leave their map before they are freed. The
 * constructor starts making the key pair on a worker, loads the stored rooms and hands unsettled
 * exits, invitations and refusals back to whatever finishes them. Leaving a room is posted as a
 * message and done later. The rooms reach the host's services through the forwarding methods at
 * the end.
 */
#include "core/room/ChatRoomMgr.h"

#include "comm/notilink/MsgNotiMgr.h"
#include "comm/publish/ClientMsgPubAgent.h"
#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/emoticon/Emoticon.h"
#include "core/indv/IndvSettings.h"
#include "core/room/ChatRoom.h"
#include "core/store/DbJson.h"
#include "core/store/DbMgr.h"
#include "foundation/base/AppOption.h"
#include "foundation/base/Logger.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoRSA.h"
#include "foundation/settings/TalkClientSetting.h"
#include "foundation/thread/MainThreadCall.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {

// "yyyymmddhhnnsszzz": room ids and the room list's order.
const QString kCompactTimeFormat = QStringLiteral("yyyyMMddhhmmsszzz");

// A picture that cannot be read is logged and comes back as a null image, so a missing resource
// does not stop the manager from being built.
QImage LoadPicture(const QString& aResource)
{
    QFile file(aResource);
    QImage image;
    if (!file.open(QIODevice::ReadOnly) || !image.loadFromData(file.readAll(), "PNG"))
        AddLog(lolWarn, QStringLiteral("TChatRoomMgr.loadPictures / missing ") + aResource);
    return image;
}

TSimpleUserList MemberList(const QString& aIds, const QString& aNames)
{
    TSimpleUserList list;
    ListToSimpleUserList(aIds, aNames, list);
    return list;
}

} // namespace

// ---------------------------------------------------------------------------
// Creation and destruction

TChatRoomMgr::TChatRoomMgr(IChatRoomMgrHost& aHost)
    : FHost(aHost)
    , FKeyExchange([this](const QString& aRoomId) { return getChatRoom(aRoomId); },
          [this] { return getChatRoomList(); },
          [this](TSecretRoomKeyExchange::TIdentity& aMe) {
              // The identity is read at each call rather than kept, so a changed name or session
              // setting is picked up.
              const TBuddy& me = Buddy();
              aMe = { me.TalkId(), me.UserId(), me.getUserName(), FHost.ClientSetting().getLastSTID() };
              return true;
          },
          [this](const TJson& aMsg) {
              FHost.MsgPubAgent().RequestMsg(std::make_unique<TMsgPubAgtReqData>(
                  aMsg, QString(), FHost.ClientSetting().getSessKey(), QString()));
          },
          [this]() -> const TPelkoRSA* { return RSAObj(); },
          [this](const QString& aRequestId, const QString& aNewId) {
              return DBMgr().AnswerMsgIdOf(aRequestId, aNewId);
          },
          { [this](
                const QString& aRoomId, const TJson& aMsg) { DBMgr().keepSecretRoomRefusal(aRoomId, aMsg); },
              [this](const QString& aRoomId) { DBMgr().forgetSecretRoomRefusal(aRoomId); } })
    , FUnanswered({ [this] { FHost.RequestPrivateSync(); }, [this] { return FHost.PrivateSyncRunsStarted(); },
          [this](const QString& aRoomId, const QString& aMsgId) {
              // The room may have gone since the message was sent. The store is updated in any
              // case, and only the notice to the room depends on it.
              TChatRoom* room = getChatRoom(aRoomId);
              // Unless the sync confirmed it meanwhile; a secret room's
              // invitation is kept by its room, not stored as a message.
              if (DBMgr().failUnsentMsg(aMsgId)) {
                  if (room)
                      room->msgNotTaken(aMsgId);
              } else if (room) {
                  room->InvitationNotTaken(aMsgId);
              }
          },
          [this](const QString& aRoomId) {
              if (TChatRoom* room = getChatRoom(aRoomId))
                  room->ExitNotTaken();
          } })
{
    // The time left to answer an invitation is measured on the server's clock, so each room has to
    // measure again when that clock moves.
    FServerClock.setOnMovedOn([this] {
        // A copy: what a room tells on the way may change the list.
        std::vector<std::shared_ptr<TChatRoom>> rooms;
        for (const auto& entry : FChatRoomList)
            rooms.push_back(entry.second);
        for (const std::shared_ptr<TChatRoom>& room : rooms)
            room->MeasureInvitation();
    });
    loadPictures();
    // Returns at once and the rooms load meanwhile; until the pair is handed over FRSAObj stays
    // null.
    StartKeyGeneration();
    loadChatRoomListFromDB();
    FEmoticonList = std::make_unique<TEmoticonCatalogue>(
        FHost.EmoticonStorePath(), FHost.ClientSetting().getTalkHost(), FHost.RestPort());
    // Set before the sync is started, so that its completion cannot come before there is a
    // handler.
    FEmoticonList->OnSynced = [this] { EmoticonListSynced(); };
    FEmoticonList->doEmoticonSync();
}

// The order matters. The windows go first, because each reports to ChatRoomFormDestroy, which
// still needs the room list and the store. The rooms follow, and then the worker is waited for.
TChatRoomMgr::~TChatRoomMgr()
{
    if (FCloseAllPrevImgViewer)
        FCloseAllPrevImgViewer();
    closeAllChatRoomForm();
    FEmoticonList.reset();
    FChatRoomList.clear();
    // The worker posts through FRSAHandOver as its last step, so it must have ended before that
    // object is freed below. If the pair is still being made, the destructor waits for it here.
    if (FRSAWorker.joinable())
        FRSAWorker.join();
    FRSAHandOver.reset();
    // No deferred exit may reach the freed manager.
    if (FWebCallBackMsgReceiver)
        TPMsgListernPool::Global().PutPMsgListner(FWebCallBackMsgReceiver);
}

void TChatRoomMgr::loadPictures()
{
    FGrpPicBitmap = LoadPicture(QStringLiteral(":/room/group_default_54.png"));
    FSecretRoomImg = LoadPicture(QStringLiteral(":/room/png_secret_58.png"));
}

// The worker puts the finished pair into FMadeRSA under the lock and posts; the posted call moves
// it on into FRSAObj. The worker therefore never touches FRSAObj, which can be read without the
// lock.
void TChatRoomMgr::StartKeyGeneration()
{
    // Made before the worker starts, since the worker may post as soon as it runs.
    FRSAHandOver = std::make_unique<TMainThreadCall>([this] {
        {
            // The inner block ends the lock before KeyPairReady is called, so the key exchange
            // does not run while holding it.
            const std::lock_guard lock(FMadeRSALock);
            FRSAObj = std::move(FMadeRSA);
        }
        if (FRSAObj)
            FKeyExchange.KeyPairReady();
    });
    // The host's maker is fetched here, on the calling thread, and moved into the worker, which
    // then needs no access to FHost.
    IChatRoomMgrHost::TKeyPairMaker make = FHost.KeyPairMaker();
    if (!make)
        make = [] {
            auto rsa = std::make_unique<TPelkoRSA>();
            rsa->SetKeyBits(rsakb_512);
            rsa->GenerateKey();
            return rsa;
        };
    FRSAWorker = std::jthread([this, make = std::move(make)] {
        // An exception that left the thread function would end the program. It is logged instead,
        // and nothing is posted, so FRSAObj remains null.
        try {
            std::unique_ptr<TPelkoRSA> rsa = make();
            if (!rsa) {
                AddLog(lolError, QStringLiteral("TChatRoomMgr.GenerateKey / no key pair"));
                return;
            }
            const std::lock_guard lock(FMadeRSALock);
            FMadeRSA = std::move(rsa);
        } catch (const std::exception& e) {
            AddLog(lolError,
                QStringLiteral("TChatRoomMgr.GenerateKey / Exception : ") + QString::fromUtf8(e.what()));
            return;
        }
        // Posted after the try block, where the lock has been released, so the receiving side does
        // not have to wait for it.
        FRSAHandOver->Post();
    });
}

// The rooms come first, because the invitations are given to them by room id. The rows are added
// with aIsNewRoom false, so loading does not write them back as new rooms.
void TChatRoomMgr::loadChatRoomListFromDB()
{
    // Each room reads its members' read dates, its unread count and its last
    // message: one read transaction for all of them.
    DBMgr().InOneRead([this] {
        std::vector<TChatRoomInfo> rows;
        DBMgr().getChatRooms(rows);
        for (TChatRoomInfo& row : rows) {
            // The room refuses to be written to until the syncs settle its exit.
            if (row.ExitPending)
                FUnanswered.KeepExit(row.RoomId);
            // The row is moved away here, so its exit flag and room id have to be read above.
            addChatRoom(std::move(row), false);
        }
        loadUnsentInvitations();
    });
    // Invitations an earlier run did not see reach the server (the syncs
    // tell), or that wait for their answer.
    for (auto& [roomId, msg] : DBMgr().getSecretRoomInvites()) {
        // An invitation whose room no longer exists has nobody to show it, so its stored copy is
        // removed.
        if (TChatRoom* room = getChatRoom(roomId))
            room->KeepStoredInvitation(std::move(msg));
        else
            DBMgr().forgetSecretRoomInvite(roomId);
    }
    // The user's refusals an earlier run did not see reach the server.
    try {
        FKeyExchange.RestoreRefusals(DBMgr().getSecretRoomRefusals());
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TChatRoomMgr.loadChatRoomListFromDB", e));
    }
}

// For each invitation that was not sent, gathers whom the invitations sent after it in the same
// room already named, as "talkId#userId", and gives both to the room. Someone invited again
// successfully can so be told from someone still missing.
void TChatRoomMgr::loadUnsentInvitations()
{
    // The rooms stand without it: a store that cannot tell leaves them as stored.
    try {
        TKeyedMsgList unsent;
        DBMgr().getUnsentInvitations(unsent);
        for (const TKeyedMsg& invitation : unsent) {
            TChatRoom* room = getChatRoom(invitation.Key);
            if (!room)
                continue;
            TKeyedMsgList sent;
            DBMgr().getSentInvitationsAfter(invitation.Key, dbjson::Text(invitation.Msg, "id"), sent);
            QStringList sentSince;
            for (const TKeyedMsg& later : sent)
                for (const TSimpleUser& invitee : TChatRoom::StoredInvitees(later.Msg))
                    sentSince << invitee.TalkId + u'#' + invitee.UserId;
            room->RestoreInvitation(invitation.Msg, sentSince);
        }
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TChatRoomMgr.loadUnsentInvitations", e));
    }
}

// The result is dereferenced without a test, so the host must have the user's own buddy before the
// manager is made: loading the rooms already asks for it.
TBuddy& TChatRoomMgr::Buddy() const
{
    return *FHost.BuddyMgr().Buddy();
}

QString TChatRoomMgr::MyTalkId() const
{
    return Buddy().TalkId();
}

QString TChatRoomMgr::MyTalkUserId() const
{
    return Buddy().getTalkUserId();
}

// Joins the prefix, the user's talk id and the local time to the millisecond. With "RM$", talk id
// 0012 and 7 May 2024, 08:09:10.123, the id is "RM$001220240507080910123".
QString TChatRoomMgr::NewRoomId(const char* aPrefix) const
{
    return QLatin1String(aPrefix) + MyTalkId() + QDateTime::currentDateTime().toString(kCompactTimeFormat);
}

QString TChatRoomMgr::getEmoticonBase64(const QString& aDir, const QString& aName) const
{
    return FEmoticonList->getEmoticonBase64(aDir, aName);
}

void TChatRoomMgr::EmoticonListSynced()
{
    // The catalogue arrives on a worker, often after the first windows opened.
    for (const auto& [roomId, form] : FChatRoomFormList)
        form->EmoticonListSynced();
}

// ---------------------------------------------------------------------------
// Rooms

TChatRoom& TChatRoomMgr::addChatRoom(TChatRoomInfo aInfo, bool aIsNewRoom)
{
    // Ids and names are parallel lists, matched by position. Ids "1#a;2#b" with the names "Kim"
    // give two against one, so all the names are made anew below.
    const QStringList ids = aInfo.RoomUsers.split(u';');
    QStringList names = aInfo.RoomUserNames.split(u';');
    if (ids.size() != names.size()) {
        // The row's names are out of step with its ids: name them again and repair the row.
        names.clear();
        // A member who is not among the buddies is named by the user id part of his id, which
        // keeps the two lists equally long.
        for (const QString& id : ids) {
            const TBuddy* buddy = BuddyMgr().getBuddy(getTalkIdByTalkNUserID(id));
            names << (buddy ? buddy->getUserName() : getUserIdByTalkNUserID(id));
        }
        aInfo.RoomUserNames = names.join(u';');
        DBMgr().updateRoomInfo(aInfo.RoomId, aInfo.RoomUsers, aInfo.RoomUserNames,
            aInfo.RecentSenderTalkUserId, QString(), aInfo.RecentMsgDate, false);
    }
    const TSimpleUserList users = MemberList(aInfo.RoomUsers, aInfo.RoomUserNames);
    // Whether the room is secret is read from its id. Passing the row spares the separate reads of
    // the read date and the last message.
    return addChatRoom(aInfo.RoomId, &users, getRoomType(aInfo.RoomId) == rtSecret, aIsNewRoom, &aInfo);
}

TChatRoom& TChatRoomMgr::addChatRoom(
    const QString& aRoomId, const TSimpleUserList* aUserList, bool aIsSecretRoom, bool aIsNewRoom)
{
    return addChatRoom(aRoomId, aUserList, aIsSecretRoom, aIsNewRoom, nullptr);
}

// The overloads above end here. aInfo is the stored row while rooms are loaded and null otherwise;
// without it the read date and the last message come from the store. The returned reference lasts
// only while the list or someone else holds the room.
TChatRoom& TChatRoomMgr::addChatRoom(const QString& aRoomId, const TSimpleUserList* aUserList,
    bool aIsSecretRoom, bool aIsNewRoom, const TChatRoomInfo* aInfo)
{
    auto room = std::make_shared<TChatRoom>(*this);
    QString roomId = aRoomId;
    // Noted before an id is filled in below, since afterwards a room just made by the user could
    // not be told from one that came with its id.
    const bool createdSecretRoom = roomId.isEmpty() && aIsSecretRoom;
    // Without an id, a secret room gets a new "SM$" id, and any other takes the "talkId#userId" of
    // its first member, which is how one-to-one rooms are named.
    if (roomId.isEmpty()) {
        if (aIsSecretRoom)
            roomId = NewRoomId("SM$");
        else if (aUserList && !aUserList->empty())
            roomId = aUserList->front().TalkId + u'#' + aUserList->front().UserId;
    }
    TDbMgr& db = DBMgr();
    const QDateTime readDate = aInfo ? aInfo->LastReadDate : db.getUnreadMsgDate(roomId);
    room->setRoomId(roomId, readDate);
    const TBuddy& me = Buddy();
    room->addTalkUser(TChatRoom::makeTalkUser(me.TalkId(), me.UserId(), me.getUserName()), readDate);
    if (aUserList && !aUserList->empty()) {
        // One read for all members: a group room has hundreds.
        const std::map<QString, QDateTime> readDates = db.getOtherMsgReadDates(roomId);
        for (const TSimpleUser& user : *aUserList) {
            const auto date = readDates.find(user.TalkId + u'#' + user.UserId);
            // A member with no stored read date gets the zero date, meaning nothing read yet.
            room->addTalkUser(TChatRoom::makeTalkUser(user.TalkId, user.UserId, user.UserName),
                date == readDates.end() ? TPelkoDateUtil::ZeroDateTime() : date->second);
        }
    }
    // Written only after the members are added, because the lists stored are the room's own.
    if (aIsNewRoom)
        db.updateRoomInfo(roomId, room->TalkUserIdList(), room->TalkUserIdNameList(), MyTalkUserId(),
            QString(), readDate, true);

    // A window of a replaced room shows the new one; the old room goes once nothing holds it.
    FChatRoomList[roomId] = room;
    if (IChatRoomForm* form = getChatRoomForm(roomId))
        form->setChatRoom(room);

    // The room has to be in FChatRoomList by now: getMsgBodyByMsgType finds the key for the last
    // message by looking the room up there.
    if (aInfo)
        room->setChatRoomInfo(*aInfo); // reads the last message with the room's own key
    else if (const auto last = db.getChatRoomLastMsg(roomId))
        room->setRecentMsgAndDate(
            getMsgBodyByMsgType(*last, true), TPelkoDateUtil::FullStrToDateTime(dbjson::Text(*last, "date")));
    // Raised once members and last message are set, so a listener sees the room filled.
    if (OnChatRoomAddEvent)
        OnChatRoomAddEvent(*room);
    // The user made this secret room: its members are invited to fetch the key.
    if (createdSecretRoom)
        doSecretRoomHandShake(roomId);
    return *room;
}

std::shared_ptr<TChatRoom> TChatRoomMgr::RoomPtr(const QString& aRoomId) const
{
    const auto it = FChatRoomList.find(aRoomId);
    return it == FChatRoomList.end() ? nullptr : it->second;
}

// The pointer does not keep the room alive. Code that goes on using a room while it may be
// removed, such as roomExit, takes RoomPtr instead.
TChatRoom* TChatRoomMgr::getChatRoom(const QString& aRoomId)
{
    return RoomPtr(aRoomId).get();
}

// Compares whole member lists as text, after sorting the wanted ids: "2#b;1#a" is looked for as
// "1#a;2#b". It relies on TalkUserIdList giving its ids in that same order, and a room with one
// member more or fewer does not match.
TChatRoom* TChatRoomMgr::getChatRoom(const QString& aTo, bool aOnlyGroupRoom)
{
    QStringList wanted = aTo.split(u';');
    wanted.sort();
    const QString normalised = wanted.join(u';');
    for (const auto& [id, room] : FChatRoomList) {
        if (room->TalkUserIdList() == normalised && (!aOnlyGroupRoom || room->GetChatRoomType() == rtGroup))
            return room.get();
    }
    return nullptr;
}

TChatRoom* TChatRoomMgr::getChatRoomByMembers(const QString& aTalkUserIds, bool aOnlyGroupRoom)
{
    return getChatRoom(aTalkUserIds, aOnlyGroupRoom);
}

std::vector<TChatRoom*> TChatRoomMgr::getChatRoomList(const TChatRoom* aExclude)
{
    // Oldest first by the wall-clock date and time of the latest message, a
    // room without one before all: the order of their "yyyymmddhhnnsszzz"
    // texts, without writing a text per room at every call.
    using TListOrder = std::pair<qint64, int>;
    std::vector<std::pair<TListOrder, TChatRoom*>> lines;
    for (const auto& [id, room] : FChatRoomList) {
        if (room.get() == aExclude)
            continue;
        const QDateTime& date = room->RecentDate();
        // The pair compares the day first and then the milliseconds within it. An invalid date
        // takes the lowest possible day and so sorts before every dated room.
        lines.emplace_back(date.isValid()
                ? TListOrder { date.date().toJulianDay(), date.time().msecsSinceStartOfDay() }
                : TListOrder { std::numeric_limits<qint64>::min(), 0 },
            room.get());
    }
    // Stable, so rooms with equal times, such as several without a message, keep the order of the
    // map from call to call.
    std::stable_sort(
        lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TChatRoom*> list;
    for (const auto& line : lines)
        list.push_back(line.second);
    return list;
}

// ---------------------------------------------------------------------------
// Windows

IChatRoomForm* TChatRoomMgr::getChatRoomForm(const QString& aRoomId) const
{
    const auto it = FChatRoomFormList.find(aRoomId);
    return it == FChatRoomFormList.end() ? nullptr : it->second;
}

// Makes the room too if it does not exist yet, and stores it as new. That happens before the
// factory is asked, so the room remains even when no window can be made and null is returned.
IChatRoomForm* TChatRoomMgr::makeChatRoomForm(
    const QString& aRoomId, const TSimpleUserList& aUserList, bool aIsSecretRoom)
{
    std::shared_ptr<TChatRoom> room = aRoomId.isEmpty() ? nullptr : RoomPtr(aRoomId);
    if (!room)
        room = RoomPtr(addChatRoom(aRoomId, &aUserList, aIsSecretRoom, true).RoomId());
    if (!FFormFactory)
        return nullptr;
    IChatRoomForm* form = FFormFactory(room->RoomId(), room->GetChatRoomType());
    if (!form)
        return nullptr;
    // The path goes in before the room, because setChatRoom builds the view and the window keeps
    // its position file in that folder.
    form->setAppSettingPath(FHost.AppSettingPath());
    form->setChatRoom(room);
    form->OnChatRoomDestroy = [this](const QString& aRoomID) { ChatRoomFormDestroy(aRoomID); };
    FChatRoomFormList[room->RoomId()] = form;
    return form;
}

// aIsCreated is true only if the window was made by this call. The forwarding methods depend on it
// to choose between queuing a message and sending it at once.
IChatRoomForm* TChatRoomMgr::showChatRoomForm(const QString& aRoomId, const TSimpleUserList& aUserList,
    bool aIsSecretRoom, bool& aIsCreated, bool /*aByNotiClick*/)
{
    aIsCreated = false;
    IChatRoomForm* form = aRoomId.trimmed().isEmpty() ? nullptr : getChatRoomForm(aRoomId);
    const bool existed = form != nullptr;
    if (!form) {
        form = makeChatRoomForm(aRoomId, aUserList, aIsSecretRoom);
        aIsCreated = form != nullptr;
    }
    if (!form)
        return nullptr;
    form->Show();
    // A window that was open already may be minimised or behind others, so it is also brought to
    // the front.
    if (existed)
        form->ShowByNotiClicked();
    return form;
}

// Unlike the overload with a member list, this one does not make a room: an unknown id gives null.
IChatRoomForm* TChatRoomMgr::showChatRoomForm(const QString& aRoomId, bool& aIsCreated, bool aByNotiClick)
{
    aIsCreated = false;
    const TChatRoom* room = getChatRoom(aRoomId);
    if (!room)
        return nullptr;
    return showChatRoomForm(room->RoomId(), MemberList(room->TalkUserIdList(), room->TalkUserIdNameList()),
        room->GetChatRoomType() == rtSecret, aIsCreated, aByNotiClick);
}

// Turns talk ids into the parallel id and name lists. Unknown buddies and the user himself are
// left out, so the result may be shorter than the input or empty; both lists are extended together
// and stay in step.
void TChatRoomMgr::MembersOf(const QStringList& aTalkIds, QString& aIds, QString& aNames) const
{
    QStringList ids, names;
    const QString myTalkId = MyTalkId();
    for (const QString& talkId : aTalkIds) {
        const TBuddy* buddy = FHost.BuddyMgr().getBuddy(talkId);
        if (!buddy || buddy->TalkId() == myTalkId)
            continue;
        ids << buddy->getTalkUserId();
        names << buddy->getUserName();
    }
    aIds = ids.join(u';');
    aNames = names.join(u';');
}

IChatRoomForm* TChatRoomMgr::showChatRoomForm(const QStringList& aTalkIds)
{
    QString roomId, ids, names;
    if (aTalkIds.size() == 1) {
        const TBuddy* buddy = BuddyMgr().getBuddy(aTalkIds.front());
        if (!buddy)
            return nullptr;
        // A one-to-one room has the other member's "talkId#userId" as its id, so the same string
        // serves as room id and member list.
        roomId = ids = buddy->getTalkUserId();
        names = buddy->getUserName();
    } else {
        MembersOf(aTalkIds, ids, names);
        // Only group rooms are searched, so a secret room with the same members is not opened by
        // mistake. Without a match a new id is made, and the room itself is created along with the
        // window.
        const TChatRoom* group = getChatRoom(ids, true);
        roomId = group ? group->RoomId() : NewRoomId("RM$");
    }
    bool created = false;
    return showChatRoomForm(roomId, MemberList(ids, names), false, created, false);
}

TChatRoom* TChatRoomMgr::showChatRoomForm(const QString& aRoomId, const TSimpleUserList& aUsers, bool aSecret)
{
    // An empty id asks for a new room of these members: a secret room, the
    // one-to-one room of a single member, or a new group room.
    QString roomId = aRoomId;
    // A secret room is added here already, since its id is made inside addChatRoom; the call below
    // then finds it by that id. The other cases only need their id worked out, and the room
    // follows with its window.
    if (roomId.isEmpty() && aSecret)
        roomId = addChatRoom(QString(), &aUsers, true, true).RoomId();
    else if (roomId.isEmpty() && aUsers.size() == 1)
        roomId = aUsers.front().TalkId + u'#' + aUsers.front().UserId;
    else if (roomId.isEmpty() && !aUsers.empty())
        roomId = NewRoomId("RM$");
    if (roomId.isEmpty())
        return nullptr;
    bool created = false;
    // Without a window factory the room is still made.
    const IChatRoomForm* form = showChatRoomForm(roomId, aUsers, aSecret, created, false);
    return form ? form->getChatRoom() : getChatRoom(roomId);
}

// Opens the room of a macro. If it exists, the user is asked whether members of aToList who are
// not in it should be invited; otherwise it is made under aRoomId with those of aToList who are
// known buddies. A secret room is opened with the members it has.
void TChatRoomMgr::showChatRoomFormByMacro(const QString& aRoomId, const QString& aToList)
{
    QString ids, names;
    if (TChatRoom* room = getChatRoom(aRoomId)) {
        ids = room->TalkUserIdList();
        names = room->TalkUserIdNameList();
        // A quick comparison of the texts. Lists that differ only in order also get past it, but
        // then nobody is missing and no question is asked. With "1#a;2#b" in the room and
        // "1#a;3#c" wanted, only "3#c" is asked about, and "2#b" stays.
        if (ids != aToList && !room->IsSecret()) {
            const QStringList held = ids.split(u';');
            QStringList missing;
            for (const QString& id : aToList.split(u';', Qt::SkipEmptyParts))
                if (!held.contains(id))
                    missing << id;
            const QString question = QStringLiteral("본 매크로 대화방에 [")
                + BuddyMgr().convertIdsToNames(missing.join(u';'), QStringLiteral(", "))
                + QStringLiteral("] 님이 존재하지 않습니다. 초대하시겠습니까?");
            if (!missing.isEmpty() && OnAskUserEvent && OnAskUserEvent(question)) {
                TChatRoom::TOptJson invitation;
                room->AddUserFromUI(missing.join(u';'), invitation);
                if (invitation && room->OnChatRoomAddManualMsgEvent)
                    room->OnChatRoomAddManualMsgEvent(*invitation, swBottom);
                // Read again, because the invitation may have changed the members.
                ids = room->TalkUserIdList();
                names = room->TalkUserIdNameList();
            }
        }
    } else {
        QStringList talkIds;
        for (const QString& id : aToList.split(u';', Qt::SkipEmptyParts))
            talkIds << getTalkIdByTalkNUserID(id);
        MembersOf(talkIds, ids, names);
    }
    bool created = false;
    showChatRoomForm(aRoomId, MemberList(ids, names), getRoomType(aRoomId) == rtSecret, created, false);
}

// Reached through the window's OnChatRoomDestroy while the window is being destroyed. A room that
// counts as empty goes with its window, from the store as well as the list; any other room stays
// and only loses its window entry.
void TChatRoomMgr::ChatRoomFormDestroy(const QString& aRoomID)
{
    if (aRoomID.trimmed().isEmpty())
        return;
    if (TChatRoom* room = getChatRoom(aRoomID); room && room->getIsEmptyRoom()) {
        DBMgr().deleteRoomInfos(aRoomID, room->IsSecret());
        // Raised before the room is erased, so a listener can still look it up by its id.
        if (OnChatRoomDelEvent)
            OnChatRoomDelEvent(aRoomID);
        FChatRoomList.erase(aRoomID);
    }
    removeChatRoomForm(aRoomID);
}

void TChatRoomMgr::removeChatRoomForm(const QString& aRoomId)
{
    FChatRoomFormList.erase(aRoomId);
}

void TChatRoomMgr::closeAllChatRoomForm()
{
    // The ids are copied first, because each CloseNow comes back through ChatRoomFormDestroy and
    // erases its entry, which would break a loop over the map itself.
    std::vector<QString> ids;
    for (const auto& entry : FChatRoomFormList)
        ids.push_back(entry.first);
    // Each window reports its going through ChatRoomFormDestroy.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        getChatRoomForm(*it)->CloseNow();
    FChatRoomFormList.clear();
}

// ---------------------------------------------------------------------------
// Forwarding

void TChatRoomMgr::ForwardMessageToRooms(const QString& aMsgID, const QStringList& aToRoomIDList)
{
    // Looked up once before any window is opened, so an unknown message opens nothing.
    const auto msg = DBMgr().getMsgByMsgId(aMsgID);
    if (!msg)
        return;
    for (const QString& roomId : aToRoomIDList) {
        bool created = false;
        // A room id that is not in the list gives a null window, which ForwardMessage passes over,
        // and the loop goes on with the next room.
        IChatRoomForm* form = showChatRoomForm(roomId, created, false);
        ForwardMessage(form, *msg, aMsgID, roomId, created);
    }
}

void TChatRoomMgr::ForwardMessageToUsers(const QString& aMsgID, const QStringList& aToTalkIDList)
{
    QString roomId, ids, names;
    if (aToTalkIDList.size() == 1) {
        const TBuddy* buddy = BuddyMgr().getBuddy(aToTalkIDList.front());
        if (!buddy)
            return;
        roomId = ids = buddy->getTalkUserId();
        names = buddy->getUserName();
    } else {
        MembersOf(aToTalkIDList, ids, names);
        // Any kind of room with exactly these members will do here, a secret one included, which
        // is why its type is read from the id below.
        const TChatRoom* room = getChatRoom(ids, false);
        roomId = room ? room->RoomId() : NewRoomId("RM$");
    }
    bool created = false;
    IChatRoomForm* form
        = showChatRoomForm(roomId, MemberList(ids, names), getRoomType(roomId) == rtSecret, created, false);
    // The window is already open at this point, so the room is shown even if the message can no
    // longer be found.
    if (const auto msg = DBMgr().getMsgByMsgId(aMsgID))
        ForwardMessage(form, *msg, aMsgID, roomId, created);
}

// Chooses what to send by the message's content: an attachment first, then text, then an emoticon.
// A window just made has a view that may not be ready, so its messages are reserved and sent
// later; one that was open sends them at once.
void TChatRoomMgr::ForwardMessage(IChatRoomForm* aForm, const TJson& aJsonMsg, const QString& aMsgID,
    const QString& aRoomID, bool aIsCreated)
{
    if (!aForm || !aJsonMsg.is_object())
        return;
    const auto sendText = [&](const QString& aText) {
        if (aIsCreated)
            aForm->ReserveForwardTextMsg(aText);
        else
            aForm->doMsgSend(aText, false);
    };
    if (aJsonMsg.contains("attach")) {
        // The file is sent anew from the copy saved on this device, not by passing on the address
        // of the original.
        const QString file = DBMgr().GetSavedFileName(aMsgID);
        if (aIsCreated)
            aForm->ReserveForwardAttachMsg(file);
        else
            aForm->doMsgSend(file, true);
        return;
    }
    const TChatRoom* target = getChatRoom(aRoomID);
    if (!target)
        return;
    if (dbjson::Text(aJsonMsg, "type") != QLatin1String("EMOTICON")) {
        // Decrypted with the key of the room the message came from, not that of the target, which
        // applies its own when sending.
        const QString body = DecryptJsonBodyField(aJsonMsg, RoomKeyOf(aJsonMsg));
        // The sender's name is put before the text if he is a buddy, in a shorter form for the
        // memo room. An unknown sender gets a general label without a name.
        const TBuddy* sender = BuddyMgr().getBuddy(getTalkIdByTalkNUserID(dbjson::Text(aJsonMsg, "from")));
        if (!sender)
            sendText(QStringLiteral("전달 : ") + body);
        else if (target->IsMemoChatRoom())
            sendText(sender->getUserName() + QStringLiteral(" : ") + body);
        else
            sendText(sender->getUserName() + QStringLiteral("님의 메시지 전달 : ") + body);
        return;
    }
    const auto emoticon = aJsonMsg.find("emoticon");
    // Without an emoticon object there is no picture to pass on, so a fixed notice goes out as
    // text.
    if (emoticon == aJsonMsg.end() || !emoticon->is_object()) {
        sendText(QStringLiteral("구버전 이모티콘입니다."));
        return;
    }
    if (aIsCreated)
        aForm->ReserveForwardEmoticonMsg(*emoticon);
    else
        aForm->doEmoticonSend(*emoticon);
}

// Works out the message's room from its fields and the user's own id. The key is empty if that
// room is not in the list.
QString TChatRoomMgr::RoomKeyOf(const TJson& aJsonMsg)
{
    const TChatRoom* room = getChatRoom(getRoomIdByJsonMsg(aJsonMsg, MyTalkUserId()));
    return room ? room->SecretKey() : QString();
}

QString TChatRoomMgr::getMsgBodyByMsgType(const TJson& aJsonMsg, bool aDoDecrypyBody)
{
    static const QStringList textTypes { QStringLiteral("TEXT"), QStringLiteral("HTML"),
        QStringLiteral("GWLINK"), QStringLiteral("VCARD"), QStringLiteral("RVCARD") };
    // Only these types can skip decryption and return the stored body as it is. For other types
    // aDoDecrypyBody makes no difference: they go through MsgBodyByMsgType.
    if (!aDoDecrypyBody && textTypes.contains(dbjson::Text(aJsonMsg, "type")))
        return dbjson::Text(aJsonMsg, "body");
    return MsgBodyByMsgType(aJsonMsg, RoomKeyOf(aJsonMsg));
}

qint64 TChatRoomMgr::GetFileUploadLimitBytes()
{
    return ClientSetting().getFileUploadLimit();
}

// ---------------------------------------------------------------------------
// Leaving a room

void TChatRoomMgr::tryExit(const QString& aRoomId)
{
    // Posted rather than done here, because the request may come from the very room or window that
    // roomExit lets go of, and that must not happen while its own code is still running.
    PushAsyncMsg(std::make_unique<TPMsgChatRoomMgr>(wccRoomExit, aRoomId));
}

void TChatRoomMgr::RemoveChatRoom(const QString& aRoomId)
{
    tryExit(aRoomId);
}

void TChatRoomMgr::ExitUnanswered(const QString& aRoomId)
{
    FUnanswered.AddExit(aRoomId);
}

void TChatRoomMgr::PublishUnanswered(const QString& aRoomId, const QString& aMsgId)
{
    FUnanswered.AddMessage(aRoomId, aMsgId);
}

void TChatRoomMgr::PrivateSyncEnded(quint64 aRunNumber, bool aAnswered)
{
    // Settles what AddExit and AddMessage left waiting. The rooms concerned are told through the
    // callbacks given to FUnanswered in the constructor.
    FUnanswered.RunEnded(aRunNumber, aAnswered);
}

void TChatRoomMgr::SecretRoomInvitationTaken(
    const QString& aRoomId, const QString& aMsgId, const QDateTime& aDate)
{
    if (TChatRoom* room = getChatRoom(aRoomId))
        room->InvitationTaken(aMsgId, aDate);
}

void TChatRoomMgr::PushAsyncMsg(std::unique_ptr<TPMsgChatRoomMgr> aObj)
{
    // The receiver is fetched from the pool at the first use and kept for later messages; the
    // destructor gives it back.
    if (!FWebCallBackMsgReceiver) {
        FWebCallBackMsgReceiver = TPMsgListernPool::Global().GetPMsgListner();
        FWebCallBackMsgReceiver->SetOnReceive(
            [this](std::unique_ptr<TPMsgObj> aMsg) { WebCallBackMsgReceive(std::move(aMsg)); });
    }
    FWebCallBackMsgReceiver->PushMsg(std::move(aObj));
}

void TChatRoomMgr::WebCallBackMsgReceive(std::unique_ptr<TPMsgObj> aObj)
{
    // A message of another class or command is ignored, and is freed when aObj goes out of scope.
    const auto* msg = dynamic_cast<const TPMsgChatRoomMgr*>(aObj.get());
    if (msg && msg->CmdType == wccRoomExit)
        roomExit(msg->RoomId);
}

// A secret room loses its messages in every case; for other rooms the option decides, and counts
// as on when it is not set.
bool TChatRoomMgr::LeftRoomLosesMsgs(bool aIsSecret)
{
    return aIsSecret || AppOption().getBoolOption(aotEnableMsgDel, true);
}

void TChatRoomMgr::roomExit(const QString& aRoomId)
{
    // Held until the end of the method, because erasing the list entry below could otherwise free
    // the room while it is still in use.
    const std::shared_ptr<TChatRoom> room = RoomPtr(aRoomId);
    if (!room)
        return;
    room->setMsgUnreadCnt(0);
    DBMgr().deleteRoomInfos(aRoomId, LeftRoomLosesMsgs(room->IsSecret()));
    if (OnChatRoomDelEvent)
        OnChatRoomDelEvent(aRoomId);
    if (IChatRoomForm* form = getChatRoomForm(aRoomId)) {
        // Detached first: the released window outlives neither the room nor this manager's handler.
        form->OnChatRoomDestroy = nullptr;
        form->setChatRoom(nullptr);
        form->Release();
    }
    FChatRoomList.erase(aRoomId);
    // The window's handler was detached above, so ChatRoomFormDestroy will not run for it and the
    // entry has to be taken out here.
    removeChatRoomForm(aRoomId);
    // Asked of the server behind any title change before it; nobody waits for it.
    TIndvSettings::UpdateRoomTitle(aRoomId, QString());
}

// ---------------------------------------------------------------------------
// Passing changes on

void TChatRoomMgr::updateBuddyProfile(TBuddy& aBuddy)
{
    updateBuddyProfiles({ &aBuddy });
}

// Takes many changes in one pass over the rooms. If a talk id occurs twice, the later entry
// replaces the earlier one.
void TChatRoomMgr::updateBuddyProfiles(const std::vector<TBuddy*>& aBuddies)
{
    QHash<QString, TBuddy*> changed;
    QSet<QString> talkIds;
    for (TBuddy* buddy : aBuddies) {
        changed.insert(buddy->TalkId(), buddy);
        talkIds.insert(buddy->TalkId());
    }
    // Null unless the user's own profile is among the changes. The user belongs to every room, so
    // that change goes to all of them without a member search.
    TBuddy* me = changed.value(MyTalkId());
    // Held here: a window told of a change may close its room.
    std::vector<std::shared_ptr<TChatRoom>> rooms;
    rooms.reserve(FChatRoomList.size());
    for (const auto& entry : FChatRoomList)
        rooms.push_back(entry.second);
    for (const auto& room : rooms) {
        if (me)
            room->updateBuddyProfiel(*me);
        // Other buddies are passed only to the rooms they are in. The user is skipped here, having
        // been handled just above.
        for (const QString& talkId : room->MembersAmong(talkIds))
            if (TBuddy* buddy = changed.value(talkId); buddy && buddy != me)
                room->updateBuddyProfiel(*buddy);
    }
}

void TChatRoomMgr::updateChatRoomTitle(TChatRoom& aChatRoom)
{
    if (OnChatRoomTitleUpdateEvent)
        OnChatRoomTitleUpdateEvent(aChatRoom);
}

void TChatRoomMgr::updateDomainPolicy()
{
    for (const auto& entry : FChatRoomFormList)
        entry.second->updateDomainPolicy();
}

// ---------------------------------------------------------------------------
// IChatRoomOwner

TDbMgr& TChatRoomMgr::DBMgr()
{
    return FHost.DBMgr();
}

TTalkClientSetting& TChatRoomMgr::ClientSetting()
{
    return FHost.ClientSetting();
}

TBuddyMgr& TChatRoomMgr::BuddyMgr()
{
    return FHost.BuddyMgr();
}

TClientMsgPubAgent& TChatRoomMgr::MsgPubAgent()
{
    return FHost.MsgPubAgent();
}

TClientHttpDownloadAgent& TChatRoomMgr::DownloadAgent()
{
    return FHost.DownloadAgent();
}

QString TChatRoomMgr::GetFileStorePath()
{
    return FHost.GetFileStorePath();
}

QString TChatRoomMgr::getStoreUniqueFileName(const QString& aPreName, const QString& aExtName)
{
    return FHost.getStoreUniqueFileName(aPreName, aExtName);
}

QString TChatRoomMgr::Authenticator()
{
    return FHost.Authenticator();
}

// aPath must begin with a slash, as it is put directly behind the port.
QString TChatRoomMgr::TalkRestUrl(const QString& aPath)
{
    return QStringLiteral("http://%1:%2%3")
        .arg(ClientSetting().getTalkHost())
        .arg(FHost.RestPort())
        .arg(aPath);
}

void TChatRoomMgr::ChatRoomModified(TChatRoom& aChatRoom)
{
    if (OnChatRoomModEvent)
        OnChatRoomModEvent(aChatRoom);
}

void TChatRoomMgr::MsgUnreadCntChanged(const QString& aRoomId, int aMsgCnt)
{
    if (OnMsgUnreadCntEvent)
        OnMsgUnreadCntEvent(aRoomId, aMsgCnt);
}

void TChatRoomMgr::ChatRoomTitleChanged(TChatRoom& aChatRoom)
{
    updateChatRoomTitle(aChatRoom);
}

void TChatRoomMgr::closeMsgNoti(const QString& aRoomId)
{
    // The host may have no notifier, in which case there is nothing to close.
    if (TMsgNotiMgr* noti = FHost.MsgNotiMgr())
        noti->closeMsgNoti(aRoomId);
}

void TChatRoomMgr::openGWWebPage(
    const QString& aUrl, const QString& aParam, const QString& aTmpFileName, bool aReqDir)
{
    FHost.openGWWebPage(aUrl, aParam, aTmpFileName, aReqDir);
}
