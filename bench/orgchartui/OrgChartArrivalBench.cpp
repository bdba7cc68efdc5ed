// A 50,000-user organisation chart arriving at the chart tab: the manager
// takes it from the local store and hands it to a shown view-mode tab, and the
// event loop runs until the tab shows the whole tree. Beside it, in the same
// run, a bare QStandardItemModel tree of the same 50,000 rows built from the
// same chart into a shown QTreeView.
//
// Each benchmark reports the main thread's longest stall (the widest gap
// between two turns of the event loop, seen by a zero-interval timer), its
// peak resident memory (the high-water mark is reset as it starts) and how
// far that peak rose above the memory in use at its start.
#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/OrgChartHost.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/settings/TalkClientSetting.h"
#include "tests/core/orgchart/GeneratedOrg.h"
#include "ui/orgchart/OrgChart.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <benchmark/benchmark.h>

#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

using Json = nlohmann::ordered_json;
using namespace orgcharttest;

constexpr int kUsers = 50000;
const QString kMyTalkId = QStringLiteral("T100");
const std::string kMe = "kim@b.com";

// A memory figure of the process in MiB: "VmRSS" (now) or "VmHWM" (the
// peak since the last reset).
double StatusMiB(const std::string& aField)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(aField + ':', 0) == 0)
            return std::stod(line.substr(aField.size() + 1)) / 1024.0;
    return 0;
}

// The session as the manager sees it; nothing here goes to a server.
class TArrivalHost : public IOrgChartHost {
public:
    TArrivalHost(TTalkClientSetting& aSetting, TDbMgr& aStore, TBuddyMgr& aBuddies)
        : FSetting(aSetting)
        , FStore(aStore)
        , FBuddies(aBuddies)
    {
    }
    TTalkClientSetting& ClientSetting() override { return FSetting; }
    TDbMgr& DBMgr() override { return FStore; }
    TBuddyMgr& BuddyMgr() override { return FBuddies; }
    QString TalkHost() const override { return QStringLiteral("127.0.0.1"); }
    int RestPort() const override { return 9; }
    void PublishMsg(const Json&) override { }
    void AddNotiMsg(
        ENotiType, const QString&, const QString&, const QString&, const QDateTime&, const QImage&) override
    {
    }
    void CloseMsgNoti(const QString&) override { }
    void OpenInBrowser(const QUrl&) override { }

private:
    TTalkClientSetting& FSetting;
    TDbMgr& FStore;
    TBuddyMgr& FBuddies;
};

struct TBench {
    TBench()
        : org(MakeOrg(kUsers, 7, "b.com", kMe))
    {
        QDir().mkpath(dir.filePath("app"));
        setting
            = std::make_unique<TTalkClientSetting>(dir.filePath("app/"), QStringLiteral("00:1A:2B:3C:4D:5E"));
        setting->setActiveTalkClient(QString::fromStdString(kMe), false);
        setting->setTalkId(kMyTalkId);
        setting->setUserId(QString::fromStdString(kMe));
        // Activated just now: the stored chart is taken without asking the server.
        setting->setLastLoginDate(QDateTime::currentDateTime());
        QDir().mkpath(dir.filePath("store"));
        store = std::make_unique<TDbMgr>(
            dir.filePath("store/"), kMyTalkId, QStringLiteral("UUID"), false, QString::fromStdString(kMe));
        store->updateOrgChart(QStringLiteral("OC7"), QStringLiteral("http://x/org"), 7, org.Chart);
        buddies = std::make_unique<TBuddyMgr>(*store, *setting, kMyTalkId, false);
        AddContacts(org, *buddies, kMe);
        host = std::make_unique<TArrivalHost>(*setting, *store, *buddies);
    }

    QTemporaryDir dir;
    TGeneratedOrg org;
    std::unique_ptr<TTalkClientSetting> setting;
    std::unique_ptr<TDbMgr> store;
    std::unique_ptr<TBuddyMgr> buddies;
    std::unique_ptr<TArrivalHost> host;
};
TBench* gBench = nullptr;

