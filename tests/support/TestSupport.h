#pragma once
// Small helpers shared by the tests of every layer.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
class QProcess;
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// Pumps the Qt event loop until `done` holds or `timeout` passes; returns done().
bool waitUntil(
    const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// True once the Qt event loop handled an event posted now: nothing holds it up.
bool mainLoopTurns();

// Runs the process in another local zone (the TZ variable) for one scope.
class TLocalZone {
public:
    explicit TLocalZone(const char* aZone);
    ~TLocalZone();
    TLocalZone(const TLocalZone&) = delete;
    TLocalZone& operator=(const TLocalZone&) = delete;

private:
    bool FHad;
    std::string FBefore;
};

// This process's resident memory in KiB: now (VmRSS) and its peak (VmHWM); -1
// when it cannot be read.
long long residentKiB();
long long peakResidentKiB();
// Starts the peak anew at what is resident now; false where the system cannot.
bool resetPeakResident();
// True in a build whose program code runs under AddressSanitizer: it keeps freed
// memory in quarantine, so resident figures then say nothing of the code's own use.
bool freedMemoryIsQuarantined();

// Reads a whole file as bytes; empty when it cannot be read.
std::string readFile(const QString& path);

// Writes bytes to a file, creating its folder; false on failure.
bool writeFile(const QString& path, const std::string& bytes);

// Makes a process the test starts end with the test, also when the test
// crashes, so no helper is left holding the test runner's output pipe. Call
// before start, on the thread that lives as long as the test (the main one).
void endWithTest(QProcess& process);

// Runs a program with an argument list (no shell), feeding `input` on stdin.
// Returns its exit code (-1 when it could not start) and fills `output` with stdout.
int runProgram(const QString& program, const QStringList& args, const std::string& input,
    std::string* output = nullptr, std::string* errors = nullptr);

// This process's environment with XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_DOCUMENTS_DIR, XDG_CONFIG_HOME and XDG_RUNTIME_DIR pointed at folders
// made inside aRoot: for a program the test starts with a home of its own.
QProcessEnvironment xdgHomeEnvironment(const QString& aRoot);

// A temporary folder that also points XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_DOCUMENTS_DIR, XDG_CONFIG_HOME and XDG_RUNTIME_DIR inside itself, so
// everything a test writes through the standard locations stays in it.
class TempHome {
public:
    TempHome();
    ~TempHome();
    QString path() const { return dir_.path(); }
    QString file(const QString& relative) const { return dir_.filePath(relative); }

private:
    QTemporaryDir dir_;
    QByteArray saved_[5];
};

// A stand-in "xdg-open" first in PATH for one scope. It records its arguments,
// one per line; while a hold pipe is set it then stays, as a browser run in the
// foreground does, until the pipe is written and closed (at most a minute) and
// records "ended"; it exits with the exit code set, writing to stderr what
// xdg-open writes when the desktop has no application for the item.
class TFakeOpener {
public:
    explicit TFakeOpener(const QString& aFolder);
    ~TFakeOpener();
    TFakeOpener(const TFakeOpener&) = delete;
    TFakeOpener& operator=(const TFakeOpener&) = delete;

    void setExitCode(int aCode);
    void setHold(const QString& aPipe);
    // PATH without the stand-in (and any other xdg-open), or with it again.
    void setInstalled(bool aInstalled);
    QString log() const { return folder_ + QStringLiteral("/opener.log"); }
    QStringList opened() const;
    // Pumps events until the stand-in recorded aLines lines.
    bool waitOpened(qsizetype aLines) const;
    // Pumps events until every opener the application started has ended and
    // has been heard.
    static bool waitOpenersEnded();

private:
    QString folder_;
    QByteArray savedPath_;
};

} // namespace testsupport
