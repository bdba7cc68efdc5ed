// The organisation chart tab over a 5,000-user chart: the tree's shape and
// online counts against the facts the chart was made from, search, ticks,
// group rooms, groupware targets, the node texts and the user information
// window's picture.
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/base/QuenzaError.h"
#include "tests/support/TestImages.h"
#include "tests/ui/orgchart/OrgChartUiSupport.h"
#include "ui/buddy/UserInfo.h"
#include "ui/main/Main.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/orgchart/OrgChartDelegate.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <map>
#include <optional>
#include <set>

namespace {

using namespace orgchartui;
using namespace orgcharttest;

// Fixture holding one chart frame at a time. Each call of Frame replaces the frame, and the old
// frame dies with its model and nodes, so a reference or node pointer taken before a second call
// must not be used after it. Tests that need a chart of their own, or one inside the main screen,
// leave this member empty.
class OrgChartFrameTest : public SignedInTest {
protected:
    // Builds a frame in the given mode and hands it the generated chart directly, not through the
    // manager. The tests read the tree as soon as this returns, without waiting, so the update
    // made here has to be complete on return.
    TfmOrgChart& Frame(EUserUIMode aMode)
    {
        frame = std::make_unique<TfmOrgChart>(nullptr, Session(), nullptr, Services());
        frame->init(aMode, ooftMain);
        frame->resize(320, 600);
        // The update returns the name the chart gives the signed-in user, kept because that user
        // has no node in the tree to read it from.
        myName = frame->doOrgChartUpdate(Org().Chart, false);
        return *frame;
    }

    // The talk-user ids of the active users in a department and every department below it.
    std::set<QString> ActiveMembersBelow(int aDepartment)
    {
        // The user's own entry is left out as the tree has no node for it, and users without a
        // talk id because they cannot be ticked or invited. Each entry joins talk id and user id
        // with '#', so a talk id paired with the wrong user shows up as a difference too.
        std::set<QString> members;
        for (const TOrgUser& user : Org().Users) {
            if (user.TalkId.empty() || user.UserId == kMe)
                continue;
            // Climbs from the user's department through its parents until a negative index ends
            // the chain. For aDepartment 1, a user in a department whose parent is 1 misses on the
            // first step, matches on the second and is inserted once.
            for (int d = user.Department; d >= 0; d = Org().Departments[size_t(d)].Parent)
                if (d == aDepartment)
                    members.insert(QString::fromStdString(user.TalkId + "#" + user.UserId));
        }
        return members;
    }

    // Looks the department up by its node code in the frame held at the moment of the call, so the
    // node belongs to that frame and goes with it.
    TOrgChartTreeViewItem* Depart(int aDepartment)
    {
        return frame->Model()->findOne(
            nullptr, ftNodeCode, QString::fromStdString(Org().Departments[size_t(aDepartment)].Code));
    }

