// The room manager inside a signed-in session against the stand-in server:
// synced and pushed messages become rooms with unread counts, latest messages
// and notifications; rooms are left and replaced under open windows; publish
// results reach the rooms; deactivation frees the manager and its windows.
#include "core/room/ChatRoomMgr.h"
#include "comm/notilink/MsgNotiMgr.h"
#include "comm/presence/PMMonLogindObj.h"
#include "core/room/ChatRoom.h"
#include "core/room/ServerClock.h"
#include "core/session/TalkMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/base/SyncIni.h"
#include "foundation/client/ClientLib.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/comm/presence/FakePresenceClock.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace sessiontest;
using testsupport::StandInServer;
using testsupport::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto kSyncTimeout = std::chrono::seconds(20);
constexpr char kPark[] = "park@b.com";
constexpr char kParkTalkId[] = "T300";
const QString kPeerRoom = QStringLiteral("T200#lee@b.com");

struct TNotice {
    ENotiType Type;
    QString Id;
    QString Title;
    QString Body;
};

// The desktop's notification centre does not run here: this one records.
class TRecordingCenter : public TMsgNotiCenter {
public:
    explicit TRecordingCenter(std::vector<TNotice>& aNotices)
        : FNotices(aNotices)
    {
    }
    void addNotiMsg(ENotiType aNotiType, const QString& aUniqueId, const QString& aNotiTitle,
        const QString& aNotiBody, const QString&, const QDateTime&, QImage, bool, QImage) override
    {
        FNotices.push_back({ aNotiType, aUniqueId, aNotiTitle, aNotiBody });
    }
    void Click(const QString& aUniqueId)
    {
        auto info = std::make_unique<TMsgNotiInfo>();
        info->NotiType = ntMsg;
        info->UniqueId = aUniqueId;
        FOnMsgNotiOKClickEvent(std::move(info));
    }

private:
    std::vector<TNotice>& FNotices;
};

// A chat window as the user interface makes one; it records what the manager asks.
class TFakeChatForm : public IChatRoomForm {
public:
    explicit TFakeChatForm(std::vector<std::string>& aLog)
        : FLog(aLog)
    {
    }
    ~TFakeChatForm() override
    {
        const QString roomId = Room ? Room->RoomId() : QString();
        Room.reset();
        FLog.push_back("destroyed");
        if (OnChatRoomDestroy)
            OnChatRoomDestroy(roomId);
    }
    void setAppSettingPath(const QString&) override { }
    void setChatRoom(std::shared_ptr<TChatRoom> aChatRoom) override { Room = std::move(aChatRoom); }
    TChatRoom* getChatRoom() const override { return Room.get(); }
    void Show() override { FLog.push_back("show"); }
    void ShowByNotiClicked() override { FLog.push_back("forward"); }
    bool IsActive() const override { return Active; }
    void doMsgSend(const QString& aText, bool) override { FLog.push_back("send " + aText.toStdString()); }
    void doEmoticonSend(const TJson&) override { }
    void ReserveForwardTextMsg(const QString& aText) override
    {
        FLog.push_back("reserve " + aText.toStdString());
    }
    void ReserveForwardAttachMsg(const QString&) override { }
    void ReserveForwardEmoticonMsg(TJson) override { }
    void updateDomainPolicy() override { }
    void EmoticonListSynced() override { }
    void Release() override
    {
        FLog.push_back("release");
        QMetaObject::invokeMethod(
            qApp, [this] { delete this; }, Qt::QueuedConnection);
    }
    void CloseNow() override { delete this; }

    std::shared_ptr<TChatRoom> Room;
    bool Active = false;

private:
    std::vector<std::string>& FLog;
};

// A text message of the room aRoomId (empty: the one-to-one room) from aFrom to aTo.
Json TextMessage(const std::string& aId, const std::string& aFrom, const std::string& aFromName,
    const std::string& aTo, const std::string& aToNames, const std::string& aBody,
    const std::string& aRoomId = "")
{
    return { { "mcmd", "imsg" }, { "scmd", "wr" }, { "id", aId }, { "from", aFrom }, { "fromn", aFromName },
        { "to", aTo }, { "ton", aToNames }, { "stid", "PEER-STID" }, { "ver", 2 }, { "rcnt", 1 },
        { "type", "TEXT" }, { "body", aBody }, { "rmid", aRoomId } };
}

Json PeerText(const std::string& aId, const std::string& aBody)
{
    // The sender names a one-to-one room by its peer: the user.
    return TextMessage(aId, PeerTalkUserId(), "이영희", MyTalkUserId(), "김민수", aBody, MyTalkUserId());
}

class ChatRoomMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AddUsers(server);
        server.addUser(kPark, kParkTalkId, { { "password", kPassword }, { "name", "박지성" } });
        server.addUser("choi@b.com", "T400",
            { { "password", kPassword }, { "name", "최유리" },
                { "profile",
                    { { "ftype", 0 },
                        { "fprofile",
                            { { "pver", 1 }, { "pname", "최유리" }, { "userid", "choi@b.com" } } } } } });
    }
    void TearDown() override { mgr.reset(); }

    // A session whose notices and windows are recorded from its activation on.
    void MakeSession()
    {
        mgr = std::make_unique<TTalkMgr>(EndpointsOf(server));
        mgr->setOnTalkMgrActiveEvent([this](bool aActive) {
            if (!aActive || !mgr->ChatRoomMgr())
                return;
            auto center = std::make_unique<TRecordingCenter>(notices);
            centre = center.get();
            mgr->MsgNotiMgr()->setNotiCenter(std::move(center));
            TChatRoomMgr& rooms = *mgr->ChatRoomMgr();
            rooms.setChatRoomFormFactory([this](const QString&, ERoomType) {
                auto* form = new TFakeChatForm(windowLog);
                lastForm = form;
                return form;
            });
            rooms.OnChatRoomAddEvent = [this](TChatRoom& aRoom) { roomEvents.push_back("add " + Id(aRoom)); };
            rooms.OnChatRoomModEvent = [this](TChatRoom& aRoom) { roomEvents.push_back("mod " + Id(aRoom)); };
            rooms.OnChatRoomDelEvent
                = [this](const QString& aRoomId) { roomEvents.push_back("del " + aRoomId.toStdString()); };
            rooms.OnMsgUnreadCntEvent = [this](const QString& aRoomId, int aCnt) { unread[aRoomId] = aCnt; };
        });
    }

    void SignIn()
    {
        MakeSession();
        SignInOnTheSession();
    }
    // The sign-in screens' steps on the session there is (after a sign-out, say).
    void SignInOnTheSession()
    {
        ASSERT_EQ(mgr->doLoginProcessInit(kMe), 0);
        ASSERT_EQ(
            mgr->doLoginProcess(QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0),
            0);
        // The rooms come with the activation, which starts the sync anew.
        ASSERT_TRUE(waitUntil([this] { return mgr->ChatRoomMgr() && mgr->IsMsgSynced(); }, kSyncTimeout));
    }

    void Restart()
    {
        mgr.reset();
        MakeSession();
        ASSERT_TRUE(mgr->StartWithDevAuthInfo(kMe));
        ASSERT_TRUE(waitUntil([this] { return mgr->IsMsgSynced(); }, kSyncTimeout));
    }

    // Publishes a message with its push notification and waits until its room shows it.
    void Deliver(const Json& aMsg, const QString& aRoomId)
    {
        server.call("/msg/inject", { { "msg", aMsg } });
        const QString body = QString::fromStdString(aMsg["body"].get<std::string>());
        ASSERT_TRUE(waitUntil(
            [&] {
                const TChatRoom* room = Rooms().getChatRoom(aRoomId);
                return room
                    && room->RecentSenderTalkUserId()
                    == QString::fromStdString(aMsg["from"].get<std::string>())
                    && (room->IsSecret() || room->RecentMsg() == body);
            },
            kSyncTimeout));
    }

    TChatRoomMgr& Rooms() const { return *mgr->ChatRoomMgr(); }
    static std::string Id(const TChatRoom& aRoom) { return aRoom.RoomId().toStdString(); }

    // A fault on the publish path for invitations alone: the session's own
    // publishes (the chart request, the join broadcast, read receipts) are
    // answered as usual whenever they go.
    static Json InvitationOnly(const Json& aFault)
    {
        return StandInServer::onlyFor({ { "scmd", "iv" } }, aFault);
    }
    // A new group room of the user with 이영희 and 박지성, its window open.
    TChatRoom& OpenGroupRoom() const
    {
        TChatRoom* room = Rooms().showChatRoomForm(QStringLiteral("RM$T10020261214090000000"),
            { TSimpleUser(kPeerRoom, QStringLiteral("이영희")),
                TSimpleUser(QStringLiteral("T300#park@b.com"), QStringLiteral("박지성")) },
            false);
        EXPECT_NE(room, nullptr);
        return *room;
    }
    // The stored state of a message of the room; -1 when the room has none of that id.
    int StoredState(const TChatRoom& aRoom, const std::string& aMsgId) const
    {
        TKeyedMsgList list;
        bool more = false;
        mgr->DBMgr()->getMsgListLimit(aRoom.RoomId(), 50, list, more);
        for (const TKeyedMsg& entry : list)
            if (entry.Msg.value("id", "") == aMsgId)
                return entry.Msg.value("msgstate", -1);
        return -1;
    }
    // The copies of a message in a user's private table of the server.
    Json ServerCopies(const char* aTalkId, const std::string& aMsgId) const
    {
        const Json table = server.call("/table/get", { { "talkid", aTalkId }, { "tbl", "im" } });
        Json copies = Json::array();
        for (const Json& msg : table["messages"])
            if (msg.value("id", "") == aMsgId)
                copies.push_back(msg);
        return copies;
    }
    // A message's publish outcomes, as its room reports them.
    using TOutcomes = std::vector<std::pair<EMsgStatus, QDateTime>>;
    // The one-to-one room with 이영희, its window open.
    TChatRoom& PeerRoom() const
    {
        return *Rooms().showChatRoomForm(
            kPeerRoom, { TSimpleUser(kPeerRoom, QStringLiteral("이영희")) }, false);
    }
    // A text (or with aIsFile the file at aText) to 이영희: its id, and its
    // publish outcomes recorded in aOutcomes; empty when nothing was sent.
    std::string SendToPeer(const QString& aText, bool aIsFile, TOutcomes& aOutcomes) const
    {
        TChatRoom& room = PeerRoom();
        TChatRoom::TOptJson sent;
        room.trySendMsg(aText, sent, aIsFile, QString());
        if (!sent)
            return {};
        room.OnMsgPubCompleteEvent = [&aOutcomes, id = sent->value("id", "")](
                                         const QString& aId, const QDateTime& aDate, EMsgStatus aStatus) {
            if (aId.toStdString() == id)
                aOutcomes.emplace_back(aStatus, aDate);
        };
        return sent->value("id", "");
    }
    // 최유리 (T400) invited from aFrom: the room that shows the invitation and
    // its id; the room's publish outcomes of it are recorded in aOutcomes.
    struct TInvitation {
        TChatRoom* Room = nullptr;
        std::string Id;
        Json Shown;
    };
    TInvitation InviteChoi(TChatRoom& aFrom, TOutcomes& aOutcomes) const
    {
        TChatRoom::TOptJson shown;
        aFrom.AddUserFromUI(QStringLiteral("T400"), shown);
        if (!shown)
            return {};
        TInvitation invitation { Rooms().getChatRoom(QString::fromStdString(shown->value("rmid", ""))),
            shown->value("id", ""), *shown };
        // Outcomes come on later turns of the event loop.
        if (invitation.Room)
            invitation.Room->OnMsgPubCompleteEvent = [&aOutcomes, id = invitation.Id](const QString& aId,
                                                         const QDateTime& aDate, EMsgStatus aStatus) {
                if (aId.toStdString() == id)
                    aOutcomes.emplace_back(aStatus, aDate);
            };
        return invitation;
    }
    // The user's message of aScmd: a text (or with aIsFile the file at aText)
    // to 이영희, or 최유리's invitation into a new group room. Its room and id
    // (empty when nothing was sent); its outcomes are recorded in aOutcomes.
    struct TSent {
        TChatRoom* Room = nullptr;
        std::string Id;
    };
    TSent SendOwn(const char* aScmd, const QString& aText, bool aIsFile, TOutcomes& aOutcomes) const
    {
        if (std::string(aScmd) == "wr")
            return { &PeerRoom(), SendToPeer(aText, aIsFile, aOutcomes) };
        const TInvitation invitation = InviteChoi(OpenGroupRoom(), aOutcomes);
        return { invitation.Room, invitation.Id };
    }

    testsupport::TempHome home;
    StandInServer server;
    std::unique_ptr<TTalkMgr> mgr;
    std::vector<TNotice> notices;
    TRecordingCenter* centre = nullptr;
    std::vector<std::string> windowLog;
    TFakeChatForm* lastForm = nullptr;
    std::vector<std::string> roomEvents;
    std::map<QString, int> unread;
};

