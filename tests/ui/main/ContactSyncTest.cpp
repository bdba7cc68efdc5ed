// The main window signed in to the demo organisation while a sync brings a
// few hundred colleagues and then their presence, online and then offline
// again: the windows take the changes a share per turn of the event loop and
// end each sync with every presence right in the buddy list, the room list
// and the chart tab; the new
// colleagues reach the store in one transaction, all but the ones that are
// malformed or that the store refuses, and are listed again after a restart.
#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "tests/ui/main/DemoMainForm.h"
#include "ui/buddy/UserList.h"
#include "ui/buddy/UserListModel.h"
#include "ui/main/More.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/orgchart/OrgChartManager.h"
#include "ui/orgchart/OrgChartModel.h"
#include "ui/roomlist/ChatRoomList.h"
#include "ui/roomlist/ChatRoomListModel.h"

#include <QListWidget>
#include <QTimer>

#include <sqlite3.h>

#include <atomic>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::waitUntil;

constexpr int kColleagues = 300;
// The demo's rows: its colleagues and the memo pad.
constexpr int kDemoRows = 20;

class ContactSyncTest : public uitest::DemoMainForm {
protected:
    void SetUp() override
    {
        uitest::DemoMainForm::SetUp();
        if (HasFatalFailure())
            return;
        form->TalkMgr()->setBuddyChangesPerTurn(25);
        ASSERT_TRUE(waitUntil([&] { return List()->Model()->rowCount() == kDemoRows; }, kTimeout));
    }

    TfmUserList* List() const { return form->FrameMain()->FrameUserList(); }
    TBuddyMgr& Buddies() const { return *form->TalkMgr()->BuddyMgr(); }

    static QString ColleagueId(int aNumber) { return QStringLiteral("C%1").arg(aNumber, 3, 10, QChar(u'0')); }

    // New colleagues, offline: names of either letter case, so that the
    // list's order is not the order of their code units.
    static Json Colleagues()
    {
        Json items = Json::array();
        for (int n = 0; n < kColleagues; ++n) {
            const std::string id = ColleagueId(n).toStdString();
            const std::string name
                = (n % 2 ? "Colleague " : "colleague ") + std::to_string((n * 7) % kColleagues);
            items.push_back({ { "ftalkid", id }, { "ftype", 0 },
                { "fprofile",
                    { { "pver", 1 }, { "pname", name },
                        { "userid", "c" + id + "@" + std::string(kDomain) } } },
                { "fstate", 0 } });
        }
        return items;
    }

    // The picture of every new colleague's row as the list holds it.
    std::vector<QImage> ColleaguePictures() const
    {
        std::vector<QImage> pictures;
        for (int n = 0; n < kColleagues; ++n) {
            const int row = List()->Model()->findRow(ColleagueId(n));
            pictures.push_back(
                row < 0 ? QImage() : List()->Model()->index(row).data(Qt::DecorationRole).value<QImage>());
        }
        return pictures;
    }
};

// Every user node of the chart shows its contact's presence, and every
// department counts the online users below it.
int ChartOnlineBelow(const TOrgChartTreeViewItem& aNode, TBuddyMgr& aBuddies, bool& aRight)
{
    int online = 0;
    for (const TOrgChartTreeViewItem* child : aNode.Children()) {
        if (child->IsDepart()) {
            const int below = ChartOnlineBelow(*child, aBuddies, aRight);
            aRight = aRight && child->ChildOnlineCnt() == below;
            online += below;
        } else if (const TBuddy* contact = aBuddies.getBuddyByPureTalkID(child->TalkId())) {
            aRight = aRight && child->IsOnline() == (contact->DeviceState() == dsOnline);
            online += child->IsOnline() ? 1 : 0;
        }
    }
    return online;
}

