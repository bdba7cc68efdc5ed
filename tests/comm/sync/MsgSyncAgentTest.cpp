// The message sync agent against the stand-in server: paging, the markers in
// msgsync.ini, restore mode, and the runs that fail part-way.
#include "comm/sync/ClientMsgSyncAgent.h"

#include "SyncTestSupport.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/base/SyncIni.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Json = nlohmann::ordered_json;
using synctest::TCompletion;
using testsupport::StandInServer;

constexpr const char* kMsgSyncPath = "/talkex/requestmsgsync";

// What the private-table handler builds: the ids of the messages it stored.
struct TStoredIds : TSyncParserObj {
    std::vector<std::string> Ids;
};

class MsgSyncAgentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.call("/config/set", { { "pageSize", 2 } });
        folder = user.home.file("account/");
        QDir().mkpath(folder);
    }

    void TearDown() override { agent.reset(); }

    void MakeAgent(bool aActivate = true)
    {
        agent = synctest::MakeSyncAgent<TClientMsgSyncAgent>(server, user, kMsgSyncPath, folder, clock);
        agent->setOnSyncIMMsgParse([this](TMsgSyncAgtStatus& aStatus, const Json& aList) {
            const std::lock_guard<std::mutex> lock(mutex);
            ++batches;
            if (imHandler && !imHandler(batches))
                return false;
            if (!aStatus.getParserObj())
                aStatus.setParserObj(std::make_unique<TStoredIds>());
            for (const Json& msg : aList) {
                static_cast<TStoredIds*>(aStatus.getParserObj())->Ids.push_back(msg.value("id", ""));
                stored.push_back(msg.value("id", ""));
            }
            return true;
        });
        agent->setOnSyncHeld(
            [this](const QString&, const Json& aMsg) { return heldIds.count(aMsg.value("id", "")) != 0; });
        agent->setOnSyncALMsgParse([this](const Json& aList) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            for (const Json& msg : aList)
                commonIds.push_back(msg.value("id", ""));
            return true;
        });
        agent->setOnWorkComplete([this](const TAgtReqStatus& aStatus, bool aIsIMSync) {
            const auto& status = dynamic_cast<const TMsgSyncAgtStatus&>(aStatus);
            completions.push_back(
                { status.getWorkResult(), status.getWorkErrCode(), status.getWorkErrMsg(), aIsIMSync });
            statusSeqs.push_back(status.getLastPrivSeq());
            runNumbers.push_back(status.getRunNumber());
            if (const auto* ids = dynamic_cast<const TStoredIds*>(status.getParserObj()))
                parserSizes.push_back(ids->Ids.size());
            // As the session does once the run is shown.
            if (aIsIMSync && keepRuns)
                agent->KeepPrivSeq(status);
        });
        if (aActivate)
            agent->SetActive(true);
    }

    // Publishes aCount messages from lee to kim, without notifications; their ids in order.
    std::vector<std::string> Inject(int aCount, const Json& aExtra = Json::object())
    {
        std::vector<std::string> ids;
        for (int n = 0; n < aCount; ++n) {
            Json msg = { { "id", "ID200" + std::to_string(injected++) }, { "scmd", "wr" },
                { "from", "T200#lee@b.com" }, { "to", "T100#kim@b.com" }, { "body", "hi" } };
            msg.update(aExtra);
            server.call("/msg/inject", { { "msg", msg }, { "notify", false } });
            ids.push_back(msg["id"]);
        }
        return ids;
    }

    // Publishes aCount messages "BR<n>" to the domain's common table, without notifications.
    void InjectCommon(int aCount)
    {
        for (int n = 0; n < aCount; ++n)
            server.call("/common/inject",
                { { "domain", "b.com" }, { "msg", { { "id", "BR" + std::to_string(n) } } },
                    { "notify", false } });
    }

    void Sync(const QString& aTable, size_t aCompletions)
    {
        agent->requestSync(aTable);
        ASSERT_TRUE(testsupport::waitUntil([&] { return completions.size() >= aCompletions; }));
    }

    // The decrypted bodies of the sync queries the server got.
    std::vector<Json> Queries() const
    {
        std::vector<Json> bodies;
        for (const Json& entry : server.log(0, kMsgSyncPath))
            bodies.push_back(entry.value("body", Json()));
        return bodies;
    }

    std::string IniText() const { return testsupport::readFile(folder + syncini::kMsgSyncFileName); }
    // The private number is written beside the sync and may trail a report:
    // the file is to read aExpected once the writer has caught up.
    void ExpectIniText(const std::string& aExpected) const
    {
        testsupport::waitUntil([&] { return IniText() == aExpected; });
        EXPECT_EQ(IniText(), aExpected);
    }

    std::vector<std::string> Stored()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return stored;
    }

    StandInServer server;
    commtest::SignedInUser user { server, "kim@b.com", "T100" };
    QString folder;
    std::shared_ptr<synctest::TSignalOnlyClock> clock = std::make_shared<synctest::TSignalOnlyClock>();
    std::mutex mutex;
    int batches = 0;
    std::function<bool(int aBatch)> imHandler; // false: the batch is not stored
    bool keepRuns = true; // the owner keeps each run's number once it has ended
    std::set<std::string> heldIds; // the messages the handlers had before
    std::vector<std::string> stored;
    std::vector<std::string> commonIds;
    std::vector<TCompletion> completions;
    std::vector<qint64> statusSeqs;
    std::vector<quint64> runNumbers;
    std::vector<size_t> parserSizes;
    int injected = 0;
    std::unique_ptr<TClientMsgSyncAgent> agent;
};

