// Synced messages written into a store that cannot take them: the sync marker
// stays before the batch that failed, and the run after the fault stores every
// message exactly once.
#include "StoreTestSupport.h"

#include "comm/sync/ClientMsgSyncAgent.h"
#include "foundation/base/SyncIni.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/comm/sync/SyncTestSupport.h"
#include "tests/foundation/client/QtPrinters.h"
#include "tests/support/TestSupport.h"

#include <functional>
#include <memory>

using namespace storetest;
using Json = nlohmann::ordered_json;
using testsupport::StandInServer;

namespace {

constexpr const char* kSyncPath = "/talkex/requestmsgsync";
const QString kRoom = QStringLiteral("RM$T100$1");

// Starts a fault of the database; the function it answers ends the fault.
using TFaultStart = std::function<std::function<void()>(TTestDbMgr& store, const QString& dbFile)>;
struct TFault {
    const char* name;
    TFaultStart start;
};

// Disk full: the file may not grow, and every message needs new pages.
std::function<void()> FillDisk(TTestDbMgr& store, const QString&)
{
    TLockGuard lock(store.SqlLock());
    TDbQuery count = store.Query("PRAGMA page_count");
    const qint64 pages = count.Next() ? count.Int(0) : 0;
    ExecSql(store.SQLConn(), ("PRAGMA max_page_count = " + std::to_string(pages)).c_str());
    return [&store] {
        TLockGuard relock(store.SqlLock());
        ExecSql(store.SQLConn(), "PRAGMA max_page_count = 1073741823");
    };
}

// Another connection holds the write lock, and the store does not wait for it.
std::function<void()> HoldWriteLock(TTestDbMgr& store, const QString& dbFile)
{
    sqlite3_busy_timeout(store.SQLConn(), 0);
    auto other = std::make_shared<RawDb>(dbFile);
    other->exec("BEGIN IMMEDIATE");
    return [other] { other->exec("COMMIT"); };
}

void PrintTo(const TFault& value, std::ostream* out)
{
    *out << value.name;
}

class DbSyncWriteTest : public testing::TestWithParam<TFault> {
protected:
    DbSyncWriteTest()
    {
        server.call("/config/set", { { "pageSize", 2 } });
        folder = user.home.file("account/");
        QDir().mkpath(folder);
        store = std::make_unique<TTestDbMgr>(folder);
        EXPECT_TRUE(store->doDBSchemaCheckAndRecovery());

        agent = synctest::MakeSyncAgent<TClientMsgSyncAgent>(
            server, user, kSyncPath, folder, std::make_shared<synctest::TSignalOnlyClock>());
        // As the session wires it: the batch goes to the store, and the
        // store's answer is the handler's.
        agent->setOnSyncIMMsgParse([this](TMsgSyncAgtStatus&, const Json& aList) {
            for (const Json& msg : aList) {
                if (!store->insertTalkMsg(kRoom, msg, msSendOK))
                    return false;
            }
            return true;
        });
        agent->setOnWorkComplete([this](const TAgtReqStatus& aStatus, bool) {
            results.push_back(aStatus.getWorkResult());
            agent->KeepPrivSeq(dynamic_cast<const TMsgSyncAgtStatus&>(aStatus));
        });
        agent->SetActive(true);
    }

    ~DbSyncWriteTest() override { agent.reset(); }

    // Messages from lee whose text needs pages of its own; their ids.
    QStringList Inject(int aCount)
    {
        QStringList ids;
        for (int n = 0; n < aCount; ++n) {
            const std::string id = "ID200" + std::to_string(injected++);
            const Json msg = { { "id", id }, { "scmd", "wr" }, { "from", "T200#lee@b.com" },
                { "to", "T100#kim@b.com" }, { "rcnt", 1 }, { "body", std::string(3000, 'x') } };
            server.call("/msg/inject", { { "msg", msg }, { "notify", false } });
            ids << QString::fromStdString(id);
        }
        return ids;
    }

    bool Sync()
    {
        const size_t before = results.size();
        agent->requestSync("im");
        EXPECT_TRUE(testsupport::waitUntil([&] { return results.size() > before; }));
        return results.size() > before && results.back();
    }

    std::string IniText() const { return testsupport::readFile(folder + syncini::kMsgSyncFileName); }

    StandInServer server;
    commtest::SignedInUser user { server, "kim@b.com", "T100" };
    QString folder;
    std::unique_ptr<TTestDbMgr> store;
    std::unique_ptr<TClientMsgSyncAgent> agent;
    std::vector<bool> results;
    int injected = 0;
};

TEST_P(DbSyncWriteTest, TheMarkerStaysUntilTheBatchIsInTheFile)
{
    const TFault& fault = GetParam();
    QStringList ids = Inject(2);
    ASSERT_TRUE(Sync());
    EXPECT_EQ(store->MessageIds(), ids);
    // Written beside the sync: the file may trail the run's report.
    EXPECT_TRUE(testsupport::waitUntil([&] { return IniText() == "[MsgSyncAgent]\nLastPrivSeq=2\n"; }))
        << IniText();

    const std::function<void()> endFault = fault.start(*store, folder + "QuenzaV2.db3");
    ids += Inject(4);
    EXPECT_FALSE(Sync());
    EXPECT_EQ(agent->getLastPrivSeq(), 2);
    EXPECT_EQ(IniText(), "[MsgSyncAgent]\nLastPrivSeq=2\n");

    endFault();
    ASSERT_TRUE(Sync());
    EXPECT_EQ(agent->getLastPrivSeq(), 6);
    EXPECT_EQ(store->MessageIds(), ids);
    RawDb raw(folder + "QuenzaV2.db3");
    for (const char* table : { "talkmsg", "talkmsgsub", "talkmsgcontent" })
        EXPECT_EQ(raw.value(std::string("SELECT count(*) FROM ") + table), "6") << table;
}

INSTANTIATE_TEST_SUITE_P(Faults, DbSyncWriteTest,
    testing::Values(TFault { "DiskFull", FillDisk }, TFault { "Busy", HoldWriteLock }),
    [](const testing::TestParamInfo<TFault>& param) { return std::string(param.param.name); });

} // namespace
