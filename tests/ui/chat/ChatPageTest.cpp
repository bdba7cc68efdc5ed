// The chat page in the real engine: the shipped template, rows built from
// bridge calls, commands from the page, hostile field values, a large history.
#include "ChatPageTestSupport.h"
#include "foundation/client/ClientLib.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/chat/template/TemplateEncrypter.h"

#include <QApplication>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <csignal>

namespace {

const bool kPrepared = chattest::PrepareWebEngine();

using chatpage::TTalkMessage;

TTalkMessage TextMsg(const QString& aId, const QString& aBody)
{
    TTalkMessage m;
    m.TalkID = QStringLiteral("u100");
    m.TalkUserName = QStringLiteral("김하늘");
    m.MsgID = aId;
    m.MsgType = QStringLiteral("TEXT");
    m.DLFlag = QStringLiteral("Y");
    m.BodyText = aBody;
    m.Wid = m.Hei = 120;
    m.Date = QStringLiteral("2026-12-14 09:30:00.000");
    m.ReadCnt = 1;
    m.SubCMD = QStringLiteral("wr");
    return m;
}

class ChatPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kPrepared);
        Page = std::make_unique<TFrmWebBrowser>(Prompt, nullptr, chattest::TemplateFolder());
        Page->resize(420, 600);
        Page->OnWebCmdCall
            = [this](const QString& aUrl, bool aIsCmd) { (aIsCmd ? Commands : Links).append(aUrl); };
        Page->show();
        Page->Init();
    }

    bool WaitReady()
    {
        return testsupport::waitUntil([this] { return Page->IsReady(); }, std::chrono::seconds(30));
    }
    QVariant Eval(const QString& aScript) { return chattest::Eval(*Page->Page(), aScript); }
    int RowCount() { return Eval(QStringLiteral("document.querySelectorAll('#msgs .row').length")).toInt(); }
    // Whether the row's bottom edge is inside the view.
    bool RowInView(const QString& aId)
    {
        return Eval(
            QStringLiteral("(function(){var r=document.querySelector('[data-msgid=%1]');"
                           "return !!r && r.getBoundingClientRect().bottom <= window.innerHeight + 1;})()")
                .arg(aId))
            .toBool();
    }
    // Forty rows with the page's scroll reports on, and the view at the end
    // once they stand.
    bool FillToTheEnd()
    {
        Page->ActiveScrollEvent();
        for (int i = 0; i < 40; ++i)
            Page->AddTalkMessage(TextMsg(QStringLiteral("r%1").arg(i), QStringLiteral("줄 %1").arg(i)));
        return testsupport::waitUntil(
            [this] { return RowInView(QStringLiteral("r39")); }, std::chrono::seconds(10));
    }

    // The end flags of the page's scroll reports so far ("N": away from the end).
    QStringList ScrollEndFlags() const
    {
        QStringList flags;
        for (const QString& text : Commands)
            if (const auto command = chatpage::ParseWebCall(text); command && command->Cmd == u"scroll")
                flags << command->A3;
        return flags;
    }

    uitest::TScriptedPrompt Prompt;
    std::unique_ptr<TFrmWebBrowser> Page;
    QStringList Commands;
    QStringList Links;
};

TEST_F(ChatPageTest, CallsMadeBeforeReadyShowAsRowsInOrderAndAFileLinkSendsItsCommand)
{
    // Queued while the template still loads.
    Page->AddTalkMessage(TextMsg(QStringLiteral("m1"), QStringLiteral("안녕하세요")));
    Page->AddTalkMessage(TextMsg(QStringLiteral("m2"), QStringLiteral("둘째 줄\r\n셋째 줄")));
    TTalkMessage file = TextMsg(QStringLiteral("m3"), QString());
    file.MsgType = QStringLiteral("BIN");
    file.FileName = QStringLiteral("보고서.pdf");
    file.FileKBSize = QStringLiteral("1,024KB");
    Page->AddTalkMessage(file);
    ASSERT_TRUE(WaitReady());
    EXPECT_TRUE(Prompt.Texts.isEmpty());

    ASSERT_EQ(RowCount(), 3);
    EXPECT_EQ(
        Eval(QStringLiteral(
                 "Array.from(document.querySelectorAll('#msgs .row')).map(r => r.dataset.msgid).join()"))
            .toString(),
        QStringLiteral("m1,m2,m3"));
    EXPECT_EQ(
        Eval(QStringLiteral("document.querySelector('[data-msgid=m2] .bubble').textContent")).toString(),
        QStringLiteral("둘째 줄\n셋째 줄"));
    EXPECT_EQ(Eval(QStringLiteral("document.querySelector('[data-msgid=m3] .file').textContent")).toString(),
        QStringLiteral("보고서.pdf"));

    Eval(QStringLiteral("document.querySelector('[data-msgid=m3] .file').click()"));
    ASSERT_TRUE(testsupport::waitUntil([this] { return !Commands.isEmpty(); }, std::chrono::seconds(10)));
    const std::optional<chatpage::TPageCommand> command = chatpage::ParseWebCall(Commands.first());
    ASSERT_TRUE(command);
    EXPECT_EQ(command->Cmd, QStringLiteral("filesel"));
    EXPECT_EQ(command->A1, QStringLiteral("u100"));
    EXPECT_EQ(command->A2, QStringLiteral("m3"));
}