TEST_F(ContactSyncTest, APresenceSyncReachesTheWindowsOverTurnsAndLeavesEveryPresenceRight)
{
    form->FrameMain()->setTabMenu(tmChatList);
    Sync(1, Colleagues());
    ASSERT_TRUE(waitUntil([&] { return List()->Model()->rowCount() == kDemoRows + kColleagues; }, kTimeout));
    const std::vector<QImage> offline = ColleaguePictures();
    TfmChatRoomList* rooms = form->FrameMain()->FrameChatRoomList();
    ASSERT_TRUE(waitUntil([&] { return !rooms->Model()->row(0).Picture.isNull(); }, kTimeout));

    // Everybody's presence turns: the new colleagues come online, the demo's
    // online colleagues go offline and the others come online.
    QStringList states;
    for (int n = 0; n < kColleagues; ++n)
        states << ColleagueId(n) + QStringLiteral("=1");
    for (int n = 2; n <= 20; ++n) {
        const QString talkId = QStringLiteral("T%1").arg(1000 + n);
        const TBuddy* colleague = Buddies().getBuddyByPureTalkID(talkId);
        ASSERT_NE(colleague, nullptr);
        const bool online = colleague->DeviceState() == dsOnline && colleague->UserState() == usOnLine;
        states << talkId + (online ? QStringLiteral("=0") : QStringLiteral("=1"));
    }
    // The turns of the event loop, and the turns in which the list took presence changes.
    int turn = 0;
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] { ++turn; });
    turns.start();
    std::vector<int> changedInTurn;
    QObject::connect(List()->Model(), &QAbstractItemModel::dataChanged,
        [&](const QModelIndex&, const QModelIndex&, const QList<int>& aRoles) {
            if (aRoles.contains(Qt::DecorationRole))
                changedInTurn.push_back(turn);
        });
    Sync(2, states.join(u';').toStdString());

    const auto allShown = [&] {
        const std::vector<QImage> pictures = ColleaguePictures();
        for (const QImage& picture : pictures)
            if (picture != pictures.front() || picture == offline.front())
                return false;
        return true;
    };
    EXPECT_TRUE(waitUntil(allShown, kTimeout)) << "every new colleague's row shows him online";
    ASSERT_FALSE(changedInTurn.empty());
    EXPECT_GT(changedInTurn.back(), changedInTurn.front()) << "the changes came over several turns";

    for (int row = 0; row < rooms->Model()->rowCount(); ++row) {
        TChatRoom* room = form->TalkMgr()->ChatRoomMgr()->getChatRoom(rooms->Model()->row(row).RoomId);
        ASSERT_NE(room, nullptr);
        QImage picture;
        room->getChatRoomImage(picture);
        const QImage shown = rooms->Model()->row(row).Picture;
        EXPECT_TRUE(shown.isNull() || shown == picture) << room->RoomId().toStdString();
    }

    TfmOrgChart* chart = form->FrameMain()->FrameOrgChart();
    const auto expectChartRight = [&] {
        bool right = true;
        for (const TOrgChartTreeViewItem* top : chart->Model()->TopNodes())
            EXPECT_EQ(top->ChildOnlineCnt(), ChartOnlineBelow(*top, Buddies(), right));
        EXPECT_TRUE(right) << "each chart node shows its colleague's presence";
    };
    expectChartRight();

    // The same colleagues go offline again: a contact handed on once is taken
    // again by the next sync that changes it.
    QStringList offlineStates;
    for (int n = 0; n < kColleagues; ++n)
        offlineStates << ColleagueId(n) + QStringLiteral("=0");
    Sync(2, offlineStates.join(u';').toStdString());
    EXPECT_TRUE(waitUntil([&] { return ColleaguePictures() == offline; }, kTimeout))
        << "every new colleague's row shows him offline again";
    expectChartRight();
}

// The rows of the new colleagues in a contact list, in its order: talk id and text.
QStringList ColleagueRows(const TUserListModel& aModel)
{
    QStringList rows;
    for (int row = 0; row < aModel.rowCount(); ++row)
        if (aModel.row(row).TalkId.startsWith(u'C'))
            rows << aModel.row(row).TalkId + u' ' + aModel.row(row).Text;
    return rows;
}

