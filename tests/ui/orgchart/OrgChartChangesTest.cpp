// Colleagues changing under a shown chart: the tree finds a user's nodes by
// user id and talk id without walking itself, so after every way the tree
// changes (a build in one turn, a build adopted over turns, a colleague's new
// talk id, the editor's additions, moves and removals) a lookup must find
// what a walk of the tree finds; and presence moves each department's online
// count by the change alone, so after many changes the counts must be what
// the chart and the directory's presence make them.
#include "tests/ui/orgchart/OrgChartUiSupport.h"
#include "ui/buddy/UserList.h"
#include "ui/buddy/UserListModel.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/orgchart/OrgChartManager.h"

#include <QListView>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <map>
#include <string>

namespace {

using namespace orgchartui;
using namespace orgcharttest;
using TNodes = std::vector<TOrgChartTreeViewItem*>;

// Every lookup by user id and by talk id, over the whole tree and below each
// of aStarts, finds the nodes a walk finds, in the walk's order, whatever
// blanks surround the key; aAbsent keys find nothing.
void ExpectLookupsAsAWalk(const TOrgChartModel& aModel,
    const std::vector<const TOrgChartTreeViewItem*>& aStarts, const QStringList& aAbsent = {})
{
    for (const EFindType type : { ftUserId, ftTalkId }) {
        for (const TOrgChartTreeViewItem* start : aStarts) {
            std::map<QString, TNodes> walked;
            aModel.forEachNode(start, [&](TOrgChartTreeViewItem* aNode) {
                walked[(type == ftUserId ? aNode->UserId() : aNode->TalkId()).trimmed()].push_back(aNode);
            });
            const std::string where = (type == ftUserId ? "user id " : "talk id ")
                + (start ? start->NodeCode().toStdString() : std::string("(all)"));
            size_t wrong = 0;
            for (const auto& [key, nodes] : walked) {
                wrong += aModel.findAll(start, type, key) != nodes;
                wrong += aModel.findAll(start, type, u' ' + key + QStringLiteral("\t")) != nodes;
                wrong += aModel.findOne(start, type, key) != nodes.front();
            }
            EXPECT_EQ(wrong, 0u) << where << ": lookups that differ from the walk";
            for (const QString& key : aAbsent) {
                if (walked.contains(key))
                    continue;
                EXPECT_TRUE(aModel.findAll(start, type, key).empty()) << where << " " << key.toStdString();
            }
        }
    }
}

// The generated chart with a few odd nodes: a colleague listed twice more,
// in the top department and in one below it; a colleague without an account
// listed again with blanks around the ids; a newcomer without an account.
Json ChartWithOddUsers(const TGeneratedOrg& aOrg)
{
    Json chart = aOrg.Chart;
    Json& list = chart["oclist"];
    const std::string top = aOrg.Departments[0].Code;
    const std::string below = aOrg.Departments[1].Code;
    list.push_back({ { "nt", 1 }, { "nc", "x1" }, { "pnc", top }, { "nn", "겸직" }, { "userid", "u4@b.com" },
        { "talkid", "T10004" } });
    list.push_back({ { "nt", 1 }, { "nc", "x2" }, { "pnc", below }, { "nn", "겸직" },
        { "userid", "u4@b.com" }, { "talkid", "T10004" } });
    list.push_back({ { "nt", 1 }, { "nc", "x3" }, { "pnc", below }, { "nn", "공백" },
        { "userid", " u2@b.com " }, { "talkid", " T99\t" } });
    list.push_back({ { "nt", 1 }, { "nc", "x4" }, { "pnc", below }, { "nn", "신입" },
        { "userid", "new@b.com" }, { "talkid", "" } });
    return chart;
}

class OrgChartChangesTest : public SignedInTest {
protected:
    // A colleague who signs up: a contact of the user id, with presence.
    TBuddy* SignUp(const char* aTalkId, const char* aUserId, TDeviceState aState)
    {
        const Json profile = { { "pver", 1 }, { "pname", aUserId }, { "userid", aUserId } };
        mgr->BuddyMgr()->parseProfile(QString::fromLatin1(aTalkId), fstFriend, &profile, aState, usOnLine);
        return mgr->BuddyMgr()->getBuddy(QString::fromLatin1(aTalkId));
    }

