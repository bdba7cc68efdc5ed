// Syncs cut short by a crash. A long private-table sync: the client process
// killed in the middle of the run and started again, or the server killed and
// back on the same ports with the same data while the client runs on; either
// way every message of the server's table ends in the store exactly once and
// the markers in msgsync.ini end at the server's numbers. A run's chart
// notice and handshakes, and a large company's profile syncs, killed at each
// step: the next start acts on and stores everything the cut run had not.
#include "core/orgchart/OrgChartMgr.h"
#include "core/session/SyncChain.h"
#include "core/session/TalkMgr.h"
#include "foundation/base/SyncIni.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/e2e/support/PeerClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

using namespace sessiontest;
using testsupport::StandInServer;
using testsupport::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kMessages = 50000;
constexpr int kPageSize = 100;
// Sync requests the server has answered before the crash: well inside the
// run of kMessages / kPageSize requests; the client is killed in kClientCrashes steps.
constexpr int kCrashAfterRequests = 150;
constexpr int kClientCrashes = 3;
constexpr auto kRunTimeout = std::chrono::seconds(240);
constexpr char kSyncPath[] = "/talkex/requestmsgsync";

// What the store file holds of the messages: how often each id is stored, and
// the rows of the recipient and search tables that belong with them.
struct TStoredMessages {
    std::map<std::string, int> Ids;
    long long RecipientRows = -1;
    long long SearchRows = -1;
};

TStoredMessages ReadStore(const QString& aDbFile)
{
    TStoredMessages stored;
    sqlite3* db = nullptr;
    if (sqlite3_open(aDbFile.toUtf8().constData(), &db) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT tm_msgid FROM talkmsg", -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                ++stored.Ids[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))];
        }
        sqlite3_finalize(stmt);
        const auto count = [&](const char* aSql) {
            long long rows = -1;
            if (sqlite3_prepare_v2(db, aSql, -1, &stmt, nullptr) == SQLITE_OK
                && sqlite3_step(stmt) == SQLITE_ROW)
                rows = sqlite3_column_int64(stmt, 0);
            sqlite3_finalize(stmt);
            return rows;
        };
        stored.RecipientRows = count("SELECT count(*) FROM talkmsgsub");
        stored.SearchRows = count("SELECT count(*) FROM talkmsgcontent");
    }
    sqlite3_close(db);
    return stored;
}

