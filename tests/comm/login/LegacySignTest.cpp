// The password sign-in and sign-out of legacy accounts against the stand-in.
#include "comm/login/LegacySign.h"

#include "tests/comm/agent/CommTestSupport.h"

#include <gtest/gtest.h>

namespace {

using testsupport::StandInServer;
using Json = nlohmann::ordered_json;

TEST(LegacySignTest, SignInChecksThePasswordAndSignOutNeedsNone)
{
    StandInServer server;
    commtest::SignedInUser user(
        server, "han@b.com", "T700", { { "password", "secret-1" }, { "legacy", 1 } }, 1);
    const TTalkClientSetting& setting = *user.setting;

    const Json in = TLegacySign(setting, server.httpPort(), "han@b.com", "secret-1", 0).Send();
    ASSERT_TRUE(in.is_object());
    EXPECT_EQ(in["result"], 0);
    EXPECT_TRUE(in.contains("priboxseq"));
    EXPECT_TRUE(in.contains("pubboxseq"));

    const Json sent = server.log(0, "/talkex/legacysign")[0];
    EXPECT_EQ(sent["headers"]["legacysign"], "1");
    EXPECT_TRUE(sent["auth"]["ok"]);
    std::vector<std::string> keys;
    for (const auto& item : sent["body"].items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, std::vector<std::string>({ "userid", "from", "logout", "pwd", "reqdate", "ver" }));
    EXPECT_EQ(sent["body"]["from"], "T700#han@b.com");
    EXPECT_EQ(sent["body"]["reqdate"].get<std::string>().size(), 23u);

    const Json wrong = TLegacySign(setting, server.httpPort(), "han@b.com", "guess", 0).Send();
    EXPECT_EQ(wrong["result"], 5);
    EXPECT_EQ(wrong["errmsg"], "wrong password");

    EXPECT_EQ(TLegacySign(setting, server.httpPort(), "han@b.com", "", 1).Send()["result"], 0);

    // A session the server ended answers 401, which reads as result 97.
    server.call("/session/close", { { "talkid", "T700" }, { "stid", user.account.stid.toStdString() } });
    EXPECT_EQ(TLegacySign(setting, server.httpPort(), "han@b.com", "secret-1", 0).Send(),
        Json({ { "result", 97 } }));
    EXPECT_EQ(server.log(0, "/talkex/legacysign").size(), 4u); // the 401 was not sent again
}

// A sign-out's request is made ready before the sign-out forgets the session
// and goes out after it: it still proves the session it was made from.
TEST(LegacySignTest, ARequestMadeReadyKeepsTheSessionTheStoreThenForgets)
{
    StandInServer server;
    commtest::SignedInUser user(
        server, "han@b.com", "T700", { { "password", "secret-1" }, { "legacy", 1 } }, 1);
    const TLegacySign signOut(*user.setting, server.httpPort(), "han@b.com", "", 1);
    user.setting->deleteSetting();

    EXPECT_EQ(signOut.Send()["result"], 0);
    const Json sent = server.log(0, "/talkex/legacysign");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]["auth"]["ok"]);
    EXPECT_EQ(sent[0]["body"]["logout"], 1);
}

} // namespace