    std::vector<const TOrgChartTreeViewItem*> Departments(const TOrgChartModel& aModel)
    {
        std::vector<const TOrgChartTreeViewItem*> starts { nullptr };
        for (const TOrgDepartment& department : Org().Departments)
            if (department.Parent <= 0)
                starts.push_back(
                    aModel.findOne(nullptr, ftNodeCode, QString::fromStdString(department.Code)));
        return starts;
    }
};

// Built in one turn, then adopted over turns while a colleague signs up
// (told to the tree shown meanwhile and to the new one after), then a
// colleague's talk id told to the tree shown.
TEST_F(OrgChartChangesTest, LookupsFindWhatAWalkFindsAfterBuildsAndNewTalkIds)
{
    const Json chart = ChartWithOddUsers(Org());
    std::unique_ptr<TfmOrgChart> tab = Tab();
    tab->doOrgChartUpdate(chart, false);
    const TOrgChartModel& model = *tab->Model();
    ASSERT_NO_FATAL_FAILURE(ExpectLookupsAsAWalk(model, Departments(model), { "T90001", "nobody@b.com" }));
    ASSERT_EQ(model.findAll(nullptr, ftUserId, QStringLiteral("u4@b.com")).size(), 3u);
    ASSERT_EQ(model.findAll(nullptr, ftTalkId, QStringLiteral("T99")).size(), 1u);

    // While a newer chart's nodes take their contacts a turn at a time.
    bool signedUp = false;
    const auto signUpBetweenTwoTurns = [&] {
        if (!signedUp && model.IsAdopting() && model.AdoptedNodes() > 0) {
            signedUp = true;
            tab->updateUserProfile(SignUp("T90001", "new@b.com", dsOnline));
        }
    };
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, signUpBetweenTwoTurns);
    watch.start(0);
    bool built = false;
    tab->doOrgChartUpdateInBackground(
        std::make_shared<const Json>(chart), false, [&](const QString&) { built = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return built; }, std::chrono::seconds(20)));
    ASSERT_TRUE(signedUp) << "the tree took every contact in one turn";
    const TNodes newcomer = model.findAll(nullptr, ftTalkId, QStringLiteral("T90001"));
    ASSERT_EQ(newcomer.size(), 1u);
    EXPECT_EQ(newcomer.front()->UserId(), QStringLiteral("new@b.com"));
    EXPECT_NO_FATAL_FAILURE(ExpectLookupsAsAWalk(model, Departments(model), { "nobody@b.com" }));

    // A colleague's new talk id: found by it, no longer by the old one.
    TBuddy* moved = SignUp("T90004", "u4@b.com", dsOffline);
    tab->updateUserProfile(moved);
    EXPECT_EQ(model.findAll(nullptr, ftTalkId, QStringLiteral("T90004")).size(), 3u);
    EXPECT_NO_FATAL_FAILURE(ExpectLookupsAsAWalk(model, Departments(model), { "T10004" }));
}

