// The chat room list tab on a demo session: rows in message order, a pushed
// message that moves its room up, the reload debounce, renaming and leaving;
// and the row appearance's geometry.
#include "core/indv/IndvSettings.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/settings/TalkClientSetting.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "tests/ui/roomlist/DemoSession.h"
#include "ui/main/SessionServices.h"
#include "ui/roomlist/ChatRoomList.h"
#include "ui/roomlist/ChatRoomListModel.h"
#include "ui/roomlist/TalkListItemAppearance.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace {

using testsupport::waitUntil;
using Json = nlohmann::ordered_json;

const QString kMe = QStringLiteral("T1001#kim.minsu@hanul.example");
const QString kHanRoom = QStringLiteral("T1011#han.jimin@hanul.example");
const QString kGroupRoom = QStringLiteral("RM$T100520261201093000000");

class RoomListTest : public uitest::DemoSession {
protected:
    void SetUp() override
    {
        DemoSession::SetUp();
        if (HasFatalFailure())
            return;
        WireRooms();
        MakeList();
    }
    // What the tab host forwards, to the list while there is one.
    void WireRooms()
    {
        TChatRoomMgr& rooms = *mgr->ChatRoomMgr();
        rooms.OnChatRoomAddEvent = [this](TChatRoom& aRoom) {
            if (list)
                list->onChatRoomModEvent(aRoom);
        };
        rooms.OnChatRoomModEvent = rooms.OnChatRoomAddEvent;
        rooms.OnChatRoomDelEvent = [this](const QString& aRoomId) {
            if (list)
                list->onChatRoomDelEvent(aRoomId);
        };
        rooms.OnMsgUnreadCntEvent = [this](const QString& aRoomId, int aCnt) {
            if (list)
                list->OnMsgUnreadCntEvent(aRoomId, aCnt);
        };
        rooms.OnChatRoomTitleUpdateEvent = [this](TChatRoom& aRoom) {
            ++titleEvents;
            if (list)
                list->updateChatRoomTitle(aRoom);
        };
    }
    // The next sign-in of this device: the session again from what it stored, and its list.
    void Restart()
    {
        const QString me = mgr->ClientSetting()->getUserId();
        list.reset();
        mgr.reset();
        mgr = std::make_unique<TTalkMgr>(sessiontest::EndpointsOf(server));
        ASSERT_TRUE(mgr->StartWithDevAuthInfo(me));
        ASSERT_TRUE(waitUntil([this] { return mgr->IsMsgSynced(); }, kSyncTimeout));
        WireRooms();
        MakeList();
    }
    void MakeList()
    {
        list = std::make_unique<TfmChatRoomList>(nullptr, ChatRoomListServicesOf(*mgr));
        list->setPrompt(&prompt);
        list->setWallClock([] { return QDateTime(QDate(2026, 12, 14), QTime(12, 0)); });
        list->setMsgUnreadTotalCntEvent([this](int aTotal) { totals.push_back(aTotal); });
        list->resize(360, 600);
        list->init();
        list->show();
        QObject::connect(list->Model(), &QAbstractItemModel::modelReset, [this] { ++reloads; });
    }
    void TearDown() override
    {
        list.reset();
        DemoSession::TearDown();
    }

    TChatRoomListModel& Model() const { return *list->Model(); }
    QStringList RoomIds() const
    {
        QStringList ids;
        for (int i = 0; i < Model().rowCount(); ++i)
            ids << Model().row(i).RoomId;
        return ids;
    }
    void Select(const QString& aRoomId)
    {
        list->lvChatRoomList()->setCurrentIndex(Model().index(Model().indexOf(aRoomId)));
    }
    void Trigger(const char* aAction)
    {
        list->ChatListMenu()->findChild<QAction*>(QLatin1String(aAction))->trigger();
    }
    size_t IndvRequests() const { return server.log(0, "/talkex/indvsetting").size(); }
    // The selects of the user's own settings this session sent that were answered.
    size_t AnsweredSelects() const
    {
        return sessiontest::AnsweredSettingsSelects(
            server, mgr->ClientSetting()->getLastSTID().toStdString());
    }
    // The row's menu, opened as a right click on the row opens it; its action aAction.
    QAction* MenuAction(const QString& aRoomId, const char* aAction)
    {
        const QRect row = list->lvChatRoomList()->visualRect(Model().index(Model().indexOf(aRoomId)));
        emit list->lvChatRoomList()->customContextMenuRequested(row.center());
        list->ChatListMenu()->close();
        return list->ChatListMenu()->findChild<QAction*>(QLatin1String(aAction));
    }
    // Accepts the dialog the last command opened with its "btnOK".
    static void AcceptOpenDialog()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    }
    QString GroupTitle() const { return Model().row(Model().indexOf(kGroupRoom)).Title; }

    uitest::TScriptedPrompt prompt;
    std::vector<int> totals;
    int reloads = 0;
    int titleEvents = 0; // the rooms' own titles changed, or stayed after a refusal
    std::unique_ptr<TfmChatRoomList> list;
};

