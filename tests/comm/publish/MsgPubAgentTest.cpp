// The publish agent against the stand-in server, with the real upload agent
// for attachments: what reaches the server's store, and every way a message
// can fail without being reported as sent.
#include "comm/publish/ClientMsgPubAgent.h"

#include "comm/files/ClientHttploadAgent.h"
#include "comm/files/FileAuthRequester.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Skips the pauses after failures; the wait for an upload lasts as long as
// the test allows (aUploadWaitMs, real time).
class TTestClock : public TAgentClock {
public:
    // Atomic because tests change it on their own thread while the publish agent's worker may be
    // reading it in WaitFor.
    std::atomic<uint32_t> UploadWaitMs { 20000 };

    // The caller does not say what it waits for, so the length of the time-out decides. A signal
    // on the event still ends each kind of wait early, which is what lets an agent be stopped in
    // the middle of one.
    bool WaitFor(TAutoResetEvent& aEvent, uint32_t aTimeOutMs) override
    {
        // Has to come before the comparison below: an unlimited wait must stay unlimited and not
        // be shortened to UploadWaitMs.
        if (aTimeOutMs == TAutoResetEvent::Infinite)
            return aEvent.WaitFor();
        // The longest pause after a failure is the base plus its full spread, so a longer time-out
        // is taken for the wait for an upload. If the agent's upload wait ever fell to that sum or
        // below, it would be cut to nothing here.
        const bool uploadWait
            = aTimeOutMs > TAgentWorkThread::kFailPauseMs + TAgentWorkThread::kFailPauseSpreadMs;
        // With a time-out of 0 the event is only polled, so a failed try is followed by the next
        // one without delay.
        return aEvent.WaitFor(uploadWait ? UploadWaitMs.load() : 0);
    }
};

// What OnWorkComplete was told (the status lives only during the call).
struct Outcome {
    bool WorkResult = false;
    QString WorkErrMsg;
    int WorkErrCode = 0;
    QString MsgID, TalkID, RoomID, SCMD;
    QDateTime PubDate;
    Json Response;
    // Copied apart from WorkResult because a failed message may still have reached the server; the
    // failure cases below tell the two kinds of failure apart by it.
    bool NoAnswer = false;
};

// Signs in kim (T100) as the sender and joins two real agents in a ring: the publish agent hands a
// file to the upload agent, whose status messages come back through FileUploadThreadNotify. Tests
// post a request, wait for its outcome by message id, then compare that with what the server
// stored and logged.
class MsgPubAgentTest : public ::testing::Test {
protected:
    MsgPubAgentTest()
        : user(server, "kim@b.com", "T100")
        , pub(testsupport::StandInServer::host(), server.httpPort(), "/talkex/publishmsg")
    {
        // The recipient of the messages TalkMsg makes; Stored looks for them in this user's table.
        server.addUser("lee@b.com", "T200");
    }

    void SetUp() override
    {
        // Closes the ring: without this the publish agent would hear nothing of its upload and its
        // wait would run out.
        upload.setOnUploadThreadStatus([this](std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
            pub.FileUploadThreadNotify(std::move(aMsg));
        });
        // Active before the publish agent starts, since a file posted to an inactive upload agent
        // is refused and its message fails.
        upload.SetActive(true);

        pub.RestClient().BindToSetting(*user.setting);
        pub.setTalkID(user.account.talkId);
        pub.setUserID(user.account.userId);
        pub.setStID(user.account.stid);
        pub.setSessKey(user.account.sessKey);
        pub.setAuthenticator(user.setting->Authenticator());
        pub.setFileAccessAuthReqHost(testsupport::StandInServer::host());
        pub.setClock(clock);
        // Tests replace this callback to cut the upload agent off, which is how an upload that
        // never reports back is made.
        pub.setOnFileUploadCallBack(
            [this](const QString& aMsgID, const QString& aTalkID, const QString& aRoomID,
                const QString& aFilePath, const QString& aSTID, const QString& aAuth, const QString& aSessKey,
                const QString& aReqAuthUrl, const QString& aSecretKey, int aFileType) {
                upload.PostFile(aMsgID, aTalkID, aRoomID, aFilePath, aSTID, aAuth, aSessKey, aReqAuthUrl,
                    aSecretKey, aFileType);
            });
        pub.setOnMsgPublishingUpdate([this](const Json& aMsg) {
            // The updates are guarded by a lock, unlike the outcomes, which are filled and read on
            // the main thread.
            std::lock_guard<std::mutex> lock(updatesLock);
            updates.push_back(aMsg);
        });
        pub.setOnWorkComplete([this](const TAgtReqStatus& aStatus, bool) {
            const auto& s = dynamic_cast<const TMsgPubAgtStatus&>(aStatus);
            // Filled by position, so the order must follow the members of Outcome; several
            // neighbours are strings, and a swap among them would still compile.
            outcomes.push_back({ s.getWorkResult(), s.getWorkErrMsg(), s.getWorkErrCode(), s.MsgID, s.TalkID,
                s.RoomID, s.SCMD, s.PubDate, s.getResponseJson(), s.NoAnswer });
        });
        // Started last, after the account data, clock and callbacks are in place, so the worker
        // does not run with half of them set.
        pub.SetActive(true);
        pub.SetConnectedSignal();
    }

