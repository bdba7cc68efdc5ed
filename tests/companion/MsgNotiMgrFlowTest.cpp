// The messenger's notification manager with the real companion: options,
// the click path back, and the companion's start and stop by process id.
#include "comm/notilink/FreedesktopNotiCenter.h"
#include "comm/notilink/MsgNotiMgr.h"
#include "comm/notilink/NotiMgrRestSvr.h"
#include "foundation/base/AppOption.h"
#include "foundation/client/ClientLib.h"
#include "tests/comm/notilink/NotiLinkTestSupport.h"
#include "tests/companion/NotificationBus.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

const QString kIdentifier = QLatin1String(TFreedesktopNotiCenter::kCompanionIdentifier);

// Runs a real manager and its companion on a private bus and a temporary home, counting
// announcements and keeping clicked notices in arrival order.
class MsgNotiMgrFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(bus.start(why)) << why.toStdString();
        // The skip takes both ports being held; one free port of the two is enough to go on.
        // TearDown still runs after a skip.
        if (!notilinktest::IsPortFree(kNotiLinkFirstPort)
            && !notilinktest::IsPortFree(kNotiLinkFirstPort + 1))
            GTEST_SKIP() << "the first ports of the link are held by another program";
    }
    void TearDown() override { FreeAppOption(); }

    // A manager whose companion has reported in.
    std::unique_ptr<TMsgNotiMgr> startManager()
    {
        // Usable once per test: announcements is not reset, so a second call would find it at 1
        // already and return before its own companion has reported in.
        auto manager = std::make_unique<TMsgNotiMgr>(nctAuto);
        manager->setOnNotiAppActiveEvent([this] { ++announcements; });
        manager->setOnMsgNotiOKClickEvent(
            [this](std::unique_ptr<TMsgNotiInfo> aNotiInfo) { clicks.push_back(std::move(aNotiInfo)); });
        if (!waitUntil([this] { return announcements == 1; }))
            return nullptr;
        return manager;
    }

    // 0 stands for no entry, so callers check for a value above 0. With several entries of this
    // identifier the first one wins.
    static qint64 companionPid()
    {
        for (const TRunningAppInfo& app : GetRunningApps())
            if (app.AppIdentifier == kIdentifier)
                return app.AppProcIdentifier;
        return 0;
    }

    void addNotice(TMsgNotiMgr& aManager, const QString& aRoomId, const QString& aTitle,
        const QString& aLinkUrl = QString())
    {
        aManager.addNotiMsg(ntMsg, aRoomId, aTitle, QStringLiteral("본문"), aLinkUrl,
            QDateTime::currentDateTime(), QImage(), QImage());
    }

    testsupport::TempHome home; // options and the registry of started programs
    TNotificationBus bus;
    int announcements = 0;
    std::vector<std::unique_ptr<TMsgNotiInfo>> clicks;
};

TEST_F(MsgNotiMgrFlow, OptionsGateNoticesAndClicksComeBack)
{
    AppOption().setOption(aotNoticeEnable, false);
    auto manager = startManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->NotiCenterType(), nctFreedesktopNotiCenter);
    // Kept now, because the process id is still needed after the manager and its registry entry
    // are gone.
    const qint64 pid = companionPid();
    ASSERT_GT(pid, 0);

    addNotice(*manager, QStringLiteral("room-off"), QStringLiteral("꺼짐"));
    AppOption().setOption(aotNoticeEnable, true);
    AppOption().setOption(aotNoticeSoundEnable, false);
    addNotice(*manager, QStringLiteral("room-1"), QStringLiteral("켜짐"),
        QStringLiteral("https://gw.example.test/a"));
    addNotice(
        *manager, QStringLiteral("room-2"), QStringLiteral("파일"), QStringLiteral("file:///etc/passwd"));
    // The notice raised while off was added first. Had it been sent, it would head the record, so
    // the count of 2 and the title at index 0 both rule it out.
    ASSERT_TRUE(waitUntil([&] { return bus.calls(QStringLiteral("Notify")).size() >= 2; }));
    const QJsonArray notifies = bus.calls(QStringLiteral("Notify"));
    ASSERT_EQ(notifies.size(), 2); // the notice raised while off never left the messenger
    EXPECT_EQ(notifies[0][QStringLiteral("summary")].toString(), QStringLiteral("켜짐"));
    EXPECT_TRUE(notifies[0][QStringLiteral("hints")][QStringLiteral("suppress-sound")].toBool());

    // Clicks reach the manager's handler with the room id; only web links survive.
    ASSERT_TRUE(bus.emitAction(uint(notifies[0][QStringLiteral("id")].toInt())));
    // The click on the notice with the file link still reaches the handler with its room id, but
    // LinkUrl arrives empty.
    ASSERT_TRUE(bus.emitAction(uint(notifies[1][QStringLiteral("id")].toInt())));
    ASSERT_TRUE(waitUntil([&] { return clicks.size() == 2; }));
    EXPECT_EQ(clicks[0]->UniqueId, QStringLiteral("room-1"));
    EXPECT_EQ(clicks[0]->NotiType, ntMsg);
    EXPECT_EQ(clicks[0]->LinkUrl, QStringLiteral("https://gw.example.test/a"));
    EXPECT_EQ(clicks[1]->UniqueId, QStringLiteral("room-2"));
    EXPECT_EQ(clicks[1]->LinkUrl, QString());

    // Freeing the manager ends the companion it started.
    manager.reset();
    // Checked without waiting, so the companion must have ended by the time reset() returns. The
    // exe link of an exited process no longer resolves, even before its parent reaps it.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1/exe").arg(pid)));
    EXPECT_FALSE(IsRunningApp(kIdentifier));
}

TEST_F(MsgNotiMgrFlow, CompanionLeftRunningIsStoppedBeforeANewOneStarts)
{
    // A companion of an earlier run, up and announced to its own messenger.
    const QByteArray oldToken = QByteArrayLiteral("old-run");
    // A high port keeps the old messenger off the first ports of the link, which SetUp wants free
    // for the new manager.
    TNotiMgrRestSvr oldMessenger(notilinktest::FreeHighPort(), oldToken);
    bool announced = false;
    oldMessenger.setOnNotiAppActiveEvent([&] { announced = true; });
    QProcess left;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kNotiLinkTokenEnv), QString::fromLatin1(oldToken));
    left.setProcessEnvironment(environment);
    left.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Ardeno"),
        { QString::number(oldMessenger.HttpServerPort()) });
    ASSERT_TRUE(left.waitForStarted() && waitUntil([&] { return announced; }));
    const qint64 leftPid = left.processId();
    // The test started this process itself, so it enters it in the registry, where the new manager
    // can find it by identifier.
    RegisterRunningApp(kIdentifier, leftPid);

    auto manager = startManager();
    ASSERT_TRUE(manager);
    // Stopped by its process id (and maybe reaped already while the manager started).
    EXPECT_TRUE(left.state() == QProcess::NotRunning || left.waitForFinished(5000));
    // QProcess reports a death by signal as CrashExit, so this demands that the companion left
    // through its own exit, with code 0.
    EXPECT_EQ(left.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(left.exitCode(), 0);
    const qint64 pid = companionPid();
    EXPECT_GT(pid, 0);
    // companionPid gives the first entry, so an old entry left ahead of the new one would show
    // leftPid here.
    EXPECT_NE(pid, leftPid);
}

} // namespace
