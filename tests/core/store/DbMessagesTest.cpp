// Messages: storing and updating, the chat view's pages, unread counts, read
// receipts, search, a room's export and the records of transferred files.
#include "TablesTestSupport.h"
#include "core/store/DbJson.h"
#include "foundation/client/ClientLib.h"

#include <atomic>

using namespace storetest;

namespace {

using DbMessagesTest = TablesTest;

const QString kRoom = QStringLiteral("RM$0123$20240506");

QStringList Ids(const TKeyedMsgList& list)
{
    QStringList ids;
    for (const TKeyedMsg& item : list)
        ids << QString::fromStdString(item.Msg["id"].get<std::string>());
    return ids;
}

TEST_F(DbMessagesTest, StoresAMessageInTheSerialisersFormWithItsColumns)
{
    const QString id = QStringLiteral("ID0456'%_;1");
    const Json msg
        = ChatMsg(id, kLee, kMe + ';' + kPark, "2024-05-06 01:02:03.456", QStringLiteral("안녕 '%_; a/b"), 2);
    store().insertTalkMsg(kRoom, msg, msSendOK);

    EXPECT_EQ(raw().rows("SELECT msgid, roomid, msgstate, msgtype, msgto, readcnt, ifnull(content, '') "
                         "FROM talkmsgview"),
        std::vector<std::string> {
            "ID0456'%_;1|RM$0123$20240506|1|wr|0123#kim@example.com;0789#park@example.com;"
            "0456#lee@example.com|2|" });
    EXPECT_EQ(
        QString::fromStdString(raw().value("SELECT tm_jsonmsg FROM talkmsg")), JsonToRawByteString(msg));
    EXPECT_NE(
        raw().value("SELECT tm_jsonmsg FROM talkmsg").find("\\uC548\\uB155 '%_; a\\/b"), std::string::npos);
    EXPECT_EQ(store().getMsgByMsgId(id), msg);
    EXPECT_EQ(store().getMsgInTheRoom(kRoom, id), msg);
    EXPECT_FALSE(store().getMsgInTheRoom(QStringLiteral("RM$other"), id));

    bool more = true;
    TKeyedMsgList page;
    store().getMsgListLimit(kRoom, 5, page, more);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].Key, QStringLiteral("2024-05-06 01:02:03.456"));
}

TEST_F(DbMessagesTest, AMessageWithoutDateOrRecipientsTakesNowAndTheSenderAlone)
{
    Json msg = ChatMsg("ID0456x", kLee, kMe, nullptr);
    msg.erase("to");
    store().insertTalkMsg(kRoom, msg, msTrySend);
    EXPECT_EQ(raw().value("SELECT msgto || '|' || msgstate FROM talkmsgview"), "0456#lee@example.com|0");
    EXPECT_EQ(store().getRecentMsgDate(kRoom), kNow);
    // A page of the room hands it out with that date, as the room's latest message.
    TKeyedMsgList page;
    bool more = true;
    store().getMsgListLimit(kRoom, 5, page, more);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].Msg.value("date", ""), TPelkoDateUtil::FullDatetimeToStr(kNow).toStdString());
    EXPECT_EQ(store().getChatRoomLastMsg(kRoom)->value("date", ""), page[0].Msg.value("date", ""));
}

TEST_F(DbMessagesTest, IncompleteOrRepeatedMessagesAreNotStoredAndAreLogged)
{
    LogCapture log(lolError);
    const Json first = ChatMsg("ID0456a", kLee, kMe, "2024-05-06 01:00:00.000", QStringLiteral("first"));
    EXPECT_TRUE(store().insertTalkMsg(kRoom, first, msSendOK));
    // A sync that delivers a stored message again, or one that can never be
    // stored, must not stall on it: both answer true.
    EXPECT_TRUE(
        store().insertTalkMsg(kRoom, ChatMsg("ID0456a", kLee, kMe, "2024-05-06 02:00:00.000"), msSendOK));

    const std::pair<const char*, Json> broken[] = {
        { "id",
            [] {
                Json m = ChatMsg("ID0456b", kLee, kMe, nullptr);
                m.erase("id");
                return m;
            }() },
        { "scmd",
            [] {
                Json m = ChatMsg("ID0456c", kLee, kMe, nullptr);
                m.erase("scmd");
                return m;
            }() },
        { "from",
            [] {
                Json m = ChatMsg("ID0456d", kLee, kMe, nullptr);
                m.erase("from");
                return m;
            }() },
        { "rcnt",
            [] {
                Json m = ChatMsg("ID0456e", kLee, kMe, nullptr);
                m["rcnt"] = "2";
                return m;
            }() },
        { "date", ChatMsg("ID0456f", kLee, kMe, "2024-13-06") },
    };
    for (const auto& [what, msg] : broken)
        EXPECT_TRUE(store().insertTalkMsg(kRoom, msg, msSendOK)) << what;

    EXPECT_EQ(store().getMsgByMsgId(QStringLiteral("ID0456a")), first) << "the first one stays";
    for (const char* table : { "talkmsg", "talkmsgsub", "talkmsgcontent" })
        EXPECT_EQ(raw().value(std::string("SELECT count(*) FROM ") + table), "1") << table;
    const std::string text = log.text();
    std::size_t failures = 0;
    for (std::size_t at = text.find("error : "); at != std::string::npos; at = text.find("error : ", at + 1))
        ++failures;
    EXPECT_EQ(failures, 1 + std::size(broken)) << text;
}

TEST_F(DbMessagesTest, ABatchInOneTransactionIsStoredWholeOrNotAtAll)
{
    const auto insertTwo = [&](const char* first, const char* second) {
        return store().insertTalkMsg(kRoom, ChatMsg(first, kLee, kMe, "2024-05-06 01:02:03.456"), msSendOK)
            && store().insertTalkMsg(kRoom, ChatMsg(second, kLee, kMe, "2024-05-06 01:02:03.457"), msSendOK);
    };
    EXPECT_FALSE(store().InOneTransaction([&] {
        insertTwo("a1", "a2");
        return false;
    }));
    EXPECT_FALSE(store().InOneTransaction([&]() -> bool {
        insertTwo("b1", "b2");
        throw EQuenzaError(QStringLiteral("stop"));
    }));
    EXPECT_EQ(raw().value("SELECT count(*) FROM talkmsgcontent"), "0");

    EXPECT_TRUE(store().InOneTransaction([&] { return insertTwo("c1", "c2"); }));
    EXPECT_TRUE(store().InOneTransaction([&] { return insertTwo("c2", "c3"); })); // c2 stored already
    EXPECT_EQ(store().MessageIds(), QStringList({ "c1", "c2", "c3" }));

    // Another connection holds the write lock, and the store does not wait for it.
    sqlite3_busy_timeout(store().SQLConn(), 0);
    raw().exec("BEGIN IMMEDIATE");
    bool ran = false;
    EXPECT_FALSE(store().InOneTransaction([&] { return ran = true; }));
    EXPECT_FALSE(ran);
    raw().exec("COMMIT");
}

