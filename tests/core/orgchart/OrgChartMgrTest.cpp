#include "tests/core/orgchart/OrgChartTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

using namespace orgcharttest;

namespace {

// The smallest chart the tests use: one top department and no users. Tests add users or further
// sections to the returned copy, so nothing carries over between them.
Json BaseChart(int aVersion)
{
    return { { "ocver", aVersion }, { "ocdomain", "b.com" },
        { "oclist", Json::array({ { { "nt", 0 }, { "nc", "000001" }, { "nn", "개발팀" } } }) } };
}

} // namespace

// The limit of three days is 72 hours: a chart stored 10 hours ago is used with no request, one
// stored 80 hours ago is still used but also asked for anew. With nothing stored, the chart is
// asked for and the version stays 0.
TEST_F(OrgChartTest, StoredChartIsTakenAndAskedAnewOnlyAfterThreeDays)
{
    struct Case {
        bool stored;
        int hoursAgo;
        int requests;
    };
    // The row without a stored chart has to come first, since nothing in the loop empties the
    // store again.
    for (const Case& c : { Case { false, 0, 1 }, Case { true, 10, 0 }, Case { true, 80, 1 } }) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored << ", " << c.hoursAgo << " h ago");
        // The log and the list of charts outlive each row's manager; left uncleared, the earlier
        // rows would count towards the later ones.
        server.clearLog();
        charts.clear();
        if (c.stored)
            StoreChart(BaseChart(3), c.hoursAgo);
        Start();
        EXPECT_EQ(ChartRequests(), c.requests);
        // Checked without waiting, so Start must not return before a small stored chart has been
        // taken.
        ASSERT_EQ(charts.size(), c.stored ? 1u : 0u);
        EXPECT_EQ(manager->getOrgChartVer(), c.stored ? 3 : 0);
        EXPECT_EQ(manager->getOrgChartDomain(), "b.com");
        manager.reset();
    }
}