TEST_F(ChatRoomMgrTest, SyncedMessagesBecomeRoomsAndNotifyOnlyAfterTheFirstSync)
{
    SignIn();
    ASSERT_NE(mgr->MacroMgr(), nullptr);
    EXPECT_TRUE(Rooms().getChatRoomList().empty());

    // A push brings the peer's first messages: a new room, counted and announced.
    Deliver(PeerText("A1", "안녕하세요"), kPeerRoom);
    Deliver(PeerText("A2", "회의는 3시입니다"), kPeerRoom);
    const TChatRoom* room = Rooms().getChatRoom(kPeerRoom);
    EXPECT_EQ(room->MsgUnreadCnt(), 2);
    EXPECT_EQ(unread[kPeerRoom], 2);
    EXPECT_EQ(room->TalkUserIdList(), kPeerRoom);
    EXPECT_EQ(roomEvents.front(), "add T200#lee@b.com");
    EXPECT_NE(std::find(roomEvents.begin(), roomEvents.end(), "mod T200#lee@b.com"), roomEvents.end());
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices.back().Id, kPeerRoom);
    EXPECT_EQ(notices.back().Title, QStringLiteral("이영희"));
    EXPECT_EQ(notices.back().Body, QStringLiteral("회의는 3시입니다"));

    // Clicking the notice opens the room's window; a second click brings it forward.
    centre->Click(kPeerRoom);
    centre->Click(kPeerRoom);
    EXPECT_EQ(windowLog, (std::vector<std::string> { "show", "show", "forward" }));
    ASSERT_NE(lastForm, nullptr);
    EXPECT_EQ(lastForm->getChatRoom(), room);

    // While that window is active, new messages do not pop up.
    lastForm->Active = true;
    Deliver(PeerText("A3", "확인했습니다"), kPeerRoom);
    EXPECT_EQ(notices.size(), 2u);

    // What arrived while the program was closed is the backlog of the next start: no notice.
    server.call("/msg/inject", { { "msg", PeerText("B1", "늦은 메시지") }, { "notify", false } });
    notices.clear();
    Restart();
    room = Rooms().getChatRoom(kPeerRoom);
    ASSERT_NE(room, nullptr) << "rooms are loaded from the store";
    EXPECT_EQ(room->RecentMsg(), QStringLiteral("늦은 메시지"));
    EXPECT_EQ(room->MsgUnreadCnt(), 4);
    EXPECT_TRUE(notices.empty());

    Deliver(PeerText("B2", "다시 시작"), kPeerRoom);
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(Rooms().getChatRoom(kPeerRoom)->MsgUnreadCnt(), 5);
}

// The notice of a secret room shows what its room list line shows: the text
// decrypted under the room key. The log never sees that text.
TEST_F(ChatRoomMgrTest, ASecretRoomsNoticeCarriesItsDecryptedTextAndTheLogNone)
{
    commtest::LogCapture log(home.file("log"));
    SignIn();
    const QString roomId = QStringLiteral("SM$T20020261214101010101");
    const QString roomKey = QStringLiteral("AbCdEfGhIjKlMnOp");
    const TSimpleUserList peer { TSimpleUser(
        QString::fromStdString(PeerTalkUserId()), QStringLiteral("이영희")) };
    Rooms().addChatRoom(roomId, &peer, true, false).setSecretKey(roomKey);
    const QString secretText = QStringLiteral("비밀 내용 / sealed words");
    Json sealed = TextMessage("S1", PeerTalkUserId(), "이영희", MyTalkUserId(), "김민수",
        secretText.toStdString(), roomId.toStdString());
    EncryptJsonBodyField(sealed, roomKey);
    Deliver(sealed, roomId);

    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Id, roomId);
    EXPECT_EQ(notices[0].Title, QStringLiteral("이영희"));
    EXPECT_EQ(notices[0].Body, secretText);
    EXPECT_EQ(Rooms().getChatRoom(roomId)->RecentMsg(), secretText);
    mgr.reset();
    EXPECT_FALSE(log.Stop().contains(QStringLiteral("sealed words")));
}

