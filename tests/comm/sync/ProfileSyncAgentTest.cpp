// The profile sync agent against the stand-in server: paging on the reply's
// date, the dates in profilesync.ini, odd replies and the request queue.
#include "comm/sync/ClientProfileSyncAgent.h"

#include "SyncTestSupport.h"
#include "foundation/base/SyncIni.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Json = nlohmann::ordered_json;
using synctest::TCompletion;
using testsupport::StandInServer;

// Runs the profile sync agent against a local server and compares the queries it sent, the
// statuses it delivered and the dates it left in memory and in its ini file. The fixture builds
// the agent with callbacks that record each finished run, and its helpers start a run, wait for it
// and read the server's log. Activation reads the ini file, so a test writes the file and sets the
// account flags before it activates the agent. Clearing the server log or the recorded runs
// between steps restarts the counts that the expectations index into.
constexpr const char* kProfSyncPath = "/talkex/requestprofsync";
const std::string kDefaultDate = "2015-01-01 00:00:00.000 00000";

class ProfileSyncAgentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One entry per reply forces paging: three changed profiles take three queries.
        server.call("/config/set", { { "pageSize", 1 } });
        for (const char* talkId : { "T200", "T300", "T400" })
            server.addUser(std::string("u") + talkId + "@b.com", talkId);
        folder = user.home.file("account/");
        QDir().mkpath(folder);
    }

    // Runs before the fixture's members are destroyed, so the agent goes while the server and the
    // vectors its callbacks write to still exist.
    void TearDown() override { agent.reset(); }

    // Pass false to set account flags first, then activate by hand. A test that calls this
    // repeatedly resets the old agent beforehand, as the assignment alone would build the new one
    // while the old one still lived.
    void MakeAgent(bool aActivate = true)
    {
        agent = synctest::MakeSyncAgent<TClientProfileSyncAgent>(server, user, kProfSyncPath, folder, clock);
        // The field is read at each call, so a test moves the agent's time just by assigning to
        // it.
        agent->setNowSource([this] { return now; });
        synctest::ParseProfilesAsTheSession(*agent);
        agent->setOnWorkComplete([this](const TAgtReqStatus& aStatus, bool aIsIMSync) {
            // Casting to a reference throws if the status has another type, so a wrong status
            // cannot be read by mistake.
            const auto& status = dynamic_cast<const TProfileSyncAgtStatus&>(aStatus);
            // Each run adds one entry to completions, lastSync and parsed, so the same index means
            // the same run in all three.
            completions.push_back(
                { status.getWorkResult(), status.getWorkErrCode(), status.getWorkErrMsg(), aIsIMSync });
            lastSync.push_back({ status.getLastSyncType(), status.getLastSyncDate() });
            QStringList keys;
            if (const TSyncProfileParser* parser = status.getParserObj()) {
                for (const auto& entry : parser->ProfileList())
                    keys << entry.first;
                // Both states are folded into one number: user state 1 with device state 1 gives
                // 3, user state 6 with device state 0 gives 12.
                for (const auto& entry : parser->StatusList())
                    keys << entry.first + "="
                            + QString::number(
                                entry.second.getUserState() * 2 + entry.second.getDeviceState());
            }
            // Without a parser, or with empty lists, this records an empty string, which is what
            // the failing cases compare with.
            parsed.push_back(keys.join(u','));
            // The session keeps the dates once it has stored the profiles; here at once.
            if (keepDates)
                agent->KeepSyncedDates(status.getReachedProfDate(), status.getReachedStaDate());
        });
        if (aActivate)
            agent->SetActive(true);
    }

    // aCompletions is the total since completions was last cleared, not the number of new runs:
    // the second sync of a test passes 2.
    void Sync(ESyncType aType, const QString& aManualDate, size_t aCompletions)
    {
        agent->requestSync("pa", aType, aManualDate);
        ASSERT_TRUE(testsupport::waitUntil([&] { return completions.size() >= aCompletions; }));
    }

    // Returns the bodies in log order, counted from the last /log/clear. An entry without a body
    // becomes a null value, so it still counts but matches no expected query.
    std::vector<Json> Queries() const
    {
        std::vector<Json> bodies;
        for (const Json& entry : server.log(0, kProfSyncPath))
            bodies.push_back(entry.value("body", Json()));
        return bodies;
    }

    std::string IniText() const { return testsupport::readFile(folder + syncini::kProfileSyncFileName); }

    // Members are built in this order and destroyed in reverse: the user needs the server, and the
    // agent, declared last, goes first.
    StandInServer server;
    commtest::SignedInUser user { server, "kim@b.com", "T100" };
    QString folder;
    std::shared_ptr<synctest::TSignalOnlyClock> clock = std::make_shared<synctest::TSignalOnlyClock>();
    std::chrono::steady_clock::time_point now {};
    std::vector<TCompletion> completions;
    std::vector<std::pair<ESyncType, QString>> lastSync;
    std::vector<QString> parsed;
    // When false, the completion callback leaves the reached dates unsaved and the test calls
    // KeepSyncedDates itself.
    bool keepDates = true;
    std::unique_ptr<TClientProfileSyncAgent> agent;
};

