// Desktop services of the client library on Linux: openers (xdg-open,
// FileManager1), programs run from argument lists, the registry of helper
// programs we started, idle time and identity texts.
#include "foundation/client/ClientLib.h"

#include "foundation/base/InstanceHome.h"
#include "foundation/base/Logger.h"
#include "foundation/platform/PlatformUtil.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

std::optional<qint64> IdleMillisecondsFromX11(); // IdleTime.cpp

namespace {

constexpr int kDBusTimeoutMs = 3000;

QString findProgram(const QString& program)
{
    return QDir::isAbsolutePath(program) ? program : QStandardPaths::findExecutable(program);
}

// Runs `program` (looked up in PATH when not absolute) and waits for it.
int runAndWait(const QString& program, const QStringList& args, const char* where)
{
    const QString executable = findProgram(program);
    if (executable.isEmpty()) {
        AddLog(lolWarn, QStringLiteral("%1 / %2 not found").arg(QLatin1String(where), program));
        return -1;
    }
    QProcess process;
    process.setProgram(executable);
    process.setArguments(args);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    if (!process.waitForStarted() || !process.waitForFinished(-1)) {
        AddLog(lolWarn,
            QStringLiteral("%1 / %2 : %3").arg(QLatin1String(where), program, process.errorString()));
        return -1;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

std::function<void(const QString&)>& shellOpenFailedEvent()
{
    static std::function<void(const QString&)> event;
    return event;
}

void shellOpenFailed(const QString& target, const QString& why, const char* where)
{
    AddLog(lolWarn, QStringLiteral("%1 / cannot open %2 : %3").arg(QLatin1String(where), target, why));
    if (const auto& event = shellOpenFailedEvent())
        event(target);
}

// Starts xdg-open for `target` and returns without waiting: on a desktop
// without a session of its own xdg-open runs the browser or viewer in the
// foreground until the user closes it. No process object owns the opener, so
// it also outlives the program (an update's installer opens as the program
// ends); how it ends is heard on the calling thread's event loop through a
// pidfd. -1 when there is no opener to start.
int startOpener(const QString& target, const QStringList& args, const char* where)
{
    const QString executable = findProgram(QStringLiteral("xdg-open"));
    if (executable.isEmpty()) {
        shellOpenFailed(target, QStringLiteral("xdg-open not found"), where);
        return -1;
    }
    std::vector<QByteArray> texts { QFile::encodeName(executable) };
    for (const QString& arg : args)
        texts.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        shellOpenFailed(target, QString::fromLocal8Bit(std::strerror(error)), where);
        return -1;
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        AddLog(lolWarn, QStringLiteral("%1 / cannot watch xdg-open").arg(QLatin1String(where)));
        return 0;
    }
    auto* watch = new QSocketNotifier(pidfd, QSocketNotifier::Read, QCoreApplication::instance());
    watch->setObjectName(QLatin1String(kShellOpenerWatchName));
    QObject::connect(watch, &QSocketNotifier::activated, watch, [=] {
        watch->setEnabled(false);
        watch->deleteLater();
        ::close(pidfd);
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            shellOpenFailed(target, QStringLiteral("xdg-open ended abnormally"), where);
        else if (WEXITSTATUS(status) != 0)
            shellOpenFailed(target, QStringLiteral("xdg-open exit code %1").arg(WEXITSTATUS(status)), where);
    });
    return 0;
}

QStringList withOption(QStringList args, const QString& option)
{
    if (!option.isEmpty())
        args << option;
    return args;
}

// ---- Registry of programs we started ----
// One file per started program, "<identifier>.<pid>", holding the executable
// path and the registration time (ns), in a folder of the user's runtime
// directory. An entry counts while the pid lives and still runs the same
// executable (pids are reused). Programs of other homes (a second messenger,
// a test's station) share that directory: each home keeps its own folder, so
// a program finds and stops only what a program of its own home started.

QString registryFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QStringLiteral("quenza-apps/") + InstanceHomeKey());
}

// Makes the registry's folders the user's alone (0700): an existing one must
// be a real folder, not a link to somewhere else.
bool makePrivateRegistryFolder(const QString& aFolder)
{
    const QString parent = QFileInfo(aFolder).absolutePath();
    for (const QString& path : { parent, aFolder }) {
        const QFileInfo info(path);
        if (info.isSymLink())
            return false;
        if (!info.isDir() && !QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
    }
    return true;
}

bool isSafeIdentifier(const QString& identifier)
{
    static const QRegularExpression kPattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return kPattern.match(identifier).hasMatch();
}

QString executableOf(qint64 pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
}

} // namespace

void SetShellOpenFailedEvent(std::function<void(const QString& aTarget)> aEvent)
{
    shellOpenFailedEvent() = std::move(aEvent);
}

int ShellFileOpen(const QString& path, const QString& option)
{
    // Absolute, so xdg-open never reads a name like "-x" or "http:..." as something else.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    return startOpener(absolute, withOption({ absolute }, option), "ShellFileOpen");
}

void ShellURLOpen(const QString& url, const QString& option)
{
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")
            && scheme != QLatin1String("mailto"))) {
        AddLog(lolWarn, QStringLiteral("ShellURLOpen / refused a URL of scheme \"%1\"").arg(scheme));
        return;
    }
    const QString encoded = parsed.toString(QUrl::FullyEncoded);
    startOpener(encoded, withOption({ encoded }, option), "ShellURLOpen");
}

