// The organisation chart manager taking a chart of 5,000 users from the local
// store (read, parse, plug-ins, contact positions), the store's read alone,
// and the online counts of
// every department made from it, beside nlohmann parsing the same chart text
// alone, in the same run. Each benchmark reports its peak resident memory
// (the process's high-water mark, reset when the benchmark starts) and how far
// that rose above what was resident before.
#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/OrgChartHost.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/settings/TalkClientSetting.h"
#include "tests/core/orgchart/GeneratedOrg.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <memory>
#include <string>

namespace {

using Json = nlohmann::ordered_json;
using namespace orgcharttest;

constexpr int kUsers = 5000;
const QString kMyTalkId = QStringLiteral("T100");
const std::string kMe = "kim@b.com";

// The process's resident memory in MiB, now or at its high-water mark.
double StatusMiB(const char* aField)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(aField))
            return line.mid(int(qstrlen(aField))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Starts a new high-water mark, after handing freed heap back, so the rise
// shows what the benchmark itself takes; the resident MiB it starts from.
double ResetPeakRss()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return StatusMiB("VmRSS:");
}

void ReportPeakRss(benchmark::State& aState, double aBaseMiB)
{
    const double peak = StatusMiB("VmHWM:");
    aState.counters["peak_rss_MiB"] = peak;
    aState.counters["peak_rise_MiB"] = peak - aBaseMiB;
}

// The session as the manager sees it; nothing here goes to a server.
class TBenchHost : public IOrgChartHost {
public:
    TBenchHost(TTalkClientSetting& aSetting, TDbMgr& aStore, TBuddyMgr& aBuddies)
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
    void PublishMsg(const Json&) override { ++Published; }
    void AddNotiMsg(
        ENotiType, const QString&, const QString&, const QString&, const QDateTime&, const QImage&) override
    {
    }
    void CloseMsgNoti(const QString&) override { }
    void OpenInBrowser(const QUrl&) override { }

    int Published = 0;

private:
    TTalkClientSetting& FSetting;
    TDbMgr& FStore;
    TBuddyMgr& FBuddies;
};

struct TBench {
    TBench()
        : org(MakeOrg(kUsers, 7, "b.com", kMe))
        , text(org.Chart.dump())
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
        host = std::make_unique<TBenchHost>(*setting, *store, *buddies);
    }

    QTemporaryDir dir;
    TGeneratedOrg org;
    std::string text;
    std::unique_ptr<TTalkClientSetting> setting;
    std::unique_ptr<TDbMgr> store;
    std::unique_ptr<TBuddyMgr> buddies;
    std::unique_ptr<TBenchHost> host;
};

TBench* gBench = nullptr;

void BM_Chart5k_ManagerLoad(benchmark::State& state)
{
    const double base = ResetPeakRss();
    for (auto _ : state) {
        auto manager = std::make_unique<TOrgChartMgr>(*gBench->host);
        manager->init();
        benchmark::DoNotOptimize(manager->OrgChartJson().size());
        state.PauseTiming();
        if (!manager->IsExistOrgChart() || gBench->host->Published != 0)
            state.SkipWithError("the stored chart was not taken");
        manager.reset();
        state.ResumeTiming();
    }
    ReportPeakRss(state, base);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBench->text.size()));
}

// The store's part of the manager's load: the chart read and parsed.
void BM_Chart5k_StoreRead(benchmark::State& state)
{
    const double base = ResetPeakRss();
    for (auto _ : state) {
        QString id, fileUrl;
        int version = 0;
        std::optional<Json> chart = gBench->store->loadOrgChart(id, fileUrl, version);
        benchmark::DoNotOptimize(chart->size());
        state.PauseTiming();
        chart.reset();
        state.ResumeTiming();
    }
    ReportPeakRss(state, base);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBench->text.size()));
}

void BM_Chart5k_OnlineCounts(benchmark::State& state)
{
    TOrgChartMgr manager(*gBench->host);
    manager.init();
    const double base = ResetPeakRss();
    for (auto _ : state) {
        const TDepartmentCounts counts = OnlineCounts(manager.OrgChartJson(), *gBench->buddies);
        benchmark::DoNotOptimize(counts.size());
    }
    ReportPeakRss(state, base);
    state.SetItemsProcessed(int64_t(state.iterations()) * kUsers);
}

// The same chart text parsed into the same document kind, nothing else.
void BM_Chart5k_NlohmannParse(benchmark::State& state)
{
    const double base = ResetPeakRss();
    for (auto _ : state) {
        Json chart = Json::parse(gBench->text);
        benchmark::DoNotOptimize(chart.size());
        state.PauseTiming();
        chart = Json();
        state.ResumeTiming();
    }
    ReportPeakRss(state, base);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBench->text.size()));
}

} // namespace

BENCHMARK(BM_Chart5k_ManagerLoad)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chart5k_StoreRead)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chart5k_OnlineCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chart5k_NlohmannParse)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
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
