// The session against the stand-in server: device authentication, a start from
// the stored session, the sync chain into a real store file, and the ways a
// session ends (unauthorised replies, refused push handshakes, logouts).
#include "core/session/TalkMgr.h"
#include "comm/noti/ClientNotiRcvAgent.h"
#include "comm/sync/MsgSyncAgent.h"
#include "comm/sync/ProfileSyncAgent.h"
#include "comm/sync/SyncIni.h"
#include "core/buddy/BuddyMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/crypto/PelkoCrypto.h"
#include "foundation/settings/TalkClientSetting.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>

#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace sessiontest;
using testsupport::StandInServer;
using testsupport::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto kSyncTimeout = std::chrono::seconds(20);

// Rows of one table of a store file, read with a connection of its own.
long long CountRows(const QString& aDbFile, const char* aSql)
{
    sqlite3* db = nullptr;
    long long count = -1;
    if (sqlite3_open_v2(aDbFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, aSql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

bool ExecSql(const QString& aDbFile, const char* aSql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(aDbFile.toUtf8().constData(), &db) == SQLITE_OK
        && sqlite3_exec(db, aSql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

class TalkMgrTest : public ::testing::Test {
protected:
    void SetUp() override { AddUsers(server); }
    void TearDown() override { mgr.reset(); }

    void MakeSession(TSessionEndpoints aEndpoints)
    {
        mgr = std::make_unique<TTalkMgr>(aEndpoints);
        mgr->setOnRequestAuthNumberEvent([this](TLoginRestClient*) { events.push_back("auth-number"); });
        mgr->setOnTalkMgrActiveEvent(
            [this](bool aActive) { events.push_back(aActive ? "active" : "inactive"); });
        mgr->setOnNotiMgrStatusEvent(
            [this](bool aConnected) { events.push_back(aConnected ? "connected" : "disconnected"); });
        mgr->setOnUnauthorized([this] { events.push_back("unauthorized"); });
        mgr->setOnProtocolDismatchEvent([this] { events.push_back("protocol"); });
    }

    // Device authentication as the login screens drive it.
    void MakeSession() { MakeSession(EndpointsOf(server)); }

    void SignInByEmail() { SignInByEmail(EndpointsOf(server)); }
    void SignInByEmail(const TSessionEndpoints& aEndpoints)
    {
        MakeSession(aEndpoints);
        ASSERT_EQ(mgr->doLoginProcessInit(kMe), 0);
        ASSERT_EQ(
            mgr->doLoginProcess(QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0),
            0);
    }

    // Waits until the chain reached the private table and its first run ended.
    bool WaitMsgSynced()
    {
        return waitUntil([this] { return mgr && mgr->IsMsgSynced(); }, kSyncTimeout);
    }

    // The requests of a path the server answered, while the session runs on
    // this thread: at least aCount of them, or what came until the time-out.
    Json WaitRequests(const std::string& aPath, size_t aCount, std::chrono::milliseconds aTimeout)
    {
        waitUntil([&] { return server.log(0, aPath).size() >= aCount; }, aTimeout);
        return server.log(0, aPath);
    }

    int Count(const std::string& aEvent) const
    {
        return int(std::count(events.begin(), events.end(), aEvent));
    }

    QString DbFile() const { return mgr->AppSettingPath() + QStringLiteral("QuenzaV2.db3"); }

    testsupport::TempHome home;
    StandInServer server;
    std::unique_ptr<TTalkMgr> mgr;
    std::vector<std::string> events;
};

TEST_F(TalkMgrTest, FirstStartByEmailReachesActiveAndStoresTheSyncedMessages)
{
    FillPeerMessages(server, "BEFORE", 10);
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    EXPECT_EQ(events, (std::vector<std::string> { "auth-number", "active", "connected" }));
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM talkmsg"), 0)
        << "a new device starts at the server's marker";

    // Messages after the sign-in arrive with the next "im" notification.
    FillPeerMessages(server, "FIRST", 120);
    server.push(kMyTalkId, { { "notitype", "im" } });
    EXPECT_TRUE(
        waitUntil([&] { return CountRows(DbFile(), "SELECT count(*) FROM talkmsg") == 120; }, kSyncTimeout));
    EXPECT_TRUE(waitUntil([&] { return mgr->LastSyncPrivSeq() == ServerPrivateSeq(server); }));
    EXPECT_EQ(mgr->IsProfileSynced(), 2) << "profiles, states, then the message tables";

    // setting.json now holds the session: a fresh store on the same folder sees it.
    const QString settingFolder = mgr->ClientSetting()->FilePath().section(u'/', 0, -2) + u'/';
    mgr.reset();
    TTalkClientSetting stored(settingFolder);
    const TTalkClientInfo* account = stored.getTalkClientInfoByUserId(kMe);
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(account->IsValidAutInfo());
    EXPECT_EQ(account->getTalkID(), kMyTalkId);
}

TEST_F(TalkMgrTest, SecondStartFromTheStoredSessionSkipsTheLoginAndSyncsOnlyWhatIsNew)
{
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    FillPeerMessages(server, "OLD", 30);
    server.push(kMyTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(
        waitUntil([&] { return CountRows(DbFile(), "SELECT count(*) FROM talkmsg") == 30; }, kSyncTimeout));
    mgr.reset();
    events.clear();
    FillPeerMessages(server, "NEW", 20);
    server.clearLog();

    MakeSession();
    ASSERT_TRUE(mgr->StartWithDevAuthInfo(kMe));
    ASSERT_TRUE(WaitMsgSynced());

    EXPECT_EQ(events, (std::vector<std::string> { "active", "connected" }));
    EXPECT_TRUE(server.log(0, "/talkgw/preregi").empty());
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM talkmsg"), 50);
    const Json syncs = server.log(0, "/talkex/requestmsgsync");
    ASSERT_FALSE(syncs.empty());
    for (const Json& request : syncs) {
        if (request["body"]["tbl"] == "im") {
            EXPECT_GE(request["body"]["seq"].get<long long>(), 30)
                << "the run resumes after the stored marker";
        }
    }
}

TEST_F(TalkMgrTest, StartWithoutAStoredAccountOpensNothing)
{
    MakeSession();
    EXPECT_FALSE(mgr->StartWithDevAuthInfo("nobody@b.com"));
    EXPECT_EQ(mgr->DBMgr(), nullptr);
    EXPECT_EQ(mgr->doLoginProcess("000000", kPassword, kDeviceUUID, 0, 0), -1) << "no login was started";
}

TEST_F(TalkMgrTest, ServerResultsBecomeTheirEventsOnce)
{
    struct Case {
        const char* name;
        int result;
        const char* event;
    };
    for (const Case& c :
        { Case { "unauthorised", 97, "unauthorized" }, Case { "protocol", 99, "protocol" } }) {
        SCOPED_TRACE(c.name);
        SignInByEmail();
        ASSERT_TRUE(WaitMsgSynced());
        events.clear();
        server.script("/talkex/requestmsgsync", { { "result", c.result } });
        mgr->MsgSyncAgent()->requestSync("im");
        EXPECT_TRUE(waitUntil([&] { return Count(c.event) == 1; }));
        EXPECT_TRUE(waitUntil([&] { return server.log(0, "/talkex/requestmsgsync").size() > 0; }));
        EXPECT_EQ(Count(c.event), 1);
        mgr.reset();
        server.call("/script/clear");
    }
}

TEST_F(TalkMgrTest, ARefusedPushHandshakeEndsTheSessionAndAServerErrorReconnects)
{
    struct Case {
        const char* name;
        int status;
        bool sessionKept;
    };
    for (const Case& c : { Case { "refused", 401, false }, Case { "proxy in maintenance", 503, true } }) {
        SCOPED_TRACE(c.name);
        SignInByEmail();
        ASSERT_TRUE(WaitMsgSynced());
        events.clear();

        server.call("/ws/script", { { "count", 1 }, { "status", c.status } });
        server.call("/ws/drop", { { "talkid", kMyTalkId } });
        if (c.sessionKept) {
            // The next attempt after the 5xx answer gets through.
            EXPECT_TRUE(waitUntil([&] { return Count("connected") == 1; }, std::chrono::seconds(30)));
            EXPECT_TRUE(mgr->Active());
            EXPECT_TRUE(mgr->ClientSetting()->ValidAuthInfo());
        } else {
            EXPECT_TRUE(waitUntil([&] { return Count("inactive") == 1; }));
            EXPECT_FALSE(mgr->ClientSetting()->ValidAuthInfo()) << "the stored session is forgotten";
            EXPECT_EQ(mgr->DBMgr(), nullptr);
            EXPECT_FALSE(mgr->NotiRcvAgent()->GetActive());
        }
        mgr.reset();
        server.call("/ws/script", { { "count", 0 } });
    }
}

TEST_F(TalkMgrTest, LogoutStopsTheReceiverAlsoBeforeTheSessionBecameActive)
{
    // Nothing listens on the push port: the session stays signed in, not active.
    TSessionEndpoints endpoints = EndpointsOf(server);
    endpoints.NotiPort = 1;
    SignInByEmail(endpoints);
    ASSERT_TRUE(mgr->NotiRcvAgent()->GetActive());
    ASSERT_FALSE(mgr->Active());

    mgr->doLogoutProcess(true);

    EXPECT_FALSE(mgr->NotiRcvAgent()->GetActive());
    EXPECT_FALSE(mgr->ClientSetting()->ValidAuthInfo());
    EXPECT_EQ(server.log(0, "/talkex/logout").size(), 1u);
}

TEST_F(TalkMgrTest, AStoreThatCannotWriteKeepsTheMarkerAndTheNextRunCompletes)
{
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    const qint64 before = mgr->MsgSyncAgent()->getLastPrivSeq();
    const QString db = DbFile();
    ASSERT_TRUE(
        ExecSql(db, "CREATE TRIGGER refuse BEFORE INSERT ON talkmsg BEGIN SELECT RAISE(ABORT, 'full'); END"));
    FillPeerMessages(server, "LATE", 40);
    const size_t runs = server.log(0, "/talkex/requestmsgsync").size();
    mgr->MsgSyncAgent()->requestSync("im");
    ASSERT_TRUE(waitUntil([&] { return server.log(0, "/talkex/requestmsgsync").size() > runs; }));
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));

    EXPECT_EQ(mgr->MsgSyncAgent()->getLastPrivSeq(), before);
    const TSyncIni ini(mgr->AppSettingPath() + syncini::kMsgSyncFileName);
    EXPECT_EQ(ini.ReadInt64(syncini::kMsgSyncSection, syncini::kLastPrivSeq, -1), before);

    ASSERT_TRUE(ExecSql(db, "DROP TRIGGER refuse"));
    mgr->MsgSyncAgent()->requestSync("im");
    EXPECT_TRUE(waitUntil(
        [&] { return mgr->MsgSyncAgent()->getLastPrivSeq() == ServerPrivateSeq(server); }, kSyncTimeout));
    EXPECT_EQ(CountRows(db, "SELECT count(*) FROM talkmsg WHERE tm_msgid LIKE 'LATE.%'"), 40);
}

} // namespace

// ---- what the session does with the push channel's notifications ----

class TalkMgrNotiTest : public TalkMgrTest {
protected:
    void SetUp() override
    {
        TalkMgrTest::SetUp();
        SignInByEmail();
        ASSERT_TRUE(WaitMsgSynced());
        // The profile sync has made the peer a buddy; the chain has gone quiet.
        ASSERT_TRUE(waitUntil([&] { return mgr->IsProfileSynced() == 2; }));
        server.clearLog();
    }

    long CommonSyncRequests() const
    {
        long count = 0;
        for (const Json& request : server.log(0, "/talkex/requestmsgsync"))
            count += request.value("body", Json::object()).value("tbl", "") == "al" ? 1 : 0;
        return count;
    }

    static Json JoinBroadcast(const std::string& aFromTalkId, const QString& aHashedDomain)
    {
        return { { "mcmd", "bmsg" }, { "scmd", "br" }, { "from", aFromTalkId },
            { "hashdomain", aHashedDomain.toStdString() } };
    }
};

TEST_F(TalkMgrNotiTest, JoinBroadcastsOfNewUsersOfTheDomainAreAnsweredWithTheProfile)
{
    const auto hashOf = [](const char* aDomain, const char* aTalkId) {
        return TPelkoCryptoFmx::SHA256_hashbase64url(
            QString::fromLatin1(aDomain) + QString::fromLatin1(aTalkId));
    };
    // Only the first is the next message of the table and is applied at once;
    // the later ones bring a sync of the table, which hands them over again.
    server.call("/common/inject",
        { { "domain", kDomain }, { "msg", JoinBroadcast("T300", hashOf(kDomain, "T300")) } });
    EXPECT_EQ(WaitRequests("/talkex/publishmsg", 1, std::chrono::seconds(5)).size(), 1u);
    EXPECT_EQ(CommonSyncRequests(), 0) << "the next message of the table needs no sync";

    for (const Json& ignored : { JoinBroadcast("T301", hashOf("c.com", "T301")),
             JoinBroadcast("T302", QString()), JoinBroadcast(kPeerTalkId, hashOf(kDomain, kPeerTalkId)) })
        server.call("/common/inject", { { "domain", kDomain }, { "msg", ignored } });
    ASSERT_TRUE(waitUntil([&] { return CommonSyncRequests() >= 1; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(500));

    std::set<std::string> answered;
    for (const Json& request : server.log(0, "/talkex/publishmsg")) {
        EXPECT_EQ(request["body"]["scmd"], "prh");
        answered.insert(request["body"]["to"].get<std::string>());
    }
    EXPECT_EQ(answered, std::set<std::string> { "T300" })
        << "other domains, no hash and buddies get no answer";
}

TEST_F(TalkMgrNotiTest, ACommonMessageThatSkipsANumberSyncsTheTable)
{
    server.call("/common/inject",
        { { "domain", kDomain }, { "msg", JoinBroadcast("T400", "x") }, { "notify", false } });
    server.call("/common/inject", { { "domain", kDomain }, { "msg", JoinBroadcast("T401", "x") } });
    EXPECT_TRUE(waitUntil([&] { return CommonSyncRequests() == 1; }));
}

TEST_F(TalkMgrNotiTest, DomainPolicyNoticesApplyOnlyToTheUsersDomain)
{
    int policyEvents = 0;
    mgr->setOnDomainPolicyUpdateEvent([&] { ++policyEvents; });
    const auto push = [&](const char* aTo, int aLimit) {
        server.push(kMyTalkId,
            { { "notitype", "cm" }, { "msgtype", "pol" }, { "to", aTo },
                { "title", { { "uplimit", aLimit } } } });
    };
    push("admin@c.com", 70);
    push("admin@b.com", 50);
    ASSERT_TRUE(waitUntil([&] { return policyEvents == 1; }));
    EXPECT_EQ(mgr->ClientSetting()->getFileUploadLimit(), 50ll << 20);
}

TEST_F(TalkMgrNotiTest, ALogoutFromAnotherDeviceEndsTheSession)
{
    server.push(kMyTalkId, { { "notitype", "cm" }, { "msgtype", "cls" } });
    ASSERT_TRUE(waitUntil([&] { return Count("inactive") == 1; }));
    EXPECT_FALSE(mgr->ClientSetting()->ValidAuthInfo());
    EXPECT_TRUE(server.log(0, "/talkex/logout").empty())
        << "the other device has logged this one out already";
}

TEST_F(TalkMgrNotiTest, ProfileNotificationsAskForOneDelayedSyncOfAKnownType)
{
    // The busy handler's first manual state sync goes at once; take it out of the way.
    mgr->ProfileSyncAgent()->requestSyncManual(600);
    ASSERT_EQ(WaitRequests("/talkex/requestprofsync", 1, std::chrono::seconds(5)).size(), 1u);
    server.clearLog();

    for (int type : { 0, 3, -1, 2, 2 })
        server.push(kMyTalkId, { { "notitype", "pa" }, { "synctype", type } });
    // The delayed request goes 2 to 4 seconds later.
    const Json syncs = WaitRequests("/talkex/requestprofsync", 1, std::chrono::seconds(8));
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0]["body"]["synctype"], 2);
    EXPECT_EQ(WaitRequests("/talkex/requestprofsync", 2, std::chrono::seconds(1)).size(), 1u);
}

TEST_F(TalkMgrTest, TheDomainPolicyFetchedAtActivationIsKept)
{
    server.script("/talkex/getdomainpolicy",
        { { "reply",
            { { "result", 0 },
                { "policy",
                    { { "uplimit", 64 }, { "pluginapps", Json::array({ { { "appcode", 1 } } }) } } } } } });
    SignInByEmail();
    ASSERT_TRUE(waitUntil([&] { return mgr->Active(); }));
    EXPECT_EQ(mgr->ClientSetting()->getFileUploadLimit(), 64ll << 20);
    EXPECT_EQ(mgr->ClientSetting()->getPluginApps(), Json::array({ { { "appcode", 1 } } }));
    EXPECT_EQ(mgr->ClientSetting()->getDomainPolicyInited(), 1);
}

// ---- handshake messages of the private table ----

TEST_F(TalkMgrNotiTest, ProfileHandshakesAddUsersOfTheDomainAndAnswerARequest)
{
    const auto handShake = [](const char* aScmd, const std::string& aFrom, const std::string& aId) {
        return Json { { "mcmd", "imsg" }, { "scmd", aScmd }, { "id", aId }, { "from", aFrom },
            { "to", MyTalkUserId() }, { "stid", "OTHER" }, { "ver", 2 },
            { "body", { { "pver", 1 }, { "pname", "박지성" }, { "userid", aFrom.substr(5) } } } };
    };
    server.call("/msg/inject", { { "msg", handShake("prh", "T300#park@b.com", "HS1") } });
    server.call("/msg/inject", { { "msg", handShake("prb", "T301#choi@b.com", "HS2") } });
    server.call("/msg/inject", { { "msg", handShake("prh", "T302#kang@c.com", "HS3") } });

    ASSERT_TRUE(
        waitUntil([&] { return mgr->BuddyMgr()->getBuddyByPureTalkID("T301") != nullptr; }, kSyncTimeout));
    const Json answers = WaitRequests("/talkex/publishmsg", 1, std::chrono::seconds(3));
    ASSERT_EQ(answers.size(), 1u) << "only the request of the domain's user is answered";
    EXPECT_EQ(answers[0]["body"]["scmd"], "prb");
    EXPECT_EQ(answers[0]["body"]["to"], "T300");
    EXPECT_NE(mgr->BuddyMgr()->getBuddyByPureTalkID("T300"), nullptr);
    EXPECT_EQ(mgr->BuddyMgr()->getBuddyByPureTalkID("T302"), nullptr) << "another domain's user is not added";
}

TEST_F(TalkMgrNotiTest, AFreshInvitationFromABuddyAsksTheUser)
{
    std::vector<std::string> prompts;
    mgr->setOnConfirmSecretRoomInviteEvent(
        [&](const QString& aMsg, const QString& aRoomId, const QString& aFromTalkId, const QString&,
            const QString&) { prompts.push_back((aMsg + "|" + aRoomId + "|" + aFromTalkId).toStdString()); });
    std::vector<std::string> cancelled;
    mgr->setOnConfirmSecretRoomInviteCancelEvent(
        [&](const QString& aRoomId) { cancelled.push_back(aRoomId.toStdString()); });
    const auto secretMsg = [](const char* aScmd, const std::string& aFrom, const std::string& aTo,
                               const char* aId) {
        return Json { { "mcmd", "imsg" }, { "scmd", aScmd }, { "id", aId }, { "from", aFrom },
            { "fromn", "이영희" }, { "to", aTo }, { "stid", "OTHER" }, { "ver", 2 }, { "rmid", "SM$T2001" } };
    };
    server.call("/msg/inject", { { "msg", secretMsg("priq", PeerTalkUserId(), MyTalkUserId(), "IV1") } });
    server.call("/msg/inject", { { "msg", secretMsg("priq", "T309#who@b.com", MyTalkUserId(), "IV2") } });
    // The user declined on another device: that answer reaches this device too.
    server.call("/msg/inject", { { "msg", secretMsg("skq", MyTalkUserId(), PeerTalkUserId(), "IV3") } });

    ASSERT_TRUE(waitUntil([&] { return !cancelled.empty(); }, kSyncTimeout));
    EXPECT_EQ(prompts,
        std::vector<std::string> {
            "이영희님이 비밀대화방에 초대하였습니다. 수락하시겠습니까?|SM$T2001|T200" })
        << "no prompt for a sender who is not a buddy";
    EXPECT_EQ(cancelled, std::vector<std::string> { "SM$T2001" });
}
