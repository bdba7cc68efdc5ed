// Two clients, each a program of its own with its own store, through faults:
// the server restarted in the middle of a send and of a sync, the push channel
// cut, the sender killed while sending, its store damaged between runs, and
// replies that end the session or name another protocol. Afterwards every
// text is counted by plain SQL on the store files and in the server's tables:
// nothing lost, nothing twice.
#include "tests/e2e/support/E2ETest.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace e2e;

constexpr int kSending = 0;
constexpr int kSendOK = 1;
constexpr int kSendFail = 2;

class FaultE2ETest : public E2ETest {
protected:
    std::string OpenRoom(PeerClient& aPeer, const TUser& aMember)
    {
        return aPeer.command("openRoom", { { "members", { aMember.TalkId } } }).value("room", "");
    }

    static std::string Send(PeerClient& aPeer, const std::string& aRoom, const std::string& aText)
    {
        return aPeer.command("send", { { "room", aRoom }, { "text", aText } }).value("id", "");
    }

    // Sends a failed text again, as the user does; it goes under its own id.
    static void Retry(PeerClient& aPeer, const std::string& aRoom, const std::string& aId)
    {
        EXPECT_EQ(aPeer.command("retry", { { "room", aRoom }, { "msgId", aId } }).value("id", ""), aId)
            << "sent again under another id";
    }

    // The rows of the peer's store file that carry one of the ids.
    static int StoredCopies(const PeerClient& aPeer, const std::vector<std::string>& aIds)
    {
        int copies = 0;
        for (const std::string& id : aIds)
            copies += std::stoi(aPeer.query("SELECT count(*) FROM talkmsg WHERE tm_msgid = ?", { id })[0][0]);
        return copies;
    }

    // The copies of the ids in a user's private table on the server.
    int ServerCopies(const TUser& aUser, const std::vector<std::string>& aIds) const
    {
        int copies = 0;
        for (const Json& message : ServerTable(aUser))
            copies += std::count(aIds.begin(), aIds.end(), message.value("id", ""));
        return copies;
    }

    // Waits until the peer's store holds one of the ids.
    static bool WaitStored(const PeerClient& aPeer, const std::vector<std::string>& aIds,
        std::chrono::milliseconds aTimeout = PeerClient::kDefaultTimeout)
    {
        return testsupport::waitUntil([&] { return StoredCopies(aPeer, aIds) > 0; }, aTimeout);
    }

    // The send state the peer's store keeps of a message; -1 without a row.
    static int SendState(const PeerClient& aPeer, const std::string& aId)
    {
        const auto rows = aPeer.query("SELECT tm_msgstate FROM talkmsg WHERE tm_msgid = ?", { aId });
        return rows.empty() ? -1 : std::stoi(rows[0][0]);
    }

    // The publish requests of "wr" messages the server has seen, by message id.
    std::vector<std::string> PublishedIds() const
    {
        std::vector<std::string> ids;
        for (const Json& request : server.log(0, "/talkex/publishmsg"))
            if (request["body"].is_object() && request["body"].value("scmd", "") == "wr")
                ids.push_back(request["body"].value("id", ""));
        return ids;
    }

    // A text Kim writes: scripts of the publish path meet it, not the read
    // receipts and broadcasts either client sends on the same path meanwhile.
    static Json KimsText() { return { { "scmd", "wr" }, { "from", TalkUserId(kKim) } }; }

    // Kim's syncs of his private table: scripts of the sync path meet them, not Lee's.
    static Json KimsPrivateSync() { return { { "talkid", kKim.TalkId }, { "tbl", "im" } }; }