TEST_F(ChatRoomMgrTest, GroupRoomsFollowExitsAndAreLeftAndReplacedUnderOpenWindows)
{
    SignIn();
    const std::string group = "RM$T20020261214101010101";
    const QString groupId = QString::fromStdString(group);
    const std::string members = MyTalkUserId() + ";T300#park@b.com";
    Deliver(
        TextMessage("G1", PeerTalkUserId(), "이영희", members, "김민수;박지성", "모두 안녕", group), groupId);
    TChatRoom* room = Rooms().getChatRoom(groupId);
    EXPECT_EQ(room->GetChatRoomType(), rtGroup);
    EXPECT_EQ(room->TalkUserIdList().split(u';').size(), 2);
    EXPECT_EQ(Rooms().getChatRoom(QStringLiteral("T300#park@b.com;T200#lee@b.com"), true), room)
        << "found by its members in any order";

    // Park leaves: the room and its stored row lose him.
    server.call("/msg/inject",
        { { "msg",
            { { "mcmd", "imsg" }, { "scmd", "ex" }, { "id", "X1" }, { "from", "T300#park@b.com" },
                { "fromn", "박지성" }, { "to", MyTalkUserId() + ";" + PeerTalkUserId() },
                { "ton", "김민수;이영희" }, { "stid", "PARK-STID" }, { "ver", 2 }, { "rcnt", 0 },
                { "rmid", group } } } });
    ASSERT_TRUE(waitUntil([&] { return room->TalkUserIdList() == kPeerRoom; }, kSyncTimeout));
    EXPECT_EQ(mgr->DBMgr()->getUserList(groupId), kPeerRoom);

    // Replacing a room whose window is open hands the window the new room.
    bool created = false;
    IChatRoomForm* form = Rooms().showChatRoomForm(groupId, created, false);
    ASSERT_TRUE(created);
    const std::weak_ptr<TChatRoom> old = lastForm->Room;
    const TSimpleUserList users { TSimpleUser(
        QString::fromStdString(PeerTalkUserId()), QStringLiteral("이영희")) };
    TChatRoom& replaced = Rooms().addChatRoom(groupId, &users, false, false);
    EXPECT_EQ(form->getChatRoom(), &replaced);
    EXPECT_TRUE(old.expired()) << "the replaced room went once no window held it";

    // Leaving removes the room later, through the message pump, and releases its window detached.
    windowLog.clear();
    replaced.tryExit();
    EXPECT_NE(Rooms().getChatRoom(groupId), nullptr);
    ASSERT_TRUE(waitUntil([&] { return Rooms().getChatRoom(groupId) == nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return windowLog.size() == 2; }));
    EXPECT_EQ(windowLog, (std::vector<std::string> { "release", "destroyed" }));
    EXPECT_EQ(roomEvents.back(), "del " + group);
    EXPECT_FALSE(mgr->DBMgr()->getChatRoomInfoWithRoomID(groupId).has_value());
    EXPECT_EQ(Rooms().getChatRoomForm(groupId), nullptr);
}

// The user's exit from this device comes back through the sync: an exit the
// server took while its answer never came here removes the room all the same.
// A room the user left that this device does not hold is not made again, and
// nothing of it stays stored.
TEST_F(ChatRoomMgrTest, TheUsersOwnExitThroughTheSyncRemovesTheRoomAndMakesNoneItLeft)
{
    SignIn();
    const std::string stid = mgr->ClientSetting()->getLastSTID().toStdString();
    const std::string members = MyTalkUserId() + ";" + PeerTalkUserId();
    const auto exitOf = [&](const std::string& aId, const std::string& aRoomId) {
        return Json { { "mcmd", "imsg" }, { "scmd", "ex" }, { "id", aId }, { "from", MyTalkUserId() },
            { "fromn", "김민수" }, { "to", PeerTalkUserId() }, { "ton", "이영희" }, { "stid", stid },
            { "ver", 2 }, { "rcnt", 0 }, { "rmid", aRoomId } };
    };
    const std::string held = "RM$T20020261214101010101";
    const std::string notHeld = "RM$T20020261214121212121";
    Deliver(TextMessage("H1", PeerTalkUserId(), "이영희", members, "김민수;이영희", "있는 방", held),
        QString::fromStdString(held));
    roomEvents.clear();
    for (const Json& msg :
        { TextMessage("N1", PeerTalkUserId(), "이영희", members, "김민수;이영희", "나간 방", notHeld),
            exitOf("X1", notHeld), exitOf("X2", held) })
        server.call("/msg/inject", { { "msg", msg }, { "notify", false } });
    Deliver(PeerText("P1", "그 다음"), kPeerRoom);

    ASSERT_TRUE(waitUntil([&] { return Rooms().getChatRoom(QString::fromStdString(held)) == nullptr; }))
        << "the exit that came back left the room where it was";
    EXPECT_FALSE(mgr->DBMgr()->getChatRoomInfoWithRoomID(QString::fromStdString(held)).has_value());
    EXPECT_EQ(Rooms().getChatRoom(QString::fromStdString(notHeld)), nullptr);
    EXPECT_FALSE(mgr->DBMgr()->getMsgInTheRoom(QString::fromStdString(notHeld), "N1").has_value());
    for (const std::string& event : roomEvents)
        EXPECT_EQ(event.find(notHeld), std::string::npos) << event;
}

// The server answers a sync of the private table with a sequence reset while
// the table is whole: the table is synced again from its start, and its
// history changes nothing the user sees. No message is stored twice, no
// notice pops up, no room is added, a room the user left (its messages gone
// with it) is not made again, and a read mark leaves the read state as it
// is. The next message arrives with its notice.
TEST_F(ChatRoomMgrTest, AHistorySyncedAgainAfterAWrongSequenceResetShowsNothingAgain)
{
    SignIn();
    Deliver(PeerText("A1", "안녕하세요"), kPeerRoom);
    Deliver(PeerText("A2", "회의는 3시입니다"), kPeerRoom);
    const std::string left = "RM$T20020261214101010101";
    const QString leftId = QString::fromStdString(left);
    const std::string members = MyTalkUserId() + ";" + PeerTalkUserId();
    Deliver(TextMessage("G1", PeerTalkUserId(), "이영희", members, "김민수;이영희", "나갈 방", left), leftId);
    server.call("/msg/inject",
        { { "msg",
            { { "mcmd", "imsg" }, { "scmd", "ex" }, { "id", "X1" }, { "from", MyTalkUserId() },
                { "fromn", "김민수" }, { "to", PeerTalkUserId() }, { "ton", "이영희" },
                { "stid", mgr->ClientSetting()->getLastSTID().toStdString() }, { "ver", 2 }, { "rcnt", 0 },
                { "rmid", left } } } });
    ASSERT_TRUE(waitUntil([&] { return Rooms().getChatRoom(leftId) == nullptr; }, kSyncTimeout));
    const QString readText = QStringLiteral("2026-12-14 10:00:00.000");
    server.call("/msg/inject",
        { { "msg",
            { { "mcmd", "imsg" }, { "scmd", "rd" }, { "id", "R1" }, { "from", PeerTalkUserId() },
                { "to", MyTalkUserId() }, { "stid", "PEER-STID" }, { "ver", 2 }, { "rmid", MyTalkUserId() },
                { "body", readText.toStdString() } } } });
    const QDateTime readDate = TPelkoDateUtil::FullStrToDateTime(readText);
    ASSERT_TRUE(waitUntil(
        [&] {
            return mgr->DBMgr()->getOtherMsgReadDate(kPeerRoom, QString::fromStdString(PeerTalkUserId()))
                == readDate;
        },
        kSyncTimeout));
    const size_t noticesBefore = notices.size();
    roomEvents.clear();

    server.script("/talkex/requestmsgsync",
        StandInServer::onlyFor({ { "tbl", "im" } }, { { "reply", { { "result", 2 }, { "seq", 0 } } } }));
    server.clearLog();
    server.push(kMyTalkId, { { "notitype", "im" } });
    // The run's one page from the start answered, the next message comes in a
    // run of its own, whose report follows that run's.
    ASSERT_TRUE(waitUntil(
        [&] {
            const Json requests = server.log(0, "/talkex/requestmsgsync");
            return std::any_of(requests.begin(), requests.end(), [](const Json& aRequest) {
                return aRequest.contains("status") && aRequest["body"].value("tbl", "") == "im"
                    && aRequest["body"].value("seq", -1) == 0;
            });
        },
        kSyncTimeout))
        << "the table was not synced again";
    Deliver(PeerText("A3", "다음 메시지"), kPeerRoom);

    ASSERT_EQ(notices.size(), noticesBefore + 1);
    EXPECT_EQ(notices.back().Body, QStringLiteral("다음 메시지"));
    for (const std::string& event : roomEvents)
        EXPECT_EQ(event.rfind("mod " + kPeerRoom.toStdString(), 0), 0u) << event;
    EXPECT_EQ(Rooms().getChatRoom(leftId), nullptr);
    EXPECT_FALSE(mgr->DBMgr()->getChatRoomInfoWithRoomID(leftId).has_value());
    EXPECT_FALSE(mgr->DBMgr()->getMsgInTheRoom(leftId, "G1").has_value());
    TKeyedMsgList peerRoom;
    bool more = false;
    mgr->DBMgr()->getMsgListLimit(kPeerRoom, 50, peerRoom, more);
    EXPECT_EQ(peerRoom.size(), 3u);
    EXPECT_EQ(Rooms().getChatRoom(kPeerRoom)->MsgUnreadCnt(), 3);
    EXPECT_EQ(
        mgr->DBMgr()->getOtherMsgReadDate(kPeerRoom, QString::fromStdString(PeerTalkUserId())), readDate);
}