    std::unique_ptr<TfmOrgChart> frame;
    QString myName;
};

// The tab shows the generated organisation: its single top department open,
// every node of the chart but the user's own under the parent the chart
// names, and each department's online and total users.
void ExpectShowsTheOrg(const TfmOrgChart& aChart, const TGeneratedOrg& aOrg)
{
    const TOrgChartModel& model = *aChart.Model();
    // Fatal because the next lines take the front of the top nodes, which an empty tree does not
    // have.
    ASSERT_EQ(model.TopNodes().size(), 1u);
    EXPECT_TRUE(aChart.tvOrgChart->isExpanded(model.indexOf(model.TopNodes().front())));
    // Node code to parent code. An item without "pnc" gets an empty string here, which compares
    // equal to the null QString stored below for a node without a parent, so top departments match
    // as well.
    std::map<QString, QString> expectedParents;
    for (const Json& item : aOrg.Chart["oclist"])
        if (item.value("userid", "") != kMe)
            expectedParents[QString::fromStdString(item["nc"].get<std::string>())]
                = QString::fromStdString(item.value("pnc", ""));
    std::map<QString, QString> parents;
    const TDepartmentCounts expectedCounts = CountsOf(aOrg, kMe);
    // Mismatches are gathered rather than checked one by one, so a wrong count that spreads over
    // many departments gives one message with their number and the first of them.
    std::vector<std::string> wrongCounts;
    model.forEachNode(nullptr, [&](TOrgChartTreeViewItem* aNode) {
        const TOrgChartTreeViewItem* parent = model.ParentDepart(aNode);
        parents[aNode->NodeCode()] = parent ? parent->NodeCode() : QString();
        if (!aNode->IsDepart())
            return;
        const auto& [online, total] = expectedCounts.at(aNode->NodeCode().toStdString());
        // A department carries its counts in the nickname as "(online/total)", so 3 of 12 users
        // online reads "(3/12)".
        if (aNode->UserNickName() != QStringLiteral("(%1/%2)").arg(online).arg(total))
            wrongCounts.push_back(
                aNode->NodeCode().toStdString() + " " + aNode->UserNickName().toStdString());
    });
    EXPECT_EQ(parents, expectedParents);
    // The streamed message is evaluated only when the check fails, that is when the vector has an
    // element, so front() is not reached on an empty one.
    EXPECT_TRUE(wrongCounts.empty()) << wrongCounts.size() << " departments, first " << wrongCounts.front();
    // Checks the total independently of CountsOf: the part after the slash of "(online/total)" is
    // "total)", which for 5,000 users is "4999)" because the user is not counted.
    EXPECT_EQ(model.TopNodes().front()->UserNickName().section(u'/', 1),
        QStringLiteral("%1)").arg(aOrg.Users.size() - 1));
}

TEST_F(OrgChartFrameTest, SampleChartBuildsItsShapeWithoutTheUserAndCountsOnlineUsersPerDepartment)
{
    TfmOrgChart& chart = Frame(tvuView);
    const TOrgChartModel& model = *chart.Model();
    // The name comes back although the user has no node in the tree.
    EXPECT_EQ(myName, QStringLiteral("사용자0"));
    ASSERT_NO_FATAL_FAILURE(ExpectShowsTheOrg(chart, Org()));

    // A presence change moves the counts of every department above the user.
    const TOrgUser& user = Org().Users[1];
    TBuddy* contact = mgr->BuddyMgr()->getBuddy(QString::fromStdString(user.TalkId));
    ASSERT_NE(contact, nullptr);
    const int before = model.TopNodes().front()->ChildOnlineCnt();
    // The expected step depends on how the generated user starts: an online one goes offline and
    // takes the top count down by 1, an offline one comes online and adds 1. The contact is
    // changed first and the frame told afterwards, since it is given only the contact.
    contact->setDeviceState(user.Online ? dsOffline : dsOnline);
    chart.updateUserState(contact);
    EXPECT_EQ(model.TopNodes().front()->ChildOnlineCnt(), before + (user.Online ? -1 : 1));
}

// A chart the server announces reaches the main screen's tab through the
// manager. The tab reads it on a worker thread: when the main screen's
// handler returns, the tab does not show it yet; it shows it whole later, and
// the user takes the name the chart gives them once it does.
TEST_F(OrgChartFrameTest, AnnouncedChartIsReadOffTheMainThreadThenShownWhole)
{
    // Declared before the host, which keeps a pointer to it, so that it is destroyed after the
    // host.
    uitest::TFakeDesktop desktop;
    TfmMain host(
        nullptr, MainScreenSessionOf(*mgr), TTabHostServices { &desktop, nullptr, nullptr }, nullptr);
    host.init();
    TfmOrgChart* chart = host.FrameOrgChart();
    ASSERT_NE(chart, nullptr);
    TOrgChartMgr& charts = *mgr->OrgChartMgr();
    // Taken before the event is replaced below, so that the replacement can still pass the chart
    // on to the main screen.
    const TOrgChartUpdateEvent mainScreenHandler = charts.OnOrgChartUpdateEvent();
    ASSERT_TRUE(mainScreenHandler);
    std::vector<size_t> shownWhenHandled;
    // Runs the main screen's handler first and counts the top nodes straight after, which records
    // what the tab shows at the moment the handler returns.
    charts.setOnOrgChartUpdateEvent([&](const Json& aChart, bool aIsCustom) {
        mainScreenHandler(aChart, aIsCustom);
        shownWhenHandled.push_back(chart->Model()->TopNodes().size());
    });

    ServeChart(Org().Chart);
    // One entry of 0 says two things: the announcement was handled exactly once, and the tree was
    // still empty then.
    ASSERT_EQ(shownWhenHandled, std::vector<size_t> { 0 }) << "the tree was built in the handler";
    // Whole once the build ends: the tree shows before the changes told
    // meanwhile are made again on it and its top opens.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !chart->Model()->IsBuilding() && !chart->Model()->TopNodes().empty(); }));
    EXPECT_NO_FATAL_FAILURE(ExpectShowsTheOrg(*chart, Org()));
    // Waited for separately, as the name may follow the end of the build.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return mgr->BuddyMgr()->Buddy()->getUserName() == QStringLiteral("사용자0"); }));
}

// A session started with a chart in the store: when it turns active, the
// chart is still being read, yet an announcement of the stored version (what
// the sync compares announcements with) fetches nothing; the main screen's
// tab then shows the whole stored tree.
TEST_F(OrgChartFrameTest, StoredChartIsReadAfterTheStartAndTheTabShowsItWhole)
{
    const TGeneratedOrg& org = Org();
    // Puts version 7 in the store through the first manager, for the next one to find when it
    // starts.
    ASSERT_TRUE(
        mgr->DBMgr()->updateOrgChart(QStringLiteral("OC7"), QStringLiteral("http://x/org"), 7, org.Chart));
    // Ends the first session before the next manager is made. Assigning over the pointer alone
    // would construct the new manager while the old one was still alive.
    mgr.reset();

    mgr = std::make_unique<TTalkMgr>(EndpointsOf(server));
    std::vector<bool> chartReadAtStart;
    // Set before the login so that the activation cannot be missed. Calls that report inactivity,
    // or come while there is no chart manager, are passed over.
    mgr->setOnTalkMgrActiveEvent([&](bool aActive) {
        TOrgChartMgr* charts = mgr->OrgChartMgr();
        if (!aActive || !charts)
            return;
        chartReadAtStart.push_back(!charts->OrgChartJson().is_null());
        // The id differs from the stored "OC7" but the version is the same 7, so it is the version
        // that must stop the fetch. It is announced right here, while the chart itself is not yet
        // read.
        charts->recvNewOrgChart({ { "id", "OC7b" }, { "ocver", 7 }, { "fileurl", "http://never/" } });
    });
    // Remembers how far the log had got before this login, so the check at the end leaves out
    // requests of the earlier session.
    const size_t logStart = server.log().size();
    ASSERT_EQ(mgr->doLoginProcessInit(kMe), 0);
    ASSERT_EQ(
        mgr->doLoginProcess(QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !chartReadAtStart.empty(); }));
    // A single false: the session turned active once, and the chart was still null at that moment.
    EXPECT_EQ(chartReadAtStart, std::vector<bool> { false })
        << "the stored chart was read as the session started";
    // The contacts belong to the manager, which is a new one here, and the online counts compared
    // below follow from their states.
    AddContacts(org, *mgr->BuddyMgr(), kMe);