// A reader's window of dates lowers each row once: rows at its start were
// lowered by the window before, rows at its end belong to it, and the
// sequence the server puts after the milliseconds takes no part.
TEST_F(ChatPageTest, AReadWindowLowersTheRowsAfterItsStartUpToItsEnd)
{
    const struct {
        const char* Id;
        const char* Date;
        int Before;
        int After;
    } rows[] = {
        { "early", "2026-12-14 08:59:59.999 00001", 2, 2 },
        { "atStart", "2026-12-14 09:00:00.000 00002", 2, 2 },
        { "atStartPlain", "2026-12-14 09:00:00.000", 2, 2 },
        { "inside", "2026-12-14 09:10:00.000 00003", 2, 1 },
        { "none", "2026-12-14 09:15:00.000 00004", 0, 0 },
        { "atEnd", "2026-12-14 09:20:00.000 00005", 1, 0 },
        { "atEndPlain", "2026-12-14 09:20:00.000", 2, 1 },
        { "late", "2026-12-14 09:20:00.001 00006", 2, 2 },
    };
    for (const auto& row : rows) {
        TTalkMessage m = TextMsg(QString::fromLatin1(row.Id), QStringLiteral("읽음 확인"));
        m.Date = QString::fromLatin1(row.Date);
        m.ReadCnt = row.Before;
        Page->AddTalkMessage(m);
    }
    Page->DecBulkReadCount(
        QStringLiteral("2026-12-14 09:00:00.000"), QStringLiteral("2026-12-14 09:20:00.000"));
    ASSERT_TRUE(WaitReady());

    for (const auto& row : rows) {
        const QString script
            = QStringLiteral("document.querySelector('[data-msgid=%1] .readcnt').textContent");
        EXPECT_EQ(Eval(script.arg(QString::fromLatin1(row.Id))).toString(),
            row.After > 0 ? QString::number(row.After) : QString())
            << row.Id;
    }
}

