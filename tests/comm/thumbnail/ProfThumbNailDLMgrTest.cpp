// The profile thumbnail downloader against the stand-in server: requests go
// round the eight downloaders, repeated ones are downloaded once, failures and
// foreign URLs never reach the callback, finished batches reach the callback
// and the tree notices on the main thread, and stopping does not wait for a
// hanging download.
#include "comm/thumbnail/ProfThumbNailDLMgr.h"
#include "tests/support/TestImages.h"

#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QImage>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::StandInServer;
using testsupport::waitUntil;
using Json = nlohmann::ordered_json;

// Twice as wide as tall, so the 58 x 58 thumbnail checked below cannot be the source picture
// passed through unchanged.
QByteArray PngBytes(QRgb aColour)
{
    return testsupport::solidPng(80, 40, aColour);
}

class ProfThumbNailDLMgrTest : public ::testing::Test {
protected:
    // This body runs before the members are destroyed, so the manager stops while the server,
    // clock and list that its lambdas reach through this still exist.
    ~ProfThumbNailDLMgrTest() override { TProfThumbNailDLMgr::Deinit(); }

    // Starts the manager with the test's own clock: it reads now at each call, so a test moves
    // time by adding to now instead of sleeping.
    void Init()
    {
        TProfThumbNailDLMgr::Init(
            [this](const TProfDLObjList& aBatch) {
                EXPECT_EQ(QThread::currentThread(), qApp->thread());
                for (const auto& obj : aBatch)
                    received.push_back({ obj->TalkID(), obj->PicVer(), obj->PicBase64() });
            },
            "/tmp/thumbs/", [this] { return now; });
    }

    // Hands the bytes to the server as base64 and returns the URL it serves them at; they need not
    // be a picture.
    QString Seed(const QByteArray& aBytes)
    {
        return QString::fromStdString(
            server.call("/thumb/seed", { { "dataB64", aBytes.toBase64().toStdString() } })["url"]
                .get<std::string>());
    }
    static void Put(
        const QString& aTalkID, int aVer, const QString& aUrl, EProfDLNotiType aNoti = pdlntNoNoti)
    {
        TProfThumbNailDLMgr::PutDLObj(std::make_unique<TProfDLObj>(aTalkID, aVer, aUrl, aNoti));
    }
    // Counts by path alone, as the server's log knows nothing of the host part of the URL.
    size_t Gets(const QString& aUrl) const { return server.log(0, QUrl(aUrl).path().toStdString()).size(); }
    // Lets late results arrive, so a test can see that none came.
    static void Settle()
    {
        // The condition never holds, so the wait always lasts its full 600 ms.
        waitUntil([] { return false; }, 600ms);
    }

    // Plain copies of the fields, because the callback gets its batch by const reference and
    // cannot take the objects over.
    struct TReceived {
        QString TalkID;
        int PicVer;
        QString PicBase64;
    };

    StandInServer server;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::vector<TReceived> received;
};

TEST(ProfDLObjQueueTest, ABacklogOverAThousandIsThrownAway)
{
    TProfDLObjQueue queue;
    // Versions 0 to 1000 make 1001 entries and all stay. The next push finds more than a thousand
    // waiting, drops them and leaves just itself, with the request id "T_1001" made of talk id and
    // version.
    for (int i = 0; i < 1001; ++i)
        queue.PushObj(std::make_unique<TProfDLObj>("T", i, "http://x/", pdlntNoNoti));
    EXPECT_EQ(queue.Count(), 1001u);
    queue.PushObj(std::make_unique<TProfDLObj>("T", 1001, "http://x/", pdlntNoNoti));
    ASSERT_EQ(queue.Count(), 1u);
    EXPECT_EQ(queue.PopObj()->ReqID(), "T_1001");
}

