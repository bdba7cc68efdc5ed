// The session against the stand-in server: device authentication, a start from
// the stored session, the sync chain into a real store file, and the ways a
// session ends (unauthorised replies, refused push handshakes, logouts).
#include "core/session/TalkMgr.h"
#include "comm/noti/ClientNotiRcvAgent.h"
#include "comm/sync/ClientMsgSyncAgent.h"
#include "comm/sync/ClientProfileSyncAgent.h"
#include "comm/thumbnail/ProfThumbNailDLMgr.h"
#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/macro/MacroMgr.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/plugin/PluginAppMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/base/SyncIni.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/crypto/PelkoRSA.h"
#include "foundation/platform/QtImgLib.h"
#include "foundation/settings/TalkClientSetting.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/core/store/StoreTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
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

// A colleague's join broadcast in the domain's common table; its hash of the
// domain and the sender (DomainHash) makes the session answer it.
Json JoinBroadcast(const std::string& aFromTalkId, const QString& aHashedDomain, const std::string& aId = {})
{
    Json msg = { { "mcmd", "bmsg" }, { "scmd", "br" }, { "from", aFromTalkId },
        { "hashdomain", aHashedDomain.toStdString() } };
    if (!aId.empty())
        msg["id"] = aId;
    return msg;
}

QString DomainHash(const char* aDomain, const char* aTalkId)
{
    return TPelkoCryptoFmx::SHA256_hashbase64url(QString::fromLatin1(aDomain) + QString::fromLatin1(aTalkId));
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
        SignInAs(kMe);
    }
    // The sign-in screens' steps on the session there is (after a sign-out, say).
    void SignInAs(const char* aEmail)
    {
        ASSERT_EQ(mgr->doLoginProcessInit(aEmail), 0);
        ASSERT_EQ(mgr->doLoginProcess(
                      QString::fromStdString(server.authCode(aEmail)), kPassword, kDeviceUUID, 0, 0),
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

    // A sync of table aTable asked for all of it (the server answered).
    bool AskedFromTheStart(const char* aTable) const
    {
        const Json requests = server.log(0, "/talkex/requestmsgsync");
        return std::any_of(requests.begin(), requests.end(), [&](const Json& aRequest) {
            const Json body = aRequest.value("body", Json::object());
            return aRequest.contains("status") && body.value("tbl", "") == aTable
                && body.value("seq", -1) == 0;
        });
    }

    // The profile messages of sub-command aScmd ("prh", "prb") to talk id aTo
    // that the session published and the server answered.
    int ProfileAnswersTo(const std::string& aTo, const std::string& aScmd) const
    {
        int count = 0;
        for (const Json& request : server.log(0, "/talkex/publishmsg"))
            count += request.contains("status") && request["body"].value("scmd", "") == aScmd
                && request["body"].value("to", "") == aTo;
        return count;
    }

    QString DbFile() const { return mgr->AppSettingPath() + QStringLiteral("QuenzaV2.db3"); }

    // Every message a sync kept to act on has been acted on.
    bool WaitKeptActedOn()
    {
        return waitUntil(
            [&] {
                return CountRows(DbFile(), "SELECT count(*) FROM pendingsyncmsg WHERE ps_acted = 0") == 0;
            },
            kSyncTimeout);
    }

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
    ASSERT_TRUE(waitUntil([&] { return mgr->LastSyncPrivSeq() == ServerPrivateSeq(server); }, kSyncTimeout));
    ASSERT_EQ(CountRows(DbFile(), "SELECT count(*) FROM talkmsg"), 30);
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

// A start reads the stored chart on the chart's reader while the main thread
// goes on: the activation ends, and a macro the user adds reaches the store,
// while the reader still holds the chart's first row.
TEST_F(TalkMgrTest, TheMainThreadGoesOnWhileTheStoredChartIsRead)
{
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    const Json chart = { { "ocver", 3 }, { "ocdomain", kDomain }, { "custom", "true" },
        { "oclist",
            Json::array({ { { "nt", 0 }, { "nc", "000001" }, { "nn", "개발팀" } },
                { { "nt", 1 }, { "nc", "000002" }, { "pnc", "000001" }, { "nn", "이영희" },
                    { "userid", kPeer }, { "talkid", kPeerTalkId }, { "pos", "과장" } } }) } };
    ASSERT_TRUE(
        mgr->DBMgr()->updateOrgChart(QStringLiteral("OC3"), QStringLiteral("http://x/org"), 3, chart));
    mgr.reset();

    MakeSession();
    ASSERT_TRUE(mgr->StartWithDevAuthInfo(kMe));
    storetest::THeldRead held(*mgr->DBMgr(), "orgchart");
    ASSERT_TRUE(waitUntil([&] { return mgr->Active(); }, kSyncTimeout));
    ASSERT_TRUE(held.WaitInside());
    ASSERT_NE(mgr->MacroMgr(), nullptr);
    EXPECT_NE(mgr->MacroMgr()->addMacro(QString::fromStdString(PeerTalkUserId()),
                  QString::fromStdString(PeerTalkUserId()), QString(), QString()),
        nullptr);
    EXPECT_FALSE(held.LetGoByItself()) << "the main thread waited for the chart being read on another thread";
    EXPECT_EQ(mgr->OrgChartMgr()->getOrgChartVer(), 0) << "the chart is still being read";

    held.Release();
    EXPECT_TRUE(waitUntil([&] { return mgr->OrgChartMgr()->getOrgChartVer() == 3; }));
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM macro"), 1);
}

// The store, its sync markers and the settings are the user's alone, whatever
// the umask: the files 0600, their folders 0700.
TEST_F(TalkMgrTest, TheAccountsDataIsReadableByTheUserAlone)
{
    const mode_t umaskBefore = ::umask(022);
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    const QString account = mgr->AppSettingPath();
    const QString settingFile = mgr->ClientSetting()->FilePath();
    mgr.reset(); // writes the markers and closes the store
    ::umask(umaskBefore);

    const auto mode = [](const QString& aPath) {
        struct stat info { };
        return ::stat(QFile::encodeName(aPath).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    for (const char* name : { "QuenzaV2.db3", "msgsync.ini", "profilesync.ini" })
        EXPECT_TRUE(QFile::exists(account + name)) << name;
    EXPECT_EQ(mode(settingFile), 0600);
    for (const QString& folder : { account, QFileInfo(settingFile).absolutePath() })
        EXPECT_EQ(mode(folder), 0700) << folder.toStdString();
    QDirIterator entries(
        account, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        EXPECT_EQ(mode(entry.filePath()), entry.isDir() ? 0700 : 0600) << entry.filePath().toStdString();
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
        server.call("/script/clear");
    }
}

TEST_F(TalkMgrTest, AHandshakeRefusedBeforeActivationEndsTheSessionAndAServerErrorIsRetried)
{
    struct Case {
        const char* name;
        int status;
        bool becomesActive;
    };
    for (const Case& c : { Case { "legacy account", 402, false }, Case { "unknown session", 401, false },
             Case { "proxy in maintenance", 503, true } }) {
        SCOPED_TRACE(c.name);
        events.clear();
        server.call("/ws/script", { { "count", 1 }, { "status", c.status } });
        SignInByEmail();
        if (c.becomesActive) {
            EXPECT_TRUE(waitUntil([&] { return Count("connected") == 1; }, std::chrono::seconds(30)));
            EXPECT_EQ(events, (std::vector<std::string> { "auth-number", "active", "connected" }));
        } else {
            ASSERT_TRUE(waitUntil([&] { return Count("inactive") == 1; }));
            EXPECT_EQ(events, (std::vector<std::string> { "auth-number", "inactive" }));
            EXPECT_FALSE(mgr->ClientSetting()->ValidAuthInfo()) << "the stored session is forgotten";
            EXPECT_EQ(mgr->DBMgr(), nullptr);
            EXPECT_FALSE(mgr->NotiRcvAgent()->GetActive());
        }
        mgr.reset();
        server.call("/script/clear");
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
    // The server's answer is not waited for.
    EXPECT_TRUE(waitUntil([&] { return !mgr->LogoutRequestRunning(); }));
    EXPECT_EQ(server.log(0, "/talkex/logout").size(), 1u);
}

// A legacy account's device, registered with the groupware password; the
// session is active.
constexpr char kLegacyUser[] = "han@b.com";
constexpr char kLegacyPassword[] = "pw-legacy";

// Freeing the session while its sign-in or sign-out requests wait on the
// server: they end with it (their workers joined, nothing they use freed
// first) and nothing of theirs comes back.
TEST_F(TalkMgrTest, FreeingTheSessionEndsItsSignInAndSignOutRequests)
{
    server.addUser(kLegacyUser, "T400", { { "password", kLegacyPassword }, { "legacy", 1 } });
    struct Case {
        const char* name;
        const char* path;
        std::function<void(bool& aEnded)> start;
        bool legacy; // signs in the legacy account first
    };
    const Case cases[] = {
        { "the code's mail", "/talkgw/preregi",
            [&](bool& aEnded) { mgr->StartLoginProcessInit(kMe, [&](TServerResult) { aEnded = true; }); },
            false },
        { "the password sign-in", "/talkex/legacysign",
            [&](bool& aEnded) {
                mgr->StartLoginLegacyProcess(kLegacyUser, kLegacyPassword, false,
                    [&](const TTalkMgr::TLegacyLoginResult&) { aEnded = true; });
            },
            true },
        { "the sign-out", "/talkex/logout", [&](bool&) { mgr->doLogoutProcess(true); }, false },
        { "the password sign-out", "/talkex/legacysign", [&](bool&) { mgr->doLogoutLegacyProcess(true); },
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSession();
        ASSERT_EQ(mgr->doLoginProcessInit(c.legacy ? kLegacyUser : kMe), 0);
        ASSERT_EQ(mgr->doLoginProcess(c.legacy ? QString() : QString::fromStdString(server.authCode(kMe)),
                      c.legacy ? kLegacyPassword : kPassword, kDeviceUUID, 0, 0),
            0);
        server.script(c.path, { { "delayMs", 600000 } }, 2);
        bool ended = false;
        c.start(ended);
        ASSERT_TRUE(mgr->LoginRunning() || mgr->LogoutRequestRunning());
        ASSERT_TRUE(waitUntil([&] { return !server.log(0, c.path).empty(); }));
        mgr.reset();
        QCoreApplication::processEvents();
        EXPECT_FALSE(ended);
        server.call("/script/clear");
        server.clearLog();
    }
}

// A password sign-in right after a password sign-out reaches the server only
// once the sign-out's request has ended, so the server never takes them the
// other way round.
TEST_F(TalkMgrTest, APasswordSignInGoesAfterTheSignOutBeforeIt)
{
    server.addUser(kLegacyUser, "T400", { { "password", kLegacyPassword }, { "legacy", 1 } });
    MakeSession();
    const commtest::ExchangeTimeLimit limit(std::chrono::milliseconds(1500));
    ASSERT_EQ(mgr->doLoginProcessInit(kLegacyUser), 0);
    ASSERT_EQ(mgr->doLoginProcess({}, kLegacyPassword, kDeviceUUID, 0, 0), 0);
    ASSERT_TRUE(waitUntil([&] { return mgr->Active(); }));

    // The sign-out's request and its resend are held past their bound; the sign-in is answered as usual.
    server.script(
        "/talkex/legacysign", StandInServer::onlyFor({ { "logout", 1 } }, { { "delayMs", 600000 } }), 2);
    mgr->doLogoutLegacyProcess(true);
    ASSERT_TRUE(mgr->LogoutRequestRunning());
    ASSERT_TRUE(waitUntil([&] {
        const Json held = server.log(0, "/talkex/legacysign");
        return std::any_of(
            held.begin(), held.end(), [](const Json& aEntry) { return aEntry.contains("script"); });
    })) << "the server holds the sign-out";
    std::optional<TTalkMgr::TLegacyLoginResult> outcome;
    mgr->StartLoginLegacyProcess(kLegacyUser, kLegacyPassword, false,
        [&](const TTalkMgr::TLegacyLoginResult& aOutcome) { outcome = aOutcome; });

    const auto signInSent = [&] {
        for (const Json& entry : server.log(0, "/talkex/legacysign"))
            if (entry.value("body", Json::object()).value("logout", -1) == 0)
                return true;
        return false;
    };
    bool sentBeforeTheSignOutEnded = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            sentBeforeTheSignOutEnded |= mgr->LogoutRequestRunning() && signInSent();
            return outcome.has_value();
        },
        kSyncTimeout));
    EXPECT_FALSE(sentBeforeTheSignOutEnded);
    EXPECT_TRUE(outcome->Ok);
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

// The server's tables were started again while the user was signed out (its
// store reset) and have taken messages since: the sign-in on the device with
// its store finds its numbers above the server's ends. Each table is synced
// again from its start, so that what the restarted tables hold arrives (a
// colleague's texts; a newcomer's join broadcast, which is answered), and the
// numbers, in memory, in their file and in what the daily backup records,
// end at the server's; what comes next arrives too. The device's common
// number is ahead of the server's by more than the sign-in's own join
// broadcast, so the common table's sync finds it above the server's end
// whether that broadcast is stored before the sync or after it.
TEST_F(TalkMgrTest, ASignInAboveAResetServersNumbersSyncsTheRestartedTablesFromTheirStart)
{
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    FillPeerMessages(server, "BEFORE", 30);
    for (const char* id : { "BR1", "BR2", "BR3" })
        server.call("/common/inject",
            { { "domain", kDomain }, { "msg", JoinBroadcast("T390", QString(), id) }, { "notify", false } });
    mgr->MsgSyncAgent()->requestSync(TClientMsgSyncAgent::kTableAL);
    server.push(kMyTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(waitUntil(
        [&] {
            return mgr->LastSyncPrivSeq() == ServerPrivateSeq(server)
                && mgr->LastSyncCommSeq() == ServerCommonSeq(server);
        },
        kSyncTimeout));
    ASSERT_GE(mgr->LastSyncCommSeq(), 3);
    mgr->doLogoutProcess(true);
    server.call("/table/reset", { { "talkid", kMyTalkId }, { "tbl", "im" } });
    server.call("/table/reset", { { "domain", kDomain }, { "tbl", "al" } });
    FillPeerMessages(server, "RESTARTED", 5);
    server.call("/common/inject",
        { { "domain", kDomain }, { "msg", JoinBroadcast("T300", DomainHash(kDomain, "T300"), "BRNEW") },
            { "notify", false } });
    server.clearLog();

    ASSERT_NO_FATAL_FAILURE(SignInAs(kMe));
    ASSERT_TRUE(waitUntil([&] { return Count("active") == 2; }, kSyncTimeout));
    ASSERT_TRUE(WaitMsgSynced());
    EXPECT_TRUE(waitUntil(
        [&] {
            return CountRows(DbFile(), "SELECT count(*) FROM talkmsg WHERE tm_msgid LIKE 'RESTARTED.%'") == 5;
        },
        kSyncTimeout));
    EXPECT_TRUE(waitUntil([&] { return ProfileAnswersTo("T300", "prh") == 1; }, kSyncTimeout))
        << "the newcomer's join broadcast was not answered";
    for (const char* table : { "im", "al" })
        EXPECT_TRUE(AskedFromTheStart(table)) << table << " was not synced again from its start";

    // The sign-in's own join broadcast may reach the server after the common
    // table's sync: a sync once the server holds it takes the device to its end.
    ASSERT_TRUE(waitUntil([&] { return ServerCommonSeq(server) == 2; }, kSyncTimeout));
    mgr->MsgSyncAgent()->requestSync(TClientMsgSyncAgent::kTableAL);
    FillPeerMessages(server, "AFTER", 3);
    server.push(kMyTalkId, { { "notitype", "im" } });
    EXPECT_TRUE(waitUntil(
        [&] {
            return CountRows(DbFile(), "SELECT count(*) FROM talkmsg WHERE tm_msgid LIKE 'AFTER.%'") == 3;
        },
        kSyncTimeout));
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM talkmsg WHERE tm_msgid LIKE 'BEFORE.%'"), 30);
    // The file trails the number in memory by a write.
    const auto followed = [&](const QString& aKey, qint64 aServerSeq, qint64 aRecorded) {
        const TSyncIni ini(mgr->AppSettingPath() + syncini::kMsgSyncFileName);
        return aRecorded == aServerSeq && ini.ReadInt64(syncini::kMsgSyncSection, aKey, -1) == aServerSeq;
    };
    EXPECT_TRUE(waitUntil([&] {
        return followed(syncini::kLastPrivSeq, ServerPrivateSeq(server), mgr->LastSyncPrivSeq())
            && followed(syncini::kLastCommSeq, ServerCommonSeq(server), mgr->LastSyncCommSeq());
    })) << mgr->LastSyncPrivSeq()
        << " " << mgr->LastSyncCommSeq();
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
        // The sign-in's join broadcast is the domain table's latest message:
        // its notification comes first, then a sync takes the table to its end.
        ASSERT_TRUE(waitUntil([&] { return ServerCommonSeq(server) > 0; }));
        waitUntil([] { return false; }, std::chrono::milliseconds(500));
        mgr->MsgSyncAgent()->requestSync(TClientMsgSyncAgent::kTableAL);
        ASSERT_TRUE(waitUntil(
            [&] { return mgr->MsgSyncAgent()->getLastCommSeq() == ServerCommonSeq(server); }, kSyncTimeout));
        // A late notification of the broadcast may still bring one more sync: wait for a quiet spell.
        for (int spell = 0; spell < 10; ++spell) {
            server.clearLog();
            waitUntil([] { return false; }, std::chrono::milliseconds(400));
            if (server.log(0, "/talkex/requestmsgsync").empty())
                break;
        }
        server.clearLog();
    }

    // The session's invitation prompts add their rooms to aRooms; set again for each new session.
    void RecordPromptedRooms(std::vector<std::string>& aRooms)
    {
        mgr->setOnConfirmSecretRoomInviteEvent(
            [&aRooms](const QString&, const QString& aRoomId, const QString&, const QString&,
                const QString&) { aRooms.push_back(aRoomId.toStdString()); });
    }

    long CommonSyncRequests() const
    {
        long count = 0;
        for (const Json& request : server.log(0, "/talkex/requestmsgsync"))
            count += request.value("body", Json::object()).value("tbl", "") == "al" ? 1 : 0;
        return count;
    }

    // The administrator's notice of chart aVersion in the user's private
    // table; the path its file is fetched from.
    std::string AnnounceChart(const std::string& aId, int aVersion, bool aNotify)
    {
        const Json chart = { { "ocver", aVersion }, { "ocvendor", int(gwAlder) }, { "ocdomain", kDomain } };
        AnnounceOrgChart(server, aId, aVersion, chart, aNotify);
        return QUrl(QString::fromStdString(
                        server.call("/chart/get", { { "domain", kDomain } })["msg"].value("fileurl", "")))
            .path()
            .toStdString();
    }
    // A chart of the session's own: a start asks the administrator for none.
    void AnnounceFirstChart()
    {
        AnnounceChart("OC1", 1, true);
        ASSERT_TRUE(waitUntil([&] { return mgr->OrgChartMgr()->getOrgChartVer() == 1; }, kSyncTimeout));
        ASSERT_TRUE(WaitKeptActedOn());
    }
    // A private run whose first page brings the notice of chart 2 and its
    // second that of chart 3; the common run asked for before it reports to
    // a main thread busy elsewhere until the first page is stored. Only the
    // newest chart is fetched.
    void ExpectOnlyTheNewestChartOfARunStillGoingFetched()
    {
        server.call("/config/set", { { "pageSize", 2 } });
        const std::string older = AnnounceChart("OC2", 2, false);
        FillPeerMessages(server, "BETWEEN", 2);
        const std::string newest = AnnounceChart("OC3", 3, false);
        // The private run's second page comes a while after its first, sooner than the agent stops waiting.
        Json held = StandInServer::onlyFor(
            { { "tbl", "im" } }, { { "delayMs", TRestClient::kDefaultTimeOut / 2 } });
        held["after"] = 2; // the common run's request, the private run's first page
        server.script("/talkex/requestmsgsync", held);
        server.clearLog();

        mgr->MsgSyncAgent()->requestSync(TClientMsgSyncAgent::kTableAL);
        mgr->MsgSyncAgent()->requestSync(TClientMsgSyncAgent::kTableIM);
        // The main thread busy elsewhere: no event is handled until the first page is stored.
        const auto olderKept = [&] {
            return CountRows(DbFile(), "SELECT count(*) FROM pendingsyncmsg WHERE ps_msgid = 'OC2'") == 1;
        };
        const auto deadline = std::chrono::steady_clock::now() + kSyncTimeout;
        while (!olderKept() && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(1);
        ASSERT_TRUE(olderKept());
        ASSERT_TRUE(testsupport::mainLoopTurns()) << "the common run's report";
        EXPECT_TRUE(waitUntil([&] { return mgr->OrgChartMgr()->getOrgChartVer() == 3; }, kSyncTimeout));
        EXPECT_TRUE(WaitKeptActedOn());
        EXPECT_EQ(server.log(0, older).size(), 0u) << "the older chart was fetched";
        EXPECT_EQ(server.log(0, newest).size(), 1u);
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

// The answer to a newcomer's join broadcast is refused once (the server
// errs on it and on its resend): it goes again, under its id, until the
// server holds it; a push and a restart after that answer nothing again.
TEST_F(TalkMgrNotiTest, AJoinBroadcastsAnswerTheServerRefusedGoesAgainUntilItIsHeld)
{
    mgr->setSyncRetryPause([](int) { return std::chrono::milliseconds(0); });
    server.script(
        "/talkex/publishmsg", StandInServer::onlyFor({ { "scmd", "prh" } }, { { "status", 500 } }), 2);
    server.call("/common/inject",
        { { "domain", kDomain },
            { "msg", JoinBroadcast("T320", DomainHash(kDomain, "T320"), "BRREFUSED") } });
    ASSERT_TRUE(waitUntil([&] { return ProfileAnswersTo("T320", "prh") == 3; }, kSyncTimeout))
        << "the refused answer did not go again";
    ASSERT_TRUE(WaitKeptActedOn());

    FillPeerMessages(server, "PUSHED", 1);
    server.push(kMyTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(waitUntil([&] { return mgr->LastSyncPrivSeq() == ServerPrivateSeq(server); }, kSyncTimeout));
    mgr.reset();
    MakeSession();
    ASSERT_TRUE(mgr->StartWithDevAuthInfo(kMe));
    ASSERT_TRUE(WaitMsgSynced());
    ASSERT_TRUE(waitUntil([&] { return mgr->LastSyncCommSeq() == ServerCommonSeq(server); }, kSyncTimeout));

    // Each try went under the one id; the newcomer holds one answer.
    std::set<std::string> ids;
    for (const Json& request : server.log(0, "/talkex/publishmsg"))
        if (request["body"].value("scmd", "") == "prh" && request["body"].value("to", "") == "T320")
            ids.insert(request["body"].value("id", ""));
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(ProfileAnswersTo("T320", "prh"), 3) << "answered again after it was held";
    const Json newcomer = server.call("/table/get", { { "talkid", "T320" }, { "tbl", "im" } });
    int held = 0;
    for (const Json& msg : newcomer["messages"])
        held += msg.value("scmd", "") == "prh";
    EXPECT_EQ(held, 1);
}

TEST_F(TalkMgrNotiTest, ACommonMessageThatSkipsANumberSyncsTheTable)
{
    server.call("/common/inject",
        { { "domain", kDomain }, { "msg", JoinBroadcast("T400", "x") }, { "notify", false } });
    server.call("/common/inject", { { "domain", kDomain }, { "msg", JoinBroadcast("T401", "x") } });
    EXPECT_TRUE(waitUntil([&] { return CommonSyncRequests() == 1; }));
}

// A sync that a notification started and that got no answer is asked for
// again, on growing pauses, until one is answered: what the notification
// announced arrives with no other notification, for either message table
// and for the profiles.
TEST_F(TalkMgrNotiTest, ASyncANotificationStartedIsAskedForAgainUntilItIsAnswered)
{
    std::vector<int> pauses;
    mgr->setSyncRetryPause([&pauses](int aStep) {
        pauses.push_back(aStep);
        return std::chrono::milliseconds(0);
    });
    constexpr int kRunsWithoutAnswer = 3;
    const QString renamed = QStringLiteral("이영희 팀장");
    const Json profile = { { "ftype", 0 },
        { "fprofile", { { "pver", 2 }, { "pname", renamed.toStdString() }, { "userid", kPeer } } } };
    // The requests of one kind of run: a state sync of the profile table is
    // a kind of its own, which may run meanwhile and is answered.
    const struct {
        const char* Table;
        const char* Path;
        Json Match;
        std::function<void()> Announce;
        std::function<bool()> Arrived;
    } cases[] = {
        { "im", "/talkex/requestmsgsync", { { "tbl", "im" } },
            [&] {
                server.call("/msg/inject", { { "msg", PeerMessage("ASKED", "다시 물어 받은 글") } });
            },
            [&] { return mgr->LastSyncPrivSeq() == ServerPrivateSeq(server); } },
        { "al", "/talkex/requestmsgsync", { { "tbl", "al" } },
            [&] {
                server.call("/common/inject",
                    { { "domain", kDomain }, { "msg", JoinBroadcast("T410", "x") }, { "notify", false } });
                server.call(
                    "/common/inject", { { "domain", kDomain }, { "msg", JoinBroadcast("T411", "x") } });
            },
            [&] { return mgr->LastSyncCommSeq() == ServerCommonSeq(server); } },
        { "pa", "/talkex/requestprofsync", { { "tbl", "pa" }, { "synctype", int(stProfileOnly) } },
            [&] {
                server.call("/profile/set", { { "talkid", kPeerTalkId }, { "profile", profile } });
                server.push(kMyTalkId, { { "notitype", "pa" }, { "synctype", int(stProfileOnly) } });
            },
            [&] { return mgr->BuddyMgr()->getBuddyByPureTalkID(kPeerTalkId)->getUserName() == renamed; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Table);
        pauses.clear();
        // Each run's request and its resend are dropped unanswered.
        server.script(
            c.Path, StandInServer::onlyFor(c.Match, { { "action", "close" } }), 2 * kRunsWithoutAnswer);
        c.Announce();
        EXPECT_TRUE(waitUntil(c.Arrived, kSyncTimeout));
        EXPECT_EQ(pauses, (std::vector<int> { 1, 2, 3 }));
    }
}

// A run's end acts on what the runs that have ended kept, not on what a run
// still going stored of its first pages. The common table's run ends before
// the private table's starts, as the chain asks for them, and reports to a
// main thread busy elsewhere until the private run has stored its first page,
// with the notice of an older chart; the newest is in its second page. Only
// the newest chart is fetched.
TEST_F(TalkMgrNotiTest, AChartNoticeOfARunStillGoingWaitsForItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(AnnounceFirstChart());
    ExpectOnlyTheNewestChartOfARunStillGoingFetched();
}

// The same after the server's private table was started again below the
// number the session had reached (its store reset): the session's number
// follows the server's down, and so does the bound of what the runs that have
// ended kept.
TEST_F(TalkMgrNotiTest, AfterTheTableStartedAgainAChartNoticeOfARunStillGoingWaitsForItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(AnnounceFirstChart());
    FillPeerMessages(server, "BEFORE", 30);
    server.push(kMyTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(waitUntil([&] { return mgr->LastSyncPrivSeq() == ServerPrivateSeq(server); }, kSyncTimeout));
    server.call("/table/reset", { { "talkid", kMyTalkId }, { "tbl", "im" } });
    mgr->MsgSyncAgent()->requestSync(TClientMsgSyncAgent::kTableIM);
    ASSERT_TRUE(waitUntil([&] { return mgr->LastSyncPrivSeq() == ServerPrivateSeq(server); }, kSyncTimeout));
    ExpectOnlyTheNewestChartOfARunStillGoingFetched();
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

TEST_F(TalkMgrNotiTest, EachNotificationTypeReachesItsOwnHandlerOnce)
{
    int policyEvents = 0;
    mgr->setOnDomainPolicyUpdateEvent([&] { ++policyEvents; });
    // A chart whose groupware has a mail count, so that a groupware notice has a counter to wake.
    const Json chart = { { "ocver", 3 }, { "ocvendor", int(gwAlder) }, { "ocdomain", kDomain },
        { "groupware", { { "counturl", server.baseUrl() + "/gw/mailcount" } } } };
    AnnounceOrgChart(server, "OC3", 3, chart, true);
    // The counter's own first run.
    ASSERT_TRUE(waitUntil([&] { return server.log(0, "/gw/mailcount").size() == 1; }, kSyncTimeout));
    server.clearLog();

    // What each handler does that the server (or the session) sees. State-only
    // syncs are left out: the presence publisher's own schedule brings them.
    const auto effects = [&] {
        std::map<std::string, int> seen;
        for (const Json& request : server.log()) {
            const std::string path = request.value("path", "");
            if (path == "/talkex/requestmsgsync")
                ++seen[request["body"].value("tbl", "") + " sync"];
            else if (path == "/talkex/requestprofsync"
                && request["body"].value("synctype", 0) == stProfileOnly)
                ++seen["profile sync"];
            else if (path == "/talkex/indvsetting")
                ++seen["settings refresh"];
            else if (path == "/gw/mailcount")
                ++seen["groupware count"];
        }
        if (policyEvents)
            seen["domain policy"] = policyEvents;
        if (Count("inactive"))
            seen["logout"] = Count("inactive");
        return seen;
    };
    struct Row {
        const char* name;
        Json notification;
        std::map<std::string, int> effects;
    };
    const Row rows[] = {
        { "new private messages", { { "notitype", "im" } }, { { "im sync", 1 } } },
        { "a common message past the next number",
            { { "notitype", "al" },
                { "msglist", Json::array({ { { "seq", ServerCommonSeq(server) + 5 } } }) } },
            { { "al sync", 1 } } },
        { "changed profiles", { { "notitype", "pa" }, { "synctype", 1 } }, { { "profile sync", 1 } } },
        { "groupware counts", { { "notitype", "gw" }, { "msgtype", "count" }, { "menuindex", 0 } },
            { { "groupware count", 1 } } },
        { "the domain policy",
            { { "notitype", "cm" }, { "msgtype", "pol" }, { "to", "admin@b.com" },
                { "title", { { "uplimit", 20 } } } },
            { { "domain policy", 1 } } },
        { "settings changed elsewhere",
            { { "notitype", "cm" }, { "msgtype", "ind" }, { "title", "9999-12-31 23:59:59.999 00000" } },
            { { "settings refresh", 1 } } },
        { "an unknown type", { { "notitype", "zz" } }, {} },
        { "no type", { { "msgtype", "count" } }, {} },
        { "an unknown common notice", { { "notitype", "cm" }, { "msgtype", "zz" } }, {} },
        // Last: it ends the session.
        { "a logout by another device", { { "notitype", "cm" }, { "msgtype", "cls" } }, { { "logout", 1 } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.clearLog();
        policyEvents = 0;
        ASSERT_EQ(server.push(kMyTalkId, row.notification), 1);
        // The delayed profile request comes 2 to 4 seconds later; then a spell for a second one.
        waitUntil([&] { return effects() == row.effects; }, std::chrono::seconds(6));
        waitUntil([] { return false; }, std::chrono::milliseconds(500));
        EXPECT_EQ(effects(), row.effects);
    }
}

TEST_F(TalkMgrNotiTest, ALostConnectionIsReportedAndTheReconnectionStartsTheChainAgain)
{
    events.clear();
    ASSERT_EQ(server.call("/ws/drop", { { "talkid", kMyTalkId } })["dropped"], 1);
    ASSERT_TRUE(waitUntil([&] { return Count("connected") == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(events, (std::vector<std::string> { "disconnected", "connected" }));
    EXPECT_TRUE(mgr->Active());
    const auto profileOnlySyncs = [&] {
        int count = 0;
        for (const Json& request : server.log(0, "/talkex/requestprofsync"))
            count += request["body"].value("synctype", 0) == stProfileOnly ? 1 : 0;
        return count;
    };
    EXPECT_TRUE(waitUntil([&] { return profileOnlySyncs() == 1; }, kSyncTimeout))
        << "the chain starts with profiles";
    EXPECT_TRUE(waitUntil([&] { return mgr->IsProfileSynced() == 2; }, kSyncTimeout));
}

TEST_F(TalkMgrTest, TheDomainPolicyFetchedAtActivationIsKept)
{
    server.script("/talkex/getdomainpolicy",
        { { "reply",
            { { "result", 0 },
                { "policy",
                    { { "uplimit", 64 }, { "pluginapps", Json::array({ { { "appcode", 1 } } }) } } } } } });
    SignInByEmail();
    int policyEvents = 0;
    mgr->setOnDomainPolicyUpdateEvent([&] { ++policyEvents; });
    ASSERT_TRUE(waitUntil([&] { return policyEvents == 1; }));
    EXPECT_TRUE(mgr->Active());
    EXPECT_EQ(mgr->ClientSetting()->getFileUploadLimit(), 64ll << 20);
    EXPECT_EQ(mgr->ClientSetting()->getPluginApps(), Json::array({ { { "appcode", 1 } } }));
    EXPECT_EQ(mgr->ClientSetting()->getDomainPolicyInited(), 1);
}

// The policy request goes out at activation; the session is active and in use
// while the server holds the reply, and the reply is acted on once it comes.
TEST_F(TalkMgrTest, TheDomainPolicyIsAnsweredAfterTheActivation)
{
    struct Case {
        const char* name;
        Json reply;
        const char* event;
    };
    for (const Case& c : {
             Case { "the policy", { { "result", 0 }, { "policy", { { "uplimit", 64 } } } }, "policy" },
             Case { "unauthorised", { { "result", 97 } }, "unauthorized" },
             Case { "protocol", { { "result", 99 } }, "protocol" },
         }) {
        SCOPED_TRACE(c.name);
        events.clear();
        server.script("/talkex/getdomainpolicy", { { "delayMs", 1500 }, { "reply", c.reply } });
        SignInByEmail();
        mgr->setOnDomainPolicyUpdateEvent([&] { events.push_back("policy"); });
        ASSERT_TRUE(waitUntil([&] { return Count(c.event) == 1; }, std::chrono::seconds(10)));
        const auto at = [&](const char* aEvent) { return std::find(events.begin(), events.end(), aEvent); };
        EXPECT_LT(at("active"), at(c.event)) << "the session became active before the reply";
        if (c.event == std::string("policy")) {
            EXPECT_EQ(mgr->ClientSetting()->getFileUploadLimit(), 64ll << 20);
        }
        EXPECT_EQ(server.log(0, "/talkex/getdomainpolicy").size(), 1u);
        mgr.reset();
        server.call("/script/clear");
        server.clearLog();
    }
}

// The ways a session ends under a test: signing out, and freeing it.
struct TSessionEnd {
    const char* name;
    void (*end)(std::unique_ptr<TTalkMgr>& aMgr);
};
const TSessionEnd kSessionEnds[] = {
    { "sign-out", [](std::unique_ptr<TTalkMgr>& aMgr) { aMgr->doLogoutProcess(false); } },
    { "free", [](std::unique_ptr<TTalkMgr>& aMgr) { aMgr.reset(); } },
};

// Signing out or freeing the session while the server holds the policy
// reply returns at once: the request is cut short and its worker joined.
TEST_F(TalkMgrTest, EndingTheSessionWhileThePolicyIsHeldDropsTheRequest)
{
    for (const TSessionEnd& c : kSessionEnds) {
        SCOPED_TRACE(c.name);
        server.script("/talkex/getdomainpolicy",
            { { "delayMs", 600000 }, { "reply", { { "result", 0 }, { "policy", { { "uplimit", 64 } } } } } });
        SignInByEmail();
        int policyEvents = 0;
        mgr->setOnDomainPolicyUpdateEvent([&] { ++policyEvents; });
        ASSERT_TRUE(waitUntil([&] { return mgr->Active(); }));
        ASSERT_TRUE(waitUntil([&] { return !server.log(0, "/talkex/getdomainpolicy").empty(); }));
        c.end(mgr);
        if (mgr) {
            EXPECT_FALSE(mgr->Active());
        }
        EXPECT_EQ(policyEvents, 0);
        mgr.reset();
        server.call("/script/clear");
        server.clearLog();
    }
}

// A sync of many colleagues reaches the directory and then the interface a
// share per turn; a session that ends meanwhile takes and hands nothing more
// on, and nothing it freed is used. Its sync date stays where the store ends,
// so the next start brings every colleague the ended one did not store.
TEST_F(TalkMgrTest, ASessionEndedWhileASyncsContactsAreHandedOnBringsTheRestAtItsNextStart)
{
    constexpr int kColleagues = 300;
    const auto colleagueId = [](int aNumber) { return "C" + std::to_string(1000 + aNumber); };
    for (int n = 0; n < kColleagues; ++n)
        server.addUser("c" + std::to_string(n) + "@" + kDomain, colleagueId(n));
    struct TCase {
        const char* name;
        void (*end)(std::unique_ptr<TTalkMgr>& aMgr);
        bool signsInAgain; // the end leaves no stored session to start from
    };
    const TCase cases[] = {
        { "free", [](std::unique_ptr<TTalkMgr>& aMgr) { aMgr.reset(); }, false },
        { "sign-out", [](std::unique_ptr<TTalkMgr>& aMgr) { aMgr->doLogoutProcess(false); }, true },
    };
    // The colleague as the session's directory holds them has the name.
    const auto Renamed = [&](const std::string& aTalkId, const std::string& aName) {
        const TBuddy* buddy = mgr && mgr->BuddyMgr()
            ? mgr->BuddyMgr()->getBuddyByPureTalkID(QString::fromStdString(aTalkId))
            : nullptr;
        return buddy && buddy->getUserName().toStdString() == aName;
    };
    bool signedIn = false;
    const auto start = [&](bool aByEmail) {
        if (aByEmail) {
            ASSERT_EQ(mgr->doLoginProcessInit(kMe), 0);
            ASSERT_EQ(mgr->doLoginProcess(
                          QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0),
                0);
        } else {
            ASSERT_TRUE(mgr->StartWithDevAuthInfo(kMe));
        }
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every colleague renamed since the last session: each case syncs them all again.
        const auto nameOf = [&](int aNumber) { return "동료 " + colleagueId(aNumber) + " " + c.name; };
        std::string lastDate;
        for (int n = 0; n < kColleagues; ++n)
            lastDate = server.call("/profile/set",
                { { "talkid", colleagueId(n) },
                    { "profile",
                        { { "ftype", 0 },
                            { "fprofile",
                                { { "pver", int(&c - cases) + 1 }, { "pname", nameOf(n) },
                                    { "userid", "c" + std::to_string(n) + "@" + kDomain } } } } } })["date"];
        MakeSession();
        mgr->setSyncedContactsPerTurn(50);
        mgr->setBuddyChangesPerTurn(5);
        int handedOn = 0;
        bool lastTakenAtFirst = true;
        std::vector<std::string> colleaguesHandedOn;
        mgr->setOnBuddyProfileEvent([&](TBuddy* aBuddy, bool) {
            if (handedOn++ == 0)
                lastTakenAtFirst = Renamed(colleagueId(kColleagues - 1), nameOf(kColleagues - 1));
            if (aBuddy->TalkId().startsWith(u'C'))
                colleaguesHandedOn.push_back(aBuddy->getUserName().toStdString());
        });
        ASSERT_NO_FATAL_FAILURE(start(!signedIn));
        signedIn = !c.signsInAgain;
        // A turn of the event loop at a time, so that the end comes right after the first share.
        const auto deadline = std::chrono::steady_clock::now() + kSyncTimeout;
        while (handedOn == 0 && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        ASSERT_GT(handedOn, 0);
        EXPECT_FALSE(lastTakenAtFirst) << "the directory takes the sync over several turns";

        c.end(mgr);
        const int atEnd = handedOn;
        waitUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_LT(atEnd, kColleagues) << "the session ended while its contacts were on their way";
        EXPECT_EQ(handedOn, atEnd) << "nothing more after the end";
        // What went on were the sync's first colleagues, each once, as the sync named them.
        std::vector<std::string> first;
        for (size_t n = 0; n < colleaguesHandedOn.size(); ++n)
            first.push_back(nameOf(int(n)));
        EXPECT_FALSE(colleaguesHandedOn.empty());
        EXPECT_EQ(colleaguesHandedOn, first);
        mgr.reset();

        // The next start asks from where the store ends and takes every colleague.
        MakeSession();
        ASSERT_NO_FATAL_FAILURE(start(!signedIn));
        signedIn = true;
        const auto allThere = [&] {
            for (int n = 0; n < kColleagues; ++n)
                if (!Renamed(colleagueId(n), nameOf(n)))
                    return false;
            return true;
        };
        EXPECT_TRUE(waitUntil(allThere, kSyncTimeout)) << "colleagues of the ended sync are lost";
        const std::string stored
            = "SELECT count(*) FROM talkbuddys WHERE tb_username LIKE '% " + std::string(c.name) + "'";
        EXPECT_TRUE(
            waitUntil([&] { return CountRows(DbFile(), stored.c_str()) == kColleagues; }, kSyncTimeout));
        EXPECT_TRUE(waitUntil([&] {
            return TSyncIni(mgr->AppSettingPath() + syncini::kProfileSyncFileName)
                       .ReadString(syncini::kProfileSyncSection, syncini::kLastDomProfDate, QString())
                       .toStdString()
                >= lastDate;
        })) << "the kept date reaches the server's once all is stored";
        mgr.reset();
    }
}

// The private table's handshakes and chart notices are acted on when their
// run ends, while the store keeps them with every batch stored: a session
// ended in between acts on them at its next start, once.
TEST_F(TalkMgrTest, HandshakesAndAChartNoticeOfARunCutShortAreActedOnAtTheNextStart)
{
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    ASSERT_TRUE(waitUntil([&] { return mgr->IsProfileSynced() == 2; }));
    ASSERT_NE(mgr->OrgChartMgr(), nullptr);
    server.call("/config/set", { { "pageSize", 10 } });
    // A chart of one department, announced by the administrator.
    const auto announce = [&](const std::string& aId, int aVersion, bool aNotify) {
        const Json chart = { { "ocver", aVersion }, { "ocvendor", int(gwAlder) }, { "ocdomain", kDomain },
            { "oclist", { { { "deptname", "본부 " + aId }, { "pos", "대표이사" } } } } };
        AnnounceOrgChart(server, aId, aVersion, chart, aNotify);
    };
    // The session keeps a chart of its own, so a start asks the administrator for none.
    announce("OC1", 1, true);
    ASSERT_TRUE(waitUntil([&] { return mgr->OrgChartMgr()->getOrgChartVer() == 1; }, kSyncTimeout));

    // A run of three pages; the first brings a new chart and a colleague's profile.
    announce("OC2", 2, false);
    InjectProfileRequest(server, "HSNEW");
    FillPeerMessages(server, "AFTER", 25);

    // The server holds the run's second page: the first is stored, with what it keeps to act on.
    server.script("/talkex/requestmsgsync", { { "after", 1 }, { "delayMs", 600000 } });
    server.clearLog();
    server.push(kMyTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(waitUntil(
        [&] {
            return CountRows(
                       DbFile(), "SELECT count(*) FROM pendingsyncmsg WHERE ps_msgid IN ('OC2', 'HSNEW')")
                == 2;
        },
        kSyncTimeout));
    EXPECT_EQ(mgr->BuddyMgr()->getBuddyByPureTalkID("T300"), nullptr) << "acted on before its run ended";
    mgr.reset();
    server.call("/script/clear");
    server.clearLog();

    MakeSession();
    ASSERT_TRUE(mgr->StartWithDevAuthInfo(kMe));
    EXPECT_TRUE(waitUntil(
        [&] { return mgr->OrgChartMgr() && mgr->OrgChartMgr()->getOrgChartVer() == 2; }, kSyncTimeout))
        << "the new chart was not taken";
    EXPECT_TRUE(waitUntil(
        [&] { return mgr->BuddyMgr() && mgr->BuddyMgr()->getBuddyByPureTalkID("T300"); }, kSyncTimeout))
        << "the colleague's profile was not taken";
    EXPECT_TRUE(waitUntil([&] { return KeptProfileAnswers(server, "T300") == 1; }, kSyncTimeout))
        << "the profile request is answered";
    EXPECT_TRUE(
        waitUntil([&] { return CountRows(DbFile(), "SELECT count(*) FROM talkmsg") == 25; }, kSyncTimeout));

    // Acted on once: a later run finds nothing left to act on.
    FillPeerMessages(server, "LATER", 1);
    server.push(kMyTalkId, { { "notitype", "im" } });
    EXPECT_TRUE(waitUntil([&] { return mgr->LastSyncPrivSeq() == ServerPrivateSeq(server); }, kSyncTimeout));
    EXPECT_TRUE(WaitKeptActedOn());
    EXPECT_EQ(KeptProfileAnswers(server, "T300"), 1);
    int answers = 0;
    for (const Json& request : server.log(0, "/talkex/publishmsg"))
        answers += request["body"].value("scmd", "") == "prb";
    EXPECT_EQ(answers, 1) << "answered again";
}

// A new device's first sync brings the history of the user's private table:
// the domain's chart announcement, a colleague's profile request, and the
// announcement once more, the answer to the device's own request for the
// chart. Every kept message of the run is acted on at its end, the one that
// came twice once.
TEST_F(TalkMgrTest, ANewDevicesFirstSyncActsOnEveryKeptMessageOfItsHistoryAtItsEnd)
{
    server.call("/config/set", { { "newDeviceHistory", true } });
    const Json chart = { { "ocver", 3 }, { "ocvendor", int(gwAlder) }, { "ocdomain", kDomain } };
    AnnounceOrgChart(server, "OC3", 3, chart, false);
    InjectProfileRequest(server, "HS1");

    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    EXPECT_TRUE(waitUntil([&] { return KeptProfileAnswers(server, "T300") == 1; }, kSyncTimeout))
        << "the profile request of the history was not answered";
    EXPECT_TRUE(waitUntil([&] { return mgr->OrgChartMgr()->getOrgChartVer() == 3; }, kSyncTimeout));
    EXPECT_TRUE(WaitKeptActedOn()) << "kept messages left for the next start";
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM pendingsyncmsg WHERE ps_msgid = 'OC3'"), 1);
}

// An announced chart whose file the server refuses, or whose download it does
// not authorise: the failure is a warning in the log, and the chart is asked
// for again on the sync's pauses, its notice done once it is taken. One still
// refused when the session ends is fetched at the next start.
TEST_F(TalkMgrTest, AChartWhoseDownloadWasRefusedIsAskedForAgainOnTheSyncsPauses)
{
    QTemporaryDir logs;
    InitLogger(logs.path(), 10, lolWarn);
    const auto endLog = qScopeGuard([] { DeinitLogger(); });
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    const auto announce = [&](int aVersion) {
        const Json chart = { { "ocver", aVersion }, { "ocvendor", int(gwAlder) }, { "ocdomain", kDomain } };
        AnnounceOrgChart(server, "OC" + std::to_string(aVersion), aVersion, chart, false);
        const std::string fileUrl
            = server.call("/chart/get", { { "domain", kDomain } })["msg"].value("fileurl", std::string());
        return QUrl(QString::fromStdString(fileUrl)).path().toStdString();
    };
    const auto failures = [&] {
        int count = 0;
        for (const QFileInfo& file : QDir(logs.path()).entryInfoList(QDir::Files)) {
            QFile log(file.filePath());
            if (log.open(QIODevice::ReadOnly))
                count += int(
                    QString::fromUtf8(log.readAll()).count(QStringLiteral(",WARN,org chart down fail")));
        }
        return count;
    };
    // A chart of the session's own: a start asks the administrator for none.
    announce(1);
    server.push(kMyTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(waitUntil([&] { return mgr->OrgChartMgr()->getOrgChartVer() == 1; }, kSyncTimeout));

    mgr->setSyncRetryPause([](int) { return std::chrono::milliseconds(0); });
    const struct {
        const char* Name;
        bool OnItsFile; // else on the download's authorisation
        Json Refusal;
    } refusals[] = {
        { "the file refused", true, { { "status", 403 } } },
        { "the download not authorised", false, { { "status", 401 } } },
    };
    int version = 1;
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.Name);
        const std::string file = announce(++version);
        const int failedBefore = failures();
        // The download, and the first time it is asked for again.
        server.script(r.OnItsFile ? file : "/talkex/reqdnauth", r.Refusal, 2);
        server.push(kMyTalkId, { { "notitype", "im" } });
        EXPECT_TRUE(waitUntil([&] { return mgr->OrgChartMgr()->getOrgChartVer() == version; }, kSyncTimeout))
            << "the refused chart was not asked for again";
        EXPECT_EQ(failures(), failedBefore + 2) << "each failure is a warning";
        EXPECT_TRUE(WaitKeptActedOn());
    }

    mgr->setSyncRetryPause([](int) { return std::chrono::hours(1); });
    const std::string file = announce(++version);
    const int failedBefore = failures();
    server.script(file, { { "status", 500 } });
    server.push(kMyTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(waitUntil([&] { return failures() == failedBefore + 1; }, kSyncTimeout));
    EXPECT_EQ(mgr->OrgChartMgr()->getOrgChartVer(), version - 1);
    mgr.reset();

    MakeSession();
    ASSERT_TRUE(mgr->StartWithDevAuthInfo(kMe));
    EXPECT_TRUE(waitUntil(
        [&] { return mgr->OrgChartMgr() && mgr->OrgChartMgr()->getOrgChartVer() == version; }, kSyncTimeout))
        << "the chart was not fetched again at the next start";
    EXPECT_TRUE(WaitKeptActedOn());
}

// An announced chart that does not come: a file the server keeps refusing is
// asked for again a few times, on growing pauses, and a file that is no chart
// is not asked for again; either then waits, the chart in use staying, until
// the next notice, whose chart is fetched and done with both notices.
TEST_F(TalkMgrTest, AChartThatDoesNotComeIsAskedForAFewTimesThenWaitsForTheNextNotice)
{
    QTemporaryDir logs;
    InitLogger(logs.path(), 10, lolWarn);
    const auto endLog = qScopeGuard([] { DeinitLogger(); });
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    // The path of the file a new notice announces, unnotified.
    const auto announce = [&](int aVersion, const QByteArray& aFile) {
        const std::string id = "OC" + std::to_string(aVersion);
        const Json seeded = server.call("/file/seed",
            { { "msgid", id }, { "writertalkid", "0000" }, { "name", "org.json" },
                { "dataB64", aFile.toBase64().toStdString() } });
        server.call("/msg/inject",
            { { "msg",
                  { { "mcmd", "imsg" }, { "scmd", "oc" }, { "id", id }, { "from", "0000" },
                      { "stid", "ADMIN" }, { "ver", 2 }, { "to", MyTalkUserId() }, { "ocver", aVersion },
                      { "fileurl", seeded["fileurl"] } } },
                { "notify", false } });
        return QUrl(QString::fromStdString(seeded["fileurl"].get<std::string>())).path().toStdString();
    };
    const auto chartFile = [](int aVersion) {
        const Json chart = { { "ocver", aVersion }, { "ocvendor", int(gwAlder) }, { "ocdomain", kDomain } };
        return QByteArray::fromStdString(chart.dump());
    };
    const auto waiting = [&] {
        int count = 0;
        for (const QFileInfo& file : QDir(logs.path()).entryInfoList(QDir::Files)) {
            QFile log(file.filePath());
            if (log.open(QIODevice::ReadOnly))
                count += int(QString::fromUtf8(log.readAll())
                                 .count(QRegularExpression(
                                     QStringLiteral(",WARN,TOrgChartMgr / the org chart \\d+ waits"))));
        }
        return count;
    };
    announce(1, chartFile(1));
    server.push(kMyTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(waitUntil([&] { return mgr->OrgChartMgr()->getOrgChartVer() == 1; }, kSyncTimeout));

    std::vector<int> pauses; // the retry steps paused for
    mgr->setSyncRetryPause([&pauses](int aStep) {
        pauses.push_back(aStep);
        return std::chrono::milliseconds(0);
    });
    const struct {
        const char* Name;
        bool Refused; // else a file that is no chart
        std::vector<int> Pauses;
    } cases[] = {
        { "the file refused each time", true, { 1, 2, 3 } },
        { "a file that is no chart", false, {} },
    };
    int version = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        pauses.clear();
        const int inUse = version++;
        const std::string file
            = announce(version, c.Refused ? chartFile(version) : QByteArray("<html></html>"));
        const size_t downloads = c.Pauses.size() + 1;
        if (c.Refused)
            server.script(file, { { "status", 403 } }, int(downloads));
        const int waitedBefore = waiting();
        server.push(kMyTalkId, { { "notitype", "im" } });
        ASSERT_TRUE(waitUntil([&] { return waiting() == waitedBefore + 1; }, kSyncTimeout));
        EXPECT_EQ(server.log(0, file).size(), downloads);
        EXPECT_EQ(pauses, c.Pauses);
        EXPECT_EQ(mgr->OrgChartMgr()->getOrgChartVer(), inUse);

        ++version;
        announce(version, chartFile(version));
        server.push(kMyTalkId, { { "notitype", "im" } });
        EXPECT_TRUE(waitUntil([&] { return mgr->OrgChartMgr()->getOrgChartVer() == version; }, kSyncTimeout))
            << "the next notice's chart was not fetched";
        EXPECT_TRUE(WaitKeptActedOn());
        EXPECT_EQ(server.log(0, file).size(), downloads) << "the chart that did not come was asked for again";
    }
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

// A profile request is answered by one device of the user, and only when
// another user asks it of the user. Another device of the user answered one
// colleague in an earlier sync and another in this one, after the request;
// the user's own request to a newcomer, sent from that device, is in the
// user's table too; and a colleague asked a room of the user's rather than
// the user. Only the colleague who asked the user gets an answer from here.
TEST_F(TalkMgrNotiTest, AProfileRequestIsAnsweredOnceForAllTheUsersDevicesAndOnlyWhenAskedOfTheUser)
{
    const std::string me = MyTalkUserId();
    int made = 0;
    const auto inject = [&](const char* aScmd, const std::string& aFrom, const std::string& aTo,
                            const Json& aMore = Json::object()) {
        Json msg = { { "mcmd", "imsg" }, { "scmd", aScmd }, { "id", "HS" + std::to_string(++made) },
            { "from", aFrom }, { "to", aTo }, { "stid", "OTHER" }, { "ver", 2 },
            { "body",
                { { "pver", 1 }, { "pname", "동료" }, { "userid", aFrom.substr(aFrom.find('#') + 1) } } } };
        msg.update(aMore);
        server.call("/msg/inject", { { "msg", msg }, { "notify", false } });
    };
    // Once the colleague who asks last has the answer, the sync's requests were all acted on.
    const auto syncUntilAnswered = [&](const std::string& aLastAsker) {
        server.push(kMyTalkId, { { "notitype", "im" } });
        return waitUntil([&] { return ProfileAnswersTo(aLastAsker, "prb") == 1; }, kSyncTimeout);
    };
    inject("prb", me, "T301");
    inject("prh", "T309#ko@b.com", me);
    ASSERT_TRUE(syncUntilAnswered("T309"));

    server.call(
        "/room/add", { { "rmid", "RM$T304room" }, { "members", me + ";T304#yoon@b.com;T306#seo@b.com" } });
    const struct {
        const char* Name;
        std::string AnswerTo; // where an answer would go
        std::function<void()> Inject;
    } cases[] = {
        { "a colleague the other device answered in an earlier sync", "T301",
            [&] { inject("prh", "T301#choi@b.com", me); } },
        { "a colleague the other device answered after the request", "T302",
            [&] {
                inject("prh", "T302#kang@b.com", me);
                inject("prb", me, "T302");
            } },
        { "the user's own request to a newcomer, from the other device", kMyTalkId,
            [&] { inject("prh", me, "T303"); } },
        { "a colleague's request to the members of a room", "T304",
            [&] {
                inject("prh", "T304#yoon@b.com", "", { { "rmid", "RM$T304room" } });
            } },
    };
    for (const auto& c : cases)
        c.Inject();
    inject("prh", "T305#lim@b.com", me);
    ASSERT_TRUE(syncUntilAnswered("T305"));
    for (const auto& c : cases)
        EXPECT_EQ(ProfileAnswersTo(c.AnswerTo, "prb"), 0) << c.Name;
    EXPECT_NE(mgr->BuddyMgr()->getBuddyByPureTalkID("T302"), nullptr)
        << "the request's profile was not taken";
}

// Colleagues who become contacts after the chart was taken (here by asking
// for the user's profile) get what the chart gives their users, as those who
// were contacts when it came: the position, and from a chart of the server's
// (not a custom one) the office telephone too.
TEST_F(TalkMgrNotiTest, ColleaguesWhoComeAfterTheChartGetWhatItGivesTheirUsers)
{
    struct Case {
        bool custom;
        std::string talkId;
        std::string userId;
        std::string officeTel;
    } cases[] = {
        { false, "T300", "park@b.com", "02-555-0001" },
        { true, "T301", "choi@b.com", "02-777-0000" }, // the profile's
    };
    int version = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.custom ? "a custom chart" : "the server's chart");
        ++version;
        Json chart = { { "ocver", version }, { "ocdomain", kDomain },
            { "oclist",
                Json::array({ { { "nt", 0 }, { "nc", "000001" }, { "nn", "개발팀" } },
                    { { "nt", 1 }, { "nc", "000002" }, { "pnc", "000001" }, { "nn", "동료" },
                        { "userid", c.userId }, { "talkid", "" }, { "pos", "과장" },
                        { "tel", "02-555-0001" } } }) } };
        if (c.custom)
            chart["custom"] = "true";
        AnnounceOrgChart(server, "OC" + std::to_string(version), version, chart, true);
        ASSERT_TRUE(waitUntil([&] { return mgr->OrgChartMgr()->getOrgChartVer() == version; }, kSyncTimeout));

        server.call("/msg/inject",
            { { "msg",
                { { "mcmd", "imsg" }, { "scmd", "prh" }, { "id", "HS" + c.talkId },
                    { "from", c.talkId + "#" + c.userId }, { "to", MyTalkUserId() }, { "stid", "OTHER" },
                    { "ver", 2 },
                    { "body",
                        { { "pver", 1 }, { "pname", "동료" }, { "userid", c.userId },
                            { "poffice", { { "tel", "02-777-0000" } } } } } } } });
        const QString talkId = QString::fromStdString(c.talkId);
        ASSERT_TRUE(waitUntil(
            [&] { return mgr->BuddyMgr()->getBuddyByPureTalkID(talkId) != nullptr; }, kSyncTimeout));
        const TBuddy& colleague = *mgr->BuddyMgr()->getBuddyByPureTalkID(talkId);
        EXPECT_EQ(colleague.OfficePos(), QStringLiteral("과장"));
        EXPECT_EQ(colleague.OfficeTel().toStdString(), c.officeTel);
    }
}

// Colleagues answering a join with their profiles: one sync's handshakes are
// stored in one transaction and reach the interface as one batch.
TEST_F(TalkMgrNotiTest, ManyProfileHandshakesOfOneSyncAreStoredTogether)
{
    constexpr int kAnswers = 60;
    for (int n = 0; n < kAnswers; ++n) {
        const std::string talkId = "T" + std::to_string(400 + n);
        server.call("/msg/inject",
            { { "notify", false },
                { "msg",
                    { { "mcmd", "imsg" }, { "scmd", "prb" }, { "id", "ANSWER" + std::to_string(n) },
                        { "from", talkId + "#user" + std::to_string(n) + "@b.com" }, { "to", MyTalkUserId() },
                        { "stid", "OTHER" }, { "ver", 2 },
                        { "body",
                            { { "pver", 1 }, { "pname", "동료 " + std::to_string(n) },
                                { "userid", "user" + std::to_string(n) + "@b.com" } } } } } });
    }
    std::atomic<int> commits = 0;
    sqlite3_commit_hook(
        mgr->DBMgr()->SQLConn(),
        [](void* aCount) {
            ++*static_cast<std::atomic<int>*>(aCount);
            return 0;
        },
        &commits);
    int profileEvents = 0;
    mgr->setOnBuddyProfileEvent([&](TBuddy*, bool) { ++profileEvents; });
    server.push(kMyTalkId, { { "notitype", "im" } });

    ASSERT_TRUE(waitUntil([&] { return profileEvents == kAnswers; }, kSyncTimeout));
    sqlite3_commit_hook(mgr->DBMgr()->SQLConn(), nullptr, nullptr);
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM talkbuddys WHERE tb_talkid LIKE 'T4%'"), kAnswers);
    // The run's messages are stored in a transaction of their own.
    EXPECT_LE(commits.load(), 4) << "the profiles are not committed one by one";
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

// The server's clock against this device's: the stand-in stamps every date
// off the device's clock by so much from the start.
struct TServerClockCase {
    const char* Name;
    int ShiftSec;
};

void PrintTo(const TServerClockCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class TalkMgrServerClockTest : public TalkMgrNotiTest, public testing::WithParamInterface<TServerClockCase> {
protected:
    void SetUp() override
    {
        server.call("/config/set", { { "clockShiftSec", GetParam().ShiftSec } });
        TalkMgrNotiTest::SetUp();
    }
};

// An invitation asks the user while it may be answered, and an old one asks
// nobody: its age is measured on the server's clock, wherever this device's
// clock stands.
TEST_P(TalkMgrServerClockTest, AnInvitationAsksTheUserOnlyWhileItMayBeAnswered)
{
    std::vector<std::string> prompted;
    RecordPromptedRooms(prompted);
    bool ended = false;
    mgr->setOnConfirmSecretRoomInviteCancelEvent([&](const QString&) { ended = true; });
    const auto secretMsg = [](const char* aScmd, const std::string& aFrom, const std::string& aTo,
                               const std::string& aRoom) {
        return Json { { "mcmd", "imsg" }, { "scmd", aScmd }, { "id", "IV" + aRoom }, { "from", aFrom },
            { "fromn", "이영희" }, { "to", aTo }, { "stid", "OTHER" }, { "ver", 2 }, { "rmid", aRoom } };
    };
    const struct {
        const char* room;
        int ageSec; // on the server's clock
    } cases[] = { { "SM$AGO5M", 300 }, { "SM$AGO11M", 660 } };
    for (const auto& c : cases) {
        server.call("/config/set", { { "msgDateShiftSec", -c.ageSec } });
        server.call(
            "/msg/inject", { { "msg", secretMsg("priq", PeerTalkUserId(), MyTalkUserId(), c.room) } });
    }
    server.call("/config/set", { { "msgDateShiftSec", 0 } });
    // Handled after the invitations: once it is, they all were.
    server.call("/msg/inject", { { "msg", secretMsg("skq", MyTalkUserId(), PeerTalkUserId(), "SM$END") } });

    ASSERT_TRUE(waitUntil([&] { return ended; }, kSyncTimeout));
    EXPECT_EQ(prompted, std::vector<std::string> { "SM$AGO5M" });
}

// One date of the server's a year ahead of the others (a glitch of its clock)
// moves the session's server clock nowhere: the user's own invitation goes on
// waiting for its answer, and an invitation that comes after it asks the
// user. Two dates that agree on a time ahead (the server's clock was set on)
// move it: the user's invitation is over then.
TEST_P(TalkMgrServerClockTest, OneFarDateMovesTheServersClockNowhereAndTwoThatAgreeDo)
{
    using EState = TChatRoom::EInvitationState;
    std::vector<std::string> prompted;
    RecordPromptedRooms(prompted);
    int handled = 0;
    mgr->setOnConfirmSecretRoomInviteCancelEvent([&](const QString&) { ++handled; });
    ASSERT_TRUE(waitUntil([&] { return mgr->ChatRoomMgr()->RSAObj() != nullptr; }));
    TChatRoom* room = mgr->ChatRoomMgr()->showChatRoomForm(
        QString(), { TSimpleUser(QString::fromStdString(PeerTalkUserId()), QStringLiteral("이영희")) }, true);
    ASSERT_NE(room, nullptr);
    ASSERT_TRUE(waitUntil([&] { return room->InvitationState() != EState::Sending; }, kSyncTimeout));
    ASSERT_EQ(room->InvitationState(), EState::None);

    // Handshakes stamped that far off the server's clock, each alone; the
    // user's answer on another device after them tells they were handled.
    int sent = 0;
    const auto arrive = [&](std::vector<std::pair<const char*, qint64>> aMsgs) {
        for (const auto& [scmd, shiftSec] : aMsgs) {
            const bool invitation = std::string(scmd) == "priq";
            const std::string roomId = "SM$CLOCK" + std::to_string(++sent);
            server.call("/config/set", { { "msgDateShiftSec", shiftSec } });
            server.call("/msg/inject",
                { { "msg",
                    { { "mcmd", "imsg" }, { "scmd", scmd }, { "id", "IV" + roomId },
                        { "from", PeerTalkUserId() }, { "fromn", "이영희" }, { "to", MyTalkUserId() },
                        { "stid", "OTHER" }, { "ver", 2 },
                        { "rmid", invitation ? roomId : room->RoomId().toStdString() } } } });
        }
        server.call("/config/set", { { "msgDateShiftSec", 0 } });
        const int before = handled;
        server.call("/msg/inject",
            { { "msg",
                { { "mcmd", "imsg" }, { "scmd", "skq" }, { "id", "IVEND" + std::to_string(sent) },
                    { "from", MyTalkUserId() }, { "to", PeerTalkUserId() }, { "stid", "OTHER" }, { "ver", 2 },
                    { "rmid", "SM$END" } } } });
        return waitUntil([&] { return handled > before; }, kSyncTimeout);
    };
    constexpr qint64 kYearSec = 365LL * 24 * 3600;
    ASSERT_TRUE(arrive({ { "prir", kYearSec } }));
    ASSERT_TRUE(arrive({ { "priq", 0 } }));
    EXPECT_EQ(prompted, std::vector<std::string> { "SM$CLOCK2" }) << "the invitation was dropped unasked";
    EXPECT_EQ(room->InvitationState(), EState::None) << "the user's invitation ended at once";

    ASSERT_TRUE(arrive({ { "prir", 1200 }, { "prir", 1200 } }));
    EXPECT_EQ(room->InvitationState(), EState::Unanswered);
}

INSTANTIATE_TEST_SUITE_P(DeviceClocks, TalkMgrServerClockTest,
    testing::Values(TServerClockCase { "OnTime", 0 }, TServerClockCase { "ADayAhead", -86400 },
        TServerClockCase { "ADayBehind", 86400 }),
    [](const testing::TestParamInfo<TServerClockCase>& aInfo) { return std::string(aInfo.param.Name); });

// The user is in the room an invitation names: one with its key asks
// nothing, one still without its key (the user accepted on another device,
// or the answer went astray) asks for the key rather than the user. Only the
// invitation to a room the user is not in asks the user.
TEST_F(TalkMgrNotiTest, AnInvitationToARoomTheUserIsInAsksForNoAnswer)
{
    std::vector<std::string> prompted;
    RecordPromptedRooms(prompted);
    ASSERT_TRUE(waitUntil([&] { return mgr->ChatRoomMgr()->RSAObj() != nullptr; }));
    const TSimpleUserList inviter { TSimpleUser(
        QString::fromStdString(PeerTalkUserId()), QStringLiteral("이영희")) };
    const QString keyed = QStringLiteral("SM$T20020261214120000001");
    const QString keyless = QStringLiteral("SM$T20020261214120000002");
    mgr->ChatRoomMgr()
        ->addChatRoom(keyed, &inviter, true, true)
        .setSecretKey(QStringLiteral("AbCdEfGhIjKlMnOp"));
    mgr->ChatRoomMgr()->addChatRoom(keyless, &inviter, true, true);
    for (const QString& room : { keyed, keyless, QStringLiteral("SM$T20020261214120000003") })
        server.call("/msg/inject",
            { { "msg",
                { { "mcmd", "imsg" }, { "scmd", "priq" }, { "id", "IV" + room.right(1).toStdString() },
                    { "from", PeerTalkUserId() }, { "fromn", "이영희" }, { "to", MyTalkUserId() },
                    { "stid", "OTHER" }, { "ver", 2 }, { "rmid", room.toStdString() } } } });

    ASSERT_TRUE(waitUntil([&] { return !prompted.empty(); }, kSyncTimeout));
    EXPECT_EQ(prompted, std::vector<std::string> { "SM$T20020261214120000003" });
    std::vector<Json> requests;
    ASSERT_TRUE(waitUntil(
        [&] {
            requests.clear();
            for (const Json& request : server.log(0, "/talkex/publishmsg"))
                if (request["body"].value("scmd", "") == "skq")
                    requests.push_back(request["body"]);
            return !requests.empty();
        },
        kSyncTimeout));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["rmid"], keyless.toStdString());
    EXPECT_EQ(requests[0]["accept"], 1);
    EXPECT_EQ(requests[0]["to"], PeerTalkUserId());
    EXPECT_EQ(requests[0]["pubkey"], mgr->ChatRoomMgr()->RSAObj()->GetPublicKey().toStdString());
}

// ---- the private and the common table synced again --------------------------

// An invitation to a secret room from the peer, as the peer's device published it.
Json PeerInvitation(const std::string& aRoomId)
{
    return { { "mcmd", "imsg" }, { "scmd", "priq" }, { "id", "IV" + aRoomId }, { "from", PeerTalkUserId() },
        { "fromn", "이영희" }, { "to", MyTalkUserId() }, { "stid", "OTHER" }, { "ver", 2 },
        { "rmid", aRoomId } };
}

// The server answers one sync of each table with a sequence reset while its
// tables are whole: both are synced again from their start, in a later
// session than the one that acted on their messages. Nothing is acted on
// again: a colleague's profile request is answered once, an invitation the
// user declined is not asked again, a newcomer's join broadcast is answered
// once; what comes next is acted on.
TEST_F(TalkMgrNotiTest, NothingActedOnIsActedOnAgainWhenAWrongSequenceResetSyncsTheTablesAgain)
{
    std::vector<std::string> prompted;
    RecordPromptedRooms(prompted);
    const std::string room = "SM$T20020261214130000001";
    InjectProfileRequest(server, "HS1");
    server.call("/msg/inject", { { "msg", PeerInvitation(room) } });
    server.call("/common/inject",
        { { "domain", kDomain }, { "msg", JoinBroadcast("T310", DomainHash(kDomain, "T310"), "BRNEW") } });
    ASSERT_TRUE(waitUntil([&] { return prompted.size() == 1; }, kSyncTimeout));
    mgr->confirmInviteSecretRoom(QString::fromStdString(room), QString::fromLatin1(kPeerTalkId),
        QStringLiteral("이영희"), QString::fromLatin1(kPeer), false);
    ASSERT_TRUE(waitUntil(
        [&] { return ProfileAnswersTo("T300", "prb") == 1 && ProfileAnswersTo("T310", "prh") == 1; },
        kSyncTimeout));
    ASSERT_TRUE(WaitKeptActedOn());

    // A later session: its start finds the sequence file past all of it.
    mgr.reset();
    MakeSession();
    RecordPromptedRooms(prompted);
    ASSERT_TRUE(mgr->StartWithDevAuthInfo(kMe));
    ASSERT_TRUE(WaitMsgSynced());
    for (const char* table : { "im", "al" })
        server.script("/talkex/requestmsgsync",
            StandInServer::onlyFor({ { "tbl", table } }, { { "reply", { { "result", 2 }, { "seq", 0 } } } }));
    mgr->MsgSyncAgent()->requestSync(TClientMsgSyncAgent::kTableAL);
    mgr->MsgSyncAgent()->requestSync(TClientMsgSyncAgent::kTableIM);
    // Runs end in turn: once the next request is answered, the runs synced again were acted on.
    ASSERT_TRUE(waitUntil([&] { return server.call("/script/left")["scripts"].empty(); }, kSyncTimeout));
    InjectProfileRequest(server, "HS2", "T391#next@b.com");
    server.push(kMyTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(waitUntil([&] { return ProfileAnswersTo("T391", "prb") == 1; }, kSyncTimeout));
    ASSERT_TRUE(WaitKeptActedOn());
    for (const char* table : { "im", "al" })
        ASSERT_TRUE(AskedFromTheStart(table)) << table;

    EXPECT_EQ(prompted, std::vector<std::string> { room }) << "the declined invitation was asked again";
    EXPECT_EQ(ProfileAnswersTo("T300", "prb"), 1) << "the profile request was answered again";
    EXPECT_EQ(ProfileAnswersTo("T310", "prh"), 1) << "the join broadcast was answered again";
}

// A server one message behind the device's number (a replica) answers each
// run's first request with a sequence reset ending there: each run follows it
// with one request for the page at its end, stores nothing twice and fetches
// the table from its start never.
TEST_F(TalkMgrNotiTest, AServerOneMessageBehindIsFollowedRunAfterRun)
{
    server.call("/config/set", { { "pageSize", 2 } });
    FillPeerMessages(server, "LAGGED", 20);
    server.push(kMyTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(waitUntil([&] { return mgr->LastSyncPrivSeq() == ServerPrivateSeq(server); }, kSyncTimeout));
    const long long end = ServerPrivateSeq(server);
    server.clearLog();

    const auto privateRequests = [&] {
        std::vector<Json> answered;
        for (const Json& request : server.log(0, "/talkex/requestmsgsync"))
            if (request.contains("status") && request["body"].value("tbl", "") == "im")
                answered.push_back(request["body"]);
        return answered;
    };
    constexpr int kRuns = 5;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        const size_t before = privateRequests().size();
        server.script("/talkex/requestmsgsync",
            StandInServer::onlyFor(
                { { "tbl", "im" } }, { { "reply", { { "result", 2 }, { "seq", end - 1 } } } }));
        server.push(kMyTalkId, { { "notitype", "im" } });
        // The run has ended once its reset is followed by a request that is answered.
        ASSERT_TRUE(waitUntil(
            [&] {
                return server.call("/script/left")["scripts"].empty()
                    && privateRequests().size() >= before + 2;
            },
            kSyncTimeout));
        ASSERT_TRUE(waitUntil([&] { return mgr->LastSyncPrivSeq() == end; }, kSyncTimeout));
    }
    const std::vector<Json> requests = privateRequests();
    for (const Json& request : requests)
        EXPECT_GE(request.value("seq", -1), end - 2) << "synced again from further back";
    EXPECT_EQ(requests.size(), size_t(2 * kRuns));
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM talkmsg WHERE tm_msgid LIKE 'LAGGED.%'"), 20);
}

// A profile request and a group room the user left came three days ago;
// the store has synced a day past them since, so the records that kept them
// from being acted on again (the request acted on, the room's settled ids)
// are pruned. The server then starts its table again, and the session syncs
// it whole from its start: the old messages are left out by their dates, so
// the request is not answered again and the room does not come back.
TEST_F(TalkMgrNotiTest, ATableSyncedAgainAfterTheRecordsWerePrunedActsOnNothingOld)
{
    const std::string room = "RM$T20020261215090000000";
    server.call("/config/set", { { "msgDateShiftSec", -3 * 86400 } });
    InjectProfileRequest(server, "OLDHS");
    server.call("/msg/inject",
        { { "notify", false },
            { "msg",
                { { "mcmd", "imsg" }, { "scmd", "wr" }, { "id", "OLDTEXT" }, { "from", PeerTalkUserId() },
                    { "fromn", "이영희" }, { "to", MyTalkUserId() + ";" + PeerTalkUserId() },
                    { "stid", "PEER-STID" }, { "ver", 2 }, { "rcnt", 1 }, { "type", "TEXT" },
                    { "body", "오래된 글" }, { "rmid", room } } } });
    server.call("/msg/inject",
        { { "msg",
            { { "mcmd", "imsg" }, { "scmd", "ex" }, { "id", "OLDEXIT" }, { "from", MyTalkUserId() },
                { "to", PeerTalkUserId() }, { "stid", "OTHER-DEVICE" }, { "ver", 2 }, { "rcnt", 0 },
                { "rmid", room } } } });
    ASSERT_TRUE(waitUntil([&] { return ProfileAnswersTo("T300", "prb") == 1; }, kSyncTimeout));
    ASSERT_TRUE(WaitKeptActedOn());
    ASSERT_EQ(CountRows(DbFile(), "SELECT count(*) FROM settledmsg WHERE sm_msgid = 'OLDTEXT'"), 1);

    // A day of syncing later.
    server.call("/config/set", { { "msgDateShiftSec", 0 } });
    server.call("/msg/inject", { { "msg", PeerMessage("TODAY", "오늘의 글") } });
    ASSERT_TRUE(waitUntil([&] { return mgr->LastSyncPrivSeq() == ServerPrivateSeq(server); }, kSyncTimeout));
    ASSERT_EQ(CountRows(DbFile(), "SELECT count(*) FROM pendingsyncmsg WHERE ps_msgid = 'OLDHS'"), 0);
    ASSERT_EQ(CountRows(DbFile(), "SELECT count(*) FROM settledmsg"), 0);

    // The table started again, as the server holds it: synced whole from its start.
    server.script("/talkex/requestmsgsync",
        StandInServer::onlyFor({ { "tbl", "im" } }, { { "reply", { { "result", 2 }, { "seq", 0 } } } }));
    server.clearLog();
    server.push(kMyTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(waitUntil([&] { return AskedFromTheStart("im"); }, kSyncTimeout));
    InjectProfileRequest(server, "NEWHS", "T391#next@b.com");
    server.push(kMyTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(waitUntil([&] { return ProfileAnswersTo("T391", "prb") == 1; }, kSyncTimeout));
    ASSERT_TRUE(WaitKeptActedOn());
    EXPECT_EQ(ProfileAnswersTo("T300", "prb"), 0) << "the old request was answered again";
    EXPECT_EQ(CountRows(DbFile(), "SELECT count(*) FROM talkmsg WHERE tm_msgid = 'OLDTEXT'"), 0);
    EXPECT_EQ(mgr->ChatRoomMgr()->getChatRoom(QString::fromStdString(room)), nullptr);
}

// The server started the private table again while an invitation's question
// was open, and the session synced the table again from its start: the
// invitation, kept with a number of the old table, is asked again at the
// next start, not once the new numbering has passed its number.
TEST_F(TalkMgrNotiTest, AQuestionOpenWhenTheTableStartedAgainIsAskedAgainAtTheNextStart)
{
    std::vector<std::string> prompted;
    RecordPromptedRooms(prompted);
    FillPeerMessages(server, "BEFORE", 30);
    const std::string room = "SM$T20020261214130000002";
    server.call("/msg/inject", { { "msg", PeerInvitation(room) } });
    ASSERT_TRUE(waitUntil([&] { return prompted.size() == 1; }, kSyncTimeout));
    ASSERT_GT(mgr->LastSyncPrivSeq(), 30);
    server.call("/table/reset", { { "talkid", kMyTalkId }, { "tbl", "im" } });
    mgr->MsgSyncAgent()->requestSync(TClientMsgSyncAgent::kTableIM);
    ASSERT_TRUE(waitUntil([&] { return mgr->LastSyncPrivSeq() == 0; }, kSyncTimeout));

    mgr.reset(); // the question goes unanswered with the session
    MakeSession();
    RecordPromptedRooms(prompted);
    ASSERT_TRUE(mgr->StartWithDevAuthInfo(kMe));
    EXPECT_TRUE(waitUntil([&] { return prompted.size() == 2; }, kSyncTimeout));
    EXPECT_EQ(prompted, (std::vector<std::string> { room, room }));
}

// A session whose key pair is made only when the test lets it: the secret
// room answers of a key pair that takes its time.
class TalkMgrSlowKeyTest : public TalkMgrTest {
protected:
    void TearDown() override
    {
        LetTheKeyPairBeMade();
        TalkMgrTest::TearDown();
    }

    void SignInWithASlowKeyPair()
    {
        MakeSession();
        mgr->setKeyPairMaker([this] {
            {
                std::unique_lock lock(gateLock);
                gateOpened.wait(lock, [this] { return gateOpen; });
            }
            auto rsa = std::make_unique<TPelkoRSA>();
            rsa->SetKeyBits(rsakb_512);
            rsa->GenerateKey();
            return rsa;
        });
        ASSERT_EQ(mgr->doLoginProcessInit(kMe), 0);
        ASSERT_EQ(
            mgr->doLoginProcess(QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0),
            0);
    }

    void LetTheKeyPairBeMade()
    {
        {
            const std::lock_guard lock(gateLock);
            gateOpen = true;
        }
        gateOpened.notify_all();
    }

    // The answers to invitations the server got, in the order it got them.
    std::vector<Json> Answers() const
    {
        std::vector<Json> answers;
        for (const Json& request : server.log(0, "/talkex/publishmsg")) {
            const Json body = request.value("body", Json::object());
            if (body.value("scmd", "") == "skq")
                answers.push_back(body);
        }
        return answers;
    }

    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool gateOpen = false;
};

TEST_F(TalkMgrSlowKeyTest, AnInvitationAcceptedBeforeTheKeyPairExistsIsAnsweredOnceItDoes)
{
    SignInWithASlowKeyPair();
    ASSERT_TRUE(WaitMsgSynced());
    TChatRoomMgr& rooms = *mgr->ChatRoomMgr();
    ASSERT_EQ(rooms.RSAObj(), nullptr);
    const QString accepted = QStringLiteral("SM$T20020261214120000");
    const QString declined = QStringLiteral("SM$T20020261214120001");
    const QString peerTalkId = QString::fromLatin1(kPeerTalkId);
    const QString peer = QString::fromLatin1(kPeer);
    mgr->confirmInviteSecretRoom(accepted, peerTalkId, QStringLiteral("이영희"), peer, true);
    mgr->confirmInviteSecretRoom(declined, peerTalkId, QStringLiteral("이영희"), peer, false);

    // A refusal needs no key: it goes at once, and an acceptance sent
    // without waiting would have reached the server before it.
    ASSERT_TRUE(waitUntil([&] { return !Answers().empty(); }, kSyncTimeout));
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0]["rmid"], declined.toStdString());
    EXPECT_EQ(Answers()[0]["accept"], 0);

    LetTheKeyPairBeMade();
    ASSERT_TRUE(waitUntil([&] { return Answers().size() == 2; }, kSyncTimeout));
    const Json acceptance = Answers()[1];
    EXPECT_EQ(acceptance["rmid"], accepted.toStdString());
    EXPECT_EQ(acceptance["accept"], 1);
    EXPECT_EQ(acceptance["to"], PeerTalkUserId());
    ASSERT_NE(rooms.RSAObj(), nullptr);
    EXPECT_EQ(
        QString::fromStdString(acceptance["pubkey"].get<std::string>()), rooms.RSAObj()->GetPublicKey());
    TPelkoRSA check;
    check.SetPublicExponent(QStringLiteral("65537"));
    check.SetPublicKey(rooms.RSAObj()->GetPublicKey());
    EXPECT_TRUE(check.Verify(QString::fromLatin1(kMyTalkId) + accepted,
        QString::fromStdString(acceptance["sign"].get<std::string>())));
}

// A handshake that someone outside a room, or outside the domain, sends in
// another's place: what a member or a user of the domain may send is checked
// against the room's members and the sender's domain; a chart announcement
// is taken from the service's administrator only.
class TalkMgrForgeryTest : public TalkMgrNotiTest {
protected:
    // What a forged handshake must leave as it was.
    struct TSessionState {
        std::map<std::string, std::string> RoomKeys;
        std::map<std::string, std::string> RoomMembers;
        std::map<std::string, std::string> Buddies;
        int ChartVer = 0;
    };

    TSessionState State() const
    {
        TSessionState state;
        for (const TChatRoom* room : mgr->ChatRoomMgr()->getChatRoomList()) {
            state.RoomKeys[room->RoomId().toStdString()] = room->SecretKey().toStdString();
            state.RoomMembers[room->RoomId().toStdString()] = room->TalkUserIdList().toStdString();
        }
        TBuddyList buddies;
        mgr->BuddyMgr()->getBuddyList(buddies, true, true);
        for (const TBuddyListEntry& entry : buddies)
            state.Buddies[entry.Buddy->TalkId().toStdString()] = entry.Buddy->getUserName().toStdString();
        state.ChartVer = mgr->OrgChartMgr()->getOrgChartVer();
        return state;
    }

    static Json Handshake(const char* aScmd, const std::string& aFrom, const QString& aRoomId, Json aFields)
    {
        static int count = 0;
        Json msg = { { "mcmd", "imsg" }, { "scmd", aScmd }, { "id", "FORGED" + std::to_string(++count) },
            { "from", aFrom }, { "fromn", "누군가" }, { "to", MyTalkUserId() }, { "ton", "김민수" },
            { "stid", "OTHER" }, { "ver", 2 }, { "rmid", aRoomId.toStdString() } };
        msg.update(aFields);
        return msg;
    }

    // A key parcel that this session's key pair opens.
    QString ParcelForMe(const QString& aText) const
    {
        TPelkoRSA myPublicKey;
        myPublicKey.SetPublicExponent(QStringLiteral("65537"));
        myPublicKey.SetPublicKey(mgr->ChatRoomMgr()->RSAObj()->GetPublicKey());
        return myPublicKey.EncryptString(aText, true);
    }

    // A chart announcement of version aVer whose file the server keeps as the
    // administrator's, sent by aFrom.
    Json ChartNotice(const std::string& aFrom, const std::string& aId, int aVer) const
    {
        const Json chart = { { "ocver", aVer }, { "ocvendor", int(gwAlder) }, { "ocdomain", kDomain },
            { "oclist", { { { "deptname", "가짜 본부" }, { "pos", "대표이사" } } } } };
        const Json seeded = server.call("/file/seed",
            { { "msgid", aId }, { "writertalkid", "0000" }, { "name", "org.json" },
                { "dataB64", QByteArray::fromStdString(chart.dump()).toBase64().toStdString() } });
        return Handshake("oc", aFrom, QString(),
            { { "id", aId }, { "ocver", aVer }, { "fileurl", seeded["fileurl"] }, { "rmid", "0000" } });
    }

    // Publishes aMsg to the user and waits until the session handled the sync run that took it.
    void Deliver(const Json& aMsg)
    {
        const long long seq
            = server.call("/msg/inject", { { "msg", aMsg } })["seq"][kMyTalkId].get<long long>();
        ASSERT_TRUE(waitUntil([&] { return mgr->LastSyncPrivSeq() >= seq; }, kSyncTimeout));
    }
};

TEST_F(TalkMgrForgeryTest, HandshakesAndChartNoticesOfOutsidersChangeNothing)
{
    TChatRoomMgr& rooms = *mgr->ChatRoomMgr();
    ASSERT_TRUE(waitUntil([&] { return rooms.RSAObj() != nullptr; }));
    const TSimpleUserList peer { TSimpleUser(
        QString::fromStdString(PeerTalkUserId()), QStringLiteral("이영희")) };
    // A room the user made for the peer, waiting for the peer's answer: no key yet.
    const QString made = rooms.addChatRoom(QString(), &peer, true, true).RoomId();
    // A room the peer made: the user accepted and holds the peer's key.
    const QString joined = QStringLiteral("SM$T20020261214120000");
    const QString joinedKey = QStringLiteral("AbCdEfGhIjKlMnOp");
    mgr->confirmInviteSecretRoom(
        joined, QString::fromLatin1(kPeerTalkId), QStringLiteral("이영희"), QString::fromLatin1(kPeer), true);
    Deliver(Handshake("skr", PeerTalkUserId(), joined,
        { { "secretkey", ParcelForMe("T200," + joinedKey).toStdString() } }));
    ASSERT_EQ(rooms.getChatRoom(joined)->SecretKey(), joinedKey);
    const TSessionState before = State();
    ASSERT_EQ(before.RoomKeys.size(), 2u);
    // The session's own key request and acceptance for the two rooms go out on
    // their own time; let them reach the server before its log starts to count
    // answers to forgeries.
    const auto published = [&](const QString& aRoomId) {
        for (const Json& request : server.log(0, "/talkex/publishmsg"))
            if (request["body"].value("rmid", "") == aRoomId.toStdString())
                return true;
        return false;
    };
    waitUntil([&] { return published(made) && published(joined); }, kSyncTimeout);

    TPelkoRSA forger;
    forger.GenerateKey();
    const auto signedRequest = [&](const char* aTalkId, const QString& aRoomId) {
        QString signature;
        forger.Sign(QString::fromLatin1(aTalkId) + aRoomId, signature);
        return Json { { "accept", 1 }, { "pubkey", forger.GetPublicKey().toStdString() },
            { "sign", signature.toStdString() } };
    };
    const Json refusal = { { "accept", 0 }, { "pubkey", "" }, { "sign", "" } };
    const auto parcel = [&](const char* aText) {
        return Json { { "secretkey", ParcelForMe(QString::fromLatin1(aText)).toStdString() } };
    };
    const std::string third = "T300#park@b.com";
    const std::string outsider = "T500#evil@c.com";
    const std::string peerElsewhere = "T200#lee@c.com";
    struct Forgery {
        const char* name;
        Json msg;
    };
    const Forgery forgeries[] = {
        { "a key request of a third user", Handshake("skq", third, made, signedRequest("T300", made)) },
        { "a key request from another domain",
            Handshake("skq", outsider, made, signedRequest("T500", made)) },
        { "a key request in the user's own name",
            Handshake("skq", MyTalkUserId(), made, signedRequest("T100", made)) },
        { "a refusal of a third user", Handshake("skq", third, made, refusal) },
        { "a refusal from another domain", Handshake("skq", outsider, made, refusal) },
        { "a key of a third user", Handshake("skr", third, joined, parcel("T300,QqQqQqQqQqQqQqQq")) },
        { "a key naming the member, sent by a third user",
            Handshake("skr", third, joined, parcel("T200,QqQqQqQqQqQqQqQq")) },
        { "a key from another domain", Handshake("skr", outsider, joined, parcel("T200,QqQqQqQqQqQqQqQq")) },
        { "a key in the user's own name",
            Handshake("skr", MyTalkUserId(), joined, parcel("T200,QqQqQqQqQqQqQqQq")) },
        { "a profile request from another domain",
            Handshake("prh", outsider, QString(),
                { { "body", { { "pver", 9 }, { "pname", "침입자" }, { "userid", "evil@c.com" } } } }) },
        { "a profile answer from another domain in a buddy's talk id",
            Handshake("prb", peerElsewhere, QString(),
                { { "body", { { "pver", 9 }, { "pname", "가짜" }, { "userid", "lee@c.com" } } } }) },
        { "a chart announcement of a buddy", ChartNotice(PeerTalkUserId(), "FORGED-OC1", 9) },
        { "a chart announcement from another domain", ChartNotice(outsider, "FORGED-OC2", 9) },
        { "a chart announcement in the user's own name", ChartNotice(MyTalkUserId(), "FORGED-OC3", 9) },
    };
    for (const Forgery& forgery : forgeries) {
        SCOPED_TRACE(forgery.name);
        server.clearLog();
        Deliver(forgery.msg);
        // A refusal leaves a room through the message pump: give it the chance.
        waitUntil([] { return false; }, std::chrono::milliseconds(200));
        const TSessionState after = State();
        EXPECT_EQ(after.RoomKeys, before.RoomKeys);
        EXPECT_EQ(after.RoomMembers, before.RoomMembers);
        EXPECT_EQ(after.Buddies, before.Buddies);
        EXPECT_EQ(after.ChartVer, before.ChartVer);
        // The session's own chart request to the administrator may go out late on a
        // loaded machine; it answers nothing.
        Json answers = Json::array();
        for (const Json& request : server.log(0, "/talkex/publishmsg"))
            if (request["body"].value("to", "") != "0000")
                answers.push_back(request);
        EXPECT_TRUE(answers.empty()) << "nothing is answered: " << answers.dump();
    }
    // A forged chart taken late would hold a higher version than the real one.
    Deliver(ChartNotice("0000", "REAL-OC", 5));
    EXPECT_TRUE(waitUntil([&] { return mgr->OrgChartMgr()->getOrgChartVer() == 5; }, kSyncTimeout))
        << "the real chart is taken, whatever was forged before";
}

// ---- what the user publishes about themselves, and the organisation chart manager ----

class TalkMgrProfileTest : public TalkMgrTest {
protected:
    TBuddy& Me() const { return *mgr->BuddyMgr()->Buddy(); }

    // A picture as the profile editor hands it over: its file and its Base64 text.
    QString Picture(Qt::GlobalColor aColor, QString* aFile = nullptr) const
    {
        QImage image(300, 300, QImage::Format_RGB32);
        image.fill(aColor);
        if (aFile) {
            *aFile = home.file(QStringLiteral("picture.png"));
            image.save(*aFile);
        }
        return TQtImgLib::BitmapToPngBase64(image);
    }

    // The published messages of a sub-command.
    std::vector<Json> Published(const char* aScmd) const
    {
        std::vector<Json> found;
        for (const Json& request : server.log(0, "/talkex/publishmsg"))
            if (request["body"].is_object() && request["body"].value("scmd", "") == aScmd)
                found.push_back(request["body"]);
        return found;
    }

    // The profile updates ("pru") the server got.
    // Signs in as an own record from before thumbnails: a picture, no thumbnail URL.
    void SignInWithAPictureFromBeforeThumbnails()
    {
        MakeSession();
        mgr->setOnTalkMgrActiveEvent([this, picture = Picture(Qt::blue)](bool aActive) {
            if (aActive) {
                Me().SetPicBase64Img(picture);
                Me().setProfilePicThumbnailUrl(QString());
            }
        });
        ASSERT_EQ(mgr->doLoginProcessInit(kMe), 0);
        ASSERT_EQ(
            mgr->doLoginProcess(QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0),
            0);
    }
    std::vector<Json> ProfileUpdates() const
    {
        std::vector<Json> found;
        for (const Json& request : server.log(0, "/talkex/publishprofile"))
            if (request["body"].is_object() && request["body"].value("cmd", "") == "pru")
                found.push_back(request["body"]["body"]);
        return found;
    }

    static void Settle()
    {
        waitUntil([] { return false; }, std::chrono::milliseconds(500));
    }
};

TEST_F(TalkMgrProfileTest, UpdateMyProfilePublishesStoresAndUploadsAChangedPicture)
{
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    std::vector<bool> selfEvents;
    mgr->setOnBuddyProfileEvent([&](TBuddy*, bool aIsSelfDevice) { selfEvents.push_back(aIsSelfDevice); });

    struct Case {
        const char* name;
        const char* userName; // null: the name stays
        Qt::GlobalColor color; // Qt::transparent: the picture stays
        int profileUpdates;
        int pictureUploads;
    };
    for (const Case& c : { Case { "nothing changed", nullptr, Qt::transparent, 0, 0 },
             Case { "new name", "김철수", Qt::transparent, 1, 0 },
             Case { "new picture", "김철수", Qt::red, 1, 1 } }) {
        SCOPED_TRACE(c.name);
        server.clearLog();
        selfEvents.clear();
        const int profileVer = Me().ProfileVer();
        const int picVer = Me().ProfilePicVer();
        QString file;
        const QString picture = c.color == Qt::transparent ? Me().PicBase64Img() : Picture(c.color, &file);

        const QString userName = c.userName ? QString::fromUtf8(c.userName) : Me().getUserName();
        ASSERT_TRUE(mgr->updateMyProfile(
            userName, Me().UserNicName(), Me().UserTel(), picture, file, Me().OfficeTel(), Me().OfficeExt()));

        const std::vector<Json> updates = ProfileUpdates();
        ASSERT_EQ(int(updates.size()), c.profileUpdates);
        EXPECT_EQ(int(server.log(0, "/talkex/requpauth").size()), c.pictureUploads);
        EXPECT_EQ(int(server.log(0, "/talkex/requpproftnail").size()), c.pictureUploads);
        EXPECT_EQ(Me().ProfileVer(), profileVer + c.profileUpdates);
        EXPECT_EQ(Me().ProfilePicVer(), picVer + c.pictureUploads);
        EXPECT_EQ(selfEvents, std::vector<bool>(c.profileUpdates, true));
        if (!updates.empty()) {
            EXPECT_EQ(QString::fromStdString(updates[0]["pname"].get<std::string>()), userName);
            EXPECT_EQ(updates[0]["pver"], Me().ProfileVer());
            EXPECT_EQ(updates[0]["ppicver"], Me().ProfilePicVer());
            EXPECT_EQ(QString::fromStdString(updates[0]["ptnail"].get<std::string>()),
                Me().ProfilePicThumbnailUrl());
        }
        if (c.pictureUploads) {
            EXPECT_FALSE(Me().ProfilePicUrl().isEmpty());
            EXPECT_EQ(Me().PicBase64Img(), picture);
            EXPECT_TRUE(QFile::exists(file)) << "the file is the caller's";
            const Json uploaded = server.call("/file/get",
                { { "fileurl", Me().ProfilePicUrl().toStdString() }, { "talkpart", kMyTalkId } });
            const QImage sent = QImage::fromData(
                QByteArray::fromBase64(QByteArray::fromStdString(uploaded["plainB64"].get<std::string>())));
            EXPECT_EQ(sent.size(), QSize(256, 256)) << "pictures are sent resized";
        }
    }
    EXPECT_EQ(CountRows(DbFile(),
                  "SELECT count(*) FROM talkbuddys WHERE tb_talkid = 'T100' AND tb_username = '김철수'"),
        1);
}

// The resized copy of a new picture is made in the system's temporary folder,
// which other users share. One of them plants, at the name the copy is about
// to take and at every name an earlier copy took, a link to a file of the
// user's or a file of their own: neither is followed nor used, the copy takes
// the next name it draws, the server gets the picture under it, and nothing
// of the copy stays once it is uploaded.
TEST_F(TalkMgrProfileTest, ThePicturesCopyTakesNothingPlantedInTheSharedTemporaryFolder)
{
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    QTemporaryDir shared;
    const QByteArray savedTmpDir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(shared.path()));
    const auto restore = qScopeGuard([&] {
        TQtImgLib::SetTemporaryNameSource(nullptr);
        if (savedTmpDir.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmpDir);
    });
    const QString usersFile = home.file(QStringLiteral("documents/report.txt"));
    ASSERT_TRUE(testsupport::writeFile(usersFile, "the user's own"));
    const QDir folder(shared.path());

    struct Case {
        const char* name;
        bool link; // else a file of the other user's
        Qt::GlobalColor color;
    };
    QStringList taken; // the names earlier copies were uploaded under
    for (const Case& c : { Case { "a file of the other user's", false, Qt::green },
             Case { "a link to the user's file", true, Qt::red } }) {
        SCOPED_TRACE(c.name);
        QString file;
        const QString picture = Picture(c.color, &file);
        QStringList planted;
        auto plant = [&](const QString& aName) {
            const QString target = folder.filePath(aName);
            if (c.link ? QFile::link(usersFile, target) : testsupport::writeFile(target, "theirs"))
                planted << target;
        };
        for (const QString& name : taken)
            plant(name);
        QStringList drawn;
        TQtImgLib::SetTemporaryNameSource([&] {
            drawn << QStringLiteral("%1x%2y")
                         .arg(QChar(c.link ? u'L' : u'F'))
                         .arg(drawn.size(), 3, 10, QChar(u'0'));
            if (drawn.size() == 1)
                plant(QStringLiteral("quenza-%1.png").arg(drawn.back()));
            return drawn.back();
        });
        ASSERT_TRUE(mgr->updateMyProfile(Me().getUserName(), Me().UserNicName(), Me().UserTel(), picture,
            file, Me().OfficeTel(), Me().OfficeExt()));
        TQtImgLib::SetTemporaryNameSource(nullptr);

        EXPECT_TRUE(testsupport::readFile(usersFile) == "the user's own") << "the user's file was written";
        for (const QString& path : planted) {
            if (c.link)
                EXPECT_EQ(QFileInfo(path).symLinkTarget(), usersFile) << path.toStdString();
            else
                EXPECT_EQ(testsupport::readFile(path), "theirs") << path.toStdString();
        }
        QStringList left
            = folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& path : planted)
            left.removeOne(QFileInfo(path).fileName());
        EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();

        ASSERT_EQ(Me().PicBase64Img(), picture);
        const Json uploaded = server.call(
            "/file/get", { { "fileurl", Me().ProfilePicUrl().toStdString() }, { "talkpart", kMyTalkId } });
        const QString name = QString::fromStdString(uploaded["name"].get<std::string>());
        EXPECT_EQ(drawn.size(), 2) << "the planted name is passed over for a fresh one";
        EXPECT_EQ(name, QStringLiteral("quenza-%1.png").arg(drawn.value(1)));
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^quenza-[A-Za-z0-9]{6}\\.png$")).match(name).hasMatch())
            << name.toStdString();
        const QImage sent = QImage::fromData(
            QByteArray::fromBase64(QByteArray::fromStdString(uploaded["plainB64"].get<std::string>())));
        EXPECT_EQ(sent.size(), QSize(256, 256));
        EXPECT_EQ(sent.pixelColor(128, 128), QColor(c.color));
        taken << name;
        for (const QString& path : planted)
            QFile::remove(path);
    }
}

TEST_F(TalkMgrProfileTest, ThePictureWithoutThumbnailIsPatchedOncePerSession)
{
    ASSERT_NO_FATAL_FAILURE(SignInWithAPictureFromBeforeThumbnails());

    // The patch waits for a profile sync that completes after the chain's message step.
    const auto runChainToItsEnd = [&] {
        ASSERT_TRUE(waitUntil([&] { return mgr->IsProfileSynced() == 2; }, kSyncTimeout));
        const size_t syncs = server.log(0, "/talkex/requestprofsync").size();
        mgr->ProfileSyncAgent()->requestSync("pa", stStateOnly, QString());
        ASSERT_TRUE(
            waitUntil([&] { return server.log(0, "/talkex/requestprofsync").size() > syncs; }, kSyncTimeout));
    };
    runChainToItsEnd();
    // The record takes the thumbnail once the server has taken the profile.
    ASSERT_TRUE(
        waitUntil([&] { return ProfileUpdates().size() == 1 && !Me().ProfilePicThumbnailUrl().isEmpty(); },
            kSyncTimeout));
    EXPECT_EQ(server.log(0, "/talkex/requpproftnail").size(), 1u);
    EXPECT_EQ(QString::fromStdString(ProfileUpdates()[0]["ptnail"].get<std::string>()),
        Me().ProfilePicThumbnailUrl());

    // The record looks unpatched again; a reconnection runs the chain anew.
    Me().setProfilePicThumbnailUrl(QString());
    server.call("/ws/drop", { { "talkid", kMyTalkId } });
    ASSERT_TRUE(waitUntil([&] { return Count("connected") == 2; }, std::chrono::seconds(30)));
    runChainToItsEnd();
    Settle();
    EXPECT_EQ(server.log(0, "/talkex/requpproftnail").size(), 1u);
    EXPECT_EQ(ProfileUpdates().size(), 1u);
}

// The patch's requests wait on the server on a worker: the session goes on
// while the thumbnail's answer is late, and its end cuts the profile's
// publish short.
TEST_F(TalkMgrProfileTest, ThePatchWaitsOnTheServerOffTheMainThreadAndEndsWithTheSession)
{
    // Answered late, though before the client would give up on it.
    server.script("/talkex/requpproftnail", { { "delayMs", 3000 } });
    // Held until the client leaves (its one resend too, should it come).
    const Json held = testsupport::StandInServer::onlyFor(
        { { "cmd", "pru" } }, { { "delayMs", 600000 }, { "dropIfGone", true } });
    server.script("/talkex/publishprofile", held);
    server.script("/talkex/publishprofile", testsupport::StandInServer::optionalScript(held));
    ASSERT_NO_FATAL_FAILURE(SignInWithAPictureFromBeforeThumbnails());
    ASSERT_TRUE(waitUntil([&] { return mgr->IsProfileSynced() == 2; }, kSyncTimeout));
    mgr->ProfileSyncAgent()->requestSync("pa", stStateOnly, QString());

    const auto uploads = [&] { return server.log(0, "/talkex/requpproftnail"); };
    ASSERT_TRUE(waitUntil([&] { return !uploads().empty(); }, kSyncTimeout));
    // Seen here before the server answered it: nothing here waited for the answer.
    EXPECT_FALSE(uploads()[0].contains("status")) << uploads()[0].dump();

    const auto publishes = [&] {
        std::vector<Json> found;
        for (const Json& request : server.log(0, "/talkex/publishprofile"))
            if (request["body"].is_object() && request["body"].value("cmd", "") == "pru")
                found.push_back(request);
        return found;
    };
    ASSERT_TRUE(waitUntil([&] { return publishes().size() == 1; }, kSyncTimeout));
    mgr.reset();
    EXPECT_TRUE(waitUntil([&] { return publishes().at(0).value("dropped", false); }, kSyncTimeout))
        << "the session's end left the publish waiting";
    EXPECT_EQ(publishes().size(), 1u);
}

// A sign-out ends the patch: its late answer neither publishes the previous
// user's picture as the profile of whoever signs in next on the same program
// nor writes it into their record. Their own session patches their own.
TEST_F(TalkMgrProfileTest, ASignOutEndsThePatchAndTheNextUserGetsAPatchOfTheirOwn)
{
    // Late, though before the client would give up on it; not taken from a client gone.
    server.script("/talkex/requpproftnail", { { "delayMs", 3000 }, { "dropIfGone", true } });
    MakeSession();
    // Each user's own record has a picture from before thumbnails.
    mgr->setOnTalkMgrActiveEvent(
        [&, pictures = std::vector { Picture(Qt::blue), Picture(Qt::red) }](bool aActive) {
            events.push_back(aActive ? "active" : "inactive");
            if (aActive) {
                Me().SetPicBase64Img(pictures.at(Count("active") - 1));
                Me().setProfilePicThumbnailUrl(QString());
            }
        });
    const auto runChainToItsEnd = [&] {
        ASSERT_TRUE(waitUntil([&] { return mgr->IsProfileSynced() == 2; }, kSyncTimeout));
        mgr->ProfileSyncAgent()->requestSync("pa", stStateOnly, QString());
    };
    const auto uploads = [&] { return server.log(0, "/talkex/requpproftnail"); };
    ASSERT_NO_FATAL_FAILURE(SignInAs(kMe));
    runChainToItsEnd();
    ASSERT_TRUE(waitUntil([&] { return !uploads().empty(); }, kSyncTimeout));

    mgr->doLogoutProcess(true);
    ASSERT_NO_FATAL_FAILURE(SignInAs(kPeer));
    ASSERT_TRUE(waitUntil([&] { return Count("active") == 2; }, kSyncTimeout));
    ASSERT_TRUE(waitUntil([&] { return uploads().at(0).contains("status"); }, kSyncTimeout));
    EXPECT_TRUE(uploads().at(0).value("dropped", false)) << "the sign-out left the patch waiting";

    runChainToItsEnd();
    ASSERT_TRUE(waitUntil(
        [&] { return !ProfileUpdates().empty() && !Me().ProfilePicThumbnailUrl().isEmpty(); }, kSyncTimeout));
    EXPECT_EQ(Me().TalkId(), kPeerTalkId);
    ASSERT_EQ(uploads().size(), 2u);
    EXPECT_EQ(uploads().at(1)["auth"].value("talkid", ""), kPeerTalkId);
    const std::vector<Json> updates = ProfileUpdates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].value("pname", ""), "이영희");
    EXPECT_EQ(QString::fromStdString(updates[0].value("ptnail", "")), Me().ProfilePicThumbnailUrl());
}

TEST_F(TalkMgrProfileTest, OnlyAFreshSignInBroadcastsTheJoin)
{
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    ASSERT_TRUE(waitUntil([&] { return !Published("br").empty(); }));
    const std::vector<Json> joins = Published("br");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0]["to"], "*");
    EXPECT_EQ(joins[0]["from"], kMyTalkId);
    EXPECT_EQ(QString::fromStdString(joins[0]["hashemail"].get<std::string>()),
        TPelkoCryptoFmx::SHA256_hashbase64url(QString::fromLatin1(kMe) + QString::fromLatin1(kMyTalkId)));
    EXPECT_FALSE(joins[0].contains("hashdomain"));

    mgr.reset();
    server.clearLog();
    MakeSession();
    ASSERT_TRUE(mgr->StartWithDevAuthInfo(kMe));
    ASSERT_TRUE(WaitMsgSynced());
    Settle();
    EXPECT_TRUE(Published("br").empty()) << "a start from the stored session is no join";
}

TEST_F(TalkMgrProfileTest, AServerChosenPictureNameStaysInTheProfileFolder)
{
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    const QString folder = QFileInfo(mgr->DefaultProfilePicStorePath()).canonicalFilePath();
    const QByteArray bytes = "picture bytes";
    for (const char* name : { "../../evil.png", "/tmp/abs.png", "..", "plain.png" }) {
        SCOPED_TRACE(name);
        const Json seeded = server.call("/file/seed",
            { { "msgid", TTalkMgr::MakeMsgIDforProfilePicture(kPeerTalkId).toStdString() },
                { "writertalkid", kPeerTalkId }, { "name", name },
                { "dataB64", bytes.toBase64().toStdString() } });
        QString saved;
        ASSERT_TRUE(mgr->BuddyMgr()->downloadUserProfile(
            kPeerTalkId, QString::fromStdString(seeded["fileurl"].get<std::string>()), 3, saved));
        EXPECT_EQ(QFileInfo(saved).absolutePath(), folder) << saved.toStdString();
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
    }
}

// A contact announces the picture's address and size: the picture is bounded
// like the thumbnails and comes only from the session's file server.
TEST_F(TalkMgrProfileTest, AContactsPictureIsBoundedAndComesOnlyFromTheFileServer)
{
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    const auto seed = [&](const QByteArray& aBytes) {
        const Json seeded = server.call("/file/seed",
            { { "msgid", TTalkMgr::MakeMsgIDforProfilePicture(kPeerTalkId).toStdString() },
                { "writertalkid", kPeerTalkId }, { "name", "p.png" },
                { "dataB64", aBytes.toBase64().toStdString() } });
        return QString::fromStdString(seeded["fileurl"].get<std::string>());
    };
    QUrl elsewhere(seed("small picture"));
    elsewhere.setHost(QStringLiteral("localhost"));
    const struct {
        const char* name;
        QString url;
    } cases[] = {
        { "larger than a thumbnail may be",
            seed(QByteArray(TProfThumbNailDownloader::kMaxPictureBytes + 1, 'p')) },
        { "on another host", elsewhere.toString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long since = server.log().size() + 1;
        QString saved;
        EXPECT_FALSE(mgr->BuddyMgr()->downloadUserProfile(kPeerTalkId, c.url, 4, saved));
        EXPECT_TRUE(saved.isEmpty());
        if (c.url == elsewhere.toString()) {
            EXPECT_TRUE(server.log(since, elsewhere.path().toStdString()).empty());
        }
    }
}

TEST_F(TalkMgrProfileTest, TheOrgChartManagerLivesWithTheActiveSessionAndHearsGroupwareCounts)
{
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    ASSERT_NE(mgr->OrgChartMgr(), nullptr);
    // A stored chart whose groupware has a mail count: the next start takes it.
    const Json chart = { { "ocver", 1 }, { "ocvendor", int(gwAlder) }, { "ocdomain", kDomain },
        { "groupware", { { "counturl", server.baseUrl() + "/gw/mailcount" } } } };
    ASSERT_TRUE(
        mgr->DBMgr()->updateOrgChart(QStringLiteral("OC1"), QStringLiteral("http://x/org"), 1, chart));
    mgr.reset();
    MakeSession();
    ASSERT_TRUE(mgr->StartWithDevAuthInfo(kMe));
    ASSERT_TRUE(waitUntil([&] { return mgr->Active(); }));
    ASSERT_NE(mgr->OrgChartMgr(), nullptr);
    // The stored chart is read off the main thread.
    EXPECT_TRUE(waitUntil([&] { return mgr->OrgChartMgr()->getOrgChartVer() == 1; }));

    // The poller's own first run, then the one the push asks for.
    const auto mailCounts = [&] { return server.log(0, "/gw/mailcount").size(); };
    ASSERT_TRUE(waitUntil([&] { return mailCounts() == 1; }, std::chrono::seconds(10)));
    server.push(kMyTalkId, { { "notitype", "gw" }, { "msgtype", "count" }, { "menuindex", 0 } });
    EXPECT_TRUE(waitUntil([&] { return mailCounts() == 2; }, std::chrono::seconds(10)));

    mgr->doLogoutProcess(true);
    EXPECT_EQ(mgr->OrgChartMgr(), nullptr);
}

TEST_F(TalkMgrProfileTest, ThePlugInListFollowsTheDomainPolicy)
{
    const Json videoMeeting = { { "appcode", 1 }, { "platform", 2 }, { "caption", "화상회의" } };
    struct Step {
        const char* name;
        Json script;
        bool listed;
    };
    for (const Step& step :
        { Step { "the policy lists it",
              { { "reply",
                  { { "result", 0 },
                      { "policy",
                          { { "uplimit", 10 }, { "pluginapps", Json::array({ videoMeeting }) } } } } } },
              true },
            Step { "a failed fetch keeps the stored list", { { "result", 5 } }, true },
            Step { "the policy lists none",
                { { "reply", { { "result", 0 }, { "policy", { { "uplimit", 10 } } } } } }, false } }) {
        SCOPED_TRACE(step.name);
        TPlugInAppIntf::Deinit();
        server.script("/talkex/getdomainpolicy", step.script);
        SignInByEmail();
        int policyEvents = 0;
        mgr->setOnDomainPolicyUpdateEvent([&] { ++policyEvents; });
        ASSERT_TRUE(waitUntil([&] { return policyEvents == 1; }));
        EXPECT_TRUE(mgr->Active());
        EXPECT_EQ(TPlugInAppIntf::PlugInEnableCheck(patVA), step.listed);
        mgr.reset();
    }
    TPlugInAppIntf::Deinit();
}

TEST_F(TalkMgrProfileTest, ACustomChartIsUploadedThenAnnouncedAndAnEmptyOneIsNot)
{
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    const QString empty = home.file(QStringLiteral("empty.oc"));
    QFile(empty).open(QIODevice::WriteOnly);
    server.clearLog();
    EXPECT_FALSE(mgr->sendOrgChart(home.file(QStringLiteral("missing.oc")), 2));
    EXPECT_FALSE(mgr->sendOrgChart(empty, 2));
    EXPECT_TRUE(server.log(0, "/talkex/requpauth").empty()) << "nothing to upload";

    const QString chart = home.file(QStringLiteral("b.com.oc"));
    {
        QFile file(chart);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\xEF\xBB\xBF{\"ocver\":2,\"oclist\":[]}\n");
    }
    ASSERT_TRUE(mgr->sendOrgChart(chart, 2));
    EXPECT_FALSE(QFile::exists(chart)) << "the uploaded file is removed";
    ASSERT_TRUE(waitUntil([&] { return !Published("ocp").empty(); }));
    const Json announced = Published("ocp")[0];
    EXPECT_EQ(announced["id"], TTalkMgr::MakeMsgIDforProfilePicture(kDomain).toStdString());
    EXPECT_EQ(announced["to"], "0000");
    EXPECT_EQ(announced["ocver"], 2);
    EXPECT_EQ(announced["attach"], "b.com.oc");
    const Json uploaded
        = server.call("/file/get", { { "fileurl", announced["fileurl"] }, { "talkpart", "0000" } });
    EXPECT_EQ(uploaded["filetype"], "1");
}

TEST_F(TalkMgrProfileTest, ADomainNoticeGoesOutEncryptedAndABlankOneNotAtAll)
{
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    server.clearLog();
    EXPECT_FALSE(mgr->doSendBroadCastMsg(QStringLiteral("  \n ")));
    EXPECT_TRUE(server.log(0, "/talkex/publicmsg").empty());

    EXPECT_TRUE(mgr->doSendBroadCastMsg(QStringLiteral("점검 안내")));
    const Json sent = server.log(0, "/talkex/publicmsg");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"]["scmd"], "bwr");
    EXPECT_EQ(sent[0]["body"]["to"], "*@b.com");
    EXPECT_NE(sent[0]["body"]["body"], "점검 안내") << "the text travels under the message key";
}

TEST_F(TalkMgrProfileTest, ANewChartAnnouncedInTheSyncReachesTheChartManager)
{
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    const Json chart = { { "ocver", 7 }, { "ocvendor", int(gwAlder) }, { "ocdomain", kDomain } };
    AnnounceOrgChart(server, "OC7", 7, chart, true);
    EXPECT_TRUE(waitUntil([&] { return mgr->OrgChartMgr()->getOrgChartVer() == 7; }, kSyncTimeout));
}

TEST_F(TalkMgrProfileTest, ASessionWithoutAChartAsksForItAndGetsTheDomainsChart)
{
    // The chart was announced before this device signed in, to another user of the domain.
    const Json chart = { { "ocver", 4 }, { "ocvendor", int(gwAlder) }, { "ocdomain", kDomain } };
    const Json seeded = server.call("/file/seed",
        { { "msgid", "OC4" }, { "writertalkid", "0000" }, { "name", "org.json" },
            { "dataB64", QByteArray::fromStdString(chart.dump()).toBase64().toStdString() } });
    server.call("/msg/inject",
        { { "notify", false },
            { "msg",
                { { "mcmd", "imsg" }, { "scmd", "oc" }, { "id", "OC4" }, { "from", "0000" },
                    { "stid", "ADMIN" }, { "ver", 2 }, { "to", PeerTalkUserId() }, { "ocver", 4 },
                    { "fileurl", seeded["fileurl"] } } } });
    SignInByEmail();
    ASSERT_TRUE(WaitMsgSynced());
    EXPECT_TRUE(waitUntil([&] { return mgr->OrgChartMgr()->getOrgChartVer() == 4; }, kSyncTimeout));
}

TEST_F(TalkMgrTest, DeactivationStopsARunningExportBeforeTheStoreGoes)
{
    SignInByEmail();
    ASSERT_TRUE(waitUntil([&] { return mgr->Active(); }));
    TExportEvtObj job;
    std::atomic<bool> running { false };
    std::atomic<bool> sawStop { false };
    TDbMgr* store = mgr->DBMgr();
    mgr->StartExportWork(job, [&](TExportEvtObj& aJob) {
        running = true;
        // A long export: it reads the store until it is asked to stop.
        while (!aJob.StopWork) {
            store->getChatRoomInfoWithRoomID(QStringLiteral("RM$none"));
            std::this_thread::yield();
        }
        sawStop = true;
    });
    ASSERT_TRUE(waitUntil([&] { return running.load(); }));

    mgr->doLogoutProcess(false);

    EXPECT_TRUE(sawStop) << "the export ended before the store was freed";
    EXPECT_EQ(mgr->DBMgr(), nullptr);
}
