// The receiver and the message sync agent wired as the session wires them:
// an "im" notice asks for a sync of the private table.
#include "comm/noti/ClientNotiRcvAgent.h"
#include "comm/sync/ClientMsgSyncAgent.h"

#include "tests/comm/agent/CommTestSupport.h"
#include "tests/comm/noti/NotiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::StandInServer;
using namespace std::chrono_literals;

// Follows one message from the server's push to a stored id: the receiver's notice callback calls
// requestSync on the sync agent, the agent queries the server, and the parse callback appends the
// ids it gets to a shared list. The sync agent is set up and activated before the receiver, so a
// notice finds it ready to take the request. The list is guarded by a mutex in both the callback
// and the polling code.
TEST(NotiToSyncTest, AnImNoticeLeadsToOneSyncWithinASecond)
{
    StandInServer server;
    commtest::SignedInUser user(server, "kim@b.com", "T100");
    const QString folder = user.home.file("account/");

    TClientMsgSyncAgent sync(StandInServer::host(), server.httpPort(), "/talkex/requestmsgsync");
    sync.RestClient().BindToSetting(*user.setting);
    sync.setTalkID(user.account.talkId);
    sync.setStID(user.account.stid);
    sync.setSettingFilePath(folder);
    std::mutex mutex;
    std::vector<std::string> stored;
    sync.setOnSyncIMMsgParse([&](TMsgSyncAgtStatus&, const Json& aList) {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const Json& msg : aList)
            stored.push_back(msg.value("id", ""));
        return true;
    });
    sync.SetActive(true);

    TClientNotiRcvAgent receiver(StandInServer::host(), server.wsPort());
    notitest::SignInAs(receiver, user);
    receiver.setOnNotiMsg([&](TClientNotiRcvAgent*, const Json& aNotice) {
        if (aNotice.value("notitype", "") == "im")
            sync.requestSync("im");
    });
    receiver.SetActive(true);
    // A message injected before the socket of T100 is up would have no connection to be pushed
    // over.
    ASSERT_TRUE(server.waitWebSocket("T100"));

    const auto published = std::chrono::steady_clock::now();
    server.call("/msg/inject",
        { { "msg",
            { { "id", "ID2001" }, { "scmd", "wr" }, { "from", "T200#lee@b.com" },
                { "to", "T100#kim@b.com" } } } }); // pushes "im" to kim
    ASSERT_TRUE(testsupport::waitUntil([&] { return !server.log(0, "/talkex/requestmsgsync").empty(); }, 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - published, 1s);
    // The logged query only proves that the request arrived, so the parsed reply is waited for
    // separately.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const std::lock_guard<std::mutex> lock(mutex);
        return !stored.empty();
    }));
    // The condition never holds, which makes this a fixed pause in which a surplus second query
    // could still show up in the log.
    testsupport::waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(server.log(0, "/talkex/requestmsgsync").size(), 1u);
    EXPECT_EQ(stored, std::vector<std::string> { "ID2001" });
}

} // namespace
