#include "tests/core/orgchart/GeneratedOrg.h"
#include "tests/core/orgchart/OrgChartTestSupport.h"

#include <QCoreApplication>

using namespace orgcharttest;

// A chart of 5,000 users fetched from the server: it arrives whole, every
// contact gets its position, and the online counts of every department, made
// from the chart and the contacts' presence as the chart tab makes them,
// match the facts the chart was made from.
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

    std::vector<std::string> wrongPositions;
    for (const TOrgUser& user : org.Users) {
        const TBuddy* contact = directory->getBuddyByUserId(QString::fromStdString(user.UserId));
        if (contact && contact->OfficePos().toStdString() != user.Pos)
            wrongPositions.push_back(user.UserId);
    }
    EXPECT_TRUE(wrongPositions.empty()) << wrongPositions.size() << " contacts, first " << wrongPositions[0];
}

// A large chart in the store at the start: the version an announcement is
// compared with is known when init returns, before the chart is read; the
// chart is read off the main thread, whose event loop runs a call queued
// before the start ahead of taking it; then it arrives whole and gives the
// contacts their positions.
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
    EXPECT_EQ(contact->OfficePos().toStdString(), user.Pos);
}