TEST_F(ChatPageTest, HostileValuesInEveryFieldShowAsTextAndRunNothing)
{
    ASSERT_TRUE(WaitReady());
    const QString hostile[] = {
        QStringLiteral("a\"b"),
        QStringLiteral("x\\"),
        QStringLiteral("x\\\"]);window.__pwned=1;//"),
        QStringLiteral("cr\rx"),
        QStringLiteral("lf\nx"),
        QString::fromUtf8("ls\u2028ps\u2029x"),
        QStringLiteral("</script><script>window.__pwned=1</script>"),
        QStringLiteral("<img src=x onerror=window.__pwned=1>"),
        QStringLiteral("\" onerror=\"window.__pwned=1"),
        QStringLiteral("<img src=\"http://203.0.113.9/pixel.png\">"),
        QStringLiteral("http://203.0.113.9/pixel.png"),
    };
    int n = 0;
    for (const QString& value : hostile) {
        SCOPED_TRACE(value.toStdString());
        const QString id = value + QString::number(++n);
        TTalkMessage text = TextMsg(id, HtmlEncode(value));
        text.TalkUserName = value;
        text.Date = value;
        text.TalkID = value;
        Page->AddTalkMessage(text);
        TTalkMessage bin = TextMsg(id + QStringLiteral("b"), value);
        bin.MsgType = QStringLiteral("BIN");
        bin.FileName = value;
        bin.FileKBSize = value;
        bin.SubCMD = value;
        Page->AddTalkMessage(bin);
        TTalkMessage img = TextMsg(id + QStringLiteral("i"), value);
        img.MsgType = QStringLiteral("IMG");
        img.FileName = value;
        Page->AddTalkMessage(img);
        Page->UpdateMsgDate(id, value);
        Page->insertUserProfileCSS(value, value);
        Page->setIsScrollHolding(true);
        Page->AddTalkMessage(TextMsg(id + QStringLiteral("h"), HtmlEncode(value)));
        Page->setIsScrollHolding(false);
        Page->SearchText(value, true);

        const QString row = QStringLiteral(
            "Array.from(document.querySelectorAll('#msgs .row')).find(r => r.dataset.msgid === %1)")
                                .arg(chatpage::JsString(id));
        QString shown = value;
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
        EXPECT_EQ(Eval(row + QStringLiteral(".querySelector('.bubble').textContent")).toString(), shown);
        EXPECT_EQ(Eval(row + QStringLiteral(".querySelector('.name').textContent")).toString(), value);
        EXPECT_EQ(Eval(row + QStringLiteral(".dataset.talkid")).toString(), value);
        const QString binRow = QStringLiteral(
            "Array.from(document.querySelectorAll('#msgs .row')).find(r => r.dataset.msgid === %1)")
                                   .arg(chatpage::JsString(id + QStringLiteral("b")));
        EXPECT_EQ(Eval(binRow + QStringLiteral(".querySelector('.file').textContent")).toString(), value);
        EXPECT_EQ(Eval(binRow + QStringLiteral(".querySelector('.filesize').textContent")).toString(), value);
    }
    Page->StopSearch();
    EXPECT_EQ(Eval(QStringLiteral("document.querySelectorAll('#msgs .row').length")).toInt(), 4 * n);
    // No markup came from a value, no image from anywhere but data: URLs, no script ran.
    EXPECT_EQ(
        Eval(QStringLiteral("document.querySelectorAll('#msgs script, #msgs img, #msgs [onerror]').length"))
            .toInt(),
        0);
    EXPECT_FALSE(Eval(QStringLiteral("window.__pwned === 1")).toBool());
}

TEST_F(ChatPageTest, OnlyWebLinksLeaveThePageAndNoNavigationCarriesACommand)
{
    ASSERT_TRUE(WaitReady());
    // (A mailto link leaves only on a real user gesture, which a script click is not.)
    const struct {
        const char* Url;
        bool Opened;
    } cases[] = {
        { "https://example.org/a?b=1", true },
        { "http://example.org/", true },
        { "file:///etc/passwd", false },
        { "smb://host/share", false },
        { "javascript:window.__pwned=1", false },
        { "webcall:filesel,u1,m1", false },
        { "https://x/?webcall:filesel,u1,m1", true },
    };
    for (const auto& c : cases) {
        Links.clear();
        const QString url = QString::fromLatin1(c.Url);
        Eval(QStringLiteral(
            "(function(){var "
            "a=document.createElement('a');a.href=%1;document.body.appendChild(a);a.click();a.remove();})()")
                 .arg(chatpage::JsString(url)));
        testsupport::waitUntil(
            [this] { return !Links.isEmpty(); }, std::chrono::milliseconds(c.Opened ? 5000 : 300));
        EXPECT_EQ(Links.size(), c.Opened ? 1 : 0) << c.Url;
    }
    EXPECT_TRUE(Commands.isEmpty());
    EXPECT_FALSE(Eval(QStringLiteral("window.__pwned === 1")).toBool());
    // The page is still the template.
    EXPECT_EQ(Page->Page()->url().toString(), QStringLiteral("quenza://chat/talk.html"));
}

TEST_F(ChatPageTest, AHistoryOfThreeMegabytesRenders)
{
    ASSERT_TRUE(WaitReady());
    const QString body = QString(1000, u'가');
    const int count = 3 * 1024 * 1024 / (body.toUtf8().size());
    for (int i = 0; i < count; ++i)
        Page->AddTalkMessage(TextMsg(QStringLiteral("big%1").arg(i), body));
    EXPECT_EQ(RowCount(), count);
    EXPECT_EQ(
        Eval(QStringLiteral("document.querySelector('#msgs .row:last-child .bubble').textContent.length"))
            .toInt(),
        1000);
}