// The first column of a query's first row on the store file, as text; empty when none.
std::string StoreValue(const QString& aDbFile, const char* aSql)
{
    std::string value;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(aDbFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, aSql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW
            && sqlite3_column_text(stmt, 0))
            value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

// The user signed in once on this device; the session then runs from its
// stored account in a process of its own that the test kills.
class StoredSessionCrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AddUsers(server);
        server.call("/config/set", { { "pageSize", kPageSize } });
    }

    void TearDown() override { StopChild(); }

    // The first sign-in of the device, in this process; the session is then
    // freed (after aBeforeEnd) and only its stored account remains.
    void SignInOnce(const std::function<void(TTalkMgr&)>& aBeforeEnd = {})
    {
        TTalkMgr mgr(EndpointsOf(server));
        ASSERT_EQ(mgr.doLoginProcessInit(kMe), 0);
        ASSERT_EQ(
            mgr.doLoginProcess(QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0),
            0);
        ASSERT_TRUE(waitUntil([&] { return mgr.IsMsgSynced(); }, std::chrono::seconds(20)));
        accountFolder = mgr.AppSettingPath();
        if (aBeforeEnd)
            aBeforeEnd(mgr);
    }

    void StartChild()
    {
        testsupport::endWithTest(child);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(e2e::PeerClient::program(),
            { QStringLiteral("--run-stored"), QString::fromLatin1(kMe),
                QString::fromLatin1(StandInServer::host()), QString::number(server.httpPort()),
                QString::number(server.wsPort()) });
        ASSERT_TRUE(child.waitForStarted());
    }

    void StopChild()
    {
        if (child.state() == QProcess::NotRunning)
            return;
        child.kill();
        child.waitForFinished();
    }

    // The session process never ends by itself: a sanitizer report or a crash
    // ends the wait at once.
    bool ChildRuns()
    {
        QCoreApplication::processEvents();
        return child.state() == QProcess::Running;
    }

    // Makes the server hold every sync request after the next `aCount`, the
    // client's retries included, so that the run is surely still going when
    // the test kills a process, however fast or slow either side is.
    void HoldSyncAfterRequests(int aCount)
    {
        server.script(kSyncPath,
            { { "after", aCount }, { "delayMs", std::chrono::milliseconds(kRunTimeout).count() } },
            kMessages / kPageSize);
    }

    // Waits until the server has answered `aAnswered` message sync requests
    // and received the one after them, which it holds.
    void WaitHeldSyncRequest(int aAnswered)
    {
        const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
        const auto waitFor = [&](const std::function<bool()>& aDone) {
            while (!aDone()) {
                ASSERT_TRUE(ChildRuns()) << "the session process ended";
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the sync did not get going";
            }
        };
        // The request log counts a request once it is answered, and lists it once its body is read.
        waitFor([&] {
            return int(server.waitRequests(kSyncPath, aAnswered, std::chrono::seconds(1)).size())
                >= aAnswered;
        });
        waitFor([&] { return int(server.log(0, kSyncPath).size()) > aAnswered; });
    }

    qint64 Marker(const QString& aKey) const
    {
        return TSyncIni(accountFolder + syncini::kMsgSyncFileName)
            .ReadInt64(syncini::kMsgSyncSection, aKey, -1);
    }

    bool WaitMarkersAtServer()
    {
        const long long last = ServerPrivateSeq(server);
        const auto atServer = [&] { return Marker(syncini::kLastPrivSeq) >= last; };
        waitUntil([&] { return atServer() || !ChildRuns(); }, kRunTimeout);
        EXPECT_TRUE(ChildRuns()) << "the session process ended";
        return atServer();
    }

    QString StoreFile() const { return accountFolder + QStringLiteral("QuenzaV2.db3"); }
    QString SeqFile() const { return accountFolder + syncini::kMsgSyncFileName; }

    // The administrator's notice of a chart of one department.
    long long AnnounceChart(const std::string& aId, int aVersion, bool aNotify)
    {
        const Json chart = { { "ocver", aVersion }, { "ocdomain", kDomain },
            { "oclist", Json::array({ { { "nt", 0 }, { "nc", "000001" }, { "nn", "본사 " + aId } } }) } };
        return AnnounceOrgChart(server, aId, aVersion, chart, aNotify);
    }

    // The first sign-in, which takes a chart (version 1) into the store, so
    // that a start asks the administrator for none.
    void SignInWithChart()
    {
        SignInOnce([&](TTalkMgr& aMgr) {
            AnnounceChart("OC1", 1, true);
            ASSERT_TRUE(
                waitUntil([&] { return aMgr.OrgChartMgr() && aMgr.OrgChartMgr()->getOrgChartVer() == 1; },
                    kRunTimeout));
        });
    }

    // Whether the store has acted on kept message aMsgId: "0" or "1"; empty
    // when it keeps none of that id.
    std::string KeptRow(const std::string& aMsgId) const
    {
        return StoreValue(
            StoreFile(), ("SELECT ps_acted FROM pendingsyncmsg WHERE ps_msgid = '" + aMsgId + "'").c_str());
    }

    bool WaitAllActedOn()
    {
        const auto done = [&] {
            return StoreValue(StoreFile(), "SELECT count(*) FROM pendingsyncmsg WHERE ps_acted = 0") == "0";
        };
        waitUntil([&] { return done() || !ChildRuns(); }, kRunTimeout);
        return done();
    }

    // The session's profile answers to talk id aTo that the server was sent.
    Json AnswerRequests(const std::string& aTo) const
    {
        Json sent = Json::array();
        for (const Json& request : server.log(0, "/talkex/publishmsg"))
            if (request["body"].value("scmd", "") == "prb" && request["body"].value("to", "") == aTo)
                sent.push_back(request);
        return sent;
    }
    int ProfileAnswersSent(const std::string& aTo) const { return int(AnswerRequests(aTo).size()); }

    // Starts the session again after a colleague (aFrom, "talkid#userid") has
    // asked for the user's profile: that run's own request, which the test
    // waits for with WaitNextStartAnswered.
    void StartChildAfterRequest(const std::string& aFrom)
    {
        InjectProfileRequest(server, "HS" + aFrom.substr(0, aFrom.find('#')), aFrom);
        StartChild();
    }

    // The next start's own request is answered (aTalkId: the colleague's):
    // the run that brought it has ended, and so has every run before it; their
    // answers went out before this one.
    void WaitNextStartAnswered(const std::string& aTalkId)
    {
        ASSERT_TRUE(
            waitUntil([&] { return KeptProfileAnswers(server, aTalkId) == 1 || !ChildRuns(); }, kRunTimeout))
            << "the next start's own profile request was not answered";
    }

    testsupport::TempHome home;
    StandInServer server;
    QString accountFolder;
    QProcess child;
};

