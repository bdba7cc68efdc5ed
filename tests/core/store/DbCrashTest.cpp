// The store's file survives the program being killed at any point.
#include "StoreTestSupport.h"

#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace storetest;

namespace {

constexpr int kRounds = 50;
constexpr int kBackupEvery = 100;

QString MessageId(int n)
{
    return QStringLiteral("ID0456%1").arg(n, 7, 10, QChar('0'));
}

// The child: stores messages one commit at a time, with a backup now and
// then, and reports each commit through the pipe until it is killed.
[[noreturn]] void WriteUntilKilled(const QString& folder, int reportFd)
{
    try {
        TTestDbMgr store(folder);
        for (int next = int(store.MessageIds().size());; ++next) {
            store.InsertMessage(MessageId(next), "RM$1", QDateTime::currentDateTime());
            if (next % kBackupEvery == kBackupEvery - 1)
                store.reqDBBackup(next, 0, QString(), QString(), true);
            if (write(reportFd, &next, sizeof next) != sizeof next)
                _exit(3);
        }
    } catch (...) {
    }
    _exit(2);
}

// Forks a writer (no store is open in this process then) and kills it with
// SIGKILL at a random point; returns the last commit it reported.
int RunAndKillWriter(const QString& folder, bool whileWriting, int killAfterMs, int acknowledged)
{
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return acknowledged;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        WriteUntilKilled(folder, fds[1]);
    }
    close(fds[1]);
    if (whileWriting) {
        pollfd first { fds[0], POLLIN, 0 };
        EXPECT_EQ(poll(&first, 1, 10000), 1) << "the writer reported nothing";
    }
    QThread::msleep(killAfterMs);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer ended by itself: " << status;
    int n = 0;
    while (read(fds[0], &n, sizeof n) == sizeof n)
        acknowledged = std::max(acknowledged, n);
    close(fds[0]);
    return acknowledged;
}

TEST(StoreCrashTest, EveryKillLeavesAnIntactFileWithAPrefixOfTheWrites)
{
    QTemporaryDir dir;
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> killAfterMs(0, 30);
    int acknowledged = -1;

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Every fifth kill lands anywhere from the start (opening, the first
        // schema); the others while the writer commits and backs up.
        acknowledged
            = RunAndKillWriter(AccountFolder(dir), round % 5 != 0, killAfterMs(random), acknowledged);

        TTestDbMgr store(AccountFolder(dir));
        ASSERT_TRUE(store.doDBSchemaCheck());
        {
            TLockGuard lock(store.SqlLock());
            TDbQuery check = store.Query("PRAGMA integrity_check");
            ASSERT_TRUE(check.Next());
            ASSERT_EQ(check.Text(0), "ok");
        }
        const QStringList ids = store.MessageIds();
        ASSERT_GE(ids.size(), acknowledged + 1) << "a reported commit was lost";
        for (int i = 0; i < ids.size(); ++i)
            ASSERT_EQ(ids[i], MessageId(i)) << "not a prefix of the writes";
        if (QFileInfo::exists(dir.filePath("QuenzaV2.db3.backup"))) {
            RawDb backup(dir.filePath("QuenzaV2.db3.backup"), SQLITE_OPEN_READONLY);
            ASSERT_EQ(backup.value("PRAGMA integrity_check"), "ok");
        }
    }
    EXPECT_GT(acknowledged, kBackupEvery);
}

} // namespace