    // Each agent calls the other from its worker: both stop before either is freed.
    void TearDown() override
    {
        // A test may have switched one of the agents off already, so these calls can be the second
        // for the same agent.
        upload.SetActive(false);
        pub.SetActive(false);
    }

    // Builds a one-to-one message from kim to lee. aAttach and aAttachSize only describe the file
    // inside the message; the path of the real file travels separately in TMsgPubAgtReqData. If no
    // message can be made, the test is marked failed and a null value returned.
    Json TalkMsg(const QString& aText, TTalkBodyDataType aType = tbdtText, const QString& aAttach = {},
        qint64 aAttachSize = 0)
    {
        QString roomId, summary;
        const auto msg = TTalkJsonSpec::MakeTalkMsg(user.account.talkId, user.account.userId, "김",
            "T200#lee@b.com", "이", aType, aText, user.account.stid, roomId, aAttach, aAttachSize, summary);
        EXPECT_TRUE(msg.has_value());
        return msg.value_or(Json());
    }

    static QString IdOf(const Json& aMsg) { return QString::fromStdString(aMsg["id"].get<std::string>()); }

    // The outcome of the message, once the main thread got it.
    std::optional<Outcome> WaitOutcome(const QString& aMsgID)
    {
        std::optional<Outcome> found;
        // The 30 seconds are longer than the default upload wait of 20, so an upload that never
        // reports still ends in an outcome here and not in an empty result.
        testsupport::waitUntil(
            [&] {
                for (const Outcome& o : outcomes)
                    if (o.MsgID == aMsgID)
                        found = o;
                return found.has_value();
            },
            std::chrono::seconds(30));
        return found;
    }

    // The copy of the message in the recipient's table of the server, or null.
    Json Stored(const QString& aMsgID) const
    {
        // Asks the server itself and not the agent, so a message wrongly reported as sent shows up
        // as null.
        const Json table = server.call("/table/get", { { "talkid", "T200" }, { "tbl", "im" } });
        for (const Json& m : table["messages"])
            if (m.value("id", "") == aMsgID.toStdString())
                return m;
        return nullptr;
    }

    // Looks once and does not wait. Tests call it after WaitOutcome, so they also require that the
    // update has come by the time the outcome is there.
    bool Updated(const QString& aMsgID)
    {
        std::lock_guard<std::mutex> lock(updatesLock);
        for (const Json& m : updates)
            if (m.value("id", "") == aMsgID.toStdString())
                return true;
        return false;
    }

    QString AttachFile(const QString& aName, const QByteArray& aData)
    {
        const QString path = work.filePath(aName);
        EXPECT_TRUE(testsupport::writeFile(path, aData.toStdString()));
        return path;
    }

    // Declared first because the user and the publish agent are built from it; members are freed
    // in reverse order, so it also outlives them.
    testsupport::StandInServer server;
    commtest::SignedInUser user;
    QTemporaryDir work;
    std::shared_ptr<TTestClock> clock = std::make_shared<TTestClock>();
    std::vector<Outcome> outcomes;
    std::mutex updatesLock;
    std::vector<Json> updates;
    // Freed first: the publish agent before the upload agent it calls.
    TClientHttpUploadAgent upload;
    TClientMsgPubAgent pub;
};