    uitest::TFakeDesktop desktop;
    TfmMain host(
        nullptr, MainScreenSessionOf(*mgr), TTabHostServices { &desktop, nullptr, nullptr }, nullptr);
    host.init();
    TfmOrgChart* chart = host.FrameOrgChart();
    ASSERT_NE(chart, nullptr);
    // The version alone could be set before the tree is complete, so the end of the build is
    // awaited as well.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return chart->Model()->OCVer() == 7 && !chart->Model()->IsBuilding(); },
            std::chrono::seconds(20)));
    EXPECT_NO_FATAL_FAILURE(ExpectShowsTheOrg(*chart, org));
    EXPECT_TRUE(server.log(long(logStart) + 1, "/talkex/reqdnauth").empty());
}

TEST_F(OrgChartFrameTest, SearchMatchesAcrossFieldsAndListsOrSelectsTheHits)
{
    TfmOrgChart& chart = Frame(tvuView);
    struct TCase {
        const char* Text;
        bool ListShown;
        const char* Selected; // user id of the node selected, or empty
    };
    // The three outcomes of a search: a single hit is selected in the tree with no list, several
    // hits open the list and select nothing, and no hit or an empty text does neither. The first
    // two texts match only if the user id and the name are joined without a separator.
    const TCase cases[] = {
        { "u5@b.com사용자5", false, "u5@b.com" }, // the end of the id and the start of the name
        { "com사용자12", true, "" },
        { "사용자4999", false, "u4999@b.com" },
        { "nobody", false, "" },
        { "", false, "" },
    };
    for (const TCase& c : cases) {
        chart.tvOrgChart->setCurrentIndex({});
        chart.edtSearch->setText(QString::fromUtf8(c.Text));
        // Asks isHidden rather than isVisible because the frame is not shown in this test, and a
        // child of a window that is not shown does not count as visible.
        EXPECT_EQ(!chart.lbSearchBox->isHidden(), c.ListShown) << c.Text;
        const TOrgChartTreeViewItem* selected = chart.selectedNode();
        EXPECT_EQ(selected ? selected->UserId() : QString(), QString::fromUtf8(c.Selected)) << c.Text;
        EXPECT_EQ(chart.btnSearchClear->isHidden(), QString::fromUtf8(c.Text).trimmed().isEmpty()) << c.Text;
    }

    // Typed again because the last case left the box empty. The rows are read without turning the
    // event loop, so a result of this size has to be listed in full at once.
    chart.edtSearch->setText(QStringLiteral("com사용자12"));
    const QString expected = QStringLiteral("부서%1 [%2] 사용자12")
                                 .arg(Org().Users[12].Department)
                                 .arg(QString::fromStdString(Org().Users[12].Pos));
    QStringList rows;
    for (int i = 0; i < chart.lbSearchBox->count(); ++i)
        rows.append(chart.lbSearchBox->item(i)->text());
    EXPECT_TRUE(rows.contains(expected)) << rows.join(u'\n').toStdString();
    const int row = int(rows.indexOf(expected));
    QListWidget& list = *chart.lbSearchBox;
    // Asks the list's model for the data a drag of this row would carry: the user's talk id under
    // the same type the tree uses.
    std::unique_ptr<QMimeData> dragged(list.model()->mimeData({ list.model()->index(row, 0) }));
    EXPECT_EQ(dragged->data(TOrgChartModel::kTalkIdsMime), QByteArray::fromStdString(Org().Users[12].TalkId));
    EXPECT_EQ(rows.size(), 1 + 10 + 100) << "사용자12, 120-129 and 1200-1299";
}

// The nodes a walk of the tree finds for a search text, in the walk's order.
std::vector<const TOrgChartTreeViewItem*> SearchWalk(const TOrgChartModel& aModel, const QString& aText)
{
    std::vector<const TOrgChartTreeViewItem*> hits;
    aModel.forEachNode(nullptr, [&](TOrgChartTreeViewItem* aNode) {
        QString joined;
        aNode->writeSearchText(joined);
        if (joined.contains(aText))
            hits.push_back(aNode);
    });
    return hits;
}

std::vector<const TOrgChartTreeViewItem*> ResultRows(const TfmOrgChart& aChart)
{
    std::vector<const TOrgChartTreeViewItem*> rows;
    for (int i = 0; i < aChart.lbSearchBox->count(); ++i)
        rows.push_back(static_cast<const TOrgChartTreeViewItem*>(
            aChart.lbSearchBox->item(i)->data(Qt::UserRole).value<void*>()));
    return rows;
}

