// What the chat windows of the signed-in main window show of what did not
// reach the server, before and after the program starts again on the same
// home: an invitation that never got its answer fails and goes again from its
// notice, as a message does, and the room list marks a room that stands on a
// failed invitation alone; a failed message keeps the time it was written
// at; a new secret room whose invitation did not reach the server says so
// and sends it again; and one whose invitation was not answered in its time
// says so and invites again.
#include "DemoMainForm.h"

#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "foundation/client/ClientLib.h"
#include "foundation/net/RestClient.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/foundation/client/QtPrinters.h"
#include "tests/ui/chat/ChatWindowTestSupport.h"
#include "ui/buddy/UserList.h"
#include "ui/buddy/UserListModel.h"
#include "ui/chat/MsgInput.h"
#include "ui/roomlist/ChatRoomList.h"
#include "ui/roomlist/ChatRoomListModel.h"

#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace {

const bool kUnsentPagePrepared = chattest::PrepareWebEngine();

using chattest::PageOf;
using chattest::TypeAndSend;
using chattest::ViewOf;
using testsupport::waitUntil;

constexpr char kPublishMsgPath[] = "/talkex/publishmsg";
const QString kTeamRoom = QStringLiteral("RM$T100520261201093000000");
const QString kLeeRoom = QStringLiteral("T1002#lee.younghee@hanul.example");
const QString kNara = QStringLiteral("T1015#kwon.nara@hanul.example");
const QString kNaraName = QStringLiteral("권나라");
const QString kInvitedNara = kNaraName + QStringLiteral("님을 초대하였습니다.");
const QString kFailed = QStringLiteral("전송실패");
// What the room list says under the title of a room whose invitation failed.
const QString kRoomInvitationFailed = QStringLiteral("대화 초대를 보내지 못했습니다.");
const QString kLee = QStringLiteral("T1002");
const QString kAwaitingAnswer = QStringLiteral("상대방의 비밀대화 수락을 기다리고 있습니다.");
const QString kInvitationOnItsWay = QStringLiteral("비밀대화 초대를 보내고 있습니다.");
const QString kInvitationFailed
    = QStringLiteral("비밀대화 초대를 보내지 못했습니다. 다시 보내기를 눌러 주세요.");
const QString kInvitationUnanswered
    = QStringLiteral("비밀대화 초대가 만료되었습니다. 다시 초대하기를 눌러 주세요.");
constexpr char kMe[] = "T1001#kim.minsu@hanul.example";
constexpr char kLeeTalkUserId[] = "T1002#lee.younghee@hanul.example";
// The user's exit and the user's syncs of the private table: the faults of their paths meet them alone.
const nlohmann::ordered_json kMyExit = { { "scmd", "ex" }, { "from", kMe } };
const nlohmann::ordered_json kMyPrivateSync = { { "talkid", "T1001" }, { "tbl", "im" } };
// The time an exit's request and its resend wait for the server's answer.
constexpr auto kExitLimit = std::chrono::milliseconds(2000);
// A publish and its resend, each waited for until the dripped answer stalls, with room to spare.
constexpr auto kGivenUpWithin
    = std::chrono::milliseconds(2 * TRestClient::kDefaultTimeOut) + std::chrono::seconds(40);

class UnsentMessagesTest : public uitest::DemoMainForm {
protected:
    using Json = nlohmann::ordered_json;

    void SetUp() override
    {
        ASSERT_TRUE(kUnsentPagePrepared);
        DemoMainForm::SetUp();
    }

    TChatRoomMgr& Rooms() const { return *form->TalkMgr()->ChatRoomMgr(); }

    // The program ended and started again on the same home, the server well
    // again but for what aScripts scripts before the start.
    // The scripts go once the program has ended: a request it sends again
    // while it ends still meets them, as the one before it did.
    void Restart(const std::function<void()>& aScripts = {})
    {
        form.reset();
        server.call("/script/clear");
        if (aScripts)
            aScripts();
        MakeForm();
        ASSERT_TRUE(waitUntil([&] { return form->FrameMain() != nullptr && form->TalkMgr()->IsMsgSynced(); },
            kSessionStartTimeout));
    }

    // The notices the page shows (members in and out), in order.
    static QStringList Notices(TfrmChat& aChat)
    {
        return chattest::Eval(PageOf(aChat),
            QStringLiteral("Array.from(document.querySelectorAll('#msgs .row.notice .bubble'))"
                           ".map(b => b.textContent)"))
            .toStringList();
    }
    // The user leaves the room from its window, its exit's request and the
    // request's resend answered as aExitScript says; the syncs that ask after
    // the exit get no answer until the test clears the scripts.
    void Leave(TfrmChat& aChat, const Json& aExitScript)
    {
        form->TalkMgr()->setSyncRetryPause([](int) { return std::chrono::hours(1); });
        server.script(kPublishMsgPath, aExitScript, 2);
        KeepSyncsUnanswered();
        prompt.Texts.clear();
        prompt.Answers = { mrYes };
        ChatViewAction(aChat, QStringLiteral("대화방 나가기"))->trigger();
    }
    // The same, the server taking the exit while it drips its answer: the
    // window tells that the outcome is not known.
    void LeaveWithoutAnAnswer(TfrmChat& aChat)
    {
        Leave(aChat, testsupport::StandInServer::onlyFor(kMyExit, commtest::kSlowAnswers[1].Script));
        ASSERT_TRUE(waitUntil([&] { return prompt.Texts.size() == 2; }, 2 * kExitLimit + kTimeout));
        ASSERT_EQ(prompt.Texts.last(), QString::fromUtf8(TChatRoom::kExitUnansweredText));
        ASSERT_TRUE(aChat.getChatRoom()->Leaving());
    }
    // The user's syncs of the private table get no answer: the first one must come.
    void KeepSyncsUnanswered()
    {
        commtest::KeepAnswersSlow(server, "/talkex/requestmsgsync",
            testsupport::StandInServer::onlyFor(kMyPrivateSync, { { "action", "close" } }));
    }

