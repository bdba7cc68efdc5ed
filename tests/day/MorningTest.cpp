// A user's morning through the windows of two running Quenza programs: sign
// in with the e-mailed code, find a colleague in the organisation chart, talk
// in a room, get the colleague's reply as a desktop notice, open the room
// from it and read it.
#include "tests/day/support/DayFixture.h"

using namespace daytest;

namespace {

const Json kMainForm { { "window", "frmMainForm" } };

class MorningTest : public TDayTest { };

TEST_F(MorningTest, SignsInWithTheEmailedCodeAndSeesTheMainScreen)
{
    TQuenza& kim = startQuenza(QStringLiteral("kim"));
    ASSERT_FALSE(HasFailure());
    shot(kim, kMainForm, "01-sign-in");
    ASSERT_NO_FATAL_FAILURE(signInWithCode(kim, demoLogin()["userid"], kDemoCode));
    DAY_ASSERT_OK(kim.hook().waitFor("find", { { "name", "lbUserName" } }, [](const Json& aReply) {
        return aReply["text"].get<std::string>().find("김민수") != std::string::npos;
    }));
    shot(kim, kMainForm, "02-main-screen");
}

} // namespace
