// The agents' REST client against the stand-in server: which failures are
// sent once more, and which are not.
#include "comm/agent/AgentRestClient.h"

#include "CommTestSupport.h"

#include <gtest/gtest.h>

namespace {

using testsupport::StandInServer;
using Json = nlohmann::ordered_json;

TEST(AgentRestClientTest, OneResendAfterAFailureAndNoneAfter401)
{
    StandInServer server;
    commtest::SignedInUser user(server, "kim@b.com", "T100");
    struct Case {
        const char* name;
        Json fault;
        int faults;
        size_t posts;
        Json reply;
    };
    const Json ok = { { "result", 0 } };
    const std::vector<Case> cases = {
        { "answered", Json::object(), 0, 1, ok },
        { "reset once", { { "action", "reset" } }, 1, 2, ok },
        { "closed without answer twice", { { "action", "close" } }, 2, 2, nullptr },
        { "reply that never decrypts twice", { { "action", "garbage" } }, 2, 2, nullptr },
        { "reply that is not JSON twice", { { "action", "nonjson" } }, 2, 2, nullptr },
        { "server error twice", { { "status", 500 } }, 2, 2, nullptr },
        { "reply beyond the bound twice", { { "action", "flood" }, { "floodBytes", 64 << 20 } }, 2, 2,
            nullptr },
        { "unauthorised", { { "status", 401 } }, 1, 1, { { "result", 97 } } },
    };
    const commtest::MaxReplySize smallBound(1 << 20); // the flood case reads little
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/talkex/case" + std::to_string(++n);
        if (c.faults > 0)
            server.script(path, c.fault, c.faults);
        TAgentRestClient client(StandInServer::host(), server.httpPort(), QString::fromStdString(path));
        client.BindToSetting(*user.setting);
        const Json request = { { "n", n }, { "ver", 2 } };

        EXPECT_EQ(client.Request(request), c.reply);
        if (c.fault.value("action", "") == "flood") { // held in memory: the client hangs up at the bound
            EXPECT_EQ(client.LastError(), "The reply is larger than 1048576 bytes.");
        }
        const Json sent = server.log(0, path);
        ASSERT_EQ(sent.size(), c.posts);
        for (const Json& entry : sent) {
            EXPECT_EQ(entry["body"], request); // the same body each time
            EXPECT_TRUE(entry["auth"]["ok"]);
        }
    }
}

TEST(AgentRestClientTest, WithoutCallbacksTheBodyAndReplyArePlainJson)
{
    StandInServer server;
    TAgentRestClient client(StandInServer::host(), server.httpPort(), "/talkgw/errupload");
    const Json report = { { "errmsg", "한글 report" }, { "ver", 2 } };

    EXPECT_EQ(client.Request(report), Json({ { "result", 0 } }));
    const Json sent = server.log(0, "/talkgw/errupload");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"], report);
}

} // namespace
