/*
 * Drives the chat room dialogs for inviting, forwarding, titles, macros, room info and profiles,
 * and the image viewers opened from a chat, in a session that talks to a test server. A test
 * typically opens a dialog on one of the session's rooms, works its widgets or calls its handlers,
 * and compares widgets, stored data or the messages the server logged. Lists, charts and pictures
 * arrive while the event loop runs, so tests wait for a condition before they read results. Counts
 * taken before an action tell its messages from earlier ones.
 */
#include "core/buddy/BuddyMgr.h"
#include "core/macro/MacroMgr.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/room/ChatRoomForm.h"
#include "core/room/ChatRoomMgr.h"
#include "foundation/base/SyncIni.h"
#include "foundation/net/CurlHttpClient.h"
#include "tests/core/orgchart/GeneratedOrg.h"
#include "tests/support/TestImages.h"
#include "tests/ui/UiTestSupport.h"
#include "tests/ui/roomlist/DemoSession.h"
#include "ui/chat/Chat.h"
#include "ui/chat/dialogs/AttachImgViewer.h"
#include "ui/chat/dialogs/InviteDialogs.h"
#include "ui/main/SessionServices.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/settings/FrameMacro.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <optional>

namespace {

using Json = nlohmann::ordered_json;

// Both rooms have to exist in the demo session, since Room() reports a failure for an id it cannot
// find. The lunch room is the source in the forwarding test and so must not be offered there as a
// target.
const QString kTeamRoom = QStringLiteral("RM$T100520261201093000000");
const QString kLunchRoom = QStringLiteral("RM$T100620261203120000000");

// The chat window as far as forwarding needs it: what it is asked to send
// goes out through its room.
class TSendingChatForm : public IChatRoomForm {
public:
    void setAppSettingPath(const QString&) override { }
    void setChatRoom(std::shared_ptr<TChatRoom> aChatRoom) override { Room = std::move(aChatRoom); }
    TChatRoom* getChatRoom() const override { return Room.get(); }
    void Show() override { }
    void ShowByNotiClicked() override { }
    bool IsActive() const override { return false; }
    // Passes text or a file path to the room, with aFileAttach telling the two apart. Without a
    // room nothing is sent. The message that comes back in sent is not needed here.
    void doMsgSend(const QString& aText, bool aFileAttach) override
    {
        TChatRoom::TOptJson sent;
        if (Room)
            Room->trySendMsg(aText, sent, aFileAttach, QString());
    }
    void doEmoticonSend(const TJson&) override { }
    // The reserve calls send at once instead of keeping the message until a window is ready, so a
    // forward reaches the server without a real chat window.
    void ReserveForwardTextMsg(const QString& aText) override { doMsgSend(aText, false); }
    void ReserveForwardAttachMsg(const QString& aFilePath) override { doMsgSend(aFilePath, true); }
    void ReserveForwardEmoticonMsg(TJson) override { }
    void updateDomainPolicy() override { }
    void EmoticonListSynced() override { }
    // Deletes the form from the event loop, so a caller that is still using it can finish first.
    // The form must therefore be created with new, and it goes only when the loop turns. CloseNow
    // deletes at once, and nothing may touch the form after it.
    void Release() override
    {
        QMetaObject::invokeMethod(
            qApp, [this] { delete this; }, Qt::QueuedConnection);
    }
    void CloseNow() override { delete this; }

    // Shares ownership, so the room lives at least as long as this form. getChatRoom hands out a
    // plain pointer that carries no ownership.
    std::shared_ptr<TChatRoom> Room;
};

class ChatDialogsTest : public uitest::DemoSession {
protected:
    TChatRoom& Room(const QString& aRoomId)
    {
        TChatRoom* room = mgr->ChatRoomMgr()->getChatRoom(aRoomId);
        EXPECT_NE(room, nullptr) << aRoomId.toStdString();
        return *room;
    }
    // Published messages whose text holds aNeedle.
    std::vector<Json> Published(const std::string& aNeedle) const
    {
        // Searches the JSON text of each logged body from the start of the log, so a match may sit
        // in any field and may be older than the action under test. Callers that care about new
        // messages compare counts before and after.
        std::vector<Json> found;
        for (const Json& entry : server.log(0, "/talkex/publishmsg"))
            if (entry["body"].dump().find(aNeedle) != std::string::npos)
                found.push_back(entry["body"]);
        return found;
    }
    // The chart manager takes aChart as the server announces a new chart.
    void ServeChart(const Json& aChart)
    {
        // The file is stored on the server first, because the announcement has to carry its
        // address. The version names the message, so ocver 7 gives OC7. The chart must have a
        // version other than the current one, or the wait below would end before anything was
        // loaded.
        const std::string id = "OC" + std::to_string(aChart.value("ocver", 0));
        const Json reply = server.call("/file/seed",
            { { "msgid", id }, { "writertalkid", "0000" }, { "name", "org.json" },
                { "dataB64", QByteArray::fromStdString(aChart.dump()).toBase64().toStdString() } });
        mgr->OrgChartMgr()->recvNewOrgChart(
            { { "id", id }, { "ocver", aChart.value("ocver", 0) }, { "fileurl", reply["fileurl"] } });
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return mgr->OrgChartMgr()->getOrgChartVer() == aChart.value("ocver", 0); },
            std::chrono::seconds(20)));
    }
    // The dialog's chart is read on a worker: waits until its tree shows it.
    static bool TreeShown(const TfmOrgChart& aChart)
    {
        // Gives false when the time runs out, so callers assert on it before they look up nodes.
        // The chart frame must already exist.
        return testsupport::waitUntil(
            [&] { return !aChart.Model()->IsBuilding(); }, std::chrono::seconds(20));
    }

    // Stands in for message boxes in the macro tests, which hand it to the dialog and then read
    // the texts it was given.
    uitest::TScriptedPrompt prompt;
};

