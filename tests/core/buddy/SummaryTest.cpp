// Room members and the per-room summaries of a synced batch.
#include "core/buddy/Summary.h"
#include "core/buddy/TalkUser.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Feeds hand-built JSON messages one by one to TMSGSummarys::updateSummary and checks the lists it
// builds. Written messages, invitations and exits share WRSummaryList in order of arrival, while
// read receipts go to RDSummaryList and members to userList. Message and Read supply complete
// messages, from which the tests remove or change keys. The last two tests check the member list
// functions and a TTalkUser's read window without any message.
const QString kMe = QStringLiteral("0123#kim@example.com");
const char* const kLee = "0456#lee@example.com";
const char* const kPark = "0789#park@example.com";

QDateTime At(const char* text)
{
    return TPelkoDateUtil::FullStrToDateTime(QString::fromLatin1(text));
}

Json Message(const char* scmd, const char* from, const char* date, const char* body = "hi")
{
    // The id is made from the date, so a test can tell which message an entry was taken from. "to"
    // and "ton" belong together by position: first the user, then Park. Without a date the id ends
    // in "none" and the "date" key is absent.
    Json msg = { { "mcmd", "imsg" }, { "scmd", scmd }, { "id", std::string("ID-") + (date ? date : "none") },
        { "from", from }, { "fromn", std::string("name of ") + from },
        { "to", std::string(kMe.toStdString()) + ";" + kPark }, { "ton", "김철수;박민수" },
        { "type", "TEXT" }, { "body", body } };
    // The date gets a further group of digits, as in "2024-05-06 07:08:01.000 00000". Expected
    // times are built without it, so the summary has to read the date and ignore the rest.
    if (date)
        msg["date"] = std::string(date) + " 00000";
    return msg;
}

Json Read(const char* from, const char* readDate)
{
    // A receipt has no "date" key; the time of reading is in the body.
    return { { "scmd", "rd" }, { "from", from }, { "to", kMe.toStdString() }, { "body", readDate } };
}

// The kinds of the entries of WRSummaryList, as text ("wr,iv,wr").
std::string Kinds(const TMSGSummarys& summarys)
{
    std::string kinds;
    for (const auto& summary : summarys.WRSummaryList()) {
        kinds += kinds.empty() ? "" : ",";
        // Whatever is neither mscWR nor mscIV prints as "ex", so a further kind would look like an
        // exit here.
        kinds += summary->FSummaryType == mscWR ? "wr" : summary->FSummaryType == mscIV ? "iv" : "ex";
    }
    return kinds;
}

TEST(SummaryTest, EntriesFollowTheSubCommandsOfTheBatch)
{
    // A run of "wr" makes one entry, and "rd" does not break the run. "iv", "ex" and the unknown
    // "oc" do, though "oc" leaves no entry itself. Seconds count all messages of a case: in wr,
    // ex, wr, wr the first run has only 0, the second has 2 and 3 and keeps 3.
    const struct {
        std::vector<const char*> scmds;
        std::string kinds;
        std::vector<int> sendSeconds; // of each written entry: the second of its latest message
    } cases[] = {
        { { "wr", "wr", "wr" }, "wr", { 2 } },
        { { "wr", "rd", "wr" }, "wr", { 2 } },
        { { "wr", "iv", "wr" }, "wr,iv,wr", { 0, 2 } },
        { { "wr", "ex", "wr", "wr" }, "wr,ex,wr", { 0, 3 } },
        { { "wr", "oc", "wr" }, "wr,wr", { 0, 2 } }, // an unknown sub-command separates too
        { { "rd", "rd" }, "", {} },
    };
    for (const auto& c : cases) {
        TMSGSummarys summarys(QStringLiteral("R1"), kMe);
        int second = 0;
        for (const char* scmd : c.scmds) {
            // The second is put behind a fixed "0", so a case can have at most ten messages.
            const std::string date = "2024-05-06 07:08:0" + std::to_string(second++) + ".000";
            // An invitation reads the invited users from the body, so the body is a talk user id
            // here and not plain text.
            Json msg = std::string(scmd) == "rd" ? Read(kLee, date.c_str())
                                                 : Message(scmd, kLee, date.c_str(), kLee);
            summarys.updateSummary(QString::fromLatin1(scmd), msg);
        }
        EXPECT_EQ(Kinds(summarys), c.kinds);
        EXPECT_EQ(summarys.isOnlyRDMsg(), c.kinds.empty());
        // SendDate belongs to TWRSummary and static_cast checks nothing, so the kind is tested
        // before each cast.
        std::vector<QDateTime> sendDates, expected;
        for (const auto& summary : summarys.WRSummaryList())
            if (summary->FSummaryType == mscWR)
                sendDates.push_back(static_cast<const TWRSummary&>(*summary).SendDate());
        for (const int sendSecond : c.sendSeconds)
            expected.push_back(At(("2024-05-06 07:08:0" + std::to_string(sendSecond) + ".000").c_str()));
        EXPECT_EQ(sendDates, expected) << c.kinds;
    }
}

