#include "tests/core/orgchart/GeneratedOrg.h"
#include "tests/core/orgchart/OrgChartTestSupport.h"

#include <QCoreApplication>
#include <QEvent>

using namespace orgcharttest;

namespace {

// The users whose contact does not hold the position the chart gives them.
std::vector<std::string> WrongPositions(const TGeneratedOrg& aOrg, const TBuddyMgr& aDirectory)
{
    std::vector<std::string> wrong;
    for (const TOrgUser& user : aOrg.Users) {
        const TBuddy* contact = aDirectory.getBuddyByUserId(QString::fromStdString(user.UserId));
        if (contact && contact->OfficePos().toStdString() != user.Pos)
            wrong.push_back(user.UserId);
    }
    return wrong;
}

} // namespace

// A chart of 5,000 users fetched from the server: it arrives whole, every
// contact gets its position (a share per turn of the event loop), and the online counts of every department,
// made from the chart and the contacts' presence as the chart tab makes them, match the facts the chart was
// made from.
TEST_F(OrgChartTest, LargeChartFromTheServerGivesEveryDepartmentItsOnlineCount)
{
    const TGeneratedOrg org = MakeOrg(5000, 7, "b.com", kUserId.toStdString());
    AddContacts(org, *directory, kUserId.toStdString());
    Start();
    const QString url = SeedChart(org.Chart, "OC7");
    manager->recvNewOrgChart({ { "id", "OC7" }, { "ocver", 7 }, { "fileurl", url.toStdString() } });
    ASSERT_TRUE(testsupport::waitUntil([&] { return charts.size() == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(manager->OrgChartJson(), org.Chart);
    EXPECT_TRUE(manager->IsExistOrgChart());

    const TDepartmentCounts counts = OnlineCounts(manager->OrgChartJson(), *directory);
    EXPECT_EQ(counts, CountsOf(org, kUserId.toStdString()));
    const auto& [online, total] = counts.at(org.Departments[0].Code);
    EXPECT_EQ(total, 4999);
    EXPECT_GT(online, 0);

    testsupport::waitUntil([&] { return WrongPositions(org, *directory).empty(); });
    const std::vector<std::string> wrongPositions = WrongPositions(org, *directory);
    EXPECT_TRUE(wrongPositions.empty()) << wrongPositions.size() << " contacts, first " << wrongPositions[0];
}

// A large chart in the store at the start: the version an announcement is
// compared with is known when init returns, before the chart is read; the
// chart is read off the main thread, whose event loop runs a call queued
// before the start ahead of taking it; then it arrives whole and gives the
// contacts their positions over the turns that follow.
TEST_F(OrgChartTest, LargeStoredChartIsReadWhileTheMainThreadTurnsAndItsVersionIsKnownAtOnce)
{
    const TGeneratedOrg org = MakeOrg(20000, 4, "b.com", kUserId.toStdString());
    AddContacts(org, *directory, kUserId.toStdString());
    StoreChart(org.Chart, 1);
    Start(false);
    bool turned = false;
    std::vector<bool> turnedWhenTaken;
    manager->setOnOrgChartUpdateEvent([&](const Json&, bool) { turnedWhenTaken.push_back(turned); });
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { turned = true; }, Qt::QueuedConnection);

    manager->init();
    EXPECT_TRUE(manager->OrgChartJson().is_null()) << "the chart was read in init";
    // The same version announced meanwhile is not fetched again.
    manager->recvNewOrgChart({ { "id", "OC4b" }, { "ocver", 4 }, { "fileurl", "http://never/" } });

    ASSERT_TRUE(testsupport::waitUntil([&] { return !turnedWhenTaken.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(turnedWhenTaken, std::vector<bool> { true });
    EXPECT_EQ(manager->OrgChartJson(), org.Chart);
    EXPECT_EQ(manager->getOrgChartVer(), 4);
    EXPECT_TRUE(server.log(0, "/talkex/reqdnauth").empty());
    EXPECT_EQ(ChartRequests(), 0);
    const TOrgUser& user = org.Users[7];
    const TBuddy* contact = directory->getBuddyByUserId(QString::fromStdString(user.UserId));
    ASSERT_NE(contact, nullptr);
    testsupport::waitUntil([&] { return contact->OfficePos().toStdString() == user.Pos; });
    EXPECT_EQ(contact->OfficePos().toStdString(), user.Pos);
}

namespace {

// Runs aAct once, ahead of the first timer that fires once aReady holds.
class TAtNextTimer : public QObject {
public:
    TAtNextTimer(std::function<bool()> aReady, std::function<void()> aAct)
        : FReady(std::move(aReady))
        , FAct(std::move(aAct))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TAtNextTimer() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool Acted = false;

protected:
    bool eventFilter(QObject*, QEvent* aEvent) override
    {
        if (!Acted && aEvent->type() == QEvent::Timer && FReady()) {
            Acted = true;
            FAct();
        }
        return false;
    }

private:
    std::function<bool()> FReady;
    std::function<void()> FAct;
};

} // namespace

// The positions of a large chart reach the contacts over several turns. A
// profile that lands in the turn after the chart's arrival, for a user whose
// position has yet to be put, lands after it, as it would after a chart taken
// in one turn: the contact keeps the chart's position and the profile's
// telephone.
TEST_F(OrgChartTest, ProfileLandingWhileChartPositionsArePutLandsAfterThem)
{
    const TGeneratedOrg org = MakeOrg(5000, 7, "b.com", kUserId.toStdString());
    AddContacts(org, *directory, kUserId.toStdString());
    Start();
    // The last user of the chart with a contact: put in the last turn.
    Json last;
    for (const Json& item : org.Chart["oclist"])
        if (item["nt"] == 1 && !item["talkid"].get<std::string>().empty())
            last = item;
    const QString talkId = QString::fromStdString(last["talkid"].get<std::string>());
    const std::string userId = last["userid"].get<std::string>();
    TAtNextTimer profileLands([&] { return !charts.empty(); },
        [&] {
            const Json profile = { { "pver", 2 }, { "pname", userId }, { "userid", userId },
                { "poffice", { { "tel", "02-999-0000" } } } };
            directory->parseProfile(talkId, fstFriend, &profile, dsOffline, usOnLine);
        });
    const QString url = SeedChart(org.Chart, "OC7");
    manager->recvNewOrgChart({ { "id", "OC7" }, { "ocver", 7 }, { "fileurl", url.toStdString() } });
    ASSERT_TRUE(testsupport::waitUntil([&] { return profileLands.Acted; }, std::chrono::seconds(30)));
    testsupport::waitUntil([&] { return WrongPositions(org, *directory).empty(); });

    const TBuddy* contact = directory->getBuddyByPureTalkID(talkId);
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->OfficePos().toStdString(), last["pos"].get<std::string>());
    EXPECT_EQ(contact->OfficeTel().toStdString(), "02-999-0000");
}
