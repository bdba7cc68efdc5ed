#include "foundation/client/ClientLib.h"
#include "tests/foundation/client/QtPrinters.h"

#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stand-in xdg-open; failures of the openers are collected.
class FakeOpener : public testing::Test {
protected:
    void SetUp() override
    {
        // The handler captures the fixture, so TearDown has to clear it before failed_ goes away.
        SetShellOpenFailedEvent([this](const QString& aTarget) { failed_.append(aTarget); });
    }
    void TearDown() override { SetShellOpenFailedEvent({}); }

    QStringList openedArgs() const { return opener_.opened(); }
    bool waitOpened(qsizetype aLines) const { return opener_.waitOpened(aLines); }

    // Declared before opener_, whose initialiser uses the path of this home.
    testsupport::TempHome home_;
    testsupport::TFakeOpener opener_ { home_.path() };
    QStringList failed_;
};

TEST_F(FakeOpener, FilesOpenByAbsolutePath)
{
    // The relative name starts with a dash and would read as options if passed on as it is; the
    // absolute path cannot. The working folder belongs to the whole process, so it is put back
    // before the first assertion that can end the test.
    const QString saved = QDir::currentPath();
    QDir::setCurrent(home_.path());
    EXPECT_EQ(ShellFileOpen("-rf now.txt"), 0);
    QDir::setCurrent(saved);
    ASSERT_TRUE(waitOpened(1));
    EXPECT_EQ(openedArgs(), QStringList { home_.file("-rf now.txt") });
}

TEST_F(FakeOpener, OnlyWebAndMailUrlsOpen)
{
    ShellURLOpen("https://example.com/a b?q=한");
    // Waiting after each accepted URL keeps the log in the order of the calls, as the openers run
    // on their own.
    ASSERT_TRUE(waitOpened(1));
    ShellURLOpen("mailto:kim@example.com");
    ASSERT_TRUE(waitOpened(2));
    ShellURLOpen("file:///etc/passwd");
    ShellURLOpen("javascript:alert(1)");
    ShellURLOpen("--help");
    // A refused URL leaves nothing to wait for, so one more accepted URL follows the three refused
    // ones. Its line is the third in the log, and the exact list below then shows that the refused
    // ones added none.
    ShellURLOpen("https://example.com/last");
    ASSERT_TRUE(waitOpened(3));
    EXPECT_EQ(openedArgs(),
        (QStringList {
            "https://example.com/a%20b?q=%ED%95%9C", "mailto:kim@example.com", "https://example.com/last" }));
    EXPECT_TRUE(failed_.isEmpty()) << "a refused URL is logged, not reported as the desktop's failure";
}

TEST_F(FakeOpener, RevealWithoutAFileManagerOpensTheFolder)
{
    // With no bus at this address no file manager can be asked to select the file, which leaves
    // opening the folder itself. The expected path has lost the trailing slash.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ShellOpenStore(home_.path() + "/", "some file.txt");
    ASSERT_TRUE(waitOpened(1));
    EXPECT_EQ(openedArgs(), QStringList { home_.path() });
}

// Without a desktop session xdg-open keeps the browser in the foreground until
// the user closes it: the caller goes on meanwhile.
TEST_F(FakeOpener, OpenersReturnWhileTheApplicationStillRuns)
{
    const QString hold = home_.file("hold");
    ASSERT_EQ(::mkfifo(QFile::encodeName(hold).constData(), 0600), 0);
    opener_.setHold(hold);
    const std::function<void()> opens[] = {
        [] { ShellURLOpen("https://example.com/"); },
        [&] { EXPECT_EQ(ShellFileOpen(home_.file("report.pdf")), 0); },
    };
    for (const auto& open : opens) {
        // Drops the previous round's log, whose lines would satisfy both waits at once.
        QFile::remove(opener_.log());
        open();
        ASSERT_TRUE(waitOpened(1));
        EXPECT_FALSE(openedArgs().contains("ended")) << "the call waited for the application to end";
        // Writers open only while the opener reads; closing ends its wait.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            // A non-blocking open for writing fails while the FIFO has no reader, so the attempt
            // is repeated until the opener has reached its wait.
            const int fd = ::open(QFile::encodeName(hold).constData(), O_WRONLY | O_NONBLOCK);
            return fd >= 0 && ::close(fd) == 0;
        }));
        ASSERT_TRUE(testsupport::waitUntil([&] { return openedArgs().contains("ended"); }));
    }
    EXPECT_TRUE(failed_.isEmpty());
}