TEST_F(ChatDialogsTest, ParticipantsPickedFromTheListAndTheChartAreInvited)
{
    ASSERT_TRUE(testsupport::waitUntil(
        [this] { return mgr->OrgChartMgr()->IsExistOrgChart(); }, std::chrono::seconds(20)));
    TChatRoom& room = Room(kTeamRoom);
    TfrmChatRoomAddUser dialog(nullptr, OrgChartSessionOf(*mgr));
    QString confirmed;
    // The dialog just hands over the list of ids. Here the test plays the chat window and passes
    // the list on to the room, which sends the invitation.
    dialog.OnConfirmBtnClickEvent = [&](const QString& aList) {
        confirmed = aList;
        TChatRoom::TOptJson sent;
        room.AddUserFromUI(aList, sent);
    };
    dialog.init(&room);
    // The members but the user are fixed chips; the friends list leaves them out.
    const size_t members = dialog.Chips().Chips().size();
    // This is the count of fixed chips before any pick. The check near the end expects exactly two
    // more.
    EXPECT_GE(members, 4u);
    EXPECT_EQ(dialog.Chips().InviteList(), QString());
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog.FriendsListed(); }));
    for (const auto& [talkId, member] : room.TalkUserList())
        EXPECT_EQ(dialog.FriendRow(talkId), nullptr);
    ASSERT_GE(dialog.lvUserList->count(), 2);

    // A pick from the friends list, then one from the chart (opened afterwards).
    QListWidgetItem* first = dialog.lvUserList->item(0);
    // The talk id is kept as text, because it is the key shared by the list row, the chart node,
    // the chip and the invite list.
    const QString fromList = first->data(TInviteBaseForm::kRowIdRole).toString();
    first->setCheckState(Qt::Checked);
    const QString fromChart = dialog.lvUserList->item(1)->data(TInviteBaseForm::kRowIdRole).toString();
    dialog.TabControl1->setCurrentIndex(1);
    TfmOrgChart* chart = dialog.OrgChartFrame();
    ASSERT_NE(chart, nullptr);
    ASSERT_TRUE(TreeShown(*chart));
    // This person was ticked in the list before the tree was read, so the finished tree has to
    // take over the tick.
    const auto listNodes = chart->Model()->findAll(nullptr, ftTalkId, fromList);
    ASSERT_FALSE(listNodes.empty());
    EXPECT_TRUE(listNodes.front()->IsCheckBoxChecked());
    const auto chartNodes = chart->Model()->findAll(nullptr, ftTalkId, fromChart);
    ASSERT_FALSE(chartNodes.empty());
    chart->Model()->setChecked(chartNodes.front(), true);
    // Ticks travel the other way too: one made in the chart reaches the row of the same person in
    // the friends list.
    EXPECT_EQ(dialog.FriendRow(fromChart)->checkState(), Qt::Checked);

    // A member ticked in the chart gives no chip and no warning; unticking leaves the fixed chip.
    const QString member = room.TalkUserList().begin()->first;
    // A person can have several nodes in the chart, so each one found is ticked and unticked.
    for (TOrgChartTreeViewItem* node : chart->Model()->findAll(nullptr, ftTalkId, member)) {
        chart->Model()->setChecked(node, true);
        chart->Model()->setChecked(node, false);
    }
    EXPECT_FALSE(dialog.WarningShown());
    EXPECT_EQ(dialog.Chips().Chips().size(), members + 2);

    dialog.TMSFMXBitmap1Click();
    // The ids stand in the order they were picked, the one from the list first.
    EXPECT_EQ(confirmed, fromList + u';' + fromChart);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            return !Published(fromList.toStdString()).empty() && !Published(fromChart.toStdString()).empty();
        },
        std::chrono::seconds(10)));
}