TEST_F(RoomListTest, RoomsAreListedNewestFirstAndAPushedMessageMovesItsRoomToTheTop)
{
    ASSERT_EQ(Model().rowCount(), 5);
    for (int i = 1; i < Model().rowCount(); ++i)
        EXPECT_GE(Model().row(i - 1).RecentDate, Model().row(i).RecentDate);
    EXPECT_NE(RoomIds().front(), kHanRoom);
    const TChatRoomRow& group = Model().row(Model().indexOf(kGroupRoom));
    EXPECT_EQ(group.TextBottom, QStringLiteral("좋습니다. 모두 수고 많으세요."));
    ASSERT_EQ(totals.size(), 1u);
    // Half an hour later on the next day the labels say so.
    list->setWallClock([&] { return group.RecentDate.addDays(1); });
    list->onMsgRecvTimeUpdateTimer();
    EXPECT_EQ(group.TextRight, QStringLiteral("하루전"));

    const std::string body = "자료 다시 보내드렸습니다.";
    server.call("/msg/inject",
        { { "msg",
            { { "mcmd", "imsg" }, { "scmd", "wr" }, { "id", "PUSH.1" }, { "from", kHanRoom.toStdString() },
                { "fromn", "한지민" }, { "to", kMe.toStdString() }, { "ton", "김민수" },
                { "stid", "PEER-STID" }, { "ver", 2 }, { "rcnt", 1 }, { "type", "TEXT" }, { "body", body },
                { "rmid", kMe.toStdString() } } } });
    ASSERT_TRUE(waitUntil(
        [&] {
            const TChatRoom* room = mgr->ChatRoomMgr()->getChatRoom(kHanRoom);
            return room && room->RecentMsg() == QString::fromStdString(body) && room->MsgUnreadCnt() > 0;
        },
        kSyncTimeout));
    // The badge follows at once; the row order waits for the reload.
    EXPECT_EQ(Model().row(Model().indexOf(kHanRoom)).TextRightBottom, QStringLiteral("1"));
    EXPECT_EQ(totals.back(), totals.front() + 1);
    ASSERT_TRUE(list->ChatRoomListUpdateTimer()->isActive());
    list->onChatRoomListUpdateTimer();

    EXPECT_EQ(reloads, 1);
    ASSERT_EQ(RoomIds().front(), kHanRoom);
    EXPECT_EQ(Model().row(0).TextBottom, QString::fromStdString(body));
    EXPECT_EQ(Model().row(0).RImage, 1);
    EXPECT_EQ(Model().row(0).TextRightBottom, QStringLiteral("1"));
    EXPECT_EQ(Model().rowCount(), 5);
}

TEST_F(RoomListTest, ABurstOfRequestsGivesOneReload)
{
    struct Case {
        int requests;
        int interval; // of the countdown after the burst
    };
    for (const Case& c : { Case { 1, 200 }, Case { 5, 160 }, Case { 17, 40 }, Case { 30, 30 } }) {
        SCOPED_TRACE(c.requests);
        reloads = 0;
        for (int i = 0; i < c.requests; ++i)
            list->doRequestChatRoomListUpdate();
        EXPECT_TRUE(list->ChatRoomListUpdateTimer()->isActive());
        EXPECT_EQ(list->ChatRoomListUpdateTimer()->interval(), c.interval);
        EXPECT_EQ(reloads, 0);
        list->onChatRoomListUpdateTimer();
        EXPECT_EQ(reloads, 1);
        EXPECT_FALSE(list->ChatRoomListUpdateTimer()->isActive());
        EXPECT_EQ(list->ChatRoomListUpdateTimer()->interval(), 200);
    }
}