Json Query(const char* aTable, qint64 aSeq, bool aRestore = false)
{
    Json query = { { "talkid", "T100" }, { "tbl", aTable }, { "seq", aSeq } };
    if (aRestore)
        query["restore"] = 1;
    query["ver"] = 2;
    return query;
}

TEST_F(MsgSyncAgentTest, PagesThroughBothTablesAndLeavesTheMarkersInTheFile)
{
    const std::vector<std::string> ids = Inject(5);
    InjectCommon(3);
    MakeAgent();

    Sync("im", 1);
    EXPECT_EQ(Queries(), (std::vector<Json> { Query("im", -1), Query("im", 2), Query("im", 4) }));
    EXPECT_EQ(Stored(), ids);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_TRUE(completions[0].WorkResult);
    EXPECT_TRUE(completions[0].IsIMSync);
    EXPECT_EQ(statusSeqs[0], 2); // right after the first batch
    EXPECT_EQ(parserSizes, std::vector<size_t> { 5 });
    EXPECT_EQ(agent->getLastPrivSeq(), 5);
    ExpectIniText("[MsgSyncAgent]\nLastPrivSeq=5\n");

    Sync("al", 2);
    EXPECT_EQ(commonIds, (std::vector<std::string> { "BR0", "BR1", "BR2" }));
    EXPECT_TRUE(completions[1].WorkResult);
    EXPECT_FALSE(completions[1].IsIMSync);
    EXPECT_EQ(Queries().back(), Query("al", 2));
    ExpectIniText("[MsgSyncAgent]\nLastPrivSeq=5\nLastCommSeq=3\n");

    // Nothing new: one query, the markers stay.
    Sync("im", 3);
    EXPECT_EQ(Queries().back(), Query("im", 5));
    EXPECT_TRUE(completions[2].WorkResult);
    EXPECT_EQ(parserSizes.size(), 1u);
    // The private runs are numbered as they start; a common-table run has none.
    EXPECT_EQ(runNumbers, (std::vector<quint64> { 1, 0, 2 }));
    EXPECT_EQ(agent->getIMRunsStarted(), 2u);

    agent.reset();
    EXPECT_EQ(IniText(), "[MsgSyncAgent]\nLastPrivSeq=5\nLastCommSeq=3\n");

    // A new agent resumes where the file says.
    MakeAgent();
    EXPECT_EQ(agent->getLastPrivSeq(), 5);
    EXPECT_EQ(agent->getLastCommSeq(), 3);
}