    // A message of 이영희's in the room, as her program sends it.
    static Json FromLee(const char* aScmd, const std::string& aId, const QString& aRoomId,
        const std::string& aTo, const std::string& aToNames, const std::string& aBody)
    {
        return { { "mcmd", "imsg" }, { "scmd", aScmd }, { "id", aId }, { "from", kLeeTalkUserId },
            { "fromn", "이영희" }, { "to", aTo }, { "ton", aToNames }, { "stid", "LEE-DEVICE" }, { "ver", 2 },
            { "rcnt", 1 }, { "type", "TEXT" }, { "body", aBody }, { "rmid", aRoomId.toStdString() } };
    }

    // The ids of the page's rows whose bubble holds aText, in order.
    static QStringList RowsWith(TfrmChat& aChat, const QString& aText)
    {
        return chattest::Eval(PageOf(aChat),
            QStringLiteral("Array.from(document.querySelectorAll('#msgs .row')).filter(r => "
                           "r.querySelector('.bubble').textContent.includes(%1)).map(r => r.dataset.msgid)")
                .arg(JsText(aText)))
            .toStringList();
    }
    // A row as the user sees it: its state ("…" on its way, "전송실패", or
    // nothing once sent), the time it shows and the date it is placed by.
    struct TRow {
        QString State;
        QString Time;
        QString Date;
    };
    static std::optional<TRow> Row(TfrmChat& aChat, const QString& aMsgId)
    {
        const QVariantList row = chattest::Eval(PageOf(aChat),
            QStringLiteral("(() => { const r = document.querySelector('#msgs .row[data-msgid=%1]'); "
                           "if (!r) return []; const t = r.querySelector('.time'); "
                           "return [r.querySelector('.state').textContent, t ? t.textContent : '', "
                           "r.dataset.date]; })()")
                .arg(JsText(aMsgId)))
                                     .toList();
        if (row.size() != 3)
            return std::nullopt;
        return TRow { row[0].toString(), row[1].toString(), row[2].toString() };
    }
    static QString StateOf(TfrmChat& aChat, const QString& aMsgId)
    {
        const std::optional<TRow> row = Row(aChat, aMsgId);
        return row ? row->State : QStringLiteral("(no row)");
    }
    // The one row that holds aText, once the page has it; empty when it does not come.
    static QString WaitRowWith(TfrmChat& aChat, const QString& aText)
    {
        QStringList ids;
        waitUntil([&] { return (ids = RowsWith(aChat, aText)).size() == 1; }, kTimeout);
        return ids.size() == 1 ? ids[0] : QString();
    }

    // Sends the failed row's message again as the user does: a click on its
    // "전송실패", then on the menu's item.
    static void ResendFromPage(TfrmChat& aChat, const QString& aMsgId)
    {
        chattest::ClickInPage(
            *ViewOf(aChat).Browser(), QStringLiteral("#msgs .row[data-msgid=%1] .state").arg(JsText(aMsgId)));
        QMenu& menu = *ViewOf(aChat).RetryMenu();
        ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); }, kTimeout));
        QAction* resend = menu.actions().value(0);
        ASSERT_NE(resend, nullptr);
        QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(resend).center());
    }

    // The messages of sub-command aScmd whose aKey is aValue in a user's private table of the server.
    int ServerCopies(const char* aTalkId, const char* aScmd, const char* aKey, const QString& aValue) const
    {
        const Json table = server.call("/table/get", { { "talkid", aTalkId }, { "tbl", "im" } });
        int copies = 0;
        for (const Json& msg : table["messages"])
            copies += msg.value(aKey, "") == aValue.toStdString() && msg.value("scmd", "") == aScmd;
        return copies;
    }

    // The user's texts of that text in a user's private table of the server.
    int WrittenTo(const char* aTalkId, const QString& aText) const
    {
        const Json table = server.call("/table/get", { { "talkid", aTalkId }, { "tbl", "im" } });
        int copies = 0;
        for (const Json& msg : table["messages"])
            copies += msg.value("scmd", "") == "wr" && msg.value("from", "") == kMe
                && DecryptJsonBodyField(msg, QString()) == aText;
        return copies;
    }
    // A user's copies of a message by its id (an invitation, "iv", unless told), and of a secret
    // room's invitation ("priq") by the room.
    int ServerCopies(const char* aTalkId, const QString& aMsgId, const char* aScmd = "iv") const
    {
        return ServerCopies(aTalkId, aScmd, "id", aMsgId);
    }
    int ServerInvitations(const char* aTalkId, const QString& aRoomId) const
    {
        return ServerCopies(aTalkId, "priq", "rmid", aRoomId);
    }

    // A new secret room with aTalkId, made from the buddy list's menu; its id.
    QString MakeSecretRoomWith(const QString& aTalkId)
    {
        TfmUserList& buddies = *form->FrameMain()->FrameUserList();
        int row = -1;
        if (!waitUntil(
                [&] { return buddies.Listed() && (row = buddies.Model()->findRow(aTalkId)) >= 0; }, kTimeout))
            return {};
        buddies.lvUserList->setCurrentIndex(buddies.Filter()->mapFromSource(buddies.Model()->index(row)));
        std::vector<TChatRoom*> before = Rooms().getChatRoomList();
        buddies.acMakeSecreatChatRoom->trigger();
        for (TChatRoom* room : Rooms().getChatRoomList())
            if (room->IsSecret() && std::find(before.begin(), before.end(), room) == before.end())
                return room->RoomId();
        return {};
    }
    TfrmChat* ChatOf(const QString& aRoomId) const
    {
        return dynamic_cast<TfrmChat*>(Rooms().getChatRoomForm(aRoomId));
    }
    // What a secret room's window says of its invitation: the input's text,
    // and whether the button that sends it again shows.
    struct TInvitationShown {
        QString Text;
        bool Resend = false;
        bool operator==(const TInvitationShown&) const = default;
        friend void PrintTo(const TInvitationShown& aShown, std::ostream* aOut)
        {
            *aOut << aShown.Text.toStdString() << (aShown.Resend ? " [button]" : "");
        }
    };
    static TInvitationShown InvitationShown(TfrmChat& aChat)
    {
        return { ViewOf(aChat).MsgInput()->Memo()->toPlainText(),
            ViewOf(aChat).ResendInvitationButton()->isVisible() };
    }
    static QString JsText(const QString& aText)
    {
        return QString::fromStdString(nlohmann::json(aText.toStdString()).dump());
    }
    // What the room list says of a room where the time goes and under its
    // title, and whether it marks the room; nothing without its row.
    struct TListed {
        QString Right;
        QString Bottom;
        bool Marked = false;
        bool operator==(const TListed&) const = default;
    };
    std::optional<TListed> Listed(const QString& aRoomId) const
    {
        const TChatRoomListModel& list = *form->FrameMain()->FrameChatRoomList()->Model();
        const int at = list.indexOf(aRoomId);
        if (at < 0)
            return std::nullopt;
        const TChatRoomRow& row = list.row(at);
        return TListed { row.TextRight, row.TextBottom, row.FailureMarked };
    }
    // The room's title in the room list and its window's caption.
    QStringList Titles(const QString& aRoomId, TfrmChat& aChat) const
    {
        const TChatRoomListModel& list = *form->FrameMain()->FrameChatRoomList()->Model();
        const int at = list.indexOf(aRoomId);
        return { at < 0 ? QString() : list.row(at).Title, ViewOf(aChat).CaptionTitle() };
    }
};