TEST_F(RoomListTest, RenamingSendsOnlyAChangedTitle)
{
    const QString names = Model().row(Model().indexOf(kGroupRoom)).Title;
    QString typed;
    list->setRoomTitleEditor(
        [&](QWidget*, const QPoint&, const QString&, auto aConfirmed) { aConfirmed(typed); });
    Select(kGroupRoom);
    const size_t before = IndvRequests();

    const auto titleBecomes = [&](const QString& aTitle) {
        return waitUntil([&] { return Model().row(Model().indexOf(kGroupRoom)).Title == aTitle; });
    };

    typed = QStringLiteral("  ");
    Trigger("acChatRoomSetting");
    EXPECT_EQ(IndvRequests(), before);

    typed = QStringLiteral(" 기획 회의 ");
    Trigger("acChatRoomSetting");
    EXPECT_TRUE(titleBecomes(QStringLiteral("기획 회의")));
    EXPECT_EQ(IndvRequests(), before + 1);

    typed = QStringLiteral("기획 회의");
    Trigger("acChatRoomSetting");
    EXPECT_EQ(IndvRequests(), before + 1);

    // An empty title removes the own one: the member names again.
    typed.clear();
    Trigger("acChatRoomSetting");
    EXPECT_TRUE(titleBecomes(names));
    EXPECT_EQ(IndvRequests(), before + 2);
}

TEST_F(RoomListTest, LeavingAsksFirstAndTheRowGoesWithTheRoom)
{
    Select(kHanRoom);
    prompt.Answers = { mrNo, mrYes };
    Trigger("acExit");
    EXPECT_EQ(prompt.Last(),
        QStringLiteral("대화방에서 나가면 해당 대화방의 메시지가 삭제됩니다. 대화방에서 나가시겠습니까?"));
    EXPECT_NE(mgr->ChatRoomMgr()->getChatRoom(kHanRoom), nullptr);

    Trigger("acExit");
    ASSERT_TRUE(
        waitUntil([&] { return mgr->ChatRoomMgr()->getChatRoom(kHanRoom) == nullptr; }, kSyncTimeout));
    list->onChatRoomListUpdateTimer();
    EXPECT_EQ(Model().indexOf(kHanRoom), -1);
    EXPECT_EQ(Model().rowCount(), 4);
}

using commtest::kSlowAnswers;
using commtest::SlowAnswer;
constexpr auto kLimit = std::chrono::milliseconds(2000);
// A request and its resend at their limit, and the one queued behind them, with room to spare.
constexpr auto kEndsWithin = 3 * kLimit + std::chrono::seconds(15);
constexpr char kIndvPath[] = "/talkex/indvsetting";
// A title change's request: the settings' selects on the same path are answered as usual.
const Json kTitleUpdate = { { "cmd", "upd" } };
constexpr char kPublishPath[] = "/talkex/publishmsg";
// The user's exit, and the user's syncs of the private table: the faults of their paths meet them alone.
const Json kExit = { { "scmd", "ex" }, { "from", kMe.toStdString() } };
const Json kMyPrivateSync = { { "talkid", "T1001" }, { "tbl", "im" } };
// The syncs that ask after an exit, their answers dripped past the agent's wait, and one after them.
constexpr auto kAskedWithin
    = std::chrono::milliseconds(4 * TRestClient::kDefaultTimeOut) + std::chrono::seconds(20);
using commtest::kKeptSlowAnswers;

