// The page's call texts and the parsing of its commands.
#include "ui/chat/ChatPageScript.h"

#include <gtest/gtest.h>

namespace {

using namespace chatpage;

// The expected text is the whole call, so the position of each value is checked along with its
// escaping. Later checks reuse the same message, and fields that aren't set again keep their
// values.
TEST(ChatPageScript, CallTextsKeepThePageFormAndQuoteEveryValue)
{
    TTalkMessage m;
    m.TalkID = QStringLiteral("u1");
    m.TalkUserName = QStringLiteral("김\"하늘");
    m.MsgID = QStringLiteral("m1");
    m.MsgType = QStringLiteral("TEXT");
    m.DLFlag = QStringLiteral("Y");
    // A quote becomes &#34;, a backslash &#92; and the CR LF pair a single <br>, so no raw
    // character of the body can end the script string around it.
    m.BodyText = QStringLiteral("a\"b\\c\r\n");
    m.Wid = m.Hei = 120;
    m.Date = QStringLiteral("2026-12-14 09:30:00.000");
    m.ReadCnt = 2;
    m.MsgStatus = msSendFail;
    m.SubCMD = QStringLiteral("wr");
    EXPECT_EQ(AddTalkMessageCall(m),
        QStringLiteral(
            "AddTalkMessage([0,\"TEXT\",\"m1\",\"u1\",\"김&#34;하늘\",\"a&#34;b&#92;c<br>\",120,120,"
            "\"2026-12-14 09:30:00.000\",\"Y\",2,2,\"wr\",\"\",\"\"])"));
    // The show way picks the page function: swTop turns AddTalkMessage into AddTalkMessageAtTop.
    m.ShowWay = swTop;
    m.MsgType = QStringLiteral("BIN");
    m.FileName = QStringLiteral("x\".pdf");
    EXPECT_TRUE(AddTalkMessageCall(m).startsWith(QStringLiteral("AddTalkMessageAtTop([0,\"BIN\",")));
    // The body set above is still in the message, but a BIN row sends an empty one in the place
    // before the two sizes.
    EXPECT_TRUE(AddTalkMessageCall(m).contains(QStringLiteral(",\"\",120,120,")));
    // A file name is escaped for script, with a backslash before the quote, not as an HTML entity
    // like the body and the user name.
    EXPECT_TRUE(AddTalkMessageCall(m).contains(QStringLiteral("\"x\\\".pdf\"")));

    // Each literal includes its surrounding quotes. CR and LF are escaped one by one, and U+2028
    // and U+2029 as well, since older script engines end a line at them.
    const struct {
        const char* In;
        const char* Literal;
    } literals[] = {
        { "plain", "\"plain\"" },
        { "q\"b\\", "\"q\\\"b\\\\\"" },
        { "l1\r\nl2", "\"l1\\r\\nl2\"" },
        { "\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\"" },
        { "</script>", "\"</script>\"" },
    };
    for (const auto& c : literals)
        EXPECT_EQ(JsString(QString::fromUtf8(c.In)), QString::fromUtf8(c.Literal)) << c.In;

    EXPECT_EQ(
        PageBody(QStringLiteral("VCARD"), QStringLiteral("v")), QStringLiteral("v 모바일에서 확인하세요"));
    EXPECT_EQ(PageBody(QStringLiteral("HTML"), QStringLiteral("<b>")), QString());
    EXPECT_EQ(SearchCall(QStringLiteral("a\"b\\"), true), QStringLiteral("findForward(\"ab\\\\\")"));
    // Only the first line is shown. The last argument is 1 here, where a second line was cut off,
    // and 0 for a body of one line.
    EXPECT_EQ(ScrollHoldCall(QStringLiteral("u1"), QStringLiteral("n"), QStringLiteral("첫 줄 \"q\"\n둘째")),
        QStringLiteral("showScrollHoldMsg(\"u1\",\"n\",\"첫 줄 &#34;q&#34;\",1)"));
    // With a height of 0 the image is left out and the size sent is 0 by 74, whatever the width.
    EXPECT_EQ(
        EmoticonPreviewCall(QStringLiteral("AAA"), 10, 0), QStringLiteral("showEmoticonPreview(\"\",0,74)"));
    EXPECT_EQ(EmoticonPreviewCall(QStringLiteral("AAA"), 148, 74),
        QStringLiteral("showEmoticonPreview(\"url('data:image/png;base64,AAA')\",148,74)"));
}

// A sender's name reaches the page without the marks that reorder text
// ("\u202Eexe.txt" would read "txt.exe").
TEST(ChatPageScript, NamesReachThePageWithoutTheMarksThatReorderThem)
{
    const QString marked = QString::fromUtf8("\u202Eexe\u2066.txt\u2069");
    TTalkMessage m;
    m.TalkID = QStringLiteral("u1");
    m.TalkUserName = marked;
    m.MsgType = QStringLiteral("TEXT");
    m.BodyText = QStringLiteral("본문");
    EXPECT_TRUE(AddTalkMessageCall(m).contains(QStringLiteral("\"u1\",\"exe.txt\",\"본문\"")))
        << AddTalkMessageCall(m).toStdString();
    EXPECT_EQ(ScrollHoldCall(QStringLiteral("u1"), marked, QStringLiteral("본문")),
        QStringLiteral("showScrollHoldMsg(\"u1\",\"exe.txt\",\"본문\",0)"));
}

TEST(ChatPageScript, CommandsSplitAtCommasWithQuotedFields)
{
    // A doubled quote inside a quoted field stands for one quote, absent fields come back empty,
    // spaces are kept, and the prefix counts only at the start of the text.
    const struct {
        const char* Text;
        bool IsCommand;
        const char* Cmd;
        const char* A1;
        const char* A2;
        const char* A3;
    } cases[] = {
        { "webcall:filesel,u1,m1", true, "filesel", "u1", "m1", "" },
        { "webcall:scroll,5,1200,N,extra", true, "scroll", "5", "1200", "N" },
        { "webcall:filesel,\"u,1\",\"m\"\"1\"", true, "filesel", "u,1", "m\"1", "" },
        { "webcall:loadprev", true, "loadprev", "", "", "" },
        { "webcall:msgretry,, m1", true, "msgretry", "", " m1", "" },
        { "https://x/?webcall:filesel,u1,m1", false, "", "", "", "" },
        { "callback:findtext,x,7", false, "", "", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::optional<TPageCommand> command = ParseWebCall(QString::fromUtf8(c.Text));
        // Has to be an assertion that stops the test, because the fields are read through the
        // optional below.
        ASSERT_EQ(command.has_value(), c.IsCommand);
        if (!command)
            continue;
        EXPECT_EQ(command->Cmd, QString::fromUtf8(c.Cmd));
        EXPECT_EQ(command->A1, QString::fromUtf8(c.A1));
        EXPECT_EQ(command->A2, QString::fromUtf8(c.A2));
        EXPECT_EQ(command->A3, QString::fromUtf8(c.A3));
    }
    // Rest is the raw text after the command name, with commas and percent codes untouched.
    EXPECT_EQ(ParseWebCall(QStringLiteral("webcall:getselection,a%2Cb,c"))->Rest, QStringLiteral("a%2Cb,c"));

    // The count is the third field: without it there is no result, but one that is not a number
    // gives 0.
    const struct {
        const char* Text;
        std::optional<int> Count;
    } callbacks[] = {
        { "callback:findtext,x,7", 7 },
        { "callback:findtext,\"a,b\",3", 3 },
        { "callback:findtext,7", std::nullopt },
        { "callback:findtext,x,many", 0 },
        { "callback:other,x,7", std::nullopt },
        { "webcall:findtext,x,7", std::nullopt },
    };
    for (const auto& c : callbacks)
        EXPECT_EQ(ParseFindTextCallback(QString::fromUtf8(c.Text)), c.Count) << c.Text;
}

} // namespace