// A long private-table sync of a device signed in before the messages came.
class SyncCrashTest : public StoredSessionCrashTest {
protected:
    void SetUp() override
    {
        StoredSessionCrashTest::SetUp();
        // A new device starts at the server's marker, so the messages are filled after it.
        SignInOnce();
        FillPeerMessages(server, "BULK", kMessages);
        server.clearLog();
    }

    // Every message of the server's private table is stored exactly once, no
    // other is, and both markers equal the server's numbers.
    void ExpectStoreMatchesServer()
    {
        const auto table = server.call("/table/get", { { "talkid", kMyTalkId }, { "tbl", "im" } });
        const auto common = server.call("/table/get", { { "domain", kDomain }, { "tbl", "al" } });
        const TStoredMessages stored = ReadStore(StoreFile());
        int missing = 0, doubled = 0;
        for (const auto& message : table["messages"]) {
            const auto found = stored.Ids.find(message["id"].get<std::string>());
            missing += found == stored.Ids.end();
            doubled += found != stored.Ids.end() && found->second > 1;
        }
        EXPECT_EQ(table["messages"].size(), size_t(kMessages));
        EXPECT_EQ(missing, 0);
        EXPECT_EQ(doubled, 0);
        EXPECT_EQ(stored.Ids.size(), table["messages"].size()) << "only the server's messages are stored";
        EXPECT_EQ(stored.RecipientRows, kMessages);
        EXPECT_EQ(stored.SearchRows, kMessages);
        EXPECT_EQ(Marker(syncini::kLastPrivSeq), table["seq"].get<long long>());
        EXPECT_EQ(Marker(syncini::kLastCommSeq), common["seq"].get<long long>());
    }
};

TEST_F(SyncCrashTest, AClientKilledMidSyncResumesWithoutLosingOrDoublingAMessage)
{
    const qint64 start = Marker(syncini::kLastPrivSeq);
    qint64 marker = start;
    // Killed at a few points of the run, then left to finish it.
    for (int run = 0; run <= kClientCrashes; ++run) {
        SCOPED_TRACE(run);
        server.clearLog();
        const bool lastRun = run == kClientCrashes;
        if (!lastRun)
            HoldSyncAfterRequests(kCrashAfterRequests / kClientCrashes);
        StartChild();
        if (lastRun) {
            ASSERT_TRUE(WaitMarkersAtServer());
        } else {
            ASSERT_NO_FATAL_FAILURE(WaitHeldSyncRequest(kCrashAfterRequests / kClientCrashes));
            StopChild();
            server.call("/script/clear");
        }
        const auto syncs = server.log(0, kSyncPath);
        const auto firstPrivate = std::find_if(
            syncs.begin(), syncs.end(), [](const auto& aRequest) { return aRequest["body"]["tbl"] == "im"; });
        ASSERT_NE(firstPrivate, syncs.end());
        EXPECT_GE((*firstPrivate)["body"]["seq"].get<qint64>(), marker) << "each run resumes at the marker";
        if (lastRun)
            break;

        // The crash came mid-run, and the marker never passed what the store holds.
        marker = Marker(syncini::kLastPrivSeq);
        ASSERT_LT(marker, ServerPrivateSeq(server)) << "the run ended before the kill";
        EXPECT_GE(qint64(ReadStore(StoreFile()).Ids.size()), marker - start);
    }
    StopChild();
    ExpectStoreMatchesServer();
}