// A run of three pages (a room each) is cut short by the session's end with
// two pages stored. The next start's first run fails, and the run asked for
// again brings all three pages once the first sync has ended. Every room is
// there with its unread texts, and only the texts the cut run never stored
// are announced: what it stored is the backlog of the start.
TEST_F(ChatRoomMgrTest, WhatARunCutShortStoredReachesItsRoomsAtTheNextStartWithoutNotices)
{
    SignIn();
    server.call("/config/set", { { "pageSize", 2 } });
    const std::string rooms[] = { PeerTalkUserId(), "T300#park@b.com", "T400#choi@b.com" };
    const std::string names[] = { "이영희", "박지성", "최유리" };
    for (int room = 0; room < 3; ++room)
        for (int n = 0; n < 2; ++n)
            server.call("/msg/inject",
                { { "notify", false },
                    { "msg",
                        TextMessage("CUT" + std::to_string(room) + std::to_string(n), rooms[room],
                            names[room], MyTalkUserId(), "김민수", "텍스트 " + std::to_string(n),
                            MyTalkUserId()) } });
    // The third page (and its resend) is held until the session has ended.
    server.script("/talkex/requestmsgsync",
        StandInServer::onlyFor({ { "tbl", "im" }, { "seq", 4 } }, { { "delayMs", 600000 } }), 2);
    server.push(kMyTalkId, { { "notitype", "im" } });
    // The second page is stored whole once its last text is.
    ASSERT_TRUE(waitUntil(
        [&] { return mgr->DBMgr()->getMsgInTheRoom(QString::fromStdString(rooms[1]), "CUT11").has_value(); },
        kSyncTimeout));
    mgr.reset();
    server.call("/script/clear");
    notices.clear();
    unread.clear();

    // The next start's first run fails, its resend too.
    server.script("/talkex/requestmsgsync",
        StandInServer::onlyFor({ { "tbl", "im" }, { "seq", 0 } }, { { "status", 500 } }), 2);
    MakeSession();
    mgr->setSyncRetryPause([](int) { return std::chrono::milliseconds(0); });
    ASSERT_TRUE(mgr->StartWithDevAuthInfo(kMe));
    ASSERT_TRUE(waitUntil([&] { return mgr->LastSyncPrivSeq() == ServerPrivateSeq(server); }, kSyncTimeout));
    for (const std::string& room : rooms) {
        SCOPED_TRACE(room);
        const TChatRoom* shown = Rooms().getChatRoom(QString::fromStdString(room));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->RecentMsg(), QStringLiteral("텍스트 1"));
        EXPECT_EQ(shown->MsgUnreadCnt(), 2);
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Id, QString::fromStdString(rooms[2]));
}

TEST_F(ChatRoomMgrTest, ForwardedMessagesNameTheirSenderAndWaitForANewWindow)
{
    SignIn();
    const std::string group = "RM$T10020261214101010101";
    const QString groupId = QString::fromStdString(group);
    // Park sent no profile: he is no contact.
    Deliver(
        TextMessage("P1", "T300#park@b.com", "박지성", MyTalkUserId(), "김민수", "자료 첨부", MyTalkUserId()),
        QStringLiteral("T300#park@b.com"));
    Json oldEmoticon = PeerText("E1", "");
    oldEmoticon["type"] = "EMOTICON";
    server.call("/msg/inject", { { "msg", oldEmoticon } });
    Deliver(TextMessage("G1", PeerTalkUserId(), "이영희", MyTalkUserId() + ";T300#park@b.com",
                "김민수;박지성", "회의록", group),
        groupId);
    std::vector<QString> byAge;
    for (const TChatRoom* room : Rooms().getChatRoomList())
        byAge.push_back(room->RoomId());
    EXPECT_EQ(byAge, (std::vector<QString> { QStringLiteral("T300#park@b.com"), kPeerRoom, groupId }))
        << "oldest latest message first";

    // The first forward opens the window, whose view is not ready yet: the text waits there.
    struct Case {
        const char* msgId;
        const char* logged;
    };
    windowLog.clear();
    for (const Case& c : { Case { "G1", "reserve 이영희님의 메시지 전달 : 회의록" },
             Case { "E1", "send 구버전 이모티콘입니다." }, Case { "P1", "send 전달 : 자료 첨부" } }) {
        SCOPED_TRACE(c.msgId);
        Rooms().ForwardMessageToRooms(c.msgId, { groupId });
        EXPECT_EQ(windowLog.back(), c.logged);
    }
}

TEST_F(ChatRoomMgrTest, InvitingIntoAOneToOneRoomOpensANewGroupRoom)
{
    SignIn();
    Deliver(PeerText("A1", "안녕하세요"), kPeerRoom);
    TChatRoom& one2one = *Rooms().getChatRoom(kPeerRoom);
    TChatRoom::TOptJson invitation;
    one2one.AddUserFromUI(QStringLiteral("T400"), invitation);

    const TChatRoom* group = Rooms().getChatRoom(QStringLiteral("T200#lee@b.com;T400#choi@b.com"), true);
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->RoomId().startsWith(QStringLiteral("RM$T100")));
    ASSERT_NE(lastForm, nullptr);
    EXPECT_EQ(lastForm->getChatRoom(), group) << "the new room's window is shown";
    EXPECT_EQ(one2one.TalkUserIdList(), kPeerRoom);
    EXPECT_TRUE(invitation.has_value());
}

TEST_F(ChatRoomMgrTest, ARoomRowWithNamesOutOfStepIsRepairedWhenLoaded)
{
    SignIn();
    const QString groupId = QStringLiteral("RM$T10020261214101010101");
    mgr->DBMgr()->updateRoomInfo(groupId, QStringLiteral("T200#lee@b.com;T300#park@b.com"),
        QStringLiteral("이영희"), QString::fromStdString(MyTalkUserId()), QString(),
        QDateTime::currentDateTime(), false);
    Restart();
    // Park is no contact: he goes by his user id.
    const QString repaired = QStringLiteral("이영희;park@b.com");
    EXPECT_EQ(Rooms().getChatRoom(groupId)->TalkUserIdNameList(), repaired);
    EXPECT_EQ(mgr->DBMgr()->getChatRoomInfoWithRoomID(groupId)->RoomUserNames, repaired);
}

// The members' read dates (which count a sent message's readers) come back
// with the stored rooms; a member who read nothing has none.
TEST_F(ChatRoomMgrTest, MembersReadDatesAreLoadedWithTheirRooms)
{
    SignIn();
    const QString groupId = QStringLiteral("RM$T10020261214101010101");
    const QDateTime leeRead(QDate(2026, 12, 14), QTime(10, 20, 30, 400));
    mgr->DBMgr()->updateRoomInfo(groupId, QStringLiteral("T200#lee@b.com;T300#park@b.com"),
        QStringLiteral("이영희;박"), QString::fromStdString(MyTalkUserId()), QString(), leeRead, false);
    mgr->DBMgr()->updateMsgReadDate(groupId, QStringLiteral("T200#lee@b.com"), leeRead);
    Restart();
    const TChatRoom* room = Rooms().getChatRoom(groupId);
    ASSERT_NE(room, nullptr);
    ASSERT_NE(room->getTalkUser(QStringLiteral("T200")), nullptr);
    EXPECT_EQ(room->getTalkUser(QStringLiteral("T200"))->MsgReadDateTo(), leeRead);
    ASSERT_NE(room->getTalkUser(QStringLiteral("T300")), nullptr);
    EXPECT_EQ(room->getTalkUser(QStringLiteral("T300"))->MsgReadDateTo(), TPelkoDateUtil::ZeroDateTime());
}

TEST_F(ChatRoomMgrTest, PublishResultsReachTheRoom)
{
    struct Case {
        const char* name;
        bool refused;
        EMsgStatus status;
    };
    for (const Case& c : { Case { "accepted", false, msSendOK }, Case { "refused", true, msSendFail } }) {
        SCOPED_TRACE(c.name);
        SignIn();
        // The room's text alone: the session's own first publishes (the chart
        // request, the join broadcast) may go meanwhile and are answered as usual.
        if (c.refused)
            server.script(
                "/talkex/publishmsg", StandInServer::onlyFor({ { "scmd", "wr" } }, { { "result", 2 } }));
        TChatRoom* room = Rooms().showChatRoomForm(
            kPeerRoom, { TSimpleUser(kPeerRoom, QStringLiteral("이영희")) }, false);
        ASSERT_NE(room, nullptr);
        std::vector<EMsgStatus> results;
        room->OnMsgPubCompleteEvent
            = [&](const QString&, const QDateTime&, EMsgStatus aStatus) { results.push_back(aStatus); };
        TChatRoom::TOptJson sent;
        room->trySendMsg(QStringLiteral("보고서 보냈습니다"), sent, false, QString());
        ASSERT_TRUE(sent.has_value());
        EXPECT_TRUE(waitUntil([&] { return !results.empty(); }, kSyncTimeout));
        EXPECT_EQ(results, std::vector<EMsgStatus> { c.status });
        mgr.reset();
        server.call("/script/clear");
    }
}

