// What the chart tab does while it shows a 50,000-user chart (about 33,000
// users with contacts, 13,000 of them online), beside a bare
// QStandardItemModel tree of the same rows in a shown QTreeView, in the same
// run:
//  - presence: 1,000 and 13,000 contacts go offline (then online again, the
//    next run) in one batch, as a state sync brings them, and the tab is told
//    of each; the bare tree takes the same changes: the user's row and the
//    count text of every department above it;
//  - search: "u", which every user id holds, typed into the tab's search
//    field, until the result list holds every hit.
// Each reports the main thread's longest stall (the widest gap between two
// turns of the event loop, seen by a zero-interval timer), the longest stall
// of building the bare tree, and the ratio of the two.
#include "bench/common/BenchMain.h"
#include "bench/orgchartui/ChartStall.h"
#include "bench/orgchartui/OrgDirectory.h"
#include "ui/orgchart/OrgChart.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>

namespace {

using Json = nlohmann::ordered_json;
using namespace orgcharttest;

constexpr int kUsers = 50000;
constexpr int kRuns = 3;
// Turns of the loop still measured after the work: the view repaints what changed.
constexpr int kTurnsAfter = 3;
using chartbench::kMe;
const QString kKeystroke = QStringLiteral("u");

// The directory of the organisation's account holders and the chart tab
// showing its chart, as the main screen shows it.
struct TBench : chartbench::TOrgDirectory {
    TBench()
        : TOrgDirectory(kUsers, 1)
    {
        tab = std::make_unique<TfmOrgChart>(
            nullptr, TOrgChartSession { {}, [this] { return buddies.get(); }, {} });
        tab->init(tvuView, ooftMain);
        tab->doOrgChartUpdate(org.Chart, false);
        tab->resize(320, 600);
        tab->show();
        // The online contacts first: the changes of a state sync at a start.
        for (const TOrgUser& user : org.Users)
            if (!user.TalkId.empty() && user.UserId != kMe)
                contacts.push_back({ buddies->getBuddyByPureTalkID(QString::fromStdString(user.TalkId)),
                    org.Chart["oclist"].size() });
        std::stable_partition(contacts.begin(), contacts.end(),
            [](const TContact& aContact) { return aContact.Buddy->DeviceState() == dsOnline; });
        // The bare tree's row of each contact, by its place in the chart.
        size_t place = 0;
        std::unordered_map<std::string, size_t> placeOfTalkId;
        for (const Json& node : org.Chart["oclist"]) {
            if (node["nt"] == 1)
                placeOfTalkId[node["talkid"].get<std::string>()] = place;
            ++place;
        }
        for (TContact& contact : contacts)
            contact.ChartPlace = placeOfTalkId.at(contact.Buddy->TalkId().toStdString());
    }

    struct TContact {
        TBuddy* Buddy;
        size_t ChartPlace;
    };
    std::unique_ptr<TfmOrgChart> tab;
    std::vector<TContact> contacts;
};
TBench* gBench = nullptr;

void ReportBeside(benchmark::State& aState, const chartstall::TStall& aLongest)
{
    const chartstall::TStall bare = chartstall::BareTreeStall(gBench->org.Chart, kRuns);
    chartstall::ReportStall(aState, aLongest, &bare);
}

// Each run turns the first aState.range(0) contacts over: offline, then back online.
void BM_Chart50k_PresenceChanges(benchmark::State& aState)
{
    TBench& bench = *gBench;
    const size_t changes = size_t(aState.range(0));
    chartstall::TStall longest;
    for (auto _ : aState) {
        longest |= chartstall::LongestStall(
            [&] {
                for (size_t i = 0; i < changes; ++i) {
                    TBuddy* buddy = bench.contacts[i].Buddy;
                    buddy->setDeviceState(buddy->DeviceState() == dsOnline ? dsOffline : dsOnline);
                    bench.tab->updateUserState(buddy);
                }
            },
            [] { return true; }, kTurnsAfter);
    }
    ReportBeside(aState, longest);
}

// The same changes to the bare tree: the user's row shows the presence, and
// each department above it its online and total users.
void BM_Chart50k_BarePresenceChanges(benchmark::State& aState)
{
    TBench& bench = *gBench;
    const size_t changes = size_t(aState.range(0));
    std::unique_ptr<chartstall::TBareTree> bare = chartstall::BuildBareTree(bench.org.Chart);
    const Json& list = bench.org.Chart["oclist"];
    std::unordered_map<QStandardItem*, int> online;
    std::vector<bool> isOnline(list.size());
    for (const TBench::TContact& contact : bench.contacts)
        isOnline[contact.ChartPlace] = contact.Buddy->DeviceState() == dsOnline;
    chartstall::TStall longest;
    for (auto _ : aState) {
        longest |= chartstall::LongestStall(
            [&] {
                for (size_t i = 0; i < changes; ++i) {
                    const size_t place = bench.contacts[i].ChartPlace;
                    const Json& node = list[place];
                    QStandardItem* item = bare->byCode.at(node["nc"].get<std::string>());
                    isOnline[place] = !isOnline[place];
                    item->setText(QString::fromStdString(node["nn"].get<std::string>())
                        + (isOnline[place] ? QStringLiteral(" ●") : QStringLiteral(" ○")));
                    for (QStandardItem* up = item->parent(); up; up = up->parent()) {
                        int& count = online[up];
                        count += isOnline[place] ? 1 : -1;
                        up->setText(QStringLiteral("(%1/%2)").arg(count).arg(up->rowCount()));
                    }
                }
            },
            [] { return true; }, kTurnsAfter);
    }
    chartstall::ReportStall(aState, longest);
}

void BM_Chart50k_SearchKeystroke(benchmark::State& aState)
{
    TfmOrgChart& tab = *gBench->tab;
    const int hits = int(tab.Model()->findAll(nullptr, ftAll, kKeystroke).size());
    chartstall::TStall longest;
    for (auto _ : aState) {
        longest |= chartstall::LongestStall([&] { tab.edtSearch->setText(kKeystroke); },
            [&] { return tab.lbSearchBox->count() == hits; }, kTurnsAfter);
        aState.PauseTiming();
        tab.edtSearch->clear();
        QCoreApplication::processEvents();
        aState.ResumeTiming();
    }
    aState.counters["hits"] = hits;
    ReportBeside(aState, longest);
}

BENCHMARK(BM_Chart50k_PresenceChanges)
    ->Arg(1000)
    ->Arg(13000)
    ->UseRealTime()
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chart50k_BarePresenceChanges)
    ->Arg(1000)
    ->Arg(13000)
    ->UseRealTime()
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chart50k_SearchKeystroke)->UseRealTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchmain::RunBenchmarksOnEnv<QApplication>(argc, argv, gBench);
}