// ordered_json keeps insertion order and compares by it, so the date has to go in between synctype
// and ver. An empty aDate leaves the field out.
Json Query(int aSyncType, const std::string& aDate)
{
    Json query = { { "talkid", "T100" }, { "tbl", "pa" }, { "synctype", aSyncType } };
    if (!aDate.empty())
        query["date"] = aDate;
    query["ver"] = 2;
    return query;
}

TEST_F(ProfileSyncAgentTest, PagesOnTheDateEachReplyReturnsAndKeepsTheLastOne)
{
    MakeAgent();
    // Catch up with the profiles and states the users came with.
    Sync(stProfileOnly, {}, 1);
    Sync(stStateOnly, {}, 2);
    const std::string caughtUpProfiles = agent->getLastDomProfDate().toStdString();
    const std::string caughtUpStates = agent->getLastDomStaDate().toStdString();
    EXPECT_NE(caughtUpProfiles, kDefaultDate);

    // The profiles change in the order T300, T200, T400, which differs from the order of the ids,
    // so the parsed list shows that results follow the change dates.
    std::vector<std::string> profileDates;
    for (const char* talkId : { "T300", "T200", "T400" })
        profileDates.push_back(server.call(
            "/profile/set", { { "talkid", talkId }, { "profile", { { "name", talkId } } } })["date"]);
    const std::string stateDate1
        = server.call("/state/set", { { "talkid", "T200" }, { "state", 3 } })["date"];
    const std::string stateDate2
        = server.call("/state/set", { { "talkid", "T300" }, { "state", 12 } })["date"];
    // Drops the catch-up queries, so the log holds only the paging under test.
    server.call("/log/clear");

    // The first query asks from the caught-up date and gets T300 with profileDates[0]; the second
    // asks from that and gets T200; the third asks from profileDates[1] and gets T400. No query
    // goes out for profileDates[2], which ends up as the agent's date.
    Sync(stProfileOnly, {}, 3);
    EXPECT_EQ(Queries(),
        (std::vector<Json> {
            Query(1, caughtUpProfiles), Query(1, profileDates[0]), Query(1, profileDates[1]) }));
    EXPECT_TRUE(completions[2].WorkResult);
    EXPECT_EQ(parsed[2], "T300,T200,T400");
    // The status carries the date of the first reply, while the agent's own date has moved on to
    // that of the last.
    EXPECT_EQ(lastSync[2], std::make_pair(stProfileOnly, QString::fromStdString(profileDates[0])));
    EXPECT_EQ(agent->getLastDomProfDate().toStdString(), profileDates[2]);

    // A manual date is asked from once; the following batches from the reply's date.
    server.call("/log/clear");
    Sync(stStateOnly, QString::fromStdString(caughtUpStates), 4);
    EXPECT_EQ(Queries(), (std::vector<Json> { Query(2, caughtUpStates), Query(2, stateDate1) }));
    EXPECT_EQ(parsed[3], "T200=3,T300=12");
    EXPECT_EQ(agent->getLastDomStaDate().toStdString(), stateDate2);
    EXPECT_FALSE(completions[3].IsIMSync);
    // The whole text is compared, so both dates must be there and nothing else.
    EXPECT_EQ(IniText(),
        "[ProfileSyncAgent]\nLastDomProfDate=" + profileDates[2] + "\nLastDomStaDate=" + stateDate2 + "\n");
}