// An invitation the server refuses fails in the room that shows it, whether
// it was made in a group room or took a one-to-one room's members into a new
// one. Sent again it goes under its own id, the invitation as first made, and
// the invited stay members throughout, as the room showed them.
TEST_F(ChatRoomMgrTest, ARefusedInvitationFailsAndGoesAgainUnderItsOwnId)
{
    SignIn();
    struct Case {
        const char* name;
        std::function<TChatRoom&()> from;
        const char* invited; // the published body
    };
    const Case cases[] = {
        { "in a group room", [&]() -> TChatRoom& { return OpenGroupRoom(); }, "T400#choi@b.com" },
        { "from a one-to-one room",
            [&]() -> TChatRoom& {
                return *Rooms().showChatRoomForm(
                    kPeerRoom, { TSimpleUser(kPeerRoom, QStringLiteral("이영희")) }, false);
            },
            "T200#lee@b.com;T400#choi@b.com" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("/talkex/publishmsg", InvitationOnly({ { "result", 5 } }));
        TOutcomes outcomes;
        const TInvitation invitation = InviteChoi(c.from(), outcomes);
        ASSERT_NE(invitation.Room, nullptr);
        TChatRoom& room = *invitation.Room;
        ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, kSyncTimeout));
        EXPECT_EQ(outcomes.back().first, msSendFail);
        EXPECT_EQ(StoredState(room, invitation.Id), msSendFail);
        EXPECT_NE(room.getTalkUser(QStringLiteral("T400")), nullptr);

        const TChatRoom::TOptJson again = room.tryMsgRetry(QString::fromStdString(invitation.Id));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->value("id", ""), invitation.Id);
        EXPECT_EQ(again->value("body", ""), invitation.Shown.value("body", ""))
            << "the notice the view shows";
        ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2; }, kSyncTimeout));
        EXPECT_EQ(outcomes.back().first, msSendOK);
        EXPECT_EQ(StoredState(room, invitation.Id), msSendOK);
        const Json copies = ServerCopies("T400", invitation.Id);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].value("scmd", ""), "iv");
        EXPECT_EQ(copies[0].value("to", ""), invitation.Shown.value("to", ""));
        EXPECT_EQ(copies[0].value("body", ""), c.invited);
        EXPECT_FALSE(copies[0].contains("invited")) << "what the store keeps for a resend stays here";
        EXPECT_EQ(room.getTalkUser(QStringLiteral("T400"))->MsgReadDateTo(), outcomes.back().second);
    }
}

// An invitation still on its way when the session ends (the server holds its
// answer) shows failed at the next start, its member kept as the room showed it.
TEST_F(ChatRoomMgrTest, AnInvitationWithoutAnswerWhenTheSessionEndsIsFailedAtTheNextStart)
{
    SignIn();
    commtest::KeepAnswersSlow(server, "/talkex/publishmsg", InvitationOnly(commtest::kSlowAnswers[0].Script));
    TChatRoom& group = OpenGroupRoom();
    const QString roomId = group.RoomId();
    TOutcomes outcomes;
    const TInvitation invitation = InviteChoi(group, outcomes);
    ASSERT_EQ(invitation.Room, &group);
    ASSERT_TRUE(waitUntil([&] {
        return server.log(0, "/talkex/publishmsg").dump().find(invitation.Id) != std::string::npos;
    })) << "the server holds the invitation's answer";
    EXPECT_EQ(StoredState(group, invitation.Id), msTrySend);

    server.call("/script/clear");
    Restart();
    const TChatRoom* room = Rooms().getChatRoom(roomId);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(StoredState(*room, invitation.Id), msSendFail);
    EXPECT_NE(room->getTalkUser(QStringLiteral("T400")), nullptr);
}

// The server holds an invitation whose publish came back failed (its answer
// lost on the way): the sync that brings the server's copy shows it sent, the
// invited member's read date the server's.
TEST_F(ChatRoomMgrTest, AnInvitationTheServerHoldsIsSentOnceTheSyncBringsItBack)
{
    SignIn();
    server.script("/talkex/publishmsg", InvitationOnly({ { "result", 5 } }));
    TOutcomes outcomes;
    const TInvitation invitation = InviteChoi(OpenGroupRoom(), outcomes);
    ASSERT_NE(invitation.Room, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, kSyncTimeout));
    ASSERT_EQ(outcomes.back().first, msSendFail);

    // What the device published, kept by the server after all.
    Json published;
    for (const Json& request : server.log(0, "/talkex/publishmsg"))
        if (request["body"].value("id", "") == invitation.Id)
            published = request["body"];
    ASSERT_TRUE(published.is_object());
    const Json kept = server.call("/msg/inject", { { "msg", published } });
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2; }, kSyncTimeout));
    EXPECT_EQ(outcomes.back().first, msSendOK);
    const QDateTime serverDate
        = TPelkoDateUtil::FullStrToDateTime(QString::fromStdString(kept["date"].get<std::string>()));
    EXPECT_EQ(outcomes.back().second, serverDate);
    EXPECT_EQ(StoredState(*invitation.Room, invitation.Id), msSendOK);
    EXPECT_EQ(invitation.Room->getTalkUser(QStringLiteral("T400"))->MsgReadDateTo(), serverDate);
}

// What an invitation that did not go leaves: 최유리 shows in the room as
// invited, but what the user writes goes only to the members the server
// knows, also after a restart, until the server has her invitation (sent
// again from here, or made by another member). Where every other member
// waits for it (a room the invitation makes), nothing is written at all, and
// the user is told to send the invitation again.
TEST_F(ChatRoomMgrTest, ATextGoesOnlyToTheMembersTheServerKnowsUntilTheirInvitationIsSent)
{
    SignIn();
    std::vector<QString> shown;
    const auto sendText = [&](TChatRoom& aRoom, const QString& aText) {
        aRoom.OnShowMessageEvent = [&](const QString& aNotice) { shown.push_back(aNotice); };
        TChatRoom::TOptJson sent;
        aRoom.trySendMsg(aText, sent, false, QString());
        return sent ? sent->value("id", "") : std::string();
    };
    const auto reaches = [&](const char* aTalkId, const std::string& aId) {
        return waitUntil([&] { return ServerCopies(kPeerTalkId, aId).size() == 1; }, kSyncTimeout)
            && ServerCopies(aTalkId, aId).size() == 1;
    };
    server.script("/talkex/publishmsg", InvitationOnly({ { "result", 5 } }));
    TOutcomes outcomes;
    const TInvitation invitation = InviteChoi(OpenGroupRoom(), outcomes);
    ASSERT_NE(invitation.Room, nullptr);
    const QString roomId = invitation.Room->RoomId();
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, kSyncTimeout));
    ASSERT_EQ(outcomes.back().first, msSendFail);
    invitation.Room->OnMsgPubCompleteEvent = nullptr;
    EXPECT_NE(invitation.Room->getTalkUser(QStringLiteral("T400")), nullptr) << "shown as invited";
    const std::string before = sendText(*invitation.Room, QStringLiteral("초대 전의 글"));
    ASSERT_FALSE(before.empty());
    EXPECT_FALSE(reaches("T400", before)) << "a text reached a member whose invitation did not go";
    EXPECT_TRUE(reaches(kParkTalkId, before));

    Restart();
    TChatRoom* room = Rooms().getChatRoom(roomId);
    ASSERT_NE(room, nullptr);
    EXPECT_NE(room->getTalkUser(QStringLiteral("T400")), nullptr) << "shown as invited after the restart";
    const std::string afterRestart = sendText(*room, QStringLiteral("다시 시작한 뒤의 글"));
    EXPECT_FALSE(reaches("T400", afterRestart)) << "a text reached her after the restart";

    // Sent again, the invitation makes her a member that texts go to.
    TChatRoom::TOptJson again = room->tryMsgRetry(QString::fromStdString(invitation.Id));
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE(waitUntil([&] { return ServerCopies("T400", invitation.Id).size() == 1; }, kSyncTimeout));
    ASSERT_TRUE(waitUntil([&] { return !room->InvitationPendingFor(QStringLiteral("T400")); }, kSyncTimeout));
    EXPECT_TRUE(reaches("T400", sendText(*room, QStringLiteral("초대가 간 뒤의 글"))));

    // Invited from the one-to-one room into a new one that only the invitation makes.
    server.script("/talkex/publishmsg", InvitationOnly({ { "result", 5 } }));
    outcomes.clear();
    const TInvitation met = InviteChoi(PeerRoom(), outcomes);
    ASSERT_NE(met.Room, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, kSyncTimeout));
    met.Room->OnMsgPubCompleteEvent = nullptr;
    shown.clear();
    EXPECT_TRUE(sendText(*met.Room, QStringLiteral("아무도 모르는 방")).empty());
    EXPECT_EQ(shown, std::vector<QString> { QString::fromUtf8(TChatRoom::kInvitationFailedText) });
    // 이영희 invites her herself: the server has that invitation, and texts go to both again.
    const QString metId = met.Room->RoomId();
    server.call("/msg/inject",
        { { "msg",
            { { "mcmd", "imsg" }, { "scmd", "iv" }, { "id", "IV-LEE" }, { "from", PeerTalkUserId() },
                { "fromn", "이영희" }, { "to", MyTalkUserId() + ";T400#choi@b.com" },
                { "ton", "김민수;최유리" }, { "stid", "PEER-STID" }, { "ver", 2 }, { "rcnt", 2 },
                { "body", "T400#choi@b.com" }, { "rmid", metId.toStdString() } } } });
    ASSERT_TRUE(
        waitUntil([&] { return !met.Room->InvitationPendingFor(QStringLiteral("T400")); }, kSyncTimeout));
    Restart();
    TChatRoom* metAfter = Rooms().getChatRoom(metId);
    ASSERT_NE(metAfter, nullptr);
    EXPECT_FALSE(metAfter->InvitationPendingFor(QStringLiteral("T400")));
    EXPECT_TRUE(metAfter->InvitationPendingFor(QStringLiteral("T200"))) << "only what the server holds";
    const std::string toChoi = sendText(*metAfter, QStringLiteral("초대받은 최유리에게"));
    ASSERT_FALSE(toChoi.empty());
    EXPECT_TRUE(waitUntil([&] { return ServerCopies("T400", toChoi).size() == 1; }, kSyncTimeout));
    EXPECT_TRUE(ServerCopies(kPeerTalkId, toChoi).empty());
}

