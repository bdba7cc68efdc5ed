// The per-user settings against the stand-in server and a real account
// database: titles set elsewhere arrive after the server's notice, local
// changes count only when the server accepts them, legacy titles of the room
// table are migrated once.
#include "core/indv/IndvSettings.h"

#include "comm/noti/ClientNotiRcvAgent.h"
#include "core/store/DbMgr.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/net/CurlHttpClient.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/comm/noti/NotiTestSupport.h"
#include "tests/foundation/client/QtPrinters.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

namespace {

using namespace std::chrono_literals;
using testsupport::StandInServer;
using testsupport::waitUntil;
using Json = nlohmann::ordered_json;

constexpr const char* kPath = TIndvSettings::kPath;
using EOutcome = TIndvSettings::EChangeOutcome;

// A fault for the title change alone: a select on the same path (the
// session's refresh, a read after an unanswered change) is answered as usual
// whichever of the two reaches the server first.
Json UpdateOnly(const Json& aFault)
{
    return StandInServer::onlyFor({ { "cmd", "upd" } }, aFault);
}

class IndvSettingsTest : public ::testing::Test {
protected:
    IndvSettingsTest()
        : user(server, "kim@b.com", "T100")
    {
        user.setting->setTalkHost(StandInServer::host());
    }
    ~IndvSettingsTest() override { TIndvSettings::Deinit(); }

    // Starts the settings on a database of this test and waits until the
    // first select's response reached them.
    void Start(const QString& aDbName = QStringLiteral("db"))
    {
        OpenDb(aDbName);
        logSince = NextLogN();
        TIndvSettings::Init(*db, *user.setting, server.httpPort());
        ASSERT_TRUE(waitUntil([&] { return FirstSelectAnswered(); }));
        waitUntil([] { return false; }, 50ms);
        selectsBefore = Selects();
    }
    // The account database in a folder of its own.
    void OpenDb(const QString& aName)
    {
        ASSERT_TRUE(QDir().mkpath(work.filePath(aName)));
        db = std::make_unique<TDbMgr>(work.filePath(aName) + "/", "T100", "UUID", false, "kim@b.com");
    }
    long NextLogN() const
    {
        const Json log = server.log();
        return log.empty() ? 0 : log.back()["n"].get<long>() + 1;
    }
    // The command of a logged request; empty while its body is not logged yet.
    static std::string Cmd(const Json& aEntry)
    {
        const auto body = aEntry.find("body");
        return body != aEntry.end() && body->is_object() ? body->value("cmd", "") : "";
    }
    bool FirstSelectAnswered() const
    {
        for (const Json& e : server.log(logSince, kPath))
            if (Cmd(e) == "sel" && e.contains("status"))
                return true;
        return false;
    }
    size_t Requests(const char* aCmd) const
    {
        size_t n = 0;
        for (const Json& e : server.log(logSince, kPath))
            n += Cmd(e) == aCmd;
        return n;
    }
    size_t Selects() const { return Requests("sel"); }
    size_t AnsweredSelects() const
    {
        size_t n = 0;
        for (const Json& e : server.log(logSince, kPath))
            n += Cmd(e) == "sel" && e.contains("status");
        return n;
    }

    std::map<QString, QString> TableTitles()
    {
        TLockGuard lock(db->SqlLock());
        TDbQuery query(db->SQLConn(), "select rt_id, rt_title from rmtitles");
        std::map<QString, QString> titles;
        while (query.Next())
            titles[query.Text(0)] = query.Text(1);
        return titles;
    }
    QString StoredUpdate()
    {
        TLockGuard lock(db->SqlLock());
        TDbQuery query(db->SQLConn(), "select is_update from indvSetting");
        return query.Next() ? query.Text(0) : QString();
    }
    Json ServerTitles() const
    {
        const Json state = server.call("/indv/get", { { "talkid", "T100" } });
        Json titles = Json::object();
        for (const Json& c : state["categories"])
            for (const Json& item : c["items"])
                titles[item["rmid"].get<std::string>()] = item["title"];
        return titles;
    }
    QString LegacyTitle(const char* aRoomId)
    {
        TLockGuard lock(db->SqlLock());
        TDbQuery query(db->SQLConn(), "select tr_roomtitle from talkroom where tr_roomid = :id");
        query.BindText(":id", QString::fromLatin1(aRoomId));
        return query.Next() ? query.Text(0) : QStringLiteral("(no room)");
    }
    void Exec(const char* aSql)
    {
        TLockGuard lock(db->SqlLock());
        ExecSql(db->SQLConn(), aSql);
    }