TEST_F(SyncCrashTest, AServerKilledMidSyncAndBackOnItsPortsLetsTheClientFinish)
{
    HoldSyncAfterRequests(kCrashAfterRequests);
    StartChild();
    ASSERT_NO_FATAL_FAILURE(WaitHeldSyncRequest(kCrashAfterRequests));
    server.crashAndRestart();
    ASSERT_LT(Marker(syncini::kLastPrivSeq), ServerPrivateSeq(server)) << "the run ended before the kill";

    ASSERT_TRUE(WaitMarkersAtServer());
    EXPECT_FALSE(server.log(0, kSyncPath).empty()) << "the run finished on the new server";
    StopChild();
    ExpectStoreMatchesServer();
}

} // namespace

namespace {

// A chart notice of the administrator and a colleague's profile request come
// on the first page of a long run; the client is killed once the store keeps
// them, before the run ends and acts on them. Its next start acts on both, once.
TEST_F(StoredSessionCrashTest, AChartNoticeAndAHandshakeOfARunKilledMidwayAreActedOnAtTheNextStart)
{
    // The store keeps a chart, so that a start asks the administrator for none.
    SignInWithChart();
    AnnounceChart("OC2", 2, false);
    InjectProfileRequest(server, "HS1");
    FillPeerMessages(server, "AFTER", 3 * kPageSize);
    server.clearLog();

    HoldSyncAfterRequests(2);
    StartChild();
    ASSERT_NO_FATAL_FAILURE(WaitHeldSyncRequest(2));
    ASSERT_TRUE(waitUntil(
        [&] { return (KeptRow("HS1") == "0" && KeptRow("OC2") == "0") || !ChildRuns(); }, kRunTimeout))
        << "the first page was never stored";
    StopChild();
    server.call("/script/clear");
    ASSERT_EQ(StoreValue(StoreFile(), "SELECT oc_ver FROM orgchart"), "1") << "acted on before the run ended";

    // The next start's own run brings a request too: once it is answered, the
    // killed run's must be, as answers go out in the order they are made.
    StartChildAfterRequest("T390#next@b.com");
    ASSERT_TRUE(WaitMarkersAtServer());
    ASSERT_NO_FATAL_FAILURE(WaitNextStartAnswered("T390"));
    ASSERT_EQ(KeptProfileAnswers(server, "T300"), 1)
        << "the profile request of the killed run was not answered at the next start";
    ASSERT_TRUE(waitUntil(
        [&] { return StoreValue(StoreFile(), "SELECT oc_ver FROM orgchart") == "2" || !ChildRuns(); },
        kRunTimeout))
        << "the new chart was not taken";
    EXPECT_EQ(
        StoreValue(StoreFile(), "SELECT tb_username FROM talkbuddys WHERE tb_talkid = 'T300'"), "박지성");
    EXPECT_TRUE(WaitAllActedOn());
    StopChild();
    EXPECT_EQ(ProfileAnswersSent("T300"), 1) << "acted on more than once";
}

// A colleague's profile request, answered as the client is killed: the
// server holds the answer at the kill and takes it afterwards, or drops it
// with the client gone; or it has taken the answer before the kill and the
// sequence file had not passed the request yet, so the next start fetches
// it again. Each time the next start leaves the server with one answer.
TEST_F(StoredSessionCrashTest, AProfileRequestAnsweredAsTheClientIsKilledIsAnsweredOnce)
{
    struct Case {
        const char* Name;
        const char* Colleague;
        bool AnswerHeld; // the server holds the answer when the kill comes
        bool DropIfGone; // and drops it, the client being gone
        bool FileBehind; // the sequence file is left before the request
    };
    const Case cases[] = {
        { "held, then taken by the server; the file behind", "T301#choi@b.com", true, false, true },
        { "held, then dropped by the server; the file past it", "T302#kang@b.com", true, true, false },
        { "taken before the kill; the file behind", "T303#yoon@b.com", false, false, true },
    };
    // The answer is held this long at most: the kill comes as soon as the server has it.
    constexpr int kAnswerHoldMs = 3000;
    SignInOnce();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string colleague = std::string(c.Colleague).substr(0, 4);
        const std::string request = "HS" + colleague;
        const std::string fileBefore = testsupport::readFile(SeqFile());
        const long long requestSeq = InjectProfileRequest(server, request, c.Colleague);
        server.clearLog();
        const Json answer = { { "scmd", "prb" }, { "to", colleague } };
        if (c.AnswerHeld)
            server.script("/talkex/publishmsg",
                { { "match", answer }, { "delayMs", kAnswerHoldMs }, { "dropIfGone", c.DropIfGone } });

        StartChild();
        if (c.AnswerHeld) {
            ASSERT_TRUE(
                waitUntil([&] { return !AnswerRequests(colleague).empty() || !ChildRuns(); }, kRunTimeout))
                << "the answer never reached the server";
            if (!c.FileBehind) {
                ASSERT_TRUE(
                    waitUntil([&] { return Marker(syncini::kLastPrivSeq) >= requestSeq || !ChildRuns(); },
                        kRunTimeout));
            }
        } else {
            // Taken by the server, and the session has seen that.
            ASSERT_TRUE(waitUntil(
                [&] {
                    return (KeptProfileAnswers(server, colleague) == 1 && KeptRow(request) != "0")
                        || !ChildRuns();
                },
                kRunTimeout))
                << "the request was not acted on";
        }
        StopChild();
        server.call("/script/clear");
        if (c.FileBehind) {
            ASSERT_TRUE(testsupport::writeFile(SeqFile(), fileBefore));
        }
        // The held answer has ended on the server, taken or dropped.
        ASSERT_TRUE(waitUntil(
            [&] {
                const Json sent = AnswerRequests(colleague);
                return !sent.empty() && sent[0].contains("status");
            },
            kRunTimeout));

        const std::string next = "T39" + colleague.substr(3);
        StartChildAfterRequest(next + "#next" + colleague.substr(3) + "@b.com");
        ASSERT_NO_FATAL_FAILURE(WaitNextStartAnswered(next));
        ASSERT_EQ(KeptProfileAnswers(server, colleague), 1) << "answers the server keeps";
        // An answer the session saw taken is not sent again.
        if (!c.AnswerHeld) {
            EXPECT_EQ(ProfileAnswersSent(colleague), 1) << "acted on again";
        }
        EXPECT_TRUE(waitUntil([&] { return KeptRow(request) != "0" || !ChildRuns(); }, kRunTimeout))
            << "the request is left to act on";
        StopChild();
    }
}

