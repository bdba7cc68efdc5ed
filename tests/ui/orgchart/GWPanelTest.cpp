// The groupware panel: buttons ordered by index, badge counts, the mail
// button, the attendance page inside the tab, and the credentials' digests.
#include "core/orgchart/GWPlugInItem.h"
#include "tests/ui/chat/ChatPageTestSupport.h"
#include "tests/ui/orgchart/OrgChartUiSupport.h"
#include "ui/orgchart/GW.h"

#include <QListWidget>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

using namespace orgchartui;

// Builds one list entry. The parameter string is the same for all of them, so a test that opens a
// button can expect id=1 joined to the address it gave.
std::unique_ptr<TGWPlugInItem> Plugin(
    int aIndex, const char* aCaption, const char* aUrl = "http://gw.invalid/p")
{
    auto item = std::make_unique<TGWPlugInItem>();
    item->PluginIndex = aIndex;
    item->PluginCaption = QString::fromUtf8(aCaption);
    item->PluginUrl = QString::fromUtf8(aUrl);
    item->PluginParamStr = QStringLiteral("id=1");
    return item;
}

// Reads the captions in button order, so one comparison checks both the order and the number of
// buttons.
QStringList Captions(const TfmGW& aPanel)
{
    QStringList captions;
    for (int i = 0; i < aPanel.ButtonCount(); ++i)
        captions.append(aPanel.Button(i)->PluginName());
    return captions;
}

TEST(GWPanelTest, ButtonsFollowTheirIndexAndShowTheirCounts)
{
    TfmGW panel(nullptr, {});
    TGWPlugInItemList list;
    // Added out of order on purpose. Two entries share index 2 and are expected in the order they
    // were added, so the ordering has to be stable.
    list.Add(Plugin(3, "결재"));
    list.Add(Plugin(1, "메일"));
    list.Add(Plugin(2, "일정"));
    list.Add(Plugin(2, "게시판"));
    panel.PluginUpdate(list);
    EXPECT_EQ(Captions(panel), (QStringList { "메일", "일정", "게시판", "결재" }));
    const QString firstFile = panel.Button(0)->EncFileName();
    // Only the shape of the name is checked: 32 hex digits and the .html ending, in either letter
    // case.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{32}\\.html$")).match(firstFile).hasMatch());

    struct TCase {
        int Count;
        bool ButtonShown;
        bool BadgeShown;
        const char* Text;
    };
    // The rows run in order on one panel and depend on each other: the 0 row expects the "5" left
    // by the row before it, and the -1 row the "99+" left by 100. Reordering them changes the
    // expected texts.
    const TCase cases[] = {
        { 5, true, true, "5" },
        { 0, true, false, "5" }, // the hidden badge keeps its last text
        { 99, true, true, "99" },
        { 100, true, true, "99+" },
        { -1, false, false, "99+" },
    };
    for (const TCase& c : cases) {
        // The list keeps the order of adding, so this entry is at 2 there while its button is at 1
        // after ordering by index.
        list.GetItemObjects(2)->BadgeCount = c.Count; // 일정
        panel.UpdateAllItems(list);
        EXPECT_EQ(panel.ButtonVisible(1), c.ButtonShown) << c.Count;
        EXPECT_EQ(panel.Button(1)->BadgeVisible(), c.BadgeShown) << c.Count;
        EXPECT_EQ(panel.Button(1)->BadgeText(), QString::fromUtf8(c.Text)) << c.Count;
    }

    // A button whose plug-in is gone hides.
    TGWPlugInItemList fewer;
    // The panel keeps its four buttons here, so position 3 can still be asked for and is expected
    // hidden, not removed.
    fewer.Add(Plugin(1, "메일"));
    panel.UpdateAllItems(fewer);
    EXPECT_TRUE(panel.ButtonVisible(0));
    EXPECT_FALSE(panel.ButtonVisible(3));
}

TEST(GWPanelTest, TheMailButtonIsFoundByItsCaptionCaseSensitively)
{
    struct TCase {
        std::vector<const char*> Captions;
        int MailRow; // -1: none
    };
    // The caption only has to contain the word: "Webmail" matches, "Mail" does not because of its
    // capital. In the last row both captions match and the first one wins.
    const TCase cases[] = {
        { { "일정", "Webmail" }, 1 },
        { { "Mail", "일정" }, -1 },
        { { "사내 메일", "mail" }, 0 },
    };
    for (const TCase& c : cases) {
        TfmGW panel(nullptr, {});
        TGWPlugInItemList list;
        // The index equals the position in the row, so MailRow is also the button's number after
        // ordering.
        for (size_t i = 0; i < c.Captions.size(); ++i)
            list.Add(Plugin(int(i), c.Captions[i]));
        panel.PluginUpdate(list);
        // 120 is above 99, so the badge shows the capped text. The row without a mail button gets
        // the count too and must come through it with no button found.
        panel.GWMsgCountEvent(120);
        EXPECT_EQ(panel.MailButton(), c.MailRow < 0 ? nullptr : panel.Button(c.MailRow)) << c.Captions[0];
        if (c.MailRow >= 0) {
            EXPECT_EQ(panel.Button(c.MailRow)->BadgeText(), QStringLiteral("99+"));
            panel.GWMsgCountEvent(0);
            EXPECT_FALSE(panel.Button(c.MailRow)->BadgeVisible());
        }
    }
}

