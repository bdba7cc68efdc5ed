/*
 * Runs one test's private desktop and the programs on it. SetUp brings up the X server, the
 * notification bus and the seeded messaging server, in that order; startQuenza then launches
 * programs that are given the display and the server's ports. Each program has a folder under one
 * temporary root for its settings, stderr, logs and hook socket, and after launch it is driven by
 * requests over that socket. TearDown collects evidence of a failure while the programs still run,
 * then ends them before the server.
 */
#include "tests/day/support/DayFixture.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <iostream>

namespace daytest {

namespace {

constexpr auto kProgramStart = std::chrono::seconds(60);
// Limits each wait separately, so a start that prints slowly may take longer than 20 seconds in
// all.
constexpr int kXvfbStartMs = 20000;

// QUENZA_BINARY_DIR has to be set for the test run, since shot builds its folder from it.
QString BinaryDir()
{
    return qEnvironmentVariable("QUENZA_BINARY_DIR");
}

} // namespace

// The name becomes the home's folder: root /tmp/r and name "anna" give /tmp/r/anna. Two programs
// of one test need different names, or they would share option.ini, stderr.log and the hook socket
// path.
TQuenza::TQuenza(QString aName, const QString& aRoot)
    : FName(std::move(aName))
    , FRoot(QDir(aRoot).filePath(FName))
{
}

TQuenza::~TQuenza()
{
    // Kills without a request to quit, as the test is over by now. The wait keeps the QProcess
    // from being destroyed while its process still runs.
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.kill();
        FProcess.waitForFinished();
    }
}

QString TQuenza::documentsDir() const
{
    return QDir(FRoot).filePath(QStringLiteral("documents"));
}

bool TQuenza::waitEnded(std::chrono::milliseconds aTimeout)
{
    // The state is checked first because waitForFinished also returns false for a process that has
    // already ended, which would read as a timeout.
    return FProcess.state() == QProcess::NotRunning || FProcess.waitForFinished(int(aTimeout.count()));
}

bool TQuenza::end(std::chrono::milliseconds aTimeout)
{
    // After a false result the program is still running; the destructor then kills it.
    if (FProcess.state() != QProcess::NotRunning)
        FProcess.terminate();
    return waitEnded(aTimeout);
}