// 권나라 invited while the server keeps every answer: in the team's room, and
// from the one-to-one room with 이영희, which brings the three together in a
// new room. Neither notice looks done; the program ends, and at its next start
// both say "전송실패", with 권나라 still a member, though what is written
// meanwhile does not reach her and the team room's title names her neither
// in the room list nor on its window (the new room, which stands on its
// invitation alone, is named after its invited); a click on each sends it
// again (the team's as an older program stored it, without its invited
// list), the server's copy reaches her, the titles name her, and so do the
// texts after it.
TEST_F(UnsentMessagesTest, AnInvitationThatGotNoAnswerFailsAfterARestartAndGoesAgainFromItsNotice)
{
    TfrmChat* team = OpenChatWindow(kTeamRoom);
    TfrmChat* lee = OpenChatWindow(kLeeRoom);
    ASSERT_TRUE(team && lee);
    // The invitations alone: read receipts on the same path are answered as usual.
    commtest::KeepAnswersSlow(server, kPublishMsgPath,
        testsupport::StandInServer::onlyFor({ { "scmd", "iv" } }, commtest::kSlowAnswers[0].Script));
    TypeAndSend(*team, QStringLiteral(">i T1015"));
    const QString teamInvite = WaitRowWith(*team, kInvitedNara);
    ASSERT_FALSE(teamInvite.isEmpty());
    EXPECT_EQ(StateOf(*team, teamInvite), QStringLiteral("…"));

    TypeAndSend(*lee, QStringLiteral(">i T1015"));
    TChatRoom* met = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (met = Rooms().getChatRoom(kLeeRoom + u';' + kNara, true)); }, kTimeout));
    const QString metRoom = met->RoomId();
    TfrmChat* metChat = OpenChatWindow(metRoom);
    ASSERT_NE(metChat, nullptr);
    const QString metInvite = WaitRowWith(*metChat, kInvitedNara);
    ASSERT_FALSE(metInvite.isEmpty());
    // On its way, or failed once the wait for the server's answer ran out.
    EXPECT_NE(StateOf(*metChat, metInvite), QString()) << "shown as sent";
    // The team's invitation as the program stored invitations before it kept
    // their invited list beside the notice.
    TDbMgr& store = *form->TalkMgr()->DBMgr();
    std::optional<Json> old = store.getMsgByMsgId(teamInvite);
    ASSERT_TRUE(old.has_value());
    ASSERT_TRUE(old->contains("invited"));
    old->erase("invited");
    ASSERT_TRUE(store.updateTalkMsg(kTeamRoom, *old, msTrySend, true));

    ASSERT_NO_FATAL_FAILURE(Restart());
    struct TCase {
        const char* Name;
        QString RoomId;
        QString MsgId;
        const char* KnownMember; // a member the server knows, none where the invitation makes the room
    };
    for (const TCase& c : { TCase { "the team's room", kTeamRoom, teamInvite, "T1002" },
             TCase { "the room the one-to-one room made", metRoom, metInvite, nullptr } }) {
        SCOPED_TRACE(c.Name);
        TfrmChat* chat = OpenChatWindow(c.RoomId);
        ASSERT_NE(chat, nullptr);
        ASSERT_EQ(WaitRowWith(*chat, kInvitedNara), c.MsgId);
        EXPECT_EQ(StateOf(*chat, c.MsgId), kFailed);
        EXPECT_NE(Rooms().getChatRoom(c.RoomId)->getTalkUser(QStringLiteral("T1015")), nullptr)
            << "the invited stay, as the room showed them";
        EXPECT_EQ(ServerCopies("T1015", c.MsgId), 0);
        // The room list marks the room that stands on the invitation alone.
        ASSERT_TRUE(waitUntil([&] { return Listed(c.RoomId).has_value(); }, kTimeout));
        EXPECT_EQ(Listed(c.RoomId)->Marked, !c.KnownMember);
        if (!c.KnownMember) {
            EXPECT_EQ(Listed(c.RoomId), (TListed { kFailed, kRoomInvitationFailed, true }));
        }
        // Nor does the title of a room with members the server knows name her,
        // in the list or on the window; the other names its invited as its notice does.
        EXPECT_EQ(Titles(c.RoomId, *chat).filter(kNaraName).size(), c.KnownMember ? 0 : 2)
            << Titles(c.RoomId, *chat).join(u'|').toStdString();

        // Until her invitation is sent, what is written goes only to the members the server knows.
        const QString before = QStringLiteral("초대가 가기 전의 글 ") + QLatin1String(c.Name);
        prompt.Texts.clear();
        TypeAndSend(*chat, before);
        if (c.KnownMember) {
            EXPECT_TRUE(waitUntil([&] { return WrittenTo(c.KnownMember, before) == 1; }, kTimeout));
            EXPECT_EQ(WrittenTo("T1015", before), 0) << "she got a text though no invitation reached her";
        } else {
            EXPECT_TRUE(waitUntil([&] { return !prompt.Texts.isEmpty(); }, kTimeout));
            EXPECT_EQ(prompt.Texts, QStringList { QString::fromUtf8(TChatRoom::kInvitationFailedText) });
        }

        ASSERT_NO_FATAL_FAILURE(ResendFromPage(*chat, c.MsgId));
        EXPECT_TRUE(waitUntil([&] { return StateOf(*chat, c.MsgId).isEmpty(); }, kTimeout))
            << StateOf(*chat, c.MsgId).toStdString();
        EXPECT_TRUE(waitUntil([&] { return Listed(c.RoomId) && !Listed(c.RoomId)->Marked; }, kTimeout));
        EXPECT_TRUE(
            waitUntil([&] { return Titles(c.RoomId, *chat).filter(kNaraName).size() == 2; }, kTimeout))
            << Titles(c.RoomId, *chat).join(u'|').toStdString();
        EXPECT_EQ(RowsWith(*chat, kInvitedNara), QStringList { c.MsgId });
        EXPECT_EQ(ServerCopies("T1015", c.MsgId), 1);
        const QString after = QStringLiteral("초대가 간 뒤의 글 ") + QLatin1String(c.Name);
        TypeAndSend(*chat, after);
        EXPECT_TRUE(waitUntil([&] { return WrittenTo("T1015", after) == 1; }, kTimeout));
    }
}

