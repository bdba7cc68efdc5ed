/*
 * Runs the organisation chart manager's background timers (count pollers, attendance alarms and
 * the leave-office request) against a test HTTP server. A test stores a chart that describes the
 * timers, starts the manager, then wakes a timer by signal or pulse instead of waiting for its
 * schedule. The timer's request shows up in the server log, and its result comes back as badges,
 * counts or notices. Because timers work on threads of their own, tests wait for a visible effect
 * before the next step. Clock and idle time come from the fixture, so hours and days can be set at
 * will.
 */
#include "tests/core/orgchart/OrgChartTestSupport.h"

#include "foundation/client/ClientLib.h"

#include <algorithm>
#include <future>
#include <thread>

using namespace orgcharttest;

namespace {

Json ChartWith(int aVendor)
{
    return { { "ocver", 1 }, { "ocvendor", aVendor }, { "ocdomain", "b.com" } };
}

Json Menu(const char* aName, int aCount, const char* aLink)
{
    return { { "menuName", aName }, { "count", aCount }, { "linkUrl", aLink } };
}

// A poller that fetches nothing, with its schedule open to the test.
class TStepProbe : public TGWPelkoCountCheckTimer {
public:
    TStepProbe(TCreateKey aKey, TOrgChartMgr& aOwner)
        : TGWPelkoCountCheckTimer(aKey, aOwner, QString(), 30)
    {
        SetFirstInterval(600000); // never runs unless pulsed
    }
    using TGWPelkoCountCheckTimer::GetNextInterval;
};

} // namespace

class GWCountersTest : public OrgChartTest {
protected:
    // Looks the item up afresh on each call, so waiting code sees current values. The index must
    // exist in the stored chart; MenuChart() has 1 and 2.
    const TGWPlugInItem& Plugin(int aIndex) { return *manager->GWPluginList().FindObjByMenuIndex(aIndex); }

    bool WaitBadges(int aMail, int aDoc)
    {
        // Both badges must match at the same moment, so a half-applied reply does not end the
        // wait.
        return testsupport::waitUntil(
            [&] { return Plugin(1).BadgeCount == aMail && Plugin(2).BadgeCount == aDoc; },
            std::chrono::seconds(10));
    }

    // Mail and document buttons, counted by one poller of the mail menu.
    Json MenuChart() const
    {
        Json chart = ChartWith(gwCedar);
        chart["plugin"] = Json::array({
            { { "index", 1 }, { "icon", "m" }, { "caption", "메일" }, { "url", "http://gw/mail" },
                { "reqdir", 1 }, { "method", "get" }, { "isemail", 1 } },
            { { "index", 2 }, { "icon", "d" }, { "caption", "문서" }, { "url", "http://gw/doc" },
                { "reqdir", 1 }, { "method", "get" } },
        });
        chart["groupware"] = { { "counturl",
            Json::array({ { { "url", server.baseUrl() + "/gw/menucount?user=%s" }, { "interval", 30 },
                { "caption", "메일" } } }) } };
        return chart;
    }

    // A manager with one poller: of the menu kind (counting the mail button)
    // or of the mail-count kind; aCounts gets every count it delivers.
    void StartCounter(bool aMenuKind, std::vector<int>& aCounts)
    {
        Json chart = ChartWith(gwAlder);
        if (aMenuKind)
            chart = MenuChart();
        else
            chart["groupware"] = { { "counturl", server.baseUrl() + "/gw/mailcount" } };
        StoreChart(chart, 1);
        Start();
        // Both callbacks keep a reference to aCounts, so the manager must be freed before the
        // vector goes out of scope. The tests that use this do so at the end of each loop pass.
        manager->setOnGWPlugInItemUpdate([&aCounts](TGWPlugInItemList& aList) {
            aCounts.push_back(aList.FindObjByMenuIndex(1)->BadgeCount);
        });
        manager->setOnGWMsgCountEvent([&aCounts](int aCount) { aCounts.push_back(aCount); });
    }

    void SetCount(bool aMenuKind, int aCount)
    {
        // Changes only what the server will answer; a count reaches the test once a poller asks
        // again.
        if (aMenuKind)
            server.call("/gw/set", { { "menus", Json::array({ Menu("메일", aCount, "http://gw/mail") }) } });
        else
            server.call("/gw/set", { { "mailCount", aCount } });
    }