// The result rows after the turns of the event loop a search fills its list
// in: once aDone holds, one turn more.
void WaitForRows(const std::function<bool()>& aDone)
{
    ASSERT_TRUE(testsupport::waitUntil(aDone));
    bool turned = false;
    // Posted only after aDone holds, so events posted earlier are delivered before it. Surplus
    // rows of a search that should have been dropped then have their chance to arrive and be seen.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { turned = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(testsupport::waitUntil([&] { return turned; }));
}

// "u", which every user id holds: the list shows its first rows at once and
// the event loop turns before the rest exist; a second key typed meanwhile
// drops them, and the list ends with exactly the second key's hits.
TEST_F(OrgChartFrameTest, AKeyMatchingEveryoneListsItsRowsOverTurnsAndTheNextKeyDropsThem)
{
    TfmOrgChart& chart = Frame(tvuView);
    chart.show();
    const auto everyone = SearchWalk(*chart.Model(), QStringLiteral("u"));
    // Each user but the signed-in one matches, and no department does.
    ASSERT_EQ(everyone.size(), Org().Users.size() - 1);

    std::optional<size_t> rowsAtNextTurn;
    // Posted before the key is pressed, so it runs ahead of anything the key press posts and sees
    // the rows made during the key press itself. The optional keeps "not run yet" apart from "no
    // rows".
    QMetaObject::invokeMethod(
        &chart, [&] { rowsAtNextTurn = ResultRows(chart).size(); }, Qt::QueuedConnection);
    QTest::keyClick(chart.edtSearch, Qt::Key_U);
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowsAtNextTurn.has_value(); }));
    EXPECT_GT(*rowsAtNextTurn, 0u);
    EXPECT_LT(*rowsAtNextTurn, everyone.size()) << "every row was made before the event loop turned";
    EXPECT_FALSE(chart.lbSearchBox->isHidden());

    const size_t shownBeforeNextKey = ResultRows(chart).size();
    // The wait above may have let more rows in. The list must still be incomplete here, or the
    // next key would have no waiting rows to drop.
    ASSERT_LT(shownBeforeNextKey, everyone.size());
    QTest::keyClick(chart.edtSearch, Qt::Key_1);
    const auto ones = SearchWalk(*chart.Model(), QStringLiteral("u1"));
    // "u1" is held by u1, u10 to u19, u100 to u199 and u1000 to u1999, 1,111 users in all, enough
    // that the list cannot be filled in one go.
    ASSERT_GT(ones.size(), 1000u);
    EXPECT_LT(ResultRows(chart).size(), ones.size()) << "the second key's rows too come over turns";
    ASSERT_NO_FATAL_FAILURE(WaitForRows([&] { return ResultRows(chart).size() >= ones.size(); }));
    // Compared as a whole and in order, so a row left from "u", a duplicate or a missing hit makes
    // it fail, which the count alone would not tell.
    EXPECT_TRUE(ResultRows(chart) == ones) << "the list differs from the second key's hits";

    // Back to the first key: its whole list.
    QTest::keyClick(chart.edtSearch, Qt::Key_Backspace);
    ASSERT_NO_FATAL_FAILURE(WaitForRows([&] { return ResultRows(chart).size() >= everyone.size(); }));
    EXPECT_TRUE(ResultRows(chart) == everyone) << "the list differs from the hits";
}

// The user scrolls the rows of "u1" and types "2": the list of the new
// search opens at its first row.
TEST_F(OrgChartFrameTest, ANewSearchOpensItsListAtTheTop)
{
    TfmOrgChart& chart = Frame(tvuView);
    chart.show();
    QListWidget& list = *chart.lbSearchBox;
    QTest::keyClicks(chart.edtSearch, QStringLiteral("u1"));
    const size_t ones = SearchWalk(*chart.Model(), QStringLiteral("u1")).size();
    ASSERT_NO_FATAL_FAILURE(WaitForRows([&] { return ResultRows(chart).size() >= ones; }));
    // The list scrolls by whole items, so the value 12 puts row 12 at the top; the next line makes
    // sure it did.
    list.verticalScrollBar()->setValue(12);
    ASSERT_EQ(list.indexAt(QPoint(1, 1)).row(), 12) << "the rows of \"u1\" did not scroll";

    QTest::keyClick(chart.edtSearch, Qt::Key_2);
    const size_t twelves = SearchWalk(*chart.Model(), QStringLiteral("u12")).size();
    // With 12 hits or fewer the new list could not have row 12 at its top, and the check below
    // would pass without proving anything. "u12" gives u12, u120 to u129 and u1200 to u1299, 111
    // hits.
    ASSERT_GT(twelves, 12u);
    ASSERT_NO_FATAL_FAILURE(WaitForRows([&] { return ResultRows(chart).size() >= twelves; }));
    EXPECT_EQ(list.indexAt(QPoint(1, 1)).row(), 0) << "the new list opened at a later hit";
}