// 권나라 invited from the one-to-one room with 이영희, the server refusing the
// invitation: the window of the room it made shows its notice failed, the room
// list marks the room, and a text written there is refused with what mends
// it. Sent again from its notice, it reaches her, the mark goes and what is
// written then reaches her too.
TEST_F(UnsentMessagesTest, ARefusedInvitationThatMadeARoomIsMarkedUntilItGoesAgainFromItsNotice)
{
    TfrmChat* lee = OpenChatWindow(kLeeRoom);
    ASSERT_NE(lee, nullptr);
    server.script(
        kPublishMsgPath, testsupport::StandInServer::onlyFor({ { "scmd", "iv" } }, { { "result", 5 } }));
    TypeAndSend(*lee, QStringLiteral(">i T1015"));
    TChatRoom* met = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (met = Rooms().getChatRoom(kLeeRoom + u';' + kNara, true)); }, kTimeout));
    const QString metRoom = met->RoomId();
    TfrmChat* chat = OpenChatWindow(metRoom);
    ASSERT_NE(chat, nullptr);
    const QString invite = WaitRowWith(*chat, kInvitedNara);
    ASSERT_FALSE(invite.isEmpty()) << "the room's window does not show its invitation";
    EXPECT_TRUE(waitUntil([&] { return StateOf(*chat, invite) == kFailed; }, kTimeout))
        << StateOf(*chat, invite).toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            return Listed(metRoom) == TListed { kFailed, kRoomInvitationFailed, true };
        },
        kTimeout));

    prompt.Texts.clear();
    const QString before = QStringLiteral("초대가 가기 전의 글");
    TypeAndSend(*chat, before);
    ASSERT_TRUE(waitUntil([&] { return !prompt.Texts.isEmpty(); }, kTimeout));
    EXPECT_EQ(prompt.Texts, QStringList { QString::fromUtf8(TChatRoom::kInvitationFailedText) });
    EXPECT_EQ(ViewOf(*chat).MsgInput()->Memo()->toPlainText(), before) << "what the user wrote went";

    ASSERT_NO_FATAL_FAILURE(ResendFromPage(*chat, invite));
    EXPECT_TRUE(waitUntil([&] { return StateOf(*chat, invite).isEmpty(); }, kTimeout))
        << StateOf(*chat, invite).toStdString();
    EXPECT_TRUE(waitUntil([&] { return Listed(metRoom) && !Listed(metRoom)->Marked; }, kTimeout));
    EXPECT_NE(Listed(metRoom)->Bottom, kRoomInvitationFailed);
    EXPECT_EQ(ServerCopies("T1015", invite), 1);
    const QString after = QStringLiteral("초대가 간 뒤의 글");
    TypeAndSend(*chat, after);
    EXPECT_TRUE(waitUntil([&] { return WrittenTo("T1015", after) == 1; }, kTimeout));
}