// A rename and a clear of the own titles go to the server off the main
// thread: the action returns before the server answers, and a second one
// meanwhile waits behind the first, which the time limit ends without an
// answer (the user is told so) before the second goes through; the room's
// title is then the server's.
TEST_F(RoomListTest, TitleChangesTheServerKeepsEndWithinTheLimitAndTheNextGoesThrough)
{
    const commtest::ExchangeTimeLimit limit(kLimit);
    const QString noAnswer = TIndvSettings::ChangeNotice(TIndvSettings::EChangeOutcome::NoAnswer);
    QString typed;
    list->setRoomTitleEditor(
        [&](QWidget*, const QPoint&, const QString&, auto aConfirmed) { aConfirmed(typed); });
    const QString names = GroupTitle();
    Select(kGroupRoom);
    for (const SlowAnswer& slow : kSlowAnswers) {
        SCOPED_TRACE(slow.Name);
        prompt.Texts.clear();
        server.script(kIndvPath, testsupport::StandInServer::onlyFor(kTitleUpdate, slow.Script));
        const int events = titleEvents;
        typed = QStringLiteral("느린 이름");
        Trigger("acChatRoomSetting");
        EXPECT_EQ(titleEvents, events) << "the rename waited for the server";
        ASSERT_TRUE(testsupport::mainLoopTurns());
        EXPECT_EQ(titleEvents, events) << "answered before the main loop turned";
        typed = QStringLiteral("다음 이름");
        Trigger("acChatRoomSetting");
        ASSERT_TRUE(waitUntil([&] { return GroupTitle() == typed; }, kEndsWithin));
        EXPECT_EQ(titleEvents, events + 2) << "the first rename ended too";
        EXPECT_EQ(prompt.Texts, QStringList { noAnswer })
            << "the first rename did not end without an answer before the next went through";

        prompt.Texts.clear();
        server.script(kIndvPath, testsupport::StandInServer::onlyFor(kTitleUpdate, slow.Script));
        Trigger("acClearRoomTitle");
        AcceptOpenDialog();
        EXPECT_EQ(GroupTitle(), typed);
        Trigger("acClearRoomTitle");
        AcceptOpenDialog();
        ASSERT_TRUE(waitUntil([&] { return GroupTitle() == names; }, kEndsWithin));
        EXPECT_EQ(mgr->ChatRoomMgr()->getChatRoom(kGroupRoom)->GetRoomTitle(), QString());
        EXPECT_EQ(prompt.Texts, QStringList { noAnswer })
            << "the first clear did not end without an answer before the next went through";
    }
}