// While the rows of "u" still come: Down goes to the first, Enter there
// selects its user; Escape drops the search; in the editor, a department
// removed takes its users' rows, shown and waiting, with it.
TEST_F(OrgChartFrameTest, KeysAndRemovalsActOnAListStillFilling)
{
    TfmOrgChart& chart = Frame(tvuView);
    chart.show();
    // Leaves the list partly filled: more than one row, but fewer than the hits. Each step below
    // relies on this state, so it is asserted every time, and the search box must be empty
    // beforehand.
    const auto typeU = [&] {
        QTest::keyClick(chart.edtSearch, Qt::Key_U);
        ASSERT_GT(ResultRows(chart).size(), 1u);
        ASSERT_LT(ResultRows(chart).size(), SearchWalk(*chart.Model(), QStringLiteral("u")).size());
    };
    ASSERT_NO_FATAL_FAILURE(typeU());
    // Kept before the choice is made, because choosing a row ends the search and empties the list.
    const TOrgChartTreeViewItem* first = ResultRows(chart).front();
    QTest::keyClick(chart.edtSearch, Qt::Key_Down);
    EXPECT_EQ(chart.lbSearchBox->currentRow(), 0);
    QTest::keyClick(chart.lbSearchBox, Qt::Key_Return);
    EXPECT_EQ(chart.selectedNode(), first);
    EXPECT_TRUE(chart.edtSearch->text().isEmpty());
    EXPECT_TRUE(chart.lbSearchBox->isHidden());
    // The condition is true from the start, so this only gives the event loop its one turn, in
    // which rows still on their way would turn up.
    ASSERT_NO_FATAL_FAILURE(WaitForRows([] { return true; }));
    EXPECT_EQ(chart.lbSearchBox->count(), 0) << "rows of a finished search came";

    ASSERT_NO_FATAL_FAILURE(typeU());
    QTest::keyClick(chart.edtSearch, Qt::Key_Escape);
    EXPECT_TRUE(chart.edtSearch->text().isEmpty());
    EXPECT_TRUE(chart.lbSearchBox->isHidden());
    ASSERT_NO_FATAL_FAILURE(WaitForRows([] { return true; }));
    EXPECT_EQ(chart.lbSearchBox->count(), 0) << "rows of a dropped search came";

    // Replaces the frame, so the chart reference above is no longer valid from here on.
    TfmOrgChart& editorTree = Frame(tvuMake);
    editorTree.show();
    QTest::keyClick(editorTree.edtSearch, Qt::Key_U);
    // A department below the top whose users have rows already, and one whose users wait.
    TOrgChartModel& model = *editorTree.Model();
    const auto shown = ResultRows(editorTree);
    // Takes the first hit whose department is not a top one. Removing the single top department
    // would take the whole tree away and leave nothing to compare.
    const auto belowTop = std::find_if(shown.begin(), shown.end(),
        [&](const TOrgChartTreeViewItem* aHit) { return !model.isTopLevel(model.ParentDepart(aHit)); });
    ASSERT_NE(belowTop, shown.end());
    // The last department is reached late in the walk, so its users are among the rows not made
    // yet, while the other department already has at least one row in the list.
    for (const TOrgChartTreeViewItem* depart :
        { model.ParentDepart(*belowTop), Depart(int(Org().Departments.size()) - 1) })
        model.removeNode(const_cast<TOrgChartTreeViewItem*>(depart));
    // The expected hits are worked out anew at each poll instead of being kept from before the
    // removal, when they still included nodes that are now gone.
    ASSERT_NO_FATAL_FAILURE(WaitForRows(
        [&] { return ResultRows(editorTree).size() >= SearchWalk(model, QStringLiteral("u")).size(); }));
    EXPECT_TRUE(ResultRows(editorTree) == SearchWalk(model, QStringLiteral("u")))
        << "the list differs from the hits of the tree left";
}

TEST_F(OrgChartFrameTest, TickingADepartmentTicksItsActiveUsersAndAGroupRoomInvitesThem)
{
    // A department two levels down: its own users and those of its sub-departments.
    const int department = 1;
    const std::set<QString> members = ActiveMembersBelow(department);
    // Makes sure the department is large enough for the comparisons below to mean something.
    ASSERT_GT(members.size(), 100u);

    TfmOrgChart& picker = Frame(tvuEdit);
    std::vector<const TOrgChartTreeViewItem*> reported;
    picker.setOnItemCheckChangeEvent([&](TOrgChartTreeViewItem* aNode) { reported.push_back(aNode); });
    // Sets the check state through the model, the way a view does when a box is clicked, and
    // leaves it to the model to carry the tick down the branch.
    picker.Model()->setData(picker.Model()->indexOf(Depart(department)), Qt::Checked, Qt::CheckStateRole);
    std::set<QString> ticked;
    // The list is separated by semicolons. The user id is added from the contact so that the
    // entries have the same form as those of ActiveMembersBelow.
    for (const QString& talkId : picker.getCheckedTalkIdList().split(u';'))
        ticked.insert(talkId + u'#' + mgr->BuddyMgr()->getBuddy(talkId)->UserId());
    EXPECT_EQ(ticked, members);
    // More than the members because departments report as well: 200 ticked users come with at
    // least 201 reports, the ticked department being one.
    EXPECT_GT(reported.size(), members.size()) << "each user and department reports its tick";
    picker.DoUncheckAll();
    EXPECT_TRUE(picker.getCheckedTalkIdList().isEmpty());
    // Forgets what ticking and unticking the department reported, so that the count below covers
    // the two single calls alone.
    reported.clear();
    const QString someone = QString::fromStdString(Org().Users[1].TalkId);
    picker.doChangeCheckItem(someone, true);
    picker.doChangeCheckItem(someone, true);
    EXPECT_EQ(reported.size(), 1u) << "the same state twice reports once";
    EXPECT_EQ(picker.getCheckedTalkIdList(), someone);

    TfmOrgChart& chart = Frame(tvuView);
    chart.selectNode(Depart(department));
    chart.doOpenGroupRoom();
    // Counts only rooms whose id starts with "RM$", leaving out other rooms the manager may hold.
    const auto groupRooms = [&] {
        std::vector<TChatRoom*> rooms;
        for (TChatRoom* room : mgr->ChatRoomMgr()->getChatRoomList())
            if (room->RoomId().startsWith(QStringLiteral("RM$")))
                rooms.push_back(room);
        return rooms;
    };
    ASSERT_EQ(groupRooms().size(), 1u);
    TChatRoom* room = groupRooms().front();
    EXPECT_EQ(room->RoomId(), QStringLiteral("RM$T100") + QStringLiteral("20260304050607089"));
    const QStringList invited = room->TalkUserIdList().split(u';');
    // Compared as sets because the order of the invited users does not matter. The members do not
    // include the signed-in user, so that user must not be in the list either.
    EXPECT_EQ(std::set<QString>(invited.begin(), invited.end()), members);

    // The same members again: the room they have opens.
    chart.doOpenGroupRoom();
    EXPECT_EQ(groupRooms().size(), 1u);

    // Dragged into a chat window, the department stands for the same users.
    std::unique_ptr<QMimeData> dragged(
        chart.Model()->mimeData({ chart.Model()->indexOf(Depart(department)) }));
    std::set<QString> draggedIds;
    for (const QString& talkId : QString::fromUtf8(dragged->data(TOrgChartModel::kTalkIdsMime)).split(u';'))
        draggedIds.insert(talkId + u'#' + mgr->BuddyMgr()->getBuddy(talkId)->UserId());
    EXPECT_EQ(draggedIds, members);
}

