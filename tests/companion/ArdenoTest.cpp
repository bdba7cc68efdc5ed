// Ardeno run as a program, with this test playing the messenger's end of the
// link and a stand-in desktop notification service on a private bus.
#include "comm/notilink/NotiMgrRestSvr.h"
#include "tests/comm/notilink/NotiLinkTestSupport.h"
#include "tests/companion/NotificationBus.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using namespace notilinktest;
using testsupport::waitUntil;

namespace {

// Milliseconds allowed for the program to end, both after a close request and after a signal.
constexpr int kProcessEndMs = 10000;

QString ArdenoPath()
{
    // The program is expected in the same directory as the test executable.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Ardeno");
}

// Holds both ends that Ardeno talks to: the private bus, where its notices arrive, and the
// messenger's server, which counts announcements and collects clicks. A test starts Ardeno itself,
// after SetUp has made both.
class ArdenoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(bus.start(why)) << why.toStdString();
        messenger = std::make_unique<TNotiMgrRestSvr>(0, kToken);
        // With no port to listen on there is nothing Ardeno could announce itself to, so the test
        // is skipped rather than failed.
        if (!messenger->isActive())
            GTEST_SKIP() << "every port from 10010 to 10021 is held by another program";
        messenger->setOnNotiAppActiveEvent([this] { ++announcements; });
        messenger->setOnNotiEvent(
            [this](std::unique_ptr<TMsgNotiInfo> aNotiInfo) { clicks.push_back(std::move(aNotiInfo)); });
    }

    void TearDown() override
    {
        // Reached with a live process when an assertion ended the test early. It is killed and
        // waited for here, before the bus and messenger go away. The messenger may be null at this
        // point if SetUp failed, so it is not touched.
        if (ardeno.state() != QProcess::NotRunning) {
            ardeno.kill();
            ardeno.waitForFinished();
        }
    }

    // Passes on the token the messenger was built with; without a match the two ends refuse each
    // other's requests.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kNotiLinkTokenEnv), QString::fromLatin1(kToken));
        return environment;
    }

    // Starts Ardeno for the messenger's port and waits for its announcement
    // (a program start, so the bound is generous for a loaded machine).
    bool startArdeno(const QProcessEnvironment& aEnvironment)
    {
        ardeno.setProcessEnvironment(aEnvironment);
        ardeno.start(ArdenoPath(), { QString::number(messenger->HttpServerPort()) });
        // The count must be exactly 1, so this serves one start per test; the announcement also
        // tells the messenger which port to send its notices to.
        return ardeno.waitForStarted()
            && waitUntil([this] { return announcements == 1; }, std::chrono::seconds(20));
    }
    bool startArdeno() { return startArdeno(environment()); }

    // Asks Ardeno to close as the messenger does; true when it ended cleanly.
    // The bound only keeps a hung companion from holding the test up: the
    // close itself takes about 100 ms, far longer under a sanitizer.
    bool closeArdeno()
    {
        // A timeout, a crash and a non-zero exit code all give false, so callers need no further
        // check of how it ended.
        messenger->requestNotiAppClose();
        return ardeno.waitForFinished(kProcessEndMs) && ardeno.exitStatus() == QProcess::NormalExit
            && ardeno.exitCode() == 0;
    }

    // Returns as soon as there are enough calls, so a test that must rule out extra ones checks
    // the exact count itself.
    bool waitForCalls(const QString& aMethod, qsizetype aCount)
    {
        return waitUntil([&] { return bus.calls(aMethod).size() >= aCount; });
    }

    static TMsgNotiInfo notice(
        const QString& aUniqueId, const QString& aTitle, const QString& aBody, bool aSoundEnable)
    {
        TMsgNotiInfo info;
        info.UniqueId = aUniqueId;
        info.MsgTitle = aTitle;
        info.MsgBody = aBody;
        info.SoundEnable = aSoundEnable;
        return info;
    }

    TNotificationBus bus;
    std::unique_ptr<TNotiMgrRestSvr> messenger;
    QProcess ardeno;
    int announcements = 0;
    // Owns the record of each reported click, in order of arrival, so tests can inspect them after
    // the callback has returned.
    std::vector<std::unique_ptr<TMsgNotiInfo>> clicks;
};