// The room list's many small reads at start run as one read: one snapshot,
// whatever another connection writes meanwhile, and nothing left open after.
TEST_F(DbMessagesTest, ReadsInOneReadShareOneSnapshot)
{
    store().InOneRead([&] {
        EXPECT_TRUE(store().ckeckEmptyRoom(kRoom));
        raw().exec("INSERT INTO talkmsg (tm_msgid, tr_roomid, tm_jsonmsg, tm_msgtype) VALUES ('x1', '"
            + kRoom.toStdString() + "', '{}', 'wr')");
        EXPECT_TRUE(store().ckeckEmptyRoom(kRoom)) << "read from the same snapshot";
    });
    EXPECT_NE(sqlite3_get_autocommit(store().SQLConn()), 0);
    EXPECT_FALSE(store().ckeckEmptyRoom(kRoom));

    EXPECT_THROW(store().InOneRead([&] {
        store().ckeckEmptyRoom(kRoom);
        throw EQuenzaError(QStringLiteral("stop"));
    }),
        EQuenzaError);
    EXPECT_NE(sqlite3_get_autocommit(store().SQLConn()), 0) << "rolled back";
    EXPECT_TRUE(store().InOneTransaction([] { return true; }));
}

TEST_F(DbMessagesTest, PublishingReplacesTheMessageOrItsState)
{
    store().insertTalkMsg(kRoom, ChatMsg("ID0123a", kMe, kLee, "2024-05-06 01:00:00.000"), msTrySend);
    Json published = ChatMsg("ID0123a", kMe, kLee, "2024-05-06 01:00:05.123", QStringLiteral("보냄"));
    store().updateTalkMsg(QStringLiteral("RM$other"), published, msSendOK, true);
    EXPECT_EQ(raw().value("SELECT tm_msgstate FROM talkmsg"), "0") << "another room's message is not touched";

    store().updateTalkMsg(kRoom, published, msSendOK, true);
    EXPECT_EQ(store().getMsgByMsgId(QStringLiteral("ID0123a")), published);
    EXPECT_EQ(store().getRecentMsgDate(kRoom), At("2024-05-06 01:00:05.123"));
    EXPECT_EQ(raw().value("SELECT tm_msgstate FROM talkmsg"), "1");

    store().updateTalkMsg(kRoom, QStringLiteral("ID0123a"), msSendFail);
    EXPECT_EQ(raw().value("SELECT tm_msgstate FROM talkmsg"), "2");
}

TEST_F(DbMessagesTest, MessagesLeftSendingBecomeFailedAndTheServersCopyConfirmsOne)
{
    const struct {
        const char* Id;
        const char* Scmd;
        EMsgStatus State;
    } rows[] = { { "IDsending", "wr", msTrySend }, { "IDsent", "wr", msSendOK },
        { "IDfailed", "wr", msSendFail }, { "IDinvite", "iv", msTrySend } };
    for (const auto& row : rows) {
        Json msg = ChatMsg(QString::fromLatin1(row.Id), kMe, kLee, "2024-05-06 01:00:00.000");
        msg["scmd"] = row.Scmd;
        store().insertTalkMsg(kRoom, msg, row.State);
    }
    const auto states
        = [&] { return raw().rows("SELECT tm_msgid, tm_msgstate FROM talkmsg ORDER BY tm_msgid"); };

    EXPECT_TRUE(store().failUnsentMsgs());
    EXPECT_EQ(states(), (std::vector<std::string> { "IDfailed|2", "IDinvite|2", "IDsending|2", "IDsent|1" }))
        << "written messages and invitations still being sent fail";

    EXPECT_TRUE(store().confirmSentMsg(QStringLiteral("IDsending")));
    EXPECT_TRUE(store().confirmSentMsg(QStringLiteral("IDinvite")));
    EXPECT_TRUE(store().confirmSentMsg(QStringLiteral("IDunknown")));
    EXPECT_EQ(states(), (std::vector<std::string> { "IDfailed|2", "IDinvite|1", "IDsending|1", "IDsent|1" }));
}

// A message whose publish got no answer fails only while the sync has not
// confirmed it meanwhile; the caller learns whether it failed.
TEST_F(DbMessagesTest, AMessageStillBeingSentFailsAndOneConfirmedStays)
{
    for (const char* id : { "IDsending", "IDconfirmed" })
        store().insertTalkMsg(
            kRoom, ChatMsg(QString::fromLatin1(id), kMe, kLee, "2024-05-06 01:00:00.000"), msTrySend);
    store().confirmSentMsg(QStringLiteral("IDconfirmed"));
    EXPECT_TRUE(store().failUnsentMsg(QStringLiteral("IDsending")));
    EXPECT_FALSE(store().failUnsentMsg(QStringLiteral("IDconfirmed")));
    EXPECT_FALSE(store().failUnsentMsg(QStringLiteral("IDsending"))) << "failed twice";
    EXPECT_EQ(raw().rows("SELECT tm_msgid, tm_msgstate FROM talkmsg ORDER BY tm_msgid"),
        (std::vector<std::string> { "IDconfirmed|1", "IDsending|2" }));
}

// The invitations of this device that the server does not hold, oldest
// first, and those of a room the server holds since one of them.
TEST_F(DbMessagesTest, UnsentInvitationsAndTheInvitationsSentSinceAreRead)
{
    const auto invitation = [&](const char* aId, const char* aDate, EMsgStatus aState, const QString& aRoom) {
        Json msg = ChatMsg(QString::fromLatin1(aId), kMe, kLee, aDate);
        msg["scmd"] = "iv";
        store().insertTalkMsg(aRoom, msg, aState);
    };
    const QString other = QStringLiteral("RM$T100other");
    invitation("IVfailed", "2024-05-06 02:00:00.000", msSendFail, kRoom);
    invitation("IVsending", "2024-05-06 01:00:00.000", msTrySend, other);
    invitation("IVsentBefore", "2024-05-06 00:00:00.000", msSendOK, kRoom);
    invitation("IVsentAfter", "2024-05-06 03:00:00.000", msSendOK, kRoom);
    invitation("IVsentElsewhere", "2024-05-06 04:00:00.000", msSendOK, other);
    store().insertTalkMsg(kRoom, ChatMsg("IDtext", kMe, kLee, "2024-05-06 05:00:00.000"), msSendFail);
    const auto ids = [](const TKeyedMsgList& aList) {
        std::vector<std::string> found;
        for (const TKeyedMsg& entry : aList)
            found.push_back(entry.Key.toStdString() + "|" + entry.Msg.value("id", ""));
        return found;
    };
    TKeyedMsgList unsent;
    store().getUnsentInvitations(unsent);
    EXPECT_EQ(ids(unsent),
        (std::vector<std::string> { other.toStdString() + "|IVsending", kRoom.toStdString() + "|IVfailed" }));
    TKeyedMsgList since;
    store().getSentInvitationsAfter(kRoom, QStringLiteral("IVfailed"), since);
    EXPECT_EQ(ids(since), std::vector<std::string> { kRoom.toStdString() + "|IVsentAfter" });
}

