// The README's run command as a newcomer takes it: scripts/run-quenza builds
// into a folder of its own (only what the command builds), starts the demo
// server and Quenza on an X display as the user running the tests (root in
// CI), with none of the tests' settings of the web engine; the user signs in
// with the printed code, opens the answering colleague's room, sends a message,
// an emoticon and a file and reads her answers on the page. A second run while
// the first one runs hands over to it; a second Quenza as another demo user
// signs in beside it with the same code. Nothing of the run reaches the real
// home's documents.
//
// The program is driven through the test hook (LD_PRELOAD and its socket
// variable: the only additions to a desktop's environment), loaded into the
// start that follows the build, so the build's own processes run without it.
#include "tests/day/support/DayFixture.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
#include <iostream>

using namespace daytest;

namespace {

// A first build of the programs on a CI machine of two cores.
constexpr auto kBuild = std::chrono::minutes(45);
constexpr auto kStart = std::chrono::minutes(2);
constexpr auto kEnd = std::chrono::minutes(1);

const Json kChatPage { { "window", "TfrmChat" }, { "class", "QWebEngineView" } };
const Json kChatInput { { "window", "TfrmChat" }, { "class", "TMsgMemo" } };
const Json kRoomList { { "window", "frmMainForm" }, { "name", "lvChatRoomList" } };
// The demo user's one-to-one room with this colleague has history.
const char* const kColleague = "이영희";

const char* const kBubbleTexts = "Array.from(document.querySelectorAll('#msgs .row .bubble'))"
                                 ".map(b => b.textContent.trim())";
// The rows of the page as the user reads them: an emoticon, a file's name or the bubble's text.
const char* const kRowTexts
    = "Array.from(document.querySelectorAll('#msgs .row')).map(r => "
      "r.classList.contains('emoticonrow') ? 'emoticon' : "
      "(r.querySelector('.file') || r.querySelector('.bubble') || r).textContent.trim())";
// Her answers, in turn (scripts/demo/colleague.py).
const char* const kColleagueAnswers[]
    = { "네, 확인했습니다!", "좋아요, 그렇게 해요", "잠시만요, 회의 끝나고" };
// Another demo user, who signs in with the printed code in a second window.
const char* const kSecondUser = "park.jisung@hanul.example";

bool PageShows(const Json& aTexts, const std::string& aText)
{
    if (aTexts.is_array())
        for (const Json& text : aTexts)
            if (text.is_string() && text.get<std::string>().find(aText) != std::string::npos)
                return true;
    return false;
}

QString SourceDir()
{
    return qEnvironmentVariable("QUENZA_SOURCE_DIR");
}

// A desktop session's environment on aDisplay: the settings the test run
// gives every program (offscreen platform, the web engine's sandbox and
// flags, XDG folders) are taken away.
QProcessEnvironment DesktopEnvironment(const QString& aDisplay)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "QT_QPA_PLATFORM", "QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS",
             "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "LD_PRELOAD",
             "QUENZA_TEST_HOOK", "QUENZA_SOURCE_DIR", "QUENZA_BINARY_DIR" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("DISPLAY"), aDisplay);
    return environment;
}

// One run of scripts/run-quenza; what it prints is kept.
class TRunCommand {
public:
    TRunCommand(const QProcessEnvironment& aEnvironment, const QStringList& aArguments)
    {
        FProcess.setProcessEnvironment(aEnvironment);
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.setStandardInputFile(QProcess::nullDevice());
        testsupport::endWithTest(FProcess);
        FProcess.start(SourceDir() + QStringLiteral("/scripts/run-quenza"), aArguments);
    }
    ~TRunCommand()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }

    // Reads what it printed until aDone holds on it or the time passes.
    bool waitForOutput(const std::function<bool(const QString&)>& aDone, std::chrono::milliseconds aTimeout)
    {
        QElapsedTimer clock;
        clock.start();
        while (true) {
            FOutput += QString::fromUtf8(FProcess.readAll());
            if (aDone(FOutput))
                return true;
            if (clock.elapsed() > aTimeout.count() || FProcess.state() == QProcess::NotRunning)
                return false;
            FProcess.waitForReadyRead(200);
        }
    }
    // Waits for the end; true when it ended with exit code 0.
    bool waitSucceeded(std::chrono::milliseconds aTimeout)
    {
        waitForOutput([](const QString&) { return false; }, aTimeout);
        FProcess.waitForFinished(1000);
        FOutput += QString::fromUtf8(FProcess.readAll());
        return FProcess.state() == QProcess::NotRunning && FProcess.exitStatus() == QProcess::NormalExit
            && FProcess.exitCode() == 0;
    }
    const QString& output() const { return FOutput; }
    bool running() const { return FProcess.state() != QProcess::NotRunning; }