// The server started its tables again (its store reset, or restored from
// before) and they end below the file's numbers: the same run syncs each
// table again from its start, so what the restarted table holds up to its
// end arrives, and the numbers, in memory and in the file, end at the
// server's; the messages that come next arrive as well.
TEST_F(MsgSyncAgentTest, TablesTheServerStartedAgainAreSyncedAgainFromTheirStart)
{
    testsupport::writeFile(
        folder + syncini::kMsgSyncFileName, "[MsgSyncAgent]\nLastPrivSeq=40\nLastCommSeq=30\n");
    const std::vector<std::string> restarted = Inject(3);
    server.call(
        "/common/inject", { { "domain", "b.com" }, { "msg", { { "id", "BR0" } } }, { "notify", false } });
    MakeAgent();
    Sync("im", 1);
    Sync("al", 2);
    // The page at each table's end is asked for first: its message is new here.
    EXPECT_EQ(Queries(),
        (std::vector<Json> { Query("im", 40), Query("im", 2), Query("im", 0), Query("im", 2), Query("al", 30),
            Query("al", 0), Query("al", 0) }));
    ASSERT_EQ(completions.size(), 2u);
    for (const TCompletion& completion : completions) {
        EXPECT_TRUE(completion.WorkResult);
        EXPECT_EQ(completion.WorkErrCode, -1);
    }
    EXPECT_EQ(Stored(), restarted);
    EXPECT_EQ(commonIds, std::vector<std::string> { "BR0" });
    ExpectIniText("[MsgSyncAgent]\nLastPrivSeq=3\nLastCommSeq=1\n");

    const std::vector<std::string> next = Inject(2);
    Sync("im", 3);
    EXPECT_EQ(Stored().size(), restarted.size() + next.size());
    ExpectIniText("[MsgSyncAgent]\nLastPrivSeq=5\nLastCommSeq=1\n");
}

// A server that lags one message behind the device's numbers (a replica)
// answers with a sequence reset ending just below them: the page at its end
// holds what the handlers had, and each table follows it from there rather
// than syncing it again from its start, run after run.
TEST_F(MsgSyncAgentTest, ATableThatLagsIsFollowedAndNotSyncedAgainFromItsStart)
{
    const std::vector<std::string> ids = Inject(6);
    InjectCommon(3);
    MakeAgent();
    Sync("im", 1);
    Sync("al", 2);
    heldIds.insert(ids.begin(), ids.end());
    server.clearLog();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        for (const auto& [table, end] : { std::pair { "im", 5 }, std::pair { "al", 2 } })
            server.script(kMsgSyncPath,
                StandInServer::onlyFor(
                    { { "tbl", table } }, { { "reply", { { "result", 2 }, { "seq", end } } } }));
        Sync("im", completions.size() + 1);
        Sync("al", completions.size() + 1);
        EXPECT_EQ(agent->getLastPrivSeq(), 6);
        EXPECT_EQ(agent->getLastCommSeq(), 3);
        EXPECT_TRUE(completions.back().WorkResult);
    }
    // Two queries a run: the reset and the page at the end, as following it would.
    std::vector<Json> expected;
    for (int run = 0; run < 3; ++run)
        expected.insert(expected.end(), { Query("im", 6), Query("im", 4), Query("al", 3), Query("al", 1) });
    EXPECT_EQ(Queries(), expected);
    ExpectIniText("[MsgSyncAgent]\nLastPrivSeq=6\nLastCommSeq=3\n");
}

TEST_F(MsgSyncAgentTest, RestoreModeLastsUntilARunInItSucceedsAndAWaitingTableIsNotQueuedTwice)
{
    const std::string restored = "[MsgSyncAgent]\nLastPrivSeq=1\nLastCommSeq=0\nRestoreMode=1\n";
    testsupport::writeFile(folder + syncini::kMsgSyncFileName, restored);
    Inject(2);
    MakeAgent();
    EXPECT_TRUE(agent->getIsRestoreMode());
    EXPECT_EQ(IniText(), restored);

    // A run that fails keeps the mode, also across a restart.
    server.script(kMsgSyncPath, { { "action", "reset" } }, 2);
    Sync("im", 1);
    EXPECT_FALSE(completions[0].WorkResult);
    EXPECT_TRUE(agent->getIsRestoreMode());
    agent.reset();
    EXPECT_EQ(IniText(), restored);
    completions.clear();
    MakeAgent();
    EXPECT_TRUE(agent->getIsRestoreMode());
    server.call("/log/clear");

    // The worker is held by a slow "al" query while "im" is asked for three times.
    server.script(kMsgSyncPath, { { "delayMs", 400 } });
    agent->requestSync("al");
    agent->requestSync("im");
    agent->requestSync("im");
    agent->requestSync("xx"); // no such table
    ASSERT_TRUE(testsupport::waitUntil([&] { return completions.size() >= 2; }));
    Sync("im", 3);

    EXPECT_EQ(Queries(), (std::vector<Json> { Query("al", 0), Query("im", 1, true), Query("im", 2) }));
    EXPECT_EQ(completions.size(), 3u);
    EXPECT_FALSE(agent->getIsRestoreMode());
    EXPECT_NE(IniText().find("RestoreMode=0\n"), std::string::npos);
}

