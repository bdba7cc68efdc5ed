/*
 * Changes process-wide state for a test and waits on the Qt event loop for results. Both waits on
 * the application, for an event or for openers to end, go through the one polling loop, so they
 * need a QCoreApplication and run its handlers as they wait. The scope types save environment
 * variables on construction and put values back on destruction, so overlapping scopes over the
 * same variable must end in reverse order. Child programs are tied to the test's life before they
 * start.
 */
#include "TestSupport.h"

#include "foundation/client/ClientLib.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

// FHad keeps an unset TZ apart from an empty one. The old value is copied before setenv, which may
// invalidate the pointer getenv gave.
TLocalZone::TLocalZone(const char* aZone)
    : FHad(std::getenv("TZ") != nullptr)
    , FBefore(FHad ? std::getenv("TZ") : "")
{
    ::setenv("TZ", aZone, 1);
    ::tzset();
}

TLocalZone::~TLocalZone()
{
    if (FHad)
        ::setenv("TZ", FBefore.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so a zero timeout still checks it, and once
    // more at the deadline.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

bool mainLoopTurns()
{
    bool turned = false;
    // A queued call runs only from the event loop; a direct one would set the flag at once and
    // prove nothing.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { turned = true; }, Qt::QueuedConnection);
    return waitUntil([&] { return turned; });
}

namespace {

// A "Vm...:" line of /proc/self/status in KiB; -1 when it cannot be read.
long long statusKiB(const QByteArray& aKey)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // For the key "VmRSS:", a line "VmRSS:   1234 kB" is cut to "1234 kB" and gives 1234.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(aKey))
            return line.mid(aKey.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

long long residentKiB()
{
    return statusKiB("VmRSS:");
}

long long peakResidentKiB()
{
    return statusKiB("VmHWM:");
}

bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

bool freedMemoryIsQuarantined()
{
    // The tests' own code is built without the sanitizer; its runtime shows itself by its entry point.
    return dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
}

std::string readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

bool writeFile(const QString& path, const std::string& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

void endWithTest(QProcess& process)
{
    // The signal comes when the thread that started the process ends.
    process.setChildProcessModifier([test = getpid()] {
        // This runs in the child between fork and exec, and the request survives the exec. The pid
        // was captured in the parent, so a different getppid means the parent has already gone.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != test)
            _exit(1); // ended before the request was in place
    });
}

// A crash or a run past 60 seconds also gives -1. The early returns leave output and errors
// untouched, while a crash still fills them.
int runProgram(const QString& program, const QStringList& args, const std::string& input, std::string* output,
    std::string* errors)
{
    QProcess p;
    endWithTest(p);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    p.write(input.data(), qint64(input.size()));
    // Closing stdin gives the program its end of input; one that reads to the end would otherwise
    // hang until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (output)
        *output = p.readAllStandardOutput().toStdString();
    if (errors)
        *errors = p.readAllStandardError().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Entry i here, in kXdgDirs and in TempHome's saved_ belong together, so all three must keep the
// same order and length.
static const char* const kXdgVars[5]
    = { "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR" };
static const char* const kXdgDirs[5] = { "data", "cache", "documents", "config", "runtime" };

QProcessEnvironment xdgHomeEnvironment(const QString& aRoot)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QDir root(aRoot);
    for (int i = 0; i < 5; ++i) {
        const QString dir = root.filePath(kXdgDirs[i]);
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QString::fromLatin1(kXdgVars[i]), dir);
    }
    // Qt takes the documents folder from user-dirs.dirs, not from the environment.
    QFile dirs(root.filePath("config/user-dirs.dirs"));
    // The config folder must exist by now; the loop above made it.
    if (dirs.open(QIODevice::WriteOnly))
        dirs.write("XDG_DOCUMENTS_DIR=\"" + root.filePath("documents").toUtf8() + "\"\n");
    return environment;
}

TempHome::TempHome()
{
    const QProcessEnvironment environment = xdgHomeEnvironment(dir_.path());
    for (int i = 0; i < 5; ++i) {
        saved_[i] = qgetenv(kXdgVars[i]);
        qputenv(kXdgVars[i], environment.value(QString::fromLatin1(kXdgVars[i])).toUtf8());
    }
}

TempHome::~TempHome()
{
    for (int i = 0; i < 5; ++i) {
        // A null value means the variable was unset; one set but empty is put back as empty. The
        // folder itself goes later, with dir_.
        if (saved_[i].isNull())
            qunsetenv(kXdgVars[i]);
        else
            qputenv(kXdgVars[i], saved_[i]);
    }
}

TFakeOpener::TFakeOpener(const QString& aFolder)
    : folder_(aFolder)
    , savedPath_(qgetenv("PATH"))
{
    const QString script = folder_ + QStringLiteral("/bin/xdg-open");
    // The script reads the OPENER_ variables on each run, so a setter affects openers started
    // after it.
    writeFile(script,
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$OPENER_LOG\"\n"
        "if [ -n \"$OPENER_HOLD\" ]; then timeout 60 cat \"$OPENER_HOLD\" > /dev/null;"
        " echo ended >> \"$OPENER_LOG\"; fi\n"
        "[ \"${OPENER_EXIT:-0}\" = 0 ] || echo \"xdg-open: no method available for opening '$1'\" >&2\n"
        "exit \"${OPENER_EXIT:-0}\"\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("OPENER_LOG", QFile::encodeName(log()));
    setInstalled(true);
}

TFakeOpener::~TFakeOpener()
{
    qputenv("PATH", savedPath_);
    for (const char* name : { "OPENER_LOG", "OPENER_HOLD", "OPENER_EXIT" })
        qunsetenv(name);
}

void TFakeOpener::setExitCode(int aCode)
{
    qputenv("OPENER_EXIT", QByteArray::number(aCode));
}

void TFakeOpener::setHold(const QString& aPipe)
{
    qputenv("OPENER_HOLD", QFile::encodeName(aPipe));
}

void TFakeOpener::setInstalled(bool aInstalled)
{
    // Built from the saved PATH each time, so repeated calls don't stack folders: "/t" and
    // "/usr/bin" give "/t/bin:/usr/bin".
    qputenv("PATH",
        aInstalled ? QFile::encodeName(folder_ + QStringLiteral("/bin:")) + savedPath_ : "/nonexistent");
}

// A log not yet written gives an empty list, and empty arguments are dropped.
QStringList TFakeOpener::opened() const
{
    return QString::fromStdString(readFile(log())).split(u'\n', Qt::SkipEmptyParts);
}

// "ended" lines count too: a held run with one argument reaches two.
bool TFakeOpener::waitOpened(qsizetype aLines) const
{
    return waitUntil([&] { return opened().size() >= aLines; });
}

bool TFakeOpener::waitOpenersEnded()
{
    // An opener counts as running while the application object has a direct child of this name;
    // with none started, this returns true at once.
    return waitUntil([] {
        return QCoreApplication::instance()
            ->findChildren<QObject*>(QLatin1String(kShellOpenerWatchName), Qt::FindDirectChildrenOnly)
            .isEmpty();
    });
}

} // namespace testsupport