// Leaving goes to the server off the main thread: the action returns at once
// with the room still there and "나가기" off for it. An exit the server
// refused keeps the room and says so. One whose answer never came says that
// the outcome is not known, and the server is asked through the sync of the
// user's messages, again while the sync's answers are dripped too: the room
// goes when the exit comes back through it (the server took the exit it
// dripped the answer of), and is the user's again once a sync shows the
// server without it (the server holds the request unhandled). The row of a
// room the user is in again says the exit failed, until something newer
// comes into the room. The next sign-in shows the room as the server holds it.
TEST_F(RoomListTest, AnExitEndsShowingWhatTheServerHolds)
{
    const commtest::ExchangeTimeLimit limit(kLimit);
    mgr->setSyncRetryPause([](int) { return std::chrono::milliseconds(0); });
    const QString refused = QString::fromUtf8(TChatRoom::kExitRefusedText);
    const QString unanswered = QString::fromUtf8(TChatRoom::kExitUnansweredText);
    const struct {
        const char* Name;
        Json Script;
        const QString& Told;
        bool Taken; // the server took the exit
        int DrippedSyncs; // the syncs that ask, and their resends, answered past the agent's wait
    } cases[] = {
        { "refused", { { "result", 5 } }, refused, false, 0 },
        { kSlowAnswers[0].Name, kSlowAnswers[0].Script, unanswered, false, 0 },
        { kSlowAnswers[1].Name, kSlowAnswers[1].Script, unanswered, true, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Select(kHanRoom);
        // The exit, and its resend when no answer came; then the user's syncs that ask.
        server.script(
            kPublishPath, testsupport::StandInServer::onlyFor(kExit, c.Script), &c.Told == &refused ? 1 : 2);
        if (c.DrippedSyncs > 0)
            server.script("/talkex/requestmsgsync",
                testsupport::StandInServer::onlyFor(kMyPrivateSync, commtest::kDrippedPastAgentWait),
                c.DrippedSyncs);
        const long mark = server.log().back().value("n", 0L) + 1;
        prompt.Texts.clear();
        MenuAction(kHanRoom, "acExit")->trigger();
        TChatRoom* room = mgr->ChatRoomMgr()->getChatRoom(kHanRoom);
        ASSERT_NE(room, nullptr) << "the room went before the server answered";
        EXPECT_TRUE(room->Leaving());
        EXPECT_FALSE(MenuAction(kHanRoom, "acExit")->isEnabled());

        ASSERT_TRUE(waitUntil([&] { return prompt.Texts.size() == 2; }, kEndsWithin)) << "after the question";
        EXPECT_EQ(prompt.Texts.last(), c.Told);
        if (c.Taken) {
            ASSERT_TRUE(
                waitUntil([&] { return mgr->ChatRoomMgr()->getChatRoom(kHanRoom) == nullptr; }, kAskedWithin))
                << "the exit the server took did not come back";
            list->onChatRoomListUpdateTimer();
        } else {
            ASSERT_TRUE(waitUntil([&] { return !room->Leaving(); }, kAskedWithin));
            ASSERT_EQ(mgr->ChatRoomMgr()->getChatRoom(kHanRoom), room);
            // What the row says where the time goes and under the title, and whether in red.
            struct TShown {
                QString Right;
                QString Bottom;
                bool Marked = false;
                bool operator==(const TShown&) const = default;
            };
            const auto shown = [&] {
                const int at = Model().indexOf(kHanRoom);
                return at < 0 ? TShown()
                              : TShown { Model().row(at).TextRight, Model().row(at).TextBottom,
                                    Model().row(at).FailureMarked };
            };
            const auto text = [](const TShown& aShown) {
                return (aShown.Right + u'|' + aShown.Bottom + (aShown.Marked ? "|red" : "")).toStdString();
            };
            const TShown failed { QStringLiteral("전송실패"), QStringLiteral("대화방을 나가지 못했습니다."),
                true };
            EXPECT_TRUE(waitUntil([&] { return shown() == failed; })) << text(shown());
            const std::string body = std::string("나가기 다음에 온 글 ") + c.Name;
            server.call("/msg/inject",
                { { "msg",
                    { { "mcmd", "imsg" }, { "scmd", "wr" }, { "id", std::string("AFTER.") + c.Name },
                        { "from", kHanRoom.toStdString() }, { "fromn", "한지민" },
                        { "to", kMe.toStdString() }, { "ton", "김민수" }, { "stid", "PEER-STID" },
                        { "ver", 2 }, { "rcnt", 1 }, { "type", "TEXT" }, { "body", body },
                        { "rmid", kMe.toStdString() } } } });
            EXPECT_TRUE(waitUntil([&] {
                return shown().Bottom == QString::fromStdString(body) && !shown().Marked;
            })) << text(shown());
        }
        int dripped = 0;
        for (const Json& sync : server.log(mark, "/talkex/requestmsgsync"))
            dripped += sync.contains("script");
        EXPECT_EQ(dripped, c.DrippedSyncs);
        EXPECT_EQ(Model().indexOf(kHanRoom) != -1, !c.Taken);
        EXPECT_EQ(mgr->DBMgr()->getChatRoomInfoWithRoomID(kHanRoom).has_value(), !c.Taken);
        ASSERT_NO_FATAL_FAILURE(Restart());
        EXPECT_EQ(mgr->ChatRoomMgr()->getChatRoom(kHanRoom) != nullptr, !c.Taken);
        EXPECT_EQ(Model().indexOf(kHanRoom) != -1, !c.Taken);
        mgr->setSyncRetryPause([](int) { return std::chrono::milliseconds(0); });
    }
}

// A rename the server refused keeps the title and says so. One whose answer
// never came says that the outcome is not known, and the titles are read
// again: the list ends showing the title the server holds (it took the one
// it dripped the answer of, not yet the one it holds unhandled), as the next
// sign-in does.
TEST_F(RoomListTest, ARenameEndsShowingTheTitleTheServerHolds)
{
    const commtest::ExchangeTimeLimit limit(kLimit);
    QString typed;
    list->setRoomTitleEditor(
        [&](QWidget*, const QPoint&, const QString&, auto aConfirmed) { aConfirmed(typed); });
    const QString names = GroupTitle();
    list->TabChanged(true); // shown: it follows the titles the server sends
    // The session's first select is through: the rename alone takes the script.
    ASSERT_TRUE(waitUntil([&] { return AnsweredSelects() == 1; }));
    const struct {
        const char* Name;
        Json Script;
        TIndvSettings::EChangeOutcome Outcome;
        bool Taken; // the server took the title
    } cases[] = {
        { "refused", { { "result", 5 } }, TIndvSettings::EChangeOutcome::Refused, false },
        { kSlowAnswers[0].Name, kSlowAnswers[0].Script, TIndvSettings::EChangeOutcome::NoAnswer, false },
        { kSlowAnswers[1].Name, kSlowAnswers[1].Script, TIndvSettings::EChangeOutcome::NoAnswer, true },
    };
    QString shown = names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Select(kGroupRoom);
        typed = QStringLiteral("이름 ") + QLatin1String(c.Name);
        server.script(kIndvPath, testsupport::StandInServer::onlyFor(kTitleUpdate, c.Script));
        const size_t selects = AnsweredSelects();
        prompt.Texts.clear();
        Trigger("acChatRoomSetting");
        ASSERT_TRUE(waitUntil([&] { return !prompt.Texts.isEmpty(); }, kEndsWithin));
        EXPECT_EQ(prompt.Texts, QStringList { TIndvSettings::ChangeNotice(c.Outcome) });
        if (c.Outcome == TIndvSettings::EChangeOutcome::NoAnswer) {
            ASSERT_TRUE(waitUntil([&] { return AnsweredSelects() == selects + 1; })) << "not read again";
        }
        if (c.Taken)
            shown = typed;
        EXPECT_TRUE(waitUntil([&] { return GroupTitle() == shown; })) << GroupTitle().toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(Restart());
    list->TabChanged(true);
    EXPECT_EQ(GroupTitle(), shown);
}

// A rename whose answer never came is told to the user in a notice; the
// rename queued behind it does not wait for the user to close that notice.
// With the program's own message boxes, the second title reaches the server
// while the first one's notice is still shown, and the room takes it.
TEST_F(RoomListTest, ARenameGoesOutWhileTheNoticeOfTheOneBeforeIsShown)
{
    const commtest::ExchangeTimeLimit limit(kLimit);
    TMessageBoxPrompt boxes;
    list->setPrompt(&boxes);
    QString typed;
    list->setRoomTitleEditor(
        [&](QWidget*, const QPoint&, const QString&, auto aConfirmed) { aConfirmed(typed); });
    // The session's first select is through: the renames alone take the script.
    ASSERT_TRUE(waitUntil([&] { return AnsweredSelects() == 1; }));
    const QString first = QStringLiteral("먼저 바꾼 이름");
    const QString second = QStringLiteral("나중에 바꾼 이름");
    // The room titles a change sends: the group room's alone.
    const auto titles = [](const QString& aTitle) {
        return Json::array({ { { "rmid", kGroupRoom.toStdString() }, { "title", aTitle.toStdString() } } });
    };
    // Only the first title's request (and its resend) is held past the limit.
    commtest::KeepAnswersSlow(server, kIndvPath,
        testsupport::StandInServer::onlyFor(
            { { "cmd", "upd" }, { "body", { { "items", titles(first) } } } }, kSlowAnswers[0].Script));
    const auto secondOnServer = [&] {
        for (const Json& entry : server.log(0, kIndvPath)) {
            const Json request = entry.value("body", Json::object());
            if (entry.value("status", 0) == 200 && request.value("cmd", "") == "upd"
                && request.value("body", Json::object()).value("items", Json()) == titles(second))
                return true;
        }
        return false;
    };
    const QString notice = TIndvSettings::ChangeNotice(TIndvSettings::EChangeOutcome::NoAnswer);
    // The user reads the notice until the second title is on the server, or
    // for as long as the first one's request took.
    bool sentWhileShown = false;
    bool closed = false;
    QElapsedTimer shownFor;
    QTimer reader;
    reader.setInterval(50);
    QObject::connect(&reader, &QTimer::timeout, [&] {
        QMessageBox* box = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<QMessageBox*>(window);
                shown && shown->isVisible() && shown->text() == notice)
                box = shown;
        if (!box)
            return;
        if (!shownFor.isValid())
            shownFor.start();
        sentWhileShown = secondOnServer();
        if (sentWhileShown || shownFor.elapsed() > std::chrono::milliseconds(kEndsWithin).count()) {
            reader.stop();
            box->close();
            closed = true;
        }
    });
    reader.start();

    Select(kGroupRoom);
    typed = first;
    Trigger("acChatRoomSetting");
    typed = second;
    Trigger("acChatRoomSetting");
    ASSERT_TRUE(waitUntil([&] { return closed; }, 3 * kEndsWithin)) << "no notice";
    EXPECT_TRUE(sentWhileShown) << "the second title waited until the first one's notice was closed";
    EXPECT_TRUE(waitUntil([&] { return GroupTitle() == second; })) << GroupTitle().toStdString();
}

