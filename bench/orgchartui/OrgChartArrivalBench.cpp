// A 50,000-user organisation chart arriving at the chart tab, in the two ways
// a chart comes in, beside a bare QStandardItemModel tree of the same 50,000
// rows built from the same chart into a shown QTreeView, in the same run:
//  - announced: a session signed in to the stand-in server, with the main
//    screen shown, is told of a new chart version; the manager downloads it
//    and the main screen's tab shows it;
//  - stored: a new manager takes the chart from the local store at its start
//    and hands it to a shown view-mode tab, wired as the main screen wires it.
// Each runs the event loop until the tab shows the whole tree.
//
// Each benchmark reports the main thread's longest stall (the widest gap
// between two turns of the event loop, seen by a zero-interval timer), its
// peak resident memory (the high-water mark is reset as it starts) and how
// far that peak rose above the memory in use at its start. Each arrival also
// reports, beside its own, the longest stall of as many bare trees built just
// before it (before its memory is measured), and the ratio of the two: the
// machine is shared, and a bare tree built minutes apart meets another load.
#include "bench/common/BenchMain.h"
#include "bench/orgchartui/ChartStall.h"
#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/OrgChartHost.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/session/TalkMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/settings/TalkClientSetting.h"
#include "tests/core/orgchart/GeneratedOrg.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/main/Main.h"
#include "ui/main/SessionServices.h"
#include "ui/orgchart/OrgChart.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <functional>
#include <malloc.h>
#include <memory>
#include <string>

namespace {

using Json = nlohmann::ordered_json;
using namespace orgcharttest;
using namespace sessiontest;

constexpr int kUsers = 50000;
constexpr int kArrivals = 5;

// The session's parts as a manager of the bench's own sees them; nothing
// here goes to a server.
class TStoredChartHost : public IOrgChartHost {
public:
    explicit TStoredChartHost(TTalkMgr& aSession)
        : FSession(aSession)
    {
    }
    TTalkClientSetting& ClientSetting() override { return *FSession.ClientSetting(); }
    TDbMgr& DBMgr() override { return *FSession.DBMgr(); }
    TBuddyMgr& BuddyMgr() override { return *FSession.BuddyMgr(); }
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
    TTalkMgr& FSession;
};

// A signed-in session whose contacts are the organisation's account holders,
// with the main screen shown.
struct TBench {
    TBench()
        : org(MakeOrg(kUsers, 1, kDomain, kMe))
    {
        AddUsers(server);
        session = std::make_unique<TTalkMgr>(EndpointsOf(server));
        session->doLoginProcessInit(kMe);
        session->doLoginProcess(QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0);
        testsupport::waitUntil(
            [this] { return session->BuddyMgr() && session->OrgChartMgr(); }, std::chrono::seconds(30));
        AddContacts(org, *session->BuddyMgr(), kMe);
        // Activated just now: the stored chart is taken without asking the server.
        session->ClientSetting()->setLastLoginDate(QDateTime::currentDateTime());
        session->DBMgr()->updateOrgChart(QStringLiteral("OC1"), QStringLiteral("http://x/org"), 1, org.Chart);
        mainScreen = std::make_unique<TfmMain>(
            nullptr, MainScreenSessionOf(*session), TTabHostServices { &desktop, nullptr, nullptr }, nullptr);
        mainScreen->init();
        mainScreen->resize(360, 640);
        mainScreen->show();
        storedChartHost = std::make_unique<TStoredChartHost>(*session);
    }
    ~TBench()
    {
        mainScreen.reset();
        session.reset();
    }