    void CheckLegacyMigration(bool aServerAccepts);

    // A local change and its outcome, once it ended.
    static EOutcome Outcome(const std::function<void(TIndvSettings::TChangeDone)>& aChange,
        std::chrono::milliseconds aTimeout = std::chrono::seconds(5))
    {
        std::optional<EOutcome> outcome;
        aChange([&](EOutcome aOutcome) { outcome = aOutcome; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, aTimeout)) << "no outcome";
        return outcome.value_or(EOutcome::Unchanged);
    }
    static EOutcome Rename(const char* aRoomId, const QString& aTitle,
        std::chrono::milliseconds aTimeout = std::chrono::seconds(5))
    {
        return Outcome(
            [&](TIndvSettings::TChangeDone aDone) {
                TIndvSettings::UpdateRoomTitle(QString::fromLatin1(aRoomId), aTitle, std::move(aDone));
            },
            aTimeout);
    }
    static EOutcome ClearAll()
    {
        return Outcome(
            [](TIndvSettings::TChangeDone aDone) { TIndvSettings::ClearAllRoomTitle(std::move(aDone)); });
    }

    StandInServer server;
    commtest::SignedInUser user;
    QTemporaryDir work;
    std::unique_ptr<TDbMgr> db;
    long logSince = 0;
    size_t selectsBefore = 0;
};

// Another device of the same user: its own session and settings store.
struct OtherDevice {
    explicit OtherDevice(StandInServer& aServer)
    {
        const testsupport::StandInSession s = aServer.openSession("kim@b.com");
        settingtest::Account account { QString::fromStdString(s.userId), QString::fromStdString(s.talkId),
            QString::fromStdString(s.stid), QString::fromStdString(s.sessKey),
            QString::fromStdString(s.ticket), StandInServer::host() };
        setting = std::make_unique<TTalkClientSetting>(home.appFolder(), settingtest::kMac);
        settingtest::SignIn(*setting, account, 0, 0);
        url = QString::fromStdString(aServer.baseUrl()) + kPath;
    }

    // The update request that device sends for its own room titles.
    QString SetTitles(const Json& aItems)
    {
        TCurlHttpClient http(false);
        const Json category
            = { { "catid", "rmtitles" }, { "updtag", "20260101123456789" }, { "items", aItems } };
        const std::optional<TEncJsonReply> answer = PostEncJsonRequest(http, *setting, url,
            TTalkJsonSpec::MakeUpdateIndvSetting("T100", "kim@b.com", "rmtitles", category), "OtherDevice");
        EXPECT_TRUE(answer);
        EXPECT_EQ(answer ? answer->Code : -1, 0);
        return answer ? QString::fromStdString(answer->Reply.value("update", "")) : QString();
    }