// Texts of many one-to-one rooms new to the device come mixed in a long run,
// those of the first half of the rooms before the others; the client is
// killed once the store holds the first half's, before the run ends and its
// rooms learn of them. At the next start every room is there, its latest
// text its summary, and nothing stored is left unshown.
TEST_F(StoredSessionCrashTest, EveryRoomOfARunKilledMidwayIsThereAtTheNextStart)
{
    constexpr int kRooms = 40;
    constexpr int kTexts = 25;
    constexpr int kFirstHalf = kRooms * kTexts / 2;
    SignInOnce();
    Json halves[2] = { Json::array(), Json::array() };
    for (int room = 0; room < kRooms; ++room) {
        const std::string talkId = "T5" + std::to_string(100 + room);
        halves[room * 2 / kRooms].push_back(
            { { "mcmd", "imsg" }, { "scmd", "wr" }, { "id", "ROOM" + std::to_string(room) },
                { "from", talkId + "#c" + std::to_string(room) + "@b.com" }, { "fromn", "동료 " + talkId },
                { "to", MyTalkUserId() }, { "ton", "김민수" }, { "rmid", MyTalkUserId() }, { "stid", "PEER" },
                { "ver", 2 }, { "rcnt", 1 }, { "type", "TEXT" }, { "body", "text " } });
    }
    for (const Json& half : halves)
        server.call("/msg/fill", { { "msg", half }, { "count", kFirstHalf } });
    server.clearLog();

    // The common table's request comes first, then the first half's pages.
    HoldSyncAfterRequests(1 + kFirstHalf / kPageSize);
    StartChild();
    const auto stored = [&] { return ReadStore(StoreFile()).Ids.size(); };
    ASSERT_TRUE(waitUntil([&] { return stored() >= size_t(kFirstHalf) || !ChildRuns(); }, kRunTimeout))
        << "the run stored too little";
    // Time enough for a number file that followed the stored pages to pass them.
    const qint64 before = Marker(syncini::kLastPrivSeq);
    waitUntil([&] { return Marker(syncini::kLastPrivSeq) > before; }, std::chrono::seconds(2));
    StopChild();
    server.call("/script/clear");
    ASSERT_EQ(stored(), size_t(kFirstHalf)) << "the run ended before the kill";

    // Started again, twice: the first start's run has ended by the time the
    // file reaches the server's end; the second finds nothing more to do.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        StartChild();
        ASSERT_TRUE(WaitMarkersAtServer());
        StopChild();
    }
    EXPECT_EQ(stored(), size_t(kRooms * kTexts));
    EXPECT_EQ(StoreValue(StoreFile(), "SELECT count(*) FROM talkroom"), std::to_string(kRooms));
    // Each room's summary names the sender of its latest text.
    EXPECT_EQ(StoreValue(StoreFile(),
                  "SELECT count(*) FROM talkroom WHERE tr_recentsenderid = tr_roomid AND tr_recentdate = "
                  "(SELECT max(tm_date) FROM talkmsg WHERE talkmsg.tr_roomid = talkroom.tr_roomid)"),
        std::to_string(kRooms));
    EXPECT_EQ(StoreValue(StoreFile(), "SELECT count(*) FROM syncunshown"), "0") << "rows left unshown";
}