// The targets go to the server as written, "&data_list[i]=" and the value;
// only what would change the request's shape is encoded.
TEST_F(OrgChartFrameTest, GroupwareTargetsAreSplitOnCommasOnlyAndSentAsTheyAre)
{
    const Json chartJson = { { "ocver", 3 }, { "ocdomain", kDomain },
        { "oclist",
            { { { "nt", 0 }, { "nc", "1" }, { "nn", "영업" } },
                { { "nt", 1 }, { "nc", "2" }, { "pnc", "1" }, { "nn", "John Smith" },
                    { "userid", "js@b.com" }, { "talkid", "" }, { "mob", " +82 (10)-1234-5678 " } },
                { { "nt", 1 }, { "nc", "3" }, { "pnc", "1" }, { "nn", "A&B" }, { "userid", "ab@b.com" },
                    { "talkid", "" } },
                { { "nt", 1 }, { "nc", "4" }, { "pnc", "1" }, { "nn", "Q" }, { "userid", "q&r=s#t%u@b.com" },
                    { "talkid", "" } } } } };
    TfmOrgChart chart(nullptr, Session(), nullptr, Services());
    chart.init(tvuView, ooftMain);
    chart.doOrgChartUpdate(chartJson, false);
    const TOrgChartTreeViewItem* depart = chart.Model()->TopNodes().front();
    // The number is reduced to its digits, " +82 (10)-1234-5678 " becoming 821012345678, and
    // joined to the name with "|+|". The two users without a mobile number are left out.
    EXPECT_EQ(chart.GWTargets(*depart, TfmOrgChart::gwkSMS), QStringList { "John Smith|+|821012345678" });

    TGWPluginApis apis;
    apis.GWGateUrl = QStringLiteral("http://gw.invalid/gate");
    chart.OrgChartApisUpdate(apis);
    const struct {
        TfmOrgChart::EGWKind kind;
        const char* wire;
    } sends[] = { { TfmOrgChart::gwkSMS, "type=4&data_list[0]=John Smith|+|821012345678" },
        { TfmOrgChart::gwkMail,
            "type=1&data_list[0]=js@b.com&data_list[1]=ab@b.com&data_list[2]=q%26r=s%23t%25u@b.com" } };
    for (const auto& send : sends) {
        SCOPED_TRACE(send.wire);
        // Emptied each round, so the wait cannot end on the request of the round before and entry
        // 0 is the one just sent.
        server.clearLog();
        chart.selectNode(depart);
        chart.doSendGW(send.kind);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !server.log(0, "/talkex/getgwitemurl").empty(); }));
        const Json request = server.log(0, "/talkex/getgwitemurl")[0]["body"];
        EXPECT_EQ(request.value("paramstr", ""), send.wire);
    }

    // Nobody with a mobile number: nothing is sent.
    chart.selectNode(depart->Children()[1]);
    chart.doSendGW(TfmOrgChart::gwkSMS);
    EXPECT_EQ(prompt.Last(), QStringLiteral("대상이 존재하지 않습니다."));

    // An unregistered user gets no room.
    chart.doOpenOneToOneRoom();
    EXPECT_EQ(prompt.Last(), QStringLiteral("Sondric에 등록된 사용자가 아닙니다."));
}