    // Frees the manager here; true when that was over within aBound.
    bool StopsWithin(std::chrono::seconds aBound)
    {
        // The manager is freed on the calling thread, which may block, so a second thread keeps
        // the time. If freeing takes longer than aBound, wait_for() times out and inTime stays
        // false, but the function still returns only after the manager is gone. Joining the
        // watcher before reading inTime makes sure its verdict is in.
        std::promise<void> stopped;
        std::atomic<bool> inTime { false };
        std::thread watch([&inTime, aBound, done = stopped.get_future()] {
            inTime = done.wait_for(aBound) == std::future_status::ready;
        });
        manager.reset();
        stopped.set_value();
        watch.join();
        return inTime;
    }

    const TNotice* FindNotice(const QString& aId, bool aClosed) const
    {
        // Shown and withdrawn notices are told apart by their Closed flag. The result is null
        // while none matches, so the call can serve directly as a wait condition.
        for (const TNotice& n : host->Notices)
            if (n.Id == aId && n.Closed == aClosed)
                return &n;
        return nullptr;
    }
};

TEST_F(GWCountersTest, MenuCountsSetBadgesAndOnlyLaterRisesNotify)
{
    const Json chart = MenuChart();
    server.call("/gw/set",
        { { "menus",
            Json::array({ Menu("메일", 2, "http://gw/mail"), Menu("문서", 1, "http://gw/doc2") }) } });
    StoreChart(chart, 1);
    Start();
    ASSERT_EQ(manager->GWCountChkTimers()[0].MenuIndex(), 1);

    manager->RcvNotiCountSig(0);
    ASSERT_TRUE(WaitBadges(2, 1));
    EXPECT_GE(itemUpdates, 1);
    EXPECT_EQ(Plugin(2).PluginUrl, "http://gw/doc2");
    EXPECT_EQ(manager->GWPluginList().GetTotalBadgeCount(), 3);
    EXPECT_TRUE(host->Notices.empty()) << "the counts at start notify nothing";
    const Json polls = server.log(0, "/gw/menucount");
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls[0]["query"], "user=kim@b.com");

    // Both rise: the mail box notifies, other plug-ins only when the option says so.
    server.call("/gw/set",
        { { "menus",
            Json::array({ Menu("메일", 5, "http://gw/mail"), Menu("문서", 4, "http://gw/doc2") }) } });
    // Mail rises from 2 to 5 and documents from 1 to 4, but only the mail button carries isemail
    // in the chart, so only it may notify.
    manager->RcvNotiCountSig(1);
    ASSERT_TRUE(WaitBadges(5, 4));
    const QString mailId = MakeGWPluginRoomID(QStringLiteral("메일"), 1);
    const QString docId = MakeGWPluginRoomID(QStringLiteral("문서"), 2);
    const TNotice* notice = FindNotice(mailId, false);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->Type, ntNotice);
    EXPECT_EQ(notice->Title, "메일");
    EXPECT_EQ(notice->Body, "새메일이 도착했습니다");
    EXPECT_EQ(FindNotice(docId, false), nullptr);

    // Read and hidden: the notices are withdrawn, the hidden item counts for nothing.
    server.call("/gw/set",
        { { "menus",
            Json::array({ Menu("메일", 0, "http://gw/mail"), Menu("문서", -1, "http://gw/doc2") }) } });
    manager->RcvNotiCountSig(0);
    ASSERT_TRUE(WaitBadges(0, -1));
    EXPECT_NE(FindNotice(mailId, true), nullptr);
    // The document item gets its closing call as well, although no notice was ever shown for it.
    EXPECT_NE(FindNotice(docId, true), nullptr);
    EXPECT_FALSE(Plugin(2).IsVisible());
    // A plain sum would give 0 + -1 = -1; the hidden item has to be left out.
    EXPECT_EQ(manager->GWPluginList().GetTotalBadgeCount(), 0);
}