// A chart of a large organisation is read while the dialog goes on; a
// person in a department at the bottom of it, never opened, whose address was
// typed into the search before the tree showed anything, is found, ticked and
// invited alone.
TEST_F(ChatDialogsTest, APersonDeepInALargeChartIsFoundTickedAndInvited)
{
    using namespace orgcharttest;
    ASSERT_TRUE(testsupport::waitUntil(
        [this] { return mgr->OrgChartMgr()->IsExistOrgChart(); }, std::chrono::seconds(20)));
    const TBuddy& me = *mgr->BuddyMgr()->Buddy();
    const std::string myUserId = me.UserId().toStdString();
    const TGeneratedOrg org = MakeOrg(
        5000, mgr->OrgChartMgr()->getOrgChartVer() + 1, myUserId.substr(myUserId.find('@') + 1), myUserId);
    AddContacts(org, *mgr->BuddyMgr(), myUserId);
    ServeChart(org.Chart);
    // The departments of the last level are the last 64.
    const int deepest = int(org.Departments.size()) - 64;
    int deep = 1;
    // Looks for a person who has a talk id, which an invitation needs, and whose department is
    // among the last 64. With 100 departments, deepest would be 36.
    while (org.Users[size_t(deep)].TalkId.empty() || org.Users[size_t(deep)].Department < deepest)
        ++deep;
    const QString talkId = QString::fromStdString(org.Users[size_t(deep)].TalkId);
    // An invite message names a person as talk id, '#' and user id. This is compared with the body
    // found in the server log at the end.
    const std::string talkUserId = org.Users[size_t(deep)].TalkId + "#" + org.Users[size_t(deep)].UserId;

    TChatRoom& room = Room(kTeamRoom);
    TfrmChatRoomAddUser dialog(nullptr, OrgChartSessionOf(*mgr));
    QString confirmed;
    dialog.OnConfirmBtnClickEvent = [&](const QString& aList) {
        confirmed = aList;
        TChatRoom::TOptJson sent;
        room.AddUserFromUI(aList, sent);
    };
    dialog.init(&room);
    dialog.show();

    std::optional<bool> treeShownAtNextTurn;
    // Queued before the tab is switched, so it runs at the first turn of the event loop
    // afterwards. Rows present at that moment would mean that opening the tab had waited for the
    // whole tree. The frame exists by then, because the tab is opened before the loop turns.
    QMetaObject::invokeMethod(
        &dialog, [&] { treeShownAtNextTurn = dialog.OrgChartFrame()->Model()->rowCount() > 0; },
        Qt::QueuedConnection);
    dialog.TabControl1->setCurrentIndex(1);
    TfmOrgChart& chart = *dialog.OrgChartFrame();
    // Typed while the tree is still empty, so the search has to be remembered and run when the
    // tree is complete.
    QTest::keyClicks(chart.edtSearch, QString::fromStdString(org.Users[size_t(deep)].UserId));
    ASSERT_TRUE(testsupport::waitUntil([&] { return treeShownAtNextTurn.has_value(); }));
    EXPECT_FALSE(*treeShownAtNextTurn) << "the event loop turned before the tree was complete";
    ASSERT_TRUE(TreeShown(chart));

    const TOrgChartTreeViewItem* found = chart.selectedNode();
    ASSERT_NE(found, nullptr) << "the search ran over the tree once it was there";
    EXPECT_EQ(found->TalkId(), talkId);
    EXPECT_TRUE(chart.tvOrgChart->isExpanded(chart.Model()->indexOf(found->Parent())));
    // Ticks the current index through the model's check state role, as a click on the box in the
    // view does. It therefore also depends on the search having made the found person current.
    ASSERT_TRUE(chart.Model()->setData(chart.tvOrgChart->currentIndex(), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(dialog.Chips().InviteList(), talkId);

    const size_t before = server.log(0, "/talkex/publishmsg").size();
    dialog.TMSFMXBitmap1->click();
    EXPECT_EQ(confirmed, talkId);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return server.log(0, "/talkex/publishmsg").size() > before; }, std::chrono::seconds(10)));
    // Collects the body of each invite in the whole log. Exactly one is expected, naming this
    // person and nobody else.
    std::vector<std::string> invited;
    for (const Json& entry : server.log(0, "/talkex/publishmsg"))
        if (entry["body"].value("scmd", "") == "iv")
            invited.push_back(entry["body"].value("body", ""));
    EXPECT_EQ(invited, std::vector<std::string> { talkUserId });
}

TEST_F(ChatDialogsTest, CancellingAChipUnticksTheRowAndTheChart)
{
    TfrmChatRoomAddUser dialog(nullptr, OrgChartSessionOf(*mgr));
    dialog.init(&Room(kTeamRoom));
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog.FriendsListed(); }));
    QListWidgetItem* row = dialog.lvUserList->item(0);
    const QString talkId = row->data(TInviteBaseForm::kRowIdRole).toString();
    row->setCheckState(Qt::Checked);
    // Ticking the row was enough to create the chart frame, so it is there without the tab being
    // opened, but its tree still has to be awaited.
    ASSERT_NE(dialog.OrgChartFrame(), nullptr);
    ASSERT_TRUE(TreeShown(*dialog.OrgChartFrame()));
    // Called directly with the id in place of a click on the chip. One call has to clear the chip,
    // the list row and the chart nodes together.
    dialog.onBtnInviteDelete(talkId);
    EXPECT_EQ(row->checkState(), Qt::Unchecked);
    for (const TOrgChartTreeViewItem* node :
        dialog.OrgChartFrame()->Model()->findAll(nullptr, ftTalkId, talkId))
        EXPECT_FALSE(node->IsCheckBoxChecked());
    EXPECT_FALSE(dialog.Chips().contains(talkId));

    // Search ignores case; clearing it shows every row again.
    const QString name = dialog.lvUserList->item(1)->text();
    dialog.edtSearch->setText(name.toUpper());
    // Other names may contain the same text, so at least one visible row is asked for, and row 1
    // must be among them.
    int shown = 0;
    for (int i = 0; i < dialog.lvUserList->count(); ++i)
        shown += !dialog.lvUserList->item(i)->isHidden();
    EXPECT_GE(shown, 1);
    EXPECT_FALSE(dialog.lvUserList->item(1)->isHidden());
    dialog.edtSearch->clear();
    for (int i = 0; i < dialog.lvUserList->count(); ++i)
        EXPECT_FALSE(dialog.lvUserList->item(i)->isHidden());
}