// The custom chart editor's own contact list takes a sync's changes as the
// buddy list does, a share at a time: the new colleagues reach it over turns
// of the event loop, its rows change once a share, and it lists each of them
// as the buddy list does.
TEST_F(ContactSyncTest, AProfileSyncReachesTheOpenChartEditorsContactsAShareAtATime)
{
    form->FrameMain()->setTabMenu(tmMore);
    TfmMore& more = *form->FrameMain()->FrameMore();
    emit more.lbPluginList->itemClicked(more.ListBoxItem5);
    ASSERT_NE(more.OrgChartManager(), nullptr);
    TfmUserList& contacts = *more.OrgChartManager()->FrameUserList();
    ASSERT_TRUE(waitUntil([&] { return contacts.Listed(); }, kTimeout));
    const int before = contacts.Model()->rowCount();

    // The turns of the event loop, and those in which each list's rows changed.
    int turn = 0;
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] { ++turn; });
    turns.start();
    std::vector<int> editorChanges;
    std::vector<int> buddyListChanges;
    const auto watch = [&turn](QAbstractItemModel* aModel, std::vector<int>& aTurns) {
        const auto changed = [&turn, &aTurns] { aTurns.push_back(turn); };
        QObject::connect(aModel, &QAbstractItemModel::modelReset, changed);
        QObject::connect(aModel, &QAbstractItemModel::rowsInserted, changed);
        QObject::connect(aModel, &QAbstractItemModel::rowsRemoved, changed);
    };
    watch(contacts.Model(), editorChanges);
    watch(List()->Model(), buddyListChanges);
    Sync(1, Colleagues());
    ASSERT_TRUE(waitUntil([&] { return contacts.Model()->rowCount() == before + kColleagues; }, kTimeout));
    ASSERT_TRUE(waitUntil([&] { return List()->Model()->rowCount() == kDemoRows + kColleagues; }, kTimeout));

    ASSERT_FALSE(editorChanges.empty());
    EXPECT_GT(editorChanges.back(), editorChanges.front()) << "the changes came over several turns";
    EXPECT_EQ(editorChanges, buddyListChanges) << "the rows changed once a share";
    EXPECT_EQ(ColleagueRows(*contacts.Model()), ColleagueRows(*List()->Model()));
}

// Commits on the store's connection, counted as they happen.
int CountCommit(void* aCount)
{
    ++*static_cast<std::atomic<int>*>(aCount);
    return 0;
}

TEST_F(ContactSyncTest, NewColleaguesReachTheStoreInOneTransactionAllButTheBrokenOnes)
{
    // A contact that the store refuses, and one that is not formed as a profile is.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(storeFile.toUtf8().constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                      "CREATE TRIGGER refuse_c150 BEFORE INSERT ON talkbuddys WHEN NEW.tb_talkid = 'C150' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                      nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    Json colleagues = Colleagues();
    colleagues.push_back({ { "ftalkid", "C999" }, { "ftype", 0 }, { "fprofile", 5 } });
    std::atomic<int> commits = 0;
    sqlite3_commit_hook(form->TalkMgr()->DBMgr()->SQLConn(), CountCommit, &commits);

    Sync(1, colleagues);
    ASSERT_TRUE(waitUntil([&] { return List()->Model()->rowCount() == kDemoRows + kColleagues; }, kTimeout));
    EXPECT_LE(commits.load(), 2) << "one transaction for the sync's contacts";
    sqlite3_commit_hook(form->TalkMgr()->DBMgr()->SQLConn(), nullptr, nullptr);
    const auto listedInOrder = [&] {
        for (int row = 1; row < List()->Model()->rowCount(); ++row)
            if (QString::compare(
                    List()->Model()->row(row - 1).Name, List()->Model()->row(row).Name, Qt::CaseInsensitive)
                > 0)
                return false;
        return true;
    };
    EXPECT_TRUE(listedInOrder());

    // Started again, the list is the store's: the refused colleague alone is missing.
    form.reset();
    MakeForm();
    ASSERT_TRUE(waitUntil([&] { return form->FrameMain() != nullptr && List()->Listed(); }, kTimeout));
    EXPECT_EQ(List()->Model()->rowCount(), kDemoRows + kColleagues - 1);
    EXPECT_LT(List()->Model()->findRow(QStringLiteral("C150")), 0);
    EXPECT_GE(List()->Model()->findRow(QStringLiteral("C151")), 0);
    EXPECT_TRUE(listedInOrder());
}

} // namespace
