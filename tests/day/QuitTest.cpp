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

// Right after the sign-in the program looks up the name of a host whose name
// server does not answer, and the quit comes while it waits: for the user's
// own picture (asked as the main screen comes, by a worker the quit joins),
// and for the update check (asked a few seconds later).
TEST_F(QuitTest, AQuitWhileAHostNameIsLookedUpEnds)
{
    const std::string unanswered = testsupport::lookups::kUnansweredDomain;
    const std::string me = demoLogin()["userid"];
    const struct {
        const char* name;
        bool picture; // else the update server
    } cases[] = { { "the user's picture", true }, { "the update check", false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json profile = { { "pver", 2 }, { "pname", "김민수" }, { "userid", me } };
        if (c.picture)
            profile.update({ { "ppicver", 2 }, { "ptnail", "http://pictures" + unanswered + "/t/1001" } });
        server().call("/profile/set",
            { { "talkid", "T1001" }, { "profile", { { "ftype", 0 }, { "fprofile", profile } } } });
        QStringList options;
        if (!c.picture)
            options << QString::fromStdString("UpdateServerUrl=http://updates" + unanswered);
        TQuenza& kim = startQuenza(QString::fromLatin1(c.picture ? "kim-picture" : "kim-update"), options);
        ASSERT_NO_FATAL_FAILURE(signInWithCode(kim, me, kDemoCode));
        DAY_ASSERT_OK(kim.hook().waitFor(
            "lookups", Json::object(), [](const Json& aReply) { return aReply["waiting"].get<int>() >= 1; }));

        ASSERT_NO_FATAL_FAILURE(quit(kim));
        ASSERT_TRUE(kim.waitEnded(kEndsWithin)) << "the program still waits for a host's name";
        EXPECT_EQ(kim.exitCode(), 0);
    }
}

// Whatever else the program's end waits for (here a part of the
// application's end that never returns, put in by the hook), the program ends
// within its bound and says why, on the terminal and in its log.
TEST_F(QuitTest, AnEndThatWouldWaitForEverEndsAtTheProgramsBound)
{
    TQuenza& kim = startQuenza(QStringLiteral("kim"));
    ASSERT_NO_FATAL_FAILURE(signInWithCode(kim, demoLogin()["userid"], kDemoCode));
    DAY_ASSERT_OK(kim.hook().request("holdEnd"));

    ASSERT_NO_FATAL_FAILURE(quit(kim));
    ASSERT_TRUE(kim.waitEnded(kEndsWithin)) << "the program's end still waits";
    EXPECT_EQ(kim.exitCode(), 0);
    EXPECT_TRUE(kim.stderrText().contains(QStringLiteral("ended by its bound")))
        << kim.stderrText().toStdString();
    EXPECT_TRUE(
        kim.logText().contains(QStringLiteral(",ERROR,The program did not end within 20 s of its quit: "
                                              "ended by its bound\n")))
        << "the log does not say so";
}

} // namespace
