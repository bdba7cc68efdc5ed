// The sync message parser with a store on a real file: where each kind of
// message goes, how the texts of invitations and exits are written, what it
// collects for the session, and how a batch the store cannot take is reported.
#include "core/session/SyncMsgParser.h"
#include "tests/core/store/TablesTestSupport.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <functional>
#include <optional>

using namespace storetest;

namespace {

using testsupport::TLocalZone;

const QString kStid = QStringLiteral("ST-MINE");
const QString kMyName = QStringLiteral("김영수");
const std::string me = kMe.toStdString();
const std::string lee = kLee.toStdString();
const std::string admin = "0000";
const std::string park = kPark.toStdString();
const std::string kGroup = "RM$0456$20240506";
const std::string kSecret = "SM$0456$1";

// A message of the private table as the server hands it out.
Json Msg(const char* scmd, const std::string& id, const std::string& from, const std::string& to,
    const std::string& rmid)
{
    return { { "mcmd", "imsg" }, { "scmd", scmd }, { "id", id }, { "from", from }, { "fromn", "이수진" },
        { "to", to }, { "rmid", rmid }, { "stid", "ST-OTHER" }, { "ver", 2 }, { "type", "TEXT" },
        { "body", "hello" }, { "rcnt", 1 }, { "date", "2024-05-06 07:08:09.010 00000" } };
}

Json With(Json aMsg, const Json& aChanges)
{
    for (const auto& [key, value] : aChanges.items()) {
        if (value.is_null())
            aMsg.erase(key);
        else
            aMsg[key] = value;
    }
    return aMsg;
}

class SyncMsgParserTest : public TablesTest {
protected:
    std::unique_ptr<TSyncMsgParser> NewParser(bool aOneTransaction = true)
    {
        auto parser = std::make_unique<TSyncMsgParser>(kStid, store(), kMe, kMyName);
        parser->setOneTransactionPerBatch(aOneTransaction);
        return parser;
    }

