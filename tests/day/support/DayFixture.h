#pragma once
// The desktop of a user's day: an X server of its own (Xvfb), a private
// session bus with the stand-in notification service, the stand-in messaging
// server with the demo organisation, and Quenza programs (each with its own
// home) driven through the test hook inside them. Every process ends with the
// test, also when the test binary is killed; a failed test prints what each
// program wrote to stderr.
#include "tests/companion/NotificationBus.h"
#include "tests/day/support/HookClient.h"
#include "tests/support/StandInServer.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <memory>

namespace daytest {

// The demo user's sign-in code (the code screen takes five digits).
inline constexpr const char* kDemoCode = "24680";

// An X server of its own on a free display; it ends with the test.
class TXvfb {
public:
    TXvfb() = default;
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;
    ~TXvfb();

    bool start(QString& aWhy);
    // ":N", once started.
    const QString& display() const { return FDisplay; }

private:
    QProcess FProcess;
    QString FDisplay;
};

// How long a sign-in screen may take to come up.
inline constexpr auto kSignInWait = std::chrono::seconds(60);

// Signs in through the sign-in and code screens of the program behind aHook
// and waits for the main screen (aMainScreenWait: a session that starts slowly).
void SignInWithCode(THookClient& aHook, const std::string& aUserId, const std::string& aCode,
    std::chrono::milliseconds aMainScreenWait = kSignInWait);

// One running Quenza with its home and the hook's client.
class TQuenza {
public:
    TQuenza(QString aName, const QString& aRoot);
    TQuenza(const TQuenza&) = delete;
    TQuenza& operator=(const TQuenza&) = delete;
    ~TQuenza();

    // Starts the program on aDisplay against the server and connects to its
    // hook; aOptions are more lines of its option.ini ("Key=value").
    bool start(const QString& aDisplay, const testsupport::StandInServer& aServer, QString& aWhy,
        const QStringList& aOptions = {});

    const QString& name() const { return FName; }
    THookClient& hook() { return FHook; }
    // The home's documents folder (where exports and downloads go).
    QString documentsDir() const;
    QString stderrText() const;
    // Its log files, oldest first, one after the other.
    QString logText() const;
    bool running() const { return FProcess.state() != QProcess::NotRunning; }
    qint64 pid() const { return FProcess.processId(); }
    // Waits until the program has ended by itself; false while it still runs.
    bool waitEnded(std::chrono::milliseconds aTimeout);
    // Ends the program as a desktop session's end does (SIGTERM) and waits
    // until it is gone; false while it still runs.
    bool end(std::chrono::milliseconds aTimeout);
    // How it ended: its exit code, -1 when it crashed or was killed.
    int exitCode() const { return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1; }

private:
    QString FName;
    QString FRoot;
    QProcess FProcess;
    THookClient FHook;
};

class TDayTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts one more Quenza (aName names its home and its screenshots);
    // aOptions are more lines of its option.ini ("Key=value").
    TQuenza& startQuenza(const QString& aName, const QStringList& aOptions = {});

    // Signs in through the sign-in and code screens and waits for the main screen.
    void signInWithCode(TQuenza& aQuenza, const std::string& aUserId, const std::string& aCode);
    // Gives a demo colleague a sign-in code of their own (the demo seeds only
    // the demo user's); returns their e-mail address.
    std::string giveCode(const std::string& aTalkId, const std::string& aMailName, const std::string& aName,
        const std::string& aCode);

    // Saves the window holding aTarget as <build>/day-screens/<aStep>.png.
    void shot(TQuenza& aQuenza, const Json& aTarget, const std::string& aStep);

    // The notification service's calls (optionally of one method), oldest first.
    QJsonArray notices(const QString& aMethod = QStringLiteral("Notify")) const
    {
        return FBus.calls(aMethod);
    }
    bool clickNotice(uint aId) const { return FBus.emitAction(aId); }

    testsupport::StandInServer& server() { return *FServer; }
    const Json& demoLogin() const { return FDemoLogin; }
    // The X display the programs run on (":N").
    const QString& display() const { return FXvfb.display(); }

private:
    // Saves every window of aQuenza as it was when the test failed.
    void shotWindows(TQuenza& aQuenza);

    QTemporaryDir FRoot;
    TXvfb FXvfb;
    TNotificationBus FBus;
    std::unique_ptr<testsupport::StandInServer> FServer;
    Json FDemoLogin;
    std::list<TQuenza> FQuenzas;
};

// The day fixture outside a test run (a benchmark's): its desktop, server
// and programs, set up at once; a failure of a step shows in Ready().
class TDayDesktop : public TDayTest {
public:
    TDayDesktop() { SetUp(); }
    ~TDayDesktop() override { TearDown(); }
    void TestBody() override { }
    bool Ready() const { return !HasFailure(); }

    using TDayTest::demoLogin;
    using TDayTest::display;
    using TDayTest::server;
    using TDayTest::signInWithCode;
    using TDayTest::startQuenza;
};

// Fails the test with the hook's reply when it is not "ok".
#define DAY_ASSERT_OK(aReply)                                                                                \
    do {                                                                                                     \
        const ::daytest::Json dayReply = (aReply);                                                           \
        ASSERT_TRUE(::daytest::THookClient::ok(dayReply)) << #aReply << " -> " << dayReply.dump();           \
    } while (false)

} // namespace daytest
