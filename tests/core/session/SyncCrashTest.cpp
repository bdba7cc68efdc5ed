// A long private-table sync cut short by a crash: the client process killed
// in the middle of the run and started again, or the server killed and back
// on the same ports with the same data while the client runs on. Either way
// every message of the server's table ends in the store exactly once and the
// markers in msgsync.ini end at the server's numbers.
#include "comm/sync/SyncIni.h"
#include "core/session/TalkMgr.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QProcess>

#include <map>
#include <string>

using namespace sessiontest;
using testsupport::StandInServer;
using testsupport::waitUntil;

namespace {

constexpr int kMessages = 50000;
constexpr int kPageSize = 100;
// Sync requests the server has answered before the crash: well inside the run.
constexpr int kCrashAfterRequests = 150;
constexpr auto kRunTimeout = std::chrono::seconds(90);

// tm_msgid -> how often the store file holds it; `viewRows` the messages
// whose three rows (message, recipients, search text) are all there.
struct TStoredMessages {
    std::map<std::string, int> Ids;
    long long ViewRows = -1;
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
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM talkmsgview", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            stored.ViewRows = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return stored;
}

class SyncCrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AddUsers(server);
        server.call("/config/set", { { "pageSize", kPageSize } });
        SignInOnce();
        FillPeerMessages(server, "BULK", kMessages);
        server.clearLog();
    }

    void TearDown() override { StopChild(); }

    // The first sign-in of the device, in this process; the session is then
    // freed and only its stored account remains. A new device starts at the
    // server's marker, so the messages are filled after it.
    void SignInOnce()
    {
        TTalkMgr mgr(EndpointsOf(server));
        ASSERT_EQ(mgr.doLoginProcessInit(kMe), 0);
        ASSERT_EQ(
            mgr.doLoginProcess(QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0),
            0);
        ASSERT_TRUE(waitUntil([&] { return mgr.IsMsgSynced(); }, std::chrono::seconds(20)));
        accountFolder = mgr.AppSettingPath();
    }

    void StartChild()
    {
        testsupport::endWithTest(child);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/SessionChild"),
            { QString::fromLatin1(kMe), QString::fromLatin1(StandInServer::host()),
                QString::number(server.httpPort()), QString::number(server.wsPort()) });
        ASSERT_TRUE(child.waitForStarted());
    }

    void StopChild()
    {
        if (child.state() == QProcess::NotRunning)
            return;
        child.kill();
        child.waitForFinished();
    }

    // Waits until the server has answered `aCount` private-table sync requests.
    void WaitSyncRequests(int aCount)
    {
        const auto syncs = server.waitRequests("/talkex/requestmsgsync", aCount, std::chrono::seconds(60));
        ASSERT_GE(int(syncs.size()), aCount) << "the sync did not get going";
    }

    qint64 Marker(const QString& aKey) const
    {
        return TSyncIni(accountFolder + syncini::kMsgSyncFileName)
            .ReadInt64(syncini::kMsgSyncSection, aKey, -1);
    }

    bool WaitMarkersAtServer()
    {
        const long long last = ServerPrivateSeq(server);
        return waitUntil([&] { return Marker(syncini::kLastPrivSeq) == last; }, kRunTimeout);
    }

    // Every message of the server's private table is stored exactly once, no
    // other is, and both markers equal the server's numbers.
    void ExpectStoreMatchesServer()
    {
        const auto table = server.call("/table/get", { { "talkid", kMyTalkId }, { "tbl", "im" } });
        const auto common = server.call("/table/get", { { "domain", kDomain }, { "tbl", "al" } });
        const TStoredMessages stored = ReadStore(accountFolder + QStringLiteral("QuenzaV2.db3"));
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
        EXPECT_EQ(stored.ViewRows, kMessages);
        EXPECT_EQ(Marker(syncini::kLastPrivSeq), table["seq"].get<long long>());
        EXPECT_EQ(Marker(syncini::kLastCommSeq), common["seq"].get<long long>());
    }

    testsupport::TempHome home;
    StandInServer server;
    QString accountFolder;
    QProcess child;
};

TEST_F(SyncCrashTest, AClientKilledMidSyncResumesWithoutLosingOrDoublingAMessage)
{
    const qint64 start = Marker(syncini::kLastPrivSeq);
    StartChild();
    WaitSyncRequests(kCrashAfterRequests);
    StopChild();

    // The crash came mid-run, and the marker never passed what the store holds.
    const qint64 atCrash = Marker(syncini::kLastPrivSeq);
    ASSERT_LT(atCrash, ServerPrivateSeq(server)) << "the run ended before the kill";
    EXPECT_GE(qint64(ReadStore(accountFolder + QStringLiteral("QuenzaV2.db3")).Ids.size()), atCrash - start);

    server.clearLog();
    StartChild();
    ASSERT_TRUE(WaitMarkersAtServer());
    for (const auto& request : server.log(0, "/talkex/requestmsgsync")) {
        if (request["body"]["tbl"] == "im") {
            EXPECT_GE(request["body"]["seq"].get<long long>(), atCrash)
                << "the new run resumes at the marker";
            break;
        }
    }
    StopChild();
    ExpectStoreMatchesServer();
}

TEST_F(SyncCrashTest, AServerKilledMidSyncAndBackOnItsPortsLetsTheClientFinish)
{
    StartChild();
    WaitSyncRequests(kCrashAfterRequests);
    server.crashAndRestart();
    ASSERT_LT(Marker(syncini::kLastPrivSeq), ServerPrivateSeq(server)) << "the run ended before the kill";

    ASSERT_TRUE(WaitMarkersAtServer());
    EXPECT_FALSE(server.log(0, "/talkex/requestmsgsync").empty()) << "the run finished on the new server";
    StopChild();
    ExpectStoreMatchesServer();
}

} // namespace