private:
    QProcess FProcess;
    QString FOutput;
};

// The files under aFolder with their sizes and times: what a run could have written there.
QStringList FilesUnder(const QString& aFolder)
{
    QStringList files;
    QDirIterator it(aFolder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        files << QStringLiteral("%1 %2 %3")
                     .arg(file.filePath())
                     .arg(file.size())
                     .arg(file.lastModified().toMSecsSinceEpoch());
    }
    files.sort();
    return files;
}

// However the test ends, a program it started does not outlive it.
struct TEndProgram {
    pid_t Pid;
    ~TEndProgram()
    {
        if (Pid > 0)
            ::kill(Pid, SIGKILL);
    }
};

// The value printed after "aLabel ... :" in the demo login box.
QString Printed(const QString& aOutput, const QString& aLabel)
{
    const QRegularExpression line(QRegularExpression::escape(aLabel) + QStringLiteral(R"( *: *(\S+))"));
    return line.match(aOutput).captured(1);
}

TEST(RunCommandTest, BuildsAndStartsAsTheReadmeSaysThenARoomShowsTheSentMessage)
{
    TXvfb xvfb;
    QString why;
    ASSERT_TRUE(xvfb.start(why)) << why.toStdString();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // The command's own build folder stays between runs of the test: a second run builds only what changed.
    // It sits beside the tests' folder, at the same depth, so the compiler cache serves it the objects
    // that folder's build just made.
    const QString build = qEnvironmentVariable("QUENZA_BINARY_DIR") + QStringLiteral("-run-command");
    const QString home = scratch.filePath(QStringLiteral("home"));
    const QStringList options { QStringLiteral("--build-dir"), build, QStringLiteral("--home"), home,
        QStringLiteral("--demo-ports"), QStringLiteral("auto") };
    const QProcessEnvironment desktop = DesktopEnvironment(xvfb.display());
    const QString documents = QDir::home().filePath(QStringLiteral("Documents"));
    const bool hadDocuments = QFileInfo::exists(documents);
    const QStringList documentFiles = FilesUnder(documents);

    QElapsedTimer clock;
    clock.start();
    TRunCommand setUp(desktop, options + QStringList { QStringLiteral("--no-start") });
    ASSERT_TRUE(setUp.waitSucceeded(kBuild)) << setUp.output().toStdString();
    const qint64 builtMs = clock.elapsed();
    // The answering colleague runs on the tests' station, which a folder of the programs alone has not:
    // it is put where the run command looks for it.
    const QString station = build + QStringLiteral("/tests/e2e/quenza_peer");
    QDir().mkpath(QFileInfo(station).path());
    QFile::remove(station);
    ASSERT_TRUE(QFile::link(QStringLiteral(QUENZA_PEER_PROGRAM), station));

    QProcessEnvironment hooked = desktop;
    const QString socket = scratch.filePath(QStringLiteral("hook"));
    hooked.insert(QStringLiteral("QUENZA_TEST_HOOK"), socket);
    hooked.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUENZA_TEST_HOOK_LIBRARY));
    TRunCommand run(hooked, options + QStringList { QStringLiteral("--no-build") });
    ASSERT_TRUE(run.waitForOutput(
        [](const QString& aOutput) { return !Printed(aOutput, QStringLiteral("code (인증번호)")).isEmpty(); },
        kStart))
        << run.output().toStdString();
    // Its control port, through which the test reads what the server noted as the other tests do.
    const QRegularExpression portsLine(
        QStringLiteral(R"(demo server on 127\.0\.0\.1: REST \d+, push \d+, control (\d+))"));
    const QRegularExpressionMatch ports = portsLine.match(run.output());
    ASSERT_TRUE(ports.hasMatch()) << run.output().toStdString();
    const int controlPort = ports.captured(1).toInt();
    const QString userId = Printed(run.output(), QStringLiteral("e-mail (이메일)"));
    const QString code = Printed(run.output(), QStringLiteral("code (인증번호)"));
    // The code screen takes five digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{5}$")).match(code).hasMatch()) << code.toStdString();
    EXPECT_TRUE(run.output().contains(QStringLiteral("is online and answers"))) << run.output().toStdString();
    // Nothing else is promised on the terminal than what the sign-in asks for.
    EXPECT_FALSE(run.output().contains(QStringLiteral("password"))) << run.output().toStdString();

    THookClient hook;
    ASSERT_TRUE(hook.connectTo(socket, kStart, why)) << why.toStdString() << '\n'
                                                     << run.output().toStdString();
    const Json pid = hook.request("pid");
    ASSERT_TRUE(THookClient::ok(pid)) << pid.dump();
    TEndProgram endProgram { pid_t(pid["pid"].get<qint64>()) };
    ASSERT_TRUE(hook.waitShown({ { "name", "edtEMail" } }, kStart)) << "no sign-in screen";
    const qint64 loginShownMs = clock.elapsed();

    ASSERT_NO_FATAL_FAILURE(SignInWithCode(hook, userId.toStdString(), code.toStdString()));
    DAY_ASSERT_OK(hook.request("click", { { "name", "btnChatList" } }, Json::object()));
    DAY_ASSERT_OK(hook.waitFor("rows", kRoomList, [](const Json& aReply) {
        for (const Json& row : aReply["rows"])
            if (row["text"] == kColleague)
                return true;
        return false;
    }));
    DAY_ASSERT_OK(hook.request(
        "activateRow", kRoomList, { { "text", kColleague }, { "exact", true }, { "double", true } }));
    ASSERT_TRUE(hook.waitShown(kChatPage)) << "the room did not open";
    DAY_ASSERT_OK(hook.waitForPage(
        kChatPage, kBubbleTexts, [](const Json& aTexts) { return PageShows(aTexts, "배포"); }));

    // She answers what comes after her own sync: her station says when it is done.
    const QString colleagueLog = QDir(home).filePath(QStringLiteral("server/colleague.log"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::readFile(colleagueLog).find("이영희 is online") != std::string::npos; },
        kStart))
        << testsupport::readFile(colleagueLog);

    const std::string text = "처음 보내는 메시지입니다. 잘 보이나요?";
    DAY_ASSERT_OK(hook.request("type", kChatInput, { { "text", text } }));
    DAY_ASSERT_OK(
        hook.waitFor("find", kChatInput, [&](const Json& aReply) { return aReply["text"] == text; }));
    DAY_ASSERT_OK(hook.request("key", kChatInput, { { "key", "Return" } }));
    DAY_ASSERT_OK(hook.waitForPage(
        kChatPage, kBubbleTexts, [&](const Json& aTexts) { return PageShows(aTexts, text); }));
    const qint64 sentMs = clock.elapsed();

    // An emoticon from the picker and a file dropped onto the input; she answers each in turn.
    DAY_ASSERT_OK(
        hook.request("click", { { "window", "TfrmChat" }, { "name", "btEmoticon" } }, Json::object()));
    const Json face { { "window", "popEmoticon" }, { "name", "smile.png" } };
    ASSERT_TRUE(hook.waitShown(face)) << "the picker does not offer the demo's emoticons";
    DAY_ASSERT_OK(hook.request("click", face, { { "double", true } }));
    DAY_ASSERT_OK(hook.waitForPage(
        kChatPage, kRowTexts, [](const Json& aTexts) { return PageShows(aTexts, "emoticon"); }));
    const QString file = scratch.filePath(QStringLiteral("회의 자료.txt"));
    ASSERT_TRUE(testsupport::writeFile(file, "3층 대회의실, 오전 10시\n"));
    DAY_ASSERT_OK(hook.request("drop", kChatInput, { { "files", { file.toStdString() } } }));
    DAY_ASSERT_OK(hook.waitForPage(kChatPage, kRowTexts, [](const Json& aTexts) {
        for (const char* answer : kColleagueAnswers)
            if (!PageShows(aTexts, answer))
                return false;
        return PageShows(aTexts, "회의 자료.txt");
    }));
    std::cout << "run command: set-up and build " << builtMs / 1000 << " s; login window after "
              << loginShownMs / 1000 << " s; message on the page " << (sentMs - loginShownMs) / 1000
              << " s after the login window\n";

    // A second run while this one runs: the running program is asked to show itself.
    TRunCommand again(desktop, options + QStringList { QStringLiteral("--no-build") });
    EXPECT_TRUE(again.waitSucceeded(kStart)) << again.output().toStdString();
    EXPECT_TRUE(again.output().contains(QStringLiteral("already runs"))) << again.output().toStdString();
    EXPECT_FALSE(again.output().contains(QStringLiteral("demo server stopped")))
        << again.output().toStdString();
    EXPECT_TRUE(THookClient::ok(hook.request("pid"))) << "the running program ended";

    // Another demo user signs in with the printed code in a second Quenza of its own home, against the
    // same demo server, as the terminal and the README say: the printed command, run as it stands with a
    // home in place of DIR, starts the Quenza of this run's build folder.
    const QRegularExpression printed(QStringLiteral(R"(A second window as another user:\n *(.*) DIR\n)"));
    const QRegularExpressionMatch printedCommand = printed.match(run.output());
    ASSERT_TRUE(printedCommand.hasMatch()) << run.output().toStdString();
    const QStringList command = QProcess::splitCommand(printedCommand.captured(1));
    ASSERT_FALSE(command.isEmpty());
    EXPECT_EQ(
        command.front().toStdString(), (SourceDir() + QStringLiteral("/scripts/run-quenza")).toStdString());
    QProcessEnvironment secondHooked = hooked;
    const QString secondSocket = scratch.filePath(QStringLiteral("hook2"));
    secondHooked.insert(QStringLiteral("QUENZA_TEST_HOOK"), secondSocket);
    TRunCommand second(secondHooked, command.mid(1) << scratch.filePath(QStringLiteral("home2")));
    THookClient secondHook;
    ASSERT_TRUE(secondHook.connectTo(secondSocket, kStart, why)) << why.toStdString() << '\n'
                                                                 << second.output().toStdString();
    const Json secondPid = secondHook.request("pid");
    ASSERT_TRUE(THookClient::ok(secondPid)) << secondPid.dump();
    TEndProgram endSecond { pid_t(secondPid["pid"].get<qint64>()) };
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(endSecond.Pid)).symLinkTarget().toStdString(),
        QFileInfo(build + QStringLiteral("/bin/Quenza")).canonicalFilePath().toStdString())
        << "the second window is not the program of " << build.toStdString();
    ASSERT_NO_FATAL_FAILURE(SignInWithCode(secondHook, kSecondUser, code.toStdString()));

    // The demo's data stayed in its home, the colleague's too.
    EXPECT_EQ(QFileInfo::exists(documents), hadDocuments) << documents.toStdString();
    EXPECT_EQ(FilesUnder(documents).join(u'\n').toStdString(), documentFiles.join(u'\n').toStdString());

    // Every message of the run, Quenza's and the colleague's, went under an id of the protocol's shape.
    testsupport::StandInServer::expectIdsInShapeAt(controlPort);

    // The user quits Quenza from its menu; the command stops the demo server after it.
    DAY_ASSERT_OK(
        hook.request("click", { { "window", "frmMainForm" }, { "name", "btnMainMenu" } }, Json::object()));
    DAY_ASSERT_OK(hook.waitFor("menu", Json::object(), [](const Json& aReply) {
        for (const Json& item : aReply["items"])
            if (item["text"] == "종료")
                return true;
        return false;
    }));
    DAY_ASSERT_OK(hook.request("menuTrigger", { { "text", "종료" } }));
    ASSERT_TRUE(run.waitSucceeded(kEnd)) << run.output().toStdString();
    endProgram.Pid = 0; // ended with the command
    EXPECT_TRUE(run.output().contains(QStringLiteral("demo server stopped"))) << run.output().toStdString();
    // The terminal has no warnings of a missing runtime folder (root on a bare X server has none).
    EXPECT_FALSE(run.output().contains(QStringLiteral("XDG_RUNTIME_DIR"))) << run.output().toStdString();
    // Nor the web engine's list of its set-up.
    EXPECT_FALSE(run.output().contains(QStringLiteral("Init Parameters"))) << run.output().toStdString();
}

} // namespace