    // A fresh sign-in ends with a join broadcast; scripts of the publish path
    // are set once those are through, so they meet the messages of the test.
    void WaitJoinBroadcasts(size_t aCount)
    {
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                size_t joins = 0;
                for (const Json& request : server.log(0, "/talkex/publishmsg"))
                    joins += request["body"].is_object() && request["body"].value("scmd", "") == "br";
                return joins >= aCount;
            },
            PeerClient::kDefaultTimeout));
    }

    // Stores aCount messages "<aPrefix>.<n>" in the room of aTemplate (a
    // message the server keeps), as if published, without notifications.
    void Fill(const Json& aTemplate, const std::string& aPrefix, int aCount)
    {
        Json msg = aTemplate;
        for (const char* key : { "date", "seq", "bcrp" })
            msg.erase(key);
        msg["id"] = aPrefix;
        msg["body"] = aPrefix;
        server.call("/msg/fill", { { "msg", msg }, { "count", aCount } });
    }

    // How many of the messages "<aPrefix>.<n>" the peer's store holds, and how many rows they take.
    static std::pair<int, int> FilledStored(const PeerClient& aPeer, const std::string& aPrefix)
    {
        const auto rows = aPeer.query(
            "SELECT count(DISTINCT tm_msgid), count(*) FROM talkmsg WHERE substr(tm_msgid, 1, ?) = ?",
            { std::to_string(aPrefix.size() + 1), aPrefix + "." });
        return { std::stoi(rows[0][0]), std::stoi(rows[0][1]) };
    }

    // A message of Lee to Kim as the server keeps it: the template of filled ones.
    Json LeesMessage(PeerClient& aLee, PeerClient& aKim, const std::string& aRoom)
    {
        const std::string id = Send(aLee, aRoom, "견본");
        EXPECT_TRUE(WaitStored(aKim, { id }));
        return ServerMessage(kKim, id);
    }
};

// ---- the server restarted ----------------------------------------------------------------------

TEST_F(FaultE2ETest, AServerRestartInTheMiddleOfASendOrASyncLosesAndDoublesNothing)
{
    PeerClient& lee = Start(kLee);
    PeerClient& kim = Start(kKim);
    WaitJoinBroadcasts(2);
    const std::string room = OpenRoom(kim, kLee);
    const std::string leesRoom = OpenRoom(lee, kKim);

    // A send held by the server when it goes down: the sender is told (once a sync shows what
    // the server holds), and its resend arrives once.
    server.script(
        "/talkex/publishmsg", testsupport::StandInServer::onlyFor(KimsText(), { { "delayMs", 5000 } }));
    const std::string id = Send(kim, room, "재시작 중 보낸 메시지");
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const auto ids = PublishedIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }));
    server.crashAndRestart();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return SendState(kim, id) != kSending; }, PeerClient::kDefaultTimeout));
    const std::vector<std::string> ids = { id };
    if (SendState(kim, id) == kSendFail) {
        Retry(kim, room, id);
        EXPECT_TRUE(testsupport::waitUntil([&] { return SendState(kim, id) == kSendOK; }));
    }
    EXPECT_TRUE(WaitStored(lee, ids));
    EXPECT_EQ(StoredCopies(lee, ids), 1);
    EXPECT_EQ(StoredCopies(kim, ids), 1);
    EXPECT_EQ(ServerCopies(kLee, ids), 1);

    // A sync cut short when the server goes down: the rest comes once the push channel is back.
    const Json sample = LeesMessage(lee, kim, leesRoom);
    ASSERT_TRUE(sample.is_object());
    server.call("/config/set", { { "pageSize", 20 } });
    Fill(sample, "SYNC", 300);
    // Three pages go through; the fourth is held.
    server.script("/talkex/requestmsgsync",
        testsupport::StandInServer::onlyFor(KimsPrivateSync(), { { "delayMs", 1 } }), 3);
    server.script("/talkex/requestmsgsync",
        testsupport::StandInServer::onlyFor(KimsPrivateSync(), { { "delayMs", 10000 } }));
    const long mark = server.log().back().value("n", 0L) + 1;
    server.push(kKim.TalkId, { { "notitype", "im" } });
    // Kim's fourth request, the held one, has come.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const Json syncs = server.log(mark, "/talkex/requestmsgsync");
            return std::count_if(syncs.begin(), syncs.end(), [](const Json& aEntry) {
                return aEntry.contains("script");
            }) >= 4;
        },
        std::chrono::seconds(10)));
    const int beforeCrash = FilledStored(kim, "SYNC").first;
    EXPECT_GT(beforeCrash, 0) << "cut after some batches";
    EXPECT_LT(beforeCrash, 300);
    server.crashAndRestart();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return FilledStored(kim, "SYNC").first == 300; }, std::chrono::seconds(40)));
    EXPECT_EQ(FilledStored(kim, "SYNC"), std::make_pair(300, 300));
}