TEST_F(DbMessagesTest, APublishedInvitationTakesTheServersDate)
{
    Json invite = ChatMsg("ID0123iv", kMe, kLee, nullptr, kPark);
    invite["scmd"] = "iv";
    store().insertTalkMsg(kRoom, invite, msTrySend);
    store().updateTalkIVMsg(
        kRoom, QStringLiteral("ID0123none"), QStringLiteral("2024-05-07 00:00:00.000"), msSendOK);
    store().updateTalkIVMsg(
        kRoom, QStringLiteral("ID0123iv"), QStringLiteral("2024-05-07 08:09:10.011"), msSendOK);

    invite["date"] = "2024-05-07 08:09:10.011";
    EXPECT_EQ(store().getMsgByMsgId(QStringLiteral("ID0123iv")), invite);
    EXPECT_EQ(raw().value("SELECT count(*) FROM talkmsg WHERE tm_msgstate = 1"), "1");
    TKeyedMsgList page;
    bool more = false;
    store().getMsgListLimit(kRoom, 1, page, more);
    EXPECT_EQ(page.at(0).Key, QStringLiteral("2024-05-07 08:09:10.011"));
}

// Messages of the private table kept for the session to act on: each once, in
// the order they came, until acted on; then their ids stay, so that a batch
// fetched again, or the whole table synced again, is not acted on again. The
// table started again lowers the numbers of those not acted on to its start.
TEST_F(DbMessagesTest, AKeptSyncMessageIsActedOnOnceWhateverBringsItAgain)
{
    const auto msg = [](const char* aId) { return Json { { "id", aId }, { "scmd", "prh" } }; };
    const auto unacted = [&] {
        std::vector<std::string> ids;
        for (const TPendingSyncMsg& kept : store().loadPendingSyncMsgs())
            ids.push_back(std::to_string(kept.Kind) + ":" + kept.Msg.value("id", ""));
        return ids;
    };
    ASSERT_TRUE(store().insertPendingSyncMsg(psmHandShake, msg("h1"), 10));
    ASSERT_TRUE(store().insertPendingSyncMsg(psmOrgChart, msg("o1"), 10));
    ASSERT_TRUE(store().insertPendingSyncMsg(psmExternalLink, msg("l1"), 20));
    ASSERT_TRUE(store().insertPendingSyncMsg(psmHandShake, msg("h1"), 20)); // the same message again
    // A batch whose reply gave no number.
    ASSERT_TRUE(store().insertPendingSyncMsg(psmHandShake, msg("h2"), std::nullopt));
    EXPECT_EQ(unacted(), (std::vector<std::string> { "0:h1", "1:o1", "2:l1", "0:h2" }));

    std::vector<qint64> rows;
    for (const TPendingSyncMsg& kept : store().loadPendingSyncMsgs())
        if (kept.Msg.value("id", "") != "l1")
            rows.push_back(kept.Id);
    ASSERT_TRUE(store().markPendingSyncMsgsActed(rows));
    EXPECT_EQ(unacted(), std::vector<std::string> { "2:l1" });
    // Fetched again: acted on already, it is not kept to act on again.
    ASSERT_TRUE(store().insertPendingSyncMsg(psmHandShake, msg("h1"), 30));
    EXPECT_EQ(unacted(), std::vector<std::string> { "2:l1" });

    // An acted row keeps the id alone.
    EXPECT_EQ(raw().rows("SELECT ps_msgid, ps_acted, ps_jsonmsg FROM pendingsyncmsg ORDER BY ps_id"),
        (std::vector<std::string> { "h1|1|", "o1|1|", "l1|0|{\"id\":\"l1\",\"scmd\":\"prh\"}", "h2|1|" }));

    ASSERT_TRUE(store().lowerPendingSyncMsgSeqs(0));
    EXPECT_EQ(raw().rows("SELECT ps_msgid, ifnull(ps_seq, '-') FROM pendingsyncmsg ORDER BY ps_id"),
        (std::vector<std::string> { "h1|10", "o1|10", "l1|0", "h2|-" }));
}

// What the sync keeps of the messages it met (kept messages acted on, the
// settled ids of a room left) goes once the store has synced a day past
// them, a share at a time; what is not acted on yet, or newer, stays. Nothing
// goes before a run was shown, and records of an earlier version, without a
// date, go first.
TEST_F(DbMessagesTest, TheSyncsRecordsGoOnceTheStoreHasSyncedADayPastThem)
{
    const QDateTime now(QDate(2026, 12, 18), QTime(12, 0));
    store().SetClock([now] { return now; });
    const auto dated = [](const char* aId, const char* aDate) {
        return Json { { "id", aId }, { "scmd", "prh" }, { "date", aDate } };
    };
    ASSERT_TRUE(store().insertPendingSyncMsg(psmHandShake, dated("old1", "2026-12-01 09:00:00.000"), 1));
    ASSERT_TRUE(store().insertPendingSyncMsg(psmHandShake, dated("old2", "2026-12-02 09:00:00.000"), 2));
    ASSERT_TRUE(store().insertPendingSyncMsg(psmHandShake, dated("open", "2026-12-01 09:00:00.000"), 3));
    ASSERT_TRUE(store().insertPendingSyncMsg(psmHandShake, dated("new", "2026-12-17 23:00:00.000"), 4));
    std::vector<qint64> acted;
    for (const TPendingSyncMsg& kept : store().loadPendingSyncMsgs())
        if (kept.Msg.value("id", "") != "open")
            acted.push_back(kept.Id);
    ASSERT_TRUE(store().markPendingSyncMsgsActed(acted));
    // A room left: its messages' ids stay settled, with their dates.
    for (const auto& [id, date] :
        { std::pair { "w1", "2026-12-01 10:00:00.000" }, std::pair { "w2", "2026-12-17 23:30:00.000" } })
        ASSERT_TRUE(store().insertTalkMsg(kRoom,
            Json { { "id", id }, { "scmd", "wr" }, { "from", "T200#lee@b.com" }, { "rcnt", 1 },
                { "date", date } },
            msSendOK));
    ASSERT_TRUE(store().deleteRoomInfos(kRoom, true));
    raw().exec(
        "INSERT INTO pendingsyncmsg (ps_msgid, ps_kind, ps_jsonmsg, ps_acted) VALUES ('undated', 0, '', 1);"
        "INSERT INTO settledmsg (sm_msgid) VALUES ('undated')");
    const auto left = [&] {
        std::vector<std::string> rows = raw().rows("SELECT ps_msgid FROM pendingsyncmsg ORDER BY ps_id");
        for (const std::string& id : raw().rows("SELECT sm_msgid FROM settledmsg ORDER BY sm_msgid"))
            rows.push_back(id);
        return rows;
    };
    const std::vector<std::string> all { "old1", "old2", "open", "new", "undated", "undated", "w1", "w2" };

    EXPECT_EQ(store().pruneSyncRecords(100), 0) << "no run was shown";
    EXPECT_EQ(left(), all);

    // The runs shown reached the 18th: what is dated before the 17th goes.
    ASSERT_TRUE(store().keepSyncedThrough(DateTimeToDbReal(QDateTime(QDate(2026, 12, 18), QTime(9, 0)))));
    EXPECT_EQ(store().pruneSyncRecords(1), 2) << "one of each kind";
    EXPECT_EQ(store().pruneSyncRecords(100), 3);
    EXPECT_EQ(left(), (std::vector<std::string> { "open", "new", "w2" }));
    EXPECT_EQ(store().pruneSyncRecords(100), 0);

    // An earlier date shown later moves nothing back; a date of the server's
    // a year ahead moves it no further than this computer's time.
    ASSERT_TRUE(store().keepSyncedThrough(DateTimeToDbReal(QDateTime(QDate(2026, 12, 2), QTime(0, 0)))));
    EXPECT_EQ(store().settledBefore(), DateTimeToDbReal(QDateTime(QDate(2026, 12, 17), QTime(9, 0))));
    ASSERT_TRUE(store().keepSyncedThrough(DateTimeToDbReal(QDateTime(QDate(2027, 12, 18), QTime(9, 0)))));
    EXPECT_EQ(store().settledBefore(), DateTimeToDbReal(now.addDays(-1)));
}