// Thousands of friends: the window goes on (a queued call runs) while the list
// fills, and then every friend is there, found by the search typed meanwhile,
// to be picked and invited.
TEST_F(ChatDialogsTest, ALongFriendsListFillsWhileTheWindowGoesOnAndOffersEveryFriend)
{
    constexpr int kFriends = 4000;
    // The ids run from 10000 to 13999 and each name ends in its id, so a search for the last one
    // matches a single friend.
    for (int i = 0; i < kFriends; ++i) {
        const std::string number = std::to_string(10000 + i);
        const Json profile = { { "pver", 1 }, { "pname", "친구 " + number },
            { "userid", "friend" + number + "@example.com" } };
        mgr->BuddyMgr()->parseProfile(
            QString::fromStdString(number), fstFriend, &profile, dsOnline, usOnLine);
    }
    TChatRoom& room = Room(kTeamRoom);
    TRoomListItems offered;
    // Fetches the rows the dialog is expected to show, in order. There are more than the 4000
    // added here, because the session brings contacts of its own.
    room.GetAddUserList(offered);
    ASSERT_GT(offered.size(), size_t(kFriends));
    const QString last = QStringLiteral("13999");

    TfrmChatRoomAddUser dialog(nullptr, OrgChartSessionOf(*mgr));
    QString confirmed;
    dialog.OnConfirmBtnClickEvent = [&](const QString& aList) { confirmed = aList; };
    // Stays at -1 if the timer has not fired. The timer is set before init, so it runs when the
    // loop first turns; a count from 0 up to less than the full list then shows that filling is
    // spread over several turns.
    int rowsWhenTheLoopTurned = -1;
    QTimer::singleShot(0, &dialog, [&] { rowsWhenTheLoopTurned = dialog.lvUserList->count(); });
    dialog.init(&room);
    dialog.show();
    // The filter is set while rows are still missing, so rows added later have to obey it too.
    dialog.edtSearch->setText(QStringLiteral("친구 13999"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog.lvUserList->count() == int(offered.size()); }));
    EXPECT_GE(rowsWhenTheLoopTurned, 0);
    EXPECT_LT(rowsWhenTheLoopTurned, int(offered.size()));

    // Filling in portions must not change the order: row i has to hold the id of the offered entry
    // i.
    for (size_t i = 0; i < offered.size(); ++i)
        EXPECT_EQ(dialog.lvUserList->item(int(i))->data(TInviteBaseForm::kRowIdRole).toString(),
            offered[i].Data.at(QStringLiteral("talkid")))
            << i;
    QStringList shown;
    for (int i = 0; i < dialog.lvUserList->count(); ++i)
        if (!dialog.lvUserList->item(i)->isHidden())
            shown << dialog.lvUserList->item(i)->data(TInviteBaseForm::kRowIdRole).toString();
    EXPECT_EQ(shown, QStringList { last });

    QListWidgetItem* row = dialog.FriendRow(last);
    ASSERT_NE(row, nullptr);
    row->setCheckState(Qt::Checked);
    EXPECT_TRUE(dialog.Chips().contains(last));
    dialog.TMSFMXBitmap1->click();
    EXPECT_EQ(confirmed, last);
}

// The chart is prepared once the user picks someone or opens its tab, not
// when the friends' pictures are drawn (each such row changes too).
TEST_F(ChatDialogsTest, TheFriendsPicturesLeaveTheChartAloneUntilSomeoneIsPicked)
{
    TfrmChatRoomAddUser dialog(nullptr, OrgChartSessionOf(*mgr));
    dialog.init(&Room(kTeamRoom));
    dialog.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !dialog.UserViewInList().empty(); }));
    // Drawing a picture changes its row, and that change must not be taken for a pick, which would
    // create the chart frame.
    EXPECT_EQ(dialog.OrgChartFrame(), nullptr);
    EXPECT_EQ(dialog.Chips().InviteList(), QString());

    dialog.lvUserList->item(0)->setCheckState(Qt::Checked);
    EXPECT_NE(dialog.OrgChartFrame(), nullptr);
}

TEST_F(ChatDialogsTest, AFinishedThumbnailRedrawsItsRowInViewUntilTheDialogIsGone)
{
    // Declared outside the block because the id is needed again after the dialog is destroyed.
    QString talkId;
    {
        TfrmChatRoomAddUser dialog(nullptr, OrgChartSessionOf(*mgr));
        dialog.init(&Room(kTeamRoom));
        dialog.show();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !dialog.UserViewInList().empty(); }));
        const TUserViewItem shown = dialog.UserViewInList().front();
        talkId = shown.TalkID;
        QListWidgetItem* row = dialog.lvUserList->item(shown.ItemIndex);
        // With the icon cleared, an icon found after the notification can come only from the
        // redraw it caused. The picture tag is reset along with it.
        row->setIcon(QIcon());
        row->setData(TInviteBaseForm::kRowPictureTagRole, 0);

        // Reports a finished download straight to the directory, with no network involved. The
        // icon is checked without a wait, so the row has to be redrawn within this call.
        TProfDLObjList done;
        done.push_back(std::make_unique<TProfDLObj>(talkId, 1, QString(), pdlntNoNoti));
        mgr->BuddyMgr()->ProfThumbnailDownloadComplete(done);
        EXPECT_FALSE(row->icon().isNull());
    }
    // The dialog left the directory's listeners when it went.
    TProfDLObjList done;
    // Nothing is compared after this second report. A listener left behind would be called on the
    // destroyed dialog.
    done.push_back(std::make_unique<TProfDLObj>(talkId, 1, QString(), pdlntNoNoti));
    mgr->BuddyMgr()->ProfThumbnailDownloadComplete(done);
}

