/*
 * Pins down the text rules of the client library: how room, user and member ids are recognised,
 * split and joined, and how dates, HTML and random codes are turned into text. Most tests are
 * tables of input and expected output run through one function. The id tests build on one
 * notation, in which "#" separates talk id from user id, "@" starts the domain and ";" separates
 * members. Several cases fix what happens to input that does not fit, which is usually returned
 * whole or as an empty text.
 */
#include "foundation/client/ClientLib.h"
#include "tests/foundation/client/QtPrinters.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {

TEST(IdRules, RoomTypeFollowsTheFirstMatchingRule)
{
    const struct {
        const char* roomId;
        ERoomType type;
    } cases[] = {
        { "", rtGroup }, { "1001#kim@a.com", rtOneNOne }, { "RM$1001$20240101", rtGroup },
        { "SM$1001$20240101", rtSecret }, { "VM$1001$20240101", rtVM },
        { "RM@odd", rtOneNOne }, // "@" wins over the prefix
        { "1001;1002", rtGroup }, { "1001", rtOneNOne },
        { "rm$lower", rtOneNOne }, // prefixes are case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(getRoomType(c.roomId), c.type) << c.roomId;
}

// The maker is read by place: the talk id of one user may begin another's.
TEST(IdRules, TheMakerOfARoomStandsBetweenItsKindAndItsTime)
{
    // The time is the last 17 digits, yyyyMMddhhmmsszzz, and the maker is what stands between "$"
    // and it. In "SM$T1002220261218093015123" the time starts at 20261218, which leaves T10022 and
    // not T1002. The time must be a real date, so month 13 gives no maker.
    const struct {
        const char* roomId;
        const char* maker;
    } cases[] = {
        { "SM$T100220261218093015123", "T1002" },
        { "SM$T1002220261218093015123", "T10022" },
        { "RM$100220261218093015123", "1002" },
        { "SM$20261218093015123", "" }, // no maker
        { "SM$T100220261218093015", "" }, // a time too short
        { "SM$T100220261318093015123", "" }, // no such month
        { "SM$T10022026121809301512x", "" },
        { "1002#kim@a.com", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(getRoomMakerTalkId(c.roomId), c.maker) << c.roomId;
}

TEST(IdRules, SplittersTakeTheFirstSeparator)
{
    // Only the first "#" splits, so "1001#a#b" gives the user id "a#b". Without a separator each
    // of these functions returns its input unchanged.
    EXPECT_EQ(getUserIdByTalkNUserID("1001#kim@a.com"), "kim@a.com");
    EXPECT_EQ(getUserIdByTalkNUserID("1001#a#b"), "a#b");
    EXPECT_EQ(getUserIdByTalkNUserID("kim@a.com"), "kim@a.com");
    EXPECT_EQ(getTalkIdByTalkNUserID("1001#kim@a.com"), "1001");
    EXPECT_EQ(getTalkIdByTalkNUserID("1001"), "1001");
    EXPECT_EQ(getDomainByUserID("Kim@Corp.COM"), "Corp.COM");
    EXPECT_EQ(getDomainByUserID("nodomain"), "nodomain");
    EXPECT_EQ(getUserIdExcludeDomain("kim@a.com@b"), "kim");
    EXPECT_EQ(getUserIdExcludeDomain("kim"), "kim");
}

TEST(IdRules, RoomIdOfAMessage)
{
    const QString me = "1#me@x.com";
    const Json sent = { { "from", "1#me@x.com" }, { "to", "2#you@x.com" }, { "rmid", "2#you@x.com" } };
    // A received one-to-one message carries the reader's own id as its room, so the room becomes
    // the sender's id. The group message below keeps its "rmid".
    const Json received = { { "from", "2#you@x.com" }, { "to", "1#me@x.com" }, { "rmid", "1#me@x.com" } };
    const Json group = { { "from", "2#you@x.com" }, { "to", "1#me@x.com;3#c@x.com" }, { "rmid", "RM$2$1" } };
    EXPECT_EQ(getRoomIdByJsonMsg(sent, me), "2#you@x.com");
    EXPECT_EQ(getRoomIdByJsonMsg(received, me), "2#you@x.com");
    EXPECT_EQ(getRoomIdByJsonMsg(group, me), "RM$2$1");
    EXPECT_EQ(getRoomIdByJsonMsg(Json::object(), me), "");
}

TEST(IdRules, MemberListOfAMessage)
{
    // With "wr" the sender belongs to the list: A, B, C without the reader B gives "A;C". With
    // "ex" the sender is left out, which gives "C".
    const Json wr = { { "from", "A" }, { "to", "B;C" }, { "scmd", "wr" } };
    const Json ex = { { "from", "A" }, { "to", "B;C" }, { "scmd", "ex" } };
    const Json dup = { { "from", "A" }, { "to", "A;B" }, { "scmd", "wr" } };
    EXPECT_EQ(getUserListByJsonMsg(wr, "B"), "A;C");
    EXPECT_EQ(getUserListByJsonMsg(ex, "B"), "C");
    EXPECT_EQ(getUserListByJsonMsg(ex, "Z"), "B;C");
    // Duplicates are not merged: A from "from" and A from "to" both stay.
    EXPECT_EQ(getUserListByJsonMsg(dup, "B"), "A;A");
    EXPECT_EQ(getUserListByJsonMsg({ { "from", "A" }, { "scmd", "wr" } }, "B"), "A");
}

TEST(IdRules, RemovingAMemberNeverLosesTheList)
{
    const struct {
        const char* list;
        const char* id;
        const char* expected;
    } cases[] = {
        { "1#a@x.com;2#b@x.com;3#c@x.com", "2#b@x.com", "1#a@x.com;3#c@x.com" },
        { "1#a@x.com;2#b@x.com", "1#a@x.com", "2#b@x.com" },
        { "1#a@x.com;2#b@x.com;2#b@x.com", "2#b@x.com", "1#a@x.com;2#b@x.com" },
        { "1#a@x.com;2#b@x.com", "9#z@x.com", "1#a@x.com;2#b@x.com" }, // absent: unchanged
        { "1#a@x.com;2#b@x.comm", "2#b@x.com", "1#a@x.com;2#b@x.comm" }, // only a substring
        { "1#a@x.com", "1#a@x.com", "" },
        { "", "1#a@x.com", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(getUserListRemoveUser(c.list, c.id), c.expected) << c.list << " - " << c.id;
}

TEST(IdRules, StrToListSplitsStrictlyAndUnquotes)
{
    // Spaces are kept and a trailing separator yields an empty last part, so "a;;b;" has four
    // parts. Inside quotes a separator is plain text and a doubled quote stands for one. An empty
    // text has no parts at all.
    const struct {
        const char* text;
        QStringList parts;
    } cases[] = {
        { "a;b;c", { "a", "b", "c" } },
        { "a;;b;", { "a", "", "b", "" } },
        { " a ; b", { " a ", " b" } },
        { R"("x;y";z)", { "x;y", "z" } },
        { R"("say ""hi""")", { R"(say "hi")" } },
        { "", {} },
    };
    for (const auto& c : cases) {
        // Starts with an entry so that a list that was appended to, not replaced, would fail.
        QStringList list { "stale" };
        strToList(c.text, list, u';');
        EXPECT_EQ(list, c.parts) << c.text;
    }
    EXPECT_EQ(ListText({ "a", "b" }, u';'), "a;b");
    EXPECT_EQ(ListText({}, u';'), "");
}

TEST(IdRules, GroupwarePluginIds)
{
    const QString id = MakeGWPluginRoomID("결재", 3);
    EXPECT_EQ(id, "-GWPlugInItem-,3,결재");
    QString caption;
    int index = -1;
    // Asserted, since the checks after it have no meaning if the outputs were not filled.
    ASSERT_TRUE(ParseGWPluginRoomID(id, caption, index));
    EXPECT_EQ(caption, "결재");
    EXPECT_EQ(index, 3);

    // An index that is not a number does not fail the parse; it reads as 0.
    ASSERT_TRUE(ParseGWPluginRoomID("-GWPlugInItem-,x,Mail", caption, index));
    EXPECT_EQ(index, 0);

    caption = "kept";
    index = 7;
    // The comma in the caption makes four fields of the id, and the id below has three but the
    // wrong first one. Both are refused, and a refusal must leave caption and index as they were.
    EXPECT_FALSE(ParseGWPluginRoomID(MakeGWPluginRoomID("a,b", 1), caption, index));
    EXPECT_FALSE(ParseGWPluginRoomID("RM$1,2,3", caption, index));
    EXPECT_EQ(caption, "kept");
    EXPECT_EQ(index, 7);
}

TEST(ChatRoomInfo, FileNameForSave)
{
    // Room ids with a kind prefix keep all parts with "$" turned into "-"; a one-to-one room is
    // named by the user id after "#".
    TChatRoomInfo info;
    info.RoomId = "RM$1001$20240101";
    EXPECT_EQ(info.GetFileNameForSave(), "RM-1001-20240101");
    info.RoomId = "SM$1001$1";
    EXPECT_EQ(info.GetFileNameForSave(), "SM-1001-1");
    info.RoomId = "1001#kim@a.com";
    EXPECT_EQ(info.GetFileNameForSave(), "kim@a.com");
}

TEST(ChatRoomInfo, DatesNotGivenAreTheZeroDate)
{
    const TChatRoomInfo info;
    for (const QDateTime& date : { info.RecentMsgDate, info.LastReadDate, info.VAStartDate })
        EXPECT_TRUE(TPelkoDateUtil::IsZeroDateTime(date)) << date.toString().toStdString();
}

TEST(Texts, TimeLabelOfTheRoomList)
{
    // Half past midnight shows that calendar days count, not hours: 23:59 on March 9 is only 31
    // minutes earlier, yet it is labelled as the day before. Two dates back the label is the date
    // itself.
    const QDateTime now(QDate(2024, 3, 10), QTime(0, 30));
    EXPECT_EQ(getTimeToStr(QDateTime(), now), "생성됨");
    // The zero date is treated like an invalid one: no message yet.
    EXPECT_EQ(getTimeToStr(QDateTime(QDate(1899, 12, 30), QTime(0, 0)), now), "생성됨");
    EXPECT_EQ(getTimeToStr(QDateTime(QDate(2024, 3, 10), QTime(0, 5)), now), "00:05");
    EXPECT_EQ(getTimeToStr(QDateTime(QDate(2024, 3, 9), QTime(23, 59)), now), "하루전");
    EXPECT_EQ(getTimeToStr(QDateTime(QDate(2024, 3, 8), QTime(23, 59)), now), "2024-03-08");
    // Later than now but on the same day, so still shown as a time.
    EXPECT_EQ(getTimeToStr(QDateTime(QDate(2024, 3, 10), QTime(17, 4)), now), "17:04");
}

TEST(Texts, HtmlEncodeAndDecode)
{
    EXPECT_EQ(HtmlEncode("a\r\nb\rc\nd"), "a\nb\nc\nd");
    EXPECT_EQ(HtmlEncode(R"(<a href="x">&</a>)"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
    // "&amp;amp;" loses one level only and ends as "&amp;".
    EXPECT_EQ(HtmlDecode("&lt;b&gt; &quot;q&quot; &amp;amp;"), R"(<b> "q" &amp;)");
    // "&amp;" goes first, so the encoded form of "&lt;" comes back as "<".
    EXPECT_EQ(HtmlDecode(HtmlEncode("&lt;")), "<");
}

TEST(Texts, RandomHexaStringIsPairsOfAlphanumericCodes)
{
    EXPECT_EQ(RandomHexaString(0), "");
    EXPECT_EQ(RandomHexaString(-3), "");
    // Each pair is the hex code of one character: 30-39 for digits, 41-5A for capitals, 61-7A for
    // small letters. The argument counts characters, so 8 gives 16 hex digits.
    static const QRegularExpression pair(QStringLiteral("^(3[0-9]|4[1-9A-F]|5[0-9A]|6[1-9A-F]|7[0-9A])+$"));
    const QString a = RandomHexaString(8);
    EXPECT_EQ(a.size(), 16);
    EXPECT_TRUE(pair.match(a).hasMatch()) << a.toStdString();
    const QString b = RandomHexaString(16);
    EXPECT_TRUE(pair.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(b, RandomHexaString(16));
}

} // namespace
