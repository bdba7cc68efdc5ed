// The agents' REST client against the stand-in server: which failures are
// sent once more, and which are not.
#include "comm/agent/AgentRestClient.h"

#include "CommTestSupport.h"

#include <gtest/gtest.h>

namespace {

using testsupport::StandInServer;
using Json = nlohmann::ordered_json;

// Every send carries an Authenticator the server takes: the resend after a
// first send that outlasted the server's window too.
TEST(AgentRestClientTest, OneResendAfterAFailureAndNoneAfter401)
{
    constexpr int kAuthWindowSec = 3;
    StandInServer server { { { "authWindowSec", kAuthWindowSec } } };
    commtest::SignedInUser user(server, "kim@b.com", "T100");
    struct Case {
        const char* name;
        std::vector<Json> faults; // of each send in turn
        // Sends the server must log: 2 when the first one fails, 1 when it is answered, and a 401
        // counts as an answer.
        size_t posts;
        Json reply;
    };
    const Json ok = { { "result", 0 } };
    const Json reset = { { "action", "reset" } };
    const Json closed = { { "action", "close" } };
    const Json garbage = { { "action", "garbage" } };
    const Json nonJson = { { "action", "nonjson" } };
    const Json serverError = { { "status", 500 } };
    const Json flood = { { "action", "flood" }, { "floodBytes", 64 << 20 } };
    const Json unauthorised = { { "status", 401 } };
    // Comes to 4500 ms: past the 3 s window, so a resend that reused the first Authenticator would
    // be too old, yet below the client's 5 s read time-out, so the first send ends in the 500 and
    // not in a time-out.
    const Json errorPastTheWindow = { { "delayMs", (kAuthWindowSec + 1) * 1000 + 500 }, { "status", 500 } };
    const std::vector<Case> cases = {
        { "answered", {}, 1, ok },
        { "reset once", { reset }, 2, ok },
        { "closed without answer twice", { closed, closed }, 2, nullptr },
        { "reply that never decrypts twice", { garbage, garbage }, 2, nullptr },
        { "reply that is not JSON twice", { nonJson, nonJson }, 2, nullptr },
        { "server error twice", { serverError, serverError }, 2, nullptr },
        { "reply beyond the bound twice", { flood, flood }, 2, nullptr },
        { "unauthorised", { unauthorised }, 1, { { "result", 97 } } },
        { "server error, then unauthorised", { serverError, unauthorised }, 2, { { "result", 97 } } },
        { "an error once the Authenticator's window has passed", { errorPastTheWindow }, 2, ok },
    };
    // 1 MiB, against the 64 MiB the flood case offers. Declared outside the loop, so it is in
    // force for all cases.
    const commtest::MaxReplySize smallBound(1 << 20); // the flood case reads little
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A path of its own, /talkex/case1 to /talkex/case10, keeps each case's script and log
        // entries apart from the others.
        const std::string path = "/talkex/case" + std::to_string(++n);
        // Each fault is used up by one send; with { reset } the second send gets the server's
        // normal answer, result 0.
        for (const Json& fault : c.faults)
            server.script(path, fault);
        TAgentRestClient client(StandInServer::host(), server.httpPort(), QString::fromStdString(path));
        client.BindToSetting(*user.setting);
        const Json request = { { "n", n }, { "ver", 2 } };

        EXPECT_EQ(client.Request(request), c.reply);
        if (!c.faults.empty() && c.faults[0] == flood) { // held in memory: the client hangs up at the bound
            EXPECT_EQ(client.LastError(), "The reply is larger than 1048576 bytes.");
        }
        const Json sent = server.log(0, path);
        ASSERT_EQ(sent.size(), c.posts);
        for (const Json& entry : sent) {
            EXPECT_EQ(entry["body"], request); // the same body each time
            EXPECT_TRUE(entry["auth"]["ok"]) << entry["auth"].dump();
        }
    }
}

TEST(AgentRestClientTest, WithoutCallbacksTheBodyAndReplyArePlainJson)
{
    StandInServer server;
    // No BindToSetting here, unlike the test above, so the client has no callbacks and the JSON
    // travels as it is.
    TAgentRestClient client(StandInServer::host(), server.httpPort(), "/talkgw/errupload");
    const Json report = { { "errmsg", "한글 report" }, { "ver", 2 } };

    EXPECT_EQ(client.Request(report), Json({ { "result", 0 } }));
    const Json sent = server.log(0, "/talkgw/errupload");
    ASSERT_EQ(sent.size(), 1u);
    // Equality covers the Korean text as well, so its encoding must survive the trip.
    EXPECT_EQ(sent[0]["body"], report);
}

} // namespace
