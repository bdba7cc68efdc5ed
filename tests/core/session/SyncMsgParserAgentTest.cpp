// The parser as the session wires it to the message sync agent: one parser
// per run, fed page by page, read when the run completes.
#include "core/session/SyncMsgParser.h"
#include "tests/comm/sync/SyncTestSupport.h"
#include "tests/core/store/StoreTestSupport.h"
#include "tests/support/TestSupport.h"

#include <optional>

using Json = nlohmann::ordered_json;
using testsupport::StandInServer;

namespace {

struct TRunResult {
    bool WorkResult = false;
    std::vector<QString> SummaryRooms;
    size_t HandShakes = 0;
};

TEST(SyncMsgParserAgentTest, OneRunOfSeveralPagesFillsOneParser)
{
    StandInServer server { { { "pageSize", 2 } } };
    commtest::SignedInUser user { server, "kim@b.com", "T100" };
    const std::string me = "T100#kim@b.com";
    const QString folder = user.home.file("account/");
    QDir().mkpath(folder);
    storetest::TTestDbMgr store(folder);

    const auto inject = [&](const char* scmd, const std::string& id, const std::string& from,
                            const std::string& stid, const std::string& to) {
        const Json msg = { { "mcmd", "imsg" }, { "scmd", scmd }, { "id", id }, { "from", from }, { "to", to },
            { "rmid", to }, { "stid", stid }, { "ver", 2 }, { "type", "TEXT" }, { "body", "hi" },
            { "rcnt", 1 } };
        server.call("/msg/inject", { { "msg", msg }, { "notify", false } });
    };
    inject("wr", "m1", "T200#lee@b.com", "ST-LEE", me);
    inject("prh", "h1", "T200#lee@b.com", "ST-LEE", me);
    inject("wr", "m2", me, user.account.stid.toStdString(), "T300#park@b.com"); // sent from here
    inject("wr", "m3", me, "ST-PHONE", "T300#park@b.com");
    inject("wr", "m4", "T200#lee@b.com", "ST-LEE", me);

    auto agent = synctest::MakeSyncAgent<TClientMsgSyncAgent>(
        server, user, "/talkex/requestmsgsync", folder, std::make_shared<synctest::TSignalOnlyClock>());
    agent->setOnSyncIMMsgParse([&](TMsgSyncAgtStatus& aStatus, const Json& aList) {
        if (!aStatus.getParserObj())
            aStatus.setParserObj(std::make_unique<TSyncMsgParser>(
                agent->getStID(), store, QString::fromStdString(me), QStringLiteral("김철수")));
        return static_cast<TSyncMsgParser*>(aStatus.getParserObj())
            ->addPrivateSyncMsg(aList, aStatus.getIsRestoreSyncMode());
    });
    std::optional<TRunResult> result;
    agent->setOnWorkComplete([&](const TAgtReqStatus& aStatus, bool) {
        TRunResult run;
        run.WorkResult = aStatus.getWorkResult();
        const auto* parser = static_cast<const TSyncMsgParser*>(
            static_cast<const TMsgSyncAgtStatus&>(aStatus).getParserObj());
        if (parser) {
            for (const auto& [room, summary] : parser->getChatSummaryList())
                run.SummaryRooms.push_back(room);
            run.HandShakes = parser->getHandShakeMsgList().size();
        }
        result = run;
    });
    agent->SetActive(true);
    agent->requestSync("im");
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }));

    EXPECT_TRUE(result->WorkResult);
    EXPECT_EQ(result->SummaryRooms, (std::vector<QString> { "T200#lee@b.com", "T300#park@b.com" }));
    EXPECT_EQ(result->HandShakes, 1u);
    EXPECT_EQ(store.MessageIds(), QStringList({ "m1", "m3", "m4" }));
    EXPECT_EQ(agent->getLastPrivSeq(), 5);
    agent.reset();
}

} // namespace