// Every case starts from a file holding the kept date and plays scripted replies to one profile
// sync. The run must stop after the expected number of queries, and the date may move only where
// the case says so.
TEST_F(ProfileSyncAgentTest, OddRepliesNeitherKeepEmptyDatesNorLoop)
{
    const std::string kept = "2016-01-01 00:00:00.000 00000";
    const std::string later = "2016-02-02 00:00:00.000 00000";
    const Json profiles = Json::array({ { { "ftalkid", "T200" } } });
    struct Case {
        const char* name;
        std::vector<Json> replies;
        size_t queries;
        std::string profDate;
        int errCode;
        bool result;
        QString parsed;
    };
    // An error code of -1 goes with every reply whose result is 0, even where the run fails;
    // otherwise the reply's own result is reported. In the case of the date not moving, the first
    // query asks from kept and gets later, the second asks from later and gets later again, and
    // the run ends there: two queries, later retained, result false.
    const std::vector<Case> cases = {
        { "no date", { { { "result", 0 }, { "synctype", 1 }, { "msglist", profiles } } }, 1, kept, -1, true,
            "T200" },
        { "empty date", { { { "result", 0 }, { "synctype", 1 }, { "date", "" }, { "msglist", profiles } } },
            1, kept, -1, true, "T200" },
        { "moremsg, date not moving",
            { { { "result", 0 }, { "moremsg", true }, { "synctype", 1 }, { "date", later } },
                { { "result", 0 }, { "moremsg", true }, { "synctype", 1 }, { "date", later } } },
            2, later, -1, false, "" },
        { "moremsg without date", { { { "result", 0 }, { "moremsg", true }, { "synctype", 1 } } }, 1, kept,
            -1, false, "" },
        { "other result with moremsg", { { { "result", 5 }, { "moremsg", true } } }, 1, kept, 5, false, "" },
        { "unauthorised", { { { "result", 97 } } }, 1, kept, 97, false, "" },
        { "sync type 7 reads as 0",
            { { { "result", 0 }, { "synctype", 7 }, { "date", later }, { "msglist", profiles } } }, 1, kept,
            -1, true, "T200" },
        { "profiles not a list",
            { { { "result", 0 }, { "synctype", 1 }, { "date", later },
                { "msglist", { { "ftalkid", "T200" } } } } },
            1, kept, -1, false, "" },
        { "profile list with a text",
            { { { "result", 0 }, { "synctype", 1 }, { "date", later },
                { "msglist", Json::array({ { { "ftalkid", "T200" } }, "T300" }) } } },
            1, kept, -1, false, "" },
        { "states as a list",
            { { { "result", 0 }, { "synctype", 2 }, { "date", later }, { "msglist", profiles } } }, 1, kept,
            -1, false, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old agent has to go before the vectors are cleared and the file is rewritten, so
        // that nothing of the previous case reaches this one. Clearing also makes index 0 mean
        // this case's run.
        agent.reset();
        server.call("/log/clear");
        completions.clear();
        parsed.clear();
        testsupport::writeFile(
            folder + syncini::kProfileSyncFileName, "[ProfileSyncAgent]\nLastDomProfDate=" + kept + "\n");
        for (const Json& reply : c.replies)
            server.script(kProfSyncPath, { { "reply", reply } });
        MakeAgent();

        Sync(stProfileOnly, {}, 1);
        EXPECT_EQ(Queries().size(), c.queries);
        EXPECT_EQ(Queries().front(), Query(1, kept));
        EXPECT_EQ(agent->getLastDomProfDate().toStdString(), c.profDate);
        // Also shows that a profile sync adds no line for a state date it never reached.
        EXPECT_EQ(IniText(), "[ProfileSyncAgent]\nLastDomProfDate=" + c.profDate + "\n");
        EXPECT_EQ(completions[0].WorkErrCode, c.errCode);
        EXPECT_EQ(completions[0].WorkResult, c.result);
        EXPECT_EQ(parsed[0], c.parsed);
    }
}

// The session applies the profiles when it gets the run's status on the main
// thread; only then does the next run ask from the dates, and the file keeps
// them only once the owner says the profiles are stored. A run whose status
// is dropped (the agent was switched off first) is fetched again by the next run.
TEST_F(ProfileSyncAgentTest, DatesMoveOnlyOnceTheOwnerTookTheProfiles)
{
    keepDates = false;
    MakeAgent();
    agent->requestSync("pa", stProfileOnly, {});
    // The main loop does not run meanwhile: the status waits for its delivery.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Only sleeps and reads the queue's count, for at most ten seconds, so the status stays queued
    // instead of reaching the callback.
    while (agent->AsyncMsgQ().Count() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(agent->AsyncMsgQ().Count(), 1);
    EXPECT_EQ(agent->getLastDomProfDate().toStdString(), kDefaultDate);
    // Switching off discards the queued status: no completion is recorded and the date stays at
    // the default.
    agent->SetActive(false);
    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(agent->getLastDomProfDate().toStdString(), kDefaultDate);
    // The log is not cleared, so the repeated run should add as many queries again, and its first
    // one sits at index firstRun. That query asking from the default date proves the dropped run
    // moved nothing.
    const size_t firstRun = Queries().size();

    agent->SetActive(true);
    Sync(stProfileOnly, {}, 1);
    const std::vector<Json> queries = Queries();
    ASSERT_EQ(queries.size(), 2 * firstRun);
    EXPECT_EQ(queries[firstRun], Query(1, kDefaultDate));
    for (const char* talkId : { "T200", "T300", "T400" })
        EXPECT_TRUE(parsed[0].split(u',').contains(QLatin1String(talkId))) << parsed[0].toStdString();
    // With keepDates false the date in memory has advanced, but the file must not show it yet.
    const std::string reached = agent->getLastDomProfDate().toStdString();
    EXPECT_NE(reached, kDefaultDate);
    EXPECT_EQ(IniText().find("LastDomProfDate=" + reached), std::string::npos)
        << "kept before the owner stored the profiles";

    // Stands in for the owner reporting the profiles as stored; only now does the date reach the
    // file.
    agent->KeepSyncedDates(QString::fromStdString(reached), QString());
    EXPECT_NE(IniText().find("LastDomProfDate=" + reached), std::string::npos);
}

TEST_F(ProfileSyncAgentTest, OneRequestPerSyncTypeWaitsAndManualSyncsKeepTheirInterval)
{
    server.call("/config/set", { { "pageSize", 50 } }); // one query per sync
    MakeAgent();
    // The worker is held by a slow first query while more requests come.
    server.script(kProfSyncPath, { { "delayMs", 400 } });
    agent->requestSync("pa", stProfileOnly, {});
    // Waiting for arrival makes sure the worker has taken the first request off the queue. Were it
    // still waiting there, it would count as the one waiting profile sync and the next would be
    // discarded.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !server.log(0, kProfSyncPath).empty(); })); // arrived, not answered
    server.call("/log/clear");
    agent->requestSync("pa", stStateOnly, "2017-01-01 00:00:00.000 00000");
    agent->requestSync("pa", stStateOnly, "2018-01-01 00:00:00.000 00000"); // discarded
    agent->requestSync("pa", stProfileOnly, {});
    agent->requestSync("pa", stProfileOnly, {}); // discarded
    // Three completions are the held query plus one accepted request of each type. The held query
    // was cleared from the log, so two remain there.
    ASSERT_TRUE(testsupport::waitUntil([&] { return completions.size() >= 3; }));
    std::vector<std::pair<int, std::string>> sent;
    for (const Json& q : Queries())
        sent.emplace_back(q.at("synctype"), q.value("date", ""));
    ASSERT_EQ(sent.size(), 2u);
    // The 2017 date shows that the request already waiting wins and the later one is dropped, not
    // merged into it. The date of the profile query is left unchecked, as it depends on what the
    // held run reached.
    EXPECT_EQ(sent[0], std::make_pair(2, std::string("2017-01-01 00:00:00.000 00000")));
    EXPECT_EQ(sent[1].first, 1);

    // Called every 5 s: a state sync at once and then whenever 480 whole seconds passed.
    const size_t before = completions.size();
    // Multiples of 480 up to 965 are 0, 480 and 960, so three syncs are due. At second 480 the
    // expected total is before + 480 / 480 + 1, that is before + 2.
    for (int second = 0; second <= 965; second += 5) {
        now = std::chrono::steady_clock::time_point {} + std::chrono::seconds(second);
        agent->requestSyncManual(480);
        // Each one is done before the next call, so none hides behind a waiting one.
        if (second % 480 == 0) {
            ASSERT_TRUE(testsupport::waitUntil([&] {
                return completions.size() == before + second / 480 + 1;
            })) << second;
        }
    }
    // A fixed pause, so that a sync started by one of the calls in between would still be counted.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(completions.size(), before + 3);
}

// Each case writes the same file, activates an agent with different account flags, and checks the
// dates and restore mode it took as well as the file it left behind.
TEST_F(ProfileSyncAgentTest, ActivationReadsTheFileAsTheAccountNeeds)
{
    const std::string stored = "2016-01-01 00:00:00.000 00000";
    const std::string file = "[ProfileSyncAgent]\nLastDomProfDate=" + stored + "\nLastDomStaDate=" + stored
        + "\nRestoreMode=1\n";
    struct Case {
        const char* name;
        bool needDomProfDate;
        bool pubDev;
        std::string profDate;
        std::string staDate;
        bool restore;
        std::string fileAfter;
    };
    // A normal account takes both dates and reports restore mode, while the file's flag is set
    // back to 0. Needing the profile date resets that date alone, in memory and in the file. A
    // public device starts from the defaults with restore mode off and leaves the file as it was.
    const Case cases[] = {
        { "restored", false, false, stored, stored, true,
            "[ProfileSyncAgent]\nLastDomProfDate=" + stored + "\nLastDomStaDate=" + stored
                + "\nRestoreMode=0\n" },
        { "profile never set up", true, false, kDefaultDate, stored, true,
            "[ProfileSyncAgent]\nLastDomProfDate=" + kDefaultDate + "\nLastDomStaDate=" + stored
                + "\nRestoreMode=0\n" },
        { "public device", false, true, kDefaultDate, kDefaultDate, false, file },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent.reset();
        testsupport::writeFile(folder + syncini::kProfileSyncFileName, file);
        // Left inactive because the two flags decide how activation treats the file, so they must
        // be set before SetActive.
        MakeAgent(false);
        agent->setIsNeedDomProfDate(c.needDomProfDate);
        agent->setIsPubDev(c.pubDev);
        agent->SetActive(true);
        EXPECT_EQ(agent->getLastDomProfDate().toStdString(), c.profDate);
        EXPECT_EQ(agent->getLastDomStaDate().toStdString(), c.staDate);
        EXPECT_EQ(agent->getIsRestoreMode(), c.restore);
        // The agent is destroyed before the file is read, so the comparison covers anything
        // written up to its end.
        agent.reset();
        EXPECT_EQ(IniText(), c.fileAfter);
    }
}

} // namespace