TEST_F(DbMessagesTest, DeletingAMessageRemovesAllItsRows)
{
    store().insertTalkMsg(kRoom, ChatMsg("ID0123a", kMe, kLee, nullptr), msSendFail);
    store().insertTalkMsg(kRoom, ChatMsg("ID0123b", kMe, kLee, nullptr), msSendOK);
    store().deleteTalkMsg(QStringLiteral("ID0123a"));
    for (const char* table : { "talkmsg", "talkmsgsub", "talkmsgcontent" })
        EXPECT_EQ(raw().value(std::string("SELECT count(*) FROM ") + table), "1") << table;
    EXPECT_TRUE(store().getMsgByMsgId(QStringLiteral("ID0123b")));
}

TEST_F(DbMessagesTest, ADamagedStoredTextReadsAsMissing)
{
    store().insertTalkMsg(kRoom, ChatMsg("ID0456a", kLee, kMe, "2024-05-06 01:00:00.000"), msSendOK);
    store().insertTalkMsg(kRoom, ChatMsg("ID0456b", kLee, kMe, "2024-05-06 02:00:00.000"), msSendOK);
    raw().exec("UPDATE talkmsg SET tm_jsonmsg = '{\"id\":' WHERE tm_msgid = 'ID0456b'");
    EXPECT_FALSE(store().getMsgByMsgId(QStringLiteral("ID0456b")));
    TKeyedMsgList page;
    bool more = true;
    store().getMsgListLimit(kRoom, 10, page, more);
    EXPECT_EQ(Ids(page), QStringList { "ID0456a" });
    EXPECT_FALSE(store().getChatRoomLastMsg(kRoom));
}

// The view shows the texts and invitations of this device as it sends them;
// the user's exit from here comes only with the sync, and is listed.
TEST_F(DbMessagesTest, NewerMessagesComeOldestFirstWithoutThoseSentFromThisDevice)
{
    Json mineHere = ChatMsg("ID0123a", kMe, kLee, "2024-05-06 03:00:00.000");
    mineHere["stid"] = "ST-HERE";
    Json invitedHere = ChatMsg("ID0123f", kMe, kLee, "2024-05-06 04:30:00.000");
    invitedHere["stid"] = "ST-HERE";
    invitedHere["scmd"] = "iv";
    Json leftHere = ChatMsg("ID0123g", kMe, kLee, "2024-05-06 04:40:00.000", kMe);
    leftHere["stid"] = "ST-HERE";
    leftHere["scmd"] = "ex";
    store().insertTalkMsg(kRoom, invitedHere, msSendOK);
    store().insertTalkMsg(kRoom, leftHere, msSendOK);
    Json mineElsewhere = ChatMsg("ID0123b", kMe, kLee, "2024-05-06 02:00:00.000");
    Json theirsSameStation = ChatMsg("ID0456c", kLee, kMe, "2024-05-06 04:00:00.000");
    theirsSameStation["stid"] = "ST-HERE";
    store().insertTalkMsg(kRoom, mineHere, msSendOK);
    store().insertTalkMsg(kRoom, theirsSameStation, msSendOK);
    store().insertTalkMsg(kRoom, mineElsewhere, msSendOK);
    store().insertTalkMsg(kRoom, ChatMsg("ID0456d", kLee, kMe, "2024-05-06 01:00:00.000"), msSendOK);
    store().insertTalkMsg(
        QStringLiteral("RM$other"), ChatMsg("ID0456e", kLee, kMe, "2024-05-06 05:00:00.000"), msSendOK);

    TKeyedMsgList list;
    store().getMsgList(
        kRoom, TMsgPos::EndOf(At("2024-05-06 01:00:00.000")), list, kMe, QStringLiteral("ST-HERE"));
    EXPECT_EQ(Ids(list), (QStringList { "ID0123b", "ID0456c", "ID0123g" }));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Key, QStringLiteral("2024-05-06 02:00:00.000"));
    const Json& first = list[0].Msg;
    EXPECT_EQ(first["readcnt"], "1");
    EXPECT_EQ(first["msgtype"], "wr");
    EXPECT_EQ(first["msgstate"], 1);
}

TEST_F(DbMessagesTest, PagesGoBackFromTheNewestAndTellWhetherOlderOnesRemain)
{
    for (int i = 1; i <= 5; ++i) {
        const QString date = QStringLiteral("2024-05-06 0%1:00:00.000").arg(i);
        store().insertTalkMsg(kRoom,
            ChatMsg(QStringLiteral("ID0456m%1").arg(i), kLee, kMe, date.toLatin1().constData()), msSendOK);
    }
    struct Case {
        const char* top; // null: the newest page
        int limit;
        QStringList ids;
        bool more;
    };
    const Case cases[] = {
        { nullptr, 5, { "ID0456m5", "ID0456m4", "ID0456m3", "ID0456m2", "ID0456m1" }, false },
        { nullptr, 4, { "ID0456m5", "ID0456m4", "ID0456m3", "ID0456m2" }, true },
        { nullptr, 9, { "ID0456m5", "ID0456m4", "ID0456m3", "ID0456m2", "ID0456m1" }, false },
        { "2024-05-06 03:00:00.000", 2, { "ID0456m2", "ID0456m1" }, false },
        { "2024-05-06 04:00:00.000", 2, { "ID0456m3", "ID0456m2" }, true },
        { "2024-05-06 01:00:00.000", 2, {}, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.top ? c.top : "newest") << " limit " << c.limit);
        TKeyedMsgList page;
        bool more = !c.more;
        if (c.top)
            store().getOldMsgListLimit(kRoom, TMsgPos::StartOf(At(c.top)), c.limit, page, more);
        else
            store().getMsgListLimit(kRoom, c.limit, page, more);
        EXPECT_EQ(Ids(page), c.ids);
        EXPECT_EQ(more, c.more);
    }
}

