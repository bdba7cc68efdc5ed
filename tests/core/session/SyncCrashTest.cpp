// A long private-table sync cut short by a crash: the client process killed
// in the middle of the run and started again, or the server killed and back
// on the same ports with the same data while the client runs on. Either way
// every message of the server's table ends in the store exactly once and the
// markers in msgsync.ini end at the server's numbers.
#include "core/session/TalkMgr.h"
#include "foundation/base/SyncIni.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/e2e/support/PeerClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

using namespace sessiontest;
using testsupport::StandInServer;
using testsupport::waitUntil;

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
        const auto atServer = [&] { return Marker(syncini::kLastPrivSeq) == last; };
        waitUntil([&] { return atServer() || !ChildRuns(); }, kRunTimeout);
        EXPECT_TRUE(ChildRuns()) << "the session process ended";
        return atServer();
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
        EXPECT_EQ(stored.RecipientRows, kMessages);
        EXPECT_EQ(stored.SearchRows, kMessages);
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
        EXPECT_GE(
            qint64(ReadStore(accountFolder + QStringLiteral("QuenzaV2.db3")).Ids.size()), marker - start);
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