QString TQuenza::stderrText() const
{
    QFile file(QDir(FRoot).filePath(QStringLiteral("stderr.log")));
    // An empty result means either that nothing was written or that the file could not be opened.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString TQuenza::logText() const
{
    const QDir logs(QDir(FRoot).filePath(QStringLiteral("data/Pelko/Sondric/log")));
    QString text;
    // Files are joined in name order, so the text follows time only as far as the file names sort
    // by it.
    for (const QString& name : logs.entryList({ QStringLiteral("*.txt") }, QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

bool TQuenza::start(const QString& aDisplay, const testsupport::StandInServer& aServer, QString& aWhy,
    const QStringList& aOptions)
{
    QDir().mkpath(FRoot);
    QProcessEnvironment environment = testsupport::xdgHomeEnvironment(FRoot);
    // Where the program finds the server, as a user's option.ini names it.
    const QString options = QDir(environment.value(QStringLiteral("XDG_DATA_HOME")))
                                .filePath(QStringLiteral("Pelko/Sondric/option.ini"));
    // With ports 8080 and 8081 the file holds TalkRestPort=8080 and TalkNotiPort=8081 below the
    // host line. It must be written before the process starts, and the caller's lines come last.
    std::string lines = "LoginGatewayHost=" + std::string(aServer.host()) + "\nTalkRestPort="
        + std::to_string(aServer.httpPort()) + "\nTalkNotiPort=" + std::to_string(aServer.wsPort()) + "\n";
    for (const QString& line : aOptions)
        lines += line.toStdString() + "\n";
    if (!testsupport::writeFile(options, lines)) {
        aWhy = QStringLiteral("cannot write ") + options;
        return false;
    }
    const QString socket
        = QDir(environment.value(QStringLiteral("XDG_RUNTIME_DIR"))).filePath(QStringLiteral("hook"));
    environment.insert(QStringLiteral("DISPLAY"), aDisplay);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The program learns the socket path from this variable, and connectTo below uses the same
    // path, so the two must stay equal.
    environment.insert(QStringLiteral("QUENZA_TEST_HOOK"), socket);
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUENZA_TEST_HOOK_LIBRARY));
    // The web engine's sandbox needs what a test run as root lacks; there is no GPU.
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
        QStringLiteral("--disable-gpu --no-sandbox --disable-dev-shm-usage"));
    // A fixed locale keeps the program's behaviour independent of the machine's; LC_ALL overrides
    // LANG and the other LC_ variables.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    FProcess.setProcessEnvironment(environment);
    FProcess.setStandardOutputFile(QProcess::nullDevice());
    // Writing to a file lets stderrText read the output while the program runs and after it ends,
    // with no pipe to drain.
    FProcess.setStandardErrorFile(QDir(FRoot).filePath(QStringLiteral("stderr.log")));
    FProcess.setStandardInputFile(QProcess::nullDevice());
    testsupport::endWithTest(FProcess);
    FProcess.start(QStringLiteral(QUENZA_PROGRAM), {});
    if (!FProcess.waitForStarted()) {
        aWhy = FProcess.errorString();
        return false;
    }
    // A started process is not yet usable; only the hook connection shows that it can be driven.
    // If this fails the process may still be running, and it is left to the destructor.
    if (!FHook.connectTo(socket, kProgramStart, aWhy)) {
        aWhy = FName + QStringLiteral(": no test hook: ") + aWhy;
        return false;
    }
    return true;
}

void TDayTest::SetUp()
{
    QString why;
    // A failed assertion leaves SetUp at once, so FServer stays null when the X server or the bus
    // does not start. GoogleTest still calls TearDown then, which copes with the null pointer and
    // the empty list.
    ASSERT_TRUE(FRoot.isValid());
    ASSERT_TRUE(FXvfb.start(why)) << why.toStdString();
    ASSERT_TRUE(FBus.start(why)) << why.toStdString();
    FServer = std::make_unique<testsupport::StandInServer>();
    // Going through text means the server's JSON type and this fixture's need not be the same.
    FDemoLogin = Json::parse(FServer->seedDemo(kDemoCode).dump());
}

void TDayTest::TearDown()
{
    if (HasFailure()) {
        // Comes first because the windows can only be captured while the programs are alive.
        for (TQuenza& quenza : FQuenzas)
            shotWindows(quenza);
        for (const TQuenza& quenza : FQuenzas)
            std::cerr << "---- stderr of " << quenza.name().toStdString()
                      << (quenza.running() ? "" : " (ended)") << " ----\n"
                      << quenza.stderrText().toStdString() << '\n';
        std::cerr << "---- notification service ----\n"
                  << QJsonDocument(FBus.calls()).toJson().toStdString() << '\n';
    }
    // Each destructor kills its program and waits, so none is left talking to the server when that
    // goes. References from startQuenza are invalid from here on.
    FQuenzas.clear();
    FServer.reset();
}

void TDayTest::shotWindows(TQuenza& aQuenza)
{
    if (!aQuenza.running())
        return;
    const Json windows = aQuenza.hook().request("windows")["windows"];
    // A reply without a window list, such as an error, ends the capture quietly; the test has
    // already failed.
    if (!windows.is_array())
        return;
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // Test "SignsIn" and program "anna" give failed-SignsIn-anna-0 for the first window; the
        // index keeps windows of the same name apart.
        const std::string step
            = "failed-" + test + '-' + aQuenza.name().toStdString() + '-' + std::to_string(i);
        const Json& window = windows[i];
        Json target { { "window",
            window["name"].get<std::string>().empty() ? window["class"] : window["name"] } };
        // A failed assertion inside shot returns only from shot, so the remaining windows are
        // still tried.
        shot(aQuenza, target, step);
    }
}

TXvfb::~TXvfb()
{
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.kill();
        FProcess.waitForFinished();
    }
}

bool TXvfb::start(QString& aWhy)
{
    // The server picks a free display and writes its number to stdout.
    testsupport::endWithTest(FProcess);
    // Keeps Xvfb's messages out of stdout, whose first line is read as the display number, and
    // leaves them readable for the error text.
    FProcess.setProcessChannelMode(QProcess::SeparateChannels);
    // With -noreset the server keeps its state when the last client disconnects, so one program
    // can end and another start on the same display.
    FProcess.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-noreset") });
    if (!FProcess.waitForStarted(kXvfbStartMs)) {
        aWhy = QStringLiteral("Xvfb: ") + FProcess.errorString();
        return false;
    }
    // Output may arrive in pieces, so this waits for a whole line; half a number would name the
    // wrong display.
    while (!FProcess.canReadLine())
        if (!FProcess.waitForReadyRead(kXvfbStartMs)) {
            aWhy = QStringLiteral("Xvfb named no display: ")
                + QString::fromUtf8(FProcess.readAllStandardError());
            return false;
        }
    // A line "7" becomes ":7", the form DISPLAY takes.
    FDisplay = u':' + QString::fromLatin1(FProcess.readLine().trimmed());
    return true;
}