TEST_F(OrgChartTest, NewerAnnouncedChartReplacesTheStoredOneAndIsReloaded)
{
    StoreChart(BaseChart(3), 1);
    Start();
    const QString url = SeedChart(BaseChart(5), "OC5");

    // Version 3 only equals the stored one, and an announcement has to be higher to cause a fetch.
    manager->recvNewOrgChart({ { "id", "OC3b" }, { "ocver", 3 }, { "fileurl", "http://never/" } });
    manager->recvNewOrgChart({ { "id", "OC5" }, { "ocver", 5 }, { "fileurl", url.toStdString() } });
    // The first of the two charts is the stored one taken in Start, the second the one fetched.
    ASSERT_TRUE(testsupport::waitUntil([&] { return charts.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(charts.back()["ocver"], 5);
    // The id comes from the announcement, as the chart itself carries none.
    EXPECT_EQ(manager->OrgID(), "OC5");
    // Only the newer version was fetched.
    EXPECT_EQ(server.log(0, "/talkex/reqdnauth").size(), 1u);

    QString id, fileUrl;
    int version = 0;
    const auto stored = store->loadOrgChart(id, fileUrl, version);
    ASSERT_TRUE(stored);
    EXPECT_EQ(id, "OC5");
    EXPECT_EQ(fileUrl, url);
    EXPECT_EQ(version, 5);

    // A second manager on the same store gets no announcement, so the single chart it reports can
    // only be the one the first manager saved.
    manager.reset();
    charts.clear();
    Start();
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_EQ(manager->getOrgChartVer(), 5);
}

TEST_F(OrgChartTest, ChartBuildsPluginsUrlsAlarmsAndContactPositions)
{
    const Json lee = { { "pver", 1 }, { "pname", "이영희" }, { "userid", "lee@b.com" } };
    // The contact exists before the chart is taken and its profile has no office data, so the
    // position and telephone checked at the end must come from the chart. The two are matched by
    // user id, as the chart's entry has no talk id.
    directory->parseProfile(QStringLiteral("T200"), fstFriend, &lee, dsOnline, usOnLine);
    Json chart = BaseChart(1);
    chart["oclist"].push_back(
        { { "nt", 1 }, { "userid", "lee@b.com" }, { "pos", "과장" }, { "tel", "02-123" } });
    chart["plugin"] = Json::array({
        { { "index", 1 }, { "icon", "m" }, { "caption", "메일" }, { "url", "http://gw/mail" },
            { "reqdir", 1 }, { "method", "get" }, { "isemail", 1 },
            { "paramstr", "user_id=%s|user_pw=%s|isrdp=%d|lang=ko" } },
        { { "index", 2 }, { "caption", "결재" }, { "url", "http://gw/sign" }, { "reqdir", 1 },
            { "method", "get" } }, // no icon: skipped
        { { "index", 3 }, { "icon", "d" }, { "caption", "문서" }, { "url", "http://gw/doc" }, { "reqdir", 0 },
            { "method", "post" } },
    });
    chart["groupware"] = { { "url", "http://gw/" }, { "gateurl", "http://gw/gate" } };
    chart["alarm"] = { { "url", "http://gw/a" }, { "paramstr", "" }, { "isall", "1" }, { "start", 7 },
        { "end", 9 } }; // no interval: not used
    StoreChart(chart, 1);
    Start();

    TGWPlugInItemList& plugins = manager->GWPluginList();
    ASSERT_EQ(plugins.Count(), 2);
    const TGWPlugInItem& mail = *plugins.GetItemObjects(0);
    // The bars become ampersands, the two %s take the MD5 of the user id and of the password in
    // that order, and %d becomes 0; text without a token, such as lang=ko, passes unchanged.
    EXPECT_EQ(
        mail.PluginParamStr, "user_id=" + MD5(kUserId) + "&user_pw=" + MD5(kPassword) + "&isrdp=0&lang=ko");
    EXPECT_TRUE(mail.PluginIsEmail);
    // The notice is built around the caption, and the particle follows its last syllable: 메일 ends
    // in a consonant and takes 이, 문서 ends in a vowel and takes 가.
    EXPECT_EQ(mail.PluginNotiMsg, "새메일이 도착했습니다");
    // A skipped entry leaves no gap, so position 1 holds the chart's third plugin.
    EXPECT_EQ(plugins.GetItemObjects(1)->PluginCaption, "문서");
    EXPECT_EQ(plugins.GetItemObjects(1)->PluginNotiMsg, "새문서가 도착했습니다");
    EXPECT_EQ(manager->GWPluginApis().GWGateUrl, "http://gw/gate");
    EXPECT_EQ(manager->AlarmCheckInfos().Count(), 0);
    EXPECT_EQ(manager->OfficeAutoLeave(), nullptr);

    const TBuddy* contact = directory->getBuddyByUserId(QStringLiteral("lee@b.com"));
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->OfficePos(), "과장");
    EXPECT_EQ(contact->OfficeTel(), "02-123");
}

TEST_F(OrgChartTest, AlarmListWinsOverAlarmAndCountUrlKindFollowsTheVendor)
{
    struct Case {
        int vendor;
        bool cedar;
    };
    // Only vendor 1 gets the Cedar kind of poller; 0 and 2 both get the other, so a test for any
    // nonzero vendor would fail on the last row.
    for (const Case& c : { Case { 1, true }, Case { 0, false }, Case { 2, false } }) {
        SCOPED_TRACE(c.vendor);
        Json chart = BaseChart(1);
        chart["ocvendor"] = c.vendor;
        chart["groupware"] = { { "counturl", "http://gw/count" } };
        // Complete with an interval, so it is not left out for lack of one. Were it added to the
        // list, the count below would be 3 instead of 2.
        chart["alarm"] = { { "url", "http://gw/a" }, { "paramstr", "" }, { "isall", "1" }, { "start", 7 },
            { "end", 9 }, { "interval", 5 } };
        chart["alarm-list"] = Json::array({ { { "url", "http://gw/a1" } }, { { "url", "http://gw/a2" } } });
        StoreChart(chart, 1);
        Start();
        EXPECT_EQ(manager->IsCedarGW(), c.cedar);
        ASSERT_EQ(manager->GWCountChkTimers().Count(), 1);
        TGWCountCheckTimer& poller = manager->GWCountChkTimers()[0];
        EXPECT_EQ(dynamic_cast<TGWCedarCountCheckTimer*>(&poller) != nullptr, c.cedar);
        // The chart gives no interval for the count address, so this is the default of 30 * 60000
        // = 1800000; the alarm's interval of 5 has no part in it.
        EXPECT_EQ(poller.GetInterval(), 30u * 60000);
        ASSERT_EQ(manager->AlarmCheckInfos().Count(), 2);
        EXPECT_EQ(manager->AlarmCheckInfos()[1].URL, "http://gw/a2");
        // The number in the id counts from one: index 1 gives checkalarm_2.
        EXPECT_EQ(manager->AlarmCheckInfos()[1].NotiId(), "checkalarm_2");
        manager.reset();
    }
}

TEST(FillUrlTokens, ReplacesOnlyLiteralTokensInOnePass)
{
    struct Case {
        const char* templ;
        QStringList values;
        const char* filled;
    };
    // In the second row the first value itself contains %s. Filling token by token over the result
    // would put x in there; a single pass leaves inserted text alone and gives x to the second
    // token. The other rows show that %d, %% and %20 stay, that a token without a value stays, and
    // that a spare value is dropped.
    const Case cases[] = {
        { "http://gw/cnt?id=%s", { "kim@b.com" }, "http://gw/cnt?id=kim@b.com" },
        { "a=%s&b=%s", { "%n%s%d", "x" }, "a=%n%s%d&b=x" },
        { "p=%d&q=%20%s&r=%%", { "v" }, "p=%d&q=%20v&r=%%" },
        { "%s/%s", { "only" }, "only/%s" },
        { "no tokens", { "v" }, "no tokens" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FillUrlTokens(QString::fromUtf8(c.templ), c.values), QString::fromUtf8(c.filled))
            << c.templ;
}

TEST_F(OrgChartTest, GroupwarePagesOpenOnlyHttpUrls)
{
    Start(false);
    struct Case {
        const char* url;
        const char* param;
        bool reqDir;
        const char* opened; // empty: nothing opens
    };
    const std::string base = server.baseUrl();
    // Parameters are joined with & when the address already has a query and with ? otherwise. The
    // ftp row shows that an address resolved by the server has to pass the scheme check too.
    const Case cases[] = {
        { "http://gw/p?x=1", "y=2", false, "http://gw/p?x=1&y=2" },
        { "https://gw/p", "y=2", false, "https://gw/p?y=2" },
        { "http://gw/p", "", false, "http://gw/p" },
        { "http://gw/a b", "", false, "http://gw/a%20b" },
        { "javascript:alert(1)", "", false, "" },
        { "file:///etc/passwd", "", false, "" },
        { "http://gw/r", "k=v", true, "http://gw/r?k=v" }, // resolved by the server
        { "ftp://gw/r", "k=v", true, "" },
    };
    // Answers come in the order the pages were asked for: once this page is
    // open, the one asked before it was taken.
    const QString marker = QStringLiteral("http://gw/marker");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        host->Opened.clear();
        manager->openGWWebPage(c.url, c.param, "p.html", c.reqDir, "get");
        if (c.reqDir) {
            // The server's answer is taken on a later turn of the main loop.
            EXPECT_TRUE(host->Opened.empty());
            manager->openGWWebPage(marker, "", "p.html", true, "get");
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return !host->Opened.empty() && host->Opened.back() == QUrl(marker); }));
            // Takes the marker off again, so the checks below see only what the row's own page
            // opened.
            host->Opened.pop_back();
        }
        if (*c.opened == 0) {
            EXPECT_TRUE(host->Opened.empty());
            continue;
        }
        ASSERT_EQ(host->Opened.size(), 1u);
        // Compared fully encoded because the default text form of a QUrl shows %20 as a plain
        // space.
        EXPECT_EQ(host->Opened[0].toString(QUrl::FullyEncoded), c.opened);
    }
    // A refused address is dropped silently; the message belongs to a failed answer from the
    // server, as scripted next.
    EXPECT_TRUE(messages.empty());

    server.script("/talkex/getgwitemurl", { { "result", 3 } });
    manager->openGWWebPage("http://gw/r", "k=v", "p.html", true, "get");
    EXPECT_TRUE(messages.empty());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !messages.empty(); }));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "페이지 호출에 실패하였습니다.");
}