TEST_F(OrgChartFrameTest, NodeTextsAndReadErrors)
{
    Org();
    const TOrgContactLookup lookup { mgr->BuddyMgr() };
    struct TCase {
        Json Item;
        const char* PosName; // empty: the read fails
    };
    const Json user = { { "nt", 1 }, { "nn", "홍길동" }, { "userid", "hong@b.com" }, { "talkid", "" },
        { "pos", "과장" } };
    // Copies the valid user and sets one field, so a case differs from it in that field alone.
    const auto with = [&](const char* aKey, Json aValue) {
        Json item = user;
        item[aKey] = std::move(aValue);
        return item;
    };
    Json withoutTalkId = user;
    withoutTalkId.erase("talkid");
    // A blank extension counts as none, and a filled one follows the name after '|'. The failing
    // cases are a node type given as a string, a missing "talkid" and a missing name. An empty
    // "talkid" is accepted, so it is the absence of the key that is an error.
    const TCase cases[] = {
        { with("ext", "  "), "[과장 홍길동]" },
        { with("ext", "1234"), "[과장 홍길동|1234]" },
        { user, "[과장 홍길동]" },
        { { { "nt", 0 }, { "nn", "개발팀" } }, "개발팀" },
        { with("nt", "1"), "" },
        { withoutTalkId, "" },
        { { { "nt", 0 } }, "" },
    };
    for (const TCase& c : cases) {
        // A new node for each case, so nothing read from one item carries over to the next.
        TOrgChartTreeViewItem node(tvuView, ooftMain);
        if (*c.PosName == 0) {
            EXPECT_THROW(node.parseJsonItem(c.Item, lookup), EQuenzaError) << c.Item.dump();
            continue;
        }
        node.parseJsonItem(c.Item, lookup);
        EXPECT_EQ(node.PosName(), QString::fromUtf8(c.PosName)) << c.Item.dump();
    }

    // An empty talk id takes the contact's; "null" badge dates take the defaults.
    TOrgChartTreeViewItem node(tvuView, ooftMain);
    node.parseJsonItem({ { "nt", 1 }, { "nn", "사용자1" }, { "userid", "u1@b.com" }, { "talkid", "" },
                           { "ee", "Y" }, { "eesd", "null" } },
        lookup);
    EXPECT_EQ(node.TalkId(), QStringLiteral("T10001"));
    const TBuddy* contact = mgr->BuddyMgr()->getBuddy(QStringLiteral("T10001"));
    EXPECT_TRUE(contact->IsEE());
    EXPECT_EQ(contact->IsEEStartDate().date(), QDate(2017, 1, 1));
    EXPECT_EQ(contact->IsEEEndDate().date(), QDate(2017, 1, 31));
}

TEST_F(OrgChartFrameTest, UserInformationDownloadsTheFullPictureAndShowsItWhenItArrives)
{
    // A colleague whose thumbnail is red and whose full-size picture, not cached yet, is green.
    const QString talkId = QStringLiteral("T77001");
    const Json profile = { { "pver", 1 }, { "pname", "사진있음" }, { "userid", "pic@b.com" } };
    mgr->BuddyMgr()->parseProfile(talkId, fstFriend, &profile, dsOnline, usOnLine);
    TBuddy* contact = mgr->BuddyMgr()->getBuddy(talkId);
    ASSERT_NE(contact, nullptr);
    contact->SetPicBase64Img(QString::fromLatin1(testsupport::solidPng(58, 58, Qt::red).toBase64()));
    // Stored under the message id made for this contact's profile picture, with the contact as its
    // writer.
    const Json seeded = server.call("/file/seed",
        { { "msgid", TTalkMgr::MakeMsgIDforProfilePicture(talkId).toStdString() },
            { "writertalkid", talkId.toStdString() }, { "name", "full.png" },
            { "dataB64", testsupport::solidPng(320, 240, Qt::green).toBase64().toStdString() } });
    const QString url = QString::fromStdString(seeded["fileurl"].get<std::string>());
    contact->setProfilePicUrl(url);
    contact->setProfilePicVer(3);
    // The log is searched by path, so the rest of the address is cut off.
    const std::string picturePath = QUrl(url).path().toStdString();

    TfmOrgChart chart(nullptr, Session(), nullptr, Services());
    chart.init(tvuView, ooftMain);
    chart.doOrgChartUpdate({ { "ocver", 5 },
                               { "oclist",
                                   { { { "nt", 0 }, { "nc", "1" }, { "nn", "본부" } },
                                       { { "nt", 1 }, { "nc", "2" }, { "pnc", "1" }, { "nn", "사진있음" },
                                           { "userid", "pic@b.com" }, { "talkid", talkId.toStdString() },
                                           { "pos", "대리" } } } } },
        false);
    // Opens the window as a user would, by selecting the node and triggering the menu entry with
    // this text. Returns null if no window came up, which the callers assert on.
    const auto showUserInfo = [&]() -> TfrmUserInfo* {
        chart.selectNode(chart.findOneTreeItemByNodeCode(nullptr, ftTalkId, talkId));
        for (QAction* action : chart.pmUserMenu->actions())
            if (action->text() == QStringLiteral("사용자 정보"))
                action->trigger();
        // Only a visible window counts, since a closed one may still be a child of the chart until
        // it is deleted.
        for (TfrmUserInfo* window : chart.findChildren<TfrmUserInfo*>())
            if (window->isVisible())
                return window;
        return nullptr;
    };
    // Both pictures are a single colour, so the centre pixel tells which one is shown, however it
    // was scaled.
    const auto centre = [](const TfrmUserInfo& aWindow) {
        const QImage shown = aWindow.FrameUserInfo1->imgUserProfile->pixmap().toImage();
        return shown.pixelColor(shown.rect().center());
    };

    TfrmUserInfo* first = showUserInfo();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(centre(*first), QColor(Qt::red)) << "the thumbnail while the picture comes";
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return centre(*first) == QColor(Qt::green); }, std::chrono::seconds(20)));
    EXPECT_EQ(server.log(0, picturePath).size(), 1u);
    first->close();
    // Deferred deletions are carried out here by asking for them explicitly, so a window deleted
    // on closing is gone before the second one is looked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Cached now: the next window shows it at once and fetches nothing.
    TfrmUserInfo* second = showUserInfo();
    ASSERT_NE(second, nullptr);
    // Checked without waiting: a cached picture must already be there when the window opens.
    EXPECT_EQ(centre(*second), QColor(Qt::green));
    second->close();
    EXPECT_EQ(server.log(0, picturePath).size(), 1u);
}

