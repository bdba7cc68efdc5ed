// The room manager inside a signed-in session against the stand-in server:
// synced and pushed messages become rooms with unread counts, latest messages
// and notifications; rooms are left and replaced under open windows; publish
// results reach the rooms; deactivation frees the manager and its windows.
#include "core/room/ChatRoomMgr.h"
#include "comm/notilink/MsgNotiMgr.h"
#include "core/room/ChatRoom.h"
#include "core/session/TalkMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/base/SyncIni.h"
#include "foundation/client/ClientLib.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
        ASSERT_EQ(mgr->doLoginProcessInit(kMe), 0);
        ASSERT_EQ(
            mgr->doLoginProcess(QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0),
            0);
        ASSERT_TRUE(waitUntil([this] { return mgr->IsMsgSynced(); }, kSyncTimeout));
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
    // 최유리 (T400) invited from aFrom: the room that shows the invitation and
    // its id; the room's publish outcomes of it are recorded in aOutcomes.
    struct TInvitation {
        TChatRoom* Room = nullptr;
        std::string Id;
        Json Shown;
    };
    using TOutcomes = std::vector<std::pair<EMsgStatus, QDateTime>>;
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
