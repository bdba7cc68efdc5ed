// How long the caller (the window's thread) stalls when it opens a link while
// the desktop's opener keeps the browser in the foreground, as Debian's generic
// xdg-open does: our opener against Qt's own detached start of the same
// program. The stand-in xdg-open stays one second, like a browser the user
// closes at once.
#include "bench/common/BenchMain.h"
#include "foundation/client/ClientLib.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr char kUrl[] = "https://example.com/board?id=1";

// The stand-in opener, first in PATH while the benchmarks run; each run
// leaves one line in its log.
class TForegroundOpener {
public:
    TForegroundOpener()
    {
        const QString script = FDir.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\nsleep 1\necho \"$1\" >> \"$0.log\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(FDir.path()) + ':' + qgetenv("PATH"));
    }
    qsizetype Runs() const
    {
        QFile log(FDir.filePath(QStringLiteral("xdg-open.log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll().count('\n') : 0;
    }
    // Outside the timing: the opener ends before the next iteration starts.
    void WaitRuns(qsizetype aRuns) const
    {
        while (Runs() < aRuns) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
    }

private:
    QTemporaryDir FDir;
};

TForegroundOpener& Opener()
{
    static TForegroundOpener opener;
    return opener;
}

void RunOpening(benchmark::State& state, void (*aOpen)())
{
    TForegroundOpener& opener = Opener();
    double longest = 0;
    for (auto _ : state) {
        const qsizetype runs = opener.Runs();
        const auto start = std::chrono::steady_clock::now();
        aOpen();
        const std::chrono::duration<double, std::milli> stalled = std::chrono::steady_clock::now() - start;
        longest = std::max(longest, stalled.count());
        state.PauseTiming();
        opener.WaitRuns(runs + 1);
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = longest;
}

void BM_ShellURLOpen(benchmark::State& state)
{
    RunOpening(state, [] { ShellURLOpen(QString::fromLatin1(kUrl)); });
}

void BM_QtStartDetached(benchmark::State& state)
{
    RunOpening(
        state, [] { QProcess::startDetached(QStringLiteral("xdg-open"), { QString::fromLatin1(kUrl) }); });
}

BENCHMARK(BM_ShellURLOpen)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtStartDetached)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchmain::RunBenchmarks<QCoreApplication>(argc, argv);
}