TEST(GWPanelTest, CredentialsKeepTheirDigests)
{
    TfmGW panel(nullptr, {});
    panel.setUserId(QStringLiteral("kim@b.com"));
    panel.setUserPw(QStringLiteral("password"));
    // The MD5 of the unsalted password, as lower-case hex. The id below is checked for its length
    // only.
    EXPECT_EQ(panel.UserPwMD5(), QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99"));
    EXPECT_EQ(panel.UserIdMD5().size(), 32);
}

using GWPanelSessionTest = SignedInTest;

TEST_F(GWPanelSessionTest, TheAttendancePageOpensInsideTheTabUntilTheButtonsAreRebuilt)
{
    // The test runs as root, where the browser's sandbox cannot start.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    TfmGW panel(nullptr, TGWServices { [&] { return mgr->OrgChartMgr(); } });
    panel.resize(320, 480);
    panel.show();
    TGWPlugInItemList list;
    // Nothing here waits for the page to load; the test checks only the address handed to the
    // view.
    list.Add(Plugin(1, "근태", "http://127.0.0.1:1/showAttend4Messenger?x=1"));
    list.Add(Plugin(2, "근태2", "file:///etc/showAttend4Messenger"));
    panel.PluginUpdate(list);

    // The refused file address is clicked first, while the panel is still hidden. After the web
    // page had opened, a visible panel would prove nothing.
    panel.clickButton(1);
    EXPECT_TRUE(panel.Panel1->isHidden()) << "only web pages open in the tab";
    panel.clickButton(0);
    ASSERT_NE(panel.WebBrowser1(), nullptr);
    EXPECT_FALSE(panel.Panel1->isHidden());
    // The address already has a query, so the parameters are joined with & and not with a second
    // question mark.
    EXPECT_EQ(
        panel.WebBrowser1()->url(), QUrl(QStringLiteral("http://127.0.0.1:1/showAttend4Messenger?x=1&id=1")));
    // The same list again: the rebuild alone closes the page, even though its button is still
    // there.
    panel.PluginUpdate(list);
    EXPECT_TRUE(panel.Panel1->isHidden());
}

// The groupware's page is the server's, hostile like the rest: a link leaves
// the tab only through the desktop's opener, and only to web and mail
// addresses; the page stays where it was.
TEST_F(GWPanelSessionTest, TheAttendancePageReachesTheDesktopOnlyThroughWebAndMailLinks)
{
    // Set in each test that opens a page, before the first web view exists, so that either can run
    // alone.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    testsupport::TFakeOpener opener(home.path());
    // Four blocks of 40 pixels take 160 of the panel's 480, which helps keep each link in view for
    // a real click.
    server.call("/gw/set",
        { { "attendPage",
            "<!doctype html><body style='margin:0'>"
            "<a id='scheme' href='evilscheme://run?cmd=id' style='display:block;height:40px'>run</a>"
            "<a id='file' href='file:///etc/passwd' style='display:block;height:40px'>file</a>"
            "<a id='web' href='https://example.com/board?id=1' style='display:block;height:40px'>board</a>"
            "<a id='mail' href='mailto:kim@example.com' style='display:block;height:40px'>mail</a>"
            "</body>" } });
    const std::string page = server.baseUrl() + "/gw/showAttend4Messenger?x=1";
    TfmGW panel(nullptr, TGWServices { [&] { return mgr->OrgChartMgr(); } });
    panel.resize(320, 480);
    panel.show();
    TGWPlugInItemList list;
    list.Add(Plugin(1, "근태", page.c_str()));
    panel.PluginUpdate(list);
    panel.clickButton(0);
    ASSERT_NE(panel.WebBrowser1(), nullptr);
    QWebEnginePage& view = *panel.WebBrowser1()->page();
    // Four links in the document show that the seeded page has arrived, so the address read next
    // is the one to compare with at the end.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return chattest::Eval(view, "document.links.length").toInt() == 4; },
            std::chrono::seconds(30)));
    const QUrl given = view.url();

    const auto click = [&](const char* aId) {
        chattest::ClickInView(view, *panel.WebBrowser1(), QLatin1Char('#') + QLatin1String(aId));
    };
    // The refused clicks come first: the web link's opening shows they were handled.
    ASSERT_NO_FATAL_FAILURE(click("scheme"));
    ASSERT_NO_FATAL_FAILURE(click("file"));
    ASSERT_NO_FATAL_FAILURE(click("web"));
    ASSERT_TRUE(opener.waitOpened(1));
    ASSERT_NO_FATAL_FAILURE(click("mail"));
    ASSERT_TRUE(opener.waitOpened(2));
    // The whole list is compared, so an opening by either refused link would show up here as an
    // extra entry.
    EXPECT_EQ(opener.opened(), (QStringList { "https://example.com/board?id=1", "mailto:kim@example.com" }));
    EXPECT_EQ(view.url(), given);
}

} // namespace