// A picture that finished loading makes the page taller below the view without
// any scrolling: the user has not left the end, so the next row still follows.
TEST_F(ChatPageTest, ANewRowFollowsTheEndAfterThePageGrewBelowTheView)
{
    ASSERT_TRUE(WaitReady());
    ASSERT_TRUE(FillToTheEnd());

    Eval(QStringLiteral("document.querySelector('[data-msgid=r39] .bubble').style.paddingBottom = '500px'"));
    Page->AddTalkMessage(TextMsg(QStringLiteral("next"), QStringLiteral("새 메시지")));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return RowInView(QStringLiteral("next")); }, std::chrono::seconds(5)));
    EXPECT_FALSE(ScrollEndFlags().contains(QStringLiteral("N"))) << Commands.join(u'|').toStdString();
}

// A scroll event comes with the next frame, not with the scroll. On a busy
// machine a picture may finish loading between the page's own scroll to the end
// and that frame, so the event finds the page taller than the view: the view
// still stands where the page put it and keeps following the end.
TEST_F(ChatPageTest, ANewRowFollowsTheEndWhenThePageGrewBeforeItsScrollToTheEndWasReported)
{
    ASSERT_TRUE(WaitReady());
    ASSERT_TRUE(FillToTheEnd());
    const int grown = Eval(QStringLiteral("document.body.scrollHeight")).toInt() + 500;

    // In one task, so that no frame comes between: the end moves, the page
    // scrolls to it, and the picture grows further.
    Eval(QStringLiteral(
        "var b = document.querySelector('[data-msgid=r39] .bubble');"
        "b.style.paddingBottom = '100px'; ScrollIntoViewBottom(); b.style.paddingBottom = '600px';"));
    // The scroll's report carries the grown height once its event was handled.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (const QString& text : std::as_const(Commands)) {
                const std::optional<chatpage::TPageCommand> command = chatpage::ParseWebCall(text);
                if (command && command->Cmd == QLatin1String("scroll") && command->A2.toInt() >= grown)
                    return true;
            }
            return false;
        },
        std::chrono::seconds(10)))
        << Commands.join(u'|').toStdString();

    Page->AddTalkMessage(TextMsg(QStringLiteral("next"), QStringLiteral("새 메시지")));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return RowInView(QStringLiteral("next")); }, std::chrono::seconds(10)));
    EXPECT_FALSE(ScrollEndFlags().contains(QStringLiteral("N"))) << Commands.join(u'|').toStdString();
}

// A pushed message at the end of a talk the view follows is in view as soon
// as its call has run, not one frame later; rows called together still come
// in order, and the view reaches the last of them.
TEST_F(ChatPageTest, ANewRowAtTheEndOfAFollowedTalkIsInViewOnceItsCallHasRun)
{
    ASSERT_TRUE(WaitReady());
    ASSERT_TRUE(FillToTheEnd());
    const struct {
        const char* name;
        QStringList ids;
    } cases[] = {
        { "one row", { QStringLiteral("p0") } },
        { "a burst", { QStringLiteral("b0"), QStringLiteral("b1"), QStringLiteral("b2") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One task: the calls, then where the first new row stands.
        QString script;
        for (const QString& id : c.ids)
            script += chatpage::AddTalkMessageCall(TextMsg(id, QStringLiteral("새 메시지 ") + id)) + u';';
        script += QStringLiteral(
            "(function(){var r=document.querySelector('[data-msgid=%1]').getBoundingClientRect();"
            "return r.top >= 0 && r.bottom <= window.innerHeight + 1;})()")
                      .arg(c.ids.first());
        EXPECT_TRUE(Eval(script).toBool());

        EXPECT_TRUE(
            testsupport::waitUntil([&] { return RowInView(c.ids.last()); }, std::chrono::seconds(10)));
        EXPECT_EQ(Eval(QStringLiteral("Array.from(document.querySelectorAll('#msgs .row')).slice(-%1)"
                                      ".map(r => r.dataset.msgid).join()")
                           .arg(c.ids.size()))
                      .toString(),
            c.ids.join(u','));
    }
    EXPECT_FALSE(ScrollEndFlags().contains(QStringLiteral("N"))) << Commands.join(u'|').toStdString();
}

// A user reading further up sends a message: the program takes the view to the
// end. On a busy machine the next message may come in before that scroll's
// event, which then finds the page taller than the view; the view still
// follows the end from there.
TEST_F(ChatPageTest, TheProgramsScrollToTheEndFollowsAMessageThatCameBeforeItWasReported)
{
    ASSERT_TRUE(WaitReady());
    ASSERT_TRUE(FillToTheEnd());
    Eval(QStringLiteral("document.querySelector('[data-msgid=r20]').scrollIntoView({ block: 'center' })"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return ScrollEndFlags().contains(QStringLiteral("N")); }, std::chrono::seconds(10)));

    // In one task, so that no frame comes between.
    Commands.clear();
    Eval(QStringLiteral("ScrollIntoViewBottom();")
        + chatpage::AddTalkMessageCall(TextMsg(QStringLiteral("next"), QStringLiteral("새 메시지"))));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return RowInView(QStringLiteral("next")); }, std::chrono::seconds(10)));
    // Where the page said the view stands.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return !ScrollEndFlags().isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(ScrollEndFlags().contains(QStringLiteral("N"))) << Commands.join(u'|').toStdString();
}

