// AddLog from several threads against the floor it competes with: appending
// the same lines to a mutex-guarded vector in memory.
#include "foundation/base/Logger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

const QString kText = QStringLiteral("TClientMsgPubAgent.Execute / publish ok, room 00A1B2C3D4 msg 20240305130509042");
constexpr int kMessengerRing = 10 * 1024 * 1024;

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
        DeinitLogger();
        // Lines that found the ring full are dropped by design; show how many got through.
        const double calls = double(state.iterations()) * state.threads();
        state.counters["written"] = double(CountLines(gLogDir->path())) / calls;
        gLogDir.reset();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddLog)->Threads(1)->Threads(4)->UseRealTime();

std::mutex gLinesMutex;
std::vector<std::string> gLines;

void BM_MutexVectorAppend(benchmark::State& state)
{
    const std::string line = " 0[13:05:09 042],INFO," + kText.toStdString();
    for (auto _ : state) {
        std::lock_guard lock(gLinesMutex);
        if (gLines.size() == 1024) // as many lines as the logger's ring holds
            gLines.clear();
        gLines.push_back(line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexVectorAppend)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