TEST(SummaryTest, ConsecutiveWrittenMessagesKeepTheLatest)
{
    TMSGSummarys summarys(QStringLiteral("R1"), kMe);
    for (const char* date :
        { "2024-05-06 07:08:01.000", "2024-05-06 07:08:02.000", "2024-05-06 07:08:03.000" }) {
        // The date serves as the body too, so the text shows which of the three messages was kept.
        Json msg = Message("wr", kLee, date, date);
        summarys.updateSummary(QStringLiteral("wr"), msg);
    }
    ASSERT_EQ(summarys.WRSummaryList().size(), 1u);
    const auto& wr = static_cast<const TWRSummary&>(*summarys.WRSummaryList().front());
    EXPECT_EQ(wr.SenderId, kLee);
    EXPECT_EQ(wr.SenderName, QString("name of ") + kLee);
    EXPECT_EQ(wr.SendDate(), At("2024-05-06 07:08:03.000"));
    EXPECT_EQ(wr.MsgId, "ID-2024-05-06 07:08:03.000");
    EXPECT_EQ(wr.MsgText, "2024-05-06 07:08:03.000");
    // False because the message has no "bcrp" key; the next test sets it to 1 and expects true.
    EXPECT_FALSE(wr.Encrypt);
}

TEST(SummaryTest, MessageTextsByType)
{
    // Files show the part after the last slash. A BIN without "attach" takes its body as the path,
    // so "docs/보고서.pdf" shows as 보고서.pdf; with "attach" the body is ignored. An IMG never shows
    // its body: without "attach" a fixed word stands in for the name. An emoticon shows a fixed
    // word, and a VCARD its body.
    const struct {
        const char* type;
        Json attach; // null: none
        const char* body;
        const char* text;
        const char* attachAfter;
    } cases[] = {
        { "TEXT", nullptr, "안녕 😀", "안녕 😀", nullptr },
        { "HTML", nullptr, "<b>x</b>", "<b>x</b>", nullptr },
        { "BIN", nullptr, "docs/보고서.pdf", "파일 : 보고서.pdf", "docs/보고서.pdf" },
        { "BIN", "a/b/c.zip", "ignored", "파일 : c.zip", "a/b/c.zip" },
        { "IMG", nullptr, "x", "사진 : 사진", "사진" },
        { "IMG", "pic/cat.png", "x", "사진 : cat.png", "pic/cat.png" },
        { "EMOTICON", nullptr, "e01", "이모티콘", nullptr },
        { "VCARD", nullptr, "card", "card", nullptr },
    };
    for (const auto& c : cases) {
        TMSGSummarys summarys(QStringLiteral("R1"), kMe);
        Json msg = Message("wr", kLee, "2024-05-06 07:08:01.000", c.body);
        msg["type"] = c.type;
        msg["bcrp"] = 1;
        if (!c.attach.is_null())
            msg["attach"] = c.attach;
        // The call also changes the message it is given: for BIN and IMG it fills in a missing
        // "attach". That is why the message is a variable that can be checked afterwards.
        summarys.updateSummary(QStringLiteral("wr"), msg);
        ASSERT_EQ(summarys.WRSummaryList().size(), 1u) << c.type;
        const auto& wr = static_cast<const TWRSummary&>(*summarys.WRSummaryList().front());
        EXPECT_EQ(wr.MsgText, QString::fromUtf8(c.text)) << c.type;
        EXPECT_TRUE(wr.Encrypt);
        if (c.attachAfter)
            EXPECT_EQ(msg.value("attach", ""), c.attachAfter) << c.type;
        else
            EXPECT_FALSE(msg.contains("attach")) << c.type;
    }
}