TEST_F(ChatDialogsTest, AForwardToTwoRoomsArrivesInBoth)
{
    // Rooms opened for forwarding get the small form above instead of a chat window. The forms are
    // created with new and delete themselves through Release or CloseNow.
    mgr->ChatRoomMgr()->setChatRoomFormFactory(
        [](const QString&, ERoomType) { return new TSendingChatForm; });
    TChatRoom& source = Room(kLunchRoom);
    TChatRoom::TOptJson sent;
    source.trySendMsg(QStringLiteral("전달할 메시지"), sent, false, QString());
    ASSERT_TRUE(sent.has_value());
    const QString msgId = QString::fromStdString((*sent)["id"].get<std::string>());
    // The forward refers to the message by its id, so the test first waits until the original has
    // reached the server.
    ASSERT_TRUE(testsupport::waitUntil([&] { return Published(msgId.toStdString()).size() == 1; }));

    TfrmChatRoomMsgForward dialog;
    dialog.init(&source);
    dialog.ForwardMsgId = msgId;
    // Friends ticked first do not count once the rooms tab is active.
    dialog.lvUserList->item(0)->setCheckState(Qt::Checked);
    dialog.tabForwardList->setCurrentIndex(1);
    QStringList targets;
    // Takes at most two rooms, the team room or one whose id starts with T, and checks on the way
    // that the source room is not offered.
    for (int i = 0; i < dialog.lstChatRoom->count() && targets.size() < 2; ++i) {
        QListWidgetItem* item = dialog.lstChatRoom->item(i);
        const QString roomId = item->data(TInviteBaseForm::kRowIdRole).toString();
        EXPECT_NE(roomId, kLunchRoom);
        if (roomId == kTeamRoom || roomId.startsWith(QStringLiteral("T"))) {
            item->setCheckState(Qt::Checked);
            targets << roomId;
        }
    }
    ASSERT_EQ(targets.size(), 2);
    // The original message lies before this index. The search below starts here, so it cannot be
    // mistaken for a forwarded copy.
    const size_t before = server.log(0, "/talkex/publishmsg").size();
    dialog.btnOKClick();
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return server.log(0, "/talkex/publishmsg").size() >= before + 2; }));
    // A set counts a target once, even if several messages mention it, so a size of 2 means both
    // rooms were reached.
    std::set<QString> reached;
    const Json log = server.log(0, "/talkex/publishmsg");
    for (size_t i = before; i < log.size(); ++i)
        for (const QString& target : targets)
            if (log[i]["body"].dump().find(target.toStdString()) != std::string::npos)
                reached.insert(target);
    EXPECT_EQ(reached.size(), 2u);
}

TEST_F(ChatDialogsTest, ClickingAFriendRowLeavesOnlyThatRowTicked)
{
    TfrmChatRoomMsgForward dialog;
    dialog.init(&Room(kTeamRoom));
    // Three rows give row 1 a neighbour on both sides, so the loop can see that the rows before
    // and after it lost their ticks.
    ASSERT_GE(dialog.lvUserList->count(), 3);
    dialog.chkUsers->setChecked(true);
    dialog.lvUserListItemClick(dialog.lvUserList->item(1));
    for (int i = 0; i < dialog.lvUserList->count(); ++i)
        EXPECT_EQ(dialog.lvUserList->item(i)->checkState(), i == 1 ? Qt::Checked : Qt::Unchecked) << i;
    // Nothing ticked on the rooms tab: nothing is forwarded. (The session may
    // publish other messages of its own meanwhile, such as read receipts.)
    dialog.tabForwardList->setCurrentIndex(1);
    // dump() without an indent writes no spaces, so this text matches the field exactly as it
    // stands in the logged body.
    const std::string written = R"("scmd":"wr")";
    const size_t before = Published(written).size();
    dialog.ForwardMsgId = QStringLiteral("none");
    dialog.btnOKClick();
    // An unwanted message offers no condition to wait for, so a short fixed time lets one arrive
    // before the counts are compared.
    QTest::qWait(50);
    EXPECT_EQ(Published(written).size(), before);
}

TEST_F(ChatDialogsTest, RoomTitleStoresOnlyAChangedTrimmedTitle)
{
    struct Case {
        QString Typed;
        bool Confirm;
        QString Stored;
    };
    // The cases share one room and build on each other. Three blanks trim to nothing and store no
    // title, Escape drops the second title, the third is stored without its outer blanks, and the
    // fourth types that stored title once more and leaves it as it is.
    const Case cases[] = {
        { QStringLiteral("   "), true, QString() },
        { QStringLiteral("새 이름"), false, QString() },
        { QStringLiteral("  개발팀 회의  "), true, QStringLiteral("개발팀 회의") },
        { QStringLiteral("개발팀 회의"), true, QStringLiteral("개발팀 회의") },
    };
    TChatRoom& room = Room(kTeamRoom);
    for (const Case& c : cases) {
        EditRoomTitle(nullptr, room);
        // Works because EditRoomTitle returns while its dialog is still open. The cast gives null
        // when no modal window is up or when it is of another type, and the assert then ends the
        // test.
        auto* dialog = dynamic_cast<TfrmChatRoomSetting*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->edtRoomTitle->setText(c.Typed);
        if (c.Confirm)
            QTest::keyClick(dialog->edtRoomTitle, Qt::Key_Return);
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_EQ(room.GetRoomTitle(), c.Stored) << c.Typed.toStdString();
    }
}