void ShellOpenStore(const QString& folder, const QString& fileName)
{
    const QString path = QFileInfo(folder + fileName).absoluteFilePath();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << QStringList { QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) } << QString();
    auto onAnswer = [path](const QDBusPendingCall& aAnswer) {
        if (!aAnswer.isError())
            return;
        // No file manager on the bus: at least open the folder.
        AddLog(lolInfo, QStringLiteral("ShellOpenStore / FileManager1 : %1").arg(aAnswer.error().message()));
        ShellFileOpen(QFileInfo(path).absolutePath());
    };
    const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, kDBusTimeoutMs);
    if (pending.isFinished()) { // no session bus
        onAnswer(pending);
        return;
    }
    // The file manager answers on the event loop; the window goes on meanwhile.
    auto* watcher = new QDBusPendingCallWatcher(pending, QCoreApplication::instance());
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher, [onAnswer](QDBusPendingCallWatcher* aCall) {
            aCall->deleteLater();
            onAnswer(*aCall);
        });
}

int ShellExec(const QString& program, const QStringList& args)
{
    return runAndWait(program, args, "ShellExec");
}

void RegisterRunningApp(const QString& identifier, qint64 pid)
{
    const QString exe = executableOf(pid);
    if (!isSafeIdentifier(identifier) || exe.isEmpty()) {
        AddLog(lolWarn,
            QStringLiteral("RegisterRunningApp / cannot register %1 (pid %2)").arg(identifier).arg(pid));
        return;
    }
    const QDir folder(registryFolder());
    if (!makePrivateRegistryFolder(folder.path())) {
        AddLog(lolWarn, QStringLiteral("RegisterRunningApp / cannot create %1").arg(folder.path()));
        return;
    }
    const qint64 registered = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    // Written aside and renamed into place: an entry left by a pid used before
    // is replaced, never written through.
    QSaveFile entry(folder.filePath(QStringLiteral("%1.%2").arg(identifier.toLower()).arg(pid)));
    entry.setDirectWriteFallback(false);
    if (!entry.open(QIODevice::WriteOnly)
        || entry.write(exe.toUtf8() + '\n' + QByteArray::number(registered)) < 0 || !entry.commit())
        AddLog(lolWarn, QStringLiteral("RegisterRunningApp / cannot write %1").arg(entry.fileName()));
}

std::vector<TRunningAppInfo> GetRunningApps()
{
    std::vector<std::pair<qint64, TRunningAppInfo>> found; // registration time, app
    const QDir folder(registryFolder());
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files)) {
        const QString name = entry.fileName();
        const qsizetype dot = name.lastIndexOf(u'.');
        bool isPid = false;
        const qint64 pid = dot > 0 ? name.mid(dot + 1).toLongLong(&isPid) : 0;
        QFile file(entry.filePath());
        const QList<QByteArray> lines
            = file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>();
        const QString exe = lines.size() == 2 ? QString::fromUtf8(lines[0]) : QString();
        if (!isPid || pid <= 0 || exe.isEmpty() || executableOf(pid) != exe) {
            QFile::remove(entry.filePath()); // the program ended (or the pid was reused)
            continue;
        }
        TRunningAppInfo app;
        app.AppPath = exe;
        app.AppName = QFileInfo(exe).fileName();
        app.AppIdentifier = name.left(dot);
        app.AppProcIdentifier = pid;
        found.emplace_back(lines[1].toLongLong(), app);
    }
    // Oldest registration first, like a process list.
    std::stable_sort(
        found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TRunningAppInfo> apps;
    for (auto& entry : found)
        apps.push_back(std::move(entry.second));
    return apps;
}

bool IsRunningApp(const QString& identifier)
{
    const QString wanted = identifier.toLower();
    const auto apps = GetRunningApps();
    return std::any_of(
        apps.begin(), apps.end(), [&](const TRunningAppInfo& app) { return app.AppIdentifier == wanted; });
}

void KillNotiCenterApp(const QString& identifier)
{
    const QString wanted = identifier.toLower();
    for (const TRunningAppInfo& app : GetRunningApps()) {
        if (app.AppIdentifier == wanted) {
            if (::kill(static_cast<pid_t>(app.AppProcIdentifier), SIGTERM) != 0)
                AddLog(
                    lolWarn, QStringLiteral("KillNotiCenterApp / kill %1 failed").arg(app.AppProcIdentifier));
            return;
        }
    }
}

qint64 getFileSize(const QString& path, QString& error)
{
    error.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return -1;
    }
    return file.size();
}

int GetIdleSeconds()
{
    std::optional<qint64> idleMs;
    // XWayland only sees input to X clients, so its idle time means nothing on Wayland.
    if (qEnvironmentVariable("XDG_SESSION_TYPE") != QLatin1String("wayland"))
        idleMs = IdleMillisecondsFromX11();
    if (!idleMs) {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetSessionIdleTime"));
        const QDBusReply<uint> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kDBusTimeoutMs);
        if (reply.isValid())
            idleMs = reply.value();
    }
    if (!idleMs)
        return 0; // the desktop cannot tell: never idle
    return static_cast<int>(std::nearbyint(static_cast<double>(*idleMs) / 1000.0));
}

QString GetVersion()
{
    return QStringLiteral(QUENZA_VERSION);
}
QString GetVersionForDisp()
{
    return GetVersion();
}

QString GetOSUserName()
{
    const long bufferSize = std::max(sysconf(_SC_GETPW_R_SIZE_MAX), 16384L);
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

QString GetUUID()
{
    return GetFirstMacAddress();
}