TEST(ProfThumbNailDLMgrNoInstanceTest, NothingIsHeldWithoutAManager)
{
    // 0 stands for "not subscribed"; real subscription ids are above it.
    EXPECT_EQ(TProfThumbNailDLMgr::Subscribe(pdlntMainOrg, [](const void*, const TProfDLMsgOrg&) {}), 0);
    TProfThumbNailDLMgr::PutDLObj(std::make_unique<TProfDLObj>("T", 1, "http://x/", pdlntNoNoti)); // freed
    EXPECT_EQ(TProfThumbNailDLMgr::LastLoaderIndex(), -1);
}

TEST_F(ProfThumbNailDLMgrTest, RequestsGoRoundTheDownloaders)
{
    Init();
    std::vector<int> order;
    for (int i = 0; i < 10; ++i) {
        // The downloader is chosen when the request is put, so the order can be checked without
        // any download succeeding.
        Put(QStringLiteral("T%1").arg(i), 1, QStringLiteral("http://127.0.0.1:1/none"));
        order.push_back(TProfThumbNailDLMgr::LastLoaderIndex());
    }
    // The first request goes to index 1, and 0 has its turn after 7.
    EXPECT_EQ(order, std::vector<int>({ 1, 2, 3, 4, 5, 6, 7, 0, 1, 2 }));
}

TEST_F(ProfThumbNailDLMgrTest, TwoHundredRequestsOfFiftyUsersDownloadEachPictureOnce)
{
    Init();
    std::map<QString, QString> urls;
    for (int user = 0; user < 50; ++user)
        urls[QStringLiteral("T%1").arg(user)] = Seed(PngBytes(qRgb(user, 0, 0)));
    // Four rounds of 50 users make 200 requests. The clock stands still meanwhile, so rounds two
    // to four fall within the minute and are refused.
    for (int round = 0; round < 4; ++round)
        for (const auto& [talkId, url] : urls)
            Put(talkId, 3, url);
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 50; }, 20s));
    // Reaching 50 does not show that no more will come; a repeat that slipped through would arrive
    // during this wait.
    Settle();
    EXPECT_EQ(received.size(), 50u);
    for (const auto& [talkId, url] : urls)
        EXPECT_EQ(Gets(url), 1u) << talkId.toStdString();
    for (const TReceived& r : received) {
        EXPECT_EQ(r.PicVer, 3);
        const QImage thumb = QImage::fromData(QByteArray::fromBase64(r.PicBase64.toLatin1()), "PNG");
        EXPECT_EQ(thumb.size(), QSize(58, 58));
    }
}

TEST_F(ProfThumbNailDLMgrTest, ARepeatedRequestIsRefusedForAMinuteAfterTheLastAccepted)
{
    Init();
    const QString url = Seed(PngBytes(qRgb(1, 2, 3)));
    Put("T1", 1, url);
    // On the test's clock the requests come at 0, 59, 118 and 179 s. The third is refused although
    // version 1 was last accepted 118 s earlier, because the minute runs per talk id and version 2
    // renewed it at 59 s. The fourth comes 120 s after that and passes.
    now += 59s;
    Put("T1", 2, url); // a new version goes at once, and renews the minute
    now += 59s;
    Put("T1", 1, url); // within a minute of the last accepted request
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    now += 61s;
    Put("T1", 1, url);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 3; }));
    Settle();
    EXPECT_EQ(received.size(), 3u);
    // Each accepted request fetches the picture anew, even from a URL already downloaded.
    EXPECT_EQ(Gets(url), 3u);
}