// A room's list reads hand over a message of megabytes as the start of its
// body, marked so, and every other message whole; the store keeps the long
// one whole, and reading it by its id gives it whole. A body the list claims
// to have cut is never one the sender wrote so.
TEST_F(DbMessagesTest, ListsHandOverAMessageOfMegabytesAsItsBodysStart)
{
    const QString huge = QStringLiteral("회의록 검토 부탁드립니다 / review\n").repeated(60000);
    Json forged = ChatMsg(QStringLiteral("ID0456s1"), kLee, kMe, "2024-05-06 01:00:00.000");
    forged[kListedBodyCut] = true;
    store().insertTalkMsg(kRoom, forged, msSendOK);
    store().insertTalkMsg(
        kRoom, ChatMsg(QStringLiteral("ID0456s2"), kLee, kMe, "2024-05-06 02:00:00.000", huge), msSendOK);
    store().insertTalkMsg(
        kRoom, ChatMsg(QStringLiteral("ID0456s3"), kLee, kMe, "2024-05-06 03:00:00.000"), msSendOK);

    TKeyedMsgList newest, older, newer;
    bool more = false;
    store().getMsgListLimit(kRoom, 2, newest, more);
    store().getOldMsgListLimit(kRoom, TMsgPos::StartOf(At("2024-05-06 02:00:00.000")), 2, older, more);
    store().getMsgList(kRoom, { At("2024-05-06 00:00:00.000"), 0 }, newer, QString(), QString());
    for (const TKeyedMsgList* list : { &newest, &older, &newer })
        for (const TKeyedMsg& item : *list) {
            const QString body = QString::fromStdString(item.Msg["body"].get<std::string>());
            const bool cut = item.Msg.value(kListedBodyCut, false);
            SCOPED_TRACE(item.Msg["id"].get<std::string>());
            if (item.Msg["id"] == "ID0456s2") {
                EXPECT_TRUE(cut);
                EXPECT_TRUE(huge.startsWith(body));
                EXPECT_GT(body.size(), 50000);
                EXPECT_LT(body.size(), huge.size() / 10);
                EXPECT_EQ(item.Msg["type"], "TEXT");
            } else {
                EXPECT_FALSE(cut);
                EXPECT_EQ(body, QStringLiteral("hello"));
            }
        }
    EXPECT_EQ(Ids(newest) + Ids(older), QStringList({ "ID0456s3", "ID0456s2", "ID0456s1" }));
    EXPECT_EQ(newer.size(), 3u);
    const std::optional<Json> stored = store().getMsgInTheRoom(kRoom, QStringLiteral("ID0456s2"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(QString::fromStdString((*stored)["body"].get<std::string>()), huge);
}

// The start of a stored body is cut out of the stored text without parsing
// it: whatever the members around it hold, the cut text parses to the same
// message with a start of its body, and no escape or character is cut in two.
TEST(StoredJsonTest, ABodysStartIsCutFromTheStoredTextAlone)
{
    const QString tricky = QStringLiteral("따옴표 \" 와 역슬래시 \\ 그리고 😀 } ] /\n");
    struct Case {
        const char* What;
        Json Msg;
        bool Cut;
    };
    const Case cases[] = {
        { "a text of escapes, pairs and marks",
            { { "id", "a" }, { "body", tricky.repeated(500).toStdString() } }, true },
        { "members before it that hold what ends values",
            { { "to", { { "x", "}]\",\"" }, { "y", Json::array({ 1, "]", { { "z", "{" } } }) } } },
                { "n", -1.5e3 }, { "t", true }, { "body", std::string(5000, 'x') }, { "after", "끝" } },
            true },
        { "a body too short", { { "id", "b" }, { "body", "짧은 글" } }, false },
        { "a body that is no string", { { "body", { { "body", std::string(5000, 'y') } } } }, false },
        { "no body", { { "id", "c" }, { "text", std::string(5000, 'z') } }, false },
    };
    for (const Case& c : cases)
        // Bounds over a whole repeat of the tricky text: some fall inside each escape and pair.
        for (qsizetype bound = 1000; bound < 1150; ++bound) {
            SCOPED_TRACE(testing::Message() << c.What << ", bound " << bound);
            const QString stored = QString::fromUtf8(jsonToBytes(c.Msg));
            const std::optional<QString> cut = dbjson::WithBodyStart(stored, bound);
            ASSERT_EQ(cut.has_value(), c.Cut) << stored.left(200).toStdString();
            if (!cut)
                continue;
            EXPECT_LE(cut->size(), stored.size() - qsizetype(c.Msg["body"].dump().size()) + bound + 2);
            std::optional<Json> read = dbjson::Parse(*cut);
            ASSERT_TRUE(read.has_value()) << cut->toStdString();
            const QString start = QString::fromStdString((*read)["body"].get<std::string>());
            EXPECT_TRUE(QString::fromStdString(c.Msg["body"].get<std::string>()).startsWith(start));
            EXPECT_GT(start.size(), 100);
            read->erase("body");
            Json rest = c.Msg;
            rest.erase("body");
            EXPECT_EQ(*read, rest);
        }
}

// Where the room goes on from a handed-out message: its date and its row.
TMsgPos PlaceOf(const TKeyedMsg& aMsg)
{
    return { TPelkoDateUtil::FullStrToDateTime(aMsg.Key), aMsg.RowId };
}

// Many messages of one second (a burst, a synced batch) across the ends of
// pages: paging back from the newest yields each message once, in the order
// stored, however the run falls on the pages.
TEST_F(DbMessagesTest, PagesOverMessagesOfOneDateYieldEachOnceInOrder)
{
    struct Case {
        int before; // messages a second apart before the run
        int run; // messages of one date
        int after; // messages a second apart after it
        int limit;
    };
    const Case cases[] = {
        { 0, 25, 0, 20 },
        { 10, 45, 10, 20 },
        { 3, 30, 12, 20 },
        { 19, 41, 1, 20 },
        { 5, 45, 0, 7 },
        { 240, 45, 230, 250 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << c.before << " + " << c.run << " + " << c.after << ", pages of " << c.limit);
        const QString room = kRoom + QString::number(c.before) + u'-' + QString::number(c.limit);
        // Ids run against the order stored, so that the order shown is not the ids'.
        QStringList stored;
        const QDateTime start = At("2024-05-06 01:00:00.000");
        const auto add = [&](int aSecond) {
            const QString id
                = QStringLiteral("ID0456-%1-%2").arg(room).arg(999 - stored.size(), 3, 10, QChar(u'0'));
            const QByteArray date = TPelkoDateUtil::FullDatetimeToStr(start.addSecs(aSecond)).toLatin1();
            store().insertTalkMsg(room, ChatMsg(id, kLee, kMe, date.constData()), msSendOK);
            stored << id;
        };
        for (int i = 0; i < c.before; ++i)
            add(i);
        for (int i = 0; i < c.run; ++i)
            add(c.before);
        for (int i = 0; i < c.after; ++i)
            add(c.before + 1 + i);

        QStringList seen;
        TKeyedMsgList page;
        bool more = false;
        store().getMsgListLimit(room, c.limit, page, more);
        for (int pages = 1; !page.empty(); ++pages) {
            ASSERT_LE(pages, stored.size()) << "paging does not end";
            ASSERT_LE(qsizetype(page.size()), c.limit);
            seen += Ids(page);
            if (!more)
                break;
            const TMsgPos top = PlaceOf(page.back());
            page.clear();
            store().getOldMsgListLimit(room, top, c.limit, page, more);
        }
        // Newest first, as the pages come.
        EXPECT_EQ(seen, QStringList(stored.crbegin(), stored.crend()));
    }
}

// A message stored after its date was shown (the rest of a burst in the next
// sync) is newer than the ones shown, not lost behind them.
TEST_F(DbMessagesTest, NewerMessagesOfTheLastDateShownStillCome)
{
    const char* const second = "2024-05-06 01:00:00.000";
    store().insertTalkMsg(kRoom, ChatMsg("ID0456z", kLee, kMe, "2024-05-06 00:59:59.000"), msSendOK);
    store().insertTalkMsg(kRoom, ChatMsg("ID0456y", kLee, kMe, second), msSendOK);
    store().insertTalkMsg(kRoom, ChatMsg("ID0456x", kLee, kMe, second), msSendOK);
    TKeyedMsgList shown;
    bool more = false;
    store().getMsgListLimit(kRoom, 20, shown, more);
    ASSERT_EQ(Ids(shown), (QStringList { "ID0456x", "ID0456y", "ID0456z" }));

    store().insertTalkMsg(kRoom, ChatMsg("ID0456b", kLee, kMe, second), msSendOK);
    store().insertTalkMsg(kRoom, ChatMsg("ID0456a", kLee, kMe, second), msSendOK);
    store().insertTalkMsg(kRoom, ChatMsg("ID0456c", kLee, kMe, "2024-05-06 01:00:01.000"), msSendOK);
    TKeyedMsgList newer;
    store().getMsgList(kRoom, PlaceOf(shown.front()), newer, kMe, QStringLiteral("ST-HERE"));
    EXPECT_EQ(Ids(newer), (QStringList { "ID0456b", "ID0456a", "ID0456c" }));
}

TEST_F(DbMessagesTest, UnreadCountsOthersWrittenMessagesAfterTheReadDate)
{
    EXPECT_EQ(store().getUnreadMsgCnt(kRoom, kTalkId), 0) << "no messages";
    store().insertTalkMsg(kRoom, ChatMsg("ID0456a", kLee, kMe, "2024-05-06 01:00:00.000"), msSendOK);
    store().insertTalkMsg(kRoom, ChatMsg("ID0456b", kLee, kMe, "2024-05-06 02:00:00.000"), msSendOK);
    store().insertTalkMsg(kRoom, ChatMsg("ID0456c", kLee, kMe, "2024-05-06 03:00:00.000"), msSendOK);
    store().insertTalkMsg(kRoom, ChatMsg("ID0123d", kMe, kLee, "2024-05-06 04:00:00.000"), msSendOK);
    Json invite = ChatMsg("ID0456e", kLee, kMe, "2024-05-06 05:00:00.000");
    invite["scmd"] = "iv";
    store().insertTalkMsg(kRoom, invite, msSendOK);
    EXPECT_EQ(store().getUnreadMsgCnt(kRoom, kTalkId), 0) << "a room never read counts none";

    store().setLastReadMsgDate(kRoom, At("2024-05-06 01:00:00.000"));
    EXPECT_EQ(store().getUnreadMsgCnt(kRoom, kTalkId), 2) << "after the read date, not at it";
    EXPECT_EQ(store().getUnreadMsgCnt(kRoom, QStringLiteral("0456")), 1) << "seen by the other member";
    store().setLastReadMsgDate(kRoom, At("2024-05-06 03:00:00.000"));
    EXPECT_EQ(store().getUnreadMsgCnt(kRoom, kTalkId), 0);
}

// A message id is "ID", the sender's talk id and an 18-digit stamp: the
// user's own messages are told by the whole talk id, whatever its length. A
// talk id that merely begins with the user's is someone else's, and so is one
// that the user's begins with: every stamp begins with "20", so member 1000's
// ids begin with "ID10002" and member 7's with "ID72".
TEST_F(DbMessagesTest, UnreadCountLeavesOutTheUsersOwnMessagesForTalkIdsOfAnyLength)
{
    const struct {
        const char* mine;
        const char* other; // another member's talk id that begins with the user's, or the reverse
    } cases[] = { { "7", "72" }, { "72", "7" }, { "0123", "01234" }, { "12345", "123456789" },
        { "A1B2C3D4", "A1B2C3D4E" }, { "1000", "10001" }, { "10002", "1000" } };
    int minute = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mine);
        const QString me = QString::fromLatin1(c.mine);
        const QString room = QStringLiteral("RM$") + me;
        // Ids are unique in the store: each room's messages have a minute of their own.
        ++minute;
        const auto idOf = [minute](const QString& aTalkId, int aSecond) {
            return QStringLiteral("ID") + aTalkId + QStringLiteral("20240506010") + QString::number(minute)
                + QStringLiteral("0") + QString::number(aSecond) + QStringLiteral("0001");
        };
        const auto dateOf = [](int aSecond) {
            return QStringLiteral("2024-05-06 01:00:%1.000").arg(aSecond, 2, 10, QChar(u'0')).toStdString();
        };
        store().setLastReadMsgDate(room, At("2024-05-06 01:00:00.000"));
        int second = 0;
        for (const QString& sender : { QStringLiteral("9876"), me, QString::fromLatin1(c.other), me }) {
            ++second;
            const QString from = sender + QStringLiteral("#u") + sender + QStringLiteral("@example.com");
            Json msg = ChatMsg(idOf(sender, second), from, kMe, dateOf(second).c_str());
            if (second == 4)
                msg.erase("to"); // the sender is then the only recipient entry
            store().insertTalkMsg(room, msg, msSendOK);
        }
        EXPECT_EQ(store().getUnreadMsgCnt(room, me), 2) << "the two messages of others";
    }
}