// The list closed while its requests wait, and then the session, free
// nothing those requests still use, and nobody is told afterwards; a list
// made again works as before.
TEST_F(RoomListTest, ClosingTheListAndTheSessionWhileRequestsWaitFreesNothingInUse)
{
    const commtest::ExchangeTimeLimit limit(kLimit);
    const QString refused = QString::fromUtf8(TChatRoom::kExitRefusedText);
    list->setRoomTitleEditor([](QWidget*, const QPoint&, const QString&, auto aConfirmed) {
        aConfirmed(QStringLiteral("닫힌 뒤의 이름"));
    });
    // The server holds a rename and an exit.
    const auto startBoth = [&] {
        server.script(kIndvPath, testsupport::StandInServer::onlyFor(kTitleUpdate, kSlowAnswers[0].Script));
        commtest::KeepAnswersSlow(server, kPublishPath, kSlowAnswers[0].Script);
        const auto requests = [&] {
            size_t updates = 0;
            for (const Json& entry : server.log(0, kIndvPath))
                updates += entry.value("body", Json::object()).value("cmd", "") == "upd";
            return std::make_pair(updates, server.log(0, kPublishPath).size());
        };
        const auto before = requests();
        Select(kGroupRoom);
        Trigger("acChatRoomSetting");
        Select(kHanRoom);
        Trigger("acExit");
        ASSERT_TRUE(waitUntil([&] {
            const auto now = requests();
            return now.first > before.first && now.second > before.second;
        })) << "the rename or the exit never reached the server";
    };

    ASSERT_NO_FATAL_FAILURE(startBoth());
    TChatRoom* leaving = mgr->ChatRoomMgr()->getChatRoom(kHanRoom);
    ASSERT_TRUE(leaving && leaving->Leaving());
    const int events = titleEvents;
    list.reset();
    ASSERT_TRUE(waitUntil(
        [&] {
            const TChatRoom* room = mgr->ChatRoomMgr()->getChatRoom(kHanRoom);
            return room && !room->Leaving() && titleEvents > events;
        },
        kEndsWithin));
    EXPECT_FALSE(prompt.Texts.contains(refused));
    EXPECT_EQ(mgr->ChatRoomMgr()->getChatRoom(kHanRoom), leaving);
    server.call("/script/clear");

    MakeList();
    list->setRoomTitleEditor([](QWidget*, const QPoint&, const QString&, auto aConfirmed) {
        aConfirmed(QStringLiteral("닫힌 뒤의 이름"));
    });
    ASSERT_NO_FATAL_FAILURE(startBoth());
    ASSERT_TRUE(mgr->ChatRoomMgr()->getChatRoom(kHanRoom)->Leaving());
    list.reset();
    mgr.reset();
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(prompt.Texts.contains(refused));
}

