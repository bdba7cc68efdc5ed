// The file authorisation against the stand-in server, the progress steps and
// the bound of the report queue.
#include "comm/files/ClientHttpAgent.h"
#include "comm/files/FileAuthRequester.h"

#include "foundation/base/QuenzaError.h"
#include "tests/comm/agent/CommTestSupport.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

class FileAuthTest : public ::testing::Test {
protected:
    FileAuthTest()
        : user(server, "kim@b.com", "T100")
    {
    }

    struct Outcome {
        bool granted = false;
        QString upUrl = "old-url", authId = "old-id", authSessKey = "old-sesskey", authKey = "old-key",
                cdnApiKey = "old-api";
    };

    Outcome Request(const char* aPath)
    {
        Outcome o;
        TFileAuthRequester requester(QString::fromStdString(server.baseUrl()) + aPath);
        o.granted = requester.doRequest(user.account.talkId, user.setting->Authenticator(), user.account.stid,
            user.account.sessKey, o.upUrl, o.authId, o.authSessKey, o.authKey, o.cdnApiKey);
        return o;
    }

    // Must stay above user: members are built in order of declaration, and user's constructor
    // already calls the server to add the domain and open the session.
    testsupport::StandInServer server;
    commtest::SignedInUser user;
};

TEST_F(FileAuthTest, GrantsCarryTheOneTimeValues)
{
    for (const char* path : { TFileAuthRequester::kUploadAuthPath, TFileAuthRequester::kDownloadAuthPath,
             TFileAuthRequester::kThumbnailAuthPath }) {
        const Outcome o = Request(path);
        ASSERT_TRUE(o.granted) << path;
        const Json entries = server.log(0, path);
        // Each path is requested once per test, so a second entry would mean that the requester
        // sent its request twice.
        ASSERT_EQ(entries.size(), 1u);
        const Json& e = entries[0];
        EXPECT_TRUE(e["auth"]["ok"].get<bool>()) << e.dump();
        EXPECT_TRUE(e["headerErrors"].empty()) << e.dump();
        // The body must hold these two keys and no others. ordered_json also compares the order of
        // the keys, so stid comes before ver.
        EXPECT_EQ(e["body"], Json({ { "stid", user.account.stid.toStdString() }, { "ver", 2 } }));
        const Json& reply = e["reply"];
        EXPECT_EQ(o.upUrl.toStdString(), reply["upurl"]);
        EXPECT_EQ(o.authId.toStdString(), reply["authid"]);
        EXPECT_EQ(o.authSessKey.toStdString(), reply["authsesskey"]);
        EXPECT_EQ(o.authKey.toStdString(), reply["authkey"]);
        // A reply may come without cdnapikey; the expected value is then empty and not "old-api",
        // because a grant clears the key.
        EXPECT_EQ(o.cdnApiKey.toStdString(), reply.value("cdnapikey", "")) << path;
    }
}

TEST_F(FileAuthTest, AbsentValuesStayButTheApiKeyIsCleared)
{
    // Result 0 with upurl alone is still a grant: absent values are no error, and only the API key
    // is reset by its absence.
    server.script(
        TFileAuthRequester::kUploadAuthPath, { { "reply", { { "result", 0 }, { "upurl", "http://u/" } } } });
    const Outcome o = Request(TFileAuthRequester::kUploadAuthPath);
    ASSERT_TRUE(o.granted);
    EXPECT_EQ(o.upUrl, "http://u/");
    EXPECT_EQ(o.authId, "old-id");
    EXPECT_EQ(o.authSessKey, "old-sesskey");
    EXPECT_EQ(o.authKey, "old-key");
    EXPECT_EQ(o.cdnApiKey, "");
}

TEST_F(FileAuthTest, RefusalsLeaveEverythingAsItWas)
{
    // The first two cases put an upurl beside a bad or absent result, so copying values before
    // checking the result would show up as "x".
    const std::pair<const char*, Json> refusals[] = {
        { "result 3", { { "result", 3 }, { "upurl", "x" } } },
        { "no result", { { "reply", { { "upurl", "x" } } } } },
        { "401", { { "status", 401 } } },
        { "garbage", { { "action", "garbage" } } },
        { "not json", { { "action", "nonjson" } } },
        { "reset", { { "action", "reset" } } },
    };
    for (const auto& [what, fault] : refusals) {
        server.script(TFileAuthRequester::kDownloadAuthPath, fault);
        const Outcome o = Request(TFileAuthRequester::kDownloadAuthPath);
        EXPECT_FALSE(o.granted) << what;
        EXPECT_EQ(o.upUrl, "old-url") << what;
        // The API key is the one value that a grant clears when absent, so its old value shows
        // that the clearing waits for a grant too.
        EXPECT_EQ(o.cdnApiKey, "old-api") << what;
    }
}

// Exposes the progress of a transfer as the HTTP client reports it.
class TProgressProbe : public TClientHttpAgent {
public:
    using TClientHttpAgent::HttpClient;
    // Kept in order and compared whole, so an extra, missing or repeated step fails the test.
    std::vector<std::pair<THttpWorkType, int>> Steps;

protected:
    void DoNotifyProgress(THttpWorkType aWorkType, int aProgress) override
    {
        Steps.emplace_back(aWorkType, aProgress);
    }
};

TEST(ClientHttpAgentTest, ProgressIsReportedInStepsOfMoreThanThreePoints)
{
    TProgressProbe probe;
    TCurlHttpClient& http = probe.HttpClient();
    probe.InitProgress();
    // With 100 bytes announced, a byte count equals its percentage.
    http.OnWorkBegin(wmRead, 100);
    for (const int64_t bytes : { 0, 2, 4, 7, 9, 12 })
        http.OnWork(wmRead, bytes);
    http.OnWork(wmWrite, 90); // the other direction does not count
    // Each count is measured from the last reported step: 2 is too near 0, 4 is reported, 7 is
    // only 3 above 4, 9 is 5 above it and is reported, and 12 is again only 3 further.
    const std::vector<std::pair<THttpWorkType, int>> expected
        = { { hwtBegin, 0 }, { hwtWorking, 4 }, { hwtWorking, 9 } };
    EXPECT_EQ(probe.Steps, expected);

    probe.Steps.clear();
    probe.InitProgress();
    http.OnWorkBegin(wmRead, 0); // nothing announced: no percentage
    http.OnWork(wmRead, 50);
    EXPECT_EQ(probe.Steps, (std::vector<std::pair<THttpWorkType, int>> { { hwtBegin, 0 } }));
}

TEST(FileStatusMsgQueueTest, RefusesReportsBeyondItsBound)
{
    THttpFileStatusMsgQueue queue;
    // The <= is meant: the queue takes one report more than kMaxCount, and the next one is
    // refused.
    for (size_t i = 0; i <= THttpFileStatusMsgQueue::kMaxCount; ++i)
        queue.Push(std::make_unique<THttpUploadStatusMsg>());
    try {
        queue.Push(std::make_unique<THttpUploadStatusMsg>());
        FAIL() << "report 2002 was queued";
    } catch (const EQuenzaError& e) {
        EXPECT_EQ(e.message(), "THttpFileStatusMsgQueue.push error / limit over!!!");
    }
    // The refused report leaves the count as it was.
    EXPECT_EQ(queue.Count(), THttpFileStatusMsgQueue::kMaxCount + 1);
    ASSERT_NE(queue.Pop(), nullptr);
    // One Pop makes room for one report. There is nothing to assert: an exception here would fail
    // the test.
    queue.Push(std::make_unique<THttpUploadStatusMsg>());
}

} // namespace