// ---- the push channel cut ------------------------------------------------------------------------

TEST_F(FaultE2ETest, AfterThePushChannelIsCutTheClientCatchesUpAndGetsEachMessageOnce)
{
    PeerClient& lee = Start(kLee);
    PeerClient& kim = Start(kKim);
    const std::string room = OpenRoom(lee, kKim);
    // The first attempt to come back is refused: the texts below go out while Kim has no channel.
    server.call("/ws/script", { { "count", 1 }, { "status", 503 } });
    ASSERT_EQ(server.call("/ws/drop", { { "talkid", kKim.TalkId } }).value("dropped", 0), 1);
    std::vector<std::string> meanwhile;
    for (const char* text : { "끊긴 동안 1", "끊긴 동안 2", "끊긴 동안 3" })
        meanwhile.push_back(Send(lee, room, text));
    ASSERT_TRUE(server.waitWebSocket(kKim.TalkId, std::chrono::seconds(20)));
    for (const std::string& id : meanwhile) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(WaitStored(kim, { id }));
        EXPECT_EQ(StoredCopies(kim, { id }), 1);
        EXPECT_EQ(ServerCopies(kKim, { id }), 1);
    }
    // And the channel carries the next one at once again.
    const std::string after = Send(lee, room, "다시 연결된 뒤");
    EXPECT_TRUE(WaitStored(kim, { after }, std::chrono::seconds(5)));
    EXPECT_EQ(StoredCopies(kim, { after }), 1);
}

// ---- the sender killed while sending -------------------------------------------------------------

TEST_F(FaultE2ETest, ASenderKilledWhileSendingTenEndsEachPublishedOnceOrFailedAndResendable)
{
    PeerClient& lee = Start(kLee);
    PeerClient& kim = Start(kKim);
    WaitJoinBroadcasts(2);
    const std::string room = OpenRoom(kim, kLee);
    // Each publish takes a while: the fourth is on the way when the sender dies.
    server.script(
        "/talkex/publishmsg", testsupport::StandInServer::onlyFor(KimsText(), { { "delayMs", 400 } }), 10);
    std::vector<std::string> sent;
    for (int n = 0; n < 10; ++n)
        sent.push_back(Send(kim, room, "열 개 중 " + std::to_string(n)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return PublishedIds().size() >= 4; }));
    kim.kill();
    const size_t requested = PublishedIds().size();
    // The held publish ends on the server; the sender is not there to hear it.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (const Json& request : server.log(0, "/talkex/publishmsg"))
            if (!request.contains("status"))
                return false;
        return true;
    }));

    ASSERT_TRUE(kim.start());
    size_t published = 0;
    for (const std::string& id : sent) {
        SCOPED_TRACE(id);
        const int state = SendState(kim, id);
        const int onServer = ServerCopies(kLee, { id });
        if (state == kSendOK) {
            EXPECT_EQ(onServer, 1) << "shown sent";
            ++published;
            continue;
        }
        EXPECT_EQ(state, kSendFail) << "neither sent nor failed";
        EXPECT_EQ(onServer, 0) << "shown failed, but the server has it";
        Retry(kim, room, id);
    }
    EXPECT_EQ(published, requested) << "every request the server took shows sent";
    EXPECT_LT(published, sent.size()) << "some were still to go";
    for (const std::string& id : sent) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(WaitStored(lee, { id }));
        EXPECT_TRUE(testsupport::waitUntil([&] { return SendState(kim, id) == kSendOK; }));
        EXPECT_EQ(StoredCopies(lee, { id }), 1);
        EXPECT_EQ(StoredCopies(kim, { id }), 1);
        EXPECT_EQ(ServerCopies(kLee, { id }), 1);
    }
}

// ---- the store damaged between runs --------------------------------------------------------------

