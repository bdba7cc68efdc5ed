// The private bus and its stand-in service end with the test that started
// them, also when it dies, so no helper keeps the test runner's pipe open.
#include "tests/companion/NotificationBus.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr const char* kDyingChildEnv = "QUENZA_DYING_BUS_CHILD";

} // namespace

// Run by the test below in a process of its own: starts the helpers, tells
// their ids and dies as a crashed or timed-out test does.
TEST(NotificationBusChild, DiesWithItsHelpersRunning)
{
    if (!qEnvironmentVariableIsSet(kDyingChildEnv))
        GTEST_SKIP() << "run by NotificationBus.HelpersEndWhenTheTestDies";
    TNotificationBus bus;
    QString why;
    ASSERT_TRUE(bus.start(why)) << why.toStdString();
    for (const qint64 pid : bus.helperPids())
        std::printf("helper %lld\n", static_cast<long long>(pid));
    std::fflush(stdout);
    kill(getpid(), SIGKILL);
}

TEST(NotificationBus, HelpersEndWhenTheTestDies)
{
    QProcess child;
    testsupport::endWithTest(child);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kDyingChildEnv), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=NotificationBusChild.DiesWithItsHelpersRunning") });
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    QList<qint64> helpers;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
        if (line.startsWith("helper "))
            helpers << line.mid(7).toLongLong();
    ASSERT_EQ(helpers.size(), 2);
    for (const qint64 pid : helpers) {
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(testsupport::waitUntil([pid] {
            return !QFile::exists(QStringLiteral("/proc/%1/exe").arg(pid));
        })) << pid;
    }
}