TEST_F(OrgChartFrameTest, MakeModeAddsRenamesAndDeletesDepartmentsButNeverTheFirstNode)
{
    TfmOrgChart chart(nullptr, Session(), nullptr, Services());
    chart.init(tvuMake, ooftDialog);
    // No chart is loaded; the tree starts from this one department, added without a parent.
    TOrgChartTreeViewItem* top = chart.addEmptyDepart(nullptr, QStringLiteral("본사"));
    TOrgChartModel& model = *chart.Model();

    // One answer for each name prompt, used in order: the first add gets a real name, the second
    // only blanks.
    inputs = { QStringLiteral("영업팀"), QStringLiteral("  ") };
    chart.doTreeButton(top, TOrgChartDelegate::btnAdd);
    chart.doTreeButton(top, TOrgChartDelegate::btnAdd);
    ASSERT_EQ(top->Children().size(), 1u) << "a blank name adds nothing";
    TOrgChartTreeViewItem* sales = top->Children()[0];
    EXPECT_EQ(sales->PosName(), QStringLiteral("영업팀"));
    // Two captions show that the second add did ask for a name, so it was the blank answer that
    // was turned down.
    EXPECT_EQ(captions, (QStringList { "부서명", "부서명" }));

    inputs = { QStringLiteral("국내영업팀") };
    chart.doTreeButton(sales, TOrgChartDelegate::btnMod);
    EXPECT_EQ(sales->UserName(), QStringLiteral("국내영업팀"));
    EXPECT_EQ(captions.last(), QStringLiteral("부서명을 입력해 주세요."));

    chart.doTreeButton(top, TOrgChartDelegate::btnDel);
    EXPECT_EQ(prompt.Last(), QStringLiteral("최상위 아이템은 삭제할 수 없습니다."));
    // Gives the department a child, so that the deletion has to remove a branch and not just a
    // single node.
    chart.addEmptyDepart(sales, QStringLiteral("1파트"));
    chart.doTreeButton(sales, TOrgChartDelegate::btnDel);
    // The deletion is waited for, as it may finish after the call returns. The sales pointer is
    // not to be used from here on.
    ASSERT_TRUE(testsupport::waitUntil([&] { return top->Children().empty(); }));
    EXPECT_EQ(model.TopNodes().size(), 1u);
}

TEST_F(OrgChartFrameTest, ChildrenListedBeforeTheirParentsLandAndAMissingParentEndsTheBuild)
{
    // User 3 comes before its department 2, which comes before its own parent 1. Department 5
    // names a parent 9 that the list does not contain, and department 6, valid in itself, stands
    // after it to show where the build ends.
    const Json chartJson = { { "ocver", 2 },
        { "oclist",
            { { { "nt", 1 }, { "nc", "3" }, { "pnc", "2" }, { "nn", "이른 사용자" }, { "userid", "e@b.com" },
                  { "talkid", "" } },
                { { "nt", 0 }, { "nc", "2" }, { "pnc", "1" }, { "nn", "하위" } },
                { { "nt", 0 }, { "nc", "1" }, { "nn", "본부" } },
                { { "nt", 0 }, { "nc", "4" }, { "nn", "둘째" } },
                { { "nt", 0 }, { "nc", "5" }, { "pnc", "9" }, { "nn", "고아" } },
                { { "nt", 0 }, { "nc", "6" }, { "nn", "뒤" } } } } };
    TfmOrgChart chart(nullptr, Session(), nullptr, Services());
    chart.init(tvuView, ooftMain);
    chart.doOrgChartUpdate(chartJson, false);
    const TOrgChartModel& model = *chart.Model();
    // Departments 1 and 4 only: 5 has no parent to go under, and 6 would have been the third had
    // the build gone on.
    ASSERT_EQ(model.TopNodes().size(), 2u);
    const TOrgChartTreeViewItem* top = model.TopNodes()[0];
    EXPECT_EQ(top->UserName(), QStringLiteral("본부"));
    ASSERT_EQ(top->Children().size(), 1u);
    ASSERT_EQ(top->Children()[0]->Children().size(), 1u);
    EXPECT_EQ(top->Children()[0]->Children()[0]->UserName(), QStringLiteral("이른 사용자"));
    // The user sits one level further down, in department 2, and is still counted in the total of
    // the top department.
    EXPECT_EQ(top->UserNickName(), QStringLiteral("(0/1)")) << "an unregistered user counts as offline";
    EXPECT_EQ(model.TopNodes()[1]->UserName(), QStringLiteral("둘째"));
    EXPECT_FALSE(chart.tvOrgChart->isExpanded(model.indexOf(top))) << "several top nodes stay collapsed";
}

} // namespace
