#pragma once
// What the chart benchmarks measure, and the tree they measure beside: the
// main thread's longest stall (the widest gap between two turns of the event
// loop, seen by a zero-interval timer) while something runs from the loop,
// and a bare QStandardItemModel tree of a chart's rows built into a shown
// QTreeView. The stall is taken on the wall clock (what a user waits) and in
// the thread's processor time (the same on a quiet machine; on a loaded one
// the wall clock also counts the thread's waits for a processor), and the
// longest time a turn spent blocked: neither running nor waiting for a
// processor, that is waiting on a lock or for another thread.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <unordered_map>

namespace chartstall {

struct TStall {
    double WallMs = 0;
    double CpuMs = 0;
    double BlockedMs = 0;

    TStall& operator|=(const TStall& aOther)
    {
        WallMs = std::max(WallMs, aOther.WallMs);
        CpuMs = std::max(CpuMs, aOther.CpuMs);
        BlockedMs = std::max(BlockedMs, aOther.BlockedMs);
        return *this;
    }
};

inline double ThreadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The calling thread's time spent running and waiting for a processor, in
// milliseconds, as the kernel counts them (/proc/thread-self/schedstat);
// what a turn took beyond both, it spent blocked. Open on the thread measured.
class TThreadSchedule {
public:
    TThreadSchedule()
        : FSchedStat(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
    {
    }
    ~TThreadSchedule()
    {
        if (FSchedStat >= 0)
            close(FSchedStat);
    }
    TThreadSchedule(const TThreadSchedule&) = delete;
    TThreadSchedule& operator=(const TThreadSchedule&) = delete;

    double RunAndQueueMs() const
    {
        char text[128] = {};
        unsigned long long running = 0;
        unsigned long long queued = 0;
        if (FSchedStat < 0 || pread(FSchedStat, text, sizeof text - 1, 0) <= 0
            || std::sscanf(text, "%llu %llu", &running, &queued) != 2)
            return 0;
        return double(running + queued) / 1e6;
    }

private:
    int FSchedStat;
};

// Runs aStart from the event loop, then the loop until aDone holds and
// aTurnsAfter turns more (the layout and painting that follow a tree's
// arrival); the widest gap between two turns of the loop in milliseconds.
inline TStall LongestStall(
    const std::function<void()>& aStart, const std::function<bool()>& aDone, int aTurnsAfter = 0)
{
    QEventLoop loop;
    QElapsedTimer clock;
    const TThreadSchedule schedule;
    double cpuAtTurn = 0;
    double scheduledAtTurn = 0;
    TStall longest;
    int turnsLeft = aTurnsAfter;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double cpu = ThreadCpuMs();
        const double scheduled = schedule.RunAndQueueMs();
        const double wall = double(clock.nsecsElapsed()) / 1e6;
        longest |= { wall, cpu - cpuAtTurn, std::max(0.0, wall - (scheduled - scheduledAtTurn)) };
        clock.restart();
        cpuAtTurn = cpu;
        scheduledAtTurn = scheduled;
        if (aDone() && --turnsLeft < 0)
            loop.quit();
    });
    QTimer::singleShot(0, aStart);
    clock.start();
    cpuAtTurn = ThreadCpuMs();
    scheduledAtTurn = schedule.RunAndQueueMs();
    probe.start();
    loop.exec();
    return longest;
}

// The chart's rows as plain items, one per node with its name, linked by a
// hash of node codes, in a shown tree whose single top item is expanded.
struct TBareTree {
    QStandardItemModel model;
    QTreeView view;
    std::unordered_map<std::string, QStandardItem*> byCode;
};

inline std::unique_ptr<TBareTree> BuildBareTree(const nlohmann::ordered_json& aChart)
{
    auto tree = std::make_unique<TBareTree>();
    tree->view.resize(320, 600);
    tree->view.show();
    auto& byCode = tree->byCode;
    for (const nlohmann::ordered_json& node : aChart["oclist"]) {
        auto* item = new QStandardItem(QString::fromStdString(node["nn"].get<std::string>()));
        byCode.emplace(node["nc"].get<std::string>(), item);
        const auto parent = byCode.find(node.value("pnc", std::string()));
        (parent == byCode.end() ? tree->model.invisibleRootItem() : parent->second)->appendRow(item);
    }
    tree->view.setModel(&tree->model);
    tree->view.expand(tree->model.index(0, 0));
    return tree;
}

// The longest stall of aBuilds bare trees of aChart, built one after another:
// the machine is shared, so a bare tree built just before a measurement
// meets the load that measurement meets.
inline TStall BareTreeStall(const nlohmann::ordered_json& aChart, int aBuilds)
{
    TStall longest;
    for (int i = 0; i < aBuilds; ++i) {
        std::unique_ptr<TBareTree> kept;
        longest |= LongestStall([&] { kept = BuildBareTree(aChart); }, [&] { return kept != nullptr; });
    }
    return longest;
}

// The longest stall as counters; with the bare tree's beside it, that one
// and the ratios of the two (the target is at most 1).
inline void ReportStall(benchmark::State& aState, const TStall& aLongest, const TStall* aBareTree = nullptr)
{
    aState.counters["longest_stall_ms"] = aLongest.WallMs;
    aState.counters["longest_turn_cpu_ms"] = aLongest.CpuMs;
    aState.counters["longest_turn_blocked_ms"] = aLongest.BlockedMs;
    if (!aBareTree)
        return;
    aState.counters["bare_tree_stall_ms"] = aBareTree->WallMs;
    aState.counters["stall_over_bare"] = aLongest.WallMs / aBareTree->WallMs;
    aState.counters["turn_cpu_over_bare"] = aLongest.CpuMs / aBareTree->CpuMs;
}

} // namespace chartstall