TEST_F(MsgPubAgentTest, TextAndAttachmentMessagesReachTheServer)
{
    const Json text = TalkMsg("안녕하세요 / hello");
    pub.RequestMsg(std::make_unique<TAgtReqData>(text));
    const auto textOutcome = WaitOutcome(IdOf(text));
    ASSERT_TRUE(textOutcome.has_value());
    ASSERT_TRUE(textOutcome->WorkResult) << textOutcome->WorkErrMsg.toStdString();
    // -1 stands for no code from the server, here on success and below on several failures, so the
    // code alone does not tell whether a message was sent.
    EXPECT_EQ(textOutcome->WorkErrCode, -1);
    EXPECT_EQ(textOutcome->TalkID, "T100");
    EXPECT_EQ(textOutcome->RoomID, "T200#lee@b.com"); // one-to-one: the peer
    const Json storedText = Stored(IdOf(text));
    ASSERT_FALSE(storedText.is_null());
    EXPECT_EQ(storedText["body"], text["body"]);
    EXPECT_FALSE(storedText.contains("fileurl"));
    EXPECT_EQ(textOutcome->Response["date"], storedText["date"]);
    // The first 23 characters run from the year to the milliseconds: of "2024-01-02 03:04:05.678
    // 00000" they leave "2024-01-02 03:04:05.678", which is as much as the format string prints.
    EXPECT_EQ(textOutcome->PubDate.toString("yyyy-MM-dd HH:mm:ss.zzz").toStdString(),
        storedText["date"].get<std::string>().substr(0, 23));
    EXPECT_TRUE(Updated(IdOf(text)));

    const QByteArray data(1000, 'q');
    const Json withFile = TalkMsg("report.bin", tbdtBIN, "report.bin", data.size());
    pub.RequestMsg(std::make_unique<TMsgPubAgtReqData>(
        withFile, AttachFile("report.bin", data), user.account.sessKey, QString()));
    const auto fileOutcome = WaitOutcome(IdOf(withFile));
    ASSERT_TRUE(fileOutcome.has_value());
    ASSERT_TRUE(fileOutcome->WorkResult) << fileOutcome->WorkErrMsg.toStdString();
    const Json storedFile = Stored(IdOf(withFile));
    ASSERT_FALSE(storedFile.is_null());
    const std::string fileUrl = storedFile.value("fileurl", "");
    ASSERT_FALSE(fileUrl.empty());
    // Follows the address stored with the message, which ties the three together: the message
    // names a file, the file names the message, and the hash shows that its content is the bytes
    // on disk.
    const Json file = server.call("/file/get", { { "fileurl", fileUrl }, { "talkpart", "T100" } });
    EXPECT_EQ(file["msgid"], IdOf(withFile).toStdString());
    EXPECT_EQ(file["plainSha256"],
        QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString());
}

TEST_F(MsgPubAgentTest, FailuresAreNeverReportedAsSent)
{
    // Must stay below the 2500 ms delay of the time-out case, or the reply's close would end the
    // try before the time-out does.
    pub.RestClient().setResponseTimeOut(1000); // the time-out case waits this long, twice
    const std::string kDate = "2024-01-02 03:04:05.678 00000";
    struct Case {
        const char* what;
        std::string path;
        Json fault;
        // How many requests get the fault. For publish faults it is also the number of tries
        // expected, so it must match the agent's resends: too low and the resend would succeed,
        // too high and a leftover fault would hit the next case.
        int count;
        bool attach;
        QString errMsg;
        int errCode;
        bool noAnswer; // the server may hold it: nothing came, or nothing readable
    };
    // The first two cases show that neither a date alone nor result 0 alone makes a message sent;
    // the code is then -1 or the 0 received. A 401 and result 97 end alike. HTTP 500 is tried
    // twice like a reset, but noAnswer stays false because a readable answer did come.
    const Case cases[] = {
        { "date without result", "/talkex/publishmsg", { { "reply", { { "date", kDate } } } }, 1, false,
            "Msg Publish Failed.", -1, false },
        { "result without date", "/talkex/publishmsg", { { "result", 0 } }, 1, false, "Msg Publish Failed.",
            0, false },
        { "401", "/talkex/publishmsg", { { "status", 401 } }, 1, false, "Unauthorized", 97, false },
        { "result 97", "/talkex/publishmsg", { { "result", 97 } }, 1, false, "Unauthorized", 97, false },
        { "protocol", "/talkex/publishmsg", { { "result", 99 } }, 1, false, "Protocol Version Dismatched.",
            99, false },
        { "HTTP 500", "/talkex/publishmsg", { { "status", 500 } }, 2, false, "Msg Publish Failed.", -1,
            false },
        { "time-out", "/talkex/publishmsg", { { "delayMs", 2500 }, { "action", "close" } }, 2, false,
            "Msg Publish Failed.", -1, true },
        { "reset", "/talkex/publishmsg", { { "action", "reset" } }, 2, false, "Msg Publish Failed.", -1,
            true },
        { "unreadable", "/talkex/publishmsg", { { "action", "garbage" } }, 2, false, "Msg Publish Failed.",
            -1, true },
        { "upload refused", "/file/upload", { { "status", 500 } }, 1, true, "File upload failed.", -1,
            false },
        { "upload not authorised", "/talkex/requpauth", { { "result", 3 } }, 1, true, "File upload failed.",
            -1, false },
    };
    for (const Case& c : cases) {
        server.script(c.path, c.fault, c.count);
        // The number after the last log entry, so that only this case's requests are counted: if
        // the last entry has n = 7, counting starts at 8. An empty log has no last entry and
        // starts at 0.
        const long since = server.log().empty() ? 0 : server.log().back()["n"].get<long>() + 1;
        // The size 3 is the length of "abc", the content written for the attachment below.
        const Json msg = c.attach ? TalkMsg("f.bin", tbdtBIN, "f.bin", 3) : TalkMsg(c.what);
        if (c.attach)
            pub.RequestMsg(std::make_unique<TMsgPubAgtReqData>(msg, AttachFile("f.bin", "abc"), "", ""));
        else
            pub.RequestMsg(std::make_unique<TAgtReqData>(msg));
        const auto outcome = WaitOutcome(IdOf(msg));
        ASSERT_TRUE(outcome.has_value()) << c.what;
        EXPECT_FALSE(outcome->WorkResult) << c.what;
        EXPECT_EQ(outcome->WorkErrMsg, c.errMsg) << c.what;
        EXPECT_EQ(outcome->WorkErrCode, c.errCode) << c.what;
        EXPECT_EQ(outcome->NoAnswer, c.noAnswer) << c.what;
        EXPECT_FALSE(Updated(IdOf(msg))) << c.what;
        const size_t publishes = server.log(since, "/talkex/publishmsg").size();
        if (c.attach) {
            EXPECT_EQ(publishes, 0u) << c.what; // never published without its file
            EXPECT_TRUE(Stored(IdOf(msg)).is_null()) << c.what;
        } else {
            EXPECT_EQ(publishes, size_t(c.count)) << c.what; // 401 is not sent again
        }
    }
}