// The faults of the publish path for the room's own messages alone: the
// session's own publishes (read receipts, the chart request) are answered as
// usual whenever they go.
Json OwnMessage(const char* aScmd, const Json& aFault)
{
    return StandInServer::onlyFor({ { "scmd", aScmd }, { "from", MyTalkUserId() } }, aFault);
}
// The user's syncs of the private table: the faults of the sync path meet only them.
Json OwnPrivateSync(const Json& aFault)
{
    return StandInServer::onlyFor({ { "talkid", kMyTalkId }, { "tbl", "im" } }, aFault);
}
using commtest::kDrippedPastAgentWait;
// A request and its resend, each waited for that long, and the sync after them, with room to spare.
constexpr auto kAskedWithin = std::chrono::milliseconds(4 * TRestClient::kDefaultTimeOut) + kSyncTimeout;

// A text and an invitation that the server took, but whose answer it dripped
// until the wait ran out, end shown sent: the session asks the server through
// the sync, and asks again when that answer is dripped too. The members hold
// each once.
TEST_F(ChatRoomMgrTest, AMessageTheServerTookWithoutAnAnswerEndsShownSent)
{
    SignIn();
    std::vector<int> pauses;
    mgr->setSyncRetryPause([&](int aStep) {
        pauses.push_back(aStep);
        return std::chrono::milliseconds(0);
    });
    const struct {
        const char* Name;
        const char* Scmd;
        const char* Member; // who gets it
        int DrippedSyncs; // the syncs that ask first and whose answers are dripped, with their resends
    } cases[] = { { "a text", "wr", kPeerTalkId, 2 }, { "an invitation", "iv", "T400", 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        pauses.clear();
        server.script("/talkex/publishmsg", OwnMessage(c.Scmd, kDrippedPastAgentWait), 2); // with its resend
        if (c.DrippedSyncs > 0)
            server.script("/talkex/requestmsgsync", OwnPrivateSync(kDrippedPastAgentWait), c.DrippedSyncs);
        const long mark = server.log().back().value("n", 0L) + 1;
        TOutcomes outcomes;
        const auto [room, id] = SendOwn(c.Scmd, QStringLiteral("늦게 답한 글"), false, outcomes);
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, kAskedWithin));
        EXPECT_EQ(outcomes.front().first, msSendOK) << "shown failed before the server was found to hold it";
        const Json copies = ServerCopies(c.Member, id);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(outcomes.front().second,
            TPelkoDateUtil::FullStrToDateTime(QString::fromStdString(copies[0].value("date", ""))));
        EXPECT_EQ(StoredState(*room, id), msSendOK);
        int dripped = 0;
        for (const Json& sync : server.log(mark, "/talkex/requestmsgsync"))
            dripped += sync.contains("script");
        EXPECT_EQ(dripped, c.DrippedSyncs);
        EXPECT_EQ(pauses, std::vector<int>(c.DrippedSyncs > 0 ? 1 : 0, 1))
            << "not asked again after a sync without an answer";
        room->OnMsgPubCompleteEvent = nullptr; // the outcomes go with the case
        server.call("/script/clear");
    }
}

// A text and an invitation the server took while their answers were still on
// their way when the user signed out: the next sign-in is a session of its
// own, and the sync's copy of each, from the session before, is this
// device's all the same. It confirms the stored row as sent rather than
// leaving it failed, is not stored a second time, and tells of nothing new.
TEST_F(ChatRoomMgrTest, WhatTheServerTookWithoutAnAnswerIsSentAfterASignOutAndASignIn)
{
    SignIn();
    const struct {
        const char* Name;
        const char* Scmd;
    } cases[] = { { "a text", "wr" }, { "an invitation", "iv" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Nothing brings the copy back to this session: no notice of the table, an answer still dripping.
        server.call("/config/set", { { "autoNotify", false } });
        server.script("/talkex/publishmsg", OwnMessage(c.Scmd, commtest::kSlowAnswers[1].Script));
        TOutcomes outcomes;
        const auto [room, id] = SendOwn(c.Scmd, QStringLiteral("답을 못 받은 글"), false, outcomes);
        ASSERT_FALSE(id.empty());
        room->OnMsgPubCompleteEvent = nullptr; // the outcomes go with the case
        const QString roomId = room->RoomId();
        ASSERT_TRUE(waitUntil([&] { return ServerCopies(kMyTalkId, id).size() == 1; }));
        const QString firstStid = mgr->ClientSetting()->getLastSTID();

        mgr->doLogoutProcess(true);
        server.call("/script/clear");
        server.call("/config/set", { { "autoNotify", true } });
        const std::vector<std::string> eventsBefore = roomEvents;
        notices.clear();
        ASSERT_NO_FATAL_FAILURE(SignInOnTheSession());
        ASSERT_NE(mgr->ClientSetting()->getLastSTID(), firstStid);
        const TChatRoom* signedIn = Rooms().getChatRoom(roomId);
        ASSERT_NE(signedIn, nullptr);
        EXPECT_EQ(StoredState(*signedIn, id), msSendOK);
        TKeyedMsgList rows;
        bool more = false;
        mgr->DBMgr()->getMsgListLimit(roomId, 50, rows, more);
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                      [&](const TKeyedMsg& aRow) { return aRow.Msg.value("id", "") == id; }),
            1);
        EXPECT_TRUE(notices.empty()) << notices.size();
        EXPECT_EQ(roomEvents, eventsBefore) << "told as news from elsewhere";
    }
}

// A message whose publish got no answer and that the server does not hold
// (the connection closed before it was handled) is failed once a sync has
// the server's answer, not before; sent again it keeps its id - a text, a
// file (uploaded again) and an invitation - and the members hold one copy.
TEST_F(ChatRoomMgrTest, AMessageTheServerDoesNotHoldFailsOnceAskedAndGoesAgainUnderItsId)
{
    SignIn();
    const QString file = home.file("plan.txt");
    ASSERT_TRUE(testsupport::writeFile(file, "the plan"));
    const Json closed = { { "action", "close" } };
    const struct {
        const char* Name;
        const char* Scmd;
        bool IsFile;
        const char* Member;
    } cases[] = {
        { "a text", "wr", false, kPeerTalkId },
        { "a file", "wr", true, kPeerTalkId },
        { "an invitation", "iv", false, "T400" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        server.script("/talkex/publishmsg", OwnMessage(c.Scmd, closed), 2);
        const long mark = server.log().back().value("n", 0L) + 1;
        TOutcomes outcomes;
        const auto [room, id]
            = SendOwn(c.Scmd, c.IsFile ? file : QStringLiteral("닿지 않은 글"), c.IsFile, outcomes);
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, kAskedWithin));
        EXPECT_EQ(outcomes.front().first, msSendFail);
        EXPECT_EQ(StoredState(*room, id), msSendFail);
        const Json syncs = server.log(mark, "/talkex/requestmsgsync");
        ASSERT_FALSE(syncs.empty()) << "failed without asking the server";
        EXPECT_TRUE(syncs.back().contains("reply"));
        EXPECT_EQ(ServerCopies(c.Member, id).size(), 0u);

        const TChatRoom::TOptJson again = room->tryMsgRetry(QString::fromStdString(id));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->value("id", ""), id);
        ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2; }, kSyncTimeout));
        EXPECT_EQ(outcomes.back().first, msSendOK);
        EXPECT_EQ(StoredState(*room, id), msSendOK);
        const Json copies = ServerCopies(c.Member, id);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].contains("fileurl"), c.IsFile);
        room->OnMsgPubCompleteEvent = nullptr; // the outcomes go with the case
        server.call("/script/clear");
    }
}