// The main thread takes a common batch while the worker waits. A handler that
// switches the agent off or frees it (a sign-out) must not wait for that
// worker, and the batch counts as not taken: the next run asks for it again.
TEST_F(MsgSyncAgentTest, CommonHandlerMaySwitchTheAgentOffOrFreeIt)
{
    InjectCommon(3);
    const std::pair<const char*, std::function<void()>> cases[] = {
        { "switched off", [this] { agent->SetActive(false); } },
        { "freed", [this] { agent.reset(); } },
    };
    for (const auto& [name, leave] : cases) {
        SCOPED_TRACE(name);
        agent.reset();
        QFile::remove(folder + syncini::kMsgSyncFileName);
        commonIds.clear();
        completions.clear();
        MakeAgent();
        bool left = false;
        agent->setOnSyncALMsgParse([&, leave = leave](const Json& aList) {
            for (const Json& msg : aList)
                commonIds.push_back(msg.value("id", ""));
            leave();
            left = true;
            return true;
        });
        agent->requestSync("al");
        ASSERT_TRUE(testsupport::waitUntil([&] { return left; }));
        EXPECT_EQ(commonIds, (std::vector<std::string> { "BR0", "BR1" }));
        EXPECT_TRUE(completions.empty());
        if (agent) {
            EXPECT_EQ(agent->getLastCommSeq(), -1);
        }
        EXPECT_EQ(IniText().find("LastCommSeq=2"), std::string::npos);

        agent.reset();
        MakeAgent();
        Sync("al", 1);
        EXPECT_TRUE(completions[0].WorkResult);
        EXPECT_EQ(commonIds, (std::vector<std::string> { "BR0", "BR1", "BR0", "BR1", "BR2" }));
    }
}

// A main thread that does not come to take a common batch holds the worker
// only for the hand-over time-out; the batch is withdrawn and not handed over
// later.
TEST_F(MsgSyncAgentTest, CommonBatchNotTakenInTimeEndsTheRun)
{
    server.call(
        "/common/inject", { { "domain", "b.com" }, { "msg", { { "id", "BR0" } } }, { "notify", false } });
    MakeAgent(false);
    agent->setALHandOverTimeout(std::chrono::milliseconds(50));
    agent->SetActive(true);
    agent->requestSync("al");
    // The main loop does not run meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (agent->AsyncMsgQ().Count() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(agent->AsyncMsgQ().Count(), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return completions.size() == 1; }));
    EXPECT_FALSE(completions[0].WorkResult);
    EXPECT_TRUE(commonIds.empty());
    EXPECT_EQ(agent->getLastCommSeq(), -1);
}