    settingtest::SettingHome home;
    std::unique_ptr<TTalkClientSetting> setting;
    QString url;
};

TEST_F(IndvSettingsTest, TitlesSetOnAnotherDeviceArriveAfterTheNotice)
{
    Start();
    EXPECT_EQ(TIndvSettings::Subscribe("other", [](const void*, const TIndvCateMsg&) {}), 0);
    int changes = 0;
    TIndvSettings::Subscribe("rmtitles", [&](const void*, const TIndvCateMsg&) { ++changes; });

    // The receiver wired as the session wires it: a "cm"/"ind" notice asks for a refresh.
    TClientNotiRcvAgent receiver(StandInServer::host(), server.wsPort());
    notitest::SignInAs(receiver, user);
    receiver.setOnNotiMsg([](TClientNotiRcvAgent*, const Json& aNotice) {
        if (aNotice.value("notitype", "") == "cm" && aNotice.value("msgtype", "") == "ind")
            TIndvSettings::RequestASyncForRefresh(QString::fromStdString(aNotice.value("title", "")));
    });
    receiver.SetActive(true);
    ASSERT_TRUE(server.waitWebSocket("T100"));

    OtherDevice other(server);
    const QString update = other.SetTitles({ { { "rmid", "R1" }, { "title", "우리 방" } } });
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    EXPECT_EQ(TIndvSettings::getRoomTitle("R1"), "우리 방");
    // Kept in the database too, so a later local change or restart keeps it.
    EXPECT_EQ(TableTitles(), (std::map<QString, QString> { { "R1", "우리 방" } }));

    // Known tags: a further select changes nothing and tells nobody.
    TIndvSettings::RequestASyncForRefresh(update);
    ASSERT_TRUE(waitUntil([&] { return Selects() == selectsBefore + 2; }));
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(changes, 1);
    receiver.SetActive(false);

    // A device that starts afresh gets them with its first select.
    TIndvSettings::Deinit();
    EXPECT_EQ(TIndvSettings::getRoomTitle("R1"), "");
    Start("fresh");
    ASSERT_TRUE(waitUntil([] { return TIndvSettings::getRoomTitle("R1") == "우리 방"; }));
}

TEST_F(IndvSettingsTest, ALocalChangeCountsOnlyWhenTheServerAcceptsIt)
{
    Start();
    ASSERT_EQ(Rename("R1", " 회의실 "), EOutcome::Accepted);
    ASSERT_EQ(Rename("R2", "둘"), EOutcome::Accepted);
    const QString update = TIndvSettings::CurrentUpdate();
    EXPECT_FALSE(update.isEmpty());
    EXPECT_EQ(StoredUpdate(), update);
    const std::map<QString, QString> before { { "R1", " 회의실 " }, { "R2", "둘" } };
    EXPECT_EQ(TableTitles(), before);
    EXPECT_EQ(ServerTitles(), Json({ { "R1", " 회의실 " }, { "R2", "둘" } }));

    // A refusal is an answer the server gave; without one (nothing came, or
    // nothing that can be read) the server may have taken the change.
    struct Fault {
        const char* name;
        Json script;
        EOutcome outcome;
    };
    const std::vector<Fault> faults = {
        { "HTTP 500", { { "status", 500 } }, EOutcome::Refused },
        { "HTTP 401", { { "status", 401 } }, EOutcome::Refused },
        { "result 97", { { "result", 97 } }, EOutcome::Refused },
        { "result 99", { { "result", 99 } }, EOutcome::Refused },
        { "no update", { { "reply", { { "result", 0 } } } }, EOutcome::Refused },
        { "reset", { { "action", "reset" } }, EOutcome::NoAnswer },
        { "bad body", { { "action", "garbage" } }, EOutcome::NoAnswer },
    };
    // The fault answers the change alone: a change without an answer reads the
    // titles again, and that select is answered before the next change goes.
    const auto withFault = [&](const Fault& aFault, const std::function<EOutcome()>& aChange) {
        const size_t selects = AnsweredSelects();
        server.script(kPath, UpdateOnly(aFault.script));
        EXPECT_EQ(aChange(), aFault.outcome);
        const size_t readAgain = aFault.outcome == EOutcome::NoAnswer ? 1 : 0;
        EXPECT_TRUE(waitUntil([&] { return AnsweredSelects() == selects + readAgain; }));
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        withFault(f, [] { return Rename("R1", "새 제목"); });
        withFault(f, [] { return Rename("R2", " "); });
        withFault(f, [] { return ClearAll(); });
        EXPECT_EQ(TIndvSettings::getRoomTitle("R1"), " 회의실 ");
        EXPECT_EQ(TIndvSettings::getRoomTitle("R2"), "둘");
        EXPECT_EQ(TableTitles(), before);
        EXPECT_EQ(TIndvSettings::CurrentUpdate(), update);
    }
    EXPECT_EQ(ServerTitles(), Json({ { "R1", " 회의실 " }, { "R2", "둘" } }));

    // After the refusals the category's tag is the accepted one: the server sees it unchanged.
    const std::string acceptedTag
        = server.call("/indv/get", { { "talkid", "T100" } })["categories"][0]["updtag"];
    const size_t updates = Requests("upd");
    ASSERT_EQ(Rename("R1", "새 제목"), EOutcome::Accepted); // a rename leaves one row
    EXPECT_NE(server.log(logSince, kPath).back()["body"]["body"]["updtag"], acceptedTag);
    EXPECT_EQ(Rename("R9", "  "), EOutcome::Unchanged); // nothing to remove: no request
    EXPECT_EQ(Requests("upd"), updates + 1);
    ASSERT_EQ(Rename("R2", "\t"), EOutcome::Accepted);
    EXPECT_EQ(TableTitles(), (std::map<QString, QString> { { "R1", "새 제목" } }));

    ASSERT_EQ(ClearAll(), EOutcome::Accepted);
    EXPECT_TRUE(TableTitles().empty());
    EXPECT_EQ(ServerTitles(), Json::object());
    EXPECT_EQ(ClearAll(), EOutcome::Unchanged); // nothing left: no request
    EXPECT_EQ(Requests("upd"), updates + 3);
    EXPECT_EQ(StoredUpdate(), TIndvSettings::CurrentUpdate());
}

using commtest::kSlowAnswers;
using commtest::SlowAnswer;
constexpr auto kLimit = std::chrono::milliseconds(2000);
// An update and the one queued behind it, at their limit, with room to spare.
constexpr auto kEndsWithin = 2 * kLimit + std::chrono::seconds(15);

// A change is sent on a worker: the call returns before the server answers
// and the main loop goes on; a change made meanwhile waits behind it; the
// first ends without an answer within the time limit and the one behind it
// goes through, sending the titles as they are here.
TEST_F(IndvSettingsTest, AChangeTheServerKeepsEndsUnansweredWithinTheLimitAndTheNextGoesThrough)
{
    const commtest::ExchangeTimeLimit limit(kLimit);
    Start();
    for (const SlowAnswer& slow : kSlowAnswers) {
        SCOPED_TRACE(slow.Name);
        server.script(kPath, UpdateOnly(slow.Script));
        std::optional<EOutcome> first;
        std::optional<EOutcome> second;
        TIndvSettings::UpdateRoomTitle("R1", "느린 제목", [&](EOutcome aOutcome) { first = aOutcome; });
        EXPECT_FALSE(first.has_value()) << "the call waited for the server";
        TIndvSettings::UpdateRoomTitle("R2", "다음", [&](EOutcome aOutcome) { second = aOutcome; });
        ASSERT_TRUE(testsupport::mainLoopTurns());
        EXPECT_FALSE(first.has_value()) << "answered before the main loop turned";
        EXPECT_FALSE(second.has_value()) << "the second change did not wait for the first";

        ASSERT_TRUE(waitUntil([&] { return second.has_value(); }, kEndsWithin));
        EXPECT_EQ(first, EOutcome::NoAnswer);
        EXPECT_EQ(second, EOutcome::Accepted);
        EXPECT_EQ(TIndvSettings::getRoomTitle("R1"), "");
        EXPECT_EQ(TIndvSettings::getRoomTitle("R2"), "다음");
        EXPECT_EQ(TableTitles(), (std::map<QString, QString> { { "R2", "다음" } }));
        EXPECT_EQ(ServerTitles(), Json({ { "R2", "다음" } }));
        ASSERT_EQ(Rename("R2", ""), EOutcome::Accepted);
    }
}

// A change whose answer never came may have been taken: it is rolled back
// here, and the titles are read again from the server at once. What the
// server kept is shown and stored, so a restart shows the same.
TEST_F(IndvSettingsTest, AChangeWhoseAnswerNeverCameEndsAsTheServerKeptIt)
{
    const commtest::ExchangeTimeLimit limit(kLimit);
    Start();
    int changes = 0;
    TIndvSettings::Subscribe("rmtitles", [&](const void*, const TIndvCateMsg&) { ++changes; });
    ASSERT_EQ(Rename("R1", "첫 제목"), EOutcome::Accepted);
    struct Case {
        const SlowAnswer& slow;
        QString kept; // the title the server keeps, and so this device in the end
    };
    // The server takes a change it drips the answer of; one it holds, it has not taken yet.
    const Case cases[] = { { kSlowAnswers[0], QStringLiteral("첫 제목") },
        { kSlowAnswers[1], QStringLiteral("떨어진 제목") } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slow.Name);
        server.script(kPath, UpdateOnly(c.slow.Script)); // the select after it is answered
        const size_t selects = AnsweredSelects();
        const int changesBefore = changes;
        EXPECT_EQ(Rename("R1", "떨어진 제목", kEndsWithin), EOutcome::NoAnswer);
        EXPECT_EQ(TIndvSettings::getRoomTitle("R1"), "첫 제목") << "not rolled back";
        ASSERT_TRUE(waitUntil([&] { return AnsweredSelects() == selects + 1; })) << "the server is not asked";
        const bool taken = c.kept != QStringLiteral("첫 제목");
        if (taken) {
            ASSERT_TRUE(waitUntil([&] { return changes == changesBefore + 1; }));
        }
        EXPECT_EQ(TIndvSettings::getRoomTitle("R1"), c.kept);
        EXPECT_EQ(ServerTitles().value("R1", ""), c.kept.toStdString());
        EXPECT_EQ(TableTitles(), (std::map<QString, QString> { { "R1", c.kept } }));
    }
    TIndvSettings::Deinit();
    Start();
    EXPECT_EQ(TIndvSettings::getRoomTitle("R1"), "떨어진 제목");
}