// The server takes the user's exit from a group room but drips its answer,
// and the syncs that ask after it too. The room stays left meanwhile: what the
// user writes goes to nobody. The user signs out before any sync had an answer
// and signs in again: the room is gone, and none of its members got anything
// written after the exit.
TEST_F(ChatRoomMgrTest, ARoomWhoseExitTheServerTookIsGoneAfterASignOutAndASignIn)
{
    const commtest::ExchangeTimeLimit limit(std::chrono::milliseconds(1500));
    SignIn();
    const std::string group = "RM$T20020261214101010101";
    const QString groupId = QString::fromStdString(group);
    Deliver(TextMessage("G1", PeerTalkUserId(), "이영희", MyTalkUserId() + ";T300#park@b.com",
                "김민수;박지성", "모두 안녕", group),
        groupId);
    TChatRoom* room = Rooms().getChatRoom(groupId);
    ASSERT_NE(room, nullptr);
    server.script("/talkex/publishmsg", OwnMessage("ex", commtest::kSlowAnswers[1].Script), 2);
    server.script(
        "/talkex/requestmsgsync", OwnPrivateSync(kDrippedPastAgentWait), commtest::kKeptSlowAnswers);
    const long long before = ServerPrivateSeq(server);
    QStringList told;
    room->tryExit([&](const QString& aText) { told << aText; });
    ASSERT_TRUE(waitUntil([&] { return !told.isEmpty(); }, kSyncTimeout));
    EXPECT_EQ(told, QStringList { QString::fromUtf8(TChatRoom::kExitUnansweredText) });
    EXPECT_TRUE(room->Leaving());
    std::vector<QString> shown;
    room->OnShowMessageEvent = [&](const QString& aText) { shown.push_back(aText); };
    TChatRoom::TOptJson written;
    room->trySendMsg(QStringLiteral("나간 뒤의 글"), written, false, QString());
    EXPECT_FALSE(written.has_value()) << "written into a room the user has left";
    EXPECT_EQ(shown, std::vector<QString> { QString::fromUtf8(TChatRoom::kLeavingText) });

    mgr->doLogoutProcess(true);
    server.call("/script/clear");
    mgr.reset();
    SignIn();
    // The sign-in's first sync may end without an answer on a slow machine;
    // the one asked for again brings the exit.
    EXPECT_TRUE(waitUntil([&] { return Rooms().getChatRoom(groupId) == nullptr; }, kSyncTimeout))
        << "the room the user left came back";
    EXPECT_FALSE(mgr->DBMgr()->getChatRoomInfoWithRoomID(groupId).has_value());
    const Json table = server.call("/table/get", { { "talkid", kParkTalkId }, { "tbl", "im" } });
    for (const Json& msg : table["messages"])
        EXPECT_FALSE(msg.value("seq", 0LL) > before && msg.value("scmd", "") == "wr") << msg.dump();
}

// The user reads 이영희's message in its window while the server is away: a
// gateway answers with an error only after longer than the server takes an
// Authenticator for, or no answer comes at all. The read mark reaches the
// server once it is back - the request's own resend, or the read mark sent
// again on the sync's pauses - and the room shows the message read after a
// sign-out and a sign-in and after a restart.
TEST_F(ChatRoomMgrTest, AReadMarkSentWhileTheServerWasAwayReachesItOnceItIsBack)
{
    constexpr int kAuthWindowSec = 3;
    const struct {
        const char* Name;
        Json Fault; // the read mark's sends meet it while the server is away
        int Sends;
        std::chrono::milliseconds RetryPause;
    } cases[] = {
        { "an error past the Authenticator's window",
            { { "delayMs", (kAuthWindowSec + 1) * 1000 + 500 }, { "status", 503 } }, 1,
            std::chrono::hours(1) },
        { "no answer", { { "action", "close" } }, 2, std::chrono::milliseconds(0) },
    };
    SignIn();
    server.call("/config/set", { { "authWindowSec", kAuthWindowSec } });
    const auto readMarks = [&] {
        const Json table = server.call("/table/get", { { "talkid", kMyTalkId }, { "tbl", "im" } });
        return std::count_if(table["messages"].begin(), table["messages"].end(), [](const Json& aMsg) {
            return aMsg.value("scmd", "") == "rd" && aMsg.value("from", "") == MyTalkUserId();
        });
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string id = "READ" + std::to_string(++n);
        Deliver(PeerText(id, "읽어 주세요 " + id), kPeerRoom);
        TChatRoom* room = Rooms().getChatRoom(kPeerRoom);
        ASSERT_EQ(room->MsgUnreadCnt(), 1);
        mgr->setSyncRetryPause([&c](int) { return c.RetryPause; });
        server.script("/talkex/publishmsg", OwnMessage("rd", c.Fault), c.Sends);
        const auto before = readMarks();

        // The window opens and is looked at, as the user does.
        centre->Click(kPeerRoom);
        lastForm->Active = true;
        room->setShow(true);
        room->init();
        room->setFormActivate(true);
        EXPECT_TRUE(waitUntil([&] { return readMarks() == before + 1; }, kSyncTimeout));
        room->setFormActivate(false);
        lastForm->Active = false;
    }

    mgr->doLogoutProcess(true);
    ASSERT_NO_FATAL_FAILURE(SignInOnTheSession());
    EXPECT_EQ(Rooms().getChatRoom(kPeerRoom)->MsgUnreadCnt(), 0) << "after a sign-out and a sign-in";
    Restart();
    EXPECT_EQ(Rooms().getChatRoom(kPeerRoom)->MsgUnreadCnt(), 0) << "after a restart";
}

// A read mark the server refused by its result is owed no more: the next
// start does not send it again.
TEST_F(ChatRoomMgrTest, AReadMarkTheServerRefusedIsNotSentAgainAtTheNextStart)
{
    SignIn();
    Deliver(PeerText("REFUSED1", "읽어 주세요"), kPeerRoom);
    TChatRoom* room = Rooms().getChatRoom(kPeerRoom);
    server.script("/talkex/publishmsg", OwnMessage("rd", { { "result", 5 } }));
    centre->Click(kPeerRoom);
    lastForm->Active = true;
    room->setShow(true);
    room->init();
    room->setFormActivate(true);
    ASSERT_EQ(mgr->DBMgr()->getOwedReadMarks().size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return mgr->DBMgr()->getOwedReadMarks().empty(); }, kSyncTimeout))
        << "still owed once refused";

    const Json before = server.log();
    const long since = before.empty() ? 0 : before.back().value("n", 0L) + 1;
    Restart();
    // The user writes: the publish queue sends a read mark owed at the start before it.
    TOutcomes outcomes;
    ASSERT_FALSE(SendToPeer(QStringLiteral("다시 시작한 뒤"), false, outcomes).empty());
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 1; }, kSyncTimeout));
    for (const Json& request : server.log(since, "/talkex/publishmsg"))
        EXPECT_FALSE(request["body"].is_object() && request["body"].value("scmd", "") == "rd")
            << "sent again: " << request["body"].dump();
}

// A new secret room's invitation the server holds waits for its answer as
// long as it may be answered, its time running in the session or over before
// it; then the room says it can no longer be answered, also after a sign-out
// and a sign-in and after a restart, until the user invites again: a new
// invitation under a new id, whose time runs from its own date.
TEST_F(ChatRoomMgrTest, AnInvitationNotAnsweredInItsTimeSaysSoUntilTheUserInvitesAgain)
{
    SignIn();
    using EState = TChatRoom::EInvitationState;
    const struct {
        const char* Name;
        // Of the invitation's date on the server as it is taken: a time that
        // runs out in the session leaves its publish a few seconds for its answer;
        // one over before it by a minute, as the session knows the server's time
        // only from the dates it saw.
        qint64 Age;
        std::vector<EState> States;
    } cases[] = {
        { "its time runs out in the session", TChatRoom::kInvitationAnswerSeconds - 5,
            { EState::Sending, EState::None, EState::Unanswered } },
        { "its time was over as it was taken", TChatRoom::kInvitationAnswerSeconds + 60,
            { EState::Sending, EState::Unanswered } },
    };
    std::vector<QString> rooms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        server.call("/config/set", { { "msgDateShiftSec", -c.Age } });
        std::vector<EState> states;
        TChatRoom* room
            = Rooms().showChatRoomForm(QString(), { TSimpleUser(kPeerRoom, QStringLiteral("이영희")) }, true);
        ASSERT_NE(room, nullptr);
        room->OnInvitationStateEvent = [&states](EState aState) { states.push_back(aState); };
        states.push_back(room->InvitationState());
        ASSERT_TRUE(waitUntil([&] { return room->InvitationState() == EState::Unanswered; }, kSyncTimeout));
        EXPECT_EQ(states, c.States);
        room->OnInvitationStateEvent = nullptr;
        rooms.push_back(room->RoomId());
    }
    server.call("/config/set", { { "msgDateShiftSec", 0 } });
    const auto shown = [&] {
        std::vector<EState> states;
        for (const QString& roomId : rooms)
            states.push_back(Rooms().getChatRoom(roomId)->InvitationState());
        return states;
    };

    mgr->doLogoutProcess(true);
    mgr.reset();
    SignIn();
    EXPECT_EQ(shown(), std::vector<EState>(2, EState::Unanswered)) << "after a sign-out and a sign-in";
    Restart();
    EXPECT_EQ(shown(), std::vector<EState>(2, EState::Unanswered)) << "after a restart";

    Rooms().getChatRoom(rooms[1])->InviteAgain();
    ASSERT_TRUE(waitUntil([&] { return shown()[1] == EState::None; }, kSyncTimeout));
    Restart();
    EXPECT_EQ(shown(), (std::vector<EState> { EState::Unanswered, EState::None }));
    std::set<std::string> ids;
    const Json table = server.call("/table/get", { { "talkid", "T200" }, { "tbl", "im" } });
    for (const Json& msg : table["messages"])
        if (msg.value("scmd", "") == "priq" && msg.value("rmid", "") == rooms[1].toStdString())
            ids.insert(msg.value("id", ""));
    EXPECT_EQ(ids.size(), 2u) << "invited again under the first invitation's id";
}

