#include "tests/core/orgchart/GeneratedOrg.h"
#include "tests/core/orgchart/OrgChartTestSupport.h"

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