// A reply that dates the message means the server stored it, whatever its
// result: the message is sent, and the store learns its date.
TEST_F(MsgPubAgentTest, ADatedReplyCountsAsStoredWhateverItsResult)
{
    const std::string kDate = "2024-01-02 03:04:05.678 00000";
    struct Case {
        const char* what;
        Json script;
        bool storedByServer;
    };
    // In the first case the server stores the message and then answers with an error result. In
    // the second the whole reply is scripted and nothing is stored, so the expected date is the
    // scripted one and not one from the table.
    const Case cases[] = {
        { "stored, answered with result 5", { { "storedResult", 5 } }, true },
        { "a date with result 5", { { "reply", { { "result", 5 }, { "date", kDate } } } }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.script("/talkex/publishmsg", c.script);
        const Json msg = TalkMsg(c.what);
        pub.RequestMsg(std::make_unique<TAgtReqData>(msg));
        const auto outcome = WaitOutcome(IdOf(msg));
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(outcome->WorkResult) << outcome->WorkErrMsg.toStdString();
        EXPECT_TRUE(Updated(IdOf(msg)));
        const Json stored = Stored(IdOf(msg));
        EXPECT_EQ(stored.is_null(), !c.storedByServer);
        // A null value has no members to read, so the stored date is asked for only where a stored
        // message is expected.
        const std::string date = c.storedByServer ? stored.value("date", "") : kDate;
        EXPECT_EQ(outcome->Response["date"], date);
        EXPECT_EQ(outcome->PubDate.toString("yyyy-MM-dd HH:mm:ss.zzz").toStdString(), date.substr(0, 23));
    }
}

TEST_F(MsgPubAgentTest, EmptyMessageAndUploadsThatNeverCompleteFail)
{
    pub.RequestMsg(std::make_unique<TAgtReqData>(Json()));
    // An empty message has no id for WaitOutcome to find, so the number of outcomes is awaited
    // instead.
    testsupport::waitUntil([&] { return outcomes.size() == 1; });
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].WorkErrMsg, "Publish Msg Is Empty.");

    // No upload result ever comes: the wait runs out (here at once).
    clock->UploadWaitMs = 0;
    // Accepts the file and does nothing, so no status ever comes back.
    pub.setOnFileUploadCallBack([](auto&&...) {});
    const Json silent = TalkMsg("f.bin", tbdtBIN, "f.bin", 3);
    pub.RequestMsg(std::make_unique<TMsgPubAgtReqData>(silent, AttachFile("f.bin", "abc"), "", ""));
    const auto silentOutcome = WaitOutcome(IdOf(silent));
    ASSERT_TRUE(silentOutcome.has_value());
    EXPECT_EQ(silentOutcome->WorkErrMsg, "File upload failed.");

    // The upload agent refuses the file (it is not active).
    upload.SetActive(false);
    pub.setOnFileUploadCallBack(
        [this](const QString& aMsgID, const QString& aTalkID, const QString& aRoomID,
            const QString& aFilePath, const QString& aSTID, const QString& aAuth, const QString& aSessKey,
            const QString& aReqAuthUrl, const QString& aSecretKey, int aFileType) {
            upload.PostFile(aMsgID, aTalkID, aRoomID, aFilePath, aSTID, aAuth, aSessKey, aReqAuthUrl,
                aSecretKey, aFileType);
        });
    const Json refused = TalkMsg("f.bin", tbdtBIN, "f.bin", 3);
    pub.RequestMsg(std::make_unique<TMsgPubAgtReqData>(refused, AttachFile("f.bin", "abc"), "", ""));
    const auto refusedOutcome = WaitOutcome(IdOf(refused));
    ASSERT_TRUE(refusedOutcome.has_value());
    // UploadWaitMs is still 0 here, yet the text differs from that of the wait that ran out above:
    // a refused file is reported as a failure of its own kind.
    EXPECT_EQ(refusedOutcome->WorkErrMsg, "Msg Publish Failed.");
    // Covers all three messages of this test, as the log is read from its start.
    EXPECT_TRUE(server.log(0, "/talkex/publishmsg").empty());
}