// 권나라 invited into the team's room, the server refusing the invitation:
// once it failed, the room's title names her neither in the room list nor on
// the open window, as what is written does not reach her; sent again from
// its notice, both name her again.
TEST_F(UnsentMessagesTest, ARefusedInvitationLeavesItsInvitedOutOfTheTitlesUntilItGoesAgain)
{
    TfrmChat* team = OpenChatWindow(kTeamRoom);
    ASSERT_NE(team, nullptr);
    server.script(
        kPublishMsgPath, testsupport::StandInServer::onlyFor({ { "scmd", "iv" } }, { { "result", 5 } }));
    TypeAndSend(*team, QStringLiteral(">i T1015"));
    const QString invite = WaitRowWith(*team, kInvitedNara);
    ASSERT_FALSE(invite.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return StateOf(*team, invite) == kFailed; }, kTimeout))
        << StateOf(*team, invite).toStdString();
    EXPECT_TRUE(waitUntil([&] { return Titles(kTeamRoom, *team).filter(kNaraName).isEmpty(); }, kTimeout))
        << Titles(kTeamRoom, *team).join(u'|').toStdString();

    ASSERT_NO_FATAL_FAILURE(ResendFromPage(*team, invite));
    EXPECT_TRUE(waitUntil([&] { return StateOf(*team, invite).isEmpty(); }, kTimeout))
        << StateOf(*team, invite).toStdString();
    EXPECT_TRUE(waitUntil([&] { return Titles(kTeamRoom, *team).filter(kNaraName).size() == 2; }, kTimeout))
        << Titles(kTeamRoom, *team).join(u'|').toStdString();
}

// A text the server took while it dripped the answer, and while no sync
// that asked got an answer either, shows "전송실패" once the asking has
// reached its longest pause. Sent again from its row while the asking goes
// on, it keeps the row and its id: the server keeps the one it had, the
// member gets it once, and the row shows it sent.
TEST_F(UnsentMessagesTest, ATextSentAgainFromItsRowReachesTheMemberOnce)
{
    TfrmChat* lee = OpenChatWindow(kLeeRoom);
    ASSERT_NE(lee, nullptr);
    // The syncs are asked for again at once until the text is shown failed; the next waits.
    form->TalkMgr()->setSyncRetryPause([paused = std::make_shared<int>(0)](int) {
        return ++*paused < TUnansweredRequests::kRunsBeforeShownFailed ? std::chrono::milliseconds(0)
                                                                       : std::chrono::hours(1);
    });
    server.script(kPublishMsgPath,
        testsupport::StandInServer::onlyFor(
            { { "scmd", "wr" }, { "from", kMe } }, commtest::kDrippedPastAgentWait),
        2); // with its resend
    // Every sync that asks, and its resend, until the text is shown failed.
    server.script("/talkex/requestmsgsync",
        testsupport::StandInServer::onlyFor(
            { { "talkid", kMyTalkId }, { "tbl", "im" } }, { { "action", "close" } }),
        2 * TUnansweredRequests::kRunsBeforeShownFailed);
    const QString text = QStringLiteral("답을 듣지 못한 글");
    TypeAndSend(*lee, text);
    const QString id = WaitRowWith(*lee, text);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return StateOf(*lee, id) == kFailed; }, kGivenUpWithin));
    EXPECT_EQ(ServerCopies("T1002", id, "wr"), 1) << "the server did not take it";

    server.call("/script/clear");
    ASSERT_NO_FATAL_FAILURE(ResendFromPage(*lee, id));
    EXPECT_TRUE(waitUntil([&] { return StateOf(*lee, id).isEmpty(); }, kTimeout))
        << StateOf(*lee, id).toStdString();
    EXPECT_EQ(RowsWith(*lee, text), QStringList { id });
    EXPECT_EQ(ServerCopies("T1002", id, "wr"), 1);
    EXPECT_EQ(WrittenTo("T1002", text), 1) << "the member got it twice";
}

// A text in a secret room with 이영희, its key held, that the server takes
// while it drips the answer past the publish's wait: the sync that asks after
// it brings it back among the user's own texts, and its row shows it sent,
// stored sent, once. She holds it once.
TEST_F(UnsentMessagesTest, ASecretRoomsTextTheServerTookWithoutAnAnswerShowsSent)
{
    const QString roomId = QStringLiteral("SM$T100120261201093000000");
    const TSimpleUserList lee { TSimpleUser(QString::fromLatin1(kLeeTalkUserId), QStringLiteral("이영희")) };
    Rooms().addChatRoom(roomId, &lee, true, false).setSecretKey(QStringLiteral("AbCdEfGhIjKlMnOp"));
    TfrmChat* chat = OpenChatWindow(roomId);
    ASSERT_NE(chat, nullptr);
    server.script(kPublishMsgPath,
        testsupport::StandInServer::onlyFor(
            { { "scmd", "wr" }, { "from", kMe } }, commtest::kDrippedPastAgentWait),
        2); // with its resend
    const QString text = QStringLiteral("답을 듣지 못한 비밀 글");
    TypeAndSend(*chat, text);
    const QString id = WaitRowWith(*chat, text);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return StateOf(*chat, id).isEmpty(); }, kGivenUpWithin))
        << StateOf(*chat, id).toStdString();
    TKeyedMsgList stored;
    bool more = false;
    form->TalkMgr()->DBMgr()->getMsgListLimit(roomId, 2, stored, more);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(QString::fromStdString(stored[0].Msg.value("id", "")), id);
    EXPECT_EQ(stored[0].Msg.value("msgstate", -1), msSendOK);
    EXPECT_EQ(ServerCopies("T1002", id, "wr"), 1);
}