// Runs aStart from the event loop, then the loop until aDone holds; the
// widest gap between two turns of the loop in milliseconds.
double LongestStallMs(const std::function<void()>& aStart, const std::function<bool()>& aDone)
{
    QEventLoop loop;
    QElapsedTimer clock;
    double longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        if (aDone())
            loop.quit();
    });
    QTimer::singleShot(0, aStart);
    clock.start();
    probe.start();
    loop.exec();
    return longest;
}

// Times each iteration of aArrive (which leaves what it made in aKeep until
// the next one) and reports the longest stall and memory.
template <typename TKeep>
void MeasureArrival(benchmark::State& aState, const std::function<void(std::unique_ptr<TKeep>&)>& aArrive,
    const std::function<bool(const TKeep&)>& aShown)
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const double atStart = StatusMiB("VmRSS");
    double longest = 0;
    for (auto _ : aState) {
        std::unique_ptr<TKeep> kept;
        longest = std::max(
            longest, LongestStallMs([&] { aArrive(kept); }, [&] { return kept && aShown(*kept); }));
        aState.PauseTiming();
        kept.reset();
        aState.ResumeTiming();
    }
    const double peak = StatusMiB("VmHWM");
    aState.counters["longest_stall_ms"] = longest;
    aState.counters["peak_rss_MiB"] = peak;
    aState.counters["peak_rise_MiB"] = peak - atStart;
}

// The chart tab with the manager that feeds it, wired as the main window wires them.
struct TChartTab {
    TChartTab()
        : manager(*gBench->host)
        , tab(nullptr,
              TOrgChartSession {
                  [this] { return &manager; }, [] { return gBench->buddies.get(); }, [] { return nullptr; } })
    {
        manager.setOnOrgChartUpdateEvent([this](const Json&, bool aIsCustom) {
            tab.doOrgChartUpdateInBackground(manager.SharedOrgChartJson(), aIsCustom, {});
        });
        tab.init(tvuView, ooftMain);
        tab.resize(320, 600);
        tab.show();
    }
    bool Shown() const { return tab.Model()->rowCount() > 0; }

    TOrgChartMgr manager;
    TfmOrgChart tab;
};

void BM_Chart50k_TabArrival(benchmark::State& state)
{
    MeasureArrival<TChartTab>(
        state,
        [](std::unique_ptr<TChartTab>& aTab) {
            aTab = std::make_unique<TChartTab>();
            aTab->manager.init();
        },
        [](const TChartTab& aTab) { return aTab.Shown(); });
}

// The same rows as plain items, one per node with its name, linked by a hash
// of node codes, in a shown tree whose single top item is expanded.
struct TBareTree {
    QStandardItemModel model;
    QTreeView view;
};

void BM_Chart50k_BareStandardItemTree(benchmark::State& state)
{
    MeasureArrival<TBareTree>(
        state,
        [](std::unique_ptr<TBareTree>& aTree) {
            auto tree = std::make_unique<TBareTree>();
            tree->view.resize(320, 600);
            tree->view.show();
            std::unordered_map<std::string, QStandardItem*> byCode;
            for (const Json& node : gBench->org.Chart["oclist"]) {
                auto* item = new QStandardItem(QString::fromStdString(node["nn"].get<std::string>()));
                byCode.emplace(node["nc"].get<std::string>(), item);
                const auto parent = byCode.find(node.value("pnc", std::string()));
                (parent == byCode.end() ? tree->model.invisibleRootItem() : parent->second)->appendRow(item);
            }
            tree->view.setModel(&tree->model);
            tree->view.expand(tree->model.index(0, 0));
            aTree = std::move(tree);
        },
        [](const TBareTree& aTree) { return aTree.model.rowCount() > 0; });
}

BENCHMARK(BM_Chart50k_TabArrival)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chart50k_BareStandardItemTree)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TBuddyMgr::loadAdminProfile();
    {
        TBench bench;
        gBench = &bench;
        benchmark::RunSpecifiedBenchmarks();
        gBench = nullptr;
    }
    TBuddyMgr::FreeAdminProfile();
    benchmark::Shutdown();
    return 0;
}