    testsupport::TempHome home;
    testsupport::StandInServer server;
    TGeneratedOrg org;
    uitest::TFakeDesktop desktop;
    std::unique_ptr<TTalkMgr> session;
    std::unique_ptr<TfmMain> mainScreen;
    std::unique_ptr<TStoredChartHost> storedChartHost;
    int announcedVersion = 1;
};
TBench* gBench = nullptr;

// One arrival per iteration: aStart and the loop until aDone, then aEnd untimed.
struct TArrival {
    std::function<void()> Start;
    std::function<bool()> Done;
    std::function<void()> End;
};

void MeasureArrivals(benchmark::State& aState, const TArrival& aArrival, bool aBesideBareTree = true)
{
    const chartstall::TStall bare
        = aBesideBareTree ? chartstall::BareTreeStall(gBench->org.Chart, kArrivals) : chartstall::TStall();
    malloc_trim(0);
    testsupport::resetPeakResident();
    const double atStart = testsupport::residentKiB() / 1024.0;
    chartstall::TStall longest;
    for (auto _ : aState) {
        longest |= chartstall::LongestStall(aArrival.Start, aArrival.Done);
        aState.PauseTiming();
        if (aArrival.End)
            aArrival.End();
        aState.ResumeTiming();
    }
    const double peak = testsupport::peakResidentKiB() / 1024.0;
    chartstall::ReportStall(aState, longest, aBesideBareTree ? &bare : nullptr);
    aState.counters["peak_rss_MiB"] = peak;
    aState.counters["peak_rise_MiB"] = peak - atStart;
}

bool TabShows(const TfmOrgChart& aTab, int aVersion)
{
    return !aTab.Model()->IsBuilding() && aTab.Model()->OCVer() == aVersion && aTab.Model()->rowCount() > 0;
}

void BM_Chart50k_AnnouncedToMainScreen(benchmark::State& state)
{
    TBench& bench = *gBench;
    // The versions to come, each newer than the last, put on the server
    // before the memory is measured.
    std::vector<Json> announcements;
    for (int i = 0; i < kArrivals; ++i) {
        Json chart = bench.org.Chart;
        chart["ocver"] = ++bench.announcedVersion;
        const std::string id = "OC" + std::to_string(bench.announcedVersion);
        const Json reply = bench.server.call("/file/seed",
            { { "msgid", id }, { "writertalkid", "0000" }, { "name", "org.json" },
                { "dataB64", QByteArray::fromStdString(chart.dump()).toBase64().toStdString() } });
        announcements.push_back(
            { { "id", id }, { "ocver", bench.announcedVersion }, { "fileurl", reply["fileurl"] } });
    }
    size_t next = 0;
    MeasureArrivals(state,
        { [&] { bench.session->OrgChartMgr()->recvNewOrgChart(announcements[next]); },
            [&] {
                return TabShows(*bench.mainScreen->FrameOrgChart(), announcements[next]["ocver"].get<int>());
            },
            [&] { ++next; } });
}

// A manager of its own and a shown tab, wired as the main screen wires them.
struct TStoredChartTab {
    TStoredChartTab()
        : manager(*gBench->storedChartHost)
        , tab(nullptr, OrgChartSessionOf(*gBench->session))
    {
        manager.setOnOrgChartUpdateEvent([this](const Json&, bool aIsCustom) {
            tab.doOrgChartUpdateInBackground(manager.SharedOrgChartJson(), aIsCustom, {});
        });
        tab.init(tvuView, ooftMain);
        tab.resize(320, 600);
        tab.show();
    }

    TOrgChartMgr manager;
    TfmOrgChart tab;
};

void BM_Chart50k_StoredToTab(benchmark::State& state)
{
    std::unique_ptr<TStoredChartTab> kept;
    MeasureArrivals(state,
        { [&] {
             kept = std::make_unique<TStoredChartTab>();
             kept->manager.init();
         },
            [&] { return kept && TabShows(kept->tab, kept->manager.getOrgChartVer()); },
            [&] { kept.reset(); } });
}

void BM_Chart50k_BareStandardItemTree(benchmark::State& state)
{
    std::unique_ptr<chartstall::TBareTree> kept;
    MeasureArrivals(state,
        { [&] { kept = chartstall::BuildBareTree(gBench->org.Chart); }, [&] { return kept != nullptr; },
            [&] { kept.reset(); } },
        false);
}

BENCHMARK(BM_Chart50k_AnnouncedToMainScreen)
    ->UseRealTime()
    ->Iterations(kArrivals)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chart50k_StoredToTab)->UseRealTime()->Iterations(kArrivals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chart50k_BareStandardItemTree)
    ->UseRealTime()
    ->Iterations(kArrivals)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchmain::RunBenchmarksOnEnv<QApplication>(argc, argv, gBench);
}