TEST_F(ChatDialogsTest, AMacroAddedTwiceIsRefusedTheSecondTime)
{
    TfrmChatRoomMacro dialog;
    dialog.setPrompt(&prompt);
    dialog.init(&Room(kTeamRoom), mgr->MacroMgr());
    // The list may already hold macros, so the checks compare with this count rather than with
    // fixed numbers.
    const int before = dialog.TFrameMacro1->lbMacroList()->count();
    dialog.TMSFMXBitmap1Click();
    EXPECT_EQ(dialog.TFrameMacro1->lbMacroList()->count(), before + 1);
    EXPECT_TRUE(prompt.Texts.isEmpty());
    // The room and its members are the same as at the first click, so the second adds no row and
    // the prompt gets the refusal text.
    dialog.TMSFMXBitmap1Click();
    EXPECT_EQ(dialog.TFrameMacro1->lbMacroList()->count(), before + 1);
    EXPECT_EQ(prompt.Last(), TfrmChatRoomMacro::kAlreadyRegistered);
}

// The manager updates a room's macro when the room's members changed: the
// dialog shows that macro's row with the new members, and deleting it leaves
// no row of the room behind.
TEST_F(ChatDialogsTest, AMacroAddedAgainAfterTheMembersChangedKeepsOneRow)
{
    TChatRoom& room = Room(kTeamRoom);
    TfrmChatRoomMacro dialog;
    dialog.setPrompt(&prompt);
    dialog.init(&room, mgr->MacroMgr());
    dialog.show();
    TFrameMacro& frame = *dialog.TFrameMacro1;
    // Takes the frame as a parameter because it is used on the dialog's frame and on a fresh one.
    // The pointers it returns belong to the rows of the list, so they must be fetched again once a
    // row has been deleted.
    const auto rowsOfRoom = [](const TFrameMacro& aFrame) {
        std::vector<TMacroItem*> rows;
        for (int i = 0; i < aFrame.lbMacroList()->count(); ++i)
            if (aFrame.Item(i)->RoomId() == kTeamRoom)
                rows.push_back(aFrame.Item(i));
        return rows;
    };
    const auto membersShown
        = [](const TMacroItem* aRow) { return aRow->findChild<QLabel*>(QStringLiteral("lbToList"))->text(); };
    // Taken before the room's macro is added, so others + 1 is the expected count after the first
    // click and again after the second.
    const int others = frame.lbMacroList()->count();
    QTest::mouseClick(dialog.TMSFMXBitmap1, Qt::LeftButton);
    ASSERT_EQ(rowsOfRoom(frame).size(), 1u);

    const QString me = mgr->ChatRoomMgr()->Buddy().TalkId();
    // The member who leaves must be someone other than the user, whose own id is skipped here.
    const auto leaving = std::find_if(room.TalkUserList().begin(), room.TalkUserList().end(),
        [&](const auto& aMember) { return aMember.first != me; });
    ASSERT_NE(leaving, room.TalkUserList().end());
    room.delTalkUser(leaving->first);
    QTest::mouseClick(dialog.TMSFMXBitmap1, Qt::LeftButton);
    // Unlike a repeated add with the same members, this one counts as an update, so there is no
    // refusal text and still a single row.
    EXPECT_TRUE(prompt.Texts.isEmpty());
    const std::vector<TMacroItem*> rows = rowsOfRoom(frame);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(frame.lbMacroList()->count(), others + 1);
    // The row shows the macro as the list shown afresh does: with the new members.
    TFrameMacro listedAfresh;
    // A new frame reads the manager's macros from scratch, which gives the text to compare with
    // the row that was updated in place.
    listedAfresh.init(mgr->MacroMgr());
    ASSERT_EQ(rowsOfRoom(listedAfresh).size(), 1u);
    EXPECT_EQ(membersShown(rows.front()), membersShown(rowsOfRoom(listedAfresh).front()));

    QTest::mouseClick(rows.front()->DeleteButton(), Qt::LeftButton);
    // The row may go after its own button's click has been handled, so the count is awaited. The
    // old row pointers are not used again.
    EXPECT_TRUE(testsupport::waitUntil([&] { return frame.lbMacroList()->count() == others; }));
    EXPECT_TRUE(rowsOfRoom(frame).empty());
    // The macro has to leave the manager as well, or a list read afresh would show it again.
    for (const auto& [shortKey, macro] : mgr->MacroMgr()->MacroList())
        EXPECT_NE(macro->FRoomId, kTeamRoom) << shortKey.toStdString();
}