TEST_F(ArdenoTest, AnnouncesTheNextFreePort)
{
    TPortHolder taken;
    // Blocks the port Ardeno would try first. With the messenger on 10010, 10011 is held and 10012
    // is expected, or a later one if other programs hold that too.
    taken.hold(messenger->HttpServerPort() + 1);
    int expected = messenger->HttpServerPort() + 2;
    while (expected <= kNotiLinkLastPort && !IsPortFree(expected))
        ++expected;
    if (expected > kNotiLinkLastPort)
        GTEST_SKIP() << "no free port above the messenger's up to " << kNotiLinkLastPort;

    ASSERT_TRUE(startArdeno());
    EXPECT_EQ(messenger->HttpClientPort(), expected);
    EXPECT_TRUE(closeArdeno());
}

TEST_F(ArdenoTest, ShowsReplacesAndReportsClicks)
{
    ASSERT_TRUE(startArdeno());
    // A long title with Hangul and brackets must arrive whole; the unique id likewise mixes a
    // space, ";", "#" and Hangul to show that the link leaves it unchanged.
    const QString longTitle = QStringLiteral("홍길동 (개발팀) ") + QString(30, u'가');
    ASSERT_TRUE(messenger->requestShowNoti(
        notice(QStringLiteral("room 1;#한"), longTitle, QStringLiteral("<b>굵게</b> & 끝"), false)));
    ASSERT_TRUE(waitForCalls(QStringLiteral("Notify"), 1));
    const QJsonObject first = bus.calls(QStringLiteral("Notify"))[0].toObject();
    EXPECT_EQ(first[QStringLiteral("summary")].toString(), longTitle);
    // The service reads the body as markup, so "<", ">" and "&" must be escaped for the user to
    // see them as typed; the title above goes out as it is.
    EXPECT_EQ(first[QStringLiteral("body")].toString(), QStringLiteral("&lt;b&gt;굵게&lt;/b&gt; &amp; 끝"));
    EXPECT_EQ(first[QStringLiteral("replaces_id")].toInt(), 0);
    // Sound off becomes this hint, while the later notices with sound on name a sound instead.
    EXPECT_TRUE(first[QStringLiteral("hints")][QStringLiteral("suppress-sound")].toBool());
    // "default" is the action key a desktop reports when the notice itself is clicked; without it
    // no click would come back.
    EXPECT_TRUE(first[QStringLiteral("actions")].toArray().contains(QStringLiteral("default")));
    const int firstId = first[QStringLiteral("id")].toInt();

    // The same unique id replaces the shown notice; another id gets its own.
    TMsgNotiInfo second
        = notice(QStringLiteral("room 1;#한"), QStringLiteral("두 번째"), QStringLiteral("본문"), true);
    second.LinkUrl = QStringLiteral("https://gw.example.test/view?id=1");
    ASSERT_TRUE(messenger->requestShowNoti(second));
    ASSERT_TRUE(
        messenger->requestShowNoti(notice(QStringLiteral("room 2"), QStringLiteral("다른 방"), {}, true)));
    ASSERT_TRUE(waitForCalls(QStringLiteral("Notify"), 3));
    const QJsonArray notifies = bus.calls(QStringLiteral("Notify"));
    // The replacement names the first notice's id and goes on under it, which is why the click
    // below uses firstId and yet returns the second record.
    EXPECT_EQ(notifies[1][QStringLiteral("replaces_id")].toInt(), firstId);
    EXPECT_EQ(notifies[1][QStringLiteral("hints")][QStringLiteral("sound-name")].toString(),
        QStringLiteral("message-new-instant"));
    EXPECT_EQ(notifies[2][QStringLiteral("replaces_id")].toInt(), 0);

    // A click comes back to the messenger with the newest record of that id.
    ASSERT_TRUE(bus.emitAction(uint(firstId)));
    ASSERT_TRUE(waitUntil([&] { return clicks.size() == 1; }));
    EXPECT_EQ(clicks[0]->UniqueId, QStringLiteral("room 1;#한"));
    EXPECT_EQ(clicks[0]->MsgTitle, QStringLiteral("두 번째"));
    EXPECT_EQ(clicks[0]->LinkUrl, second.LinkUrl);
    // A clicked notice is also withdrawn from the desktop by Ardeno.
    ASSERT_TRUE(waitForCalls(QStringLiteral("CloseNotification"), 1));
    EXPECT_EQ(bus.calls(QStringLiteral("CloseNotification"))[0][QStringLiteral("id")].toInt(), firstId);

    // Clicks on notices of other programs are not ours to report.
    ASSERT_TRUE(bus.emitAction(9999));
    const int otherId = notifies[2][QStringLiteral("id")].toInt();
    ASSERT_TRUE(bus.emitAction(uint(otherId)));
    ASSERT_TRUE(waitUntil([&] { return clicks.size() == 2; }));
    EXPECT_EQ(clicks[1]->UniqueId, QStringLiteral("room 2"));

    EXPECT_TRUE(closeArdeno());
}