// Titles set on another device whose select is answered while a local change
// waits for its answer are taken over once that change is refused: its
// rollback undoes the change, not them.
TEST_F(IndvSettingsTest, TitlesFromAnotherDeviceThatArriveWhileAChangeWaitsOutlastItsRefusal)
{
    const commtest::ExchangeTimeLimit limit(kLimit);
    Start();
    int changes = 0;
    TIndvSettings::Subscribe("rmtitles", [&](const void*, const TIndvCateMsg&) { ++changes; });
    OtherDevice other(server);
    const QString update = other.SetTitles({ { { "rmid", "R1" }, { "title", "저쪽 제목" } } });

    // The refresh's select goes out meanwhile on the same path: only the change's update waits.
    server.script(kPath, UpdateOnly(kSlowAnswers[0].Script));
    std::optional<bool> refused;
    TIndvSettings::UpdateRoomTitle(
        "R1", "이쪽 제목", [&](EOutcome aOutcome) { refused = aOutcome != EOutcome::Accepted; });
    const size_t selects = Selects();
    TIndvSettings::RequestASyncForRefresh(update);
    ASSERT_TRUE(waitUntil([&] { return Selects() == selects + 1; }));
    ASSERT_TRUE(waitUntil([&] { return refused.has_value(); }, kEndsWithin));
    EXPECT_EQ(refused, true);
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    EXPECT_EQ(TIndvSettings::getRoomTitle("R1"), "저쪽 제목");
    EXPECT_EQ(TableTitles(), (std::map<QString, QString> { { "R1", "저쪽 제목" } }));
    // The next change sends the server's tag back untouched but for its own.
    ASSERT_EQ(Rename("R2", "둘"), EOutcome::Accepted);
    EXPECT_EQ(ServerTitles(), Json({ { "R1", "저쪽 제목" }, { "R2", "둘" } }));
}