TEST_F(ChatDialogsTest, RoomInfoOffersForceExitInGroupRoomsOnly)
{
    TfrmChatRoomInfo group;
    TChatRoom& team = Room(kTeamRoom);
    group.init(&team);
    ASSERT_NE(group.RowMenu(), nullptr);
    // One less than the members, because the user is not listed.
    EXPECT_EQ(group.ListView1->count(), static_cast<int>(team.TalkUserList().size()) - 1);
    // Nothing selected: no force exit is sent. (The session may publish other
    // messages of its own meanwhile, such as read receipts.)
    const std::string forceExit = R"("scmd":"fx")";
    const size_t before = Published(forceExit).size();
    group.miForceExitClick();
    EXPECT_EQ(Published(forceExit).size(), before);

    group.ListView1->setCurrentRow(0);
    // The name is read before the click that closes the dialog. It is then looked for in the
    // published messages to see that the right member was named.
    const QString name = group.ListView1->item(0)->text();
    group.miForceExitClick();
    EXPECT_EQ(group.result(), QDialog::Accepted);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !Published(name.toStdString()).empty(); }));
    // Exactly one force exit more than before, which also shows that the earlier click with
    // nothing selected sent none.
    EXPECT_EQ(Published(forceExit).size(), before + 1);

    // The first room between two people is enough. It has no row menu, and its list holds one row.
    for (TChatRoom* room : mgr->ChatRoomMgr()->getChatRoomList())
        if (room->GetChatRoomType() == rtOneNOne) {
            TfrmChatRoomInfo single;
            single.init(room);
            EXPECT_EQ(single.RowMenu(), nullptr);
            EXPECT_EQ(single.ListView1->count(), 1);
            break;
        }
}

TEST_F(ChatDialogsTest, ProfileDetailShowsNameAndHidesABlankNickname)
{
    TBuddy* buddy = mgr->BuddyMgr()->getBuddy(QStringLiteral("T1002"));
    ASSERT_NE(buddy, nullptr);
    // A null text, blanks alone and a real nickname are set in turn on the same contact. The first
    // two have to look alike in the dialog.
    for (const QString& nick : { QString(), QStringLiteral("   "), QStringLiteral("배포 담당") }) {
        buddy->setUserNicName(nick);
        TfrmUserProfileDetail dialog;
        dialog.init({ *buddy, [this] { return mgr->BuddyMgr(); } });
        // isVisibleTo tells whether the widget would be seen if the dialog were shown, so the test
        // need not show it.
        EXPECT_TRUE(dialog.imgProgress->isVisibleTo(&dialog));
        ASSERT_TRUE(testsupport::waitUntil([&] { return dialog.Filled(); }));
        EXPECT_EQ(dialog.Title(), buddy->getUserName() + " (" + buddy->UserId() + ")");
        EXPECT_FALSE(dialog.imgProgress->isVisibleTo(&dialog));
        EXPECT_EQ(dialog.lbUserNick->text(), nick.trimmed().isEmpty() ? QString() : nick);
        // The label's parent widget is hidden along with an empty nickname, so no blank line is
        // left in its place.
        EXPECT_EQ(dialog.lbUserNick->parentWidget()->isVisibleTo(&dialog), !nick.trimmed().isEmpty());
    }
}

// A sync may drop the contact while its profile waits to be filled: the
// dialog finds it gone and closes instead of reading the freed record.
TEST_F(ChatDialogsTest, AProfileWhoseContactIsGoneClosesInsteadOfFilling)
{
    TBuddy* buddy = mgr->BuddyMgr()->getBuddy(QStringLiteral("T1005"));
    ASSERT_NE(buddy, nullptr);
    // Closing deletes the dialog, and the QPointer turns null at that moment, which is what the
    // wait below looks for.
    QPointer<TfrmUserProfileDetail> dialog = new TfrmUserProfileDetail;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->init({ *buddy, [this] { return mgr->BuddyMgr(); } });
    dialog->show();
    // Removed after init but before the event loop turns, so the profile is still waiting to be
    // filled when its contact goes. From here on the buddy pointer must not be used.
    mgr->BuddyMgr()->delBuddy(QStringLiteral("T1005"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return dialog.isNull(); }));
    // Deletes nothing when the dialog has closed itself, and cleans up when the wait has failed.
    delete dialog.data();
}

TEST_F(ChatDialogsTest, ProfileDetailDownloadsTheFullPictureOffTheMainThread)
{
    TBuddy* buddy = mgr->BuddyMgr()->getBuddy(QStringLiteral("T1003"));
    ASSERT_NE(buddy, nullptr);
    const QByteArray png = testsupport::solidPng(320, 240, Qt::darkGreen);
    const Json seeded = server.call("/file/seed",
        { { "msgid", TTalkMgr::MakeMsgIDforProfilePicture(buddy->TalkId()).toStdString() },
            { "writertalkid", buddy->TalkId().toStdString() }, { "name", "full.png" },
            { "dataB64", png.toBase64().toStdString() } });
    // The address and version have to be set before init, because the dialog is to fetch this
    // picture and not an earlier one.
    buddy->setProfilePicUrl(QString::fromStdString(seeded["fileurl"].get<std::string>()));
    buddy->setProfilePicVer(7);

    TfrmUserProfileDetail dialog;
    dialog.init({ *buddy, [this] { return mgr->BuddyMgr(); } });
    // Called directly instead of waiting for the timer. The checks that follow run before the
    // event loop turns, so a finished download cannot have been drawn yet.
    dialog.Timer1Timer();
    // The download runs on the dialog's worker: the dialog is drawn when it is back.
    EXPECT_FALSE(dialog.Filled());
    EXPECT_TRUE(dialog.imgProgress->isVisibleTo(&dialog));
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog.Filled(); }, std::chrono::seconds(10)));
    EXPECT_EQ(dialog.imgUserPic->pixmap().size(), QSize(320, 240));
    EXPECT_FALSE(dialog.imgProgress->isVisibleTo(&dialog));

    // Cached now: a second dialog draws it at once.
    TfrmUserProfileDetail again;
    again.init({ *buddy, [this] { return mgr->BuddyMgr(); } });
    again.Timer1Timer();
    // There is no wait this time: the address and version are unchanged, so the dialog has to be
    // filled when the timer handler returns.
    EXPECT_TRUE(again.Filled());
    EXPECT_EQ(again.imgUserPic->pixmap().size(), QSize(320, 240));
}

