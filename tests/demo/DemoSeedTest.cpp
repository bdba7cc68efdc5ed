// The demonstration organisation, seeded into the stand-in by its script: the
// demo user signs in on a new device with the printed code and sees the
// organisation's users with their presence, the chart and every room's history.
#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>

using testsupport::StandInServer;
using testsupport::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto kSyncTimeout = std::chrono::seconds(20);
constexpr char kDomain[] = "@hanul.example";
constexpr char kCode[] = "246810";

// Messages per room of a store file.
std::map<std::string, int> MessagesPerRoom(const QString& aDbFile)
{
    std::map<std::string, int> rooms;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(aDbFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(
                db, "SELECT tr_roomid, count(*) FROM talkmsg GROUP BY tr_roomid", -1, &stmt, nullptr)
            == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                rooms[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))]
                    = sqlite3_column_int(stmt, 1);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rooms;
}

// Days between a store file's oldest and newest message (dates are stored as day numbers).
double DaysSpanned(const QString& aDbFile)
{
    double days = 0;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(aDbFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT max(tm_date) - min(tm_date) FROM talkmsg", -1, &stmt, nullptr)
                == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            days = sqlite3_column_double(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return days;
}

class DemoSeedTest : public ::testing::Test {
protected:
    void SetUp() override { login = server.seedDemo(kCode); }
    void TearDown() override { mgr.reset(); }

    // The demo user signs in on this device with the printed code, and the first sync ends.
    void SignIn()
    {
        const QString me = QString::fromStdString(login["userid"].get<std::string>());
        mgr = std::make_unique<TTalkMgr>(sessiontest::EndpointsOf(server));
        ASSERT_EQ(mgr->doLoginProcessInit(me), 0);
        ASSERT_EQ(
            mgr->doLoginProcess(QString::fromLatin1(kCode),
                QString::fromStdString(login["password"].get<std::string>()), sessiontest::kDeviceUUID, 0, 0),
            0);
        ASSERT_TRUE(waitUntil([this] { return mgr->IsMsgSynced(); }, kSyncTimeout));
    }

    testsupport::TempHome home;
    StandInServer server;
    Json login;
    std::unique_ptr<TTalkMgr> mgr;
};

TEST_F(DemoSeedTest, DemoUserSignsInWithThePrintedCodeAndSeesTheOrganisationAndItsRooms)
{
    EXPECT_EQ(login["authcode"], kCode);
    ASSERT_NO_FATAL_FAILURE(SignIn());

    // Twenty users of the organisation (besides its system accounts), with their Korean names and presence.
    int users = 0;
    for (const TContactCopy& contact : mgr->BuddyMgr()->CopyContacts())
        users += contact.UserId.endsWith(QLatin1String(kDomain)) && !contact.IsBot ? 1 : 0;
    EXPECT_EQ(users, 20);
    struct Presence {
        const char* talkId;
        const char* name;
        TDeviceState device;
        TUserStateType state;
    };
    for (const Presence& p : { Presence { "T1002", "이영희", dsOnline, usOnLine },
             Presence { "T1003", "박지성", dsOnline, usAway },
             Presence { "T1005", "정우성", dsOnline, usMeeting },
             Presence { "T1007", "조수진", dsOffline, usOnLine } }) {
        SCOPED_TRACE(p.talkId);
        const TBuddy* buddy = mgr->BuddyMgr()->getBuddy(QString::fromLatin1(p.talkId));
        ASSERT_NE(buddy, nullptr);
        EXPECT_EQ(buddy->getUserName(), QString::fromUtf8(p.name));
        EXPECT_EQ(buddy->DeviceState(), p.device);
        EXPECT_EQ(buddy->UserState(), p.state);
    }

    // The chart the demo's administrator announced: 7 departments and the 20 users.
    ASSERT_TRUE(waitUntil([this] { return mgr->OrgChartMgr()->getOrgChartVer() == 1; }, kSyncTimeout));
    EXPECT_TRUE(mgr->OrgChartMgr()->IsExistOrgChart());
    EXPECT_EQ(mgr->OrgChartMgr()->OrgChartJson()["oclist"].size(), 27u);

    // Three one-to-one rooms and two group rooms, each with its whole history.
    const std::map<std::string, int> expected = { { "T1002#lee.younghee@hanul.example", 5 },
        { "T1003#park.jisung@hanul.example", 3 }, { "T1011#han.jimin@hanul.example", 2 },
        { "RM$T100520261201093000000", 6 }, { "RM$T100620261203120000000", 4 } };
    EXPECT_EQ(MessagesPerRoom(mgr->AppSettingPath() + QStringLiteral("QuenzaV2.db3")), expected);
    EXPECT_EQ(mgr->ChatRoomMgr()->getChatRoomList().size(), expected.size());
    const TChatRoom* group = mgr->ChatRoomMgr()->getChatRoom(QStringLiteral("RM$T100520261201093000000"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->RecentMsg(), QStringLiteral("좋습니다. 모두 수고 많으세요."));

    // The history was said over the last days, not all at the minute of the seeding.
    EXPECT_GT(DaysSpanned(mgr->AppSettingPath() + QStringLiteral("QuenzaV2.db3")), 2.0);
    // The groupware panel has its plug-ins.
    EXPECT_EQ(mgr->OrgChartMgr()->GWPluginList().Count(), 4);
}

// Seeded as scripts/run-quenza seeds it: the chart names this server's
// groupware count page.
class DemoRunsTest : public DemoSeedTest {
protected:
    void SetUp() override { login = server.seedDemo(kCode, true); }

    // The badges of the groupware's plug-ins, once they show what the groupware counts.
    bool WaitBadges()
    {
        const auto badge = [this](int aIndex) {
            const TGWPlugInItem* item = mgr->OrgChartMgr()->GWPluginList().FindObjByMenuIndex(aIndex);
            return item ? item->BadgeCount : -1;
        };
        return waitUntil(
            [&] { return badge(1) == 3 && badge(2) == 2 && badge(3) == 0 && badge(4) == 12; }, kSyncTimeout);
    }
};

// The client keeps the chart it was given; a later run of the demonstration
// on other ports announces it again, so the badges count on from there.
TEST_F(DemoRunsTest, GroupwareBadgesFollowALaterRunOnOtherPorts)
{
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_TRUE(waitUntil([this] { return mgr->OrgChartMgr()->getOrgChartVer() == 1; }, kSyncTimeout));
    EXPECT_TRUE(WaitBadges()) << "first run";
    mgr.reset();

    const int firstPort = server.httpPort();
    server.restartOnOtherPorts();
    ASSERT_NE(server.httpPort(), firstPort);
    server.followDemoPorts();
    ASSERT_NO_FATAL_FAILURE(SignIn());
    EXPECT_TRUE(waitUntil([this] { return mgr->OrgChartMgr()->getOrgChartVer() == 2; }, kSyncTimeout));
    EXPECT_TRUE(WaitBadges()) << "later run";
    EXPECT_EQ(mgr->OrgChartMgr()->OrgChartJson()["oclist"].size(), 27u) << "the same organisation";

    // A run on the ports of the one before announces nothing new.
    server.followDemoPorts();
    EXPECT_EQ(server.call("/chart/get", { { "domain", "hanul.example" } })["msg"]["ocver"], 2);
}

} // namespace