// A text and a secret room's invitation that the server took while it
// dripped their answers, in an outage in which no sync that asks is answered
// until past the asking's longest pause: each is shown failed meanwhile (the
// text's row "전송실패", the invitation "다시 보내기"), and once a sync is
// answered, with no restart and nothing sent again, shown as the server holds
// it: the text sent, in its row and in the store, the invitation awaiting her
// answer. She holds each once.
TEST_F(UnsentMessagesTest, WhatALongOutageShowedFailedEndsAsTheServerHoldsItOnceASyncIsAnswered)
{
    form->TalkMgr()->setSyncRetryPause([](int) { return std::chrono::milliseconds(0); });
    // The publish that drips its answer, with its resend; then every sync that
    // asks, with its resend, until the request is shown failed, and one more.
    const auto outage = [&](const char* aScmd) {
        server.script(kPublishMsgPath,
            testsupport::StandInServer::onlyFor({ { "scmd", aScmd } }, commtest::kDrippedPastAgentWait), 2);
        server.script("/talkex/requestmsgsync",
            testsupport::StandInServer::onlyFor(
                { { "talkid", kMyTalkId }, { "tbl", "im" } }, { { "action", "close" } }),
            2 * (TUnansweredRequests::kRunsBeforeShownFailed + 1));
    };

    TfrmChat* lee = OpenChatWindow(kLeeRoom);
    ASSERT_NE(lee, nullptr);
    TChatRoom& leeRoom = *Rooms().getChatRoom(kLeeRoom);
    std::vector<EMsgStatus> outcomes;
    const auto wired = leeRoom.OnMsgPubCompleteEvent;
    leeRoom.OnMsgPubCompleteEvent
        = [&outcomes, wired](const QString& aId, const QDateTime& aDate, EMsgStatus aStatus) {
              outcomes.push_back(aStatus);
              wired(aId, aDate, aStatus);
          };
    outage("wr");
    const QString text = QStringLiteral("오래 끊긴 사이에 보낸 글");
    TypeAndSend(*lee, text);
    const QString id = WaitRowWith(*lee, text);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_TRUE(waitUntil(
        [&] { return !outcomes.empty() && outcomes.back() == msSendOK && StateOf(*lee, id).isEmpty(); },
        kGivenUpWithin))
        << StateOf(*lee, id).toStdString();
    leeRoom.OnMsgPubCompleteEvent = wired;
    EXPECT_EQ(outcomes, (std::vector<EMsgStatus> { msSendFail, msSendOK }));
    TKeyedMsgList stored;
    bool more = false;
    form->TalkMgr()->DBMgr()->getMsgListLimit(kLeeRoom, 1, stored, more);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(QString::fromStdString(stored[0].Msg.value("id", "")), id);
    EXPECT_EQ(stored[0].Msg.value("msgstate", -1), msSendOK);
    EXPECT_EQ(WrittenTo("T1002", text), 1);

    using EState = TChatRoom::EInvitationState;
    outage("priq");
    const QString roomId = MakeSecretRoomWith(kLee);
    ASSERT_FALSE(roomId.isEmpty());
    TfrmChat* chat = ChatOf(roomId);
    ASSERT_NE(chat, nullptr) << "no window";
    TChatRoom& room = *Rooms().getChatRoom(roomId);
    std::vector<EState> states;
    room.OnInvitationStateEvent = [&states, wired = room.OnInvitationStateEvent](EState aState) {
        states.push_back(aState);
        wired(aState);
    };
    EXPECT_TRUE(waitUntil([&] { return !states.empty() && states.back() == EState::None; }, kGivenUpWithin));
    EXPECT_EQ(states, (std::vector<EState> { EState::Checking, EState::Failed, EState::None }));
    EXPECT_EQ(InvitationShown(*chat), (TInvitationShown { kAwaitingAnswer, false }));
    EXPECT_EQ(ServerInvitations("T1002", roomId), 1);
}