TEST(SummaryTest, MembersLeaveOutTheUserAndFallBackToIdsForMissingNames)
{
    // The sender comes first, named by "fromn". The user's own id is left out along with the name
    // at its position, so 박민수 still goes to Park. In the last case the single name belongs to the
    // user, and Park, with none left, is shown by his full id.
    const struct {
        Json ton; // null: none
        const char* names;
    } cases[] = {
        { "김철수;박민수", "name of 0456#lee@example.com;박민수" },
        { nullptr, "name of 0456#lee@example.com;0789#park@example.com" },
        { "김철수", "name of 0456#lee@example.com;0789#park@example.com" },
    };
    for (const auto& c : cases) {
        TMSGSummarys summarys(QStringLiteral("R1"), kMe);
        Json msg = Message("wr", kLee, "2024-05-06 07:08:01.000");
        if (c.ton.is_null())
            msg.erase("ton");
        else
            msg["ton"] = c.ton;
        summarys.updateSummary(QStringLiteral("wr"), msg);
        EXPECT_EQ(summarys.getUserNameList(), QString::fromUtf8(c.names));
        ASSERT_EQ(summarys.userList().size(), 2u);
        EXPECT_EQ(summarys.userList()[1].TalkId, "0789");
        EXPECT_EQ(summarys.userList()[1].UserId, "park@example.com");
    }
}

TEST(SummaryTest, InvitationsAndExitsCarryTheirMembers)
{
    TMSGSummarys summarys(QStringLiteral("R1"), kMe);
    // Park is both in "to" and in the body as the invited user, yet the combined list below names
    // him once.
    Json invite = Message("iv", kLee, "2024-05-06 07:08:01.000", kPark);
    summarys.updateSummary(QStringLiteral("iv"), invite);
    // With an exit the sender is the one who leaves, so Park is the "from" here.
    Json exit = Message("ex", kPark, "2024-05-06 07:08:02.000");
    summarys.updateSummary(QStringLiteral("ex"), exit);

    // The kinds are asserted before the entries are indexed and cast, as a wrong order would make
    // the unchecked casts below invalid.
    ASSERT_EQ(Kinds(summarys), "iv,ex");
    const auto& iv = static_cast<const TIVSummary&>(*summarys.WRSummaryList()[0]);
    EXPECT_EQ(iv.FInviteUsers, kPark);
    EXPECT_EQ(iv.FInviteFrom, kLee);
    EXPECT_EQ(iv.FInviteDate, At("2024-05-06 07:08:01.000"));
    EXPECT_EQ(iv.FAllUsers, QString(kLee) + ";" + kPark);
    EXPECT_EQ(iv.FAllUserNames, QString("name of ") + kLee + ";박민수");
    EXPECT_EQ(static_cast<const TEXSummary&>(*summarys.WRSummaryList()[1]).FExitTalkUserId, kPark);
}

TEST(SummaryTest, ReadReceiptsKeepEachReadersLatestDate)
{
    TMSGSummarys summarys(QStringLiteral("R1"), kMe);
    // Both orders are covered: Lee's later date comes first and must survive the earlier one (5,
    // then 2, gives 5), while Park's comes second and must replace it (1, then 9, gives 9).
    for (const auto& [reader, date] : std::vector<std::pair<const char*, const char*>> {
             { kLee, "2024-05-06 07:08:05.000" }, { kLee, "2024-05-06 07:08:02.000" },
             { kPark, "2024-05-06 07:08:01.000" }, { kPark, "2024-05-06 07:08:09.000" } }) {
        Json msg = Read(reader, date);
        summarys.updateSummary(QStringLiteral("rd"), msg);
    }
    ASSERT_EQ(summarys.RDSummaryList().size(), 2u);
    EXPECT_EQ(summarys.RDSummaryList()[0].FReadUser, kLee);
    EXPECT_EQ(summarys.RDSummaryList()[0].FReadDate, At("2024-05-06 07:08:05.000"));
    EXPECT_EQ(summarys.RDSummaryList()[1].FReadDate, At("2024-05-06 07:08:09.000"));
    // Receipts carry "from" and "to" but add no members to the room.
    EXPECT_TRUE(summarys.userList().empty());
}