TEST_F(ChatDialogsTest, ClosingTheProfileDetailDuringASlowPictureDoesNotWaitForIt)
{
    TBuddy* buddy = mgr->BuddyMgr()->getBuddy(QStringLiteral("T1004"));
    ASSERT_NE(buddy, nullptr);
    const Json seeded = server.call("/file/seed",
        { { "msgid", TTalkMgr::MakeMsgIDforProfilePicture(buddy->TalkId()).toStdString() },
            { "writertalkid", buddy->TalkId().toStdString() }, { "name", "full.png" },
            { "dataB64", testsupport::solidPng(64, 64, Qt::darkRed).toBase64().toStdString() } });
    const QString url = QString::fromStdString(seeded["fileurl"].get<std::string>());
    buddy->setProfilePicUrl(url);
    buddy->setProfilePicVer(9);
    // The server holds the picture far longer than any test runs.
    const std::string path = QUrl(url).path().toStdString();
    // The delay is 600,000 ms, ten minutes. It has to be in place before the dialog asks for the
    // picture.
    server.script(path, { { "delayMs", 600000 } });

    auto* dialog = new TfrmUserProfileDetail;
    dialog->init({ *buddy, [this] { return mgr->BuddyMgr(); } });
    dialog->Timer1Timer();
    // The request has reached the server (which logs it on arrival).
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            // Fetches the log again at each poll. Deleting the dialog before the request has
            // arrived would not test a transfer that is under way.
            const Json log = server.log();
            return std::any_of(
                log.begin(), log.end(), [&](const Json& aEntry) { return aEntry.value("path", "") == path; });
        },
        std::chrono::seconds(20)));
    // The picture is on its way; closing cuts it off instead of waiting it out.
    QElapsedTimer closing;
    closing.start();
    // The destructor has to stop the worker's transfer. If it waited until the read timeout ran
    // out, the elapsed time would be beyond the half allowed here.
    delete dialog;
    EXPECT_LT(closing.elapsed(), TCurlHttpClient::kDefaultReadTimeout / 2);
}

TEST_F(ChatDialogsTest, ImageViewersKeepTheirPlaceWhenTheirChatWindowClosesOrTheUserSignsOut)
{
    const QString folder = home.path() + u'/';
    const QString png = folder + QStringLiteral("사진.png");
    ASSERT_TRUE(QImage::fromData(testsupport::solidPng(40, 30, Qt::darkCyan)).save(png));
    // Opens the ini file anew at each call, so it sees what the latest close wrote. A missing key
    // reads as -1, which matches neither of the expected rectangles.
    const auto stored = [&] {
        const TSyncIni ini(folder + TformAttachImgViewer::kIniFileName);
        const QString section = TformAttachImgViewer::kIniSection;
        return QRect(int(ini.ReadInt64(section, QStringLiteral("Left"), -1)),
            int(ini.ReadInt64(section, QStringLiteral("Top"), -1)),
            int(ini.ReadInt64(section, QStringLiteral("Width"), -1)),
            int(ini.ReadInt64(section, QStringLiteral("Height"), -1)));
    };

    // The user closes the chat window the viewer was opened from.
    auto* chat = new TfrmChat(TChatFormServices {}, kTeamRoom, rtGroup);
    chat->show();
    PreviewAttachImg(chat, folder, png);
    TformAttachImgViewer* viewer = TformAttachImgViewer::ViewerOf(chat);
    ASSERT_NE(viewer, nullptr);
    // These bounds differ from those in the second half in all four values, so a leftover from
    // here cannot pass for the later result.
    viewer->setGeometry(130, 90, 520, 410);
    chat->close();
    // Checked before the deferred deletes run, so the place must be stored by the close itself and
    // not by a later destructor.
    EXPECT_EQ(stored(), QRect(130, 90, 520, 410));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The user signs out with a viewer open: the session closes it as the main window has it do.
    QWidget owner;
    owner.show();
    mgr->ChatRoomMgr()->setCloseAllPrevImgViewer(&TformAttachImgViewer::CloseAllPrevImgViewer);
    PreviewAttachImg(&owner, folder, png);
    TformAttachImgViewer::ViewerOf(&owner)->setGeometry(140, 100, 530, 420);
    // Ends the session, which calls the function set above. The fixture's mgr is empty from here
    // on, so this has to come after the last use of the session.
    mgr.reset();
    EXPECT_EQ(stored(), QRect(140, 100, 530, 420));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The owner widget is still alive, so the viewer is gone because it was closed and not because
    // its owner went.
    EXPECT_EQ(TformAttachImgViewer::ViewerOf(&owner), nullptr);
}

} // namespace