// On a busy machine a message may come in after the user scrolled up but
// before that scroll's event: the view stays where the user put it.
TEST_F(ChatPageTest, ARowThatCameBeforeTheUsersScrollUpWasReportedLeavesTheViewWhereTheUserPutIt)
{
    ASSERT_TRUE(WaitReady());
    ASSERT_TRUE(FillToTheEnd());
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return !ScrollEndFlags().isEmpty(); }, std::chrono::seconds(10)));

    // In one task, so that no frame comes between.
    Commands.clear();
    Eval(QStringLiteral("window.scrollTo(0, 0);")
        + chatpage::AddTalkMessageCall(TextMsg(QStringLiteral("next"), QStringLiteral("새 메시지"))));
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return !ScrollEndFlags().isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(ScrollEndFlags().last(), QStringLiteral("N")) << Commands.join(u'|').toStdString();
    EXPECT_EQ(Eval(QStringLiteral("window.scrollY")).toInt(), 0);
    EXPECT_FALSE(RowInView(QStringLiteral("next")));
}

// The program cuts rows from the top of a long page. A user reading further
// up keeps the row in view where it stood, and the search counts only the
// rows left; a view at the end goes on following new rows.
TEST_F(ChatPageTest, RowsCutFromTheTopLeaveWhatTheUserLooksAtWhereItStood)
{
    ASSERT_TRUE(WaitReady());
    ASSERT_TRUE(FillToTheEnd());
    int found = -1;
    Page->OnWebSearch = [&](int aCount, int) { found = aCount; };
    Page->SearchText(QStringLiteral("줄"), true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return found == 40; }, std::chrono::seconds(10))) << found;

    Eval(QStringLiteral("document.querySelector('[data-msgid=r20]').scrollIntoView({ block: 'center' })"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return ScrollEndFlags().contains(QStringLiteral("N")); }, std::chrono::seconds(10)));
    const auto rowTop = [&](const char* aId) {
        return Eval(QStringLiteral("document.querySelector('[data-msgid=%1]').getBoundingClientRect().top")
                        .arg(QLatin1String(aId)))
            .toDouble();
    };
    const double before = rowTop("r20");
    Page->DelTalkMessagesBefore(QStringLiteral("r10"));
    EXPECT_EQ(RowCount(), 30);
    EXPECT_NEAR(rowTop("r20"), before, 1.0);
    Page->SearchText(QStringLiteral("줄"), true);
    EXPECT_TRUE(testsupport::waitUntil([&] { return found == 30; }, std::chrono::seconds(10))) << found;

    // Back at the end: a cut between new rows leaves the view following them.
    Page->ScrollIntoViewBottom();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !ScrollEndFlags().isEmpty() && ScrollEndFlags().last().isEmpty(); },
        std::chrono::seconds(10)));
    Commands.clear();
    Page->AddTalkMessage(TextMsg(QStringLiteral("next"), QStringLiteral("새 메시지")));
    Page->DelTalkMessagesBefore(QStringLiteral("r30"));
    Page->AddTalkMessage(TextMsg(QStringLiteral("last"), QStringLiteral("마지막")));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return RowInView(QStringLiteral("last")); }, std::chrono::seconds(10)));
    EXPECT_EQ(RowCount(), 12);
    EXPECT_FALSE(ScrollEndFlags().contains(QStringLiteral("N"))) << Commands.join(u'|').toStdString();
}