TEST_F(MsgPubAgentTest, LateResultOfAnotherMessageIsDiscarded)
{
    // A finished, successful result in all respects but its message id. It arrives before the
    // request, so an agent that took whatever result was waiting would publish this address.
    auto stale = std::make_unique<THttpUploadStatusMsg>();
    stale->MsgID = "IDT100LATE";
    stale->Success = true;
    stale->DnUrl = "http://127.0.0.1:1/file/get/stale";
    stale->WorkStatus = hwtEnd;
    pub.FileUploadThreadNotify(std::move(stale));

    const Json msg = TalkMsg("f.bin", tbdtBIN, "f.bin", 3);
    pub.RequestMsg(std::make_unique<TMsgPubAgtReqData>(msg, AttachFile("f.bin", "abc"), "", ""));
    const auto outcome = WaitOutcome(IdOf(msg));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->WorkResult) << outcome->WorkErrMsg.toStdString();
    const std::string fileUrl = Stored(IdOf(msg)).value("fileurl", "");
    EXPECT_NE(fileUrl.find("/file/get/"), std::string::npos);
    // This is the check that decides: the stale address contains "/file/get/" too and would pass
    // the line above.
    EXPECT_EQ(fileUrl.find("stale"), std::string::npos);
}

TEST_F(MsgPubAgentTest, UploadsTakeAFreshAuthenticator)
{
    // Wrong on purpose, so that the upload depends on the value the callback supplies and not on
    // the one set beforehand.
    pub.setAuthenticator("stale");
    pub.setOnRequireAuthenticator([this] { return user.setting->Authenticator(); });
    const Json msg = TalkMsg("f.bin", tbdtBIN, "f.bin", 3);
    pub.RequestMsg(std::make_unique<TMsgPubAgtReqData>(msg, AttachFile("f.bin", "abc"), "", ""));
    const auto outcome = WaitOutcome(IdOf(msg));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->WorkResult) << outcome->WorkErrMsg.toStdString();
}

TEST_F(MsgPubAgentTest, DeactivatingEndsAWaitForAnUpload)
{
    // The agent's full wait replaces the shortened one, so that running out cannot be mistaken for
    // being ended by the stop.
    clock->UploadWaitMs = TClientMsgPubAgent::kFileUploadWaitMs;
    pub.setOnFileUploadCallBack([](auto&&...) {});
    const Json msg = TalkMsg("f.bin", tbdtBIN, "f.bin", 3);
    pub.RequestMsg(std::make_unique<TMsgPubAgtReqData>(msg, AttachFile("f.bin", "abc"), "", ""));
    // The condition is never true, so this just lets 200 ms pass for the worker to take the
    // message and reach its wait for the upload.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    QElapsedTimer timer;
    timer.start();
    pub.SetActive(false);
    EXPECT_LT(timer.elapsed(), 10000); // not the 120 s of the upload wait
    // A wait ended by the stop must not be taken for a finished upload: the message may not go out
    // without its file.
    EXPECT_TRUE(server.log(0, "/talkex/publishmsg").empty());
}

} // namespace
