// A chart read on a worker takes its contacts on the main thread a share per
// turn of the event loop, over a 5,000-user chart: what lands between two of
// those turns (contacts that change, go or are told to the tab, a newer
// chart) ends as it would had the tree been built in one turn, also when
// more is told as the tree shows.
#include "tests/ui/orgchart/OrgChartUiSupport.h"
#include "ui/orgchart/OrgChart.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <map>
#include <tuple>

namespace {

using namespace orgchartui;
using namespace orgcharttest;

// Runs aAct once, between two turns of a model's adoption of a read tree:
// ahead of the first timer that fires once some of its nodes have their
// contacts, while the rest wait for a later turn.
class TBetweenTwoShares : public QObject {
public:
    TBetweenTwoShares(const TOrgChartModel& aModel, std::function<void()> aAct)
        : FModel(aModel)
        , FAct(std::move(aAct))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TBetweenTwoShares() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool Acted = false;

protected:
    bool eventFilter(QObject*, QEvent* aEvent) override
    {
        if (!Acted && aEvent->type() == QEvent::Timer && FModel.IsAdopting() && FModel.AdoptedNodes() > 0) {
            Acted = true;
            FAct();
        }
        return false;
    }

private:
    const TOrgChartModel& FModel;
    std::function<void()> FAct;
};

// What a node shows, by node code.
using TNodeState = std::tuple<QString, QString, QString, QString, bool, bool, QString>;
std::map<QString, TNodeState> StatesOf(const TOrgChartModel& aModel)
{
    std::map<QString, TNodeState> states;
    aModel.forEachNode(nullptr, [&](TOrgChartTreeViewItem* aNode) {
        states[aNode->NodeCode()] = { aNode->PosName(), aNode->UserNickName(), aNode->TalkId(),
            aNode->UserNodeRCBitmapName(), aNode->Active(), aNode->IsOnline(),
            aModel.ParentDepart(aNode) ? aModel.ParentDepart(aNode)->NodeCode() : QString() };
    });
    return states;
}

class OrgChartAdoptionTest : public SignedInTest {
protected:
    // The user nodes of the chart whose users have a contact, in chart order.
    std::vector<Json*> UsersWithContacts(Json& aChart)
    {
        std::vector<Json*> users;
        for (Json& item : aChart["oclist"])
            if (item["nt"] == 1 && !item["talkid"].get<std::string>().empty() && item["userid"] != kMe)
                users.push_back(&item);
        return users;
    }
    TBuddy* ContactOf(const Json& aItem)
    {
        return mgr->BuddyMgr()->getBuddyByPureTalkID(
            QString::fromStdString(aItem["talkid"].get<std::string>()));
    }
    static QString UserIdOf(const Json& aItem)
    {
        return QString::fromStdString(aItem["userid"].get<std::string>());
    }
    static QString CodeOf(const Json& aItem)
    {
        return QString::fromStdString(aItem["nc"].get<std::string>());
    }
};

// Between two turns: a user whose node has its contact already goes online
// and another is made inactive; of users whose nodes wait for a later turn,
// one goes online, one is made inactive and one (found by user id, the chart
// naming no talk id) loses the contact, freed there and then. Each ends as a
// tree built in one turn after the changes, told the same, shows it.
TEST_F(OrgChartAdoptionTest, ContactChangesBetweenTwoTurnsEndAsInATreeBuiltInOneTurn)
{
    Json chart = Org().Chart;
    const std::vector<Json*> users = UsersWithContacts(chart);
    ASSERT_GT(users.size(), 3000u);
    const auto offline = [&](const Json* aItem) { return ContactOf(*aItem)->DeviceState() != dsOnline; };
    const Json& boundOnline = **std::find_if(users.begin(), users.end(), offline);
    const Json& boundInactive = *users[0];
    const Json& laterOnline = **std::find_if(users.rbegin(), users.rend(), offline);
    const Json& laterInactive = *users[users.size() - 1];
    Json& laterGone = *users[users.size() - 2];
    ASSERT_NE(&laterOnline, &laterGone);
    ASSERT_NE(&laterOnline, &laterInactive);
    const QString goneTalkId = QString::fromStdString(laterGone["talkid"].get<std::string>());
    laterGone["talkid"] = "";

    std::unique_ptr<TfmOrgChart> tab = Tab();
    std::unique_ptr<TfmOrgChart> oneTurn = Tab();
    // What the main screen tells its tab of the changes, told to both trees.
    const auto tellBoth = [&] {
        for (TfmOrgChart* tree : { tab.get(), oneTurn.get() }) {
            tree->updateUserState(ContactOf(boundOnline));
            tree->updateUserState(ContactOf(laterOnline));
            tree->userActiveChange(UserIdOf(boundInactive), false);
            tree->userActiveChange(UserIdOf(laterInactive), false);
        }
    };
    TBetweenTwoShares between(*tab->Model(), [&] {
        mgr->BuddyMgr()->delBuddy(goneTalkId);
        for (const Json* item : { &boundOnline, &laterOnline })
            mgr->BuddyMgr()->parseState(ContactOf(*item), dsOnline, usOnLine);
        oneTurn->doOrgChartUpdate(chart, false);
        tellBoth();
    });
    int built = 0;
    tab->doOrgChartUpdateInBackground(
        std::make_shared<const Json>(chart), false, [&](const QString&) { ++built; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return built > 0; }, std::chrono::seconds(20)));
    ASSERT_TRUE(between.Acted) << "the tree took every contact in one turn";
    EXPECT_EQ(built, 1);
    EXPECT_FALSE(tab->Model()->IsBuilding());