// Local programs that feed connections to both ends a byte at a time hold
// neither the notice on its way to the desktop nor the click on its way back.
TEST_F(ArdenoTest, NoticesAndClicksPassWhileConnectionsDripIntoBothEnds)
{
    ASSERT_TRUE(startArdeno());
    std::vector<std::unique_ptr<TDrippingConnection>> drips;
    // The client port is Ardeno's end and the server port the messenger's; each gets two slow
    // connections, which stay open until the test ends, so the close request has to get past them
    // too.
    for (const int port : { messenger->HttpClientPort(), messenger->HttpServerPort() })
        for (int i = 0; i < 2; ++i) {
            drips.push_back(std::make_unique<TDrippingConnection>(port));
            ASSERT_TRUE(drips.back()->connected());
        }

    ASSERT_TRUE(messenger->requestShowNoti(
        notice(QStringLiteral("room 1"), QStringLiteral("이영희"), QStringLiteral("회의 자료"), true)));
    ASSERT_TRUE(waitForCalls(QStringLiteral("Notify"), 1));
    ASSERT_TRUE(bus.emitAction(uint(bus.calls(QStringLiteral("Notify"))[0][QStringLiteral("id")].toInt())));
    ASSERT_TRUE(waitUntil([&] { return clicks.size() == 1; }));
    EXPECT_EQ(clicks[0]->UniqueId, QStringLiteral("room 1"));
    EXPECT_TRUE(closeArdeno());
}