// The new chart's file is on its way when the client is killed: its notice
// stays kept, and the next start fetches the chart. The administrator
// announces the same chart again in that start's own run: once that notice is
// done, the one of the killed run must be done too.
TEST_F(StoredSessionCrashTest, AChartKilledWhileItsFileComesIsFetchedAtTheNextStart)
{
    constexpr int kFileHoldMs = 3000;
    SignInWithChart();
    AnnounceChart("OC2", 2, false);
    const std::string fileUrl
        = server.call("/chart/get", { { "domain", kDomain } })["msg"].value("fileurl", std::string());
    const std::string filePath = QUrl(QString::fromStdString(fileUrl)).path().toStdString();
    server.script(filePath, { { "delayMs", kFileHoldMs } });
    server.clearLog();

    StartChild();
    ASSERT_TRUE(waitUntil([&] { return !server.log(0, filePath).empty() || !ChildRuns(); }, kRunTimeout))
        << "the chart's file was not asked for";
    StopChild();
    server.call("/script/clear");
    ASSERT_NE(KeptRow("OC2"), "") << "the chart notice was dropped when its download started";

    AnnounceChart("OC2AGAIN", 2, false);
    StartChild();
    ASSERT_TRUE(waitUntil([&] { return KeptRow("OC2AGAIN") == "1" || !ChildRuns(); }, kRunTimeout))
        << "the notice of the next start's own run was not done";
    EXPECT_EQ(StoreValue(StoreFile(), "SELECT oc_ver FROM orgchart"), "2");
    ASSERT_EQ(KeptRow("OC2"), "1") << "the chart notice of the killed run was not acted on at the next start";
    EXPECT_TRUE(WaitAllActedOn());
}

} // namespace