// The editor's tree: a department added, a colleague added to it, a
// colleague moved down and up, departments removed with the users below.
TEST_F(OrgChartChangesTest, LookupsFindWhatAWalkFindsThroughTheEditorsChanges)
{
    Org();
    ServeChart(ChartWithOddUsers(Org()));
    TOrgChartServices services = Services();
    services.ChoosePosition
        = [](QWidget*, std::function<void(const QString&)> aChosen) { aChosen(QStringLiteral("부장")); };
    TfrmOrgChartManager editor(nullptr, services);
    editor.init(EditorSession());
    ASSERT_TRUE(EditorShown(editor));
    TfmOrgChart& tree = *editor.FrameOrgChart();
    TOrgChartModel& model = *tree.Model();
    const auto check = [&](const char* aStep) {
        SCOPED_TRACE(aStep);
        ExpectLookupsAsAWalk(model, Departments(model), { "nobody@b.com" });
    };
    check("read");

    TOrgChartTreeViewItem* depart
        = model.findOne(nullptr, ftNodeCode, QString::fromStdString(Org().Departments[2].Code));
    TOrgChartTreeViewItem* team = tree.addEmptyDepart(depart, QStringLiteral("새 팀"));
    check("department added");
    tree.selectNode(team);
    const QString talkId = QStringLiteral("T10001");
    const TfmUserList& list = *editor.FrameUserList();
    // As the user picks the colleague in the contact list.
    editor.FrameUserList()->lvUserList->setCurrentIndex(
        list.Filter()->mapFromSource(list.Model()->index(list.Model()->findRow(talkId))));
    editor.doAddUser();
    ASSERT_EQ(model.findAll(team, ftTalkId, talkId).size(), 1u);
    check("user added");

    tree.selectNode(model.findAll(nullptr, ftUserId, QStringLiteral("u4@b.com")).front());
    editor.doMoveDown();
    editor.doMoveUp();
    editor.doMoveUp();
    check("user moved");

    tree.selectNode(team);
    editor.doRemove();
    check("new department removed");
    // A department holding a thousand, with one place of a colleague listed thrice.
    const size_t listed = model.findAll(nullptr, ftUserId, QStringLiteral("u4@b.com")).size();
    tree.selectNode(model.findOne(nullptr, ftNodeCode, QString::fromStdString(Org().Departments[1].Code)));
    editor.doRemove();
    EXPECT_LT(model.findAll(nullptr, ftUserId, QStringLiteral("u4@b.com")).size(), listed);
    check("department removed");
}

// Presence flips told one by one, as state changes and as profiles that
// carry a new presence, over the generated organisation with a colleague
// listed twice: every department's counts are those of the chart and the
// directory's presence.
TEST_F(OrgChartChangesTest, PresenceChangesKeepEveryDepartmentsCountsAsTheFactsMakeThem)
{
    const Json chart = ChartWithOddUsers(Org());
    std::unique_ptr<TfmOrgChart> tab = Tab();
    tab->doOrgChartUpdate(chart, false);
    const TOrgChartModel& model = *tab->Model();
    const auto expectCountsAsTheFacts = [&](const char* aStep) {
        const TDepartmentCounts facts = OnlineCounts(chart, *mgr->BuddyMgr());
        std::vector<std::string> wrong;
        model.forEachNode(nullptr, [&](TOrgChartTreeViewItem* aNode) {
            if (!aNode->IsDepart())
                return;
            const auto& [online, total] = facts.at(aNode->NodeCode().toStdString());
            if (aNode->ChildOnlineCnt() != online
                || aNode->ChildOnlineCnt() + aNode->ChildOfflineCnt() != total
                || aNode->UserNickName() != QStringLiteral("(%1/%2)").arg(online).arg(total))
                wrong.push_back(aNode->NodeCode().toStdString() + " " + aNode->UserNickName().toStdString());
        });
        EXPECT_TRUE(wrong.empty()) << aStep << ": " << wrong.size() << " departments, first "
                                   << wrong.front();
    };
    expectCountsAsTheFacts("built");

    const auto flip = [](TBuddy& aBuddy) { return aBuddy.DeviceState() == dsOnline ? dsOffline : dsOnline; };
    int flipped = 0;
    for (const TOrgUser& user : Org().Users) {
        if (user.TalkId.empty() || user.UserId == kMe)
            continue;
        const QString talkId = QString::fromStdString(user.TalkId);
        TBuddy* buddy = mgr->BuddyMgr()->getBuddy(talkId);
        if (++flipped % 2) {
            mgr->BuddyMgr()->parseState(buddy, flip(*buddy), usOnLine);
            tab->updateUserState(buddy);
        } else {
            const Json profile = { { "pver", 2 }, { "pname", user.UserId }, { "userid", user.UserId } };
            mgr->BuddyMgr()->parseProfile(talkId, fstFriend, &profile, flip(*buddy), usOnLine);
            tab->updateUserProfile(buddy);
        }
    }
    ASSERT_GT(flipped, 3000);
    expectCountsAsTheFacts("every contact turned over");

    // The colleague listed twice, told twice without a change in between.
    TBuddy* twice = mgr->BuddyMgr()->getBuddy(QStringLiteral("T10004"));
    mgr->BuddyMgr()->parseState(twice, flip(*twice), usOnLine);
    tab->updateUserState(twice);
    tab->updateUserState(twice);
    expectCountsAsTheFacts("a colleague listed twice");
}

} // namespace