TEST_F(ProfThumbNailDLMgrTest, FailedOrForeignDownloadsNeverReachTheCallback)
{
    Init();
    const QString good = Seed(PngBytes(qRgb(9, 9, 9)));
    const QString empty = Seed(PngBytes(qRgb(8, 8, 8)));
    server.script(QUrl(empty).path().toStdString(), { { "action", "empty" } });
    const QString missing = QString::fromStdString(server.baseUrl()) + "/thumb/999";
    // One byte over the limit, the smallest size that must be refused.
    const QString oversized = Seed(QByteArray(TProfThumbNailDownloader::kMaxPictureBytes + 1, 'x'));
    const QString cut = Seed(QByteArray(200000, 'c'));
    server.script(QUrl(cut).path().toStdString(), { { "action", "cut" }, { "bytes", 1000 } });
    Put("Tempty", 1, empty);
    Put("Tmissing", 1, missing);
    Put("Toversized", 1, oversized);
    Put("Tcut", 1, cut);
    // A local file is no server's picture, even where it exists and could be read.
    Put("Tfile", 1, "file:///etc/hostname");
    // Put last, so that its arrival shows the manager still works after the five bad requests.
    Put("Tgood", 1, good);
    ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
    Settle();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].TalkID, "Tgood");
}

TEST_F(ProfThumbNailDLMgrTest, TreeNoticesCarryTheTalkIdOfTheirKind)
{
    Init();
    std::vector<QString> main, dialog;
    const int mainId = TProfThumbNailDLMgr::Subscribe(
        pdlntMainOrg, [&](const void*, const TProfDLMsgOrg& aMsg) { main.push_back(aMsg.TalkID); });
    const int dialogId = TProfThumbNailDLMgr::Subscribe(
        ptlntDlgOrg, [&](const void*, const TProfDLMsgOrg& aMsg) { dialog.push_back(aMsg.TalkID); });
    EXPECT_GT(mainId, 0);
    // The kind without notices takes no subscribers, so the answer is 0 even with a manager
    // running.
    EXPECT_EQ(TProfThumbNailDLMgr::Subscribe(pdlntNoNoti, [](const void*, const TProfDLMsgOrg&) {}), 0);
    Put("Tnone", 1, Seed(PngBytes(qRgb(1, 1, 1))), pdlntNoNoti);
    Put("Tdialog", 1, Seed(PngBytes(qRgb(2, 2, 2))), ptlntDlgOrg);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    // The callback got both pictures, yet the main tree heard of neither: one asked for no notice,
    // the other for the dialog's.
    EXPECT_TRUE(main.empty());
    EXPECT_EQ(dialog, std::vector<QString>({ "Tdialog" }));

    // Ends the notices alone: the next picture of this kind still reaches the callback, while the
    // dialog list stays at one.
    TProfThumbNailDLMgr::Unsubscribe(ptlntDlgOrg, dialogId);
    Put("Tdialog2", 1, Seed(PngBytes(qRgb(3, 3, 3))), ptlntDlgOrg);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(dialog.size(), 1u);
}

TEST_F(ProfThumbNailDLMgrTest, DeinitDoesNotWaitForAHangingDownloadNorReportAfterwards)
{
    Init();
    const QString url = Seed(PngBytes(qRgb(5, 5, 5)));
    // Twice the 10 s allowed to Deinit below, so a stop that waited for this answer would fail the
    // test.
    server.script(QUrl(url).path().toStdString(), { { "delayMs", 20000 } });
    const QString quick = Seed(PngBytes(qRgb(6, 6, 6)));
    // Consecutive requests go to different downloaders, so the quick one is not queued behind the
    // hanging one.
    Put("Thang", 1, url);
    Put("Tquick", 1, quick);
    ASSERT_EQ(server.waitRequests(QUrl(quick).path().toStdString(), 1).size(), 1u);
    // Polled without running the main loop, so the quick result stays undelivered.
    for (int i = 0; i < 500 && Gets(url) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(Gets(url), 1u);
    const auto start = std::chrono::steady_clock::now();
    TProfThumbNailDLMgr::Deinit(); // the quick result may still be on its way
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s); // far below the server's delay
    // Runs the main loop at last, so a result still queued from before Deinit would show up here.
    Settle();
    EXPECT_TRUE(received.empty());
}

} // namespace