// Runs that stop part-way - a server restart, a store that refuses or fails
// a batch - lose no message: each is stored exactly once, in order, because
// the marker moves only after its batch was stored.
TEST_F(MsgSyncAgentTest, RunsThatStopPartWayLoseNoMessage)
{
    struct Case {
        const char* name;
        int resetAfter; // the sync queries answered before the server restarts
        std::function<void(int aBatch)> onBatch; // before the batch is stored
        bool refuse;
    };
    const Case cases[] = {
        { "server restart", 2, {}, false }, // the third query and its resend are cut off
        // The batches after the refused one are fetched and waiting by then.
        { "store refuses", 0,
            [this](int aBatch) {
                if (aBatch == 1)
                    server.waitRequests(kMsgSyncPath, 4);
            },
            true },
        { "store fails", 0,
            [](int aBatch) {
                if (aBatch == 3)
                    throw EQuenzaError("database is locked");
            },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.call("/script/clear");
        server.clearLog();
        agent.reset();
        QFile::remove(folder + syncini::kMsgSyncFileName);
        batches = 0;
        stored.clear();
        completions.clear();
        imHandler = [&c](int aBatch) {
            if (c.onBatch)
                c.onBatch(aBatch);
            return !(c.refuse && aBatch == 2);
        };
        const std::vector<std::string> ids
            = { "ID20010", "ID20011", "ID20012", "ID20013", "ID20014", "ID20015", "ID20016" };
        if (injected == 0) {
            injected = 10;
            ASSERT_EQ(Inject(7), ids);
        }
        if (c.resetAfter > 0)
            server.script(kMsgSyncPath, { { "action", "reset" }, { "after", c.resetAfter } }, 2);
        MakeAgent();
        const size_t pausesBefore = clock->PauseCount();

        Sync("im", 1);
        EXPECT_FALSE(completions[0].WorkResult);
        EXPECT_LT(Stored().size(), ids.size());
        ExpectIniText("[MsgSyncAgent]\nLastPrivSeq=" + std::to_string(Stored().size()) + "\n");
        ASSERT_TRUE(testsupport::waitUntil([&] { return clock->PauseCount() > pausesBefore; }));

        // The next notice asks again (and ends the worker's pause).
        Sync("im", 2);
        EXPECT_TRUE(completions[1].WorkResult);
        EXPECT_EQ(Stored(), ids);
        ExpectIniText("[MsgSyncAgent]\nLastPrivSeq=7\n");
    }
}

// The next batch is on its way while one is stored; the marker still moves
// only past stored batches.
TEST_F(MsgSyncAgentTest, TheNextBatchIsFetchedWhileOneIsStored)
{
    const std::vector<std::string> ids = Inject(5);
    std::vector<std::string> markersWhileStoring;
    bool fetchedBeside = false;
    imHandler = [&](int aBatch) {
        if (aBatch == 1) // the store thread waits here; the worker asks on
            fetchedBeside = server.waitRequests(kMsgSyncPath, 2, std::chrono::seconds(5)).size() >= 2;
        markersWhileStoring.push_back(IniText());
        return true;
    };
    MakeAgent();
    Sync("im", 1);
    EXPECT_TRUE(fetchedBeside);
    EXPECT_TRUE(completions[0].WorkResult);
    EXPECT_EQ(Stored(), ids);
    EXPECT_EQ(Queries(), (std::vector<Json> { Query("im", -1), Query("im", 2), Query("im", 4) }));
    // Before batch 2 is stored the file holds no number past batch 1's (whose
    // write goes on beside the fetch), never the one fetched beside it.
    ASSERT_EQ(markersWhileStoring.size(), 3u);
    EXPECT_TRUE(markersWhileStoring[1].empty() || markersWhileStoring[1] == "[MsgSyncAgent]\nLastPrivSeq=2\n")
        << markersWhileStoring[1];
    ExpectIniText("[MsgSyncAgent]\nLastPrivSeq=5\n");
}

// Writing the number file (a synced save) is the agent's own work: neither
// the next page, nor the run's report, nor the next run (a push arriving just
// after one) waits for it. The file trails the number meanwhile, and then
// catches up with the last stored page.
TEST_F(MsgSyncAgentTest, PagesAndRunsGoOnWhileTheNumberFileIsBusy)
{
    std::vector<std::string> ids = Inject(5);
    MakeAgent();
    {
        const std::lock_guard<std::mutex> busy(TSyncIni::FileLock(folder + syncini::kMsgSyncFileName));
        Sync("im", 1);
        EXPECT_EQ(server.waitRequests(kMsgSyncPath, 3, std::chrono::seconds(30)).size(), 3u);
        EXPECT_EQ(Stored(), ids);

        const std::vector<std::string> pushed = Inject(1);
        ids.insert(ids.end(), pushed.begin(), pushed.end());
        Sync("im", 2);
        ASSERT_EQ(completions.size(), 2u);
        EXPECT_TRUE(completions[0].WorkResult);
        EXPECT_TRUE(completions[1].WorkResult);
        EXPECT_EQ(Stored(), ids);
        EXPECT_EQ(agent->getLastPrivSeq(), 6);
        EXPECT_EQ(IniText(), "");
    }
    ExpectIniText("[MsgSyncAgent]\nLastPrivSeq=6\n");
}

// A worker parses and stores its private batches on one thread of its own,
// run after run, not on a new thread per batch.
TEST_F(MsgSyncAgentTest, EveryPrivateBatchIsStoredOnTheWorkersOneStoreThread)
{
    std::vector<std::string> ids = Inject(5);
    std::atomic<int> storeThreads { 0 };
    imHandler = [&](int) {
        thread_local bool counted = false;
        if (!counted) {
            counted = true;
            ++storeThreads;
        }
        return true;
    };
    MakeAgent();
    Sync("im", 1);
    const std::vector<std::string> more = Inject(3);
    ids.insert(ids.end(), more.begin(), more.end());
    Sync("im", 2);
    EXPECT_TRUE(completions[0].WorkResult);
    EXPECT_TRUE(completions[1].WorkResult);
    EXPECT_EQ(Stored(), ids);
    EXPECT_EQ(batches, 5);
    EXPECT_EQ(storeThreads, 1);
}

// Replies that must not move a marker the wrong way or loop.
TEST_F(MsgSyncAgentTest, OddRepliesEndTheRunWithoutLooping)
{
    const Json batch = Json::array({ { { "id", "X1" } } });
    struct Case {
        const char* name;
        std::vector<Json> replies; // scripted, in order
        size_t queries;
        qint64 marker;
        int errCode;
        bool result;
        bool paused;
        int handed; // batches that reached the parser
        std::set<std::string> held = {}; // ids the handlers had before
    };
    const Json lagging = Json::array({ { { "id", "X1" }, { "seq", 3 } } });
    const std::vector<Case> cases = {
        { "moremsg without a new seq",
            { { { "result", 0 }, { "seq", 14 }, { "moremsg", true }, { "msglist", batch } },
                { { "result", 0 }, { "seq", 14 }, { "moremsg", true } } },
            2, 14, -1, false, true, 1 },
        { "moremsg without seq", { { { "result", 0 }, { "moremsg", true } } }, 1, 10, -1, false, true, 0 },
        { "lower seq", { { { "result", 0 }, { "seq", 5 }, { "msglist", batch } } }, 1, 10, -1, true, false,
            1 },
        // The table begins past the number asked now: the number follows it up.
        { "sequence reset upward", { { { "result", 2 }, { "seq", 20 }, { "moremsg", true } } }, 1, 20, 2,
            false, false, 0 },
        { "sequence reset at the number asked", { { { "result", 2 }, { "seq", 10 } } }, 1, 10, 2, false,
            false, 0 },
        // The server lags: the message at its end is one the handlers had.
        { "sequence reset downward, the end held",
            { { { "result", 2 }, { "seq", 3 } }, { { "result", 0 }, { "seq", 3 }, { "msglist", lagging } } },
            2, 3, -1, true, false, 1, { "X1" } },
        // The table started again: another message at its end, or none.
        { "sequence reset downward, the end new",
            { { { "result", 2 }, { "seq", 3 } }, { { "result", 0 }, { "seq", 3 }, { "msglist", lagging } } },
            3, 0, -1, true, false, 0 },
        { "sequence reset downward, no message at the end",
            { { { "result", 2 }, { "seq", 3 } }, { { "result", 0 }, { "seq", 3 } } }, 3, 0, -1, true, false,
            0 },
        { "sequence reset downward twice",
            { { { "result", 2 }, { "seq", 3 } }, { { "result", 2 }, { "seq", 1 } } }, 2, 10, 2, false, false,
            0 },
        { "sequence reset below zero", { { { "result", 2 }, { "seq", -5 } } }, 1, 10, 2, false, false, 0 },
        { "protocol mismatch", { { { "result", 99 }, { "moremsg", true } } }, 1, 10, 99, false, false, 0 },
        { "no result", { { { "seq", 30 }, { "msglist", batch } } }, 1, 10, -1, false, false, 0 },
        { "msglist an object", { { { "result", 0 }, { "seq", 12 }, { "msglist", { { "id", "X1" } } } } }, 1,
            10, -1, false, true, 0 },
        { "msglist with a number",
            { { { "result", 0 }, { "seq", 12 }, { "msglist", Json::array({ { { "id", "X1" } }, 5 }) } } }, 1,
            10, -1, false, true, 0 },
        { "msglist a text", { { { "result", 0 }, { "seq", 12 }, { "msglist", "X1" } } }, 1, 10, -1, false,
            true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent.reset();
        server.call("/log/clear");
        completions.clear();
        batches = 0;
        testsupport::writeFile(folder + syncini::kMsgSyncFileName, "[MsgSyncAgent]\nLastPrivSeq=10\n");
        for (const Json& reply : c.replies)
            server.script(kMsgSyncPath, { { "reply", reply } });
        heldIds = c.held;
        MakeAgent();
        const size_t pausesBefore = clock->PauseCount();

        Sync("im", 1);
        EXPECT_EQ(Queries().size(), c.queries);
        EXPECT_EQ(agent->getLastPrivSeq(), c.marker);
        ExpectIniText("[MsgSyncAgent]\nLastPrivSeq=" + std::to_string(c.marker) + "\n");
        EXPECT_EQ(completions[0].WorkErrCode, c.errCode);
        EXPECT_EQ(completions[0].WorkResult, c.result);
        EXPECT_EQ(batches, c.handed);
        if (c.paused) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return clock->PauseCount() > pausesBefore; }));
        }
    }
}