// The user leaves a room from its window; the server takes the exit but its
// answer never comes, nor that of the sync that asks after it. 이영희 invites
// the user back meanwhile. The next answered sync brings the user's own exit
// and her invitation together: the open window shows both notices, in that
// order, and the room stays, the user's again; in the team's room what the
// user writes then reaches her. The same in a secret room of hers.
TEST_F(UnsentMessagesTest, AnExitWithoutAnAnswerAndAnInvitationBackInOneSyncBothShow)
{
    const commtest::ExchangeTimeLimit limit(kExitLimit);
    // Her secret room comes with her first message in it.
    const QString secretRoom = QStringLiteral("SM$T100220261201093000000");
    server.call(
        "/msg/inject", { { "msg", FromLee("wr", "WR-SECRET", secretRoom, kMe, "김민수", "비밀 글") } });
    ASSERT_TRUE(waitUntil([&] { return Rooms().getChatRoom(secretRoom) != nullptr; }, kTimeout));
    const struct {
        const char* Name;
        QString RoomId;
        bool Writes; // a secret room without its key takes nothing written
    } cases[] = {
        { "the team's room", kTeamRoom, true },
        { "her secret room", secretRoom, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TfrmChat* chat = OpenChatWindow(c.RoomId);
        ASSERT_NE(chat, nullptr);
        TChatRoom* room = Rooms().getChatRoom(c.RoomId);
        const std::string others = room->TalkUserIdList().toStdString();
        const std::string otherNames = room->TalkUserIdNameList().toStdString();
        const QStringList before = Notices(*chat);
        ASSERT_NO_FATAL_FAILURE(LeaveWithoutAnAnswer(*chat));

        server.call("/msg/inject",
            { { "msg",
                  FromLee("iv", std::string("IV-BACK-") + c.Name, c.RoomId, others + ";" + kMe,
                      otherNames + ";김민수", kMe) },
                { "notify", false } });
        server.call("/script/clear");
        server.push(kMyTalkId, { { "notitype", "im" } });
        const QStringList expected = before
            + QStringList { QStringLiteral("김민수님이 대화방을 나갔습니다."),
                  QStringLiteral("이영희님이 김민수님을 초대하였습니다.") };
        EXPECT_TRUE(waitUntil([&] { return Notices(*chat) == expected; }, kTimeout))
            << Notices(*chat).join(u'|').toStdString();
        ASSERT_TRUE(waitUntil([&] { return !room->Leaving(); }, kTimeout));
        EXPECT_EQ(Rooms().getChatRoom(c.RoomId), room);
        EXPECT_EQ(ChatOf(c.RoomId), chat);
        if (!c.Writes)
            continue;
        const QString text = QStringLiteral("다시 돌아왔습니다");
        prompt.Texts.clear();
        TypeAndSend(*chat, text);
        EXPECT_TRUE(waitUntil([&] { return WrittenTo("T1002", text) == 1; }, kTimeout));
        EXPECT_TRUE(prompt.Texts.isEmpty()) << prompt.Texts.join(u'|').toStdString();
    }
}

// The user leaves the team's room from its window, and the program ends with
// the exit on its way: while the exit waits for its answer (the server never
// gets it), or once the window told that its answer did not come (the server
// took it). At the next start, its syncs still unanswered, the room refuses
// what is written, and none of it reaches the members. Once a sync is
// answered, the room whose exit the server holds goes with its window; the
// other is the user's again, also at the start after.
TEST_F(UnsentMessagesTest, AnExitOnItsWayHoldsTheRoomAfterARestartUntilTheServerIsFoundToHoldIt)
{
    const commtest::ExchangeTimeLimit limit(kExitLimit);
    const struct {
        const char* Name;
        bool Taken;
    } cases[] = {
        { "never got it, ended while it waits", false },
        { "took it, ended once its answer did not come", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TfrmChat* team = OpenChatWindow(kTeamRoom);
        ASSERT_NE(team, nullptr);
        if (c.Taken) {
            ASSERT_NO_FATAL_FAILURE(LeaveWithoutAnAnswer(*team));
        } else {
            // The request is dropped unhandled once the program has gone; it may end before it is sent.
            Leave(*team,
                testsupport::StandInServer::optionalScript(testsupport::StandInServer::onlyFor(
                    kMyExit, { { "delayMs", 600000 }, { "dropIfGone", true } })));
        }
        ASSERT_NO_FATAL_FAILURE(Restart([&] { KeepSyncsUnanswered(); }));
        team = OpenChatWindow(kTeamRoom);
        ASSERT_NE(team, nullptr);
        const QString leaving = QStringLiteral("나가는 중에 쓴 글");
        prompt.Texts.clear();
        TypeAndSend(*team, leaving);
        ASSERT_TRUE(waitUntil([&] { return !prompt.Texts.isEmpty(); }, kTimeout)) << "written";
        EXPECT_EQ(prompt.Texts, QStringList { QString::fromUtf8(TChatRoom::kLeavingText) });

        server.call("/script/clear");
        server.push(kMyTalkId, { { "notitype", "im" } });
        if (c.Taken) {
            const QPointer<TfrmChat> window = team;
            EXPECT_TRUE(waitUntil([&] { return Rooms().getChatRoom(kTeamRoom) == nullptr; }, kTimeout))
                << "the exit the server took did not come back";
            EXPECT_TRUE(waitUntil([&] { return window.isNull(); }, kTimeout))
                << "the window goes with its room";
        } else {
            ASSERT_TRUE(waitUntil([&] { return !Rooms().getChatRoom(kTeamRoom)->Leaving(); }, kTimeout));
            const QString back = QStringLiteral("나가지 않은 방에 쓴 글");
            TypeAndSend(*team, back);
            EXPECT_TRUE(waitUntil([&] { return WrittenTo("T1002", back) == 1; }, kTimeout));
            ASSERT_NO_FATAL_FAILURE(Restart([&] { KeepSyncsUnanswered(); }));
            EXPECT_FALSE(Rooms().getChatRoom(kTeamRoom)->Leaving()) << "held again at the next start";
            server.call("/script/clear");
        }
        EXPECT_EQ(WrittenTo("T1002", leaving), 0) << "the members got what was written while leaving";
    }
}

// A message the server refuses shows "전송실패" under the time it was
// written; at the next start it shows the same time, the one it was stored with.
TEST_F(UnsentMessagesTest, AFailedMessageShowsTheTimeItWasWrittenAfterARestart)
{
    TfrmChat* team = OpenChatWindow(kTeamRoom);
    ASSERT_NE(team, nullptr);
    commtest::KeepAnswersSlow(server, kPublishMsgPath,
        testsupport::StandInServer::onlyFor({ { "scmd", "wr" } }, { { "result", 5 } }));
    const QString text = QStringLiteral("서버가 받지 않은 메시지");
    TypeAndSend(*team, text);
    const QString id = WaitRowWith(*team, text);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return StateOf(*team, id) == kFailed; }, kTimeout));
    TKeyedMsgList stored;
    bool more = false;
    form->TalkMgr()->DBMgr()->getMsgListLimit(kTeamRoom, 1, stored, more);
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(QString::fromStdString(stored[0].Msg.value("id", "")), id);
    const QString storedDate = stored[0].Key;

    ASSERT_NO_FATAL_FAILURE(Restart());
    team = OpenChatWindow(kTeamRoom);
    ASSERT_NE(team, nullptr);
    ASSERT_EQ(WaitRowWith(*team, text), id);
    const std::optional<TRow> row = Row(*team, id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->State, kFailed);
    EXPECT_EQ(row->Date, storedDate);
    EXPECT_EQ(row->Time, storedDate.mid(11, 5));
}

