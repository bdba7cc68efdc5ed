// Lines actually written to the log file per second: AddLog from several
// threads (the ring drops lines while it is full, by design) against plain
// stdio appending the same lines to one file under a mutex, which drops none.
// Each reports the lines written and dropped; "written_per_s" counts only the
// lines that reached the file within the timed loop.
#include "foundation/base/Logger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace {

const QString kText
    = QStringLiteral("TClientMsgPubAgent.Execute / publish ok, room 00A1B2C3D4 msg 20240305130509042");
constexpr int kMessengerRing = 10 * 1024 * 1024;
// A fixed count keeps both runs' files small (about 20 MB per thread).
constexpr int kCallsPerThread = 200000;

std::unique_ptr<QTemporaryDir> gLogDir;

qint64 CountLines(const QString& dir)
{
    qint64 lines = 0;
    for (const QString& name : QDir(dir).entryList(QDir::Files)) {
        QFile file(dir + "/" + name);
        if (file.open(QIODevice::ReadOnly))
            lines += file.readAll().count('\n');
    }
    return lines;
}

// Called by thread 0 once every thread has left the timed loop.
void ReportLines(benchmark::State& state, double writtenInLoop, double writtenInAll)
{
    const double calls = double(state.iterations()) * state.threads();
    state.counters["written"] = writtenInAll;
    state.counters["dropped"] = calls - writtenInAll;
    state.counters["written_per_s"] = benchmark::Counter(writtenInLoop, benchmark::Counter::kIsRate);
}

void BM_AddLog(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        gLogDir = std::make_unique<QTemporaryDir>();
        InitLogger(gLogDir->path(), 1000, lolDebug);
        ReSizeLoggerBuffer(kMessengerRing);
    }
    for (auto _ : state)
        AddLog(lolInfo, kText);
    if (state.thread_index() == 0) {
        // What the writer thread got to the file while the loop ran; the rest
        // of the ring is drained when the logger stops.
        const qint64 writtenInLoop = CountLines(gLogDir->path());
        DeinitLogger();
        ReportLines(state, double(writtenInLoop), double(CountLines(gLogDir->path())));
        gLogDir.reset();
    }
}
BENCHMARK(BM_AddLog)->Threads(1)->Threads(4)->Iterations(kCallsPerThread)->UseRealTime();

std::mutex gFileMutex;
std::FILE* gFile = nullptr;

void BM_StdioAppend(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        gLogDir = std::make_unique<QTemporaryDir>();
        gFile = std::fopen(QFile::encodeName(gLogDir->filePath("log.txt")).constData(), "ab");
    }
    const std::string line = " 0[13:05:09 042],INFO," + kText.toStdString() + "\n";
    for (auto _ : state) {
        std::lock_guard lock(gFileMutex);
        std::fwrite(line.data(), 1, line.size(), gFile);
    }
    if (state.thread_index() == 0) {
        std::fclose(gFile);
        gFile = nullptr;
        const double written = double(CountLines(gLogDir->path()));
        ReportLines(state, written, written);
        gLogDir.reset();
    }
}
BENCHMARK(BM_StdioAppend)->Threads(1)->Threads(4)->Iterations(kCallsPerThread)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