TQuenza& TDayTest::startQuenza(const QString& aName, const QStringList& aOptions)
{
    // A std::list never moves its elements, so references returned earlier stay valid as more
    // programs are added. A program that fails to start stays listed too, and TearDown prints its
    // stderr.
    TQuenza& quenza = FQuenzas.emplace_back(aName, FRoot.path());
    QString why;
    // EXPECT is used because ASSERT needs a function returning void. The caller gets the reference
    // even after a failure. FServer is dereferenced here, so SetUp must have succeeded.
    EXPECT_TRUE(quenza.start(FXvfb.display(), *FServer, why, aOptions)) << why.toStdString();
    // The pointer starts at the screen's centre, over the programs' windows:
    // the row beneath it would show hovered or not as windows come and go
    // over it, and screenshots compared across a step would differ there.
    if (quenza.running()) {
        EXPECT_TRUE(THookClient::ok(quenza.hook().request("parkPointer")));
    }
    return quenza;
}

std::string TDayTest::giveCode(const std::string& aTalkId, const std::string& aMailName,
    const std::string& aName, const std::string& aCode)
{
    const std::string userId = aMailName + "@hanul.example";
    const int online = 1;
    FServer->addUser(userId, aTalkId,
        { { "authcode", aCode }, { "name", aName }, { "state", online },
            { "profile",
                { { "ftype", 0 }, { "fstate", online },
                    { "fprofile", { { "pver", 1 }, { "pname", aName }, { "userid", userId } } } } } });
    return userId;
}

// A failed step returns from this function only; a caller that must not go on has to check for the
// failure itself.
void SignInWithCode(THookClient& aHook, const std::string& aUserId, const std::string& aCode,
    std::chrono::milliseconds aMainScreenWait)
{
    const Json email { { "name", "edtEMail" } };
    ASSERT_TRUE(aHook.waitShown(email)) << "no sign-in screen";
    DAY_ASSERT_OK(aHook.request("type", email, { { "text", aUserId } }));
    // Reads the field back until it holds the whole address, so the click cannot submit a partly
    // typed one.
    DAY_ASSERT_OK(
        aHook.waitFor("find", email, [&](const Json& aReply) { return aReply["text"] == aUserId; }));
    DAY_ASSERT_OK(aHook.request("click", { { "name", "btnLogin" } }, Json::object()));

    const Json code { { "name", "edtAuthNumber" } };
    ASSERT_TRUE(aHook.waitShown(code, kSignInWait)) << "no code screen";
    DAY_ASSERT_OK(aHook.request("type", code, { { "text", aCode } }));
    const Json ok { { "name", "btnRequestAuthNumOK" } };
    // The button has to become enabled first, as a click on a disabled one would do nothing.
    DAY_ASSERT_OK(aHook.waitFor("find", ok, [](const Json& aReply) { return aReply["enabled"] == true; }));
    DAY_ASSERT_OK(aHook.request("click", ok, Json::object()));
    ASSERT_TRUE(aHook.waitShown({ { "name", "fmMain" } }, aMainScreenWait)) << "no main screen";
}

void TDayTest::signInWithCode(TQuenza& aQuenza, const std::string& aUserId, const std::string& aCode)
{
    SignInWithCode(aQuenza.hook(), aUserId, aCode);
}

void TDayTest::shot(TQuenza& aQuenza, const Json& aTarget, const std::string& aStep)
{
    const QString folder = BinaryDir() + QStringLiteral("/day-screens");
    // The folder must exist before the hook is asked to save into it. The file name comes from
    // aStep alone, so shots of different programs need different steps.
    QDir().mkpath(folder);
    const std::string file = (folder + u'/').toStdString() + aStep + ".png";
    DAY_ASSERT_OK(aQuenza.hook().request("grab", aTarget, { { "file", file } }));
}

} // namespace daytest