    const TOrgChartModel& model = *tab->Model();
    const auto node = [&](const Json& aItem) { return model.findOne(nullptr, ftNodeCode, CodeOf(aItem)); };
    EXPECT_TRUE(node(boundOnline)->IsOnline());
    EXPECT_TRUE(node(laterOnline)->IsOnline());
    EXPECT_FALSE(node(boundInactive)->Active());
    EXPECT_FALSE(node(laterInactive)->Active());
    EXPECT_FALSE(node(laterGone)->Active());
    EXPECT_TRUE(node(laterGone)->TalkId().isEmpty());
    EXPECT_TRUE(StatesOf(model) == StatesOf(*oneTurn->Model())) << "a node differs from the one-turn tree";
}

// The changes told while the tree took its contacts are made again on it
// once it shows, over the turns that follow; a change told from then on
// lands after them, as told.
TEST_F(OrgChartAdoptionTest, AChangeToldOnceTheTreeShowsLandsAfterTheOnesToldBefore)
{
    Json chart = Org().Chart;
    const QString userId = UserIdOf(*UsersWithContacts(chart).front());
    std::unique_ptr<TfmOrgChart> tab = Tab();
    TBetweenTwoShares between(*tab->Model(), [&] { tab->userActiveChange(userId, false); });
    bool toldOnceShown = false;
    QObject::connect(tab->Model(), &QAbstractItemModel::modelReset, tab.get(), [&] {
        if (between.Acted && !toldOnceShown) {
            toldOnceShown = true;
            tab->userActiveChange(userId, true);
        }
    });
    int built = 0;
    tab->doOrgChartUpdateInBackground(
        std::make_shared<const Json>(chart), false, [&](const QString&) { ++built; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return built > 0; }, std::chrono::seconds(20)));
    ASSERT_TRUE(between.Acted) << "the tree took every contact in one turn";
    ASSERT_TRUE(toldOnceShown);
    EXPECT_TRUE(tab->Model()->findOne(nullptr, ftUserId, userId)->Active());
}

// A newer chart given while the tree takes the contacts of the one before
// drops that one: its tree never shows and its event never comes; the newer
// one shows, whole, as a tree built in one turn shows it.
TEST_F(OrgChartAdoptionTest, NewerChartGivenBetweenTwoTurnsDropsTheOneBefore)
{
    Json newer = Org().Chart;
    newer["ocver"] = 8;
    newer["oclist"][0]["nn"] = "새 조직";
    std::unique_ptr<TfmOrgChart> tab = Tab();
    std::vector<std::string> builtNames;
    TBetweenTwoShares between(*tab->Model(), [&] {
        tab->doOrgChartUpdateInBackground(std::make_shared<const Json>(newer), false,
            [&](const QString&) { builtNames.push_back("newer"); });
    });
    tab->doOrgChartUpdateInBackground(std::make_shared<const Json>(Org().Chart), false,
        [&](const QString&) { builtNames.push_back("older"); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !builtNames.empty(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(between.Acted) << "the tree took every contact in one turn";
    // Nothing is left to come.
    EXPECT_FALSE(tab->Model()->IsBuilding());
    EXPECT_EQ(builtNames, std::vector<std::string> { "newer" });
    EXPECT_EQ(tab->Model()->OCVer(), 8);

    std::unique_ptr<TfmOrgChart> oneTurn = Tab();
    oneTurn->doOrgChartUpdate(newer, false);
    EXPECT_TRUE(StatesOf(*tab->Model()) == StatesOf(*oneTurn->Model()))
        << "a node differs from the one-turn tree";
}

} // namespace