// A new secret room with 이영희 whose invitation the server refuses, holds
// unanswered, or takes but answers after the publish gave up waiting. While
// the server is not known to hold it, the window says it is on its way. Her
// answer is awaited only where the server holds the invitation; elsewhere the
// window says it was not sent, with a button that sends it again - for an
// invitation without an answer only once the user's messages came back from
// the server without it. The next start shows the same; the button sends the
// invitation again under its own id, and her table holds it once.
TEST_F(UnsentMessagesTest, ASecretRoomsInvitationThatDidNotReachTheServerSaysSoAndGoesAgain)
{
    const TInvitationShown awaiting { kAwaitingAnswer, false };
    const TInvitationShown onItsWay { kInvitationOnItsWay, false };
    const TInvitationShown failed { kInvitationFailed, true };
    // Past the time the publish waits for an answer; the server then stores it.
    const Json answeredTooLate = { { "delayMs", TRestClient::kDefaultTimeOut + 1000 } };
    const struct {
        const char* Name;
        Json Script;
        bool Answered; // the publish had the server's answer
        bool Taken; // the server took the invitation
    } cases[] = {
        { "refused", { { "result", 5 } }, true, false },
        { commtest::kSlowAnswers[0].Name, commtest::kSlowAnswers[0].Script, false, false },
        { "answered too late", answeredTooLate, false, true },
    };
    using EState = TChatRoom::EInvitationState;
    std::vector<QString> rooms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        server.script(kPublishMsgPath, testsupport::StandInServer::onlyFor({ { "scmd", "priq" } }, c.Script),
            commtest::kKeptSlowAnswers);
        const QString roomId = MakeSecretRoomWith(kLee);
        ASSERT_FALSE(roomId.isEmpty());
        rooms.push_back(roomId);
        TfrmChat* chat = ChatOf(roomId);
        ASSERT_NE(chat, nullptr) << "no window";
        TChatRoom& room = *Rooms().getChatRoom(roomId);
        EXPECT_EQ(InvitationShown(*chat), onItsWay);
        // The states the invitation goes through, passed on to the window, and what it says then.
        std::vector<EState> states;
        std::vector<TInvitationShown> shown;
        room.OnInvitationStateEvent
            = [&states, &shown, chat, wired = room.OnInvitationStateEvent](EState aState) {
                  states.push_back(aState);
                  wired(aState);
                  shown.push_back(InvitationShown(*chat));
              };
        if (c.Taken) {
            ASSERT_TRUE(waitUntil([&] { return room.InvitationState() == EState::None; }, kTimeout))
                << "the server holds it, and the window says: " << InvitationShown(*chat).Text.toStdString();
        } else {
            ASSERT_TRUE(waitUntil([&] { return InvitationShown(*chat) == failed; }, kTimeout))
                << "the window says: " << InvitationShown(*chat).Text.toStdString();
        }
        EXPECT_EQ(InvitationShown(*chat), c.Taken ? awaiting : failed);
        if (c.Taken) {
            EXPECT_EQ(std::count(states.begin(), states.end(), EState::Failed), 0) << "shown failed";
        } else if (!c.Answered) {
            EXPECT_EQ(states, (std::vector<EState> { EState::Checking, EState::Failed }))
                << "shown failed before the user's messages came back from the server";
            EXPECT_EQ(shown, (std::vector<TInvitationShown> { onItsWay, failed }));
        }
        EXPECT_EQ(ServerInvitations("T1002", roomId), c.Taken ? 1 : 0);
        server.call("/script/clear");
    }

    ASSERT_NO_FATAL_FAILURE(Restart());
    for (size_t n = 0; n < std::size(cases); ++n) {
        const auto& c = cases[n];
        SCOPED_TRACE(c.Name);
        TfrmChat* chat = OpenChatWindow(rooms[n]);
        ASSERT_NE(chat, nullptr);
        EXPECT_EQ(InvitationShown(*chat), c.Taken ? awaiting : failed);
        if (c.Taken)
            continue;
        QTest::mouseClick(ViewOf(*chat).ResendInvitationButton(), Qt::LeftButton);
        EXPECT_TRUE(waitUntil(
            [&] { return InvitationShown(*chat) == awaiting && ServerInvitations("T1002", rooms[n]) == 1; },
            kTimeout))
            << InvitationShown(*chat).Text.toStdString();
    }
    // Her table holds each invitation once, also the one the server took
    // while the program sent it again, waiting for its answer.
    for (const QString& roomId : rooms)
        EXPECT_EQ(ServerInvitations("T1002", roomId), 1) << roomId.toStdString();
}

// A new secret room with 이영희 whose invitation the server holds, dated by
// the server past the time she may answer it in: the window says it can no
// longer be answered, with a button that invites again, also after a restart.
// A click sends a new invitation, and the window waits for her answer again.
TEST_F(UnsentMessagesTest, ASecretRoomsInvitationLeftUnansweredSaysSoAndInvitesAgain)
{
    const TInvitationShown awaiting { kAwaitingAnswer, false };
    const TInvitationShown unanswered { kInvitationUnanswered, true };
    server.call("/config/set", { { "msgDateShiftSec", -(TChatRoom::kInvitationAnswerSeconds + 1) } });
    const QString roomId = MakeSecretRoomWith(kLee);
    ASSERT_FALSE(roomId.isEmpty());
    TfrmChat* chat = ChatOf(roomId);
    ASSERT_NE(chat, nullptr) << "no window";
    ASSERT_TRUE(waitUntil([&] { return InvitationShown(*chat) == unanswered; }, kTimeout))
        << "the window says: " << InvitationShown(*chat).Text.toStdString();
    EXPECT_EQ(ViewOf(*chat).ResendInvitationButton()->text(), QStringLiteral("다시 초대하기"));
    server.call("/config/set", { { "msgDateShiftSec", 0 } });

    ASSERT_NO_FATAL_FAILURE(Restart());
    chat = OpenChatWindow(roomId);
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(InvitationShown(*chat), unanswered);
    QTest::mouseClick(ViewOf(*chat).ResendInvitationButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil(
        [&] { return InvitationShown(*chat) == awaiting && ServerInvitations("T1002", roomId) == 2; },
        kTimeout))
        << InvitationShown(*chat).Text.toStdString();
    EXPECT_EQ(ViewOf(*chat).ResendInvitationButton()->text(), QStringLiteral("다시 보내기"));
}

} // namespace