// The count reads no message's body: the user's own message whose stored
// text was damaged is still left out. One whose sender is lost with its
// recipients counts as another's, and the count still answers for the rest
// of the room.
TEST_F(DbMessagesTest, UnreadCountSurvivesAMessageWhoseStoredTextIsDamaged)
{
    const struct {
        const char* damage; // %1: the user's message id
        int count;
    } cases[] = {
        { "UPDATE talkmsg SET tm_jsonmsg = '{\"from\": \"0123#u0123' WHERE tm_msgid = '%1'", 1 },
        { "UPDATE talkmsg SET tm_senderid = NULL WHERE tm_msgid = '%1';"
          "DELETE FROM talkmsgsub WHERE tm_msgid = '%1'",
            2 },
    };
    int minute = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        ++minute;
        const QString room = QStringLiteral("RM$damaged%1").arg(minute);
        const QString stamp = QStringLiteral("2024050601%1000001").arg(minute, 2, 10, QChar(u'0'));
        const QString mine = QStringLiteral("ID0123") + stamp;
        store().setLastReadMsgDate(room, At("2024-05-06 01:00:00.000"));
        store().insertTalkMsg(
            room, ChatMsg(mine, "0123#u0123@example.com", kLee, "2024-05-06 01:00:01.000"), msSendOK);
        store().insertTalkMsg(room,
            ChatMsg(
                QStringLiteral("ID9876") + stamp, "9876#u9876@example.com", kMe, "2024-05-06 01:00:02.000"),
            msSendOK);
        raw().exec(QString::fromLatin1(c.damage).arg(mine).toStdString());
        EXPECT_EQ(store().getUnreadMsgCnt(room, QStringLiteral("0123")), c.count);
    }
}