TEST_F(ArdenoTest, ARestartedNotificationServiceIsLearntAfresh)
{
    const auto field = [](const QJsonValue& aCall, const char* aName) { return aCall[QLatin1String(aName)]; };
    const auto show = [this](const char* aUniqueId, const char* aBody) {
        return messenger->requestShowNoti(
            notice(QString::fromLatin1(aUniqueId), QStringLiteral("제목"), QString::fromLatin1(aBody), true));
    };
    QString why;
    // This service offers no markup for the body, so "<1>" must reach it unescaped.
    ASSERT_TRUE(bus.restartService(why, { QStringLiteral("actions"), QStringLiteral("body") }))
        << why.toStdString();
    ASSERT_TRUE(startArdeno());
    ASSERT_TRUE(show("room A", "<1>"));
    ASSERT_TRUE(waitForCalls(QStringLiteral("Notify"), 1));
    EXPECT_EQ(
        field(bus.calls(QStringLiteral("Notify"))[0], "body").toString(), QStringLiteral("<1>")); // no markup

    // A new daemon numbers from 1 again and reads markup.
    ASSERT_TRUE(bus.restartService(why)) << why.toStdString();
    // Room B takes the new daemon's first number, the one room A had under the old daemon. Sending
    // room A with its remembered id would overwrite room B's notice.
    ASSERT_TRUE(show("room B", "<2>"));
    ASSERT_TRUE(show("room A", "3"));
    ASSERT_TRUE(waitForCalls(QStringLiteral("Notify"), 2));
    // A copy of the calls: the restart below empties the bus's record, but the old ids are still
    // needed after it.
    QJsonArray notifies = bus.calls(QStringLiteral("Notify"));
    EXPECT_EQ(field(notifies[0], "body").toString(), QStringLiteral("&lt;2&gt;"));
    EXPECT_EQ(field(notifies[1], "replaces_id").toInt(), 0); // room A's old id is room B's now
    EXPECT_NE(field(notifies[1], "id").toInt(), field(notifies[0], "id").toInt());

    // After the next restart, room B's old id names another program's notice.
    ASSERT_TRUE(bus.restartService(why)) << why.toStdString();
    // Comes before room C is shown, when Ardeno has no notice at this service. If it still mapped
    // the old id, room B would be reported as the first click.
    ASSERT_TRUE(bus.emitAction(uint(field(notifies[0], "id").toInt())));
    ASSERT_TRUE(show("room C", "4"));
    ASSERT_TRUE(waitForCalls(QStringLiteral("Notify"), 1));
    notifies = bus.calls(QStringLiteral("Notify"));
    ASSERT_TRUE(bus.emitAction(uint(field(notifies[0], "id").toInt())));
    ASSERT_TRUE(waitUntil([&] { return !clicks.empty(); }));
    EXPECT_EQ(clicks[0]->UniqueId, QStringLiteral("room C"));
    EXPECT_TRUE(closeArdeno());
    // Checked after Ardeno has ended, when it can no longer send a late report of the old id.
    EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(ArdenoTest, CloseRequestWithdrawsEverythingAndEnds)
{
    ASSERT_TRUE(startArdeno());
    ASSERT_TRUE(messenger->requestShowNoti(notice(QStringLiteral("a"), QStringLiteral("A"), {}, true)));
    ASSERT_TRUE(messenger->requestShowNoti(notice(QStringLiteral("b"), QStringLiteral("B"), {}, true)));
    // Both notices must be on the desktop before the close request, or there might be fewer than
    // two to withdraw.
    ASSERT_TRUE(waitForCalls(QStringLiteral("Notify"), 2));

    // On failure, the companion's own error output is added to the message.
    EXPECT_TRUE(closeArdeno()) << ardeno.readAllStandardError().toStdString();
    EXPECT_EQ(bus.calls(QStringLiteral("CloseNotification")).size(), 2);
}

TEST_F(ArdenoTest, SigtermWithdrawsEverythingAndEnds)
{
    ASSERT_TRUE(startArdeno());
    ASSERT_TRUE(messenger->requestShowNoti(notice(QStringLiteral("a"), QStringLiteral("A"), {}, true)));
    ASSERT_TRUE(waitForCalls(QStringLiteral("Notify"), 1));

    // Sends SIGTERM. Left unhandled, it would kill the process and QProcess would report a crash
    // exit, so the normal exit below shows that Ardeno shut itself down.
    ardeno.terminate();
    ASSERT_TRUE(ardeno.waitForFinished(kProcessEndMs));
    EXPECT_EQ(ardeno.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ardeno.exitCode(), 0);
    // No wait is needed here: the withdrawal must have been sent before the process ended.
    EXPECT_EQ(bus.calls(QStringLiteral("CloseNotification")).size(), 1);
}

TEST_F(ArdenoTest, RequestsWithoutTheTokenAreRefused)
{
    ASSERT_TRUE(startArdeno());
    const int port = messenger->HttpClientPort();
    // Well-formed notice fields, so that the missing or wrong token is what gets the request
    // refused.
    const std::string forged = MultipartBody({ { "uniqueId", "forged" }, { "msgtitle", "4100" } });
    EXPECT_EQ(RawPost(port, "/notinotify", forged, kMultipartType, QByteArray()), 403);
    EXPECT_EQ(RawPost(port, "/notinotify", forged, kMultipartType, QByteArrayLiteral("guess")), 403);
    // The close command needs the token as well; otherwise any local program could end the
    // companion.
    EXPECT_EQ(
        RawPost(port, "/notiappclose", MultipartBody({ { "cmd", "close" } }), kMultipartType, QByteArray()),
        403);

    // Still running and showing only what the messenger sends.
    ASSERT_TRUE(messenger->requestShowNoti(notice(QStringLiteral("real"), QStringLiteral("R"), {}, true)));
    ASSERT_TRUE(waitForCalls(QStringLiteral("Notify"), 1));
    const QJsonArray notifies = bus.calls(QStringLiteral("Notify"));
    // A forged notice that got through would have come before the real one and made this 2.
    ASSERT_EQ(notifies.size(), 1);
    EXPECT_EQ(notifies[0][QStringLiteral("summary")].toString(), QStringLiteral("R"));
    EXPECT_EQ(ardeno.state(), QProcess::Running);
    EXPECT_TRUE(closeArdeno());
}

TEST_F(ArdenoTest, WithoutASessionBusItStillAnnouncesItsPort)
{
    // The local variable hides the member function of the same name, hence the explicit this.
    QProcessEnvironment environment = this->environment();
    // Names a socket that does not exist, so connecting to the session bus fails while the link to
    // the messenger stays usable.
    environment.insert(
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    ASSERT_TRUE(startArdeno(environment));
    // True says that Ardeno took the request over the link, not that a notice appeared.
    EXPECT_TRUE(messenger->requestShowNoti(notice(QStringLiteral("a"), QStringLiteral("A"), {}, true)));
    EXPECT_TRUE(closeArdeno());
    // Read after the process has ended, so its whole error output is there.
    EXPECT_TRUE(ardeno.readAllStandardError().contains("notifications cannot show"));
    EXPECT_TRUE(bus.calls(QStringLiteral("Notify")).isEmpty());
}

TEST_F(ArdenoTest, EndsWithItsParent)
{
    // A parent shell that runs Ardeno and tells its pid, then dies.
    QProcess parent;
    testsupport::endWithTest(parent);
    QProcessEnvironment environment = this->environment();
    // The path travels as a variable that the shell expands inside quotes, so spaces in it do no
    // harm.
    environment.insert(QStringLiteral("ARDENO"), ArdenoPath());
    parent.setProcessEnvironment(environment);
    // The shell starts Ardeno in the background, prints its pid and then waits, which keeps it
    // alive as the parent until it is killed.
    parent.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"),
            QStringLiteral("\"$ARDENO\" %1 & echo $!; wait").arg(messenger->HttpServerPort()) });
    ASSERT_TRUE(parent.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return parent.canReadLine(); }));
    const qint64 pid = parent.readLine().trimmed().toLongLong();
    // toLongLong gives 0 for text that is no number, which would make the check at the end
    // meaningless.
    ASSERT_GT(pid, 0);
    // Ardeno must be fully up before its parent dies, so that the test covers a running companion
    // and not one still starting.
    ASSERT_TRUE(waitUntil([this] { return announcements == 1; }));

    // Kills the shell alone, which gets no chance to pass a signal on; Ardeno has to notice the
    // loss by itself.
    parent.kill();
    parent.waitForFinished();
    // The exe link is looked up rather than the process directory, because a dead process not yet
    // reaped keeps its directory while the link no longer resolves.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(QStringLiteral("/proc/%1/exe").arg(pid)); }));
}

} // namespace