// What the user does on a row reaches the window as its command, from rows
// built before and after a history came in above them.
TEST_F(ChatPageTest, ClicksAndMenusOnARowSendTheRowsCommand)
{
    TTalkMessage failed = TextMsg(QStringLiteral("m1"), QStringLiteral("보내지 못한 글"));
    failed.MsgStatus = msSendFail;
    Page->AddTalkMessage(failed);
    TTalkMessage link = TextMsg(QStringLiteral("m2"), QStringLiteral("결재 요청"));
    link.MsgType = QStringLiteral("GWLINK");
    link.FileName = QStringLiteral("결재");
    link.FileKBSize = QStringLiteral("https://gw.example.com/doc/1");
    Page->AddTalkMessage(link);
    TTalkMessage file = TextMsg(QStringLiteral("m0"), QString());
    file.MsgType = QStringLiteral("BIN");
    file.FileName = QStringLiteral("보고서.pdf");
    file.ShowWay = swTop;
    Page->AddTalkMessage(file);
    ASSERT_TRUE(WaitReady());

    const struct {
        const char* action;
        const char* cmd;
        const char* a1;
        const char* a2;
    } cases[] = {
        { "document.querySelector('[data-msgid=m1] .pic').click()", "profileclick", "u100", "" },
        { "document.querySelector('[data-msgid=m1] .state').click()", "msgretry", "", "m1" },
        { "document.querySelector('[data-msgid=m2] a.title').click()", "gwlink",
            "https://gw.example.com/doc/1", "" },
        { "document.querySelector('[data-msgid=m0] a.file').click()", "filesel", "u100", "m0" },
        { "document.querySelector('[data-msgid=m2] .bubble').dispatchEvent("
          "new MouseEvent('contextmenu', {bubbles: true, cancelable: true}))",
            "msgcontextmenu", "u100", "m2" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        Commands.clear();
        Eval(QString::fromUtf8(c.action));
        ASSERT_TRUE(testsupport::waitUntil([this] { return !Commands.isEmpty(); }, std::chrono::seconds(10)));
        const std::optional<chatpage::TPageCommand> command = chatpage::ParseWebCall(Commands.first());
        ASSERT_TRUE(command);
        EXPECT_EQ(command->Cmd, QString::fromUtf8(c.cmd));
        EXPECT_EQ(command->A1, QString::fromUtf8(c.a1));
        EXPECT_EQ(command->A2, QString::fromUtf8(c.a2));
    }
    // A sent row's state is no retry button.
    Commands.clear();
    Eval(QStringLiteral("document.querySelector('[data-msgid=m2] .state').click()"));
    EXPECT_EQ(Eval(QStringLiteral("1")).toInt(), 1); // every call before has run
    EXPECT_TRUE(Commands.isEmpty());
}

TEST_F(ChatPageTest, ChatWindowsShareOneRendererProcess)
{
    TFrmWebBrowser second(Prompt, nullptr, chattest::TemplateFolder());
    second.resize(420, 600);
    second.show();
    second.Init();
    ASSERT_TRUE(WaitReady());
    ASSERT_TRUE(testsupport::waitUntil([&] { return second.IsReady(); }, std::chrono::seconds(30)));
    EXPECT_NE(Page->Page()->renderProcessPid(), 0);
    EXPECT_EQ(second.Page()->renderProcessPid(), Page->Page()->renderProcessPid());
}

// Lines in a narrow bubble, read back from the engine's layout: Korean words
// stay whole (a line ends only at a space), and a token wider than the bubble
// wraps inside it instead of running out of it.
TEST_F(ChatPageTest, ANarrowBubbleKeepsKoreanWordsWholeAndWrapsAnOverlongToken)
{
    ASSERT_TRUE(WaitReady());
    Page->resize(260, 600);
    const struct {
        const char* Id;
        QString Body;
        bool OneToken; // no space to break at: it has to wrap inside the word
    } cases[] = {
        { "ko",
            QStringLiteral("안녕하세요 오늘 오후 회의는 본관 대회의실에서 열리며 시작 시간은 "
                           "10시입니다. 참석하시는 분들께서는 발표자료를 미리 준비해 주시기 바랍니다."),
            false },
        { "url",
            QStringLiteral("https://intranet.example.kr/board/notice/2026/12/15/"
                           "a-very-long-path-without-any-space-that-is-wider-than-any-bubble?id=1234567890"),
            true },
    };
    for (const auto& c : cases)
        Page->AddTalkMessage(TextMsg(QString::fromLatin1(c.Id), c.Body));
    ASSERT_TRUE(testsupport::waitUntil([this] { return RowCount() == 2; }, std::chrono::seconds(10)));
    ASSERT_TRUE(
        testsupport::waitUntil([this] { return Eval(QStringLiteral("window.innerWidth")).toInt() <= 260; },
            std::chrono::seconds(10)));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.Id);
        // Per character of the bubble's text: the line it is on. Reported: the
        // number of lines, the characters that start a line after a non-space,
        // and whether every character lies inside the bubble.
        const QString layout = Eval(QStringLiteral(R"((function () {
  var b = document.querySelector('[data-msgid=%1] .bubble'), box = b.getBoundingClientRect();
  var walk = document.createTreeWalker(b, NodeFilter.SHOW_TEXT), chars = [], n;
  while ((n = walk.nextNode()))
    for (var i = 0; i < n.data.length; i++) {
      var r = document.createRange(); r.setStart(n, i); r.setEnd(n, i + 1);
      var rect = r.getBoundingClientRect();
      if (rect.width > 0) chars.push({ c: n.data[i], top: Math.round(rect.top), l: rect.left, r: rect.right });
    }
  var lines = 1, bad = [], inside = true;
  for (var k = 0; k < chars.length; k++) {
    if (chars[k].l < box.left - 0.5 || chars[k].r > box.right + 0.5) inside = false;
    if (k > 0 && chars[k].top > chars[k - 1].top + 2) {
      lines++;
      if (!/\s/.test(chars[k - 1].c)) bad.push(chars[k - 1].c + '/' + chars[k].c);
    }
  }
  return lines + '|' + bad.join(' ') + '|' + inside;
})())")
                                        .arg(QString::fromLatin1(c.Id)))
                                   .toString();
        const QStringList parts = layout.split(u'|');
        ASSERT_EQ(parts.size(), 3) << layout.toStdString();
        EXPECT_GT(parts[0].toInt(), 1) << "the text is wider than the bubble: " << layout.toStdString();
        EXPECT_EQ(parts[2], QStringLiteral("true"))
            << "a character outside the bubble: " << layout.toStdString();
        if (!c.OneToken) {
            EXPECT_EQ(parts[1], QString()) << "lines broken inside a word: " << parts[1].toStdString();
        }
    }
    // The bubble stays inside the page: nothing to scroll sideways.
    EXPECT_LE(Eval(QStringLiteral("document.documentElement.scrollWidth - window.innerWidth")).toInt(), 0);
}

