// The parser as the session wires it to the message sync agent: one parser
// per run, fed page by page, read when the run completes.
#include "core/session/SyncMsgParser.h"
#include "foundation/base/SyncIni.h"
#include "tests/comm/sync/SyncTestSupport.h"
#include "tests/core/store/StoreTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <optional>

using Json = nlohmann::ordered_json;
using testsupport::StandInServer;

namespace {

struct TRunResult {
    bool WorkResult = false;
    std::vector<QString> SummaryRooms;
    std::vector<std::string> Pending; // ids of the messages kept to act on
};

// The user's message sync agent, wired as the session wires it: each page of a
// run goes to the one parser of that run, which stores into aStore.
std::unique_ptr<TClientMsgSyncAgent> MakeParsingAgent(const StandInServer& aServer,
    const commtest::SignedInUser& aUser, const QString& aFolder, storetest::TTestDbMgr& aStore,
    const std::string& aMe)
{
    auto agent = synctest::MakeSyncAgent<TClientMsgSyncAgent>(
        aServer, aUser, "/talkex/requestmsgsync", aFolder, std::make_shared<synctest::TSignalOnlyClock>());
    TClientMsgSyncAgent* self = agent.get();
    agent->setOnSyncIMMsgParse([self, &aStore, aMe](TMsgSyncAgtStatus& aStatus, const Json& aList) {
        if (!aStatus.getParserObj())
            aStatus.setParserObj(std::make_unique<TSyncMsgParser>(
                self->getStID(), aStore, QString::fromStdString(aMe), QStringLiteral("김철수")));
        return static_cast<TSyncMsgParser*>(aStatus.getParserObj())
            ->addPrivateSyncMsg(aList, aStatus.getIsRestoreSyncMode());
    });
    return agent;
}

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

    auto agent = MakeParsingAgent(server, user, folder, store, me);
    std::optional<TRunResult> result;
    agent->setOnWorkComplete([&](const TAgtReqStatus& aStatus, bool) {
        TRunResult run;
        run.WorkResult = aStatus.getWorkResult();
        const auto* parser = static_cast<const TSyncMsgParser*>(
            static_cast<const TMsgSyncAgtStatus&>(aStatus).getParserObj());
        if (parser) {
            for (const auto& [room, summary] : parser->getChatSummaryList())
                run.SummaryRooms.push_back(room);
            for (const TPendingSyncMsg& msg : store.loadPendingSyncMsgs())
                run.Pending.push_back(msg.Msg.value("id", ""));
        }
        result = run;
    });
    agent->SetActive(true);
    agent->requestSync("im");
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }));

    EXPECT_TRUE(result->WorkResult);
    EXPECT_EQ(result->SummaryRooms, (std::vector<QString> { "T200#lee@b.com", "T300#park@b.com" }));
    EXPECT_EQ(result->Pending, std::vector<std::string> { "h1" });
    EXPECT_EQ(store.MessageIds(), QStringList({ "m1", "m3", "m4" }));
    EXPECT_EQ(agent->getLastPrivSeq(), 5);
    agent.reset();
}

// One message that cannot be read as it came, between two good ones of the
// same reply: the good ones are stored, the marker moves past all three, and
// the bad one is stored readable (U+FFFD for what cannot be read) or kept in
// the kept-messages file.
TEST(SyncMsgParserAgentTest, APoisonedMessageNeitherStopsTheSyncNorLosesTheOthers)
{
    const auto message = [](const std::string& aId, const std::string& aFrom, const std::string& aBody) {
        return R"({"mcmd":"imsg","scmd":"wr","id":")" + aId + R"(","from":)" + aFrom
            + R"(,"to":"T100#kim@b.com","rmid":"T100#kim@b.com","stid":"ST-LEE","ver":2,"type":"TEXT","body":)"
            + aBody + R"(,"rcnt":1})";
    };
    const std::string lee = R"("T200#lee@b.com")";
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        const char* name;
        std::string poison; // the text of message m2
        const char* storedBody; // m2's stored body; null when it is kept aside instead
    };
    const std::vector<Case> cases = {
        { "unpaired surrogate", message("m2", lee, R"("bad \ud800 text")"), "bad \xEF\xBF\xBD text" },
        { "byte that is no UTF-8", message("m2", lee, "\"bad \xFF text\""), "bad \xEF\xBF\xBD text" },
        { "100,000 nested lists", message("m2", lee, deep), nullptr },
        { "sender of the wrong kind", message("m2", "12", R"("text")"), nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInServer server;
        commtest::SignedInUser user { server, "kim@b.com", "T100" };
        const std::string me = "T100#kim@b.com";
        const QString folder = user.home.file("account/");
        QDir().mkpath(folder);
        storetest::TTestDbMgr store(folder);
        const std::string reply = R"({"result":0,"seq":3,"msglist":[)" + message("m1", lee, R"("one")") + ","
            + c.poison + "," + message("m3", lee, R"("three")") + "]}";
        const StandInServer::Json page
            = { { "plainB64", QByteArray::fromStdString(reply).toBase64().toStdString() } };
        server.script("/talkex/requestmsgsync", page);
        // As a server would, also to a request sent again.
        server.script("/talkex/requestmsgsync", StandInServer::optionalScript(page), 4);

        auto agent = MakeParsingAgent(server, user, folder, store, me);
        std::optional<bool> workResult;
        agent->setOnWorkComplete([&](const TAgtReqStatus& aStatus, bool) {
            workResult = aStatus.getWorkResult();
            agent->KeepPrivSeq(dynamic_cast<const TMsgSyncAgtStatus&>(aStatus)); // as the session does
        });
        agent->SetActive(true);
        agent->requestSync("im");
        ASSERT_TRUE(testsupport::waitUntil([&] { return workResult.has_value(); }));
        EXPECT_EQ(agent->getLastPrivSeq(), 3);
        agent.reset();

        EXPECT_TRUE(*workResult);
        EXPECT_NE(testsupport::readFile(folder + syncini::kMsgSyncFileName).find("LastPrivSeq=3\n"),
            std::string::npos);
        QFile kept(TSyncMsgParser::KeptMessagesFileName(store));
        const QByteArray keptText = kept.open(QIODevice::ReadOnly) ? kept.readAll() : QByteArray();
        if (c.storedBody) {
            EXPECT_EQ(store.MessageIds(), QStringList({ "m1", "m2", "m3" }));
            TLockGuard lock(store.SqlLock());
            TDbQuery query = store.Query("SELECT jsonmsg FROM talkmsgview WHERE msgid = 'm2'");
            ASSERT_TRUE(query.Next());
            EXPECT_EQ(ParseOutsideJson(query.Text(0).toUtf8(), "test").value("body", ""), c.storedBody);
            EXPECT_TRUE(keptText.isEmpty());
        } else {
            EXPECT_EQ(store.MessageIds(), QStringList({ "m1", "m3" }));
            EXPECT_EQ(keptText.count('\n'), 1) << keptText.left(300).toStdString();
            EXPECT_TRUE(keptText.contains("m2")) << keptText.left(300).toStdString();
        }
    }
}

} // namespace