// One colleague's messages make a page far over the bound of a reply held in
// memory, and one message alone passes it: every message around them
// arrives, the large one is kept aside, the marker moves past both, and
// neither the page nor that message ever lies in memory whole.
TEST_F(MsgSyncAgentTest, APageOrAMessageOverTheReplyBoundNeitherStallsTheSyncNorLosesWhatFollows)
{
    constexpr int64_t kBound = int64_t(8) << 20;
    constexpr int kLargeBody = 700 << 10;
    constexpr int kPageSize = 50;
    const commtest::MaxReplySize bound(kBound);
    server.call("/config/set", { { "pageSize", kPageSize } });
    std::vector<std::string> expected;
    const auto fill = [&](const std::string& aId, int aCount, size_t aBodySize, bool aExpected = true) {
        const Json msg = { { "id", aId }, { "scmd", "wr" }, { "from", "T200#lee@b.com" },
            { "to", "T100#kim@b.com" }, { "body", std::string(aBodySize, 'x') } };
        server.call("/msg/fill", { { "count", aCount }, { "msg", msg } });
        for (int n = 0; aExpected && n < aCount; ++n)
            expected.push_back(aId + "." + std::to_string(n));
    };
    fill("A", kPageSize, 10);
    fill("B", kPageSize, kLargeBody); // a page of 35 MB
    fill("C", 1, kBound, false); // with its members, past the bound
    fill("D", kPageSize - 1, 10);
    fill("E", 3, 10);
    MakeAgent(false);
    // A loaded stand-in may take long to make a page of 35 MB.
    agent->RestClient().setResponseTimeOut(60000);
    agent->SetActive(true);
    ASSERT_TRUE(testsupport::resetPeakResident());
    const long long residentBefore = testsupport::residentKiB();

    agent->requestSync("im");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !completions.empty(); }, std::chrono::minutes(2)));
    const long long peakGrowthKiB = testsupport::peakResidentKiB() - residentBefore;

    EXPECT_TRUE(completions[0].WorkResult) << completions[0].WorkErrMsg.toStdString();
    EXPECT_EQ(Stored(), expected);
    EXPECT_EQ(agent->getLastPrivSeq(), 3 * kPageSize + 3);
    ExpectIniText("[MsgSyncAgent]\nLastPrivSeq=" + std::to_string(3 * kPageSize + 3) + "\n");
    const std::string kept = testsupport::readFile(folder + "keptmessages.txt");
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 1);
    EXPECT_NE(kept.find(R"("id":"C.0")"), std::string::npos);
    EXPECT_GT(kept.size(), size_t(kBound));
    std::cout << "peak memory growth of the sync: " << peakGrowthKiB / 1024 << " MiB" << std::endl;
    if (!testsupport::freedMemoryIsQuarantined()) {
        EXPECT_LT(peakGrowthKiB, kPageSize * kLargeBody / 1024); // less than the page itself
    }
}

TEST_F(MsgSyncAgentTest, AnUnauthorisedSessionEndsTheRunWith97)
{
    MakeAgent();
    server.call("/session/close", { { "talkid", "T100" }, { "stid", user.account.stid.toStdString() } });
    Sync("im", 1);
    EXPECT_EQ(completions[0].WorkErrCode, 97);
    EXPECT_EQ(Queries().size(), 1u); // 401 is not sent again
}

TEST_F(MsgSyncAgentTest, APublicDeviceNeitherReadsNorWritesTheFile)
{
    testsupport::writeFile(
        folder + syncini::kMsgSyncFileName, "[MsgSyncAgent]\nLastPrivSeq=1\nRestoreMode=1\n");
    Inject(3);
    MakeAgent(false);
    agent->setIsPubDev(true);
    agent->SetLastPrivSeq(2); // as the session applies the stored numbers
    agent->SetActive(true);
    Sync("im", 1);
    EXPECT_EQ(Queries(), std::vector<Json> { Query("im", 2) });
    EXPECT_EQ(agent->getLastPrivSeq(), 3);
    agent.reset();
    EXPECT_EQ(IniText(), "[MsgSyncAgent]\nLastPrivSeq=1\nRestoreMode=1\n");
}

} // namespace