namespace {

// A company of many colleagues for a new device's first sync: the syncs of
// profiles and states reach the store a share at a time after their run.
class CompanySyncCrashTest : public ::testing::Test {
protected:
    static constexpr int kPeople = 20000;
    static constexpr int kRenames = 5000;
    static constexpr char kProfileSyncPath[] = "/talkex/requestprofsync";
    static constexpr int kShare = TSyncChain::kSyncedContactsPerTurn;

    void SetUp() override
    {
        server.call("/config/set", { { "pageSize", 2000 } });
        company = server.call("/company/seed", { { "people", kPeople } });
        kim = std::make_unique<e2e::PeerClient>(
            server, e2e::PeerAccount { company["userid"], company["password"], kDeviceUUID }, "kim");
    }

    // The company's accounts in the store (the user's own among them), and
    // those renamed with the suffix " *".
    long long Stored(const char* aWhere = "1") const
    {
        const auto rows = kim->query(
            std::string("SELECT count(*) FROM talkbuddys WHERE tb_talkid GLOB 'T[0-9]*' AND ") + aWhere);
        return rows.empty() ? -1 : std::stoll(rows[0][0]);
    }
    long long Renamed() const { return Stored("tb_username LIKE '% *'"); }

    // Waits until aDone, polling the store beside the running session.
    bool WaitStored(const std::function<bool()>& aDone) const
    {
        return waitUntil([&] { return aDone() || !kim->running(); }, kRunTimeout) && kim->running();
    }

    testsupport::TempHome home;
    StandInServer server;
    Json company;
    std::unique_ptr<e2e::PeerClient> kim;
};

// Killed (SIGKILL, as a crash ends it) while the profiles come page by page,
// while they go into the store, and while a sync of renames goes into the
// store; each time started again, the store ends with every colleague and
// every rename.
TEST_F(CompanySyncCrashTest, ANewDevicesSyncAndARenameSyncKilledAtEachStepLoseNoColleague)
{
    const long long accounts = company["accounts"].get<long long>();

    // While the pages come: the server holds the third.
    server.script(kProfileSyncPath, { { "after", 2 }, { "delayMs", 600000 } });
    ASSERT_TRUE(kim->launch(kRunTimeout));
    ASSERT_TRUE(waitUntil(
        [&] { return server.log(0, kProfileSyncPath).size() >= 3 || !kim->running(); }, kRunTimeout));
    kim->kill();
    server.call("/script/clear");
    EXPECT_LE(Stored(), 1) << "profiles stored before their run ended";

    // While they go into the store, a share at a time: past the first share,
    // which goes in as the run is handed over.
    ASSERT_TRUE(kim->launch(kRunTimeout));
    ASSERT_TRUE(WaitStored([&] { return Stored() > 1 + kShare; }));
    kim->kill();
    const long long atKill = Stored();
    ASSERT_LT(atKill, accounts) << "the sync was all in before the kill";

    ASSERT_TRUE(kim->start(kRunTimeout));
    EXPECT_TRUE(WaitStored([&] { return Stored() == accounts; }))
        << Stored() << " of " << accounts << " colleagues, " << atKill << " when killed";

    // A sync of renames while signed in, killed while it goes into the store.
    const Json renamed = server.call("/company/profiles", { { "count", kRenames } });
    ASSERT_EQ(renamed["changed"].size(), size_t(kRenames));
    ASSERT_TRUE(WaitStored([&] { return Renamed() > kShare; }));
    kim->kill();
    const long long renamesAtKill = Renamed();
    ASSERT_LT(renamesAtKill, kRenames) << "the renames were all in before the kill";

    ASSERT_TRUE(kim->start(kRunTimeout));
    EXPECT_TRUE(WaitStored([&] { return Renamed() == kRenames; }))
        << Renamed() << " of " << kRenames << " renames, " << renamesAtKill << " when killed";
    EXPECT_EQ(Stored(), accounts);
}

} // namespace