TEST_F(RoomListTest, ShowingTheTabTellsOnceOfAPatchedRoomTable)
{
    mgr->DBMgr()->SetTalkRoomSchemaChanged(true);
    list->TabChanged(true);
    EXPECT_TRUE(list->RoomUpdateCallout()->isVisible());
    EXPECT_FALSE(mgr->DBMgr()->TalkRoomSchemaChanged());
    list->TabChanged(false);
    EXPECT_FALSE(list->RoomUpdateCallout()->isVisible());
    list->TabChanged(true);
    EXPECT_FALSE(list->RoomUpdateCallout()->isVisible());
}

TEST_F(RoomListTest, AClickOnARowsPictureOpensTheRoomInfo)
{
    std::vector<QString> opened;
    list->setRoomInfoDialog(
        [&](QWidget*, const QPoint&, TChatRoom& aRoom) { opened.push_back(aRoom.RoomId()); });
    QWidget* viewport = list->lvChatRoomList()->viewport();
    const QModelIndex first = Model().index(0);
    const QRect row = list->lvChatRoomList()->visualRect(first);
    for (const auto& [at, opens] : std::vector<std::pair<QPoint, bool>> {
             { { 10, 4 }, true }, { { 64, 58 }, true }, { { 9, 30 }, false }, { { 65, 30 }, false } }) {
        SCOPED_TRACE(testing::Message() << at.x() << "," << at.y());
        opened.clear();
        const QPointF local = row.topLeft() + at;
        for (const QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
            QMouseEvent click(type, local, viewport->mapToGlobal(local), Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &click);
        }
        // The dialog opens after the click is through.
        QCoreApplication::processEvents();
        EXPECT_EQ(opened, opens ? std::vector<QString> { Model().row(0).RoomId } : std::vector<QString> {});
    }
}

// ---------------------------------------------------------------------------