// Several pages asked for in a row, the first answer held back by the server:
// each is answered in turn, a failure in its place among the pages opened.
TEST_F(OrgChartTest, ServerResolvedPagesAreTakenInTheOrderTheyWereAsked)
{
    Start(false);
    std::vector<size_t> openedAtMessage;
    // Takes the place of the fixture's handler, so it has to fill messages itself. The number of
    // pages open at that moment shows where the failure fell in the order.
    manager->setOnShowMessage([&](const QString& aText) {
        messages.push_back(aText);
        openedAtMessage.push_back(host->Opened.size());
    });
    // Scripted answers are used up one per request: the first page is delayed, the second fails,
    // and the third gets the server's usual answer.
    server.script("/talkex/getgwitemurl", { { "delayMs", 300 } });
    server.script("/talkex/getgwitemurl", { { "result", 3 } });
    for (const char* url : { "http://gw/first", "http://gw/second", "http://gw/third" })
        manager->openGWWebPage(url, "", "p.html", true, "get");
    ASSERT_TRUE(testsupport::waitUntil([&] { return host->Opened.size() == 2; }));
    EXPECT_EQ(host->Opened, (std::vector<QUrl> { QUrl("http://gw/first"), QUrl("http://gw/third") }));
    EXPECT_EQ(messages, std::vector<QString> { "페이지 호출에 실패하였습니다." });
    // One page was open when the failure was shown: after the first page, before the third.
    EXPECT_EQ(openedAtMessage, std::vector<size_t> { 1 });
    std::vector<std::string> asked;
    for (const Json& entry : server.log(0, "/talkex/getgwitemurl"))
        asked.push_back(entry["body"].value("url", ""));
    EXPECT_EQ(asked, (std::vector<std::string> { "http://gw/first", "http://gw/second", "http://gw/third" }));
}