// An opener that finds no application (or none at all) is reported once, with
// what was to be opened; one that succeeds is not.
TEST_F(FakeOpener, AnOpenerThatFailsIsReportedOnce)
{
    struct TCase {
        const char* Name;
        int Exit; // of the stand-in; -1: no xdg-open in PATH
        int Started;
        bool Reported;
    };
    // Started is the result of the call and tells only whether an opener could be started: with
    // exit code 3 or 4 it is still 0, and the failure arrives later through the event. Without
    // xdg-open the call itself gives -1, and the event comes as well.
    const TCase cases[] = {
        { "no application", 3, 0, true },
        { "action failed", 4, 0, true },
        { "opened", 0, 0, false },
        { "no opener", -1, -1, true },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        failed_.clear();
        opener_.setInstalled(c.Exit >= 0);
        opener_.setExitCode(c.Exit);
        const QString file = home_.file(QStringLiteral("문서 %1.hwp").arg(c.Name));
        EXPECT_EQ(ShellFileOpen(file), c.Started);
        // Reports come only after an opener has ended, so comparing earlier could miss one, or a
        // second one.
        ASSERT_TRUE(testsupport::TFakeOpener::waitOpenersEnded());
        EXPECT_EQ(failed_, c.Reported ? QStringList { file } : QStringList());
    }
}

TEST(ShellExec, ArgumentsReachTheProgramUnchanged)
{
    testsupport::TempHome home;
    // The raw string needs its own delimiter because the name contains a bracket followed by a
    // quote, which would end a plain one. A shell would act on the quotes, the $() and the
    // semicolon; touch must create exactly this name.
    const QString name = home.file(R"n(it's "$(rm -rf x)"; a b.txt)n");
    EXPECT_EQ(ShellExec("touch", { name }), 0);
    EXPECT_TRUE(QFile::exists(name));
    // An exit code is passed through, here 1, and -1 stands for a program that could not be
    // started.
    EXPECT_EQ(ShellExec("false", {}), 1);
    EXPECT_EQ(ShellExec("/nonexistent/program", {}), -1);
}

TEST(RunningApps, KillSignalsOnlyTheFirstInstance)
{
    testsupport::TempHome home;
    QProcess first, second;
    testsupport::endWithTest(first);
    testsupport::endWithTest(second);
    first.start("sleep", { "30" });
    second.start("sleep", { "30" });
    ASSERT_TRUE(first.waitForStarted() && second.waitForStarted());
    EXPECT_FALSE(IsRunningApp("org.quenza.ardeno"));

    // Identifiers are compared without regard to case: registration, lookup and kill each spell
    // this one differently.
    RegisterRunningApp("org.quenza.Ardeno", first.processId());
    RegisterRunningApp("org.quenza.Ardeno", second.processId());
    EXPECT_TRUE(IsRunningApp("ORG.quenza.ARDENO"));
    ASSERT_EQ(GetRunningApps().size(), 2u);
    // The name comes from the process itself, not from the identifier it was registered under.
    EXPECT_EQ(GetRunningApps()[0].AppName, "sleep");

    KillNotiCenterApp("org.quenza.ardeno");
    // Waiting also reaps the child; until then its process id would still exist and the entry
    // could pass for a running app.
    ASSERT_TRUE(first.waitForFinished(5000));
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit); // ended by the signal
    EXPECT_EQ(second.state(), QProcess::Running);
    EXPECT_TRUE(IsRunningApp("org.quenza.ardeno")); // the ended one is dropped
    EXPECT_EQ(GetRunningApps().size(), 1u);

    second.kill();
    second.waitForFinished();
    EXPECT_FALSE(IsRunningApp("org.quenza.ardeno"));
}

// A second messenger, or a test's station, runs with a home of its own beside
// the first one and shares the user's runtime folder with it: each home finds
// and stops only the programs that a program of its own home started.
TEST(RunningApps, EachHomeStopsOnlyWhatItsOwnProgramsStarted)
{
    testsupport::TempHome home; // its runtime folder serves both homes
    QProcess ours, theirs;
    testsupport::endWithTest(ours);
    testsupport::endWithTest(theirs);
    ours.start("sleep", { "30" });
    theirs.start("sleep", { "30" });
    ASSERT_TRUE(ours.waitForStarted() && theirs.waitForStarted());
    RegisterRunningApp("org.quenza.ardeno", ours.processId());

    const QByteArray ownData = qgetenv("XDG_DATA_HOME");
    // Another data folder makes this process act as a second home, while the runtime folder stays
    // the same. The first home's entry must then be out of sight, although it lies in the same
    // runtime folder.
    qputenv("XDG_DATA_HOME", home.file("other-data").toUtf8());
    EXPECT_FALSE(IsRunningApp("org.quenza.ardeno"));
    RegisterRunningApp("org.quenza.ardeno", theirs.processId());
    KillNotiCenterApp("org.quenza.ardeno");
    EXPECT_TRUE(theirs.waitForFinished(5000));
    // Back to the first home before its registry is read below. The checks in between do not end
    // the test, so a failing one cannot skip this.
    qputenv("XDG_DATA_HOME", ownData);

    EXPECT_EQ(ours.state(), QProcess::Running);
    ASSERT_EQ(GetRunningApps().size(), 1u);
    EXPECT_EQ(GetRunningApps()[0].AppProcIdentifier, ours.processId());
}