TEST_F(FaultE2ETest, ADamagedStoreIsRestoredFromTheDailyBackupAndSyncedBackToComplete)
{
    PeerClient& lee = Start(kLee);
    PeerClient& kim = Start(kKim);
    const std::string room = OpenRoom(kim, kLee);
    const std::string leesRoom = OpenRoom(lee, kKim);
    const std::vector<std::string> before
        = { Send(kim, room, "백업 전 김"), Send(lee, leesRoom, "백업 전 이") };
    for (const std::string& id : before)
        ASSERT_TRUE(WaitStored(kim, { id }));
    // The device turns idle: the day's backup.
    ASSERT_GE(kim.command("idle").value("backupPrivSeq", -1), 0);
    const QString store = kim.storeFile();
    ASSERT_TRUE(QFile::exists(store + ".backup"));
    const std::vector<std::string> after
        = { Send(kim, room, "백업 후 김"), Send(lee, leesRoom, "백업 후 이") };
    for (const std::string& id : after)
        ASSERT_TRUE(WaitStored(kim, { id }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return SendState(kim, after[0]) == kSendOK; }));
    kim.stop();

    // Bytes overwritten in the file's first page, where its table of tables lives.
    {
        QFile file(store);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(100));
        ASSERT_EQ(file.write(QByteArray(2000, '\xA5')), 2000);
    }
    ASSERT_TRUE(kim.start());
    EXPECT_TRUE(QFile::exists(store + ".crash"));
    for (const std::string& id : { before[0], before[1], after[0], after[1] }) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(WaitStored(kim, { id }));
        EXPECT_EQ(StoredCopies(kim, { id }), 1);
    }
    EXPECT_EQ(SendState(kim, after[0]), kSendOK) << "the own text sent after the backup is back, as sent";
    EXPECT_EQ(StoredCopies(lee, { after[0] }), 1);
}

// ---- replies that end the session or name another protocol ---------------------------------------

TEST_F(FaultE2ETest, ResultsNinetySevenAndNinetyNineRaiseTheirEventsAndLoseNothing)
{
    PeerClient& lee = Start(kLee);
    PeerClient& kim = Start(kKim);
    WaitJoinBroadcasts(2);
    const std::string room = OpenRoom(kim, kLee);
    const std::string leesRoom = OpenRoom(lee, kKim);
    const Json sample = LeesMessage(lee, kim, leesRoom);
    ASSERT_TRUE(sample.is_object());
    const struct {
        int Result;
        const char* Event;
    } cases[] = { { 97, "unauthorized" }, { 99, "protocolMismatch" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Event);
        const std::string tag = std::to_string(c.Result);

        // A refused publish: the message shows failed, and its resend arrives once.
        size_t mark = kim.eventMark();
        server.script("/talkex/publishmsg",
            testsupport::StandInServer::onlyFor(KimsText(), { { "result", c.Result } }));
        const std::vector<std::string> ids = { Send(kim, room, "결과 " + tag) };
        EXPECT_TRUE(kim.waitEvent(Named(c.Event), PeerClient::kDefaultTimeout, mark));
        EXPECT_TRUE(testsupport::waitUntil([&] { return SendState(kim, ids[0]) == kSendFail; }));
        EXPECT_EQ(ServerCopies(kLee, ids), 0);
        Retry(kim, room, ids[0]);
        EXPECT_TRUE(testsupport::waitUntil([&] { return SendState(kim, ids[0]) == kSendOK; }));
        EXPECT_TRUE(WaitStored(lee, ids));
        EXPECT_EQ(StoredCopies(lee, ids), 1);
        EXPECT_EQ(ServerCopies(kLee, ids), 1);

        // A refused sync: nothing is skipped, the next sync brings the messages.
        mark = kim.eventMark();
        const std::string prefix = "RESULT" + tag;
        Fill(sample, prefix, 5);
        server.script("/talkex/requestmsgsync",
            testsupport::StandInServer::onlyFor(KimsPrivateSync(), { { "result", c.Result } }));
        server.push(kKim.TalkId, { { "notitype", "im" } });
        EXPECT_TRUE(kim.waitEvent(Named(c.Event), PeerClient::kDefaultTimeout, mark));
        EXPECT_EQ(FilledStored(kim, prefix).first, 0);
        server.push(kKim.TalkId, { { "notitype", "im" } });
        EXPECT_TRUE(testsupport::waitUntil([&] { return FilledStored(kim, prefix).first == 5; }));
        EXPECT_EQ(FilledStored(kim, prefix), std::make_pair(5, 5));
    }
}

} // namespace