// Each member's read notice lowers the count of each sent message it newly
// covers once; recipients are whole ";"-separated entries.
TEST_F(DbMessagesTest, ReadNoticesLowerEachCoveredMessageOncePerMember)
{
    const QString both = kLee + ';' + kPark;
    const struct {
        const char* id;
        const char* date;
        QString to;
        int rcnt;
        EMsgStatus state;
    } messages[] = {
        { "ID0123m1", "2024-05-06 01:00:00.000", both, 2, msSendOK },
        { "ID0123m2", "2024-05-06 02:00:00.000", both, 2, msSendOK },
        { "ID0123m3", "2024-05-06 03:00:00.000", both, 2, msTrySend },
        { "ID0123m4", "2024-05-06 04:00:00.000", both, 2, msSendFail },
        { "ID0123m5", "2024-05-06 05:00:00.000", both, 0, msSendOK },
        { "ID0123m6", "2024-05-06 02:30:00.000", "1" + kLee + ';' + kLee + ".kr", 2, msSendOK },
        { "ID0123m7", "2024-05-06 06:00:00.000", both, 2, msSendOK },
    };
    for (const auto& m : messages) {
        store().insertTalkMsg(kRoom,
            ChatMsg(QString::fromLatin1(m.id), kMe, m.to, m.date, QStringLiteral("x"), m.rcnt), m.state);
    }
    const auto counts = [&] { return raw().rows("SELECT tms_readcnt FROM talkmsgsub ORDER BY tm_msgid"); };
    using Counts = std::vector<std::string>;

    store().updateMsgReadDate(kRoom, kLee, At("2024-05-06 05:00:00.000"));
    EXPECT_EQ(counts(), (Counts { "1", "1", "2", "2", "0", "2", "2" })) << "first notice";
    EXPECT_EQ(store().getOtherMsgReadDate(kRoom, kLee), At("2024-05-06 05:00:00.000"));

    store().updateMsgReadDate(kRoom, kLee, At("2024-05-06 05:00:00.000"));
    EXPECT_EQ(counts(), (Counts { "1", "1", "2", "2", "0", "2", "2" })) << "the same date again";

    store().updateMsgReadDate(kRoom, kLee, At("2024-05-06 03:00:00.000"));
    EXPECT_EQ(counts(), (Counts { "1", "1", "2", "2", "0", "2", "2" })) << "an older date";
    EXPECT_EQ(store().getOtherMsgReadDate(kRoom, kLee), At("2024-05-06 05:00:00.000"));

    store().updateMsgReadDate(kRoom, kLee, At("2024-05-06 06:00:00.000"));
    EXPECT_EQ(counts(), (Counts { "1", "1", "2", "2", "0", "2", "1" })) << "only the newly covered";

    store().updateMsgReadDate(kRoom, kPark, At("2024-05-06 07:00:00.000"));
    EXPECT_EQ(counts(), (Counts { "0", "0", "2", "2", "0", "2", "0" })) << "the other member";
    EXPECT_EQ(raw().value("SELECT count(*) FROM talkroomreadinfo"), "2");
}

TEST_F(DbMessagesTest, SearchFindsTheNewestWrittenMessageHoldingTheTextAsTyped)
{
    const auto add = [&](const char* id, const char* scmd, const char* date, const QString& body) {
        Json msg = ChatMsg(QString::fromLatin1(id), kLee, kMe, date, body);
        msg["scmd"] = scmd;
        store().insertTalkMsg(kRoom, msg, msSendOK);
    };
    add("ID0456s1", "wr", "2024-05-06 01:00:00.000", QStringLiteral("100% 확실_해요 it's"));
    add("ID0456s2", "wr", "2024-05-06 02:00:00.000", QStringLiteral("100 PERCENT 확실히"));
    add("ID0456s3", "wr", nullptr, QStringLiteral("경로 a/b \"인용\""));
    add("ID0456s4", "ex", "2024-05-06 04:00:00.000", QStringLiteral("100% 확실_해요 it's a/b"));
    store().insertTalkMsg(QStringLiteral("RM$other"),
        ChatMsg("ID0456s5", kLee, kMe, "2024-05-06 05:00:00.000", QStringLiteral("it's 100%")), msSendOK);

    const std::pair<QString, const char*> cases[] = {
        { QStringLiteral("100%"), "ID0456s1" }, // "%" would also match "100 PERCENT"
        { QStringLiteral("확실_"), "ID0456s1" }, // "_" would also match "확실히"
        { QStringLiteral("it's"), "ID0456s1" },
        { QStringLiteral("percent"), "ID0456s2" }, // ASCII letters without case
        { QStringLiteral("a/b \"인용\""), "ID0456s3" },
        { QStringLiteral("100"), "ID0456s2" }, // not the newer message of another kind
        { QStringLiteral("없는 말"), nullptr },
    };
    for (const auto& [search, expected] : cases) {
        SCOPED_TRACE(search.toStdString());
        TKeyedMsgList found;
        store().doSearch(kRoom, search, found);
        if (!expected) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].Key, kRoom);
        EXPECT_EQ(found[0].Msg["id"], expected);
        EXPECT_TRUE(found[0].Msg.contains("date"));
    }
    TKeyedMsgList found;
    store().doSearch(kRoom, QStringLiteral("인용"), found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Msg["date"], "2024-05-06 07:08:09.010") << "added from the stored date";
}

// The page builder of an export, recording what the store hands it.
class RecordingPage : public IExportMsgPage {
public:
    QString MyTalkUserID() const override { return kMe; }
    void AddIMGMsgRecord(bool left, bool even, const QString& name, const QString& content,
        const QString& file, const QString& date) override
    {
        add(QStringLiteral("IMG|%1|%2|%3|%4|%5|%6").arg(left).arg(even).arg(name, content, file, date));
    }
    void AddOtherMsgRecord(
        bool left, bool even, const QString& name, const QString& content, const QString& date) override
    {
        add(QStringLiteral("TXT|%1|%2|%3|%4|%5").arg(left).arg(even).arg(name, content, date));
    }
    QStringList records;
    std::function<void()> afterRecord;

private:
    void add(const QString& record)
    {
        records << record;
        if (afterRecord)
            afterRecord();
    }
};