// The registry's folders are the user's alone, and a link planted where the
// registry's folder belongs is not followed.
TEST(RunningApps, TheRegistryIsPrivateAndFollowsNoPlantedLink)
{
    testsupport::TempHome home;
    QProcess program;
    testsupport::endWithTest(program);
    program.start("sleep", { "30" });
    ASSERT_TRUE(program.waitForStarted());
    const QString registry = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("quenza-apps");
    const QString elsewhere = home.file("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The link stands where the registry folder would be created and points to a folder that must
    // stay empty.
    ASSERT_TRUE(QFile::link(elsewhere, registry));

    RegisterRunningApp("org.quenza.ardeno", program.processId());
    EXPECT_FALSE(IsRunningApp("org.quenza.ardeno"));
    // Hidden is named because the default filter would pass over dot files and call the folder
    // empty.
    EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    // Removes the link, not its target; with the place free, the same registration now works.
    ASSERT_TRUE(QFile::remove(registry));
    RegisterRunningApp("org.quenza.ardeno", program.processId());
    EXPECT_TRUE(IsRunningApp("org.quenza.ardeno"));
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFileInfo top(registry);
    // Qt also reports what the current user may do, which repeats the owner's bits here. Masking
    // that out leaves owner, group and others, so equality means mode 0700.
    EXPECT_EQ(top.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), ownerOnly);
    for (const QFileInfo& folder : QDir(registry).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        EXPECT_EQ(folder.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), ownerOnly);
}

TEST(FileSize, FullSizesBeyondFourGigabytes)
{
    testsupport::TempHome home;
    // Starts filled, to show that a successful call clears an earlier error.
    QString error = "stale";
    // 3 GiB is beyond a signed 32-bit number and 5 GiB beyond an unsigned one, where it would come
    // out as 1 GiB.
    for (const qint64 size : { qint64(0), qint64(3) << 30, qint64(5) << 30 }) {
        QFile file(home.file(QString::number(size)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size)); // sparse
        file.close();
        EXPECT_EQ(getFileSize(file.fileName(), error), size);
        EXPECT_TRUE(error.isEmpty());
    }
    EXPECT_EQ(getFileSize(home.file("missing"), error), -1);
    EXPECT_FALSE(error.isEmpty());
}

TEST(Identity, VersionAndUser)
{
    EXPECT_FALSE(GetVersion().isEmpty());
    EXPECT_EQ(GetVersionForDisp(), GetVersion());
    EXPECT_FALSE(GetOSUserName().isEmpty());
}

// Without an X display the idle time comes from the desktop's screen saver
// service on the session bus: a private bus with a stand-in here, asked by a
// probe that starts on that bus as its session bus.
TEST(Identity, IdleSecondsFromTheScreenSaverRoundedHalfToEven)
{
    testsupport::PrivateBus bus;
    QString why;
    ASSERT_TRUE(bus.start(why)) << why.toStdString();
    const QString screenSaver = QStringLiteral(QUENZA_SCREENSAVER_SERVICE);
    ASSERT_TRUE(bus.startService(screenSaver, why, { "2500", "3500", "1499", "0" })) << why.toStdString();

    QProcess probe;
    testsupport::endWithTest(probe);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(QUENZA_IDLE_PROBE), {});
    ASSERT_TRUE(probe.waitForStarted()) << probe.errorString().toStdString();
    // One newline asks the probe once and it answers with one line. Output may come in parts, so
    // reading goes on until a whole line is there; after 10 seconds without any the result is
    // empty and the comparison fails.
    const auto idleSeconds = [&probe] {
        probe.write("\n");
        while (!probe.canReadLine() && probe.waitForReadyRead(10000)) { }
        return probe.readLine().trimmed();
    };
    for (const char* expected : { "2", "4", "1", "0" })
        EXPECT_EQ(idleSeconds(), expected);

    ASSERT_TRUE(bus.stopService(screenSaver, why)) << why.toStdString();
    EXPECT_EQ(idleSeconds(), "0") << "no screen saver: never idle";
    // The end of its input is what makes the probe finish.
    probe.closeWriteChannel();
    EXPECT_TRUE(probe.waitForFinished());
}

} // namespace
