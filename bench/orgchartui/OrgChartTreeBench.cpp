// Building the organisation chart tab's tree model from a chart of 5,000
// users (nodes, contacts, links, online counts) and one search keystroke over
// it, beside a bare QStandardItemModel holding the same nodes (one item per
// node with its title, linked by a hash of node codes) and its own recursive
// "contains" match, in the same run.
#include "bench/common/BenchMain.h"
#include "bench/orgchartui/OrgDirectory.h"
#include "ui/orgchart/OrgChartModel.h"

#include <QApplication>
#include <QStandardItemModel>
#include <benchmark/benchmark.h>

#include <memory>
#include <unordered_map>

namespace {

using Json = nlohmann::ordered_json;
using namespace orgcharttest;

using chartbench::kMe;
const QString kKeystroke = QStringLiteral("사용자12");

struct TBench : chartbench::TOrgDirectory {
    TBench()
        : TOrgDirectory(5000, 7)
    {
    }
};
// Both ChartModel and BareModel dereference this unchecked, so it must point at a live
// organisation before a benchmark body runs and for as long as a chart model may call its contact
// lookup.
TBench* gBench = nullptr;

// Builds one chart model over the shared organisation. The contact lookup is a lambda that reads
// gBench each time it is called, so the model borrows the directory and must not outlive it.
std::unique_ptr<TOrgChartModel> ChartModel()
{
    auto model = std::make_unique<TOrgChartModel>(tvuView, ooftMain);
    model->setContacts([] { return gBench->buddies.get(); }, QString::fromStdString(kMe));
    model->build(gBench->org.Chart, false);
    return model;
}

std::unique_ptr<QStandardItemModel> BareModel()
{
    auto model = std::make_unique<QStandardItemModel>();
    // Holds borrowed pointers only: each item belongs to the model once appendRow has attached it.
    std::unordered_map<std::string, QStandardItem*> byCode;
    for (const Json& node : gBench->org.Chart["oclist"]) {
        auto* item = new QStandardItem(QString::fromStdString(node["nn"].get<std::string>()));
        byCode.emplace(node["nc"].get<std::string>(), item);
        // Links in a single pass, so a parent must come before its children in oclist. A node
        // whose parent code is missing or not yet seen becomes a top-level row.
        const auto parent = byCode.find(node.value("pnc", std::string()));
        (parent == byCode.end() ? model->invisibleRootItem() : parent->second)->appendRow(item);
    }
    return model;
}

void BM_Tree5k_ChartModelBuild(benchmark::State& state)
{
    for (auto _ : state) {
        auto model = ChartModel();
        benchmark::DoNotOptimize(model->TopNodes().size());
        // Tearing down a tree of this size takes time too. Without the explicit reset here, the
        // unique_ptr would free it at the end of the loop body with the clock running.
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}

void BM_Tree5k_BareStandardItemModel(benchmark::State& state)
{
    for (auto _ : state) {
        auto model = BareModel();
        benchmark::DoNotOptimize(model->rowCount());
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}

void BM_Tree5k_ChartModelSearchKeystroke(benchmark::State& state)
{
    // Built once outside the loop, so the iterations time the search alone.
    const auto model = ChartModel();
    size_t hits = 0;
    for (auto _ : state) {
        hits = model->findAll(nullptr, ftAll, kKeystroke).size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = double(hits);
}

void BM_Tree5k_BareSearchKeystroke(benchmark::State& state)
{
    const auto model = BareModel();
    size_t hits = 0;
    for (auto _ : state) {
        // The -1 lifts the limit on hits and MatchRecursive descends into child rows, so starting
        // at the first top-level index covers the whole tree.
        hits = size_t(model
                          ->match(model->index(0, 0), Qt::DisplayRole, kKeystroke, -1,
                              Qt::MatchContains | Qt::MatchRecursive | Qt::MatchCaseSensitive)
                          .size());
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = double(hits);
}

BENCHMARK(BM_Tree5k_ChartModelBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tree5k_BareStandardItemModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tree5k_ChartModelSearchKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tree5k_BareSearchKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must precede the construction of the QApplication, which reads the variable to choose its
    // platform plugin. It replaces a value set by the caller.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchmain::RunBenchmarksOnEnv<QApplication>(argc, argv, gBench);
}