TEST(ChatPageTemplate, AMissingTemplateShowsTheMessageAndReportsTheFailure)
{
    ASSERT_TRUE(kPrepared);
    TChatTemplate::Reset();
    testsupport::TempHome empty;
    uitest::TScriptedPrompt prompt;
    TFrmWebBrowser page(prompt, nullptr, empty.path());
    bool failed = false;
    page.OnTemplateFailed = [&] { failed = true; };
    page.Init();
    EXPECT_TRUE(failed);
    EXPECT_EQ(prompt.Texts, QStringList { QStringLiteral("템플릿파일 로드 실패!!!") });
    page.AddTalkMessage(TextMsg(QStringLiteral("m1"), QStringLiteral("x"))); // dropped, no error
}

TEST_F(ChatPageTest, APageWhoseProcessDiesSaysSoInKoreanAndTheWindowLivesOn)
{
    ASSERT_TRUE(WaitReady());
    const qint64 renderer = Page->Page()->renderProcessPid();
    ASSERT_GT(renderer, 0);
    ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);
    ASSERT_TRUE(testsupport::waitUntil([this] { return !Prompt.Texts.isEmpty(); }, std::chrono::seconds(30)))
        << "the page's end went unreported";
    EXPECT_EQ(Prompt.Texts,
        QStringList { QStringLiteral("대화 화면을 표시하지 못했습니다. 대화창을 닫고 다시 열어 주세요.") });
    // Later calls are dropped, not kept for a page that will never run them.
    Page->AddTalkMessage(TextMsg(QStringLiteral("after"), QStringLiteral("x")));
    EXPECT_TRUE(Page->isVisible());
}

} // namespace