TEST(SummaryTest, MessagesWithoutTheKeysTheirKindReadsAreLeftOut)
{
    TMSGSummarys summarys(QStringLiteral("R1"), kMe);
    // Three written messages that each lack something: the date, a date that exists (month 13),
    // and the body. With the unreadable receipt, each must be dropped whole, without a partial
    // entry and without an exception.
    Json noDate = Message("wr", kLee, nullptr);
    Json badDate = Message("wr", kLee, "2024-13-45 99:00:00.000");
    Json noBody = Message("wr", kLee, "2024-05-06 07:08:01.000");
    noBody.erase("body");
    Json badRead = Read(kLee, "yesterday");
    for (Json* msg : { &noDate, &badDate, &noBody })
        summarys.updateSummary(QStringLiteral("wr"), *msg);
    summarys.updateSummary(QStringLiteral("rd"), badRead);
    EXPECT_TRUE(summarys.WRSummaryList().empty());
    EXPECT_TRUE(summarys.RDSummaryList().empty());
}

TEST(MemberListTest, SimpleUsersFromIdAndNameLists)
{
    // With too few names, a user is named by the full id text. An empty name text is different: it
    // counts as one empty name, so the name stays empty. An id without "#" serves as both talk id
    // and user id, and repeated ids are kept as separate entries.
    const struct {
        const char* ids;
        const char* names;
        std::vector<std::array<const char*, 3>> users; // talk id, user id, name
    } cases[] = {
        { "0456#lee@example.com;0789#park@example.com", "이영희;박민수",
            { { "0456", "lee@example.com", "이영희" }, { "0789", "park@example.com", "박민수" } } },
        { "0456#lee@example.com;0789#park@example.com", "이영희",
            { { "0456", "lee@example.com", "이영희" },
                { "0789", "park@example.com", "0789#park@example.com" } } },
        { "0456", "", { { "0456", "0456", "" } } },
        { "0456#a;0456#a", "x;y", { { "0456", "a", "x" }, { "0456", "a", "y" } } },
    };
    for (const auto& c : cases) {
        // The list starts with an old entry to show that the call replaces the contents instead of
        // adding to them.
        TSimpleUserList list { TSimpleUser(QStringLiteral("stale"), QString()) };
        ListToSimpleUserList(QString::fromUtf8(c.ids), QString::fromUtf8(c.names), list);
        ASSERT_EQ(list.size(), c.users.size()) << c.ids;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].TalkId, QString::fromUtf8(c.users[i][0]));
            EXPECT_EQ(list[i].UserId, QString::fromUtf8(c.users[i][1]));
            EXPECT_EQ(list[i].UserName, QString::fromUtf8(c.users[i][2]));
        }
    }

    TSimpleUserList list;
    // Two users with the same talk id: the lookup by 0456 below takes the first.
    ListToSimpleUserList(QStringLiteral("0456#a;0456#b"), QStringLiteral("first;second"), list);
    QString name = QStringLiteral("unchanged");
    // An unknown id leaves the name as it was, so a caller can put a default there beforehand.
    getUserNameBySimpleUsers(QStringLiteral("9999"), list, name);
    EXPECT_EQ(name, "unchanged");
    getUserNameBySimpleUsers(QStringLiteral("0456"), list, name);
    EXPECT_EQ(name, "first");
}

TEST(MemberListTest, AReadWindowMovesOnlyForward)
{
    TTalkUser user;
    user.setTalkId(QStringLiteral("0456"));
    user.setUserId(QStringLiteral("lee@example.com"));
    user.setMsgReadDateTo(At("2024-05-06 07:08:01.000"));
    user.setMsgReadDateTo(At("2024-05-06 07:08:05.000"));
    // After 01 and then 05 the window runs from 01 to 05. The equal and the earlier time that
    // follow move neither end.
    EXPECT_EQ(user.MsgReadDateFrom(), At("2024-05-06 07:08:01.000"));
    for (const char* notLater : { "2024-05-06 07:08:05.000", "2024-05-06 07:08:02.000" })
        user.setMsgReadDateTo(At(notLater));
    EXPECT_EQ(user.MsgReadDateFrom(), At("2024-05-06 07:08:01.000"));
    EXPECT_EQ(user.MsgReadDateTo(), At("2024-05-06 07:08:05.000"));
    EXPECT_EQ(user.getTalkUserId(), "0456#lee@example.com");
    // The text leaves out the milliseconds, and a missing name shows as nothing between the colon
    // and the comma.
    EXPECT_EQ(user.getString(),
        "UserId:lee@example.com, TalkId:0456, UserName:, ReadFrom:2024-05-06 07:08:01, ReadTo:2024-05-06 "
        "07:08:05");
}

} // namespace