TEST_F(GWCountersTest, MailCountIsFetchedFromTheServerResolvedPage)
{
    // This kind of poller makes two requests in turn: it asks the messaging server for the page
    // address, then fetches the count.
    Json chart = ChartWith(gwAlder);
    chart["groupware"] = { { "counturl", server.baseUrl() + "/gw/mailcount" } };
    server.call("/gw/set", { { "mailCount", 7 } });
    StoreChart(chart, 1);
    Start();

    manager->RcvNotiCountSig(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !mailCounts.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(mailCounts[0], 7);
    const Json resolve = server.log(0, "/talkex/getgwitemurl")[0]["body"];
    EXPECT_EQ(resolve["mcmd"], "gw");
    EXPECT_EQ(resolve["scmd"], "geturl");
    EXPECT_EQ(QString::fromStdString(resolve["paramstr"].get<std::string>()),
        "value=b.com&md5_id=" + MD5(kUserId) + "&md5_pw=" + MD5(kPassword));

    // The zero is delivered within the call itself, so no wait is needed here.
    manager->removeMsgCount();
    EXPECT_EQ(mailCounts.back(), 0);
    EXPECT_EQ(manager->MsgCount().GWMailCnt, 0);
}

TEST_F(GWCountersTest, PulseRestartsTheStepsAndASignalReachesOnlyItsMenu)
{
    Start(false);
    auto idle = TThreadTimer::Create<TStepProbe>(*manager);
    // A poller that was never pulsed already sits at its last step, so it uses the 30 minutes
    // given to its constructor: 30 * 60 * 1000 = 1800000 ms.
    EXPECT_EQ(idle->GetNextInterval(), 1800000u);
    EXPECT_EQ(idle->GetNextInterval(), 1800000u);

    TGWCountCheckTimerList pollers;
    for (int menu : { 1, 2 }) {
        auto probe = TThreadTimer::Create<TStepProbe>(*manager);
        probe->setMenuIndex(menu);
        // The list takes ownership, so from here on the probes are reached through it.
        pollers.Add(std::move(probe));
    }
    pollers.StartTimer();
    pollers.SendSig(2);
    // The signal sets the steps back to the start and the run it causes takes the first one,
    // leaving step 1 next. The other poller must stay at its last step.
    ASSERT_TRUE(testsupport::waitUntil([&] { return pollers[1].NextStepNo() == 1; }));
    EXPECT_EQ(pollers[0].NextStepNo(), TGWCountCheckTimer::kLastStep);

    // After the pulsed run (5 s taken): 10, 30 ... 600 s, then every 30 minutes.
    TStepProbe& pulsed = static_cast<TStepProbe&>(pollers[1]);
    // Disabled first because the test now takes the steps by hand; a run of the timer in between
    // would use one up and shift the list.
    pulsed.SetEnabled(false);
    std::vector<uint32_t> waits;
    for (int i = 0; i < 8; ++i)
        waits.push_back(pulsed.GetNextInterval() / 1000);
    EXPECT_EQ(waits, (std::vector<uint32_t> { 10, 30, 60, 120, 300, 600, 1800, 1800 }));
}

TEST_F(GWCountersTest, AlarmShowsAndClosesTheReminderOnTheMainThread)
{
    Json chart = ChartWith(gwAlder);
    // The bar in paramstr separates parameters and becomes an ampersand. The two %s take the
    // hashed user id and password, in that order, and ext goes in between: a=1, then e=2, then uid
    // and pwd.
    chart["alarm-list"] = Json::array({ { { "url", server.baseUrl() + "/gw/checkin?a=1" }, { "ext", "&e=2" },
        { "paramstr", "uid=%s|pwd=%s" }, { "isall", "0" }, { "start", 7 }, { "end", 9 },
        { "interval", 5 } } });
    StoreChart(chart, 1);
    Start();
    ASSERT_EQ(manager->AlarmCheckInfos().Count(), 1);
    TAlarmCheckTimer& alarm = manager->AlarmCheckInfos()[0];

    alarm.Pulsh();
    ASSERT_TRUE(testsupport::waitUntil([&] { return FindNotice("checkalarm_1", false); }));
    const TNotice& shown = *FindNotice("checkalarm_1", false);
    EXPECT_EQ(shown.Type, ntAlarm);
    EXPECT_EQ(shown.Title, "체크알람");
    EXPECT_EQ(shown.Body, "아직 출근체크를 하지 않으셨습니다.");
    const std::string query = server.log(0, "/gw/checkin")[0]["query"];
    EXPECT_EQ(QString::fromStdString(query), "a=1&e=2&uid=" + MD5(kUserId) + "&pwd=" + MD5(kPassword));

    // The same alarm now learns that the user has checked in, so its next run must withdraw the
    // notice it showed.
    server.call("/gw/set", { { "checkedIn", true } });
    alarm.Pulsh();
    EXPECT_TRUE(testsupport::waitUntil([&] { return FindNotice("checkalarm_1", true); }));
}

TEST_F(GWCountersTest, AlarmChecksOnlyWithinItsHours)
{
    Json chart = ChartWith(gwAlder);
    chart["alarm-list"] = Json::array({ { { "url", server.baseUrl() + "/gw/checkin?a=1" }, { "paramstr", "" },
        { "isall", "0" }, { "start", 7 }, { "end", 9 } } });
    StoreChart(chart, 1);
    Start();
    TAlarmCheckTimer& alarm = manager->AlarmCheckInfos()[0];
    // One timer thread runs the pulses in order: a request of an earlier run
    // would be logged before the one of the last.
    for (const QTime& time : { QTime(6, 59), QTime(9, 0), QTime(8, 59) }) {
        SetNow(QDateTime(QDate(2026, 3, 2), time));
        const int reads = clockReads;
        alarm.Pulsh();
        // Each run reads the clock, so a higher read count shows the pulse has looked at its time.
        // Moving the clock on sooner could let a run see the next time instead of its own.
        ASSERT_TRUE(testsupport::waitUntil([&] { return clockReads > reads; }));
    }
    ASSERT_EQ(server.waitRequests("/gw/checkin").size(), 1u);
    EXPECT_TRUE(testsupport::waitUntil([&] { return FindNotice("checkalarm_1", false); }));
    EXPECT_EQ(server.log(0, "/gw/checkin").size(), 1u);
}

TEST_F(GWCountersTest, StoppingTimersWhileAnAlarmIsUnderwayNeitherWaitsNorDeliversLate)
{
    // Covers two moments for stopping: with 0 ms the reply has already arrived, with 3000 ms the
    // request is still open.
    for (int delayMs : { 0, 3000 }) {
        SCOPED_TRACE(delayMs);
        server.clearLog();
        Json chart = ChartWith(gwAlder);
        chart["alarm-list"] = Json::array(
            { { { "url", server.baseUrl() + "/gw/checkin?a=1" }, { "paramstr", "" }, { "isall", "1" } } });
        StoreChart(chart, 1);
        Start();
        server.script("/gw/checkin", { { "delayMs", delayMs } });
        manager->AlarmCheckInfos()[0].Pulsh();
        if (delayMs == 0) // answered: the result waits for the main thread
            ASSERT_EQ(server.waitRequests("/gw/checkin").size(), 1u);
        else // still on its way when the manager goes
            ASSERT_TRUE(testsupport::waitUntil([&] { return !server.log(0, "/gw/checkin").empty(); }));

        manager.reset(); // joins the timer thread; a hang here is the fault
        // Waits a little for something that must not happen: a result left over from the freed
        // manager would show up as a notice in this time.
        EXPECT_FALSE(
            testsupport::waitUntil([&] { return !host->Notices.empty(); }, std::chrono::milliseconds(200)));
    }
}

// The leave-office request goes out once a day, whatever the groupware
// answers: a refusal or a lost connection is not sent again that day.
TEST_F(GWCountersTest, LeaveOfficeGoesOutOnceADayWhateverTheReply)
{
    Json chart = ChartWith(gwAlder);
    chart["attend"] = { { "url", server.baseUrl() + "/gw/leave?k=1" }, { "paramstr", "" },
        { "leave_hour", "18" }, { "time_lag", "1" } };
    StoreChart(chart, 1);
    // 19:00 is one hour past the leave_hour of 18.
    SetNow(QDateTime(QDate(2026, 3, 2), QTime(19, 0)));
    idleSeconds = 100;
    Start();
    TAutoLeaveOfficeTimer* leave = manager->OfficeAutoLeave();
    ASSERT_NE(leave, nullptr);
    EXPECT_EQ(leave->GetInterval(), 10000u);

    leave->Pulsh(); // takes the idle baseline
    // Idle time must not be raised until the baseline has been read, or the higher value would
    // become the baseline. Afterwards it stands 3601 seconds above it, one second more than an
    // hour.
    ASSERT_TRUE(testsupport::waitUntil([&] { return idleReads >= 2; }));
    idleSeconds = 100 + 3601;
    const Json replies[] = { { { "status", 500 } }, { { "action", "reset" } }, { { "status", 200 } } };
    size_t day = 0;
    for (const Json& reply : replies) {
        SCOPED_TRACE(reply.dump());
        const QDateTime evening(QDate(2026, 3, 2).addDays(qint64(day)), QTime(19, 0));
        SetNow(evening);
        server.script("/gw/leave", reply);
        leave->Pulsh();
        // The send date is set to that evening even for the 500 and the reset connection, which is
        // what blocks a second request on the same day.
        ASSERT_TRUE(testsupport::waitUntil([&] { return leave->SendDate() == evening; }));
        ++day;
        // The log is not cleared between days, so it must hold 1, 2 and then 3 requests.
        ASSERT_EQ(server.log(0, "/gw/leave").size(), day);

        const int reads = clockReads;
        // A wrong second request would not be caught at once, but it would make the next count too
        // high: the following day's, or the final one after the loop.
        leave->Pulsh(); // the same day: nothing more goes out
        ASSERT_TRUE(testsupport::waitUntil([&] { return clockReads > reads; }));
    }
    // A fourth evening, 5 March, since day is 3 by now. Its request proves that the timer still
    // works after the refusals, and the total must be exactly 4.
    SetNow(QDateTime(QDate(2026, 3, 2).addDays(qint64(day)), QTime(19, 0)));
    leave->Pulsh();
    const Json sent = server.waitRequests("/gw/leave", int(day) + 1);
    ASSERT_EQ(sent.size(), day + 1) << "one request a day, the refused ones included";
    EXPECT_EQ(QString::fromStdString(sent[0]["query"].get<std::string>()),
        "k=1&user_id=" + MD5(kUserId) + "&user_pw=" + MD5(kPassword) + "&attend_type=2");
}

// A count request that fails changes no count, even when the failed reply's
// body reads as one, and the poller goes on: the next answer is taken.
TEST_F(GWCountersTest, FailedCountReplyChangesNothingAndPollingGoesOn)
{
    struct Case {
        bool menuKind;
        const char* failingPath;
        std::string failedBody;
        int tries; // the messaging server's REST client sends a failed request once more
    };
    // The failing bodies that can be read as a count say 9, a number the server is never set to,
    // so a 9 in the results can only come from a failed reply.
    const Case cases[] = {
        { true, "/gw/menucount",
            Json { { "status", "SUCCESS" }, { "menu", Json::array({ Menu("메일", 9, "x") }) } }.dump(), 1 },
        { false, "/gw/mailcount", "9", 1 },
        { false, "/talkex/getgwitemurl", "", 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingPath);
        server.clearLog();
        std::vector<int> counts;
        StartCounter(c.menuKind, counts);
        // Delivers a known count of 2 first, so there is a value the failure could wrongly change.
        SetCount(c.menuKind, 2);
        manager->RcvNotiCountSig(0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !counts.empty(); }));

        // The failure is scripted for as many requests as one poll sends. For the address request
        // that is two; with only one, the repeat would succeed and the poll would not fail at all.
        server.script(c.failingPath,
            { { "status", 500 },
                { "rawB64", QByteArray::fromStdString(c.failedBody).toBase64().toStdString() } },
            c.tries);
        SetCount(c.menuKind, 5);
        manager->RcvNotiCountSig(0);
        // Waits until the failed replies are in the log, so that the next signal starts a new poll
        // after the failure. Entries without a status count as 0 and so do not match.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            const Json requests = server.log(0, c.failingPath);
            return std::count_if(requests.begin(), requests.end(), [](const Json& aEntry) {
                return aEntry.value("status", 0) == 500;
            }) == c.tries;
        }));
        manager->RcvNotiCountSig(0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return counts.back() == 5; }));
        // Unchanged counts may come again; a failed reply's count never comes.
        counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
        // Repeats next to each other were merged, so 2, 2, 5 passes as 2, 5, but a 9 in between
        // would remain and fail the comparison.
        EXPECT_EQ(counts, (std::vector<int> { 2, 5 }));
        manager.reset();
    }
}

// The manager stops at once while a count request hangs, at whichever
// request the poller is waiting.
TEST_F(GWCountersTest, StoppingWhileACountRequestHangsDoesNotWaitForIt)
{
    struct Case {
        bool menuKind;
        const char* hangingPath;
    };
    // The menu poller has a single request to hang in. The mail-count poller has two, the address
    // request and the count request, and each gets its own pass.
    for (const Case& c : { Case { true, "/gw/menucount" }, Case { false, "/talkex/getgwitemurl" },
             Case { false, "/gw/mailcount" } }) {
        SCOPED_TRACE(c.hangingPath);
        server.clearLog();
        std::vector<int> counts;
        StartCounter(c.menuKind, counts);
        SetCount(c.menuKind, 3);
        server.script(c.hangingPath, { { "delayMs", 60000 } });
        manager->RcvNotiCountSig(0);
        // The request must have reached the server before the manager is freed; otherwise nothing
        // would be hanging and the stop would prove nothing.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !server.log(0, c.hangingPath).empty(); }));

        // Far below the request's own time-out: only a cut-short request stops in time.
        EXPECT_TRUE(StopsWithin(std::chrono::seconds(5)));
    }
}