// The main loop runs while the server holds the answer, and freeing the
// manager then cuts the request short: not waited out, not sent again, and
// nothing opens afterwards.
TEST_F(OrgChartTest, FreeingTheManagerCutsAHeldPageRequestShort)
{
    Start(false);
    server.script("/talkex/getgwitemurl", { { "delayMs", 60000 } });
    // A resend comes only from a manager that waited the request out.
    server.script(
        "/talkex/getgwitemurl", testsupport::StandInServer::optionalScript({ { "delayMs", 60000 } }));
    manager->openGWWebPage("http://gw/held", "", "p.html", true, "get");
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    // Waits for the timer, which proves the loop was turning, and for the request to reach the
    // server; freeing the manager earlier might find nothing to cut short.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return timerRan && server.log(0, "/talkex/getgwitemurl").size() == 1; }));
    manager.reset();
    EXPECT_EQ(server.log(0, "/talkex/getgwitemurl").size(), 1u);
    // Gives anything still queued for the main loop its chance to run, without which the two
    // checks below would prove little.
    QCoreApplication::processEvents();
    EXPECT_TRUE(host->Opened.empty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(OrgChartTest, FormPageIsPrivateEscapedAndRemovedWithTheManager)
{
    Start(false);
    // The form below goes to this host, and its user_id and user_pw come out as wms_email and
    // wms_passwd, while x keeps its name.
    manager->setWebMailHost(QStringLiteral("mail.b.com"));
    // Of the file name only the last part may survive, so the page cannot land outside the folder
    // chosen for it. The quote and angle brackets in the values would break the markup unless
    // escaped.
    manager->openGWWebPage(
        "https://mail.b.com/login", "user_id=abc&user_pw=de\"f&x=<1>", "../../form.html", false, "post");
    ASSERT_EQ(host->Opened.size(), 1u);
    ASSERT_TRUE(host->Opened[0].isLocalFile());
    const QString path = host->Opened[0].toLocalFile();
    EXPECT_TRUE(path.endsWith("/form.html"));
    EXPECT_FALSE(path.contains(".."));
    // The page holds the password in readable form, so only its owner may read it.
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    const std::string page = testsupport::readFile(path);
    EXPECT_NE(page.find("action=\"https://mail.b.com/login\""), std::string::npos);
    EXPECT_NE(page.find("name=\"wms_email\" value=\"abc\""), std::string::npos);
    EXPECT_NE(page.find("name=\"wms_passwd\" value=\"de&quot;f\""), std::string::npos);
    EXPECT_NE(page.find("name=\"x\" value=\"&lt;1&gt;\""), std::string::npos);

    // The scheme check covers posted forms as well: the count stays at the one page opened before.
    manager->openGWWebPage("javascript:x", "a=1", "other.html", false, "post");
    EXPECT_EQ(host->Opened.size(), 1u);

    // The manager owns the pages it writes; the path was copied beforehand so the file can be
    // looked for once the manager is gone.
    manager.reset();
    EXPECT_FALSE(QFile::exists(path));
}