// Settings ended while a change waits for its answer end its request, tell
// its caller nothing and free nothing that the request still uses; the next
// settings work as usual.
TEST_F(IndvSettingsTest, SettingsEndedWhileAChangeWaitsTellNobody)
{
    const commtest::ExchangeTimeLimit limit(kLimit);
    Start();
    server.script(kPath, UpdateOnly(kSlowAnswers[0].Script));
    bool told = false;
    TIndvSettings::UpdateRoomTitle("R1", "끝나지 않는 제목", [&](EOutcome) { told = true; });
    TIndvSettings::UpdateRoomTitle("R2", "뒤에 선 제목", [&](EOutcome) { told = true; });
    ASSERT_TRUE(waitUntil([&] { return Requests("upd") == 1; }));
    TIndvSettings::Deinit();
    waitUntil([] { return false; }, 200ms);
    EXPECT_FALSE(told);
    EXPECT_TRUE(TableTitles().empty());

    Start("again");
    EXPECT_EQ(Rename("R1", "다시"), EOutcome::Accepted);
    EXPECT_EQ(TIndvSettings::getRoomTitle("R1"), "다시");
}

// Legacy titles of the room table are merged into the own titles (an own
// title wins), committed whether or not the server takes them, and cleared
// from the room table; the next start has nothing left to migrate.
void IndvSettingsTest::CheckLegacyMigration(bool aServerAccepts)
{
    OpenDb("db");
    const QDateTime now = QDateTime::currentDateTime();
    db->updateRoomInfo("R1", "T100#kim@b.com", "kim", "T100#kim@b.com", "legacy one", now, false);
    db->updateRoomInfo("R2", "T100#kim@b.com", "kim", "T100#kim@b.com", "legacy two", now, false);
    // An own title of R1, committed here before, wins over the legacy one.
    Exec("CREATE TABLE if not exists rmtitles (  rt_id TEXT primary key,  rt_title TEXT not null );");
    Exec("insert into rmtitles values ('R1', 'own')");
    Exec("CREATE TABLE if not exists categories (  cat_id TEXT primary key,  cat_updtag TEXT not null );");
    Exec("insert into categories values ('rmtitles', '20250101100000000')");
    if (!aServerAccepts) {
        server.script(
            kPath, StandInServer::onlyFor({ { "cmd", "sel" } }, { { "result", 2 } })); // nothing there
        server.script(kPath, UpdateOnly({ { "result", 5 } })); // the migration's update
    }
    TIndvSettings::Init(*db, *user.setting, server.httpPort());
    ASSERT_TRUE(waitUntil([&] { return Requests("upd") == 1 && !StoredUpdate().isEmpty(); }));
    EXPECT_EQ(TableTitles(), (std::map<QString, QString> { { "R1", "own" }, { "R2", "legacy two" } }));
    EXPECT_EQ(TIndvSettings::getRoomTitle("R2"), "legacy two");
    EXPECT_EQ(LegacyTitle("R1"), "");
    EXPECT_EQ(LegacyTitle("R2"), "");
    if (aServerAccepts) {
        EXPECT_EQ(ServerTitles(), Json({ { "R1", "own" }, { "R2", "legacy two" } }));
        EXPECT_EQ(StoredUpdate(),
            QString::fromStdString(server.call("/indv/get", { { "talkid", "T100" } })["update"]));
    } else {
        EXPECT_TRUE(QRegularExpression("^\\d{8}T\\d{6}$").match(StoredUpdate()).hasMatch())
            << StoredUpdate().toStdString();
    }

    TIndvSettings::Deinit();
    TIndvSettings::Init(*db, *user.setting, server.httpPort());
    ASSERT_TRUE(waitUntil([&] { return Selects() == 2; }));
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(Requests("upd"), 1u);
    EXPECT_EQ(TIndvSettings::getRoomTitle("R1"), "own");
    EXPECT_EQ(TIndvSettings::getRoomTitle("R2"), "legacy two");
}

TEST_F(IndvSettingsTest, LegacyRoomTitlesAreMigratedOnce)
{
    CheckLegacyMigration(true);
}

TEST_F(IndvSettingsTest, LegacyRoomTitlesRefusedByTheServerAreKeptUnderALocalUpdateValue)
{
    CheckLegacyMigration(false);
}

} // namespace
