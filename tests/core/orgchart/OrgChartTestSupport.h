/*
 * Fixture for chart manager tests: members build one another in a fixed chain, server, signed-in
 * user, store, directory, host, and the manager comes last through Start(). A test first prepares
 * the input, with StoreChart() for a chart already held locally or SeedChart() for one the server
 * hands out, and then calls Start(). From then on the manager's callbacks append to plain vectors
 * and counters that the test reads back, while its requests are read from the server's log. Time
 * does not run by itself: the manager sees only what SetNow() and idleSeconds hold.
 */
#pragma once
// A signed-in session against the stand-in server for the organisation chart
// manager: the real settings store, local store file and buddy directory,
// publishing over real HTTP. Only what cannot happen here is recorded instead:
// the notices (no companion runs) and the pages opened in the browser.
#include "comm/agent/AgentRestClient.h"
#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/OrgChartHost.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace orgcharttest {

using Json = nlohmann::ordered_json;

inline const QString kUserId = QStringLiteral("kim@b.com");
inline const QString kTalkId = QStringLiteral("T100");
inline const QString kPassword = QStringLiteral("pw");

// A notice the manager raised (Closed: withdrawn).
struct TNotice {
    ENotiType Type;
    QString Id;
    QString Title;
    QString Body;
    bool Closed;
};

// Holds references only, so the server, settings, store and directory must all outlive it; the
// fixture's member order sees to that.
class TTestHost : public IOrgChartHost {
public:
    TTestHost(testsupport::StandInServer& aServer, TTalkClientSetting& aSetting, TDbMgr& aStore,
        TBuddyMgr& aDirectory)
        : FServer(aServer)
        , FSetting(aSetting)
        , FStore(aStore)
        , FDirectory(aDirectory)
    {
    }

    TTalkClientSetting& ClientSetting() override { return FSetting; }
    TDbMgr& DBMgr() override { return FStore; }
    TBuddyMgr& BuddyMgr() override { return FDirectory; }
    QString TalkHost() const override { return QString::fromLatin1(testsupport::StandInServer::host()); }
    int RestPort() const override { return FServer.httpPort(); }

    void PublishMsg(const Json& aMsg) override
    {
        // A new client for each message, bound to the session's settings. Nothing is handed back
        // to the caller, so a test learns of a publish from the server's log.
        TAgentRestClient client(TalkHost(), RestPort(), QStringLiteral("/talkex/publishmsg"));
        client.BindToSetting(FSetting);
        client.Request(aMsg);
    }

    void AddNotiMsg(ENotiType aNotiType, const QString& aRoomId, const QString& aNotiTitle,
        const QString& aNotiBody, const QDateTime&, const QImage&) override
    {
        Notices.push_back({ aNotiType, aRoomId, aNotiTitle, aNotiBody, false });
    }
    void CloseMsgNoti(const QString& aRoomId) override
    {
        // A withdrawal is appended as its own entry and the raised notice stays in the list, so a
        // test can check the order: raised, then closed for the same room id.
        Notices.push_back({ ntMsg, aRoomId, {}, {}, true });
    }
    void OpenInBrowser(const QUrl& aUrl) override { Opened.push_back(aUrl); }

    std::vector<TNotice> Notices;
    std::vector<QUrl> Opened;

private:
    testsupport::StandInServer& FServer;
    TTalkClientSetting& FSetting;
    TDbMgr& FStore;
    TBuddyMgr& FDirectory;
};

class OrgChartTest : public testing::Test {
protected:
    // The admin profile is static in TBuddyMgr, so it is loaded once for the whole suite and freed
    // after its last test.
    static void SetUpTestSuite() { TBuddyMgr::loadAdminProfile(); }
    static void TearDownTestSuite() { TBuddyMgr::FreeAdminProfile(); }

    OrgChartTest()
        : user(server, kUserId.toStdString(), kTalkId.toStdString())
    {
        // The folder lies in the user's home, so this works only because user is already built; it
        // has to exist before the store is given it.
        QDir().mkpath(Folder());
        store = std::make_unique<TDbMgr>(Folder(), kTalkId, QStringLiteral("UUID"), false, kUserId);
        // Takes the store by reference, so it comes after it, and the host after both.
        directory = std::make_unique<TBuddyMgr>(*store, *user.setting, kTalkId, false);
        host = std::make_unique<TTestHost>(server, *user.setting, *store, *directory);
    }

    // Freed in the body, while all members are still alive: the manager's callbacks and clocks
    // capture this and reach into them.
    ~OrgChartTest() override { manager.reset(); }

    QString Folder() const { return user.home.file("account/"); }
    QString Url(const std::string& aPath) const { return QString::fromStdString(server.baseUrl() + aPath); }