TEST_F(DbMessagesTest, ExportWritesTheRoomsWrittenMessagesOldestFirst)
{
    Json image = ChatMsg(
        "ID0456b", kLee, kMe, "2024-05-06 02:00:00.000", QStringLiteral("data:image/jpg;base64,AA"));
    image["type"] = "IMG";
    image["attach"] = "사진.jpg";
    Json secret = ChatMsg("ID0123a", kMe, kLee, "2024-05-06 01:00:00.000", QStringLiteral("비밀 <b>"));
    EncryptJsonBodyField(secret, QString());
    Json anonymous = ChatMsg("ID0456c", kLee, kMe, "2024-05-06 03:00:00.999");
    anonymous.erase("fromn");
    Json exit = ChatMsg("ID0456d", kLee, kMe, "2024-05-06 04:00:00.000");
    exit["scmd"] = "ex";
    for (const Json& msg : { anonymous, image, secret, exit })
        store().insertTalkMsg(kRoom, msg, msSendOK);

    RecordingPage page;
    std::vector<int> progress;
    std::atomic<bool> stop { false };
    store().ExportRoomMsg2(page, kRoom, QString(), stop, [&](int p) { progress.push_back(p); });
    EXPECT_EQ(page.records,
        (QStringList {
            "TXT|0|1|김철수|비밀 <b>|2024-05-06 01:00:00",
            "IMG|1|0|김철수|data:image/jpg;base64,AA|사진.jpg|2024-05-06 02:00:00",
            "TXT|1|1|0456#lee@example.com|hello|2024-05-06 03:00:00",
        }));
    EXPECT_EQ(progress, std::vector<int> { 100 }) << "33 and 67 are no tenth";
}

TEST_F(DbMessagesTest, ExportReportsEachTenthOnceAndNoHundredWhenStopped)
{
    const auto exportRoom = [&](const QString& room, std::function<void()> afterRecord = {}) {
        RecordingPage page;
        std::atomic<bool> stop { false };
        if (afterRecord)
            page.afterRecord = [&] { stop = true; };
        std::vector<int> progress;
        store().ExportRoomMsg2(page, room, QString(), stop, [&](int p) { progress.push_back(p); });
        return std::make_pair(page.records.size(), progress);
    };
    EXPECT_EQ(exportRoom(QStringLiteral("RM$empty")), std::make_pair(qsizetype(0), std::vector<int> { 100 }));

    for (int i = 0; i < 25; ++i) {
        store().insertTalkMsg(kRoom,
            ChatMsg(QStringLiteral("ID0456%1").arg(i, 2, 10, QChar('0')), kLee, kMe, nullptr), msSendOK);
    }
    EXPECT_EQ(exportRoom(kRoom), std::make_pair(qsizetype(25), std::vector<int> { 20, 40, 60, 80, 100 }));
    EXPECT_EQ(exportRoom(kRoom, [] {}), std::make_pair(qsizetype(1), std::vector<int> {}))
        << "stopped after the first row";
}

TEST_F(DbMessagesTest, SavedFileNamesAreKeptPerMessage)
{
    EXPECT_EQ(store().GetSavedFileName(QStringLiteral("ID0456a")), QString());
    store().SaveMetaInfoOfFile(QStringLiteral("ID0456a"), QStringLiteral("보고서 100%.pdf"),
        QStringLiteral("  /home/kim/받은 파일/보고서 100%.pdf "), kRoom);
    EXPECT_EQ(store().GetSavedFileName(QStringLiteral("ID0456a")),
        QStringLiteral("/home/kim/받은 파일/보고서 100%.pdf"));
    store().SaveMetaInfoOfFile(
        QStringLiteral("ID0456a"), QStringLiteral("b"), QStringLiteral("/tmp/b"), kRoom);
    EXPECT_EQ(store().GetSavedFileName(QStringLiteral("ID0456a")), QStringLiteral("/tmp/b"));
    EXPECT_EQ(raw().value("SELECT fm_fname || '|' || fm_roomid FROM filemeta"), "b|RM$0123$20240506");
    EXPECT_EQ(raw().value("SELECT printf('%.9f', fm_writedate) FROM filemeta"),
        QString::number(DateTimeToDbReal(kNow), 'f', 9).toStdString());
}

// Writes answer false and never raise; reads raise.
TEST_F(DbMessagesTest, WritesLogFailuresAtErrorLevelAndReadsRaise)
{
    raw().exec("DROP VIEW talkmsgview; DROP TABLE talkmsgsub; DROP TABLE talkroom; DROP TABLE macro; "
               "DROP TABLE talkbuddys");
    LogCapture log(lolError);
    EXPECT_FALSE(store().insertTalkMsg(kRoom, ChatMsg("ID0456a", kLee, kMe, nullptr), msSendOK));
    EXPECT_FALSE(store().updateRoomInfo(kRoom, kMe, QString(), kMe, QString(), kNow, true));
    EXPECT_FALSE(store().updateMsgReadDate(kRoom, kLee, kNow));
    EXPECT_FALSE(store().addMacro(QStringLiteral("m"), kRoom, kMe, QStringLiteral("Ctrl+1")));
    // What a profile sync hands its batch to.
    TBuddyRow lee;
    lee.TalkId = kLee;
    lee.UserId = QStringLiteral("lee@example.com");
    EXPECT_FALSE(store().addBuddy(lee));
    EXPECT_FALSE(store().updateBuddyProfile(lee, false));
    EXPECT_FALSE(store().updateBuddyState(lee));
    EXPECT_FALSE(store().updateBuddyPicThumbnail({ lee }));
    EXPECT_FALSE(store().delBuddy(kLee));

    TKeyedMsgList list;
    bool more = false;
    EXPECT_THROW(store().getMsgListLimit(kRoom, 10, list, more), EDbError);
    EXPECT_THROW(store().getChatRoomInfoWithRoomID(kRoom), EDbError);
    std::vector<TMacroInfo> macros;
    EXPECT_THROW(store().loadMacros(macros), EDbError);

    const std::string text = log.text();
    EXPECT_NE(text.find("error : no such table: talkmsgview"), std::string::npos) << text;
    EXPECT_NE(text.find("error : no such table: talkroom"), std::string::npos) << text;
    EXPECT_NE(text.find("error : no such table: talkmsgsub"), std::string::npos) << text;
    EXPECT_NE(text.find("error : no such table: macro"), std::string::npos) << text;
    EXPECT_EQ(store().getUnreadMsgDate(kRoom), TPelkoDateUtil::ZeroDateTime()) << "the unit was rolled back";
    EXPECT_EQ(store().getOtherMsgReadDate(kRoom, kLee), TPelkoDateUtil::ZeroDateTime());
}

} // namespace