TEST(RoomRowTest, StripCellOfTheUnreadBadge)
{
    struct Case {
        QVariant value;
        int count;
        QRect cell;
    };
    const QSize strip(32, 48);
    for (const Case& c : { Case { 0, 2, QRect(0, 0, 32, 24) }, Case { 1, 2, QRect(0, 24, 32, 24) },
             Case { 5, 2, QRect(0, 24, 32, 24) }, Case { QStringLiteral("-1"), 2, QRect(0, 24, 32, 24) },
             Case { true, 2, QRect(0, 24, 32, 24) }, Case { QStringLiteral("x"), 2, QRect(0, 0, 32, 24) },
             Case { QVariant(), 2, QRect(0, 0, 32, 24) }, Case { 1, 0, QRect() } }) {
        SCOPED_TRACE(c.value.toString().toStdString() + " of " + std::to_string(c.count));
        EXPECT_EQ(TTalkListItemAppearance::StripCell(strip, c.count, c.value), c.cell);
    }
    EXPECT_TRUE(TTalkListItemAppearance::StripCell(QSize(), 2, 1).isNull());
}

TEST(RoomRowTest, PictureHitBoxAndTextWidth)
{
    for (const auto& [point, hit] :
        std::vector<std::pair<QPoint, bool>> { { { 10, 4 }, true }, { { 64, 58 }, true },
            { { 9, 30 }, false }, { { 65, 30 }, false }, { { 30, 3 }, false }, { { 30, 59 }, false } }) {
        SCOPED_TRACE(testing::Message() << point.x() << "," << point.y());
        EXPECT_EQ(TTalkListItemAppearance::IsPictureHit(point), hit);
    }
    EXPECT_EQ(TTalkListItemAppearance::TextWidth(300), 140);
}

// A name holding marks that reorder text ("\u202Eexe.txt" reads "txt.exe")
// paints its row as the name without them would, in the title and in the
// last message line.
TEST(RoomRowTest, ARowShowsNamesWithoutTheMarksThatReorderThem)
{
    const auto paint = [](const QString& aTitle, const QString& aTextBottom) {
        TChatRoomListModel model;
        std::deque<TChatRoomRow> rows(1);
        rows[0].RoomId = QStringLiteral("RM$1");
        rows[0].Title = aTitle;
        rows[0].TextBottom = aTextBottom;
        model.setRows(std::move(rows));
        QImage row(360, TTalkListItemAppearance::kRowHeight, QImage::Format_ARGB32);
        row.fill(Qt::white);
        QPainter painter(&row);
        QStyleOptionViewItem option;
        option.rect = row.rect();
        option.font = QFont();
        TTalkListItemAppearance().paint(&painter, option, model.index(0));
        return row;
    };
    for (const auto& [marked, plain] : std::vector<std::pair<QString, QString>> {
             { QString::fromUtf8("\u202Eexe.txt"), QStringLiteral("exe.txt") },
             { QString::fromUtf8("\u2067이순신.pdf\u2069"), QString::fromUtf8("이순신.pdf") } }) {
        SCOPED_TRACE(plain.toStdString());
        EXPECT_EQ(paint(marked, QStringLiteral("본문")), paint(plain, QStringLiteral("본문")));
        EXPECT_EQ(paint(QStringLiteral("제목"), marked), paint(QStringLiteral("제목"), plain));
    }
}

TEST(RoomRowTest, BadgeTextAndRowOrder)
{
    for (const auto& [count, text] : std::vector<std::pair<int, QString>> {
             { -1, "" }, { 0, "" }, { 1, "1" }, { 99, "99" }, { 100, "99+" } })
        EXPECT_EQ(TChatRoomListModel::BadgeText(count), text) << count;

    // Rooms arrive oldest first; a room without a message sits below every dated one.
    const QDateTime zero = TPelkoDateUtil::ZeroDateTime();
    const QDateTime day = QDateTime(QDate(2026, 12, 1), QTime(9, 0));
    std::deque<TChatRoomRow> rows;
    for (const auto& [id, date] : std::vector<std::pair<QString, QDateTime>> {
             { "new", zero }, { "a", day }, { "b", day }, { "c", day.addDays(1) } }) {
        TChatRoomRow row;
        row.RoomId = id;
        row.RecentDate = date;
        TChatRoomListModel::InsertByDate(rows, std::move(row));
    }
    QStringList order;
    for (const TChatRoomRow& r : rows)
        order << r.RoomId;
    EXPECT_EQ(order, QStringList({ "c", "b", "a", "new" }));
    EXPECT_EQ(TChatRoomListModel::TimeLabel(zero, day), QStringLiteral("생성됨"));
}

} // namespace
