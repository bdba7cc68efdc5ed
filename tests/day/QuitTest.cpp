// 종료 right after a new device's sign-in, while the program still waits on
// the network: the program ends, whatever it waits for.
#include "tests/day/support/DayFixture.h"

#include "tests/support/NameLookups.h"

using namespace daytest;

namespace {

// The bound the test gives the program's end: the user saw it still running
// 60 s later.
constexpr auto kEndsWithin = std::chrono::seconds(60);

class QuitTest : public TDayTest {
protected:
    // ≡ → 종료, as the user quits.
    void quit(TQuenza& aQuenza)
    {
        const Json menuButton { { "window", "frmMainForm" }, { "name", "btnMainMenu" } };
        DAY_ASSERT_OK(aQuenza.hook().request("click", menuButton, Json::object()));
        DAY_ASSERT_OK(aQuenza.hook().waitFor("menu", Json::object(), [](const Json& aReply) {
            for (const Json& item : aReply["items"])
                if (item["text"] == "종료")
                    return true;
            return false;
        }));
        DAY_ASSERT_OK(aQuenza.hook().request("menuTrigger", { { "text", "종료" } }));
    }
};

// The user's own picture lies on a host whose name server does not answer:
// the program asks for the picture as its main screen comes, and the quit
// comes while the name is still being looked up.
TEST_F(QuitTest, AQuitWhileAHostNameIsLookedUpEnds)
{
    const std::string me = demoLogin()["userid"];
    server().call("/profile/set",
        { { "talkid", "T1001" },
            { "profile",
                { { "ftype", 0 },
                    { "fprofile",
                        { { "pver", 2 }, { "pname", "김민수" }, { "userid", me }, { "ppicver", 2 },
                            { "ptnail",
                                std::string("http://pictures") + testsupport::lookups::kUnansweredDomain
                                    + "/t/1001" } } } } } });
    TQuenza& kim = startQuenza(QStringLiteral("kim"));
    ASSERT_NO_FATAL_FAILURE(signInWithCode(kim, me, kDemoCode));
    DAY_ASSERT_OK(kim.hook().waitFor(
        "lookups", Json::object(), [](const Json& aReply) { return aReply["waiting"].get<int>() >= 1; }));

    ASSERT_NO_FATAL_FAILURE(quit(kim));
    ASSERT_TRUE(kim.waitEnded(kEndsWithin)) << "the program still waits for the name of its picture's host";
    EXPECT_EQ(kim.exitCode(), 0);
}

} // namespace