    // A manager with its events recorded; init() when asked, then the stored
    // chart, when there is one, waited for (it is read off the main thread).
    void Start(bool aInit = true)
    {
        manager = std::make_unique<TOrgChartMgr>(*host,
            TOrgChartMgr::TClocks { [this] { return Now(); },
                [this] {
                    // Counted so that a test can tell whether the manager asked for the idle time
                    // at all, whatever the answer was.
                    ++idleReads;
                    return idleSeconds.load();
                } });
        manager->setOnOrgChartUpdateEvent([this](const Json& aChart, bool aIsCustom) {
            charts.push_back(aChart);
            customFlags.push_back(aIsCustom);
        });
        manager->setOnGWMsgCountEvent([this](int aCount) { mailCounts.push_back(aCount); });
        manager->setOnGWPlugInItemUpdate([this](TGWPlugInItemList&) { ++itemUpdates; });
        manager->setOnShowMessage([this](const QString& aText) { messages.push_back(aText); });
        if (!aInit)
            return;
        QString id, fileUrl;
        int version = 0;
        // Asked before init(), so the answer tells what the test itself had stored and not what
        // init() made of it.
        const bool stored = store->loadOrgChartVersion(id, fileUrl, version);
        manager->init();
        if (stored) {
            // A failed ASSERT returns from Start() only; the calling test runs on unless it checks
            // for the failure itself.
            ASSERT_TRUE(testsupport::waitUntil(
                [this] { return !manager->OrgChartJson().is_null(); }, std::chrono::seconds(10)));
        }
    }

    // The chart as the store keeps it, the last activation aHoursAgo before now.
    void StoreChart(const Json& aChart, int aHoursAgo, const QString& aId = QStringLiteral("OC1"))
    {
        // A chart without "ocver" is stored as version 0.
        ASSERT_TRUE(
            store->updateOrgChart(aId, QStringLiteral("http://x/org"), aChart.value("ocver", 0), aChart));
        // Counted back from the fixture's clock: with the default 08:00, aHoursAgo 5 gives 03:00
        // of that day. Call SetNow() first if the test needs another time, as a later change does
        // not move this date.
        user.setting->setLastLoginDate(Now().addSecs(-3600LL * aHoursAgo));
    }

    // A chart file on the server, uploaded as the system account; its URL.
    QString SeedChart(const Json& aChart, const std::string& aMsgId)
    {
        // Sent as base64 of the dumped text, so the Korean in a chart reaches the file byte for
        // byte.
        const std::string text = aChart.dump();
        const Json reply = server.call("/file/seed",
            { { "msgid", aMsgId }, { "writertalkid", "0000" }, { "name", "org.json" },
                { "dataB64", QByteArray::fromStdString(text).toBase64().toStdString() } });
        return QString::fromStdString(reply["fileurl"].get<std::string>());
    }

    // The chart requests the server got ("bmsg" "oc" to "0000").
    int ChartRequests() const
    {
        // Counted from log position 0, so the number adds up over the whole test; to see a new
        // request, compare it with an earlier count.
        int count = 0;
        for (const Json& entry : server.log(0, "/talkex/publishmsg"))
            if (entry["body"].value("mcmd", "") == "bmsg" && entry["body"].value("scmd", "") == "oc"
                && entry["body"].value("to", "") == "0000")
                ++count;
        return count;
    }

    // The clock of the manager and its timers.
    QDateTime Now() const
    {
        std::lock_guard<std::mutex> lock(nowLock);
        // Lets a test wait until the clock was looked at again. Calls by the fixture count too:
        // each StoreChart() that gets as far as the login date adds one.
        ++clockReads;
        return now;
    }
    void SetNow(const QDateTime& aNow)
    {
        std::lock_guard<std::mutex> lock(nowLock);
        now = aNow;
    }

    static QString MD5(const QString& aText) { return TPelkoCryptoFmx::MD5_toString(aText); }

    testsupport::StandInServer server;
    commtest::SignedInUser user;
    std::unique_ptr<TDbMgr> store;
    std::unique_ptr<TBuddyMgr> directory;
    std::unique_ptr<TTestHost> host;
    // Guards now, which a test sets while the manager may read it from another thread. Mutable, as
    // Now() is const.
    mutable std::mutex nowLock;
    mutable std::atomic<int> clockReads { 0 };
    // A fixed Monday morning, so results do not depend on the day the tests run.
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(8, 0));
    std::atomic<int> idleSeconds { 0 };
    std::atomic<int> idleReads { 0 };
    // Filled in step with customFlags: entry i of both comes from the same event.
    std::vector<Json> charts;
    std::vector<bool> customFlags;
    std::vector<int> mailCounts;
    int itemUpdates = 0;
    std::vector<QString> messages;
    std::unique_ptr<TOrgChartMgr> manager; // last: freed first
};

} // namespace orgcharttest