// This device's clock against the server's: the stand-in stamps every date
// off the device's clock by so much from the start. The computer's sleep is
// the test's: the session's server clock and its sleep/wake monitor (the
// process's, made here before the session takes it) run on one fake clock.
struct TDeviceClockCase {
    const char* Name;
    int ServerShiftSec;
};

void PrintTo(const TDeviceClockCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class ChatRoomMgrServerClockTest : public ChatRoomMgrTest,
                                   public testing::WithParamInterface<TDeviceClockCase> {
protected:
    void SetUp() override
    {
        server.call("/config/set", { { "clockShiftSec", GetParam().ServerShiftSec } });
        ChatRoomMgrTest::SetUp();
        TServerClock::SetElapsedClock(clock);
        CreatePMMonitor(QStringLiteral("unix:path=") + home.file("no-bus"), clock);
    }
    void TearDown() override
    {
        ChatRoomMgrTest::TearDown();
        ClosePMMonitor();
        TServerClock::SetElapsedClock(nullptr);
    }

    const std::shared_ptr<presencetest::TFakePresenceClock> clock
        = std::make_shared<presencetest::TFakePresenceClock>();
};

// A new secret room's invitation waits for its answer as long as it may be
// answered on the server's clock, wherever this device's clock stands: it is
// not over at once, nor does it wait on. The time runs on while the computer
// sleeps, when the room's timer does not: a wake measures it again.
TEST_P(ChatRoomMgrServerClockTest, AnInvitationWaitsItsTimeOnTheServersClockAlsoThroughASleep)
{
    SignIn();
    using EState = TChatRoom::EInvitationState;
    TChatRoom* room
        = Rooms().showChatRoomForm(QString(), { TSimpleUser(kPeerRoom, QStringLiteral("이영희")) }, true);
    ASSERT_NE(room, nullptr);
    ASSERT_TRUE(waitUntil([&] { return room->InvitationState() != EState::Sending; }, kSyncTimeout));
    EXPECT_EQ(room->InvitationState(), EState::None) << "over at once";
    clock->Advance(10000);
    EXPECT_EQ(room->InvitationState(), EState::None);
    clock->Sleep(TChatRoom::kInvitationAnswerSeconds * 1000);
    clock->Advance(1000);
    EXPECT_EQ(room->InvitationState(), EState::Unanswered) << "waits on after the wake";
}

INSTANTIATE_TEST_SUITE_P(DeviceClocks, ChatRoomMgrServerClockTest,
    testing::Values(TDeviceClockCase { "OnTime", 0 }, TDeviceClockCase { "AnHourAhead", -3600 },
        TDeviceClockCase { "AnHourBehind", 3600 }),
    [](const testing::TestParamInfo<TDeviceClockCase>& aInfo) { return std::string(aInfo.param.Name); });

// A sync writes the number it reached to a file synced to disk. The messages
// of a push reach the open room, in order, while that write still waits; the
// file holds the number once the sync has ended.
TEST_F(ChatRoomMgrTest, PushedMessagesReachTheOpenRoomBeforeTheSyncNumberIsOnDisk)
{
    struct Case {
        const char* name;
        int count;
        int pageSize;
    };
    for (const Case& c : { Case { "one message", 1, 100 }, Case { "a burst over several pages", 5, 2 } }) {
        SCOPED_TRACE(c.name);
        SignIn();
        server.call("/config/set", { { "pageSize", c.pageSize } });
        TChatRoom* room = Rooms().showChatRoomForm(
            kPeerRoom, { TSimpleUser(kPeerRoom, QStringLiteral("이영희")) }, false);
        ASSERT_NE(room, nullptr);
        room->setShow(true);
        const std::string prefix = std::string("PUSH") + std::to_string(c.count) + ".";
        std::vector<std::string> shown;
        room->OnNewMsgEvent = [&](TKeyedMsgList& aList, EShowWay) {
            for (const TKeyedMsg& entry : aList)
                if (const std::string id = entry.Msg.value("id", ""); id.starts_with(prefix))
                    shown.push_back(id);
        };

        // The sync's file write waits until the lock is given back.
        std::unique_lock fileLock(TSyncIni::FileLock(mgr->AppSettingPath() + syncini::kMsgSyncFileName));
        std::vector<std::string> sent;
        for (int n = 0; n < c.count; ++n) {
            sent.push_back(prefix + std::to_string(n));
            // The last one is pushed: one sync fetches them all.
            server.call("/msg/inject",
                { { "msg", PeerText(sent.back(), "묶음 " + std::to_string(n)) },
                    { "notify", n + 1 == c.count } });
        }
        EXPECT_TRUE(waitUntil([&] { return shown.size() >= sent.size(); }, kSyncTimeout));
        EXPECT_EQ(shown, sent);
        EXPECT_EQ(room->RecentMsg(), QStringLiteral("묶음 %1").arg(c.count - 1));

        fileLock.unlock();
        const QString file = mgr->AppSettingPath() + syncini::kMsgSyncFileName;
        const qint64 last = ServerPrivateSeq(server);
        EXPECT_TRUE(waitUntil(
            [&] {
                const std::lock_guard lock(TSyncIni::FileLock(file));
                return TSyncIni(file).ReadInt64(syncini::kMsgSyncSection, syncini::kLastPrivSeq, -1) == last;
            },
            kSyncTimeout));
        mgr.reset();
    }
}

// The open window's page is asked first; the room list and the notice (a post
// to the companion that waits for its answer) come after it, in the same turn.
TEST_F(ChatRoomMgrTest, AnOpenRoomsPageGetsItsMessageBeforeTheRoomListAndTheNotice)
{
    SignIn();
    Deliver(PeerText("ORDER1", "첫 메시지"), kPeerRoom);
    TChatRoom* room
        = Rooms().showChatRoomForm(kPeerRoom, { TSimpleUser(kPeerRoom, QStringLiteral("이영희")) }, false);
    ASSERT_NE(room, nullptr);
    room->setShow(true);
    // The window is open but not the active one: the message still notifies.
    ASSERT_NE(lastForm, nullptr);
    lastForm->Active = false;
    std::vector<std::string> order;
    room->OnNewMsgEvent = [&](TKeyedMsgList& aList, EShowWay) {
        for (const TKeyedMsg& entry : aList)
            if (entry.Msg.value("id", "") == "ORDER2")
                order.push_back("page, notices " + std::to_string(notices.size()));
    };
    Rooms().OnChatRoomModEvent = [&](TChatRoom& aRoom) {
        order.push_back("list " + Id(aRoom) + ", notices " + std::to_string(notices.size()));
    };
    const size_t noticesBefore = notices.size();

    Deliver(PeerText("ORDER2", "두 번째 메시지"), kPeerRoom);
    ASSERT_TRUE(waitUntil([&] { return order.size() >= 2 && notices.size() > noticesBefore; }, kSyncTimeout));
    const std::string before = std::to_string(noticesBefore);
    EXPECT_EQ(order,
        (std::vector<std::string> {
            "page, notices " + before, "list " + Id(*room) + ", notices " + before }));
    ASSERT_EQ(notices.size(), noticesBefore + 1);
    EXPECT_EQ(notices.back().Body, QStringLiteral("두 번째 메시지"));
}

TEST_F(ChatRoomMgrTest, DeactivationClosesTheWindowsAndFreesTheManagers)
{
    SignIn();
    ASSERT_TRUE(waitUntil([&] { return Rooms().RSAObj() != nullptr; }))
        << "the key pair is made off the main thread";
    bool created = false;
    Rooms().showChatRoomForm(
        kPeerRoom, { TSimpleUser(kPeerRoom, QStringLiteral("이영희")) }, false, created, false);
    ASSERT_TRUE(created);

    mgr->setActive(false);

    EXPECT_EQ(mgr->ChatRoomMgr(), nullptr);
    EXPECT_EQ(mgr->MacroMgr(), nullptr);
    EXPECT_EQ(windowLog.back(), "destroyed");
    EXPECT_EQ(roomEvents.back(), "del T200#lee@b.com") << "an empty one-to-one room goes with its window";
}

} // namespace