    std::string Count(const char* aTable)
    {
        return raw().value(std::string("SELECT count(*) FROM ") + aTable);
    }
};

// ---- one message: dropped or stored where, with which text --------------------------

struct TMsgCase {
    const char* name;
    Json msg;
    bool restore;
    std::optional<std::string> room; // where it is stored; none: not stored
    Json stored; // members the stored message has
    std::optional<std::string> summaryRoom; // the room it is summarised in; none: not summarised
};

void PrintTo(const TMsgCase& value, std::ostream* out)
{
    *out << value.name;
}

const Json kUnchanged = Json::object();

std::vector<TMsgCase> MsgCases()
{
    const std::string group = me + ";" + park;
    return {
        { "OwnFromThisDeviceDropped", With(Msg("wr", "m1", me, lee, lee), { { "stid", "ST-MINE" } }), false,
            std::nullopt, kUnchanged, std::nullopt },
        { "OwnFromThisDeviceKeptInRestore", With(Msg("wr", "m1", me, lee, lee), { { "stid", "ST-MINE" } }),
            true, lee, kUnchanged, lee },
        { "OwnFromOtherDevice", Msg("wr", "m1", me, lee, lee), false, lee, kUnchanged, lee },
        // The user's own texts of secret rooms are never stored from a sync.
        { "OwnSecretFromOtherDeviceDropped", Msg("wr", "m1", me, lee, kSecret), false, std::nullopt,
            kUnchanged, std::nullopt },
        { "OwnSecretFromThisDeviceDroppedInRestore",
            With(Msg("wr", "m1", me, lee, kSecret), { { "stid", "ST-MINE" } }), true, std::nullopt,
            kUnchanged, std::nullopt },
        { "OwnSecretReadReceiptSummarised", Msg("rd", "m1", me, lee, kSecret), false, std::nullopt,
            kUnchanged, kSecret },
        { "PeerOneToOne", Msg("wr", "m1", lee, me, me), false, lee, kUnchanged, lee },
        { "GroupRoom", Msg("wr", "m1", lee, group, kGroup), false, kGroup, kUnchanged, kGroup },
        { "SecretRoom", Msg("wr", "m1", lee, group, kSecret), false, kSecret, kUnchanged, kSecret },
        { "MeetingRoom", Msg("wr", "m1", lee, group, "VM$0456$1"), false, "VM$0456$1", kUnchanged,
            "VM$0456$1" },
        { "BroadcastToOneToOneOfSender", With(Msg("wr", "m1", lee, "*b.com", "*b.com"), { { "ton", "*" } }),
            false, lee, { { "to", me }, { "ton", "김영수" }, { "rmid", lee }, { "body", "hello" } }, lee },
        { "FileGetsItsAttachment",
            With(Msg("wr", "m1", lee, me, me), { { "type", "BIN" }, { "body", "docs/plan.pdf" } }), false,
            lee, { { "attach", "docs/plan.pdf" } }, lee },
        { "InvitationNamesTheInvited",
            With(Msg("iv", "m1", lee, group + ";0999#choi@example.com", kGroup),
                { { "ton", "김영수;박민수;최지원" },
                    { "body", park + ";0999#choi@example.com;0555#x@example.com" } }),
            false, kGroup,
            { { "body", "이수진님이 박민수, 최지원, 0555#x@example.com님을 초대하였습니다." } }, kGroup },
        { "InvitationWithoutNamesUsesIds",
            With(Msg("iv", "m1", lee, group, kGroup), { { "fromn", nullptr }, { "body", park } }), false,
            kGroup, { { "body", lee + "님이 " + park + "님을 초대하였습니다." } }, kGroup },
        { "OthersExitOneToOneNotSummarised", Msg("ex", "m1", lee, me, lee), false, lee,
            { { "body", "이수진님이 대화방을 나갔습니다." } }, std::nullopt },
        { "OthersExitGroup", Msg("ex", "m1", lee, me + ";" + park, kGroup), false, kGroup,
            { { "body", "이수진님이 대화방을 나갔습니다." } }, kGroup },
        { "OwnExitKeepsItsText", Msg("ex", "m1", me, lee + ";" + park, kGroup), false, kGroup,
            { { "body", "hello" } }, kGroup },
        // The room goes once the server has the exit, also when its answer never came here.
        { "OwnExitFromThisDeviceSummarised",
            With(Msg("ex", "m1", me, lee + ";" + park, kGroup), { { "stid", "ST-MINE" } }), false, kGroup,
            { { "body", "hello" } }, kGroup },
        { "ReadReceiptOnlySummarised",
            With(Msg("rd", "m1", lee, me, me), { { "body", "2024-05-06 07:08:09.010" } }), false,
            std::nullopt, kUnchanged, lee },
        { "WithoutVerIgnored", With(Msg("wr", "m1", lee, me, me), { { "ver", nullptr } }), false,
            std::nullopt, kUnchanged, std::nullopt },
        { "KeyOfWrongKindIgnored", With(Msg("wr", "m1", lee, me, me), { { "to", 5 } }), false, std::nullopt,
            kUnchanged, std::nullopt },
        { "UnknownKindIgnored", Msg("zz", "m1", lee, me, me), false, std::nullopt, kUnchanged, std::nullopt },
    };
}

class SyncMsgRuleTest : public SyncMsgParserTest, public testing::WithParamInterface<TMsgCase> { };

TEST_P(SyncMsgRuleTest, StoresAndSummarisesByTheRules)
{
    const TMsgCase& c = GetParam();
    auto parser = NewParser();
    ASSERT_TRUE(parser->addPrivateSyncMsg(Json::array({ c.msg }), c.restore));

    if (c.room) {
        const std::optional<Json> stored = store().getMsgInTheRoom(QString::fromStdString(*c.room), "m1");
        ASSERT_TRUE(stored.has_value()) << raw().value("SELECT tr_roomid FROM talkmsg");
        for (const auto& [key, value] : c.stored.items())
            EXPECT_EQ((*stored)[key], value) << key;
    } else {
        EXPECT_EQ(Count("talkmsg"), "0");
    }
    std::vector<QString> summarised;
    for (const auto& [room, summary] : parser->getChatSummaryList())
        summarised.push_back(room);
    EXPECT_EQ(summarised,
        c.summaryRoom ? std::vector { QString::fromStdString(*c.summaryRoom) } : std::vector<QString> {});
    EXPECT_EQ(Count("pendingsyncmsg"), "0");
}

INSTANTIATE_TEST_SUITE_P(Messages, SyncMsgRuleTest, testing::ValuesIn(MsgCases()),
    [](const testing::TestParamInfo<TMsgCase>& param) { return std::string(param.param.name); });

// A copy of a message this device stored as its own is this device's, whichever
// of its sessions sent it (the station id changes with every sign-in), also
// in a restore, and in a secret room too: it confirms the stored row, which
// is not stored again nor summarised. One already sent is left as it is.
TEST_F(SyncMsgParserTest, ThisDevicesOwnMessageFromTheServerConfirmsItsStoredCopyAsSent)
{
    const struct {
        const char* Name;
        const char* Stid; // the copy's
        bool Restore;
    } copies[] = {
        { "this session's", "ST-MINE", false },
        { "an earlier session's", "ST-BEFORE", false },
        { "a restore's", "ST-MINE", true },
    };
    for (const QString& roomId : { kLee, QString::fromStdString(kSecret) })
        for (const auto& c : copies) {
            for (const EMsgStatus state : { msTrySend, msSendFail, msSendOK }) {
                SCOPED_TRACE(roomId.toStdString() + " " + c.Name + " " + std::to_string(int(state)));
                const Json own = With(Msg("wr", "m1", me, lee, roomId.toStdString()), { { "stid", c.Stid } });
                store().deleteTalkMsg(QStringLiteral("m1"));
                store().insertTalkMsg(roomId, With(own, { { "date", nullptr } }), state);
                auto parser = NewParser();
                ASSERT_TRUE(parser->addPrivateSyncMsg(Json::array({ own }), c.Restore));
                EXPECT_EQ(raw().value("SELECT tm_msgstate FROM talkmsg"), "1");
                EXPECT_EQ(Count("talkmsg"), "1");
                EXPECT_TRUE(parser->getChatSummaryList().empty()) << "the room has it already";
                const bool confirmed = state != msSendOK || (std::string(c.Stid) == "ST-MINE" && !c.Restore);
                // The session tells the room, so an open window shows the row as sent.
                ASSERT_EQ(parser->getSentConfirmList().size(), confirmed ? 1u : 0u);
                if (!confirmed)
                    continue;
                EXPECT_EQ(parser->getSentConfirmList()[0].RoomId, roomId);
                EXPECT_EQ(parser->getSentConfirmList()[0].MsgId, QStringLiteral("m1"));
                EXPECT_EQ(
                    parser->getSentConfirmList()[0].Date, QString::fromStdString(own.value("date", "")));
            }
        }
}

// ---- what the session handles after the run ------------------------------------------

TEST_F(SyncMsgParserTest, KeepsHandshakesLinksAndChartNoticesInTheStoreUntilActedOn)
{
    auto parser = NewParser();
    Json batch = Json::array();
    for (const char* scmd : { "prh", "skq", "oc", "ln", "priq", "oc", "va", "prb", "skr", "prir" })
        batch.push_back(Msg(scmd, std::string(scmd) + std::to_string(batch.size()),
            std::string(scmd) == "oc" ? admin : lee, me, me));
    // A later chart notice of an ordinary user is a forgery and hides nothing.
    batch.push_back(Msg("oc", "forged", lee, me, me));
    batch.push_back("no object");
    batch.push_back(With(Msg("prh", "noMcmd", lee, me, me), { { "mcmd", nullptr } }));
    ASSERT_TRUE(parser->addPrivateSyncMsg(batch, false));
    ASSERT_TRUE(parser->addPrivateSyncMsg(Json::array({ Msg("ln", "ln10", lee, me, me) }), false));
    // A message without an id cannot be kept apart from others: it is set aside.
    ASSERT_TRUE(parser->addPrivateSyncMsg(Json::array({ Msg("skr", "", lee, me, me) }), false));

    // Kept in their order with their kind, beside the batch, for the session
    // to act on once the run has ended.
    const auto kept = [&] {
        std::vector<std::string> ids;
        for (const TPendingSyncMsg& msg : store().loadPendingSyncMsgs())
            ids.push_back(std::to_string(msg.Kind) + ":" + msg.Msg["id"].get<std::string>());
        return ids;
    };
    const std::vector<std::string> expected { "0:prh0", "0:skq1", "1:oc2", "2:ln3", "0:priq4", "1:oc5",
        "0:va6", "0:prb7", "0:skr8", "0:prir9", "2:ln10" };
    EXPECT_EQ(kept(), expected);
    EXPECT_EQ(Count("pendingsyncmsg"), "11");
    EXPECT_TRUE(parser->getHasHandShakes());
    EXPECT_TRUE(parser->getChatSummaryList().empty());
    EXPECT_EQ(Count("talkmsg"), "0");

    // A batch that comes again (its number was not written before a crash) keeps each message once.
    auto again = NewParser();
    ASSERT_TRUE(again->addPrivateSyncMsg(batch, false));
    EXPECT_EQ(kept(), expected);
    EXPECT_EQ(Count("pendingsyncmsg"), "11");
}

TEST_F(SyncMsgParserTest, OneRunSummarisesEachRoomAcrossBatches)
{
    auto parser = NewParser();
    ASSERT_TRUE(parser->addPrivateSyncMsg(
        Json::array({ Msg("wr", "m1", lee, me, me), Msg("wr", "m2", lee, me + ";" + park, kGroup) }), false));
    ASSERT_TRUE(parser->addPrivateSyncMsg(
        Json::array({ With(Msg("wr", "m3", lee, me, me), { { "body", "later" } }),
            With(Msg("rd", "m4", lee, me, me), { { "body", "2024-05-06 07:08:09.010" } }) }),
        false));

    const auto& summaries = parser->getChatSummaryList();
    ASSERT_EQ(summaries.size(), 2u);
    const TMSGSummarys& oneToOne = *summaries.at(kLee);
    ASSERT_EQ(oneToOne.WRSummaryList().size(), 1u); // consecutive written messages share one entry
    EXPECT_EQ(static_cast<const TWRSummary&>(*oneToOne.WRSummaryList()[0]).MsgText, "later");
    EXPECT_EQ(oneToOne.RDSummaryList().size(), 1u);
    EXPECT_EQ(Count("talkmsg"), "3");
}

// ---- a message that comes again ---------------------------------------------------------

// A batch fetched again (after a crash, or the whole table after the server
// started it again) brings messages the store holds: none is stored twice,
// and none is summarised again (no notice, no room made again) but one whose
// run ended before its rooms learned of it. A read mark counts as held when
// the stored read date covers it; a message of a room the user left (its
// messages gone with it) as held for good.
TEST_F(SyncMsgParserTest, AMessageThatComesAgainIsSummarisedOnlyWhenItsRoomsNeverHadIt)
{
    const std::string group = me + ";" + park;
    const QString readDate = QStringLiteral("2024-05-06 07:08:09.010");
    const Json othersRead = With(Msg("rd", "r1", lee, me, me), { { "body", readDate.toStdString() } });
    const Json ownRead = With(Msg("rd", "r2", me, lee, lee), { { "body", readDate.toStdString() } });
    const auto dateOf = [](const QString& aText) { return TPelkoDateUtil::FullStrToDateTime(aText); };
    const struct {
        const char* Name;
        Json Msg;
        bool Shown; // the rooms had the first run's summaries
        std::function<void()> Between;
        bool SummarisedAgain;
        int Rows; // of the message's id afterwards
    } cases[] = {
        { "a text", Msg("wr", "w1", lee, me, me), true, {}, false, 1 },
        { "an invitation", Msg("iv", "i1", lee, group, kGroup), true, {}, false, 1 },
        { "an exit", Msg("ex", "e1", lee, group, kGroup), true, {}, false, 1 },
        { "a text whose run was cut short", Msg("wr", "w2", lee, me, me), false, {}, true, 1 },
        { "a text of a room the user left", Msg("wr", "w3", lee, group, "RM$0456$LEFT"), true,
            [&] { store().deleteRoomInfos(QStringLiteral("RM$0456$LEFT"), true); }, false, 0 },
        { "a text of a room left before its run was shown", Msg("wr", "w4", lee, group, "RM$0456$GONE"),
            false, [&] { store().deleteRoomInfos(QStringLiteral("RM$0456$GONE"), true); }, false, 0 },
        { "another's read mark after the stored date", othersRead, true,
            [&] { store().updateMsgReadDate(kLee, kLee, dateOf(readDate).addMSecs(-1)); }, true, 0 },
        { "another's read mark the stored date covers", othersRead, true,
            [&] { store().updateMsgReadDate(kLee, kLee, dateOf(readDate)); }, false, 0 },
        { "the user's read mark the stored date covers", ownRead, true,
            [&] { store().setLastReadMsgDate(kLee, dateOf(readDate).addSecs(60)); }, false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto first = NewParser();
        ASSERT_TRUE(first->addPrivateSyncMsg(Json::array({ c.Msg }), false));
        ASSERT_FALSE(first->getChatSummaryList().empty());
        if (c.Shown)
            store().markSyncRunShown(first->getShown());
        if (c.Between)
            c.Between();

        auto again = NewParser();
        ASSERT_TRUE(again->addPrivateSyncMsg(Json::array({ c.Msg }), false));
        EXPECT_EQ(!again->getChatSummaryList().empty(), c.SummarisedAgain);
        EXPECT_EQ(
            raw().value("SELECT count(*) FROM talkmsg WHERE tm_msgid = '" + c.Msg.value("id", "") + "'"),
            std::to_string(c.Rows));
    }

    // One run that brings a message twice summarises it once.
    auto twice = NewParser();
    const Json invitation = Msg("iv", "i2", lee, group, kGroup);
    ASSERT_TRUE(twice->addPrivateSyncMsg(Json::array({ invitation, invitation }), false));
    ASSERT_EQ(twice->getChatSummaryList().size(), 1u);
    EXPECT_EQ(twice->getChatSummaryList().begin()->second->WRSummaryList().size(), 1u);
}

// A run cut short stored four texts its rooms never learned of. A later run
// that brings the first two again and is shown leaves the other two to the
// run that brings them next; once that one is shown, nothing is left.
TEST_F(SyncMsgParserTest, ARunCutShortIsShownAsMuchAsTheRunsAfterItBringAgain)
{
    std::vector<Json> texts;
    for (int n = 0; n < 4; ++n)
        texts.push_back(Msg("wr", "cut" + std::to_string(n), lee, me, me));
    const auto batch = [&](size_t aFrom, size_t aTo) {
        return Json(std::vector<Json>(texts.begin() + long(aFrom), texts.begin() + long(aTo)));
    };
    auto cut = NewParser();
    ASSERT_TRUE(cut->addPrivateSyncMsg(batch(0, 4), false));

    auto firstTwo = NewParser();
    ASSERT_TRUE(firstTwo->addPrivateSyncMsg(batch(0, 2), false));
    ASSERT_FALSE(firstTwo->getChatSummaryList().empty());
    ASSERT_TRUE(store().markSyncRunShown(firstTwo->getShown()));

    auto firstTwoAgain = NewParser();
    ASSERT_TRUE(firstTwoAgain->addPrivateSyncMsg(batch(0, 2), false));
    EXPECT_TRUE(firstTwoAgain->getChatSummaryList().empty());

    auto rest = NewParser();
    ASSERT_TRUE(rest->addPrivateSyncMsg(batch(2, 4), false));
    ASSERT_EQ(rest->getChatSummaryList().size(), 1u);
    const TMSGSummarys& summary = *rest->getChatSummaryList().begin()->second;
    ASSERT_EQ(summary.WRSummaryList().size(), 1u);
    EXPECT_EQ(static_cast<const TWRSummary&>(*summary.WRSummaryList()[0]).MsgId, QStringLiteral("cut3"));
    EXPECT_FALSE(summary.HasNewWritten()) << "shown late, without a notice";
    ASSERT_TRUE(store().markSyncRunShown(rest->getShown()));
    EXPECT_EQ(Count("syncunshown"), "0");

    auto again = NewParser();
    ASSERT_TRUE(again->addPrivateSyncMsg(batch(0, 4), false));
    EXPECT_TRUE(again->getChatSummaryList().empty());
}

// ---- dates around a daylight-saving change of the local zone -------------------------

TEST_F(SyncMsgParserTest, APageAroundADaylightSavingChangeStoresEveryDateAsTheServerWroteIt)
{
    // New York moves its clocks on 2026-03-08 (02:00 to 03:00: the half hour
    // after 02:00 does not exist there) and on 2026-11-01 (01:30 comes twice).
    const TLocalZone zone("America/New_York");
    const std::vector<std::string> dates { "2026-03-07 23:59:59.999", "2026-03-08 01:59:59.999",
        "2026-03-08 02:00:00.000", "2026-03-08 02:30:00.500", "2026-03-08 03:00:00.000",
        "2026-11-01 00:59:59.999", "2026-11-01 01:30:00.000", "2026-11-01 02:00:00.000" };
    Json page = Json::array();
    for (size_t i = 0; i < dates.size(); ++i)
        page.push_back(
            With(Msg("wr", "d" + std::to_string(i), lee, me, me), { { "date", dates[i] + " 00000" } }));
    auto parser = NewParser();
    ASSERT_TRUE(parser->addPrivateSyncMsg(page, false));

    // The stored days since 1899-12-30 against SQLite's own calendar, which knows no zone.
    for (size_t i = 0; i < dates.size(); ++i) {
        SCOPED_TRACE(dates[i]);
        EXPECT_EQ(raw().value("SELECT abs(tm_date - (julianday('" + dates[i]
                      + "') - julianday('1899-12-30'))) < 1e-9 FROM talkmsg WHERE tm_msgid = 'd"
                      + std::to_string(i) + "'"),
            "1");
    }
    EXPECT_EQ(raw().rows("SELECT tm_msgid FROM talkmsg ORDER BY tm_date"),
        (std::vector<std::string> { "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7" }));
    // The room's summary holds the last message's date as the parser of dates reads it.
    const auto& wr
        = static_cast<const TWRSummary&>(*parser->getChatSummaryList().at(kLee)->WRSummaryList()[0]);
    EXPECT_EQ(wr.MsgId, "d7");
    EXPECT_EQ(wr.SendDate(), TPelkoDateUtil::FullStrToDateTime(QString::fromStdString(dates.back())));
}

// ---- a store that cannot take the batch ------------------------------------------------

class SyncMsgStoreFaultTest : public SyncMsgParserTest, public testing::WithParamInterface<bool> { };

TEST_P(SyncMsgStoreFaultTest, AFailedBatchCountsNothingAndComesAgainOnce)
{
    const bool oneTransaction = GetParam();
    const Json batch = Json::array({ Msg("wr", "m1", lee, me, me), Msg("prh", "h1", lee, me, me),
        Msg("iv", "m2", lee, me + ";" + park, kGroup), Msg("oc", "o1", admin, me, me) });

    // Another connection holds the write lock, and the store does not wait for it.
    sqlite3_busy_timeout(store().SQLConn(), 0);
    auto other = std::make_unique<RawDb>(dir_.filePath("QuenzaV2.db3"));
    other->exec("BEGIN IMMEDIATE");
    auto failed = NewParser(oneTransaction);
    EXPECT_FALSE(failed->addPrivateSyncMsg(batch, false));
    EXPECT_TRUE(failed->getChatSummaryList().empty());
    EXPECT_FALSE(failed->getHasHandShakes());
    other->exec("COMMIT");
    other.reset();

    // The next run brings the batch again, and a run after a lost marker once more.
    for (int run = 0; run < 2; ++run) {
        auto parser = NewParser(oneTransaction);
        ASSERT_TRUE(parser->addPrivateSyncMsg(batch, false));
        EXPECT_EQ(parser->getChatSummaryList().size(), 2u);
        EXPECT_TRUE(parser->getHasHandShakes());
    }
    for (const char* table : { "talkmsg", "talkmsgsub", "talkmsgcontent", "pendingsyncmsg" })
        EXPECT_EQ(Count(table), "2") << table;
}

INSTANTIATE_TEST_SUITE_P(
    CommitPolicies, SyncMsgStoreFaultTest, testing::Bool(), [](const testing::TestParamInfo<bool>& param) {
        return std::string(param.param ? "OneTransactionPerBatch" : "CommitPerMessage");
    });

} // namespace
